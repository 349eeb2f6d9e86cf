/*
 * Sets up or removes Lookout on a computer: its preferences, its place in the all-users login
 * items and Haulier's PrintDisp setting. Two Apple Event callbacks drive the work. One takes two
 * folders from its event's text, installs and reports by SendAE; the other uninstalls, or installs
 * when a key chord is held. Whichever comes first sets bCalled and ends the event loop when done,
 * so the global folders and exit status serve a single run. Messages to the user pass through
 * DisplayAlert to a replaceable presenter.
 */
#include "Provisor/Provisor.h"

#include "Provisor/LoginItemAPI.h"
#include "appleevents/LaunchServices.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFURL.h"
#include "corefoundation/CFURLFSRef.h"
#include "corefoundation/CFUUID.h"
#include "files/Aliases.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Events.h"
#include "toolbox/MacMemory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// TakeFoldersFromProgramPath fills both folders from the program's path, and
// AEOpenDocForLWCallback overwrites both with those of its event. They may be empty; install
// refuses them then.
std::string strTergetFolder;
std::string strPVPath;
// Shared by both callbacks: the first event does the work, and later ones return noErr with
// nothing done.
bool bCalled = false;
// The callbacks set this to 1 when install reports failure; nothing here sets it back to 0.
int gExitStatus = 0;

namespace {

const CFStringRef kLookoutDomain = CFSTR("com.vardo.Lookout");
const CFStringRef kHaulierDomain = CFSTR("com.vardo.Haulier");
const CFStringRef kFirewallDomain = CFSTR("com.apple.sharing.firewall");
const char kLookoutApp[] = "Lookout.app";
const char kSkyhookApp[] = "Skyhook.app";
const char kHubApp[] = "Pictavo.app";

int DefaultPresenter(const std::string& message, bool withCancel) {
    std::fprintf(stderr, "Provisor: %s\n", message.c_str());
    // Just the one-character values "1" and "2" count; "12" is ignored and the normal path goes
    // on. An alert without Cancel answers 1 even when the variable says 2.
    if (const char* a = std::getenv("VARDO_ALERT_ANSWER"); a && (*a == '1' || *a == '2') && !a[1])
        return withCancel ? *a - '0' : 1;
    if (!withCancel)
        return 1;
    // The question is asked only when standard input is a terminal, so a run without one does not
    // wait and gets 2, the Cancel answer. A reply that does not begin with o or O is a Cancel too.
    if (isatty(0)) {
        std::fprintf(stderr, "[OK/Cancel] ");
        char line[32] = {};
        if (std::fgets(line, sizeof line, stdin) && (line[0] == 'o' || line[0] == 'O'))
            return 1;
    }
    return 2;
}

// Option+Command+J held as the program opens, read once from the keyboard's state.
bool ChordHeld() {
    KeyMap keys;
    GetKeys(keys);
    // The map is used as 32-bit words with the lowest bit first: key 0x26 is 38, which is word 1,
    // bit 6.
    auto down = [&keys](unsigned code) { return (keys[code / 32] >> (code % 32)) & 1u; };
    constexpr unsigned kJKey = 0x26;
    return down(vardo::hit::kVirtualOptionKey) && down(vardo::hit::kVirtualCommandKey) && down(kJKey);
}

// Not null at any time, since SetAlertPresenter puts the default back for an empty presenter;
// DisplayAlert relies on this and calls it without a test.
vardo::provisor::AlertPresenter gPresenter = DefaultPresenter;

std::string Join(const std::string& folder, const char* name) { return folder + "/" + name; }

std::string Utf8(CFStringRef s) {
    if (!s)
        return "";
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? buf.data() : "";
}

} // namespace

