/*
 * Builds and sends Apple events that ask other programs to open, print or show files, and handles
 * two kinds of incoming event. Outgoing events are built step by step, with an error code carried
 * along so that a failed step skips the later ones while the descriptors are still disposed of at
 * the end. Where no running program takes the event, printing falls back to launching the photo
 * library and the desktop picture to a direct call. The incoming handlers read their data through
 * one size-checked reader and pass control on through the global std::function hooks, which may be
 * empty.
 */
#include "haulier/Classes/Events/HLAppleEvents.h"

#include "appkit/NSLog.h"
#include "appkit/NSServices.h"
#include "appkit/NSValues.h"
#include "corefoundation/CFString.h"
#include "appleevents/LaunchServices.h"
#include "files/Aliases.h"
#include "toolbox/Clock.h"
#include "session/DesktopPicture.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <vector>

#include <unistd.h>

// Filled by AEVKSourceInfoCallback before it calls gHLConnectionStart, so the hook can already
// read the new record here.
UInt8 gSourceInfo[kHLSourceInfoSize];
std::function<void()> gHLConnectionStart;

namespace {

constexpr const char* kDesktopDomain = "com.apple.desktop";

// Builds an empty event addressed by application signature. The caller owns the result and
// disposes of it. The address is only needed during creation, because the event keeps its own
// copy, so it is released whether or not creation worked.
OSErr MakeEvent(AEEventClass eventClass, AEEventID eventID, OSType target, AppleEvent* event) {
    AEAddressDesc address;
    OSErr err = AECreateDesc(typeApplSignature, &target, sizeof target, &address);
    if (err != noErr)
        return err;
    err = AECreateAppleEvent(eventClass, eventID, &address, kAutoGenerateReturnID, kAnyTransactionID, event);
    AEDisposeDesc(&address);
    return err;
}

// With kAENoReply, noErr means that the event was sent, not that the target acted on it. The reply
// starts as a null descriptor, so disposing of it is harmless when nothing was filled in.
OSErr SendNoReply(const AppleEvent* event, AESendPriority priority, SInt32 timeout) {
    AppleEvent reply = {typeNull, nullptr};
    OSErr err = AESend(event, &reply, kAENoReply, priority, timeout, nullptr, nullptr);
    AEDisposeDesc(&reply);
    return err;
}

} // namespace

// Copies the direct parameter into buffer and reports its length in actual, which stays 0 on
// failure. maxSize is an upper bound only: with maxSize 4, a 6-byte parameter gives paramErr, but
// a 2-byte one succeeds with actual 2. A caller that needs an exact length must compare actual
// itself.
OSErr GetParameters(const AppleEvent* event, void* buffer, Size maxSize, Size* actual) {
    DescType type = 0;
    Size size = 0;
    if (actual)
        *actual = 0;
    // The size is asked for first because AEGetParamPtr copies no more than maxSize bytes, so too
    // long a parameter would otherwise arrive cut off.
    if (!event || !buffer || AESizeOfParam(event, keyDirectObject, &type, &size) != noErr || size < 0 ||
        size > maxSize)
        return paramErr;
    Size got = 0;
    // The read asks for typeAppParameters, and a length that differs from the one measured above
    // is refused.
    if (AEGetParamPtr(event, keyDirectObject, typeAppParameters, &type, buffer, maxSize, &got) != noErr ||
        got != size)
        return paramErr;
    if (actual)
        *actual = got;
    return noErr;
}

// The data goes in as the direct parameter, labelled typeApplSignature whatever the bytes are. The
// return value covers building the event; the outcome of the send is not part of it.
OSErr SendPlamAE(AEEventClass eventClass, AEEventID eventID, OSType target, const void* data, Size size) {
    AppleEvent event = {typeNull, nullptr};
    OSErr err = MakeEvent(eventClass, eventID, target, &event);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyDirectObject, typeApplSignature, data, size);
    if (err == noErr)
        SendNoReply(&event, kAENormalPriority, kAEDefaultTimeout);
    AEDisposeDesc(&event);
    return err;
}

// Carries mode as a 16-bit direct parameter to kHubSignature. As in SendPlamAE, the result tells
// whether the event could be built.
OSErr SendChangeModeAE(SInt16 mode) {
    AppleEvent event = {typeNull, nullptr};
    OSErr err = MakeEvent(kHLEventClass, 'CPVS', kHubSignature, &event);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyDirectObject, typeSInt16, &mode, sizeof mode);
    if (err == noErr)
        SendNoReply(&event, kAENormalPriority, kAEDefaultTimeout);
    AEDisposeDesc(&event);
    return err;
}

