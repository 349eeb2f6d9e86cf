// Power and session events of the agent: "the system can sleep / will sleep" and the user's
// session coming to the front or being switched out. The source is replaceable so that tests
// drive it; the program's source listens to logind on the system bus.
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
};

class PowerSessionSource {
public:
    virtual ~PowerSessionSource() = default;
    // Delivers the events to the listener on the main run loop; false when it cannot listen.
    virtual bool StartPower(PowerSessionListener* listener) = 0;
    virtual bool StartSession(PowerSessionListener* listener) = 0;
    // Answers a power message (sleep waits for this).
    virtual OSStatus AllowPowerChange(UInt32 type) = 0;
    virtual void Stop() = 0;
};

// The system's source (logind); NULL when it cannot be made.
PowerSessionSource* CreateSystemPowerSessionSource();

// The tests' source: the test calls the listener through it.
class FakePowerSessionSource : public PowerSessionSource {
public:
    bool StartPower(PowerSessionListener* l) override { fListener = l; return fCanStart; }
    bool StartSession(PowerSessionListener* l) override { fListener = l; return fCanStart; }
    OSStatus AllowPowerChange(UInt32) override { ++fAllowed; return 0; }
    void Stop() override { fListener = nullptr; }
    void Sleep() { if (fListener) fListener->handlePowerMessage(kIOMessageSystemWillSleep); }
    void SwitchOut() { if (fListener) fListener->userSessionDeactivated(); }
    void SwitchIn() { if (fListener) fListener->userSessionActivated(); }
    PowerSessionListener* fListener = nullptr;
    bool fCanStart = true;
    int fAllowed = 0;
};
