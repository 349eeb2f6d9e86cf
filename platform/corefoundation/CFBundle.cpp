#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFPropertyList.h"
#include "files/FileBridge.h"

#include <dirent.h>
#include <dlfcn.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");
const CFStringRef kCFBundleLocalizationsKey = CFSTR("CFBundleLocalizations");
const CFStringRef kCFBundleDevelopmentRegionKey = CFSTR("CFBundleDevelopmentRegion");

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a whole file; empty on failure. Bounded so a stray huge file cannot exhaust memory,
// and refused unless a regular file, so a FIFO or a device in its place cannot stall the
// program.
std::string Slurp(const std::string& path, size_t limit = 64u << 20) {
    std::string out;
    if (vardo::files::ReadRegularFile(path, limit, &out) != noErr)
        out.clear();
    return out;
}

CFDictionaryRef EmptyDictionary() {
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

} // namespace

struct __CFBundle : CFRuntimeBase {
    explicit __CFBundle(std::string path) : CFRuntimeBase(kCFTypeIDBundle), fPath(std::move(path)) {
        // Bundles stay for the life of the process, as the programs keep Get references to them.
        fImmortal = true;
    }
    std::string Describe() const override { return "CFBundle " + fPath; }

    CFDictionaryRef Info() {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fInfo) {
            // A flat bundle keeps Info.plist at its top, an application bundle in Contents.
            std::string bytes = Slurp(fPath + "/Info.plist");
            if (bytes.empty())
                bytes = Slurp(fPath + "/Contents/Info.plist");
            CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
            CFPropertyListRef plist = bytes.empty() ? nullptr : CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
            CFRelease(data);
            if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
                fInfo = static_cast<CFDictionaryRef>(plist);
            } else {
                if (plist)
                    CFRelease(plist);
                fInfo = EmptyDictionary();
            }
        }
        return fInfo;
    }

    std::string ExecutablePath() {
        if (!fLibraryPath.empty())
            return fLibraryPath;
        CFTypeRef name = CFDictionaryGetValue(Info(), kCFBundleExecutableKey);
        if (CFGetTypeID(name) != CFStringGetTypeID())
            return std::string();
        std::string exe = CFStringToUTF8(static_cast<CFStringRef>(name));
        if (exe.empty() || exe.find('/') != std::string::npos || exe == "..")
            return std::string();
        for (const std::string& candidate : {fPath + "/" + exe, fPath + "/lib" + exe + ".so", fPath + "/" + exe + ".so",
                 fPath + "/Contents/MacOS/" + exe})
            if (IsFile(candidate))
                return candidate;
        return std::string();
    }

    CFDictionaryRef StringsTable(const std::string& table) {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fStrings.find(table);
        if (it != fStrings.end())
            return it->second;
        CFDictionaryRef dict = nullptr;
        for (const std::string& dir : {fPath + "/Resources/en.lproj/", fPath + "/Resources/"}) {
            std::string bytes = Slurp(dir + table + ".strings");
            if (!bytes.empty()) {
                dict = vardo::CFBundleCreateStringsTable(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size());
                break;
            }
        }
        fStrings[table] = dict;
        return dict;
    }

    std::string fPath;
    std::string fLibraryPath; // set for bundles registered over a library already loaded
    std::mutex fMutex;
    CFDictionaryRef fInfo = nullptr;
    std::map<std::string, CFDictionaryRef> fStrings;
    void* fHandle = nullptr;
};

namespace {

std::mutex gRegistryMutex;
// Never destroyed: bundles live as long as the process, and stay reachable from here.
std::vector<CFBundleRef>& gBundles = *new std::vector<CFBundleRef>();
std::string gMainBundlePath;
CFBundleRef gMainBundle = nullptr;

std::string Canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out(real);
    free(real);
    return out;
}

CFBundleRef BundleAt(const std::string& rawPath) {
    std::string path = Canonical(rawPath);
    if (path.empty() || !IsDirectory(path))
        return nullptr;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (auto b : gBundles)
        if (b->fPath == path)
            return b;
    auto* b = new __CFBundle(path);
    gBundles.push_back(b);
    return b;
}