namespace vardo::provisor {
void SetAlertPresenter(AlertPresenter presenter) { gPresenter = presenter ? presenter : DefaultPresenter; }

// Accepts an absolute path with no control character below 0x20 and no "." or ".." part. This is a
// check of the text alone: the folder need not exist.
bool FolderIsUsable(const std::string& folder) {
    if (folder.empty() || folder[0] != '/')
        return false;
    for (char c : folder)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    size_t pos = 0;
    // Whole parts are compared, so /a/../b is refused while /a..b passes. Empty parts, as from a
    // leading, doubled or final slash, are allowed.
    while (pos <= folder.size()) {
        size_t end = folder.find('/', pos);
        std::string part = folder.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return true;
}
} // namespace vardo::provisor

// For /Apps/Hub/Tools/UnInstall.app/x the first folder becomes /Apps/Hub/Tools and the second its
// parent, /Apps/Hub. Both are cleared first, so a path without "UnInstall", or one that starts
// with it, leaves them empty.
void TakeFoldersFromProgramPath(const char* argv0) {
    strTergetFolder.clear();
    strPVPath.clear();
    if (!argv0)
        return;
    std::string path = argv0;
    size_t at = path.find("UnInstall");
    if (at == std::string::npos || at == 0)
        return;
    std::string before = path.substr(0, at - 1); // cut at the character just before it
    strTergetFolder = before;
    size_t slash = before.rfind('/');
    // With the only slash at position 0 the parent would be an empty string, so strPVPath is left
    // cleared.
    if (slash != std::string::npos && slash > 0)
        strPVPath = before.substr(0, slash);
}

// Sends the result code to the application with the signature held in installer. The code travels
// twice, as the direct object and under keyErrorNumber, so the receiver can read it from either
// place.
OSErr SendAE(SInt32 code) {
    OSType installer = 'TAIT';
    AppleEvent event{typeNull, nullptr};
    AEBuildError error;
    OSStatus err = AEBuildAppleEvent('Vrdo', 'IFin', typeApplSignature, &installer, sizeof installer,
        kAutoGenerateReturnID, kAnyTransactionID, &event, &error, "'----':long(@)", code);
    if (err != noErr)
        return OSErr(err);
    AEPutParamPtr(&event, keyErrorNumber, typeSInt32, &code, sizeof code);
    AppleEvent reply{typeNull, nullptr};
    // The timeout counts in ticks of a sixtieth of a second, so this waits about half a second for
    // a reply.
    err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 30, nullptr, nullptr);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    return OSErr(err);
}

// Passes the path through an FSRef and back to text. An FSRef can only be made for something that
// exists, so an empty result also tells install that the item is missing.
std::string MakeRefFromCSrting(const std::string& path) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return "";
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
    if (!url)
        return "";
    CFStringRef s = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    std::string out = Utf8(s);
    if (s)
        CFRelease(s);
    return out;
}

// Returns 0 on success, and the caller then releases *guid. When no UUID can be made *guid is left
// untouched, so callers set it to null beforehand.
int makeGUID(CFStringRef* guid) {
    CFUUIDRef uuid = CFUUIDCreate(nullptr);
    if (!uuid)
        return 1;
    *guid = CFUUIDCreateString(nullptr, uuid);
    CFRelease(uuid);
    return *guid ? 0 : 1;
}

// Stores an alias record rather than the path text. The value is only set here; setLookoutPref
// synchronizes the domain once after its last value.
int SaveFSRefToPref(const std::string& path, CFStringRef key, CFStringRef domain) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return 1;
    AliasHandle alias = nullptr;
    if (FSNewAlias(nullptr, &ref, &alias) != noErr || !alias)
        return 1;
    // The data object copies the record's bytes out of the handle, so this must come before
    // DisposeHandle.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(Handle(alias))));
    DisposeHandle(Handle(alias));
    if (!data)
        return 1;
    CFPreferencesSetValue(key, data, domain, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    CFRelease(data);
    return 0;
}

