/*
 * Implements file operations on POSIX calls: testing, creating, copying, moving, removing, listing
 * and reading attributes. New files are written to a work file and folder copies are built in a
 * work folder, and they get their final name only once complete, without replacing anything in the
 * case of a copy or move. Copying recurses through open folder descriptors, and a move to another
 * volume is a copy followed by removal. Failures come back as NO or null, while attributes that
 * cannot be applied are ignored.
 */
#include "appkit/NSFileManager.h"

#include "files/FileBridge.h"
#include "files/Sidecar.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace vf = vardo::files;

// Folders nested deeper than this are not copied (a bound on the recursion).
constexpr int kMaxDepth = 256;
// Bound on the names one listing returns; directoryContentsAtPath stops there and returns what it
// has.
constexpr size_t kMaxEntries = 1000000;

// Closes its descriptor when the scope ends, so the early returns below need no cleanup. A
// negative value stands for a failed open and is left alone. Copying is forbidden because two
// owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Trailing slashes are skipped before the last separator is sought: "a/b/" gives "a", "/x" gives
// "/", and a bare "x" gives ".".
std::string ParentOf(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The absolute form of a path whose parent exists (the leaf need not).
std::string Absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    // The full path did not resolve, usually because the leaf does not exist yet, so the parent is
    // resolved and the leaf is appended as written.
    const std::string parent = ParentOf(path);
    if (!::realpath(parent.c_str(), buf))
        return {};
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // A root parent already ends in a slash; adding another would give "//leaf" and break the
    // prefix comparison in copyPath.
    return std::string(buf) == "/" ? "/" + leaf : std::string(buf) + "/" + leaf;
}

// Copies from the current position of one descriptor to the other in blocks of up to 65536 bytes
// until read returns 0. An interrupted read is tried again; on another error false is returned and
// the output may be partly written.
bool CopyBytes(int in, int out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (vf::WriteFully(out, buf.data(), size_t(n)) != noErr)
            return false;
    }
}