std::string MainBundleDirectory() {
    if (!gMainBundlePath.empty())
        return gMainBundlePath;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "/";
    std::string exe(buf, size_t(n));
    std::string dir = exe.substr(0, exe.rfind('/'));
    std::string name = exe.substr(exe.rfind('/') + 1);
    if (IsFile(dir + "/Info.plist") || IsDirectory(dir + "/Resources"))
        return dir;
    // <name>.app/Contents/MacOS/<program>: the bundle is the .app folder.
    const std::string macos = "/Contents/MacOS";
    if (dir.size() > macos.size() && dir.compare(dir.size() - macos.size(), macos.size(), macos) == 0) {
        std::string bundle = dir.substr(0, dir.size() - macos.size());
        if (IsFile(bundle + "/Contents/Info.plist"))
            return bundle;
    }
    if (dir.size() >= 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0) {
        std::string shared = dir.substr(0, dir.size() - 4) + "/share/vardo/" + name;
        if (IsDirectory(shared))
            return shared;
    }
    return dir.empty() ? "/" : dir;
}

bool IdentifierIs(CFBundleRef b, CFStringRef bundleID) {
    CFStringRef ident = CFBundleGetIdentifier(b);
    return ident && CFEqual(ident, bundleID);
}

} // namespace

CFTypeID CFBundleGetTypeID() { return kCFTypeIDBundle; }

CFBundleRef CFBundleGetMainBundle() {
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        if (gMainBundle)
            return gMainBundle;
    }
    CFBundleRef b = BundleAt(MainBundleDirectory());
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gMainBundle)
        gMainBundle = b;
    return gMainBundle;
}

void vardo::SetMainBundlePathForTesting(const char* path) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gMainBundlePath = path ? path : "";
    gMainBundle = nullptr;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    CFStringRef path = CFURLCopyFileSystemPath(bundleURL, kCFURLPOSIXPathStyle);
    if (!path)
        return nullptr;
    CFBundleRef b = BundleAt(CFStringToUTF8(path));
    CFRelease(path);
    return b; // immortal: the caller's CFRelease does nothing, as the bundle stays registered
}

CFBundleRef vardo::CFBundleRegisterLoadedBundle(const char* bundlePath, const char* libraryPath) {
    CFBundleRef b = bundlePath ? BundleAt(bundlePath) : nullptr;
    if (!b)
        return nullptr;
    std::lock_guard<std::mutex> lock(b->fMutex);
    if (!b->fHandle) {
        b->fHandle = dlopen(libraryPath, RTLD_NOW);
        b->fLibraryPath = libraryPath ? libraryPath : "/proc/self/exe";
    }
    return b;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!bundleID)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        for (auto b : gBundles)
            if (IdentifierIs(b, bundleID))
                return b;
    }
    if (CFBundleRef main = CFBundleGetMainBundle(); IdentifierIs(main, bundleID))
        return main;
    const char* searchPath = std::getenv("VARDO_BUNDLE_PATH");
    std::string paths = searchPath ? searchPath : "";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t colon = paths.find(':', start);
        std::string dir = paths.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? paths.size() + 1 : colon + 1;
        if (dir.empty())
            continue;
        DIR* d = opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<std::string> candidates;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && IsFile(dir + "/" + e->d_name + "/Info.plist"))
                candidates.push_back(dir + "/" + e->d_name);
        closedir(d);
        for (const auto& c : candidates)
            if (CFBundleRef b = BundleAt(c); b && IdentifierIs(b, bundleID))
                return b;
    }
    return nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    if (!bundle)
        return nullptr;
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bundle->fPath.data()),
        CFIndex(bundle->fPath.size()), true);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    CFTypeRef v = bundle ? CFDictionaryGetValue(bundle->Info(), kCFBundleIdentifierKey) : nullptr;
    return CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) { return bundle ? bundle->Info() : nullptr; }
CFDictionaryRef CFBundleGetLocalInfoDictionary(CFBundleRef bundle) { return CFBundleGetInfoDictionary(bundle); }

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    return bundle ? CFDictionaryGetValue(bundle->Info(), key) : nullptr;
}