// Returns 0 only when each step worked and the final synchronize succeeded. Both application paths
// must resolve to existing items, or no alias can be made and the function returns 1 before
// synchronizing.
int setLookoutPref(const std::string& installFolder, const std::string& hubFolder) {
    // A GUID already stored is kept, so installing again does not change it.
    CFPropertyListRef existing = CFPreferencesCopyValue(CFSTR("InitiatorGUID"), kLookoutDomain,
        kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    if (existing) {
        CFRelease(existing); // a value of any type stays
    } else {
        CFStringRef guid = nullptr;
        if (makeGUID(&guid) != 0)
            return 1;
        CFPreferencesSetValue(CFSTR("InitiatorGUID"), guid, kLookoutDomain, kCFPreferencesAnyUser,
            kCFPreferencesCurrentHost);
        CFRelease(guid);
    }
    if (SaveFSRefToPref(Join(installFolder, kSkyhookApp), CFSTR("PTPIPDeviceModulePath"), kLookoutDomain) != 0)
        return 1;
    if (SaveFSRefToPref(Join(hubFolder, kHubApp), CFSTR("PTPApplicationPath"), kLookoutDomain) != 0)
        return 1;
    SInt32 five = 5;
    CFNumberRef interval = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
    CFPreferencesSetValue(CFSTR("PingIntervalInSeconds"), interval, kLookoutDomain, kCFPreferencesAnyUser,
        kCFPreferencesCurrentHost);
    CFRelease(interval);
    return CFPreferencesSynchronize(kLookoutDomain, kCFPreferencesAnyUser, kCFPreferencesCurrentHost) ? 0 : 1;
}

// install stores 1 and resetHaulierPref stores 0. The domain is synchronized even when no number
// could be created, but the result is then 1.
int setHaulierPref(SInt32 value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    if (n) {
        CFPreferencesSetValue(CFSTR("PrintDisp"), n, kHaulierDomain, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
        CFRelease(n);
    }
    Boolean synced = CFPreferencesSynchronize(kHaulierDomain, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    return n && synced ? 0 : 1;
}

int resetHaulierPref() { return setHaulierPref(0); }

// Shows a warning when the firewall is on and stealthenabled is the number 1; the warning does not
// change the result. The result is 1 only when stealthenabled is present but cannot be read as a
// number, and install then fails. A "state" that is absent or not a boolean counts as off.
int checkFWSetting() {
    CFPropertyListRef state = CFPreferencesCopyValue(CFSTR("state"), kFirewallDomain, kCFPreferencesAnyUser,
        kCFPreferencesCurrentHost);
    bool on = state && CFGetTypeID(state) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(state));
    if (state)
        CFRelease(state);
    if (!on)
        return 0;
    CFPropertyListRef stealth = CFPreferencesCopyValue(CFSTR("stealthenabled"), kFirewallDomain,
        kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    if (!stealth)
        return 0;
    SInt32 v = 0;
    bool read = CFGetTypeID(stealth) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(stealth), kCFNumberSInt32Type, &v);
    CFRelease(stealth);
    if (!read)
        return 1;
    if (v == 1)
        DisplayAlert(CFSTR("FireWallAlertMsg"), false);
    return 0;
}

// Returns the presenter's answer, where 1 is OK. If no localized text is returned, the key itself
// is shown.
int DisplayAlert(CFStringRef key, bool withCancel) {
    CFStringRef text = CFCopyLocalizedString(key, nullptr);
    // Shown as a Pascal string of the system encoding would be: at most 255 bytes.
    std::string message = Utf8(text ? text : key);
    if (text)
        CFRelease(text);
    if (message.size() > 255)
        message.resize(255);
    return gPresenter(message, withCancel);
}

// Returns 0 on success. The steps run in order and the first failure ends them, without undoing
// what earlier steps stored.
int install(const std::string& installFolder, const std::string& hubFolder) {
    using vardo::provisor::FolderIsUsable;
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "Provisor: the install failed: %s\n", why.c_str());
        return 1;
    };
    if (!FolderIsUsable(installFolder) || !FolderIsUsable(hubFolder))
        return fail("an install folder is not an absolute path of plain names");
    if (setLookoutPref(installFolder, hubFolder) != 0)
        return fail("Lookout's preferences could not be written");
    std::string lookout = MakeRefFromCSrting(Join(installFolder, kLookoutApp));
    if (lookout.empty())
        return fail(std::string(kLookoutApp) + " is not in the install folder");
    CFStringRef lookoutPath = CFStringCreateWithCString(nullptr, lookout.c_str(), kCFStringEncodingUTF8);
    if (!lookoutPath)
        return 1;
    // The comparison uses the resolved path, the same form that is added below, so a repeated
    // install from the same folder finds its entry and adds no second one.
    bool found = false;
    CFIndex n = GetLoginItemCnt(kCFPreferencesAnyUser);
    for (CFIndex i = 0; i < n && !found; ++i) {
        CFStringRef item = GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, i);
        found = item && CFStringCompare(item, lookoutPath, 0) == kCFCompareEqualTo;
        if (item)
            CFRelease(item);
    }
    bool added = found || AddLoginItemAtLast(kCFPreferencesAnyUser, lookoutPath, kCFBooleanFalse);
    CFRelease(lookoutPath);
    if (!added)
        return fail("Lookout could not be added to the login items");
    int result = 1;
    // && keeps the firewall check, and its possible alert, from running when the Haulier setting
    // could not be saved.
    if (setHaulierPref(1) == 0 && checkFWSetting() == 0)
        result = 0;
    if (result == 0) {
        FSRef ref;
        std::string joined = Join(installFolder, kLookoutApp);
        // Starting Lookout is a last extra step: if it cannot be found or opened, the install
        // still counts as done.
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(joined.c_str()), &ref, nullptr) == noErr)
            LSOpenFSRef(&ref, nullptr);
    }
    return result;
}

