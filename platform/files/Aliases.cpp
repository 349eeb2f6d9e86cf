/*
 * Makes alias records, finds their targets again, and follows alias files and symbolic links. The
 * public calls turn an FSSpec or FSRef into a path, work on paths inside the unnamed namespace,
 * and turn the answer back. MakeAlias and ParseAlias are the two sides of one byte layout and must
 * change together. Locate decides where a parsed record points now; it serves records held in
 * handles as well as those FollowAliasFile reads from a resource fork.
 */
#include "files/Aliases.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/ResourceFork.h"
#include "files/Sidecar.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {
namespace {

// ParseAlias refuses a record whose magic or version differs, so changing either makes records
// already stored unreadable.
constexpr UInt32 kAliasMagic = 'vdAL';
constexpr UInt16 kAliasVersion = 1;
// Six bytes, added up from the fields: sizeof(AliasRecord) would be 8 because of padding and would
// shift the whole body.
constexpr size_t kHeader = sizeof(OSType) + sizeof(UInt16);
// Magic, version, kind, flags, device, inode and path length: 6 + 28 = 34 bytes, after which the
// path text starts.
constexpr size_t kFixed = kHeader + 4 + 2 + 2 + 2 + 8 + 8 + 2;
constexpr int kMaxChain = 16;

// These values are stored in records, so the numbers must not be reassigned.
enum : UInt16 { kFull = 0, kMinimal = 1 };
enum : UInt16 { kTargetIsFolder = 1 };

struct AliasBody {
    UInt16 kind = kFull;
    UInt16 flags = 0;
    Identity id;
    std::string path;
    std::string relative;  // from the folder of the file the alias was made from
};

// Both paths must be absolute. From /a/b to /a/c/x one step up reaches /a, giving "../c/x".
// Comparing with the slash included keeps /a/b from passing as an ancestor of /a/bc.
std::string RelativePath(const std::string& fromDir, const std::string& target) {
    // Walk up from fromDir to the common ancestor, then down to target.
    std::string common = fromDir;
    std::string ups;
    while (common != "/" && target.compare(0, common.size() + 1, common + "/") != 0) {
        common = ParentPath(common);
        ups += "../";
    }
    std::string rest = common == "/" ? target.substr(1) : target.substr(common.size() + 1);
    return ups + rest;
}

OSErr MakeAlias(const std::string* fromFile, const std::string& target, UInt16 kind, AliasHandle* out) {
    if (!out)
        return paramErr;
    struct stat st;
    // lstat makes the target's existence a condition and records a symbolic link as itself, not as
    // what it points to.
    if (lstat(target.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    AliasBody body;
    body.kind = kind;
    body.flags = S_ISDIR(st.st_mode) ? kTargetIsFolder : 0;
    body.id = IdentityOf(st);
    body.path = target;
    // Left empty otherwise, which Locate takes to mean that there is no relative path to try.
    if (fromFile && kind == kFull)
        body.relative = RelativePath(ParentPath(*fromFile), target);
    size_t size = kFixed + body.path.size() + 2 + body.relative.size();
    // The header keeps the total in 16 bits. This limit also guarantees that both path lengths fit
    // their own 16-bit fields.
    if (size > 0xFFFF)
        return bdNamErr;
    Handle h = NewHandleClear(Size(size));
    if (!h)
        return memFullErr;
    UInt8* p = reinterpret_cast<UInt8*>(*h);
    // The header is in host order, unlike the body, and is copied field by field so that no
    // padding gets in.
    AliasRecord header{0, UInt16(size)};
    std::memcpy(p, &header.userType, 4);
    std::memcpy(p + 4, &header.aliasSize, 2);
    endian::WriteBE32(p + kHeader, kAliasMagic);
    endian::WriteBE16(p + kHeader + 4, kAliasVersion);
    endian::WriteBE16(p + kHeader + 6, body.kind);
    endian::WriteBE16(p + kHeader + 8, body.flags);
    endian::WriteBE64(p + kHeader + 10, body.id.dev);
    endian::WriteBE64(p + kHeader + 18, body.id.ino);
    endian::WriteBE16(p + kHeader + 26, UInt16(body.path.size()));
    std::memcpy(p + kFixed, body.path.data(), body.path.size());
    // The relative path has no fixed place. After a path of 10 bytes its length is at 34 + 10 = 44
    // and its text at 46.
    UInt8* rel = p + kFixed + body.path.size();
    endian::WriteBE16(rel, UInt16(body.relative.size()));
    std::memcpy(rel + 2, body.relative.data(), body.relative.size());
    *out = reinterpret_cast<AliasHandle>(h);
    return noErr;
}

// Every length is checked against both the handle's size and the record's own size.
OSErr ParseAlias(const UInt8* p, size_t avail, AliasBody* body) {
    // The fixed fields, the declared size among them, may be read only once this many bytes are
    // known to be there.
    if (avail < kFixed)
        return paramErr;
    UInt16 declared;
    std::memcpy(&declared, p + 4, 2);
    // The smaller size wins: a record claiming more than the buffer holds is not read past its
    // end, and bytes after the declared size are ignored.
    size_t size = std::min<size_t>(declared, avail);
    if (size < kFixed || endian::ReadBE32(p + kHeader) != kAliasMagic ||
        endian::ReadBE16(p + kHeader + 4) != kAliasVersion)
        return paramErr;
    body->kind = endian::ReadBE16(p + kHeader + 6);
    body->flags = endian::ReadBE16(p + kHeader + 8);
    body->id = Identity{endian::ReadBE64(p + kHeader + 10), endian::ReadBE64(p + kHeader + 18)};
    size_t pathLen = endian::ReadBE16(p + kHeader + 26);
    // The extra 2 covers the relative path's length, which is read next.
    if (kFixed + pathLen + 2 > size)
        return paramErr;
    body->path.assign(reinterpret_cast<const char*>(p + kFixed), pathLen);
    size_t relLen = endian::ReadBE16(p + kFixed + pathLen);
    if (kFixed + pathLen + 2 + relLen > size)
        return paramErr;
    body->relative.assign(reinterpret_cast<const char*>(p + kFixed + pathLen + 2), relLen);
    // Locate takes the parent folder of this path, so it has to be absolute.
    if (body->path.empty() || body->path[0] != '/')
        return paramErr;
    return noErr;
}

// Returns whether something exists at path; whether it is the recorded object comes back
// separately. On false, *sameIdentity is left untouched, so callers set it up first.
bool Matches(const std::string& path, const Identity& id, bool* sameIdentity) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    *sameIdentity = IdentityOf(st) == id;
    return true;
}

// Where the target is now: its path, else (full aliases) the path relative to the file the
// alias was made from, else the same object under a new name in its old folder.
OSErr Locate(const AliasBody& body, const std::string* fromFile, std::string* found, bool* changed) {
    bool same = false;
    // A minimal alias accepts whatever is at its path now and reports a different object as
    // changed. A full alias goes on looking for the original first.
    if (Matches(body.path, body.id, &same) && (same || body.kind == kMinimal)) {
        *found = body.path;
        *changed = !same;
        return noErr;
    }
    if (body.kind == kFull) {
        if (fromFile && !body.relative.empty()) {
            // Helps when the alias file and its target were moved together: "../c/x" seen from
            // /new/b/f gives /new/c/x. Only the very same object counts, since an unrelated file
            // may have that name.
            std::string rel = NormalisePath(JoinPath(ParentPath(*fromFile), body.relative));
            if (Matches(rel, body.id, &same) && same) {
                *found = rel;
                *changed = true;
                return noErr;
            }
        }
        std::string dir = ParentPath(body.path);
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                // The inode from the directory entry is a cheap filter that spares an lstat per
                // name. Matches then confirms the device too, because inode numbers repeat across
                // file systems.
                if (UInt64(e->d_ino) != body.id.ino)
                    continue;
                std::string candidate = JoinPath(dir, e->d_name);
                if (Matches(candidate, body.id, &same) && same) {
                    closedir(d);
                    *found = candidate;
                    *changed = true;
                    return noErr;
                }
            }
            closedir(d);
        }
        // The object at the old path is a different one: still the best answer there is.
        if (Matches(body.path, body.id, &same)) {
            *found = body.path;
            *changed = true;
            return noErr;
        }
    }
    return fnfErr;
}

