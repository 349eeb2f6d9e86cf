// Creating, deleting and renaming files and folders; Finder information and locking.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/Sidecar.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardo::files;

namespace {

// Makes, deletes, renames, locks and labels files and folders by turning an FSRef or FSSpec into a
// path and then working on that path with POSIX calls. The FSRef calls go through ResolveRef or
// ChildPath, which check the object's identity on disk, while the FSSpec calls go through
// SpecPath, which only builds a path. Finder information lives in a sidecar beside the file, so
// deleting and renaming a file carry the sidecar along. Creates and renames also update the
// process-wide path table, after the disk change has succeeded, so that it never records a change
// that failed.
OSErr CreateFileAt(const std::string& path) {
    // Exclusive: an existing name, or a link planted under it, is never opened.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && RemakeTemporaryItemsFolderFor(path))
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Library calls may overwrite errno, so it is copied before the clean-up below and the
        // caller gets the reason the open failed.
        const int e = errno;
        if (e != EEXIST)  // a full disk: a temporary-items folder made for this goes
            ReleaseTemporaryItemsFolder(ParentPath(path));
        // With O_CREAT, ENOENT means that a folder on the way is missing, not the file itself,
        // hence dirNFErr.
        return e == ENOENT ? dirNFErr : ErrnoToOSErr(e);
    }
    close(fd);
    // Reached only when the exclusive open made the file, so the sidecar of a file that already
    // existed is not touched.
    RemoveStaleSidecar(path);
    return noErr;
}

// The steps shared by the FSRef-style creates, run once the object exists on disk. The catalog
// information is applied before either result is written, and newSpec comes last, so an error from
// MakeSpec can leave newRef already filled.
OSErr FinishCreate(const std::string& path, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info,
                   FSRef* newRef, FSSpec* newSpec) {
    // A local reference is made even when the caller wants none, because FSSetCatalogInfo needs
    // one. MakeRef also refreshes the path's table entry with the new object's identity.
    FSRef ref;
    if (OSErr err = MakeRef(path, &ref))
        return err;
    if (info && whichInfo != kFSCatInfoNone)
        if (OSErr err = FSSetCatalogInfo(&ref, whichInfo, info))
            return err;
    if (newRef)
        *newRef = ref;
    if (newSpec)
        if (OSErr err = MakeSpec(path, newSpec))
            return err;
    return noErr;
}

// Works on the name itself: lstat does not follow a link, so deleting a link leaves its target
// alone.
OSErr DeletePath(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    // rmdir refuses a folder that still has entries, so a folder's contents are never deleted with
    // it.
    if (S_ISDIR(st.st_mode)) {
        if (rmdir(path.c_str()) != 0)
            return ErrnoToOSErr(errno);
        return noErr;
    }
    // Linux would let an open file be unlinked, so the busy rule is kept here. The test is by
    // device and inode, so a second hard link to an open file is busy too.
    if (IsHeldOpen(IdentityOf(st)))
        return fBsyErr;
    // Locked means that no write bit is set for anyone: 0444 & 0222 is 0 and is refused, 0644 &
    // 0222 is 0200 and goes on. SetWriteBits produces this state.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0)
        return fLckdErr;
    if (unlink(path.c_str()) != 0)
        return ErrnoToOSErr(errno);
    // The sidecar goes only after the file is gone, so a failed delete keeps its Finder
    // information. The result is ignored, as a file need not have one.
    unlink(SidecarPath(path).c_str());
    return noErr;
}

OSErr RenamePath(const std::string& from, const std::string& to) {
    // renameat2 with RENAME_NOREPLACE keeps an existing object of the new name.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // Only an unsupported flag or system call leads to the fallback; other errors, such as
        // EEXIST for a name in use, are returned as they are.
        if (errno != EINVAL && errno != ENOSYS)
            return ErrnoToOSErr(errno);
        // File systems without the flag: link and unlink never replace either.
        struct stat st;
        if (lstat(to.c_str(), &st) == 0)
            return dupFNErr;
        if (rename(from.c_str(), to.c_str()) != 0)
            return ErrnoToOSErr(errno);
    }
    std::string fromSide = SidecarPath(from);
    if (access(fromSide.c_str(), F_OK) == 0)
        rename(fromSide.c_str(), SidecarPath(to).c_str());
    // Must follow the successful rename: it moves the table entries to the new path, so references
    // and directory IDs made earlier keep leading to the object.
    NoteRename(from, to);
    return noErr;
}

} // namespace