// Sets access and modification time from the source. Call it after the last write, since writing
// would move the modification time again.
void KeepTimes(int fd, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

// Copies the entry `name` of the folder srcDir as `dstName` in dstDir, never following a link
// and never replacing anything.
bool CopyEntry(int srcDir, const char* name, int dstDir, const char* dstName, int depth) {
    if (depth > kMaxDepth)
        return false;
    struct stat st {};
    if (::fstatat(srcDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // readlinkat neither adds a terminator nor reports truncation. A result that fills the
        // space offered is therefore treated as cut off and refused, and the spare byte leaves
        // room for the zero.
        std::vector<char> target(size_t(PATH_MAX) + 1);
        const ssize_t n = ::readlinkat(srcDir, name, target.data(), target.size() - 1);
        if (n < 0 || size_t(n) >= target.size() - 1)
            return false;
        target[size_t(n)] = 0;
        return ::symlinkat(target.data(), dstDir, dstName) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        // What was looked at may have been replaced since: the open tells what is there now.
        int opened = -1;
        if (vf::OpenRegularFileAt(srcDir, name, O_RDONLY | O_NOFOLLOW, &opened) != noErr)
            return false;
        Fd in(opened);
        // Replaces the earlier details with those of the file really opened, so that mode and
        // times belong to the bytes being copied.
        if (::fstat(in.fd, &st) != 0)
            return false;
        // O_EXCL makes the open fail if the name is already taken, which keeps the promise not to
        // replace anything.
        Fd out(::openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
        if (in.fd < 0 || out.fd < 0 || !CopyBytes(in.fd, out.fd) || vf::CopyFinderInfoAttribute(in.fd, out.fd))
            return false;
        KeepTimes(out.fd, st);
        return true;
    }
    // Pipes, sockets and devices are not copied, and one of them inside a folder makes the copy of
    // the whole folder fail.
    if (!S_ISDIR(st.st_mode))
        return false;
    // Starts with owner-only access so that entries can be added even when the source folder is
    // read-only; the real mode is set after the loop.
    if (::mkdirat(dstDir, dstName, 0700) != 0)
        return false;
    Fd from(::openat(srcDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd to(::openat(dstDir, dstName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0 || to.fd < 0 || vf::CopyFinderInfoAttribute(from.fd, to.fd))
        return false;
    // closedir closes the descriptor that the stream was given. The duplicate lets from.fd stay
    // open for the recursive calls and for its own Fd to close.
    DIR* dir = ::fdopendir(::dup(from.fd));
    if (!dir)
        return false;
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each pass because the work on the previous entry may have set it.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // The first entry that fails ends the loop, and the false result travels up through the
        // levels above.
        ok = CopyEntry(from.fd, e->d_name, to.fd, e->d_name, depth + 1);
    }
    ::closedir(dir);
    ::fchmod(to.fd, st.st_mode & 07777);
    // Comes after the entries are in place, because adding them changes the folder's modification
    // time.
    KeepTimes(to.fd, st);
    return ok;
}

// Copies one regular file through a work file. Bytes, mode and times are all set before Commit, so
// a failure up to then returns without committing anything.
BOOL CopyFile(const std::string& source, const std::string& destination) {
    // Opened without waiting and only when regular, whatever stood at the name a moment ago.
    int opened = -1;
    if (vf::OpenRegularFile(source, O_RDONLY | O_NOFOLLOW, &opened) != noErr)
        return NO;
    Fd in(opened);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return NO;
    vf::WorkFile work;
    if (work.CreateNew(destination) != noErr)
        return NO;
    ::fchmod(work.descriptor(), st.st_mode & 07777);
    if (!CopyBytes(in.fd, work.descriptor()))
        return NO;
    KeepTimes(work.descriptor(), st);
    if (work.Commit() != noErr)
        return NO;
    // The sidecar is written beside the finished file. Its outcome does not affect the result: the
    // copy counts as done once Commit has succeeded.
    vf::SidecarData side;
    if (vf::ReadSidecar(source, &side) == noErr && side.present)
        vf::WriteSidecar(destination, side);
    return YES;
}

BOOL CopyFolder(const std::string& source, const std::string& destination) {
    // Built whole in a work folder beside the destination, then given its name in one step.
    vf::WorkFolder work;
    // Placing the work folder in the destination's parent keeps the final rename within one folder
    // tree and normally on one volume, where it needs no copying.
    if (work.CreateIn(ParentOf(destination), "copy") != noErr)
        return NO;
    Fd into(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // AT_FDCWD makes a relative source path count from the current directory. The copy is called
    // "item" until the rename.
    if (into.fd < 0 || !CopyEntry(AT_FDCWD, source.c_str(), into.fd, "item", 0))
        return NO;
    return vf::RenameNoReplace(work.path() + "/item", destination) == noErr ? YES : NO;
}

// Returns an empty string when the id has no account or the lookup fails, for example because the
// record does not fit the buffer. fileAttributesAtPath then leaves the key out.
std::string AccountName(uid_t uid) {
    struct passwd pw {}, *found = nullptr;
    std::vector<char> buf(16384);
    return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found ? found->pw_name : std::string();
}

std::string GroupName(gid_t gid) {
    struct group gr {}, *found = nullptr;
    std::vector<char> buf(16384);
    return ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found ? found->gr_name : std::string();
}

// Applies the attributes callers give to new items; what cannot be applied is left alone.
void ApplyAttributes(const std::string& path, NSDictionary* attributes) {
    if (!attributes)
        return;
    // Only the twelve permission bits are passed on, so file type bits in the number have no
    // effect.
    if (auto perms = ref_cast<NSNumber>(attributes->objectForKey(NSFilePosixPermissions)))
        ::chmod(path.c_str(), mode_t(perms->intValue()) & 07777);
    // The value -1 tells lchown to leave that id unchanged, so a caller can give an owner without
    // a group, or the reverse. A name that is not found also leaves it at -1.
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::vector<char> buf(16384);
    if (auto owner = ref_cast<NSString>(attributes->objectForKey(NSFileOwnerAccountName))) {
        struct passwd pw {}, *found = nullptr;
        if (::getpwnam_r(owner->UTF8String().c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found)
            uid = found->pw_uid;
    }
    if (auto group = ref_cast<NSString>(attributes->objectForKey(NSFileGroupOwnerAccountName))) {
        struct group gr {}, *found = nullptr;
        if (::getgrnam_r(group->UTF8String().c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found)
            gid = found->gr_gid;
    }
    if (uid != uid_t(-1) || gid != gid_t(-1)) {
        // An owner this process may not give the item stays as it was (left alone, as above).
        [[maybe_unused]] const int changed = ::lchown(path.c_str(), uid, gid);
    }
    if (auto date = ref_cast<NSDate>(attributes->objectForKey(NSFileModificationDate))) {
        const double t = date->timeIntervalSince1970();
        // floor keeps the nanoseconds positive for times before 1970: -0.25 becomes second -1 plus
        // 750000000 nanoseconds. The clamp keeps the fraction below a full second, which utimensat
        // would refuse.
        const double whole = std::floor(t);
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is; only the modification time is set.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(whole);
        times[1].tv_nsec = long(std::clamp((t - whole) * 1e9, 0.0, 999999999.0));
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

Ref<NSDate> DateOf(const struct timespec& ts) { return NSDate::dateWithTimeIntervalSince1970(double(ts.tv_sec) + ts.tv_nsec / 1e9); }

OSType BigEndian32(const UInt8* p) { return endian::ReadBE32(p); }

} // namespace

Ref<NSFileManager> NSFileManager::defaultManager() {
    // The initializer of a function static runs once even when several threads arrive together, so
    // callers share one manager.
    static NSFileManager* shared = [] {
        auto* m = new NSFileManager;
        m->init();
        return m;
    }();
    return Ref<NSFileManager>(shared);
}

BOOL NSFileManager::fileExistsAtPath(const std::string& path, BOOL* isDirectory) {
    // stat follows links, so a link whose target is missing counts as absent. isDirectory is
    // written only when the answer is YES.
    struct stat st {};
    if (isNil() || path.empty() || ::stat(path.c_str(), &st) != 0)
        return NO;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode) ? YES : NO;
    return YES;
}

BOOL NSFileManager::createDirectoryAtPath(const std::string& path, NSDictionary* attributes) {
    // Makes a single level: a missing parent or an existing item at the path gives NO.
    if (isNil() || path.empty() || ::mkdir(path.c_str(), 0777) != 0)
        return NO;
    ApplyAttributes(path, attributes);
    return YES;
}

BOOL NSFileManager::createFileAtPath(const std::string& path, NSData* contents, NSDictionary* attributes) {
    if (isNil() || path.empty())
        return NO;
    struct stat st {};
    // lstat sees a link itself, so even a link with a missing target counts as existing here.
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return NO;
    vf::WorkFile work;
    if (work.Create(path) != noErr)
        return NO;
    // Null or empty contents skip the write and leave an empty file to be committed.
    if (contents && contents->length() &&
        vf::WriteFully(work.descriptor(), contents->bytes(), contents->length(), 0) != noErr)
        return NO;
    if (work.Commit() != noErr)
        return NO;
    // Where nothing stood at the path before, a sidecar found there belongs to no current file and
    // must not attach itself to the new one. A file that was already there keeps its sidecar.
    if (!existed)
        vf::RemoveStaleSidecar(path);
    // Attributes go on by path, so the file must have its final name first. Their failure does not
    // change the YES.
    ApplyAttributes(path, attributes);
    return YES;
}

BOOL NSFileManager::copyPath(const std::string& source, const std::string& destination, NSObject*) {
    if (isNil() || source.empty() || destination.empty())
        return NO;
    struct stat st {}, there {};
    // lstat on the destination means that even a dangling link there blocks the copy.
    if (::lstat(source.c_str(), &st) != 0 || ::lstat(destination.c_str(), &there) == 0)
        return NO;
    const std::string from = Absolute(source), to = Absolute(destination);
    // The slash in the comparison matters: from "/a/b", the destination "/a/b/c" is refused while
    // "/a/bc" is allowed.
    if (from.empty() || to.empty() || to == from || to.compare(0, from.size() + 1, from + "/") == 0)
        return NO;  // a folder cannot hold its own copy
    // A link is copied as a link with the same target text, so a relative target is then resolved
    // from the new folder.
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(size_t(PATH_MAX) + 1);
        const ssize_t n = ::readlink(source.c_str(), target.data(), target.size() - 1);
        if (n < 0 || size_t(n) >= target.size() - 1)
            return NO;
        target[size_t(n)] = 0;
        return ::symlink(target.data(), destination.c_str()) == 0 ? YES : NO;
    }
    if (S_ISREG(st.st_mode))
        return CopyFile(source, destination);
    if (S_ISDIR(st.st_mode))
        return CopyFolder(source, destination);
    return NO;
}

BOOL NSFileManager::movePath(const std::string& source, const std::string& destination, NSObject* handler) {
    if (isNil() || source.empty() || destination.empty())
        return NO;
    struct stat st {}, there {}, folder {};
    // The destination must not exist yet, so its parent folder is asked which device the item
    // would land on.
    if (::lstat(source.c_str(), &st) != 0 || ::lstat(destination.c_str(), &there) == 0 ||
        ::stat(ParentOf(destination).c_str(), &folder) != 0)
        return NO;
    if (st.st_dev == folder.st_dev)
        return vf::RenameNoReplace(source, destination) == noErr ? YES : NO;
    // Another volume: the copy appears whole first; the source goes only after that.
    if (!copyPath(source, destination, handler))
        return NO;
    // A NO from here can mean that the copy stands at the destination while the source, or part of
    // it, is still there.
    return removeFileAtPath(source, handler);
}

BOOL NSFileManager::removeFileAtPath(const std::string& path, NSObject*) {
    // The resolved path is compared, so other spellings of the root such as "/usr/.." are refused
    // too.
    if (isNil() || path.empty() || Absolute(path) == "/")
        return NO;
    return vf::RemoveObjectTree(path) == noErr ? YES : NO;
}

Ref<NSData> NSFileManager::contentsAtPath(const std::string& path) {
    if (isNil())
        return nullptr;
    return NSData::dataWithContentsOfFile(path);
}

Ref<NSArray> NSFileManager::directoryContentsAtPath(const std::string& path) {
    if (isNil())
        return nullptr;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return nullptr;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Besides the two folder entries, names beginning with "._" and the names of work files
        // are hidden from callers.
        if (name == "." || name == ".." || name.compare(0, 2, "._") == 0 || vf::IsWorkFileName(name))
            continue;
        if (names.size() >= kMaxEntries)
            break;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order. Sorting goes by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return NSArray::arrayWithStrings(names);
}

Ref<NSDictionary> NSFileManager::fileAttributesAtPath(const std::string& path, BOOL traverseLink) {
    struct stat st {};
    // traverseLink chooses between the link's target and the link itself; with NO, a dangling link
    // still yields attributes.
    if (isNil() || path.empty() || (traverseLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return nullptr;
    auto d = NSMutableDictionary::dictionary();
    const char* type = S_ISDIR(st.st_mode)   ? NSFileTypeDirectory
                       : S_ISREG(st.st_mode) ? NSFileTypeRegular
                       : S_ISLNK(st.st_mode) ? NSFileTypeSymbolicLink
                                             : NSFileTypeUnknown;
    d->setObject(NSString::stringWithUTF8String(type).get(), NSFileType);
    d->setObject(NSNumber::numberWithLongLong(st.st_size).get(), NSFileSize);
    d->setObject(NSNumber::numberWithInt(int(st.st_mode & 07777)).get(), NSFilePosixPermissions);
    d->setObject(DateOf(st.st_mtim).get(), NSFileModificationDate);
    if (std::string owner = AccountName(st.st_uid); !owner.empty())
        d->setObject(NSString::stringWithString(owner).get(), NSFileOwnerAccountName);
    if (std::string group = GroupName(st.st_gid); !group.empty())
        d->setObject(NSString::stringWithString(group).get(), NSFileGroupOwnerAccountName);
    // Both codes stay 0 for folders and for files without a readable sidecar, and the keys are set
    // even then.
    OSType fileType = 0, creator = 0;
    if (!S_ISDIR(st.st_mode)) {
        vf::SidecarData side;
        // When links are followed the sidecar is sought beside the target, to match the details
        // from stat.
        if (vf::ReadSidecar(traverseLink ? vf::ResolveLinks(path) : path, &side, vf::kSidecarFinderInfo) == noErr &&
            side.present) {
            // The type is the first four bytes and the creator the next four, highest byte first:
            // 54 45 58 54 in hex reads as 'TEXT'.
            fileType = BigEndian32(side.finderInfo);
            creator = BigEndian32(side.finderInfo + 4);
        }
    }
    d->setObject(NSNumber::numberWithLongLong(fileType).get(), NSFileHFSTypeCode);
    d->setObject(NSNumber::numberWithLongLong(creator).get(), NSFileHFSCreatorCode);
    return d;
}

Ref<NSDictionary> NSFileManager::fileSystemAttributesAtPath(const std::string& path) {
    struct statvfs vs {};
    if (isNil() || path.empty() || ::statvfs(path.c_str(), &vs) != 0)
        return nullptr;
    auto d = NSMutableDictionary::dictionary();
    // Blocks are counted in units of f_frsize, so 1000 blocks of 4096 give 4096000 bytes. The cast
    // comes before the multiplication so that it is done in the wide type.
    d->setObject(NSNumber::numberWithUnsignedLongLong((unsigned long long)vs.f_blocks * vs.f_frsize).get(), NSFileSystemSize);
    // f_bavail leaves out blocks reserved for privileged users, so this is what an ordinary
    // process can fill.
    d->setObject(NSNumber::numberWithUnsignedLongLong((unsigned long long)vs.f_bavail * vs.f_frsize).get(),
                 NSFileSystemFreeSize);
    return d;
}