OSErr ResolveHandle(const std::string* fromFile, AliasHandle alias, std::string* found, bool* changed) {
    if (!alias || !*alias)
        return paramErr;
    AliasBody body;
    Handle h = reinterpret_cast<Handle>(alias);
    // The parsed body holds copies of the strings, so nothing refers into the handle's memory once
    // this returns.
    if (OSErr err = ParseAlias(reinterpret_cast<const UInt8*>(*h), size_t(GetHandleSize(h)), &body))
        return err;
    return Locate(body, fromFile, found, changed);
}

// One step of alias-file resolution: *isAlias false for an ordinary object.
OSErr FollowAliasFile(const std::string& path, bool* isAlias, std::string* target) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    *isAlias = false;
    // *isAlias is set before the target is looked up, so a broken link or alias still reports
    // itself as one along with the error.
    if (S_ISLNK(st.st_mode)) {
        *isAlias = true;
        char buf[PATH_MAX];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0)
            return ErrnoToOSErr(errno);
        // readlink adds no terminating NUL, so the length has to come from its result.
        std::string link(buf, size_t(n));
        *target = NormalisePath(link[0] == '/' ? link : JoinPath(ParentPath(path), link));
        struct stat t;
        return lstat(target->c_str(), &t) == 0 ? noErr : fnfErr;
    }
    if (!S_ISREG(st.st_mode))
        return noErr;
    SidecarData side;
    // No readable Finder info means an ordinary file, not a failure.
    if (ReadSidecar(path, &side, kSidecarFinderInfo) != noErr || !side.present)
        return noErr;
    // The flags are the two bytes after the 4-byte type and creator, high byte first: 0x80, 0x00
    // gives 0x8000.
    UInt16 finderFlags = UInt16((side.finderInfo[8] << 8) | side.finderInfo[9]);
    if (!(finderFlags & kIsAlias))
        return noErr;
    *isAlias = true;
    // Only an alias file's resource fork is read: it holds the alias record.
    ResourceMapData map;
    if (ReadSidecar(path, &side, kSidecarResourceFork) != noErr || ParseResourceFork(side.resourceFork, &map) != noErr)
        return fnfErr;
    for (const auto& r : map.resources)
        if (r.type == rAliasType && r.id == 0) {
            AliasBody body;
            if (ParseAlias(reinterpret_cast<const UInt8*>(r.data.data()), r.data.size(), &body))
                return fnfErr;
            bool changed;
            // The alias file's own path is passed as the starting file, so the stored relative
            // path is taken from its folder. Whether the target moved is dropped here.
            return Locate(body, &path, target, &changed);
        }
    return fnfErr;
}

} // namespace
} // namespace vardo::files