void CFBundleGetPackageInfo(CFBundleRef bundle, UInt32* packageType, UInt32* packageCreator) {
    auto code = [&](CFStringRef key) -> UInt32 {
        CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, key);
        char c[5] = {};
        if (CFGetTypeID(v) != CFStringGetTypeID() || CFStringGetLength(static_cast<CFStringRef>(v)) != 4 ||
            !CFStringGetCString(static_cast<CFStringRef>(v), c, 5, kCFStringEncodingMacRoman))
            return FOUR_CHAR_CODE("?" "?" "?" "?");
        return FOUR_CHAR_CODE(c);
    };
    if (packageType)
        *packageType = code(CFSTR("CFBundlePackageType"));
    if (packageCreator)
        *packageCreator = code(CFSTR("CFBundleSignature"));
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    if (!bundle)
        return nullptr;
    std::string path = bundle->fPath + "/Resources";
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), true);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    std::string path = bundle ? bundle->ExecutablePath() : std::string();
    if (path.empty() && bundle && bundle == CFBundleGetMainBundle()) {
        // The main bundle's executable is the running program itself, wherever its
        // resources live; bundles shipped beside the program are found from it.
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0)
            path.assign(buf, size_t(n));
    }
    if (path.empty())
        return nullptr;
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), false);
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type, CFStringRef subDir) {
    if (!bundle || !name)
        return nullptr;
    std::string file = CFStringToUTF8(name);
    if (type && CFStringGetLength(type) > 0)
        file += "." + CFStringToUTF8(type);
    std::string sub = subDir && CFStringGetLength(subDir) > 0 ? CFStringToUTF8(subDir) + "/" : std::string();
    if (file.find("..") != std::string::npos || sub.find("..") != std::string::npos)
        return nullptr;
    for (const std::string& dir : {bundle->fPath + "/Resources/" + sub, bundle->fPath + "/Resources/en.lproj/" + sub}) {
        std::string path = dir + file;
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                CFIndex(path.size()), S_ISDIR(st.st_mode));
    }
    return nullptr;
}

CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!bundle)
        return out;
    DIR* d = opendir((bundle->fPath + "/Resources").c_str());
    if (!d)
        return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.compare(n.size() - 6, 6, ".lproj") == 0)
            names.push_back(n.substr(0, n.size() - 6));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        CFStringRef s = CFStringCreateFromUTF8(n);
        CFArrayAppendValue(out, s);
        CFRelease(s);
    }
    return out;
}

CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName) {
    if (!key)
        return value ? CFStringCreateCopy(nullptr, value) : nullptr;
    std::string table = tableName && CFStringGetLength(tableName) > 0 ? CFStringToUTF8(tableName) : "Localizable";
    if (bundle && table.find('/') == std::string::npos) {
        CFTypeRef found = CFDictionaryGetValue(bundle->StringsTable(table), key);
        if (CFGetTypeID(found) == CFStringGetTypeID())
            return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(found));
    }
    CFStringRef fallback = value && CFStringGetLength(value) > 0 ? value : key;
    return CFStringCreateCopy(nullptr, fallback);
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    if (!bundle)
        return false;
    std::string path = bundle->ExecutablePath();
    std::lock_guard<std::mutex> lock(bundle->fMutex);
    if (bundle->fHandle)
        return true;
    if (path.empty())
        return false;
    bundle->fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return bundle->fHandle != nullptr;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    if (!bundle)
        return false;
    std::lock_guard<std::mutex> lock(bundle->fMutex);
    return bundle->fHandle != nullptr;
}

void CFBundleUnloadExecutable(CFBundleRef bundle) {
    if (!bundle)
        return;
    std::lock_guard<std::mutex> lock(bundle->fMutex);
    if (bundle->fHandle && bundle->fLibraryPath.empty()) {
        dlclose(bundle->fHandle);
        bundle->fHandle = nullptr;
    }
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    if (!functionName || !CFBundleLoadExecutable(bundle))
        return nullptr;
    std::lock_guard<std::mutex> lock(bundle->fMutex);
    return dlsym(bundle->fHandle, CFStringToUTF8(functionName).c_str());
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName) {
    return CFBundleGetFunctionPointerForName(bundle, symbolName);
}
