#include "files/WorkFile.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/Sidecar.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {

namespace {

constexpr const char kMarker[] = ".vwork-";
constexpr size_t kRandomLength = 8;
constexpr size_t kStemMax = 160;  // room for the marker within a 255-byte name

std::string RandomTail() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string s;
    for (size_t i = 0; i < kRandomLength; ++i)
        s += kAlphabet[engine() % (sizeof kAlphabet - 1)];
    return s;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameObject(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

void RemoveTree(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                if (::unlinkat(fd, e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
                    RemoveTree(fd, e->d_name);
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

OSErr RemoveObjectTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    if (S_ISDIR(st.st_mode))
        RemoveTree(AT_FDCWD, path.c_str());
    else if (::unlink(path.c_str()) != 0)
        return ErrnoToOSErr(errno);
    ::unlink(SidecarPath(path).c_str());
    if (::lstat(path.c_str(), &st) == 0)
        return fBsyErr;
    return errno == ENOENT ? noErr : ErrnoToOSErr(errno);
}

bool IsWorkFileName(const std::string& leaf) {
    const size_t markerLength = sizeof kMarker - 1;
    if (leaf.size() < 1 + markerLength + kRandomLength || leaf[0] != '.')
        return false;
    return leaf.compare(leaf.size() - kRandomLength - markerLength, markerLength, kMarker) == 0;
}

bool IsReservedName(const std::string& leaf) {
    if (leaf.compare(0, 2, "._") == 0 || IsWorkFileName(leaf))
        return true;
    // "." + name + ".exchange-" + eight hexadecimal digits (Exchange.cpp).
    constexpr std::string_view kAside = ".exchange-";
    constexpr size_t kDigits = 8;
    if (leaf.size() < 1 + kAside.size() + kDigits || leaf[0] != '.')
        return false;
    const size_t at = leaf.size() - kDigits - kAside.size();
    if (leaf.compare(at, kAside.size(), kAside) != 0)
        return false;
    for (size_t i = leaf.size() - kDigits; i < leaf.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(leaf[i])))
            return false;
    return true;
}

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return current;
        std::string link(buffer, size_t(n));
        current = link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    return current;
}

namespace {

// A sidecar whose file is not there was left by a writer killed between naming the two (or by
// a file removed behind the layer's back): it belongs to no file. A writer holds the lock of
// a new file's sidecar until the file has its name, so a live one's is never taken.
int RemoveLoneSidecar(const std::string& folder, const std::string& leaf) {
    const std::string file = folder + "/" + leaf.substr(2);
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT)
        return 0;
    const std::string path = folder + "/" + leaf;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    int removed = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        SameObject(fd, path) && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT &&
        ::unlink(path.c_str()) == 0)
        removed = 1;
    ::close(fd);
    return removed;
}

} // namespace

int SweepAbandonedWorkFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string leaf = e->d_name;
        if (IsSidecarName(leaf)) {
            removed += RemoveLoneSidecar(folder, leaf);
            continue;
        }
        if (!IsWorkFileName(leaf))
            continue;
        const std::string path = folder + "/" + leaf;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held {};
        // A separate open file description: a live writer's lock conflicts even in this process.
        if (::fstat(fd, &held) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameObject(fd, path)) {
            if (S_ISREG(held.st_mode) && ::unlink(path.c_str()) == 0) {
                ++removed;
            } else if (S_ISDIR(held.st_mode)) {
                RemoveTree(AT_FDCWD, path.c_str());
                ++removed;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int CreateLockedFile(const std::string& path, unsigned mode) {
    // Made unnamed, locked, then linked: no other run ever sees the name without its lock.
    int fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error == EEXIST)
            return errno = EEXIST, -1;
    }
    // File systems without unnamed files: made and locked under a name no sweep takes, then
    // linked (which, unlike a rename, never replaces what is there).
    const std::string hidden = FolderOf(path) + "/." + LeafOf(path).substr(0, kStemMax) + kMarker;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = hidden + RandomTail();
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        ::flock(fd, LOCK_EX);
        const int linked = ::link(candidate.c_str(), path.c_str());
        const int error = errno;
        ::unlink(candidate.c_str());
        if (linked == 0)
            return fd;
        ::close(fd);
        return errno = error, -1;
    }
    return errno = EEXIST, -1;
}