using namespace vardo::files;

OSErr NewAlias(const FSSpec* fromFile, const FSSpec* target, AliasHandle* alias) {
    std::string from, to;
    if (OSErr err = SpecPath(target, &to))
        return err;
    // from stays empty without a fromFile, and MakeAlias then gets null instead of the empty
    // string.
    if (fromFile)
        if (OSErr err = SpecPath(fromFile, &from))
            return err;
    return MakeAlias(fromFile ? &from : nullptr, to, kFull, alias);
}

OSErr NewAliasMinimal(const FSSpec* target, AliasHandle* alias) {
    std::string to;
    if (OSErr err = SpecPath(target, &to))
        return err;
    return MakeAlias(nullptr, to, kMinimal, alias);
}

OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias) {
    Entry t, f;
    if (OSErr err = ResolveRef(target, &t))
        return err;
    if (fromFile)
        if (OSErr err = ResolveRef(fromFile, &f))
            return err;
    return MakeAlias(fromFile ? &f.path : nullptr, t.path, kFull, inAlias);
}

OSErr FSNewAliasMinimal(const FSRef* target, AliasHandle* inAlias) {
    Entry t;
    if (OSErr err = ResolveRef(target, &t))
        return err;
    return MakeAlias(nullptr, t.path, kMinimal, inAlias);
}