// Returns 0 both when the user cancels and when the removal is complete, and 1 when no login item
// was deleted or the Haulier setting could not be reset.
int uninstall() {
    if (DisplayAlert(CFSTR("UninstallAlertMsg"), true) != 1)
        return 0;
    CFIndex n = GetLoginItemCnt(kCFPreferencesAnyUser);
    bool deleted = false, matched = false;
    // The match is on the file name, so an entry from any install folder is found. The loop stops
    // at the first match because the deletion renumbers the items behind it and i and n would no
    // longer fit.
    for (CFIndex i = 0; i < n && !matched; ++i) {
        CFStringRef name = GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoAppName, i);
        matched = name && CFStringCompare(name, CFSTR("Lookout.app"), 0) == kCFCompareEqualTo;
        if (name)
            CFRelease(name);
        if (matched)
            deleted = DelLoginItemAtIndex(kCFPreferencesAnyUser, i);
    }
    if (!deleted)
        return 1;
    if (resetHaulierPref() != 0)
        return 1;
    DisplayAlert(CFSTR("UninstallCompMsg"), false);
    return 0;
}

OSErr AEOpenDocForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long) {
    try {
        // Tested before the arguments, so a repeated event neither installs again nor sends a
        // second report.
        if (bCalled)
            return noErr;
        bCalled = true;
        OSErr status = noErr;
        bool installed = false;
        if (!theAppleEvent || !reply) {
            status = errAEEventNotHandled;
        } else {
            DescType type = 0;
            Size size = 0;
            status = AESizeOfParam(theAppleEvent, keyDirectObject, &type, &size);
            std::vector<char> text;
            if (status == noErr) {
                // Sized from the parameter itself, so no folder is ever cut short.
                text.assign(size_t(size > 0 ? size : 0) + 1, '\0');
                // The buffer has one byte more than the size passed here, and it stays zero, so
                // strnlen finds an end even when the text brings none.
                status = AEGetParamPtr(theAppleEvent, keyDirectObject, typeChar, &type, text.data(), size, &size);
            }
            if (status == noErr) {
                std::vector<std::string> pieces;
                std::string all(text.data(), strnlen(text.data(), text.size()));
                size_t pos = 0;
                // Takes the first two non-empty pieces between carriage returns:
                // "/A/Tools\r\r/A\rmore" gives /A/Tools and /A, and the rest is not looked at.
                // With fewer than two pieces installed stays false and the run counts as failed.
                while (pos <= all.size() && pieces.size() < 2) {
                    size_t end = all.find('\r', pos);
                    std::string piece = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                    if (!piece.empty())
                        pieces.push_back(piece);
                    if (end == std::string::npos)
                        break;
                    pos = end + 1;
                }
                if (pieces.size() == 2) {
                    strTergetFolder = pieces[0];
                    strPVPath = pieces[1];
                    installed = install(strTergetFolder, strPVPath) == 0;
                }
            }
        }
        if (!(status == noErr && installed))
            gExitStatus = 1;
        // A failed install is reported by this event and by gExitStatus; the handler's own return
        // value tells only whether the event could be read.
        SendAE(status == noErr && installed ? tNoError : tErr_UnInstall);
        QuitApplicationEventLoop();
        return status;
    } catch (...) {
        // An exception, for example from a string that cannot be allocated, is stopped here, and
        // the event loop is still told to end.
        QuitApplicationEventLoop();
        return errAEEventNotHandled;
    }
}

OSErr AEOpenAppForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long) {
    try {
        if (bCalled)
            return noErr;
        bCalled = true;
        OSErr status = noErr;
        if (!theAppleEvent || !reply) {
            // ChordHeld comes after this test, so the keyboard is read only for an event that can
            // be handled.
            status = errAEEventNotHandled;
        } else if (ChordHeld()) {
            // This event brings no folders, so install works with whatever the globals hold, and
            // its own check refuses them when they are empty.
            if (install(strTergetFolder, strPVPath) != 0)
                gExitStatus = 1;
        } else {
            uninstall();
        }
        QuitApplicationEventLoop();
        return status;
    } catch (...) {
        QuitApplicationEventLoop();
        return errAEEventNotHandled;
    }
}