namespace {

std::mutex gHeldMutex;
std::map<std::string, int> gHeldFolders;

void KeepHeld(const std::string& folder, int fd) {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    auto [it, added] = gHeldFolders.emplace(folder, fd);
    if (!added) {
        ::close(it->second);
        it->second = fd;
    }
}

} // namespace

OSErr MakeHeldFolder(const std::string& folder) {
    // Made and locked under a hidden name, then renamed: under its own name the folder is
    // held from the start, so no other run's sweep can take it for abandoned.
    const std::string hidden =
        FolderOf(folder) + "/." + LeafOf(folder).substr(0, kStemMax) + kMarker + RandomTail();
    if (::mkdir(hidden.c_str(), 0777) != 0 &&
        (errno != ENOENT || !RemakeTemporaryItemsFolderFor(hidden) || ::mkdir(hidden.c_str(), 0777) != 0)) {
        const int error = errno;
        if (error == EEXIST)
            return dupFNErr;
        // A full disk: a temporary-items folder made for this goes.
        ReleaseTemporaryItemsFolder(FolderOf(folder));
        return ErrnoToOSErr(error);
    }
    const int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameObject(fd, hidden)) {
        // Another run's sweep of abandoned work files took it first.
        if (fd >= 0)
            ::close(fd);
        return dupFNErr;
    }
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::rmdir(hidden.c_str());
        ::close(fd);
        return error == EEXIST ? dupFNErr : ErrnoToOSErr(error);
    }
    KeepHeld(folder, fd);
    return noErr;
}

bool HoldFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A sweep that took the lock first, or removed the folder meanwhile, leaves it to the sweep.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameObject(fd, folder)) {
        ::close(fd);
        return false;
    }
    KeepHeld(folder, fd);
    return true;
}

void ReleaseFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    auto it = gHeldFolders.find(folder);
    if (it == gHeldFolders.end())
        return;
    ::close(it->second);
    gHeldFolders.erase(it);
}

bool RemoveFolderIfAbandoned(const std::string& folder, const std::string& lockLeaf) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    // A separate open file description: a holder's lock conflicts even within this process.
    const int lock = lockLeaf.empty()
        ? dir
        : ::openat(dir, lockLeaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    bool removed = false;
    if (lock >= 0 && ::fstat(lock, &st) == 0 && (lockLeaf.empty() || S_ISREG(st.st_mode)) &&
        ::flock(lock, LOCK_EX | LOCK_NB) == 0 && SameObject(dir, folder)) {
        RemoveTree(AT_FDCWD, folder.c_str());
        removed = true;
    }
    if (lock >= 0 && lock != dir)
        ::close(lock);
    ::close(dir);
    return removed;
}

OSErr WorkFile::Open(const std::string& folder, const std::string& stem, unsigned mode, bool keepMode) {
    Discard();
    SweepAbandonedWorkFiles(folder);
    const std::string base = folder + "/." + stem.substr(0, kStemMax) + kMarker;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string candidate = base + RandomTail();
        fd = CreateLockedFile(candidate, mode);
        if (fd >= 0)
            fPath = candidate;
        else if (errno != EEXIST)
            return ErrnoToOSErr(errno);
    }
    if (fd < 0)
        return dupFNErr;
    fDescriptor = fd;
    if (keepMode)
        ::fchmod(fd, mode);
    return noErr;
}

OSErr WorkFile::Create(const std::string& destination) {
    if (destination.empty())
        return paramErr;
    const std::string target = ResolveLinks(destination);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? notAFileErr : paramErr;
    if (exists) {
        // A file this process may not write is not replaced behind its back either.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0)
            return ErrnoToOSErr(errno);
        ::close(probe);
    }
    OSErr err = Open(FolderOf(target), LeafOf(target), exists ? (st.st_mode & 07777) : 0666, exists);
    if (err)
        return err;
    if (!exists)
        RemoveStaleSidecar(target);
    // The Finder information in the old file's attribute stays with the name, as a sidecar does.
    if (exists && (err = CopyFinderInfoAttribute(target, fDescriptor)) != noErr) {
        Discard();
        return err;
    }
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keeps the owner where this process may (it may not, as a rule, unless it is root).
        if (::fchown(fDescriptor, st.st_uid, st.st_gid) == 0)
            ::fchmod(fDescriptor, st.st_mode & 07777);
    }
    fTarget = target;
    fBeside = false;
    return noErr;
}

