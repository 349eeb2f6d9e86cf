// Power and session events of a program: "the system can sleep / will sleep", "the system will
// power off", and the user's session coming to the front or being switched out. The source is
// replaceable so that tests drive it; the system's source listens to logind on the system bus.
#pragma once

#include "corefoundation/CFBase.h"

inline constexpr UInt32 kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr UInt32 kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr UInt32 kIOMessageSystemHasPoweredOn = 0xE0000300;

class PowerSessionListener {
public:
    virtual ~PowerSessionListener() = default;
    virtual void handlePowerMessage(UInt32 type) = 0;
    virtual void userSessionActivated() = 0;
    virtual void userSessionDeactivated() = 0;
    // The machine is about to power off. Runs on the run loop the source was started on; the
    // power-off waits until it returns (the work a program must finish is done inside it).
    virtual void systemWillPowerOff() {}
};

class PowerSessionSource {
public:
    virtual ~PowerSessionSource() = default;
    // Delivers the events to the listener on the run loop of the calling thread; false when it
    // cannot listen.
    virtual bool StartPower(PowerSessionListener* listener) = 0;
    virtual bool StartSession(PowerSessionListener* listener) = 0;
    // Power-off notices. While started, the power-off is delayed until the listener's
    // systemWillPowerOff has returned; a program that does not start it delays nothing.
    virtual bool StartPowerOff(PowerSessionListener* listener) = 0;
    // Answers a power message (sleep waits for this).
    virtual OSStatus AllowPowerChange(UInt32 type) = 0;
    virtual void Stop() = 0;
};

// The system's source (logind); NULL when it cannot be made. Without a system bus it starts
// and simply never delivers anything.
PowerSessionSource* CreateSystemPowerSessionSource();

// The tests' source: the test calls the listener through it.
class FakePowerSessionSource : public PowerSessionSource {
public:
    bool StartPower(PowerSessionListener* l) override { fListener = l; return fCanStart; }
    bool StartSession(PowerSessionListener* l) override { fListener = l; return fCanStart; }
    bool StartPowerOff(PowerSessionListener* l) override { fListener = l; return fCanStart; }
    OSStatus AllowPowerChange(UInt32) override { ++fAllowed; return 0; }
    void Stop() override { fListener = nullptr; }
    void Sleep() { if (fListener) fListener->handlePowerMessage(kIOMessageSystemWillSleep); }
    void SwitchOut() { if (fListener) fListener->userSessionDeactivated(); }
    void SwitchIn() { if (fListener) fListener->userSessionActivated(); }
    void PowerOff() { if (fListener) fListener->systemWillPowerOff(); }
    PowerSessionListener* fListener = nullptr;
    bool fCanStart = true;
    int fAllowed = 0;
};
