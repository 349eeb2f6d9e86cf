/*
 * Finds the SDK's .rsrc file, opens its resource map read-only and hands out copies of its
 * resources. OpenBundleResourceMap looks first for a bundle registered under the identifier, then
 * in the Resources folder beside the loaded shared object. Opening, selecting, loading and closing
 * each leave their status in fError, which ResError returns, so it must be asked before the next
 * such call.
 */
#include "VKSDK_Source/VKBundleResources.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "files/Resources.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <climits>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace {

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The .rsrc of a bundle found by identifier: Resources/<identifier>.rsrc.
bool RsrcOfBundle(CFStringRef identifier, std::string* path) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    if (!bundle)
        return false;
    CFURLRef url = CFBundleCopyResourceURL(bundle, identifier, CFSTR("rsrc"), nullptr);
    if (!url)
        return false;
    UInt8 buffer[PATH_MAX];
    // The buffer receives an absolute, null-terminated path; one longer than PATH_MAX makes the
    // call fail.
    bool ok = CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer);
    CFRelease(url);
    if (ok)
        path->assign(reinterpret_cast<const char*>(buffer));
    return ok;
}

// The bundle this code was loaded from, when nobody made it known by identifier: the
// shared object sits in the bundle folder, its resources in Resources/ below it.
bool RsrcBesideThisCode(const char* identifier, std::string* path) {
    std::string folder;
    if (!NSDKU_ThisCodeFolder(&folder))
        return false;
    std::string candidate = folder + "/Resources/" + identifier + ".rsrc";
    if (!IsFile(candidate))
        return false;
    *path = candidate;
    return true;
}

} // namespace

bool NSDKU_ThisCodeFolder(std::string* folder) {
    Dl_info info;
    // The function passes its own address to dladdr, which names the shared object that contains
    // it.
    if (!folder || ::dladdr(reinterpret_cast<void*>(&NSDKU_ThisCodeFolder), &info) == 0 || !info.dli_fname)
        return false;
    std::string self = info.dli_fname;
    // A file name without a slash means the current folder, hence the dot.
    size_t slash = self.rfind('/');
    *folder = slash == std::string::npos ? "." : self.substr(0, slash);
    return true;
}

SInt16 VKBundleResourceManager::CurResFile() { return ::CurResFile(); }

void VKBundleResourceManager::UseResFile(SInt16 refNum) {
    ::UseResFile(refNum);
    fError = ::ResError();
}

SInt16 VKBundleResourceManager::OpenBundleResourceMap(const char* bundleIdentifier) {
    std::string path;
    CFStringRef identifier = CFStringCreateWithCString(nullptr, bundleIdentifier, kCFStringEncodingUTF8);
    bool found = identifier && RsrcOfBundle(identifier, &path);
    if (identifier)
        CFRelease(identifier);
    // The identifier goes into a file name here, so it must match the .rsrc file's base name
    // exactly.
    if (!found && !RsrcBesideThisCode(bundleIdentifier, &path)) {
        fError = resFNotFound;
        return -1;
    }
    FSRef ref;
    SInt16 refNum = -1;
    fError = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    // The zero-length fork name selects the data fork, where a .rsrc file keeps its map.
    if (fError == noErr)
        fError = FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &refNum);
    return fError == noErr ? refNum : SInt16(-1);
}

void VKBundleResourceManager::CloseResFile(SInt16 refNum) {
    ::CloseResFile(refNum);
    fError = ::ResError();
}

Handle VKBundleResourceManager::Get1Resource(ResType type, SInt16 id) {
    Handle resource = ::Get1Resource(type, id);
    fError = ::ResError();
    if (!resource) {
        // The Resource Manager can return null with noErr, so a missing resource gets an error of
        // its own.
        if (fError == noErr)
            fError = resNotFound;
        return nullptr;
    }
    // The map keeps its own handle; the caller gets a copy to dispose.
    Handle copy = resource;
    // HandToHand replaces the handle in copy with a new one, leaving the map's handle untouched.
    fError = HandToHand(&copy);
    return fError == noErr ? copy : nullptr;
}

OSErr VKBundleResourceManager::ResError() { return fError; }