OSErr WorkFile::CreateBeside(const std::string& destination) {
    if (destination.empty())
        return paramErr;
    struct stat st {};
    const bool regular = ::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (OSErr err = Open(FolderOf(destination), LeafOf(destination), regular ? (st.st_mode & 07777) : 0666, regular))
        return err;
    fTarget = destination;
    fBeside = true;
    return noErr;
}

OSErr WorkFile::CreateIn(const std::string& folder, const std::string& stem) {
    fTarget.clear();
    fBeside = false;
    return Open(folder, stem, 0600, true);
}

OSErr WorkFile::CreateNew(const std::string& destination) {
    Discard();
    fNew = false;
    if (destination.empty())
        return paramErr;
    const std::string folder = FolderOf(destination);
    // Unnamed until it is whole: nobody sees it, nothing is left of it when the process dies,
    // and no lock or sweep is needed.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fDescriptor = fd;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        if (OSErr err = Open(folder, LeafOf(destination), 0666, false))
            return err;
    } else {
        return ErrnoToOSErr(errno);
    }
    fTarget = destination;
    fBeside = false;
    fNew = true;
    return noErr;
}

OSErr WorkFile::CreateNewBeside(const std::string& destination) {
    const OSErr err = CreateNew(destination);
    fBeside = err == noErr;
    return err;
}

namespace {

// Gives the finished work file the name `target` unless something has that name.
int PlaceNew(int fd, const std::string& path, const std::string& target) {
    if (path.empty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without the no-replace rename: a second name, then the work name goes.
    if (::link(path.c_str(), target.c_str()) != 0)
        return -1;
    ::unlink(path.c_str());
    return 0;
}

} // namespace

OSErr WorkFile::Commit() {
    if (fDescriptor < 0 || fTarget.empty())
        return paramErr;
    if (::fsync(fDescriptor) != 0) {
        const OSErr err = ErrnoToOSErr(errno);
        Discard();
        return err;
    }
    return Place();
}

OSErr WorkFile::Place() {
    if (fDescriptor < 0 || fTarget.empty())
        return paramErr;
    if (fNew ? PlaceNew(fDescriptor, fPath, fTarget) != 0 : ::rename(fPath.c_str(), fTarget.c_str()) != 0) {
        const OSErr err = ErrnoToOSErr(errno);
        Discard();
        return err;
    }
    // The data were flushed before the rename; a failing close changes nothing of them.
    ::close(fDescriptor);
    fDescriptor = -1;
    fPath.clear();
    fNew = false;
    if (!fBeside)
        NoteReplaced(fTarget);
    return noErr;
}

OSErr WorkFolder::CreateIn(const std::string& parent, const std::string& stem) {
    Remove();
    SweepAbandonedWorkFiles(parent);
    const std::string base = parent + "/." + stem.substr(0, kStemMax) + kMarker;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = base + RandomTail();
        if (::mkdir(candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST || (errno == ENOENT && attempt == 0 && RemakeTemporaryItemsFolderFor(candidate)))
                continue;
            return ErrnoToOSErr(errno);
        }
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;  // a sweep took it between the two steps
        ::flock(fd, LOCK_EX);
        if (!SameObject(fd, candidate)) {
            ::close(fd);
            continue;
        }
        fPath = candidate;
        fDescriptor = fd;
        return noErr;
    }
    return dupFNErr;
}

void WorkFolder::Remove() {
    if (!fPath.empty())
        RemoveTree(AT_FDCWD, fPath.c_str());
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    if (!fPath.empty())
        ReleaseTemporaryItemsFolder(ParentPath(fPath));
    fDescriptor = -1;
    fPath.clear();
}

void WorkFile::Discard() {
    if (!fPath.empty())
        ::unlink(fPath.c_str());
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    fDescriptor = -1;
    fPath.clear();
    fNew = false;
}

} // namespace vardo::files
