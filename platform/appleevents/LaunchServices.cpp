/*
 * Finds installed programs through desktop entries, starts application bundles and describes items
 * on disk. The lookups read the entries anew on each call and keep no cache. LaunchBundle checks
 * the bundle and any launch event first, then asks the session bus who owns the signature: a
 * running owner is sent the event, otherwise the event is written to a temporary file and the
 * executable is started with that file's path in its environment. ReadBundle supplies the facts
 * both for launching and for LSCopyItemInfoForRef.
 */
#include "appleevents/LaunchServices.h"

#include "appleevents/AEInternal.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/SessionBus.h"
#include "files/Aliases.h"
#include "files/FileBridge.h"
#include "files/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

extern char** environ;

namespace {

constexpr size_t kMaxEntry = 64 * 1024;
constexpr size_t kMaxInfoPlist = 1 << 20;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A registry entry or a bundle's information: never a FIFO or a device in its place, whose read
// would wait or never end.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
    return vardo::files::ReadRegularFile(path, limit, out) == noErr;
}

// Packs exactly four bytes, the first one highest: "APPL" becomes 0x4150504C. Any other length
// gives 0, which callers treat as no code. The UInt8 casts keep bytes above 0x7F from being
// sign-extended into the others.
OSType CodeOf(const std::string& text) {
    if (text.size() != 4)
        return 0;
    return (OSType(UInt8(text[0])) << 24) | (OSType(UInt8(text[1])) << 16) | (OSType(UInt8(text[2])) << 8) |
        OSType(UInt8(text[3]));
}

// The order is the precedence: the user's own folder comes first, and LSInstalledApplications
// keeps the first entry it meets. Relative or empty parts of XDG_DATA_DIRS are skipped.
std::vector<std::string> DataFolders() {
    std::vector<std::string> out;
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty() && !Env("HOME").empty())
        home = Env("HOME") + "/.local/share";
    if (!home.empty())
        out.push_back(home);
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::stringstream ss(dirs);
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty() && d[0] == '/')
            out.push_back(d);
    return out;
}

// One desktop entry's [Desktop Entry] group; false when it is no program of ours.
bool ReadEntry(const std::string& path, vardo::InstalledApplication* app) {
    std::string text;
    if (!ReadSmallFile(path, kMaxEntry, &text))
        return false;
    std::stringstream ss(text);
    bool inGroup = false;
    // Filled locally and copied out only once complete, so a refused entry leaves the caller's
    // record untouched.
    vardo::InstalledApplication a;
    for (std::string line; std::getline(ss, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other group header switches reading off again, so a Name inside an action group
            // does not replace the program's own.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // Keys must match exactly, with no trimming: "Name[de]" and "Name " are both passed over.
        // When a key is repeated the later line wins, and a process type that is not four bytes
        // long leaves the default.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Name")
            a.name = value;
        else if (key == "X-Vardo-Signature")
            a.signature = CodeOf(value);
        else if (key == "X-Vardo-Bundle")
            a.bundle = value;
        else if (key == "X-Vardo-ProcessType" && CodeOf(value) != 0)
            a.processType = CodeOf(value);
    }
    if (a.signature == 0 || a.bundle.empty() || a.bundle[0] != '/' || a.name.empty())
        return false;
    *app = a;
    return true;
}

std::string Utf8(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return "";
    CFStringRef s = static_cast<CFStringRef>(value);
    // The length counts UTF-16 units, and none needs more than three bytes of UTF-8, so four each
    // plus the terminator always suffices.
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? buf.data() : "";
}

// A signature of 0 means none, and an empty executable means no usable one was found; ReadBundle
// still succeeds in both cases.
struct BundleFacts {
    OSType signature = 0;
    std::string executable;
    bool isApplication = false;
};

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A bundle directory's Info.plist (Contents/Info.plist, or Info.plist at its top) and program.
bool ReadBundle(const std::string& path, BundleFacts* facts) {
    std::string text, contents;
    // The first Info.plist that can be read decides the layout, and its folder is also where the
    // executable is looked for.
    for (const std::string& base : {path + "/Contents", path})
        if (ReadSmallFile(base + "/Info.plist", kMaxInfoPlist, &text)) {
            contents = base;
            break;
        }
    if (contents.empty())
        return false;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist)
            CFRelease(plist);
        return false;
    }
    auto dict = static_cast<CFDictionaryRef>(plist);
    facts->signature = CodeOf(Utf8(CFDictionaryGetValue(dict, CFSTR("CFBundleSignature"))));
    if (facts->signature == 0x3F3F3F3F)
        facts->signature = 0;
    std::string type = Utf8(CFDictionaryGetValue(dict, CFSTR("CFBundlePackageType")));
    std::string exe = Utf8(CFDictionaryGetValue(dict, CFSTR("CFBundleExecutable")));
    // The values taken from the dictionary are borrowed, so they are copied into strings before
    // the release.
    CFRelease(plist);
    // A stated package type decides alone; the .app suffix counts only when the type is missing or
    // empty.
    bool app = type == "APPL" || (type.empty() && path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0);
    facts->isApplication = app;
    facts->executable.clear();
    // Only a bare file name is accepted, since a slash or a dot name could lead out of the bundle.
    // The three folders are tried in order, and the first regular executable file wins; the
    // regular-file test matters because directories pass X_OK as well.
    if (!exe.empty() && exe.find('/') == std::string::npos && exe != "." && exe != "..")
        for (const std::string& dir : {contents + "/MacOS", contents + "/MacOSClassic", contents}) {
            std::string candidate = dir + "/" + exe;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
                facts->executable = candidate;
                break;
            }
        }
    return true;
}

