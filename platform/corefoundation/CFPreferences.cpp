#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "toolbox/Clock.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/file.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

namespace {

struct Domain {
    CFMutableDictionaryRef values = nullptr;  // as last read from or written to the file
    CFMutableDictionaryRef changes = nullptr; // key -> new value, or kCFNull for a removal
    bool loaded = false;
};

std::mutex gMutex;
// Lives as long as the process: destroying it at exit would drop its dictionaries unreleased.
std::map<std::string, Domain>& gDomains = *new std::map<std::string, Domain>();
bool (*gWriteHook)(const char*) = nullptr;

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string UserDirectory() {
    std::string base = Env("XDG_CONFIG_HOME");
    if (base.empty() || base[0] != '/') {
        std::string home = Env("HOME");
        base = (home.empty() ? std::string("/tmp") : home) + "/.config";
    }
    return base + "/vardo";
}

std::string SystemDirectory() {
    std::string dir = Env("VARDO_SYSTEM_PREFERENCES_DIR");
    return dir.empty() || dir[0] != '/' ? std::string("/etc/xdg/vardo") : dir;
}

std::string ProgramName() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "vardo";
    std::string path(buf, size_t(n));
    return path.substr(path.rfind('/') + 1);
}

// The domain name for an application ID; empty when it cannot name a file safely.
std::string DomainName(CFStringRef applicationID) {
    std::string name;
    if (!applicationID || CFEqual(applicationID, kCFPreferencesCurrentApplication)) {
        CFBundleRef main = CFBundleGetMainBundle();
        CFStringRef ident = main ? CFBundleGetIdentifier(main) : nullptr;
        name = ident ? CFStringToUTF8(ident) : ProgramName();
    } else if (CFEqual(applicationID, kCFPreferencesAnyApplication)) {
        return ".GlobalPreferences";
    } else {
        name = CFStringToUTF8(applicationID);
    }
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return std::string();
    return name;
}

std::string PathFor(CFStringRef applicationID, CFStringRef user, CFStringRef host) {
    std::string name = DomainName(applicationID);
    if (name.empty())
        return std::string();
    bool anyUser = user && CFEqual(user, kCFPreferencesAnyUser);
    bool anyHost = !host || CFEqual(host, kCFPreferencesAnyHost);
    std::string dir = anyUser ? SystemDirectory() : UserDirectory();
    if (anyUser && anyHost)
        dir += "/AnyHost";
    else if (!anyUser && !anyHost)
        dir += "/ByHost";
    return dir + "/" + name + ".plist";
}

// Far beyond any domain's settings: a larger file is not one this system wrote.
constexpr size_t kMaxDomainFileBytes = size_t(64) << 20;

bool ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
    exists = false;
    const OSErr err = vardo::files::ReadRegularFile(path, kMaxDomainFileBytes, &bytes);
    if (err == fnfErr)
        return true;
    exists = true;
    // What stands at the domain's name without being its file (a FIFO, a device, a folder)
    // is never read, which could wait or go on for ever, nor replaced.
    if (err == notAFileErr || err == fsDataTooBigErr)
        std::fprintf(stderr, "Preferences file %s is %s; its settings are not read or saved\n", path.c_str(),
                     err == notAFileErr ? "not a regular file" : "too large to be a preferences file");
    return err == noErr;
}

// The domain's file as a dictionary; *damaged when a file exists that is not one. NULL when a
// file exists that cannot be read (no access, an I/O error, no descriptor left): what it holds
// is unknown, not empty.
CFMutableDictionaryRef ReadDomainFile(const std::string& path, bool* damaged) {
    *damaged = false;
    std::string bytes;
    bool exists = false;
    if (!ReadWhole(path, bytes, exists))
        return nullptr;
    if (!exists)
        return NewDict();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist)
            CFRelease(plist);
        *damaged = true;
        return NewDict();
    }
    return const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(plist));
}

