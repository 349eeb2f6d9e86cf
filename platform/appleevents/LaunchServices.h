// Launch Services: what an item is (alias file, volume, package, application) and opening an
// application bundle. The registry of installed programs is one desktop entry per program in
// the XDG data folders ("applications/*.desktop" with X-Vardo-Signature, X-Vardo-Bundle, Name
// and optionally X-Vardo-ProcessType), written by the build's vardo_application_bundle helper.
#pragma once

#include "appleevents/Processes.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"

#include <string>
#include <vector>

typedef UInt32 LSRequestedInfo;
enum : LSRequestedInfo {
    kLSRequestExtension = 0x00000001,
    kLSRequestTypeCreator = 0x00000002,
    kLSRequestBasicFlagsOnly = 0x00000004,
    kLSRequestAppTypeFlags = 0x00000008,
    kLSRequestAllFlags = 0x00000010,
    kLSRequestIconAndKind = 0x00000020,
    kLSRequestExtensionFlagsOnly = 0x00000040,
    kLSRequestAllInfo = 0xFFFFFFFF,
};

typedef UInt32 LSItemInfoFlags;
enum : LSItemInfoFlags {
    kLSItemInfoIsPlainFile = 0x00000001,
    kLSItemInfoIsPackage = 0x00000002,
    kLSItemInfoIsApplication = 0x00000004,
    kLSItemInfoIsContainer = 0x00000008,
    kLSItemInfoIsAliasFile = 0x00000010,
    kLSItemInfoIsSymlink = 0x00000020,
    kLSItemInfoIsInvisible = 0x00000040,
    kLSItemInfoIsNativeApp = 0x00000080,
    kLSItemInfoIsVolume = 0x00001000,
};

struct LSItemInfoRecord {
    LSItemInfoFlags flags;
    OSType filetype;
    OSType creator;
    CFStringRef extension; // the caller releases it (asked for with kLSRequestExtension)
};

inline constexpr OSStatus kLSApplicationNotFoundErr = -10814;
inline constexpr OSStatus kLSNoExecutableErr = -10827;

// Flags of the item (folders, volumes and packages are containers; alias files and symbolic
// links are alias files); type and creator from its Finder information; the name extension.
OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo, LSItemInfoRecord* outItemInfo);

// Opens an application bundle: starts it ('oapp' first) or, when a program of its signature runs
// already, only activates it. kLSApplicationNotFoundErr for an item that is no application
// bundle, kLSNoExecutableErr for a bundle without a program.
OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef);

namespace vardo {

struct InstalledApplication {
    std::string name;
    OSType signature = 0;
    std::string bundle;
    OSType processType = 'APPL';
};

// The installed programs in the order the XDG data folders give ($XDG_DATA_HOME, then each of
// $XDG_DATA_DIRS); a signature or name met again later is left out.
std::vector<InstalledApplication> LSInstalledApplications();
bool LSFindApplicationBySignature(OSType signature, InstalledApplication* found);
// By the program's name, with or without ".app" (the workspace's "full path for application").
bool LSFindApplicationByName(const std::string& name, InstalledApplication* found);

// The launch behind LSOpenFSRef and LaunchApplication: a bundle directory's program started
// detached (new session, standard streams on /dev/null), with `launchEvent` (launch parameters
// as 'appa' data, or none) handed over through VARDO_LAUNCH_EVENT; a running program of the
// bundle's signature is activated and sent the event instead.
OSErr LaunchBundle(const std::string& bundlePath, const std::vector<UInt8>* launchEvent, ProcessSerialNumber* launched);

} // namespace vardo