// The process that owns the signature's name now, or 0.
pid_t RunningOwner(OSType signature) {
    // Without a bus or a signature the answer is 0, which LaunchBundle takes as not running.
    auto* bus = vardo::SessionBus::Get();
    if (!bus || signature == 0)
        return 0;
    pid_t pid = 0;
    std::string name = vardo::AEBusNameForSignature(signature);
    // The lambda writes to a local by reference and pid is read straight afterwards, so this
    // depends on Run finishing the work before it returns.
    bus->Run([&](sd_bus*) {
        std::string owner = bus->OwnerOf(name);
        if (!owner.empty())
            pid = bus->PidOf(owner.c_str());
    });
    return pid;
}

// Starts `exe` in a session of its own whose parent is not this process (nothing to reap), with
// `launchFile` (or nothing) in VARDO_LAUNCH_EVENT. Everything the child needs is made before the
// fork: after it only async-signal-safe calls run.
OSErr SpawnDetached(const std::string& exe, const std::string& launchFile, pid_t* launched) {
    std::vector<std::string> envs;
    // An inherited VARDO_LAUNCH_EVENT is dropped (19 is the length of the name with its equals
    // sign), so a program that was itself launched with an event does not pass the old one on.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VARDO_LAUNCH_EVENT=", 19) != 0)
            envs.emplace_back(*e);
    if (!launchFile.empty())
        envs.push_back("VARDO_LAUNCH_EVENT=" + launchFile);
    // The pointers are taken only after the last string is added: growing envs could move the
    // strings and leave these dangling.
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe;
    char* argv[] = {program.data(), nullptr};
    // The program starts with nothing blocked: the mask would otherwise pass through execve
    // from whatever this process holds back for itself (TERM blocked to be read from a
    // descriptor would leave the program deaf to TERM). Ignored signals pass on, as execve
    // passes them (a launcher that ignores SIGXFSZ or SIGHUP means it for what it starts).
    sigset_t nothingBlocked;
    sigemptyset(&nothingBlocked);
    // Carries the outcome back to the parent. Both ends close on exec, so a successful execve
    // shows as end of file, while a failing one writes its errno.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return vardo::files::ErrnoToOSErr(errno);
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(p[0]);
        close(p[1]);
        return vardo::files::ErrnoToOSErr(e);
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            ssize_t w = write(p[1], &grandchild, sizeof grandchild);
            (void)w;
            _exit(grandchild < 0 ? 1 : 0);
        }
        // Opened without close-on-exec, hence the close below. If a standard stream was closed,
        // open may return 0, 1 or 2 itself, and then the descriptor must stay open as that stream.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2)
                close(null);
        }
        sigprocmask(SIG_SETMASK, &nothingBlocked, nullptr);
        execve(program.c_str(), argv, envp.data());
        int e = errno;
        ssize_t w = write(p[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    // The parent's own copy of the write end has to go, or the reads below would never reach end
    // of file.
    close(p[1]);
    int status = 0;
    // Reaps the short-lived child, retrying when a signal interrupts the wait. Its status is not
    // examined, as the pipe tells the result.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = -1;
    int execErr = 0;
    ssize_t n = read(p[0], &grandchild, sizeof grandchild);
    // Waits until the new program has replaced the grandchild or the attempt has failed; 0 bytes
    // here means it started.
    ssize_t m = n == ssize_t(sizeof grandchild) ? read(p[0], &execErr, sizeof execErr) : 0;
    close(p[0]);
    if (n != ssize_t(sizeof grandchild) || grandchild <= 0)
        return memFullErr;
    if (m == ssize_t(sizeof execErr))
        return vardo::files::ErrnoToOSErr(execErr);
    *launched = grandchild;
    return noErr;
}

// A mounted file system's root, or the root of a volume the programs are shown (a test's own
// volumes are folders standing for volumes).
bool IsMountPoint(const std::string& path, const struct stat& st) {
    if (path == "/")
        return true;
    struct stat parent;
    std::string up = path + "/..";
    // A mounted root lies on another device than its parent folder. The same device and inode for
    // both means the path is the top of the tree.
    if (stat(up.c_str(), &parent) == 0 && (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino))
        return true;
    for (const vardo::files::VolumeEntry& v : vardo::files::Volumes())
        if (v.point == path)
            return true;
    return false;
}

} // namespace