// Writes the dictionary to a new file beside path and renames it over path, so a reader (or a
// crash) sees either the old file or the new one, never a part. A path that is a symbolic link
// is written through: the file it names is replaced and the link stays, as the exporters and
// the document saves treat links.
bool WriteDomainFile(const std::string& linkPath, CFDictionaryRef values, bool systemScope) {
    const std::string path = vardo::files::ResolveLinks(linkPath);
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, values);
    if (!xml)
        return false;
    std::string dir = path.substr(0, path.rfind('/'));
    bool ok = vardo::files::MakeFolders(dir, systemScope ? 0755 : 0700) == noErr;
    std::string temp = path + ".XXXXXX";
    int fd = ok ? mkstemp(temp.data()) : -1;
    if (fd < 0) {
        CFRelease(xml);
        return false;
    }
    fchmod(fd, systemScope ? 0644 : 0600);
    ok = vardo::files::WriteFully(fd, CFDataGetBytePtr(xml), size_t(CFDataGetLength(xml))) == noErr && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    CFRelease(xml);
    if (ok && gWriteHook && !gWriteHook(temp.c_str()))
        return false; // a simulated crash: the temporary file stays, the old file is untouched
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Opens the lock file at lockPath, made when missing; -1 with *seen filled (st_nlink 0: nothing
// there) when what stands at its name is not a lock this process may take: a link (which
// could point the lock anywhere), a FIFO, a device or a folder, or in the user's own scope a
// file of another user, who could hold it for ever. Opened without waiting, read only (flock
// needs no more), so a file of the folder's other writers in the any-user scope serves.
int OpenLockFile(const std::string& lockPath, bool systemScope, struct stat* seen) {
    *seen = {};
    int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, systemScope ? 0644 : 0600);
    if (fd >= 0) {
        if (fstat(fd, seen) == 0 && S_ISREG(seen->st_mode) && (systemScope || seen->st_uid == geteuid()))
            return fd;
        close(fd);
    }
    if (lstat(lockPath.c_str(), seen) != 0)
        *seen = {};
    return -1;
}