OSErr vardo::files::RenameNoReplace(const std::string& from, const std::string& to) { return RenamePath(from, to); }

namespace {

// The sidecar of the file an FSSpec names, the parts asked for; folders have no Finder file
// information here.
OSErr FileSidecar(const FSSpec* spec, std::string* path, SidecarData* side, unsigned parts) {
    if (OSErr err = SpecPath(spec, path))
        return err;
    struct stat st;
    // lstat makes a link to a folder count as a link, so it passes the folder test below.
    if (lstat(path->c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    if (S_ISDIR(st.st_mode))
        return notAFileErr;
    return ReadSidecar(*path, side, parts);
}

// Unlike DeletePath, stat and chmod follow links, so locking a link changes its target.
OSErr SetWriteBits(const FSSpec* spec, bool lock) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    mode_t mode = st.st_mode & 07777;
    // Locking clears the write bit of owner, group and others, while unlocking gives it back to
    // the owner alone: 0664 locks to 0444 and unlocks to 0644.
    mode = lock ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (chmod(path.c_str(), mode) != 0)
        return ErrnoToOSErr(errno);
    return noErr;
}

} // namespace

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpec* newSpec) {
    std::string path;
    if (OSErr err = ChildPath(parentRef, nameLength, name, &path))
        return err;
    if (OSErr err = CreateFileAt(path))
        return err;
    return FinishCreate(path, whichInfo, catalogInfo, newRef, newSpec);
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpec* newSpec, UInt32* newDirID) {
    std::string path;
    if (OSErr err = ChildPath(parentRef, nameLength, name, &path))
        return err;
    // The second mkdir runs only if the first failed with ENOENT and the temporary-items folder
    // could be remade. Other failures, such as EEXIST, go straight to the error path.
    if (mkdir(path.c_str(), 0777) != 0 &&
        (errno != ENOENT || !RemakeTemporaryItemsFolderFor(path) || mkdir(path.c_str(), 0777) != 0)) {
        const int e = errno;
        if (e != EEXIST)  // a full disk: a temporary-items folder made for this goes
            ReleaseTemporaryItemsFolder(ParentPath(path));
        return ErrnoToOSErr(e);
    }
    if (OSErr err = FinishCreate(path, whichInfo, catalogInfo, newRef, newSpec))
        return err;
    // FinishCreate has already registered this path through MakeRef, so the ID comes from that
    // same table entry.
    if (newDirID)
        *newDirID = DirIDForPath(path);
    return noErr;
}

// The file is made first and its type and creator are stored second; if the second step fails, the
// file is removed again.
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    if (OSErr err = CreateFileAt(path))
        return err;
    // The table may still hold an entry for an earlier file of this path. Refreshing its identity
    // makes references to that path resolve to the new file instead of failing with fnfErr.
    NoteReplaced(path);
    // With neither code given there is nothing to store, so no Finder information is written.
    if (creator == 0 && fileType == 0)
        return noErr;
    FInfo info{};
    info.fdType = fileType;
    info.fdCreator = creator;
    OSErr err = FSpSetFInfo(spec, &info);
    if (err != noErr)
        unlink(path.c_str());
    return err;
}

OSErr FSpDirCreate(const FSSpec* spec, ScriptCode, SInt32* createdDirID) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    if (mkdir(path.c_str(), 0777) != 0)
        return errno == ENOENT ? dirNFErr : ErrnoToOSErr(errno);
    if (createdDirID)
        *createdDirID = SInt32(DirIDForPath(path));
    return noErr;
}