// Sends one open-documents event holding an alias for each path that can be resolved. Paths that
// fail at some step are skipped without an error, so count can be lower than paths.size(): three
// paths with one deleted give 2. The event is sent even when the list ends up empty, and count is
// set whether or not the send works.
OSErr CAP_SendAEToLU_CurrentFile(OSType target, const std::vector<std::string>& paths, long* count) {
    if (count)
        *count = 0;
    AEDescList list = {typeNull, nullptr};
    OSErr err = AECreateList(nullptr, 0, false, &list);
    if (err != noErr)
        return err;
    long added = 0;
    for (const std::string& path : paths) {
        if (path.empty() || ::access(path.c_str(), F_OK) != 0)
            continue;  // a file deleted meanwhile is left out
        FSRef ref;
        FSSpec spec;
        // The path becomes an FSRef and then an FSSpec, because NewAliasMinimal takes an FSSpec.
        // No other catalog information is requested.
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
            FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr)
            continue;
        AliasHandle alias = nullptr;
        if (NewAliasMinimal(&spec, &alias) != noErr || !alias)
            continue;
        // A handle's block may move in memory, so it is locked while *alias is passed as a plain
        // pointer. AEPutPtr copies the bytes, and index 0 appends them, so the handle can go right
        // after.
        HLock(reinterpret_cast<Handle>(alias));
        if (AEPutPtr(&list, 0, typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias))) == noErr)
            ++added;
        DisposeHandle(reinterpret_cast<Handle>(alias));
    }
    AppleEvent event = {typeNull, nullptr};
    err = MakeEvent(kCoreEventClass, kAEOpenDocuments, target, &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &list);
    if (err == noErr)
        err = SendNoReply(&event, kAENormalPriority, kNoTimeOut);
    AEDisposeDesc(&event);
    AEDisposeDesc(&list);
    if (count)
        *count = added;
    return err;
}

// Repeats the send until it returns noErr or kHLLaunchLUTimeLimit has passed, blocking the calling
// thread with short naps in between. An empty send selects the normal open-documents event;
// passing a function replaces that step.
bool SendToPhotoLibraryWithRetry(const std::vector<std::string>& paths,
                                 const std::function<OSErr(const std::vector<std::string>&)>& send) {
    auto step = send ? send : [](const std::vector<std::string>& p) {
        return CAP_SendAEToLU_CurrentFile(kPhotoLibrarySignature, p);
    };
    const vardo::MonoDuration limit = vardo::MonotonicAfter(kHLLaunchLUTimeLimit);
    for (;;) {
        if (step(paths) == noErr)
            return true;
        // The limit is checked after an attempt, so at least one send is made even with a limit of
        // 0. The monotonic clock keeps changes to the system time from stretching or cutting the
        // wait.
        if (vardo::MonotonicNow() >= limit) {
            NSLog("The photo library did not take the new files within %.0f s; gave up", kHLLaunchLUTimeLimit);
            return false;
        }
        vardo::Nap(0.05);
    }
}

namespace {

// The minimal alias of an existing file as a descriptor appended to list; false when none.
bool AppendAlias(AEDescList* list, const std::string& path) {
    FSRef ref;
    FSSpec spec;
    if (path.empty() || ::access(path.c_str(), F_OK) != 0 ||
        FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr)
        return false;
    AliasHandle alias = nullptr;
    if (NewAliasMinimal(&spec, &alias) != noErr || !alias)
        return false;
    HLock(reinterpret_cast<Handle>(alias));
    bool ok = AEPutPtr(list, 0, typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias))) == noErr;
    DisposeHandle(reinterpret_cast<Handle>(alias));
    return ok;
}

} // namespace

