// The file-system bridge: what code above the File Manager needs when it works on the files
// behind FSRefs, FSSpecs and open forks with POSIX calls. errno becomes a result code here and
// nowhere else.
#pragma once

#include "files/Files.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vardo::files {

// The one map from errno to result codes (0 gives noErr, unknown values ioErr).
OSErr ErrnoToOSErr(int err);

// Path of the object a reference names, without checking that it still exists.
OSErr PathOfRef(const FSRef* ref, std::string* path);
// Path of an FSSpec; the leaf need not exist. dirNFErr when its folder is unknown.
OSErr PathOfSpec(const FSSpec* spec, std::string* path);
// Path of the child `name` of a folder reference; the child need not exist. The name is
// checked as the create calls check it (bdNamErr), the folder must exist (dirNFErr).
OSErr PathOfChild(const FSRef* folder, UniCharCount nameLength, const UniChar* name, std::string* path);
// Gives a file this process just made under a name that was free its Finder type and creator
// (the rest of its Finder information zero, no resource fork), by path: the one call a new
// file needs, with no sidecar read first. A sidecar left there by a gone file of that name is
// replaced, so the new file takes nothing of it.
OSErr SetNewFileType(const std::string& path, OSType type, OSType creator);
// Opens a file named from outside (a command line, an open-documents event, a drop, a
// preferences or bundle file, a sidecar) without ever waiting: a FIFO or a device would block
// the open or the reads for good, and a terminal would become the process's own. Anything but
// a regular file (a folder, a FIFO, a device, a socket) is refused at once with notAFileErr.
// `flags` are open(2)'s access flags, with O_NOFOLLOW where a link is refused; the descriptor
// is close-on-exec and blocking again.
OSErr OpenRegularFile(const std::string& path, int flags, int* fd);
// The same for the entry `name` of the open folder `folder` (openat(2)'s terms), for walks of a
// folder's contents: the entry's type is told by what was opened, never looked up before.
OSErr OpenRegularFileAt(int folder, const char* name, int flags, int* fd);
// Reads the whole of such a file, opened for reading as OpenRegularFile opens it (`flags`: 0
// or O_NOFOLLOW), into *out. A file of more than `limit` bytes is refused (fsDataTooBigErr)
// without being read, and so is one that grows past it while read.
OSErr ReadRegularFile(const std::string& path, size_t limit, std::string* out, int flags = 0);
OSErr ReadRegularFile(const std::string& path, size_t limit, std::vector<UInt8>* out, int flags = 0);
// The temporary-items folder (FSFindFolder's kTemporaryFolderType, in TMPDIR or at a volume's
// root) is made when work needs it and goes when the last work in it ends or fails to start,
// so an export leaves no empty folder behind. Called with the folder of a temporary file or
// folder just removed, or of one that could not be made: removes it when it is an empty
// temporary-items folder of this user; anything else is left alone.
void ReleaseTemporaryItemsFolder(const std::string& folder);
// The descriptor behind an open data fork (-1 for others); the File Manager keeps it.
int ForkDescriptor(FSIORefNum refNum);

// Reads exactly `size` bytes, at `offset` or, when it is negative, at the descriptor's
// position; eofErr when the file ends first. *done (optional) tells how many bytes came.
OSErr ReadFully(int fd, void* buffer, size_t size, off_t offset = -1, size_t* done = nullptr);
// Writes all `size` bytes, at `offset` or, when it is negative, at the descriptor's position.
// *done (optional) tells how many were written.
OSErr WriteFully(int fd, const void* data, size_t size, off_t offset = -1, size_t* done = nullptr);

// Reads from the descriptor's position to the end of the file into *out (replacing what it
// held); on an error *out holds what came before it. More than `limit` bytes is refused
// (fsDataTooBigErr) once the limit is passed, so an endless source ends the read.
OSErr ReadToEnd(int fd, std::string* out, size_t limit);

// Copies `size` bytes of `from`, starting at `fromOffset`, to `to` at its position (which
// moves past them): inside the kernel where the file systems allow it, so the bytes never
// pass through this process, else through a large buffer. eofErr when `from` ends first.
// *done (optional) tells how many bytes were copied.
OSErr CopyFully(int from, off_t fromOffset, int to, size_t size, size_t* done = nullptr);

// Creates `path` for writing, exclusively: dupFNErr when anything (a file, a link) stands
// there already; nothing is followed or replaced. The descriptor is close-on-exec.
OSErr CreateExclusive(const std::string& path, mode_t mode, int* fd);
// Creates a new file named `prefix` + six random characters + `suffix` in `folder`,
// exclusively, mode 0600; its path comes back in *path.
OSErr CreateTemporaryFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          int* fd, std::string* path);

// Makes every missing folder of `path` (mode for the new ones), as they are named: nothing
// is normalised. noErr only when `path` then is a folder (a link to one counts).
OSErr MakeFolders(const std::string& path, mode_t mode);
// True when `path` is a real folder (never a link) of this user that no one else may enter.
// With fixMode, such a folder of this user others may enter is first closed to them (0700).
bool IsPrivateFolder(const std::string& path, bool fixMode = false);
// Makes `path` a folder only this user may enter (0700) when nothing is there. True only when
// path then is such a folder: never a link, a folder of another user or one others may enter.
bool MakePrivateFolder(const std::string& path);

// Mounted file systems as /proc/self/mountinfo lists them, in mount order. A mount hidden by a
// later one on the same point keeps its place with device ~0.
struct MountInfo {
    UInt64 dev = 0;
    std::string point;
    std::string fsType;
    bool readOnly = false;
};
std::vector<MountInfo> Mounts();

// The volumes the programs are shown (Navigation's volume list) and asked about (FSGetVolParms,
// FSGetVolumeInfo, the volume of an item): one source, the mounted file systems less the
// kernel's own (proc, sysfs, device and run-time folders), unless a test replaced it.
struct VolumeEntry {
    std::string point;  // the root folder
    std::string name;   // as shown: the root folder's name, "/" for the root
    std::string fsType;
    bool readOnly = false;
    bool ejectable = false;  // removable media (a card, a stick)
};
std::vector<VolumeEntry> Volumes();
// Replaces the volumes (an empty function gives the mounted ones back). Each entry's root
// folder, an existing folder, stands for a volume of its own: items below it belong to it.
void SetVolumeSource(std::function<std::vector<VolumeEntry>()> source);

// Renames an object without ever replacing one that has the new name (dupFNErr), taking its
// sidecar along and keeping the path table right.
OSErr RenameNoReplace(const std::string& from, const std::string& to);
// Removes an object and, for a folder, everything in it with the sidecars. Symbolic links are
// removed, never followed, so nothing outside the folder is touched. noErr when nothing is left.
OSErr RemoveObjectTree(const std::string& path);

// Test seam: the nth sidecar write of an exchange (1: the destination's, 2: the source's)
// fails with the given code (0 disables).
void SetExchangeSidecarFaultForTesting(int nth, OSErr err);

} // namespace vardo::files