// Gathers the entries of every data folder into one list. An entry is dropped when either its
// signature or its name is already there, so a user's entry hides a system one that shares just
// one of them.
std::vector<vardo::InstalledApplication> vardo::LSInstalledApplications() {
    std::vector<InstalledApplication> out;
    for (const std::string& base : DataFolders()) {
        std::string dir = base + "/applications";
        DIR* d = opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".desktop") == 0)
                names.push_back(n);
        }
        closedir(d);
        // readdir gives no fixed order; sorting makes the choice between duplicates within a
        // folder repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            InstalledApplication a;
            if (!ReadEntry(dir + "/" + n, &a))
                continue;
            bool seen = std::any_of(out.begin(), out.end(),
                [&](const InstalledApplication& o) { return o.signature == a.signature || o.name == a.name; });
            if (!seen)
                out.push_back(a);
        }
    }
    return out;
}

// found may be null when only the existence matters, and it is left alone when nothing matches.
bool vardo::LSFindApplicationBySignature(OSType signature, InstalledApplication* found) {
    for (auto& a : LSInstalledApplications())
        if (a.signature == signature) {
            if (found)
                *found = a;
            return true;
        }
    return false;
}

bool vardo::LSFindApplicationByName(const std::string& name, InstalledApplication* found) {
    std::string bare = name;
    // "Notes.app" is looked up as "Notes", while a name that is just ".app" stays whole. The
    // comparison itself is exact, including case.
    if (bare.size() > 4 && bare.compare(bare.size() - 4, 4, ".app") == 0)
        bare.resize(bare.size() - 4);
    for (auto& a : LSInstalledApplications())
        if (a.name == bare) {
            if (found)
                *found = a;
            return true;
        }
    return false;
}

OSErr vardo::LaunchBundle(const std::string& bundlePath, const std::vector<UInt8>* launchEvent,
    ProcessSerialNumber* launched) {
    if (!IsDirectory(bundlePath))
        return fnfErr;
    BundleFacts facts;
    if (!ReadBundle(bundlePath, &facts) || !facts.isApplication)
        return kLSApplicationNotFoundErr;
    std::optional<AENode> event;
    if (launchEvent) {
        UInt32 length = 0;
        // The event arrives as a four-byte length in the machine's own byte order, then the wire
        // form. The length must cover the rest exactly: 24 bytes in all must announce 20. Fewer
        // than four bytes are refused without being read.
        if (launchEvent->size() >= sizeof length)
            std::memcpy(&length, launchEvent->data(), sizeof length);
        if (launchEvent->size() < sizeof length || length != launchEvent->size() - sizeof length)
            return paramErr;
        // Parsed before the running program is looked for, so a malformed event is refused on both
        // routes, even though a new program is given the raw bytes.
        event = vardo::ae::Parse(launchEvent->data() + sizeof length, length);
        if (!event || event->type != typeAppleEvent || event->kind != AENode::kRecord)
            return paramErr;
    }
    if (pid_t running = RunningOwner(facts.signature); running > 0) {
        // One instance per signature: the running program comes forward and gets the event.
        ProcessSerialNumber psn{0, UInt32(running)};
        SetFrontProcess(&psn);
        if (event) {
            AENode e = *event;
            OSType sig = facts.signature;
            // The event may be addressed to something else or to nothing. Its target becomes the
            // signature just found running, replacing an existing address attribute or adding one,
            // so that the send reaches that program.
            for (auto& [k, v] : e.attrs)
                if (k == keyAddressAttr)
                    v = vardo::ae::PlainNode(typeApplSignature, &sig, 4);
            bool addressed = std::any_of(e.attrs.begin(), e.attrs.end(), [](auto& f) { return f.first == keyAddressAttr; });
            if (!addressed)
                e.attrs.emplace_back(keyAddressAttr, vardo::ae::PlainNode(typeApplSignature, &sig, 4));
            AppleEvent send = vardo::ae::MakeDesc(std::move(e));
            OSErr err = OSErr(AESendMessage(&send, nullptr, kAENoReply, kAEDefaultTimeout));
            // Released before the result is tested, so the failing path frees the descriptor too.
            AEDisposeDesc(&send);
            if (err != noErr)
                return err;
        }
        if (launched)
            *launched = psn;
        return noErr;
    }
    // Checked only now: a program that is already running can receive its event even if the bundle
    // has no usable executable.
    if (facts.executable.empty())
        return kLSNoExecutableErr;
    std::string file;
    if (launchEvent) {
        FSRef temp;
        std::string folder;
        if (OSErr err = FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp))
            return err;
        if (OSErr err = vardo::files::PathOfRef(&temp, &folder))
            return err;
        int fd = -1;
        if (OSErr err = vardo::files::CreateTemporaryFile(folder, "launch-", ".ae", &fd, &file))
            return err;
        // The bytes go out as they came, length prefix included.
        OSErr err = vardo::files::WriteFully(fd, launchEvent->data(), launchEvent->size());
        // A write error may surface only at close, so that counts as well, but it does not replace
        // an earlier error.
        if (close(fd) != 0 && err == noErr)
            err = vardo::files::ErrnoToOSErr(errno);
        if (err != noErr) {
            unlink(file.c_str());
            return err;
        }
    }
    pid_t pid = 0;
    OSErr err = SpawnDetached(facts.executable, file, &pid);
    if (err != noErr) {
        // No program started that could read the file, so it is removed here. After a successful
        // start it stays, because the new program gets the event through that path.
        if (!file.empty())
            unlink(file.c_str());
        return err;
    }
    if (launched)
        *launched = ProcessSerialNumber{0, UInt32(pid)};
    return noErr;
}

