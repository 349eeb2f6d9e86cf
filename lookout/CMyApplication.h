// The agent's application object: its Apple-event handlers and the controller.
#pragma once

#include "lookout/CMyController.h"

#include "appleevents/AppleEvents.h"

#include <memory>

class CAppleEventHandler {
public:
    virtual ~CAppleEventHandler() = default;
    virtual OSErr handleAppleEvent(AEEventClass eventClass, AEEventID eventID, const AppleEvent* event, AppleEvent* reply) = 0;
    OSErr installAppleEventHandler(AEEventClass eventClass, AEEventID eventID);
    OSErr removeAppleEventHandler(AEEventClass eventClass, AEEventID eventID);
};

class CMyApplication : public CAppleEventHandler {
public:
    explicit CMyApplication(PowerSessionSource* events = nullptr);
    // Around a controller of the caller's, which outlives the application (tests watch it).
    explicit CMyApplication(CMyController& controller);
    ~CMyApplication() override;
    OSErr handleAppleEvent(AEEventClass eventClass, AEEventID eventID, const AppleEvent* event, AppleEvent* reply) override;
    // Installs 'oapp' then 'quit'; the first failing status is answered.
    OSErr InstallHandlers();
    CMyController& Controller() { return m_controller; }

private:
    std::unique_ptr<CMyController> m_ownController;
    CMyController& m_controller;
    bool m_oappInstalled = false;
    bool m_quitInstalled = false;
};

// Set to make the event loop's quit observable without one (tests).
extern void (*gLookoutQuit)();