// Takes the exclusive lock of fd, waiting while another process holds it, but no longer than
// vardo::kPreferencesLockWaitSeconds on the injectable clock: a holder stopped or hung in its
// save would otherwise keep this process (a program at its quit) waiting for ever. 0 once
// taken; EWOULDBLOCK when it is still held then, or the error that keeps it from being taken.
int LockWithinBound(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    // A thread of its own waits in the kernel's queue, which hands the lock on as it is let go
    // (looking now and then could miss it for good beside a busy writer), through a second
    // descriptor of the same open file; this thread waits for it on the clock. Given up, the
    // lock that thread takes later goes when it closes its descriptor, the last one by then.
    const int waiterFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waiterFd < 0)
        return errno;
    struct Wait {
        std::atomic<bool> done{false};
        std::atomic<int> result{EWOULDBLOCK};
        vardo::Sleeper sleeper;
    };
    auto wait = std::make_shared<Wait>();
    try {
        std::thread([wait, waiterFd] {
            int taken = 0;
            while ((taken = flock(waiterFd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            wait->result = taken == 0 ? 0 : errno;
            close(waiterFd);
            wait->done = true;
            wait->sleeper.Wake();
        }).detach();
    } catch (const std::system_error& e) {
        close(waiterFd);
        return e.code().value() ? e.code().value() : EAGAIN;
    }
    wait->sleeper.SleepFor(vardo::kPreferencesLockWaitSeconds, [&] { return wait->done.load(); });
    return wait->done ? wait->result.load() : EWOULDBLOCK;
}

// Removes what stood at the lock's name when it is still what the caller saw, under a lock on
// the folder: of two processes that found it, one removes it and the other then opens the lock
// the first made. A folder is never removed: it is the user's.
bool RemoveForeignLock(const std::string& lockPath, const struct stat& seen) {
    if (seen.st_nlink == 0 || S_ISDIR(seen.st_mode))
        return false;
    const size_t slash = lockPath.rfind('/');
    int folder = open(lockPath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    if (LockWithinBound(folder) != 0) {
        close(folder);
        return false;
    }
    const char* leaf = lockPath.c_str() + slash + 1;
    struct stat now {};
    bool removed = false;
    if (fstatat(folder, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0)
        removed = errno == ENOENT;  // gone meanwhile
    else if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)
        removed = true;  // another process replaced it first
    else
        removed = unlinkat(folder, leaf, 0) == 0;
    close(folder);  // releases the folder's lock
    return removed;
}

// Serialises the read-merge-write of one domain between processes: an exclusive lock on a
// lock file beside the domain's file, held until the new file is in place, so every writer
// merges into what the one before it wrote, waiting a bounded time for a holder that does not
// let go (the save then fails and says so). Something else at the lock's name is replaced by
// a lock file, and said so; one that cannot be (a folder) fails the save, and says so too.
class DomainLock {
public:
    DomainLock(const std::string& path, bool systemScope) {
        const std::string lockPath = path + ".lock";
        struct stat seen {};
        fDescriptor = OpenLockFile(lockPath, systemScope, &seen);
        if (fDescriptor < 0 && RemoveForeignLock(lockPath, seen)) {
            std::fprintf(stderr, "Preferences lock file %s was not a regular file of this user; it is replaced\n",
                         lockPath.c_str());
            fDescriptor = OpenLockFile(lockPath, systemScope, &seen);
        }
        if (fDescriptor < 0) {
            std::fprintf(stderr, "Preferences lock file %s %s; the settings are not saved\n", lockPath.c_str(),
                         seen.st_nlink == 0 ? "cannot be made"
                                            : "is not a regular file of this user and cannot be replaced");
            return;
        }
        if (const int err = LockWithinBound(fDescriptor)) {
            if (err == EWOULDBLOCK)
                std::fprintf(stderr,
                             "Preferences lock file %s is held by another process for more than %g s; "
                             "the settings are not saved\n",
                             lockPath.c_str(), vardo::kPreferencesLockWaitSeconds);
            else
                std::fprintf(stderr, "Preferences lock file %s cannot be locked (%s); the settings are not saved\n",
                             lockPath.c_str(), std::strerror(err));
            close(fDescriptor);
            fDescriptor = -1;
        }
    }
    ~DomainLock() {
        if (fDescriptor >= 0)
            close(fDescriptor);  // releases the lock
    }
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;
    bool held() const { return fDescriptor >= 0; }

private:
    int fDescriptor = -1;
};

// Temporary files of the domain ("<file>.XXXXXX") left by a writer that died before its
// rename. Every writer holds the domain's lock while its temporary file exists, so under the
// lock any that is found is a leftover.
void RemoveLeftoverTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash), leaf = path.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != leaf.size() + 7 || name.compare(0, leaf.size(), leaf) != 0 || name[leaf.size()] != '.')
            continue;
        bool random = true;
        for (size_t i = leaf.size() + 1; i < name.size(); ++i)
            random = random && std::isalnum(static_cast<unsigned char>(name[i]));
        if (random)
            unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
}

Domain& LoadedDomain(const std::string& path) {
    Domain& d = gDomains[path];
    if (!d.loaded) {
        bool damaged = false;
        d.values = ReadDomainFile(path, &damaged);
        if (!d.values)
            d.values = NewDict();  // nothing can be read from it now; a save will not overwrite it
        d.changes = NewDict();
        d.loaded = true;
    }
    return d;
}

// A new reference to the value, or NULL.
CFPropertyListRef CopyFrom(const std::string& path, CFStringRef key) {
    if (path.empty() || !key)
        return nullptr;
    Domain& d = LoadedDomain(path);
    const void* v = nullptr;
    if (CFDictionaryGetValueIfPresent(d.changes, key, &v))
        return v == kCFNull ? nullptr : CFRetain(v);
    v = CFDictionaryGetValue(d.values, key);
    return v ? CFRetain(v) : nullptr;
}

void SetIn(const std::string& path, CFStringRef key, CFPropertyListRef value) {
    if (path.empty() || !key)
        return;
    Domain& d = LoadedDomain(path);
    CFDictionarySetValue(d.changes, key, value ? value : kCFNull);
}

