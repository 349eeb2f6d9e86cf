/*
 * Answers an open-documents event with an IFin event to 'TAIT', then ends the event loop.
 * AEOpenDocForLWCallback picks the code from the event's direct object and IsIntel, and SendAE
 * delivers it. AEOpenAppForLWCallback only ends the loop.
 */
#include "nudger/Nudger.h"

#include "hitoolbox/EventLoop.h"
#include "toolbox/Gestalt.h"

// Set by the first open-documents event and not reset, so a later one returns noErr without
// sending.
bool bCalled = false;

bool IsIntel() {
    SInt32 arch = 0;
    // A failed Gestalt call counts as not Intel.
    return Gestalt(gestaltSysArchitecture, &arch) == noErr && arch == gestaltIntel;
}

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
    err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 30, nullptr, nullptr);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    return OSErr(err);
}

OSErr AEOpenAppForLWCallback(const AppleEvent*, AppleEvent*, long) {
    QuitApplicationEventLoop();
    return noErr;
}

OSErr AEOpenDocForLWCallback(const AppleEvent* theAppleEvent, AppleEvent* reply, long) {
    try {
        if (bCalled)
            return noErr;
        bCalled = true;
        OSErr status = noErr;
        if (!theAppleEvent || !reply) {
            status = errAEEventNotHandled;
        } else {
            // Only whether a text parameter is there matters: its size is read, the text never.
            DescType type = 0;
            Size size = 0;
            status = AESizeOfParam(theAppleEvent, keyDirectObject, &type, &size);
            char probe[1] = {};
            if (status == noErr)
                status = AEGetParamPtr(theAppleEvent, keyDirectObject, typeChar, &type, probe, 0, &size);
        }
        // IsIntel is asked only when the text was found; without it the code is 100 even on Intel,
        // and the lookup's error is still returned.
        SendAE(status == noErr && IsIntel() ? tErr_IsIntel : tNoError);
        QuitApplicationEventLoop();
        return status;
    } catch (...) {
        QuitApplicationEventLoop();
        return errAEEventNotHandled;
    }
}