// Fills event with a print request: a list with the file's alias, a number and a list with the
// file's display name. On failure the event may be partly built, so the caller disposes of it in
// either case and should pass in a null descriptor.
OSErr CreatePrintAE(const std::string& path, AppleEvent* event) {
    OSErr err = MakeEvent(kCoreEventClass, 'pdoc', kPhotoLibrarySignature, event);
    if (err != noErr)
        return err;
    AEDescList files = {typeNull, nullptr}, names = {typeNull, nullptr};
    err = AECreateList(nullptr, 0, false, &files);
    if (err == noErr) {
        AppendAlias(&files, path);
        err = AEPutParamDesc(event, keyDirectObject, &files);
    }
    SInt32 copies = 4;
    if (err == noErr)
        err = AEPutParamPtr(event, 'CPpm', typeSInt32, &copies, sizeof copies);
    if (err == noErr)
        err = AECreateList(nullptr, 0, false, &names);
    if (err == noErr) {
        // Takes the part after the last slash: for "/a/b.jpg" rfind gives 2 and the name starts at
        // 3, "b.jpg". Without a slash the whole path is the name.
        std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        std::vector<UniChar> utf16;
        // Text that is not valid UTF-8 yields no CFString; utf16 then stays empty and an empty
        // name is put in the list.
        if (CFStringRef text = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8)) {
            utf16.resize(size_t(CFStringGetLength(text)));
            CFStringGetCharacters(text, CFRangeMake(0, CFIndex(utf16.size())), utf16.data());
            CFRelease(text);
        }
        if (utf16.size() > 256)
            utf16.resize(256);
        // The length is in bytes, not characters: "b.jpg" is 5 UniChars and so 10 bytes. With the
        // cap of 256 units, it is at most 512.
        err = AEPutPtr(&names, 0, typeUnicodeText, utf16.data(), Size(utf16.size() * sizeof(UniChar)));
    }
    if (err == noErr)
        err = AEPutParamDesc(event, 'CPdn', &names);
    AEDisposeDesc(&files);
    AEDisposeDesc(&names);
    return err;
}

// Returns true when the event was sent or, if the photo library is not running, when it was
// launched with the event. Other send errors give false without a launch.
bool DirectPrintAppleEvent(const std::string& path) {
    AppleEvent event = {typeNull, nullptr};
    if (CreatePrintAE(path, &event) != noErr) {
        AEDisposeDesc(&event);
        return false;
    }
    AppleEvent reply = {typeNull, nullptr};
    OSErr err = AESend(&event, &reply, kAENoReply | kAECanSwitchLayer | kAEAlwaysInteract, kAENormalPriority,
                       kAEDefaultTimeout, nullptr, nullptr);
    AEDisposeDesc(&reply);
    bool done = err == noErr;
    if (err == procNotFound) {
        // Not running: the event becomes the launch parameters of the photo library.
        vardo::InstalledApplication app;
        AEDesc params = {typeNull, nullptr};
        if (vardo::LSFindApplicationBySignature(kPhotoLibrarySignature, &app) &&
            AECoerceDesc(&event, typeAppParameters, &params) == noErr) {
            // The flattened event is copied into a plain byte vector for LaunchBundle. A negative
            // size is treated as 0, since it would otherwise turn into a huge allocation.
            Size size = AEGetDescDataSize(&params);
            std::vector<UInt8> bytes(size_t(std::max<Size>(size, 0)));
            if (AEGetDescData(&params, bytes.data(), size) == noErr)
                done = vardo::LaunchBundle(app.bundle, &bytes, nullptr) == noErr;
        }
        AEDisposeDesc(&params);
    }
    AEDisposeDesc(&event);
    return done;
}

// Asks the Finder to set its desktop picture property to an alias of the file. placement is not
// part of the event; it counts only in the fallback at the end.
OSErr SetDesktopPictureAE(const std::string& path, const std::string& placement) {
    FSRef ref;
    AliasHandle alias = nullptr;
    if (path.empty() || FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
        FSNewAlias(nullptr, &ref, &alias) != noErr || !alias)
        return paramErr;
    HLock(reinterpret_cast<Handle>(alias));
    AEDesc data = {typeNull, nullptr};
    OSErr err = AECreateDesc(typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)), &data);
    // AECreateDesc has copied the alias bytes, so the handle is released here whether or not that
    // call succeeded.
    DisposeHandle(reinterpret_cast<Handle>(alias));
    AppleEvent event = {typeNull, nullptr};
    AEBuildError buildError{};
    const OSType finder = kFinderSignature;
    // The text describes an object specifier for property 'dpic' of the null container, meaning
    // the application itself. The (@) is filled from the descriptor passed last, so data must live
    // until the event is built.
    if (err == noErr)
        err = OSErr(AEBuildAppleEvent('core', 'setd', typeApplSignature, &finder, sizeof finder,
                                      kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                                      "'----':'obj '{want:type(prop),form:prop,seld:type('dpic'),from:'null'()},data:(@)",
                                      &data));
    if (err == noErr)
        err = SendNoReply(&event, kAENormalPriority, kNoTimeOut);
    AEDisposeDesc(&event);
    AEDisposeDesc(&data);
    // No program of the session takes the event (the usual case on a Linux desktop): the
    // desktop itself takes the picture.
    if (err == procNotFound) {
        // Only the exact string "Crop" selects cropping; any other value, the empty string
        // included, means centered.
        err = vardo::session::SetDesktopPicture(path, placement == "Crop" ? vardo::session::DesktopPlacement::Crop
                                                                          : vardo::session::DesktopPlacement::Centered);
        // A missing file is reported as paramErr, the same code the checks at the top give for an
        // unusable path.
        if (err == fnfErr)
            err = paramErr;
    }
    return err;
}

