// Shared machinery of the file layer: the process-wide path table behind FSRef and
// FSSpec, name conversion, and the registry of files this process holds open.
#pragma once

#include "files/FileBridge.h"
#include "files/Files.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vardo::files {

struct Identity {
    UInt64 dev = 0;
    UInt64 ino = 0;
    bool operator==(const Identity&) const = default;
};

struct Entry {
    std::string path;  // absolute, normalised
    Identity id;
    bool isDirectory = false;
};

// Registers (or refreshes) the entry of an existing path and fills ref. lstat errors are
// returned mapped.
OSErr MakeRef(const std::string& path, FSRef* ref, bool* isDirectory = nullptr);
// The entry a reference names; paramErr for a foreign or damaged value, fnfErr when the
// object no longer exists with that identity.
OSErr ResolveRef(const FSRef* ref, Entry* entry);
// Path of a reference without checking the object still exists.
OSErr RefPath(const FSRef* ref, std::string* path);
// Directory ID (stable for the process) of a folder path, and back.
UInt32 DirIDForPath(const std::string& path);
bool PathForDirID(UInt32 dirID, std::string* path);
// Keeps entries right after a rename done through the layer (a folder moves its children).
void NoteRename(const std::string& from, const std::string& to);
// Refreshes the identity stored for a path after its object was replaced.
void NoteReplaced(const std::string& path);

// Volume numbers, stable for the process.
FSVolumeRefNum VolumeForDevice(UInt64 dev);
// The volume holding an item: the device's, or under substituted volumes (FileBridge.h) the one
// whose root folder holds the path.
FSVolumeRefNum VolumeOfItem(const std::string& path, UInt64 dev);
bool DeviceForVolume(FSVolumeRefNum vol, UInt64* dev);

// Path of an FSSpec (the leaf may not exist). dirNFErr when its folder is unknown.
OSErr SpecPath(const FSSpec* spec, std::string* path);
// Path of the child `name` of a folder reference (the child may not exist).
OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, std::string* path);
// FSSpec for a path whose parent folder exists.
OSErr MakeSpec(const std::string& path, FSSpec* spec);

std::string JoinPath(const std::string& dir, const std::string& name);
std::string ParentPath(const std::string& path);
std::string LeafName(const std::string& path);
std::string NormalisePath(const std::string& path);
// Rejects names the Linux file system cannot hold as one component.
OSErr CheckName(const std::string& name);

// Another process may take the temporary-items folder away (see ReleaseTemporaryItemsFolder)
// between a look-up and a create inside it: a create by path that finds its parent gone makes
// the folder again (answering whether it did) and tries once more.
bool RemakeTemporaryItemsFolderFor(const std::string& path);

// UTF-16 <-> UTF-8. Bytes of a name that are not UTF-8 travel as the lone surrogates
// U+DC80..U+DCFF (U+DC00 + the byte) and turn back into those bytes, so a reported name always
// finds its file again.
bool UTF16ToUTF8(const UniChar* chars, size_t count, std::string* out);
bool UTF8ToUTF16(const std::string& s, std::u16string* out);
bool NameFromUnicode(UniCharCount length, const UniChar* name, std::string* out);
void NameToHFSUni(const std::string& name, HFSUniStr255* out);
// Pascal name of at most 255 bytes; longer text is cut at a character boundary.
void NameToPascal(const std::string& name, unsigned char* out, size_t capacity);
std::string PascalToString(ConstStr255Param s);

// Files this process holds open (forks and resource files), by identity.
void NoteOpened(const Identity& id);
void NoteClosed(const Identity& id);
bool IsHeldOpen(const Identity& id);

Identity IdentityOf(const struct ::stat& st);

// Test seam: the exchange fails with the given code after `afterStep` of its fallback steps
// have run (0 disables). Also forces the fallback instead of the atomic exchange.
void SetExchangeFaultForTesting(int afterStep, OSErr err);

} // namespace vardo::files

namespace vardo::files {
// Reference numbers shared by open forks and open resource files.
FSIORefNum AllocateRefNum();
void ReleaseRefNum(FSIORefNum refNum);
// Whole resource fork of a file (from its sidecar) and its replacement.
OSErr ReadResourceFork(const std::string& path, std::string* bytes);
OSErr WriteResourceFork(const std::string& path, const std::string& bytes);
} // namespace vardo::files