Size GetAliasSize(AliasHandle alias) {
    if (!alias || !*alias)
        return 0;
    // Reads the size stored in the header, in host order, not the size of the handle.
    return (*alias)->aliasSize;
}

OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target, Boolean* wasChanged) {
    std::string from, found;
    if (fromFile)
        if (OSErr err = SpecPath(fromFile, &from))
            return err;
    bool changed = false;
    if (OSErr err = ResolveHandle(fromFile ? &from : nullptr, alias, &found, &changed))
        return err;
    // Written only after the target was found, so a failed resolution leaves the caller's flag
    // alone.
    if (wasChanged)
        *wasChanged = changed;
    return MakeSpec(found, target);
}

// The mount flags are accepted but have no effect, so FSResolveAlias gives the same answer as this
// call with other flags.
OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle inAlias, FSRef* target, Boolean* wasChanged,
                                   unsigned long) {
    Entry f;
    if (fromFile)
        if (OSErr err = ResolveRef(fromFile, &f))
            return err;
    std::string found;
    bool changed = false;
    if (OSErr err = ResolveHandle(fromFile ? &f.path : nullptr, inAlias, &found, &changed))
        return err;
    if (wasChanged)
        *wasChanged = changed;
    return MakeRef(found, target);
}

OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged) {
    return FSResolveAliasWithMountFlags(fromFile, alias, target, wasChanged, kResolveAliasFileNoUI);
}

OSErr FSIsAliasFile(const FSRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag) {
    Entry e;
    if (OSErr err = ResolveRef(fileRef, &e))
        return err;
    bool isAlias = false;
    std::string target;
    // The result is ignored on purpose: an alias whose target is gone is still an alias file, and
    // isAlias is already set by then.
    FollowAliasFile(e.path, &isAlias, &target);
    if (aliasFileFlag)
        *aliasFileFlag = isAlias;
    if (folderFlag)
        *folderFlag = e.isDirectory;
    return noErr;
}

OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                       Boolean* wasAliased, unsigned long) {
    Entry e;
    if (OSErr err = ResolveRef(theRef, &e))
        return err;
    std::string path = e.path;
    bool aliased = false;
    for (int depth = 0;; ++depth) {
        // Allows 16 aliases in a row plus the last look that finds an ordinary object; the next
        // round gives up.
        if (depth > kMaxChain)
            return fnfErr;  // a loop of alias files
        bool isAlias = false;
        std::string next;
        if (OSErr err = FollowAliasFile(path, &isAlias, &next))
            return err;
        if (!isAlias)
            break;
        aliased = true;
        path = next;
        // Without chains a single step is taken, so the result may itself be an alias file.
        if (!resolveAliasChains)
            break;
    }
    bool isDir = false;
    // theRef is replaced only here, so a failure while following leaves it as it was. For an
    // ordinary object it is rebuilt from its own path.
    if (OSErr err = MakeRef(path, theRef, &isDir))
        return err;
    if (targetIsFolder)
        *targetIsFolder = isDir;
    if (wasAliased)
        *wasAliased = aliased;
    return noErr;
}

OSErr FSResolveAliasFile(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased) {
    return FSResolveAliasFileWithMountFlags(theRef, resolveAliasChains, targetIsFolder, wasAliased,
                                            kResolveAliasFileNoUI);
}

OSErr ResolveAliasFile(FSSpec* theSpec, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased) {
    FSRef ref;
    if (OSErr err = FSpMakeFSRef(theSpec, &ref))
        return err;
    if (OSErr err = FSResolveAliasFile(&ref, resolveAliasChains, targetIsFolder, wasAliased))
        return err;
    // Asks for no catalog data, just the FSSpec of the resolved object, which is written over the
    // caller's.
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, theSpec, nullptr);
}