// Sets "Placement" in the entries under "Background" of the desktop's preferences. Setting a
// persistent domain replaces it whole, so the current contents are copied first and changed in the
// copy; otherwise unrelated settings would be lost.
void SetDeskTopPlacement(const std::string& placement) {
    Ref<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    Ref<NSDictionary> domain = defaults->persistentDomainForName(kDesktopDomain);
    Ref<NSMutableDictionary> changed = NSMutableDictionary::dictionaryWithDictionary(domain.get());
    const Ref<NSObject> backgroundObject = changed->objectForKey("Background");
    auto* background = dynamic_cast<NSDictionary*>(backgroundObject.get());
    Ref<NSMutableDictionary> screens = NSMutableDictionary::dictionaryWithDictionary(background);
    if (background && background->CF()) {
        // The keys come back unretained, so backgroundObject must stay alive through the loop. The
        // loop reads the original dictionary and writes to screens, which keeps the iteration
        // unaffected by the changes.
        const CFIndex n = CFDictionaryGetCount(background->CF());
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(background->CF(), keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            // A key that is not a string cannot go through the string lookup below; its entry
            // stays in screens as it was copied.
            if (CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID())
                continue;
            const std::string key = NSString::withCF(static_cast<CFStringRef>(keys[size_t(i)]))->UTF8String();
            const Ref<NSObject> entryObject = background->objectForKey(key);
            auto* entry = dynamic_cast<NSDictionary*>(entryObject.get());
            Ref<NSMutableDictionary> placed = NSMutableDictionary::dictionaryWithDictionary(entry);
            placed->setObject(NSString::stringWithString(placement).get(), "Placement");
            screens->setObject(placed.get(), key);
        }
    }
    changed->setObject(screens.get(), "Background");
    defaults->setPersistentDomain(changed.get(), kDesktopDomain);
    if (!defaults->synchronize())
        NSLog("synchronize failed");
}

// Reads into a local record first, so a failed read leaves gSourceInfo untouched. Exceptions from
// the hook stop here, because they must not unwind into the Apple Event Manager that called the
// handler.
OSErr AEVKSourceInfoCallback(const AppleEvent* event, AppleEvent*, long) {
    try {
        UInt8 record[kHLSourceInfoSize] = {};
        Size size = 0;
        if (GetParameters(event, record, kHLSourceInfoSize, &size) != noErr)
            return paramErr;  // never a connection from a partial or oversized record
        std::memcpy(gSourceInfo, record, sizeof record);
        if (gHLConnectionStart)
            gHLConnectionStart();
        return noErr;
    } catch (...) {
        return paramErr;
    }
}

// Called by AEApplicationDiedCallback when the program that ended has kPairingSignature; left
// empty, that event has no effect.
std::function<void()> gHLRevivalFromPairingSetup;

// Expects the signature of the ended program as the direct parameter. It returns noErr on every
// path, even for unusable data or a hook that throws, which is only logged.
OSErr AEApplicationDiedCallback(const AppleEvent* event, AppleEvent*, long) {
    try {
        OSType who = 0;
        Size size = 0;
        // GetParameters would also accept fewer than 4 bytes, and who would then be only partly
        // filled, so the exact length is required before it is compared.
        if (GetParameters(event, &who, sizeof who, &size) != noErr || size != Size(sizeof who))
            return noErr;  // not the pairing program's: nothing changes
        if (who == kPairingSignature && gHLRevivalFromPairingSetup)
            gHLRevivalFromPairingSetup();
        return noErr;
    } catch (...) {
        NSLog("could not come back after the pairing program ended");
        return noErr;
    }
}