bool SynchronizeDomain(const std::string& path) {
    if (path.empty())
        return false;
    Domain& d = LoadedDomain(path);
    bool systemScope = path.compare(0, SystemDirectory().size() + 1, SystemDirectory() + "/") == 0;
    std::unique_ptr<DomainLock> lock;
    if (CFDictionaryGetCount(d.changes) != 0) {
        if (vardo::files::MakeFolders(path.substr(0, path.rfind('/')), systemScope ? 0755 : 0700) != noErr)
            return false;
        lock = std::make_unique<DomainLock>(path, systemScope);
        if (!lock->held())
            return false;
        RemoveLeftoverTemporaries(path);
    }
    bool damaged = false;
    CFMutableDictionaryRef fresh = ReadDomainFile(path, &damaged);
    // Merging into a file that could not be read would replace every key it holds with the
    // pending ones: the save fails, the file stays as it is and the changes stay pending.
    if (!fresh)
        return false;
    if (CFDictionaryGetCount(d.changes) == 0) {
        CFRelease(d.values);
        d.values = fresh;
        return true;
    }
    if (damaged) {
        // Keep the unreadable file for the user instead of replacing it silently.
        std::string keep = path + ".damaged";
        if (rename(path.c_str(), keep.c_str()) != 0) {
            CFRelease(fresh);
            return false;
        }
        std::fprintf(stderr, "Preferences file %s could not be read; kept as %s\n", path.c_str(), keep.c_str());
    }
    CFIndex n = CFDictionaryGetCount(d.changes);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d.changes, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        if (values[size_t(i)] == kCFNull)
            CFDictionaryRemoveValue(fresh, keys[size_t(i)]);
        else
            CFDictionarySetValue(fresh, keys[size_t(i)], values[size_t(i)]);
    }
    if (!WriteDomainFile(path, fresh, systemScope)) {
        CFRelease(fresh);
        return false;
    }
    CFRelease(d.values);
    d.values = fresh;
    CFDictionaryRemoveAllValues(d.changes);
    return true;
}

// The eight places an application-scoped read looks, in order.
std::vector<std::string> SearchList(CFStringRef applicationID) {
    std::vector<std::string> list;
    for (CFStringRef user : {kCFPreferencesCurrentUser, kCFPreferencesAnyUser})
        for (CFStringRef app : {applicationID, kCFPreferencesAnyApplication})
            for (CFStringRef host : {kCFPreferencesCurrentHost, kCFPreferencesAnyHost}) {
                std::string p = PathFor(app, user, host);
                if (!p.empty())
                    list.push_back(p);
            }
    return list;
}

CFPropertyListRef CopyAppValueLocked(CFStringRef key, CFStringRef applicationID) {
    for (const auto& path : SearchList(applicationID))
        if (CFPropertyListRef v = CopyFrom(path, key))
            return v;
    return nullptr;
}

} // namespace

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    std::lock_guard<std::mutex> lock(gMutex);
    return CopyAppValueLocked(key, applicationID);
}

Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID, Boolean* valid) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
    bool ok = false, result = false;
    CFTypeID type = CFGetTypeID(v);
    if (type == CFBooleanGetTypeID()) {
        ok = true;
        result = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    } else if (type == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d);
        ok = true;
        result = d != 0;
    } else if (type == CFStringGetTypeID()) {
        auto s = static_cast<CFStringRef>(v);
        if (CFStringCompare(s, CFSTR("true"), kCFCompareCaseInsensitive) == 0 ||
            CFStringCompare(s, CFSTR("YES"), kCFCompareCaseInsensitive) == 0) {
            ok = result = true;
        } else if (CFStringCompare(s, CFSTR("false"), kCFCompareCaseInsensitive) == 0 ||
                   CFStringCompare(s, CFSTR("NO"), kCFCompareCaseInsensitive) == 0) {
            ok = true;
        }
    }
    if (v)
        CFRelease(v);
    if (valid)
        *valid = ok;
    return result;
}

CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID, Boolean* valid) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
    bool ok = false;
    CFIndex result = 0;
    CFTypeID type = CFGetTypeID(v);
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(v);
        ok = !CFNumberIsFloatType(n) && CFNumberGetValue(n, kCFNumberCFIndexType, &result);
        if (!ok)
            result = 0;
    } else if (type == CFStringGetTypeID()) {
        std::string text = CFStringToUTF8(static_cast<CFStringRef>(v));
        char* end = nullptr;
        errno = 0;
        long parsed = std::strtol(text.c_str(), &end, 10);
        if (!text.empty() && end && *end == 0 && errno == 0) {
            ok = true;
            result = parsed;
        }
    }
    if (v)
        CFRelease(v);
    if (valid)
        *valid = ok;
    return result;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
    CFPreferencesSetValue(key, value, applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
    std::lock_guard<std::mutex> lock(gMutex);
    bool ok = !DomainName(applicationID).empty();
    for (const auto& path : SearchList(applicationID))
        ok = SynchronizeDomain(path) && ok;
    return ok;
}

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef user, CFStringRef host) {
    std::lock_guard<std::mutex> lock(gMutex);
    return CopyFrom(PathFor(applicationID, user, host), key);
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef user,
    CFStringRef host) {
    if (value && !CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0))
        return; // only property-list values can be stored
    std::lock_guard<std::mutex> lock(gMutex);
    SetIn(PathFor(applicationID, user, host), key, value);
}

CFDictionaryRef CFPreferencesCopyMultiple(CFArrayRef keysToFetch, CFStringRef applicationID, CFStringRef user,
    CFStringRef host) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::string path = PathFor(applicationID, user, host);
    CFMutableDictionaryRef out = NewDict();
    if (path.empty())
        return out;
    Domain& d = LoadedDomain(path);
    auto addKey = [&](const void* key) {
        if (CFPropertyListRef v = CopyFrom(path, static_cast<CFStringRef>(key))) {
            CFDictionarySetValue(out, key, v);
            CFRelease(v);
        }
    };
    if (keysToFetch) {
        for (CFIndex i = 0; i < CFArrayGetCount(keysToFetch); ++i)
            addKey(CFArrayGetValueAtIndex(keysToFetch, i));
        return out;
    }
    for (CFDictionaryRef source : {static_cast<CFDictionaryRef>(d.values), static_cast<CFDictionaryRef>(d.changes)}) {
        CFIndex n = CFDictionaryGetCount(source);
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(source, keys.data(), nullptr);
        for (auto k : keys)
            addKey(k);
    }
    return out;
}

void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
    CFStringRef user, CFStringRef host) {
    CFIndex n = CFDictionaryGetCount(keysToSet);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(keysToSet, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
        CFPreferencesSetValue(static_cast<CFStringRef>(keys[size_t(i)]), values[size_t(i)], applicationID, user, host);
    for (CFIndex i = 0; i < CFArrayGetCount(keysToRemove); ++i)
        CFPreferencesSetValue(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keysToRemove, i)), nullptr, applicationID,
            user, host);
}

CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef user, CFStringRef host) {
    CFDictionaryRef all = CFPreferencesCopyMultiple(nullptr, applicationID, user, host);
    CFIndex n = CFDictionaryGetCount(all);
    CFArrayRef result = nullptr;
    if (n > 0) {
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(all, keys.data(), nullptr);
        result = CFArrayCreate(nullptr, keys.data(), n, &kCFTypeArrayCallBacks);
    }
    CFRelease(all);
    return result;
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef user, CFStringRef host) {
    std::lock_guard<std::mutex> lock(gMutex);
    return SynchronizeDomain(PathFor(applicationID, user, host));
}

void vardo::CFPreferencesResetForTesting() {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto& [path, d] : gDomains) {
        if (d.values)
            CFRelease(d.values);
        if (d.changes)
            CFRelease(d.changes);
    }
    gDomains.clear();
}

void vardo::SetPreferencesWriteHookForTesting(bool (*hook)(const char*)) {
    std::lock_guard<std::mutex> lock(gMutex);
    gWriteHook = hook;
}

std::string vardo::CFPreferencesPathForDomain(CFStringRef applicationID, CFStringRef user, CFStringRef host) {
    return PathFor(applicationID, user, host);
}
