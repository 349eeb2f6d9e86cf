// Work files: a new version of a file is written beside it and put in its place only when it
// is whole, so a cancel, a failure, a full disk or a killed process leaves the old file as it
// was. A work file carries an advisory lock for as long as its writer has it open; a later run
// that finds one whose lock nobody holds knows its writer is gone and removes it.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

namespace vardo::files {

class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile() { Discard(); }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // A work file that will replace destination. A destination that is a symbolic link is
    // followed: the file it names is the one replaced, and the link stays. The work file gets
    // the mode of the file it replaces, or the mode an ordinary create would give (0666 less
    // the umask). Abandoned work files in the same folder are removed first.
    OSErr Create(const std::string& destination);
    // A work file that will replace the object at destination itself, whatever it is: a link
    // there is replaced, not followed. For the layer's own files beside a file (sidecars).
    OSErr CreateBeside(const std::string& destination);
    // A work file in folder that replaces nothing (a temporary file); `stem` starts its name.
    OSErr CreateIn(const std::string& folder, const std::string& stem);
    // A work file that becomes the new file `destination` and never replaces one: Commit
    // answers -48 when the name is taken by then. Where the file system allows it the work
    // file has no name at all until Commit, so a killed process leaves nothing behind.
    OSErr CreateNew(const std::string& destination);
    // The same for a new file of the layer's own beside a file (a sidecar), which the path
    // table never names.
    OSErr CreateNewBeside(const std::string& destination);

    const std::string& path() const { return fPath; }
    const std::string& target() const { return fTarget; }
    // Open for reading and writing; the layer keeps ownership.
    int descriptor() const { return fDescriptor; }
    bool active() const { return fDescriptor >= 0; }

    // Flushes the work file and renames it over the target. The lock is held until the work
    // file has its new name.
    OSErr Commit();
    // Commit without the flush, for a caller that has already made the bytes durable (a batch
    // of new files flushed together).
    OSErr Place();
    // Removes the work file (nothing when there is none).
    void Discard();

private:
    OSErr Open(const std::string& folder, const std::string& stem, unsigned mode, bool keepMode);

    std::string fPath;
    std::string fTarget;
    int fDescriptor = -1;
    bool fBeside = false;  // a file of the layer's own, which the path table never names
    bool fNew = false;
};

// A private folder for the temporary files of one piece of work, locked as a work file is:
// whatever it holds goes with it, and a run that died leaves a folder the next sweep removes.
class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder() { Remove(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    OSErr CreateIn(const std::string& parent, const std::string& stem);
    const std::string& path() const { return fPath; }
    bool active() const { return fDescriptor >= 0; }
    // Removes the folder and everything in it.
    void Remove();

private:
    std::string fPath;
    int fDescriptor = -1;
};

// The file a path names once symbolic links are followed (the path itself when it does not
// exist or is not a link). A dangling link gives the path its link points to.
std::string ResolveLinks(const std::string& path);

// Removes the work files in folder whose writer is gone (their lock is free); a live one is
// never touched. Answers how many went.
int SweepAbandonedWorkFiles(const std::string& folder);

// Folders of a piece of work that keep the names their callers give them, told live from
// abandoned by a lock. HoldFolder locks a folder this process made, for as long as the process
// lives or until ReleaseFolder; false when the folder is gone or another process holds it.
bool HoldFolder(const std::string& folder);
// Makes the folder held from the moment it has its name (HoldFolder's lock): dupFNErr when
// the name is taken or another run's sweep took the folder while it was being made.
OSErr MakeHeldFolder(const std::string& folder);
void ReleaseFolder(const std::string& folder);
// Removes folder with everything in it when no process holds its lock: that of the file
// `lockLeaf` in it, or of the folder itself when lockLeaf is empty (see HoldFolder). The lock
// is held while it goes, so a live owner's folder is never touched. True when it went.
bool RemoveFolderIfAbandoned(const std::string& folder, const std::string& lockLeaf);

// Creates the file at path (never replacing one: -1 with EEXIST) and answers its descriptor,
// holding an exclusive lock; the name never shows the file without the lock. -1 with errno.
int CreateLockedFile(const std::string& path, unsigned mode);

// Whether a leaf name is one of the names work files get.
bool IsWorkFileName(const std::string& leaf);
// Whether a leaf name is one the layer keeps for its own files beside a file: a sidecar ("._"
// before the file's name), a work file, a second name kept aside during an exchange. A name
// from outside (a camera's) that is one of these could pass for the layer's file of another.
bool IsReservedName(const std::string& leaf);

} // namespace vardo::files