// ResolveRef fails when another object has taken over the path unknown to the table, so that
// object is not deleted by mistake. FSpDelete has no such check and deletes whatever bears the
// name.
OSErr FSDeleteObject(const FSRef* ref) {
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    return DeletePath(e.path);
}

OSErr FSpDelete(const FSSpec* spec) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    return DeletePath(path);
}

OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, TextEncoding,
                      FSRef* newRef) {
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    std::string leaf;
    if (!NameFromUnicode(nameLength, name, &leaf))
        return bdNamErr;
    if (OSErr err = CheckName(leaf))
        return err;
    std::string to = JoinPath(ParentPath(e.path), leaf);
    // Renaming to the same name is skipped, since RENAME_NOREPLACE would find the object itself in
    // the way and fail with EEXIST.
    if (to != e.path)
        if (OSErr err = RenamePath(e.path, to))
            return err;
    // RenamePath has moved the table entry to the new path, so the new reference carries the same
    // index as the old one.
    return newRef ? MakeRef(to, newRef) : noErr;
}

OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) {
    std::string from;
    if (OSErr err = SpecPath(spec, &from))
        return err;
    std::string leaf = PascalToString(newName);
    if (OSErr err = CheckName(leaf))
        return err;
    std::string to = JoinPath(ParentPath(from), leaf);
    if (to == from)
        return noErr;
    return RenamePath(from, to);
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
    if (!fndrInfo)
        return paramErr;
    std::string path;
    SidecarData side;
    if (OSErr err = FileSidecar(spec, &path, &side, kSidecarFinderInfo))
        return err;
    // Stored big-endian, as every AppleDouble reader expects.
    const UInt8* p = side.finderInfo;
    // Byte by byte assembly works on either host byte order: 54 45 58 54 hex gives 0x54455854,
    // which is 'TEXT'.
    fndrInfo->fdType = (OSType(p[0]) << 24) | (OSType(p[1]) << 16) | (OSType(p[2]) << 8) | p[3];
    fndrInfo->fdCreator = (OSType(p[4]) << 24) | (OSType(p[5]) << 16) | (OSType(p[6]) << 8) | p[7];
    fndrInfo->fdFlags = UInt16((p[8] << 8) | p[9]);
    // The vertical coordinate is stored before the horizontal one. The cast restores the sign, so
    // FF FE reads as -2.
    fndrInfo->fdLocation.v = SInt16((p[10] << 8) | p[11]);
    fndrInfo->fdLocation.h = SInt16((p[12] << 8) | p[13]);
    fndrInfo->fdFldr = SInt16((p[14] << 8) | p[15]);
    return noErr;
}

// Read, change and write back: only the first 16 bytes of the Finder information are replaced, and
// the rest of the sidecar goes back as it was read.
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo) {
    if (!fndrInfo)
        return paramErr;
    std::string path;
    SidecarData side;
    // Written back whole: the resource fork is read too.
    if (OSErr err = FileSidecar(spec, &path, &side, kSidecarWhole))
        return err;
    UInt8* p = side.finderInfo;
    auto put32 = [](UInt8* q, UInt32 v) {
        q[0] = UInt8(v >> 24); q[1] = UInt8(v >> 16); q[2] = UInt8(v >> 8); q[3] = UInt8(v);
    };
    auto put16 = [](UInt8* q, UInt16 v) { q[0] = UInt8(v >> 8); q[1] = UInt8(v); };
    put32(p, fndrInfo->fdType);
    put32(p + 4, fndrInfo->fdCreator);
    put16(p + 8, fndrInfo->fdFlags);
    put16(p + 10, UInt16(fndrInfo->fdLocation.v));
    put16(p + 12, UInt16(fndrInfo->fdLocation.h));
    put16(p + 14, UInt16(fndrInfo->fdFldr));
    return side.present ? WriteSidecar(path, side) : WriteNewSidecar(path, side);
}

// Locking is done with permission bits alone; DeletePath answers fLckdErr for a file locked this
// way.
OSErr FSpSetFLock(const FSSpec* spec) { return SetWriteBits(spec, true); }
OSErr FSpRstFLock(const FSSpec* spec) { return SetWriteBits(spec, false); }
