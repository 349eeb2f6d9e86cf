/*
 * Connects the Apple Event Manager to the controller: the open event starts it, the quit event
 * winds it down. InstallHandlers registers the object's address as the refcon,
 * myAEEventHandlerStub turns that refcon back into the object, and handleAppleEvent picks the
 * action. The object must therefore stay alive while its handlers are installed, and its
 * destructor removes them. The event loop is ended through gLookoutQuit.
 */
#include "lookout/CMyApplication.h"

#include "lookout/Common/MyLog.h"
#include "hitoolbox/EventLoop.h"

static void QuitLoop() { QuitApplicationEventLoop(); }
void (*gLookoutQuit)() = QuitLoop;

static CMyApplication* gApplication = nullptr;

static OSErr myAEEventHandlerStub(const AppleEvent* event, AppleEvent* reply, long refcon) {
    try {
        DescType type = 0;
        Size size = 0;
        AEEventClass eventClass = 0;
        AEEventID eventID = 0;
        OSErr err = AEGetAttributePtr(event, keyEventClassAttr, typeType, &type, &eventClass, sizeof eventClass, &size);
        if (err == noErr)
            err = AEGetAttributePtr(event, keyEventIDAttr, typeType, &type, &eventID, sizeof eventID, &size);
        if (err != noErr) {
            MyLogReturnsError(__FILE__, __LINE__, "myAEEventHandlerStub", "AEGetAttributePtr", err);
            return err;
        }
        // The refcon has to be a CAppleEventHandler pointer, exactly as installAppleEventHandler
        // stored it; a pointer to another base of the object would break the virtual call.
        return reinterpret_cast<CAppleEventHandler*>(refcon)->handleAppleEvent(eventClass, eventID, event, reply);
    } catch (...) {
        // A C++ exception must not unwind into the system code that called the stub, so it becomes
        // an error status.
        return memFullErr;
    }
}

OSErr CAppleEventHandler::installAppleEventHandler(AEEventClass eventClass, AEEventID eventID) {
    OSErr err = AEInstallEventHandler(eventClass, eventID, NewAEEventHandlerUPP(myAEEventHandlerStub),
        reinterpret_cast<long>(this), false);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "installAppleEventHandler", "AEInstallEventHandler", err);
    return err;
}

OSErr CAppleEventHandler::removeAppleEventHandler(AEEventClass eventClass, AEEventID eventID) {
    OSErr err = AERemoveEventHandler(eventClass, eventID, NewAEEventHandlerUPP(myAEEventHandlerStub), false);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "removeAppleEventHandler", "AERemoveEventHandler", err);
    return err;
}

CMyApplication::CMyApplication(PowerSessionSource* events)
    : m_ownController(std::make_unique<CMyController>(events)), m_controller(*m_ownController) {
    gApplication = this;
}

CMyApplication::CMyApplication(CMyController& controller) : m_controller(controller) { gApplication = this; }

CMyApplication::~CMyApplication() {
    // The flags limit removal to handlers that were really installed. This runs in the
    // destructor's body, while the controller still exists.
    if (m_oappInstalled)
        removeAppleEventHandler(kCoreEventClass, kAEOpenApplication);
    if (m_quitInstalled)
        removeAppleEventHandler(kCoreEventClass, kAEQuitApplication);
    if (gApplication == this)
        gApplication = nullptr;
}

OSErr CMyApplication::InstallHandlers() {
    OSErr err = installAppleEventHandler(kCoreEventClass, kAEOpenApplication);
    if (err != noErr)
        return err;
    // Set before the second install, so that if that one fails the destructor still removes this
    // handler.
    m_oappInstalled = true;
    err = installAppleEventHandler(kCoreEventClass, kAEQuitApplication);
    if (err != noErr)
        return err;
    m_quitInstalled = true;
    return noErr;
}

OSErr CMyApplication::handleAppleEvent(AEEventClass eventClass, AEEventID eventID, const AppleEvent*, AppleEvent*) {
    if (eventClass == kCoreEventClass && eventID == kAEOpenApplication) {
        if (!m_controller.Start()) {
            // A controller that cannot start ends the agent, and the sender gets an error.
            gLookoutQuit();
            return paramErr;
        }
        return noErr;
    }
    if (eventClass == kCoreEventClass && eventID == kAEQuitApplication) {
        m_controller.StopAllPings();
        m_controller.UnloadAll();
        // The quit function is handed over instead of being called here, after the pings are
        // stopped and the unloads requested.
        m_controller.QuitAfterUnloads(gLookoutQuit);
        return noErr;
    }
    return paramErr;
}
