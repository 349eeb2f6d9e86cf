/*
 * Loads the imaging bundle at run time and binds its functions to global pointers, so the program
 * can start without the bundle. InitializeRasterly finds the folder, loads the bundle, fills the
 * pointers from a table and starts the library. RasterlyImageAngle then works through those
 * pointers and answers 0 while the ones it needs are unbound.
 */
#include "cineloom/engine/model/Rasterly.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

#include <string>

// Null until InitializeRasterly binds them, so code that may run earlier, or after a failed load,
// must test a pointer before calling it.
RSY_StartRasterlyProc RSY_StartRasterly = nullptr;
RSY_EndRasterlyProc RSY_EndRasterly = nullptr;
RSY_CreateImageObjectProc RSY_CreateImageObject = nullptr;
RSY_DisposeImageObjectProc RSY_DisposeImageObject = nullptr;
RSY_CreateImageObjectFromFileProc RSY_CreateImageObjectFromFile = nullptr;
RSY_GetPropertyProc RSY_GetProperty = nullptr;
RSY_GenericProc RSY_Convert = nullptr;
RSY_GenericProc RSY_ModifyProperty = nullptr;
RSY_GenericProc RSY_CreateQmlFileStream = nullptr;
RSY_GenericProc RSY_DisposeQmlStream = nullptr;
RSY_GenericProc RSY_RotateImage = nullptr;

namespace {

std::string gTestFolder;
CFBundleRef gBundle = nullptr;  // held for the life of the program

struct Binding {
    const char* name;
    void** slot;
};

// Each name is looked up in the bundle exactly as written, and one that is not found makes
// initialisation fail. The same table drives the reset for tests.
const Binding kBindings[] = {
    {"RSY_StartRasterly", reinterpret_cast<void**>(&RSY_StartRasterly)},
    {"RSY_EndRasterly", reinterpret_cast<void**>(&RSY_EndRasterly)},
    {"RSY_CreateImageObject", reinterpret_cast<void**>(&RSY_CreateImageObject)},
    {"RSY_DisposeImageObject", reinterpret_cast<void**>(&RSY_DisposeImageObject)},
    {"RSY_CreateImageObjectFromFile", reinterpret_cast<void**>(&RSY_CreateImageObjectFromFile)},
    {"RSY_GetProperty", reinterpret_cast<void**>(&RSY_GetProperty)},
    {"RSY_Convert", reinterpret_cast<void**>(&RSY_Convert)},
    {"RSY_ModifyProperty", reinterpret_cast<void**>(&RSY_ModifyProperty)},
    {"RSY_CreateQmlFileStream", reinterpret_cast<void**>(&RSY_CreateQmlFileStream)},
    {"RSY_DisposeQmlStream", reinterpret_cast<void**>(&RSY_DisposeQmlStream)},
    {"RSY_RotateImage", reinterpret_cast<void**>(&RSY_RotateImage)},
};

// The caller releases the returned URL in both branches; null means the executable could not be
// located.
CFURLRef FolderURL() {
    if (!gTestFolder.empty())
        return CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(gTestFolder.c_str()),
            CFIndex(gTestFolder.size()), true);
    CFBundleRef main = CFBundleGetMainBundle();
    CFURLRef exe = main ? CFBundleCopyExecutableURL(main) : nullptr;
    if (!exe)
        return nullptr;
    CFURLRef folder = CFURLCreateCopyDeletingLastPathComponent(nullptr, exe);
    CFRelease(exe);
    return folder;
}

} // namespace

long InitializeRasterly() {
    CFURLRef folder = FolderURL();
    CFURLRef bundleURL = nullptr;
    if (folder) {
        CFStringRef leaf = CFStringCreateWithCString(nullptr, "vardoRSY.bundle",
                                                     kCFStringEncodingMacRoman);
        bundleURL = CFURLCreateCopyAppendingPathComponent(nullptr, folder, leaf, true);
        CFRelease(leaf);
    }
    long result = noErr;
    CFBundleRef bundle = bundleURL ? CFBundleCreate(nullptr, bundleURL) : nullptr;
    if (!bundle || !CFBundleLoadExecutable(bundle)) {
        result = fnfErr;
        if (bundle)
            CFRelease(bundle);
    } else {
        // The new bundle is already loaded when the earlier reference is dropped. The reference is
        // kept because the bound pointers lead into the bundle's code.
        if (gBundle)
            CFRelease(gBundle);
        gBundle = bundle;
        for (const Binding& b : kBindings) {
            CFStringRef name = CFStringCreateWithCString(nullptr, b.name, kCFStringEncodingMacRoman);
            void* p = CFBundleGetFunctionPointerForName(bundle, name);
            CFRelease(name);
            // Stops at the first missing name: pointers bound before it stay set, later ones keep
            // their old value, and the library is not started.
            if (!p) {
                result = paramErr;
                break;
            }
            *b.slot = p;
        }
        if (result == noErr)
            RSY_StartRasterly();
    }
    if (bundleURL)
        CFRelease(bundleURL);
    if (folder)
        CFRelease(folder);
    return result;
}

unsigned long RasterlyImageAngle(const FSRef* file) {
    if (!RSY_CreateImageObjectFromFile || !RSY_GetProperty || !RSY_DisposeImageObject)
        return 0;
    RSYImageObject object = 0;
    if (RSY_CreateImageObjectFromFile(file, 0, &object) != 0 || object == 0)
        return 0;
    UInt8 buffer[12] = {};
    unsigned long size = sizeof buffer;
    unsigned long angle = 0;
    // The angle is taken from bytes 6 to 9 in big-endian order: 00 00 00 5A gives 90. If the
    // property cannot be read, angle stays 0 and the object is still disposed of below.
    if (RSY_GetProperty(object, kRSYPropertyOrientation, &size, buffer) == 0)
        angle = (UInt32(buffer[6]) << 24) | (UInt32(buffer[7]) << 16) | (UInt32(buffer[8]) << 8) |
                UInt32(buffer[9]);
    RSY_DisposeImageObject(object);
    return angle;
}

void SetRasterlyFolderForTesting(const char* folder) { gTestFolder = folder ? folder : ""; }

// Clears the pointers but keeps the bundle reference; another InitializeRasterly binds them again.
void ResetRasterlyForTesting() {
    for (const Binding& b : kBindings)
        *b.slot = nullptr;
}