// Opens without an event, and fills outLaunchedRef only on success, with the reference that was
// passed in.
OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef) {
    if (!inRef)
        return paramErr;
    std::string path;
    if (OSErr err = vardo::files::PathOfRef(inRef, &path))
        return err;
    OSErr err = vardo::LaunchBundle(path, nullptr, nullptr);
    if (err == noErr && outLaunchedRef)
        *outLaunchedRef = *inRef;
    return err;
}

OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo, LSItemInfoRecord* outItemInfo) {
    if (!inItemRef || !outItemInfo)
        return paramErr;
    std::string path;
    if (OSErr err = vardo::files::PathOfRef(inItemRef, &path))
        return err;
    struct stat lst;
    // lstat describes a symbolic link itself and not what it points to.
    if (lstat(path.c_str(), &lst) != 0)
        return vardo::files::ErrnoToOSErr(errno);
    LSItemInfoRecord info{};
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the leaf.
    // For "/" the leaf is empty, which is why the next test checks that first.
    std::string leaf = path.substr(path.rfind('/') + 1);
    if (!leaf.empty() && leaf[0] == '.')
        info.flags |= kLSItemInfoIsInvisible;
    if (S_ISLNK(lst.st_mode)) {
        info.flags |= kLSItemInfoIsSymlink | kLSItemInfoIsAliasFile;
    } else if (S_ISDIR(lst.st_mode)) {
        info.flags |= kLSItemInfoIsContainer;
        if (IsMountPoint(path, lst))
            info.flags |= kLSItemInfoIsVolume;
        BundleFacts facts;
        // Any folder with a readable property list counts as a package; the application flags need
        // ReadBundle's stricter test as well.
        if (ReadBundle(path, &facts)) {
            info.flags |= kLSItemInfoIsPackage;
            if (facts.isApplication)
                info.flags |= kLSItemInfoIsApplication | kLSItemInfoIsNativeApp;
        }
    } else {
        info.flags |= kLSItemInfoIsPlainFile;
        Boolean alias = false, folder = false;
        if (FSIsAliasFile(inItemRef, &alias, &folder) == noErr && alias)
            info.flags |= kLSItemInfoIsAliasFile;
    }
    // Only regular files are asked for a type and creator. For other items, or when the lookup
    // fails, both stay zero and the call still succeeds.
    if (inWhichInfo & kLSRequestTypeCreator) {
        FSSpec spec;
        FInfo finder;
        if (S_ISREG(lst.st_mode) && FSGetCatalogInfo(inItemRef, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr &&
            FSpGetFInfo(&spec, &finder) == noErr) {
            info.filetype = finder.fdType;
            info.creator = finder.fdCreator;
        }
    }
    if (inWhichInfo & kLSRequestExtension) {
        // "archive.tar.gz" gives "gz", while ".profile" and "name." give no extension. The string
        // is newly created, so the caller has to release it.
        auto dot = leaf.rfind('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < leaf.size())
            info.extension = CFStringCreateWithCString(nullptr, leaf.c_str() + dot + 1, kCFStringEncodingUTF8);
    }
    *outItemInfo = info;
    return noErr;
}
