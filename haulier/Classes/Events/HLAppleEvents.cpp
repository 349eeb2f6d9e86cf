#include "HLAppleEvents.h"

#include "appkit/NSLog.h"
#include "files/Aliases.h"
#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

UInt8 gSourceInfo[kHLSourceInfoSize];
std::function<void()> gHLConnectionStart;

namespace {

OSErr MakeEvent(AEEventClass eventClass, AEEventID eventID, OSType target, AppleEvent* event) {
    AEAddressDesc address;
    OSErr err = AECreateDesc(typeApplSignature, &target, sizeof target, &address);
    if (err != noErr)
        return err;
    err = AECreateAppleEvent(eventClass, eventID, &address, kAutoGenerateReturnID, kAnyTransactionID, event);
    AEDisposeDesc(&address);
    return err;
}

OSErr SendNoReply(const AppleEvent* event, AESendPriority priority, SInt32 timeout) {
    AppleEvent reply = {typeNull, nullptr};
    OSErr err = AESend(event, &reply, kAENoReply, priority, timeout, nullptr, nullptr);
    AEDisposeDesc(&reply);
    return err;
}

// Waits on the injectable clock (a test clock wakes it at each advance).
void Pause(double seconds) {
    using namespace std::chrono;
    const vardo::MonoDuration end = vardo::MonotonicNow() + duration_cast<vardo::MonoDuration>(duration<double>(seconds));
    while (vardo::MonotonicNow() < end)
        std::this_thread::sleep_for(vardo::ClockIsForTesting() ? milliseconds(1) : milliseconds(10));
}

} // namespace

OSErr GetParameters(const AppleEvent* event, void* buffer, Size maxSize, Size* actual) {
    DescType type = 0;
    Size size = 0;
    if (actual)
        *actual = 0;
    if (!event || !buffer || AESizeOfParam(event, keyDirectObject, &type, &size) != noErr || size < 0 ||
        size > maxSize)
        return paramErr;
    Size got = 0;
    if (AEGetParamPtr(event, keyDirectObject, typeAppParameters, &type, buffer, maxSize, &got) != noErr ||
        got != size)
        return paramErr;
    if (actual)
        *actual = got;
    return noErr;
}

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
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
            FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr)
            continue;
        AliasHandle alias = nullptr;
        if (NewAliasMinimal(&spec, &alias) != noErr || !alias)
            continue;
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

bool SendToPhotoLibraryWithRetry(const std::vector<std::string>& paths,
                                 const std::function<OSErr(const std::vector<std::string>&)>& send) {
    auto step = send ? send : [](const std::vector<std::string>& p) {
        return CAP_SendAEToLU_CurrentFile(kPhotoLibrarySignature, p);
    };
    using namespace std::chrono;
    const vardo::MonoDuration limit =
        vardo::MonotonicNow() + duration_cast<vardo::MonoDuration>(duration<double>(kHLLaunchLUTimeLimit));
    for (;;) {
        if (step(paths) == noErr)
            return true;
        if (vardo::MonotonicNow() >= limit) {
            NSLog("The photo library did not take the new files within %.0f s; gave up", kHLLaunchLUTimeLimit);
            return false;
        }
        Pause(0.05);
    }
}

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
