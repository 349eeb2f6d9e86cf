// The controller with the fake Bonjour backend: cameras announced as files are resolved,
// checked, loaded and released; Image Capture and the notification centre are watched through
// the controller's seams, the ping thread's messages go through the real message ports.
#include "lookout/CMyApplication.h"
#include "lookout/CMyController.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "files/Aliases.h"
#include "netservices/FakeBonjour.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"
#include "testing/support/MissingTool.h"
#include "testing/support/OwnAvahi.h"
#include "testing/support/RunLoop.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vardo::netservices::FakeAnnouncement;
using vardo::netservices::WithdrawFakeAnnouncement;
using vardo::netservices::WriteFakeAnnouncement;

const char kMyGUID[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

std::string Text(CFTypeRef s) {
    char buf[512] = {};
    if (s && CFGetTypeID(s) == CFStringGetTypeID())
        CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

// The model name a load request names.
std::string Model(CFDictionaryRef load) {
    auto db = static_cast<CFDictionaryRef>(CFDictionaryGetValue(load, CFSTR("deviceDatabase")));
    return db ? Text(CFDictionaryGetValue(db, CFSTR("modelName"))) : "";
}

// Turns the run loop until done() holds, 30 s of real time at most, on any clock: each turn serves
// what is due and waits for nothing, so that a test's manual clock moves only when told.
bool Until(const std::function<bool()>& done) {
    return vardo::test::TurnLoopUntil(
        [] {
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        done, std::chrono::seconds(30));
}

// What is due now served, on any clock (the fake backend's files read meanwhile).
void SettleNow() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    Until([&] { return std::chrono::steady_clock::now() > until; });
}

// The controller with Image Capture and the notification centre replaced by records. A camera
// waits for its device as long as a test takes, unless the test says otherwise.
class WatchedController : public CMyController {
public:
    explicit WatchedController(PowerSessionSource* events) : CMyController(events) { SetAnswerWait(86400); }
    using CMyController::SetAnswerWait;
    using CMyNetServiceBrowser::SetServiceBounds;
    ~WatchedController() override {
        for (CFDictionaryRef d : loads)
            CFRelease(d);
        if (nextDevice)
            CFRelease(nextDevice);
    }
    std::vector<CFDictionaryRef> loads;
    std::vector<ICAObject> unloads;
    std::vector<std::string> disconnects;
    int hubLaunches = 0;
    std::vector<std::string> resolved;    // the names of the services resolved, in turn
    std::vector<std::string> told;        // the names of the appearances the browser told
    int resolveReports = 0;               // the resolves that reported, well or not
    int failResolves = 0;                 // the next ones report a time-out instead
    std::vector<std::string> gone;        // the names of the services removed
    CFDictionaryRef nextDevice = nullptr; // what the next property fetch answers
    OSErr loadResult = noErr;             // what the load requests answer
    bool askHost = false;                 // unloads go to the device host as well
    bool realLoads = false;               // loads and fetches too
    bool holdFetches = false;             // a fetch waits for the test's Answer

    // The answer to the fetch of device: its properties (taken), or an error.
    void Answer(ICAObject device, CFDictionaryRef properties, OSErr err = noErr) {
        m_ObjectPropertyDictionary = properties;
        propertyDictionaryFetched(device, err);
    }

    void serviceResolved(CFNetServiceRef service, int purpose) override {
        resolved.push_back(Text(CFNetServiceGetName(service)));
        CMyController::serviceResolved(service, purpose);
    }
    void serviceRemoved(CFNetServiceRef service) override {
        gone.push_back(Text(CFNetServiceGetName(service)));
        CMyController::serviceRemoved(service);
    }
    void myCFNetServiceBrowserClientCallBack(CFNetServiceBrowserRef browser, CFOptionFlags flags, CFTypeRef service,
        CFStreamError* error) override {
        if (!(flags & kCFNetServiceFlagRemove))
            told.push_back(Text(CFNetServiceGetName(static_cast<CFNetServiceRef>(const_cast<void*>(service)))));
        CMyController::myCFNetServiceBrowserClientCallBack(browser, flags, service, error);
    }
    void myCFNetServiceClientCallBack(CFNetServiceRef service, CFStreamError* error) override {
        ++resolveReports;
        CFStreamError timedOut{kCFStreamErrorDomainNetServices, kCFNetServicesErrorTimeout};
        if (failResolves > 0 && service == ResolvingService()) {
            --failResolves;
            error = &timedOut;
        }
        CMyController::myCFNetServiceClientCallBack(service, error);
    }

protected:
    OSErr loadDeviceModule(CFDictionaryRef parameters) override {
        CFRetain(parameters);
        loads.push_back(parameters);
        return realLoads ? CMyController::loadDeviceModule(parameters) : loadResult;
    }
    OSErr requestUnload(ICAObject device) override {
        unloads.push_back(device);
        return askHost ? CMyController::requestUnload(device) : noErr;
    }
    OSErr fetchPropertyDictionary(ICAObject device) override {
        if (holdFetches)
            return noErr;
        if (!nextDevice && realLoads)
            return CMyController::fetchPropertyDictionary(device);
        if (!nextDevice)
            return -9900;
        Answer(device, nextDevice);
        nextDevice = nullptr;
        return noErr;
    }
    void postDisconnect(CFStringRef address) override { disconnects.push_back(Text(address)); }
    bool launchHub() override {
        ++hubLaunches;
        return true;
    }
};

class Agent : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", fTemp.Path("config").c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", fTemp.Path("system").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", fTemp.Path("run").c_str(), 1);
        mkdir(fTemp.Path("run").c_str(), 0700);
        mkdir(fTemp.Path("bonjour").c_str(), 0700);
        setenv("VARDO_BONJOUR_FAKE_DIR", fTemp.Path("bonjour").c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1); // no USB module
        vardo::CFPreferencesResetForTesting();
        ASSERT_TRUE(vardo::test::WriteFile(fTemp.Path("Skyhook.app/Contents/Info.plist"), "<plist/>"));
        ASSERT_TRUE(vardo::test::WriteFile(fTemp.Path("Hub.app/Contents/Info.plist"), "<plist/>"));
        SetAlias("PTPIPDeviceModulePath", fTemp.Path("Skyhook.app"));
        SetAlias("PTPApplicationPath", fTemp.Path("Hub.app"));
        SetText("InitiatorGUID", kMyGUID);
        SetInt("PingIntervalInSeconds", 0);
    }
    void TearDown() override { vardo::CFPreferencesResetForTesting(); }

    void Set(const char* key, CFPropertyListRef value) {
        CFStringRef k = Str(key);
        CFPreferencesSetAppValue(k, value, kLookoutDomain);
        CFPreferencesAppSynchronize(kLookoutDomain);
        CFRelease(k);
    }
    void SetText(const char* key, const std::string& text) {
        CFStringRef s = Str(text);
        Set(key, s);
        CFRelease(s);
    }
    void SetInt(const char* key, int value) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &value);
        Set(key, n);
        CFRelease(n);
    }
    void SetAlias(const char* key, const std::string& path) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(Handle(alias))));
        DisposeHandle(Handle(alias));
        Set(key, data);
        CFRelease(data);
    }

    void Announce(const std::string& file, const std::string& name, const std::vector<std::string>& txt,
        const std::vector<std::string>& addresses = {"127.0.0.1"}, int port = 15740) {
        FakeAnnouncement a;
        a.name = name;
        a.port = port;
        a.addresses = addresses;
        a.txt = txt;
        ASSERT_TRUE(WriteFakeAnnouncement(fTemp.Path("bonjour"), file, a));
    }
    static void Settle() {
        for (int i = 0; i < 30; ++i)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    // The property dictionary Image Capture gives a device of the module at path.
    static CFDictionaryRef Device(const std::string& module, const std::string& address, SInt32 port) {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFStringRef m = Str(module), a = Str(address);
        CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
        CFDictionarySetValue(d, kICADeviceModulePathKey, m);
        CFDictionarySetValue(d, CFSTR("targetAddress"), a);
        CFDictionarySetValue(d, CFSTR("targetPort"), p);
        CFRelease(m);
        CFRelease(a);
        CFRelease(p);
        return d;
    }
    // Brings a paired camera to the recorded state: resolved, loaded, its device added.
    void Load(WatchedController& c, ICAObject device) {
        const size_t before = c.loads.size();
        Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
        ASSERT_TRUE(Until([&] { return c.loads.size() > before; }));
        c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
        c.deviceAdded(device);
        ASSERT_EQ(c.DeviceList().IndexOfICAObject(long(device)), 0);
    }

    vardo::test::TempFolder fTemp{"lookout-agent"};
    FakePowerSessionSource fEvents;
};

TEST_F(Agent, PairedCameraIsLoadedRecordedAndReleasedWhenItsServiceEnds) {
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    EXPECT_EQ(c.PingThreadID(), 0); // interval 0: no ping thread
    Announce("cam", "Camera 1", {"InitiatorGUID=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "ModelName=Vardo W1"});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }));
    CFDictionaryRef p = c.loads[0];
    EXPECT_EQ(Text(CFDictionaryGetValue(p, kICADeviceModulePathKey)), fTemp.Path("Skyhook.app"));
    EXPECT_EQ(Text(CFDictionaryGetValue(p, kICATransportTypeKey)), "TCP/IP");
    EXPECT_EQ(Text(CFDictionaryGetValue(p, kICAIPAddressKey)), "127.0.0.1");
    long port = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(p, kICAIPPortKey)), kCFNumberLongType, &port);
    EXPECT_EQ(port, 15740);
    EXPECT_EQ(Text(CFDictionaryGetValue(p, CFSTR("InitiatorGUID"))), kMyGUID); // written in upper case
    auto db = static_cast<CFDictionaryRef>(CFDictionaryGetValue(p, CFSTR("deviceDatabase")));
    ASSERT_TRUE(db);
    EXPECT_EQ(Text(CFDictionaryGetValue(db, CFSTR("modelName"))), "Vardo W1");
    EXPECT_EQ(c.DeviceList().Count(), 1);

    // A device of another module changes nothing; Skyhook's device is recorded and the hub starts.
    c.nextDevice = Device("/usr/lib/vardo/imagecapture/PTPCamera.app", "127.0.0.1", 15740);
    c.deviceAdded(7);
    EXPECT_EQ(c.hubLaunches, 0);
    EXPECT_EQ(c.DeviceList().IndexOfICAObject(7), -1);
    c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
    c.deviceAdded(42);
    EXPECT_EQ(c.hubLaunches, 1);
    EXPECT_EQ(c.DeviceList().IndexOfICAObject(42), 0);

    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.unloads.empty(); }));
    EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
    EXPECT_EQ(c.disconnects, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(c.DeviceList().Count(), 0);
}

TEST_F(Agent, OnlyPairedCamerasWithAModelNameAreLoaded) {
    struct Case {
        std::vector<std::string> txt;
        bool listed, loaded;
    } cases[] = {
        {{"InitiatorGUID=11111111-2222-3333-4444-555555555555", "ModelName=W1"}, false, false}, // another computer
        {{"ModelName=W1"}, false, false},                                                      // no GUID
        {{"InitiatorGUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "ModelName=W1"}, true, true},  // any initiator
        {{std::string("InitiatorGUID=") + kMyGUID}, false, false},                             // no model name
        {{std::string("InitiatorGUID=") + kMyGUID, "ModelName="}, false, false},               // empty model name
    };
    int n = 0;
    for (const Case& k : cases) {
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        std::string file = "cam" + std::to_string(n++);
        Announce(file, "Camera " + file, k.txt);
        Settle();
        EXPECT_EQ(c.DeviceList().Count(), k.listed ? 1 : 0) << file;
        EXPECT_EQ(c.loads.size(), k.loaded ? 1u : 0u) << file;
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), file));
        Settle();
        EXPECT_EQ(c.DeviceList().Count(), 0) << file; // the service went: its item goes too
        EXPECT_TRUE(c.unloads.empty());
    }
}

TEST_F(Agent, OneCameraAtATimeAndRepeatedAnnouncementsAreCounted) {
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    Load(c, 42);
    // The same instance on a second interface: no new resolve; one removal keeps it.
    Announce("cam-if2", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
    Announce("other", "Camera 2", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W2"});
    Settle();
    EXPECT_EQ(c.loads.size(), 1u);
    EXPECT_EQ(c.DeviceList().Count(), 1);
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam-if2"));
    Settle();
    EXPECT_TRUE(c.unloads.empty());
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.unloads.empty(); }));
}

TEST_F(Agent, SleepAndSessionSwitchReleaseTheCamera) {
    {
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        Load(c, 42);
        fEvents.Sleep();
        EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
        EXPECT_EQ(c.disconnects, std::vector<std::string>{"127.0.0.1"});
        EXPECT_EQ(fEvents.fAllowed, 1); // answered after the release
        c.handlePowerMessage(kIOMessageSystemHasPoweredOn);
        EXPECT_EQ(c.unloads.size(), 1u);
        EXPECT_EQ(fEvents.fAllowed, 2);
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
        Settle();
    }
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    Load(c, 43);
    fEvents.SwitchOut();
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.unloads, std::vector<ICAObject>{43});
    EXPECT_EQ(c.disconnects, std::vector<std::string>{"127.0.0.1"});
    // While switched out a camera announced anew is ignored; back in front it is taken again.
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    Settle();
    Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
    Settle();
    EXPECT_EQ(c.loads.size(), 1u);
    fEvents.SwitchIn();
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    Settle();
    Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 2; }));
}

TEST_F(Agent, PingThreadTalksThroughPortsAndAFailedPingUnloads) {
    SetInt("PingIntervalInSeconds", 5);
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    ASSERT_NE(c.PingThreadID(), 0);
    // The thread announces itself; the controller then opens its port and sends the interval.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.IsRemotePortValid(); }));
    Load(c, 42);
    // A ping failure arrives as the ping thread sends it: a message to the main thread's port.
    CFMessagePortRef main = CFMessagePortCreateRemote(nullptr, kMainThreadPortName);
    ASSERT_TRUE(main);
    CFDataRef other = CFStringCreateExternalRepresentation(nullptr, CFSTR("10.0.0.9"), kCFStringEncodingUTF8, '*');
    CFDataRef mine = CFStringCreateExternalRepresentation(nullptr, CFSTR("127.0.0.1"), kCFStringEncodingUTF8, '*');
    EXPECT_EQ(CFMessagePortSendRequest(main, kMsgPingFailed, other, 1, 0, nullptr, nullptr), 0);
    Settle();
    EXPECT_TRUE(c.unloads.empty()); // no camera at that address
    EXPECT_EQ(CFMessagePortSendRequest(main, kMsgPingFailed, mine, 1, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.unloads.empty(); }));
    EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
    EXPECT_EQ(c.disconnects, std::vector<std::string>{"127.0.0.1"});
    CFRelease(other);
    CFRelease(mine);
    CFMessagePortInvalidate(main);
    CFRelease(main);
    // The ping thread's own port answers to the stop and quit messages it is sent.
    EXPECT_TRUE(c.sendMessageToRemotePort(kMsgQuitPingThread, nullptr));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.PingThreadID() == 0; })); // it said it was ending
}

TEST_F(Agent, UnloadRefusedAsUnknownIsLoggedOnlyWhileTheListHoldsTheDevice) {
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    Load(c, 42);
    testing::internal::CaptureStderr();
    c.unloadCompleted(42, -9905); // the item is still there: worth a warning
    std::string held = testing::internal::GetCapturedStderr();
    EXPECT_NE(held.find("WARNING : myICACompletionForICAUnloadDeviceModuleStub error=-9905"), std::string::npos) << held;
    EXPECT_NE(held.find("ipAddress=127.0.0.1"), std::string::npos) << held;
    EXPECT_EQ(c.unloadDeviceModule(42), noErr);
    testing::internal::CaptureStderr();
    c.unloadCompleted(42, -9905); // a second unload of a device already released
    std::string gone = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gone.find("WARNING"), std::string::npos) << gone;
    // Unloading a device with no item asks Image Capture all the same, and tells nobody.
    EXPECT_EQ(c.unloadDeviceModule(77), noErr);
    EXPECT_EQ(c.unloads, (std::vector<ICAObject>{42, 77}));
    EXPECT_EQ(c.disconnects.size(), 1u);
}

// One camera at a time, but a candidate that fails gives its place: the real camera, announced
// after a failing one was tried (and, where the failure comes later, turned away while that one
// holds the list), is loaded once the failure is known, whatever failed.
TEST_F(Agent, ACandidateThatFailsGivesItsPlaceToTheNext) {
    const std::string anyInitiator = "InitiatorGUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
    struct Case {
        const char* what;
        std::vector<std::string> txt; // the failing candidate's
        bool holds;                   // it holds the list until its failure is told
        std::vector<std::string> models; // the loads asked for, in turn
        std::function<void(WatchedController&)> fail;
    };
    const Case cases[] = {
        {"no model name", {anyInitiator}, false, {"Vardo W1"}, [](WatchedController&) {}},
        {"load refused", {anyInitiator, "ModelName=Bad"}, false, {"Bad", "Vardo W1"}, [](WatchedController&) {}},
        {"open failed", {anyInitiator, "ModelName=Bad"}, true, {"Bad", "Vardo W1"},
            [](WatchedController& c) { c.handleNotification('edof', 0); }},
        {"device gone at once", {anyInitiator, "ModelName=Bad"}, true, {"Bad", "Vardo W1"},
            [this](WatchedController& c) {
                c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
                c.deviceAdded(40);
                c.handleNotification('eder', 40);
            }},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        if (std::string(k.what) == "load refused")
            c.loadResult = -9900;
        std::string bad = "bad" + std::to_string(n), good = "good" + std::to_string(n++);
        const std::string badName = "Camera X " + bad, goodName = "Camera 1 " + good;
        Announce(bad, badName, k.txt);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.resolved.empty(); }));
        c.loadResult = noErr;
        Announce(good, goodName, {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.resolved.size() >= 2; }));
        EXPECT_EQ(c.resolved[0], badName);
        EXPECT_EQ(c.resolved[1], goodName);
        CFStringRef badRef = Str(badName);
        if (k.holds) { // the camera came while the failing one held the list: it waits its turn
            EXPECT_EQ(c.DeviceList().IndexOfServiceName(badRef), 0);
            EXPECT_EQ(c.loads.size(), 1u);
        }
        k.fail(c);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty() && Model(c.loads.back()) == "Vardo W1"; }));
        EXPECT_EQ(c.DeviceList().Count(), 1);
        EXPECT_EQ(c.DeviceList().IndexOfServiceName(badRef), -1);
        CFRelease(badRef);
        std::vector<std::string> models;
        for (CFDictionaryRef l : c.loads)
            models.push_back(Model(l));
        EXPECT_EQ(models, k.models); // a failed candidate comes round again only after a wait
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), bad));
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), good));
        Settle();
    }
}

// A flood of announcements cancels resolve after resolve; each cancelled one is asked again
// once the flood has passed, so the camera among them is found, the flood still announced.
TEST_F(Agent, AResolveCancelledByAFloodIsAskedAgainOnceItHasPassed) {
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    for (int i = 0; i < 200; ++i) {
        if (i == 60)
            Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
        char file[32];
        std::snprintf(file, sizeof file, "flood-%03d", i);
        Announce(file, file, {"InitiatorGUID=11111111-2222-3333-4444-555555555555", "ModelName=Other"});
    }
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }));
    EXPECT_EQ(c.loads.size(), 1u);
    EXPECT_EQ(Model(c.loads[0]), "Vardo W1");
}

// A camera still announced whose resolve fails is asked again in its turn, at once a few times:
// one that answers at its next try is loaded; one that never does is asked kResolveTries times
// at once, then only after a wait (ACameraWhoseResolveKeepsFailingIsAskedAgainUntilItAnswers),
// and kResolveTries times at once again when announced anew.
TEST_F(Agent, ACameraWhoseResolveFailsIsAskedAgainWhileItIsAnnounced) {
    const std::string guid = std::string("InitiatorGUID=") + kMyGUID;
    {
        WatchedController c(&fEvents);
        c.failResolves = 1;
        ASSERT_TRUE(c.Start());
        Announce("cam", "Camera 1", {guid, "ModelName=Vardo W1"});
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }));
        EXPECT_EQ(c.resolveReports, 2);
        EXPECT_EQ(Model(c.loads[0]), "Vardo W1");
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.gone.size() == 1; }));
    }
    WatchedController c(&fEvents);
    c.failResolves = 1000;
    ASSERT_TRUE(c.Start());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Announce("cam", "Camera 1", {guid, "ModelName=Vardo W1"});
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.resolveReports == round * CMyController::kResolveTries; }));
        Settle();
        EXPECT_EQ(c.resolveReports, round * CMyController::kResolveTries);
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.gone.size() == size_t(round); }));
    }
    EXPECT_TRUE(c.loads.empty());
}

// A browser that records the services it is told of.
struct RecordingBrowser : CMyNetServiceBrowser {
    using CMyNetServiceBrowser::SetServiceBounds;
    void serviceAdded(CFNetServiceRef s) override { added.push_back(Text(CFNetServiceGetName(s))); }
    void serviceRemoved(CFNetServiceRef s) override { removed.push_back(Text(CFNetServiceGetName(s))); }
    std::vector<std::string> added, removed;
};

// The services held are bounded: those announced beyond the bound wait, said once, and their
// removals say nothing; a place freed is taken by the next announcement.
TEST_F(Agent, TheServicesHeldAreBounded) {
    RecordingBrowser browser;
    ASSERT_TRUE(browser.StartServiceBrowse());
    const size_t bound = size_t(CMyNetServiceBrowser::kMaxServices);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < bound + 5; ++i)
        Announce("s" + std::to_string(i), "Service " + std::to_string(i), {});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.added.size() == bound; }));
    Settle();
    EXPECT_EQ(browser.added.size(), bound);
    for (size_t i = bound; i < bound + 5; ++i) // inotify tells of the files in the order written
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s" + std::to_string(i)));
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s0"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.removed.size() == 1; }));
    Announce("late", "Late service", {});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.added.size() == bound + 1; }));
    EXPECT_EQ(browser.added.back(), "Late service");
    std::string said = testing::internal::GetCapturedStderr();
    size_t warned = 0;
    for (size_t at = said.find("further ones wait"); at != std::string::npos; at = said.find("further ones", at + 1))
        ++warned;
    EXPECT_EQ(warned, 1u) << said;
    EXPECT_EQ(said.find("CFDictionaryGetValueIfPresent"), std::string::npos) << said;
}

// Services announced past the bound are not lost: they wait (within a second bound) and take
// the places freed in the order they came, each told once; a waiting one that goes is never
// told. Past both bounds they are turned away, said once, and reached again once places free,
// without being announced anew; one that goes while turned away is never told either.
TEST_F(Agent, ServicesPastTheBoundWaitAndTakeThePlacesFreedInTurn) {
    RecordingBrowser browser;
    browser.SetServiceBounds(2, 3);
    ASSERT_TRUE(browser.StartServiceBrowse());
    testing::internal::CaptureStderr();
    auto name = [](int i) { return "Service " + std::to_string(i); };
    for (int i = 0; i < 8; ++i) // 0 and 1 held; 2, 3 and 4 wait; 5, 6 and 7 turned away
        Announce("s" + std::to_string(i), name(i), {});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.added.size() == 2; }));
    Settle();
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s6")); // one turned away goes
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s3")); // a waiting one goes: 5 waits
    for (int i : {0, 1, 2}) { // 2, 4 and 5 take the places in turn; 7 waits
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s" + std::to_string(i)));
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.removed.size() == size_t(i + 1); }));
    }
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.added.size() == 5; }));
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "s4"));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return browser.added.size() == 6; }));
    Settle();
    EXPECT_EQ(browser.added, (std::vector<std::string>{name(0), name(1), name(2), name(4), name(5), name(7)}));
    EXPECT_EQ(browser.removed, (std::vector<std::string>{name(0), name(1), name(2), name(4)}));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("2 services are announced; further ones wait until some go"), std::string::npos) << said;
    const std::string ignored = "3 more services wait their turn; further ones are turned away";
    size_t at = said.find(ignored);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(ignored, at + 1), std::string::npos) << said; // said once
    EXPECT_EQ(said.find("CFDictionaryGetValueIfPresent"), std::string::npos) << said;
}

// A camera announced during a flood past the bound is loaded once the flood thins: one that
// waits, and one past both bounds, turned away, that never announces itself again.
TEST_F(Agent, ACameraAnnouncedPastTheBoundIsFoundOnceTheFloodThins) {
    struct Case {
        const char* what;
        CFIndex held, waiting;
    };
    for (const Case& k : {Case{"waiting", 3, 8}, Case{"turned away", 3, 2}}) {
        SCOPED_TRACE(k.what);
        WatchedController c(&fEvents);
        c.SetServiceBounds(k.held, k.waiting);
        ASSERT_TRUE(c.Start());
        for (int i = 0; i < 5; ++i)
            Announce("flood-" + std::to_string(i), "Other " + std::to_string(i),
                {"InitiatorGUID=11111111-2222-3333-4444-555555555555", "ModelName=Other"});
        Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.resolved.size() == 3; })); // those held
        Settle();
        EXPECT_TRUE(c.loads.empty());
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "flood-" + std::to_string(i)));
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }));
        EXPECT_EQ(c.loads.size(), 1u);
        EXPECT_EQ(Model(c.loads[0]), "Vardo W1");
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    }
}

// The real clock, put forward by the test at will (the run loop's waits still pass as they do).
class ClockAhead {
public:
    ClockAhead() {
        vardo::SetClockForTesting([this] {
            return vardo::MonoDuration(std::chrono::steady_clock::now() - fStart) + vardo::MonoDuration(fAhead.load());
        });
    }
    ~ClockAhead() { vardo::SetClockForTesting(nullptr); }
    void Advance(std::chrono::seconds s) { fAhead += std::chrono::duration_cast<vardo::MonoDuration>(s).count(); }

private:
    const std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
    std::atomic<int64_t> fAhead{0};
};

// The device of a camera in use goes away unasked for (the device host was killed: the client
// tells each of its devices removed) while the camera is still announced: it is loaded again,
// which brings the host back. A device that goes at once after it came is not.
TEST_F(Agent, ACameraStillAnnouncedIsLoadedAgainWhenItsDeviceGoes) {
    ClockAhead clock;
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start());
    Load(c, 42);
    ASSERT_EQ(c.loads.size(), 1u);
    clock.Advance(std::chrono::seconds(int(CMyController::kSteadySeconds) + 1));
    c.handleNotification('eder', 42);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 2; }));
    EXPECT_EQ(Text(CFDictionaryGetValue(c.loads[1], kICAIPAddressKey)), "127.0.0.1");
    EXPECT_TRUE(c.unloads.empty()); // nothing was asked of the host but the load
    // The new device, gone again at once: the camera gives its place and is not loaded again at
    // once (only after a wait).
    c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
    c.deviceAdded(43);
    ASSERT_EQ(c.DeviceList().IndexOfICAObject(43), 0);
    c.handleNotification('eder', 43);
    Settle();
    EXPECT_EQ(c.loads.size(), 2u);
    EXPECT_EQ(c.DeviceList().Count(), 0);
    // An unload the agent asked for is no loss either.
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
    Settle();
    Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 3; }));
    c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
    c.deviceAdded(44);
    ASSERT_EQ(c.DeviceList().IndexOfICAObject(44), 0);
    clock.Advance(std::chrono::seconds(int(CMyController::kSteadySeconds) + 1));
    EXPECT_EQ(c.unloadDeviceModule(44), noErr);
    c.handleNotification('eder', 44);
    Settle();
    EXPECT_EQ(c.loads.size(), 3u);
}

// The load of a camera loaded again that cannot reach the device host (still going, or not yet
// back) is tried again on the agent's clock, a bounded number of times, the last failure told;
// another refusal, or the camera's service gone meanwhile, ends the tries (a camera still
// announced is then tried again as one that failed, after a longer wait).
TEST_F(Agent, AReloadThatCannotReachTheDeviceHostIsTriedAgainABoundedNumberOfTimes) {
    struct Case {
        const char* what;
        std::vector<OSErr> answers; // of the loads again, in turn (the last one repeated)
        bool withdrawn;             // the service goes after the first of them
        size_t reloads;             // the loads again asked for in all
        bool listed;                // the camera ends in the list, waiting for its device
    } cases[] = {
        {"the host back at the third try", {kICACommunicationErr, kICACommunicationErr, noErr}, false, 3, true},
        {"the host never back", {kICACommunicationErr}, false, size_t(CMyController::kReloadTries), false},
        {"refused by the host", {kICANoCameraErr}, false, 1, false},
        {"the service gone meanwhile", {kICACommunicationErr}, true, 1, false},
    };
    static_assert(CMyController::kReloadGapSeconds + 0.5 < CMyController::kRetryFirstSeconds);
    const auto gap = std::chrono::seconds(int(CMyController::kReloadGapSeconds) + 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        vardo::ManualClock clock;
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        Load(c, 42);
        clock.Advance(std::chrono::seconds(int(CMyController::kSteadySeconds) + 1));
        testing::internal::CaptureStderr();
        size_t asked = 0;
        auto answer = [&] { c.loadResult = k.answers[std::min(asked++, k.answers.size() - 1)]; };
        answer();
        c.handleNotification('eder', 42);
        ASSERT_TRUE(Until([&] { return c.loads.size() == 2; }));
        if (k.withdrawn) {
            ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
            ASSERT_TRUE(Until([&] { return !c.gone.empty(); }));
        }
        while (c.loads.size() < 1 + k.reloads) {
            answer();
            clock.Advance(gap);
            ASSERT_TRUE(Until([&] { return c.loads.size() == asked + 1; }));
        }
        clock.Advance(std::chrono::milliseconds(int(1000 * CMyController::kReloadGapSeconds) + 500)); // and no more
        SettleNow();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.loads.size(), 1 + k.reloads);
        for (CFDictionaryRef l : c.loads)
            EXPECT_EQ(Text(CFDictionaryGetValue(l, kICAIPAddressKey)), "127.0.0.1");
        EXPECT_EQ(c.DeviceList().Count(), k.listed ? 1 : 0);
        const bool told = log.find("could not be reached in " + std::to_string(CMyController::kReloadTries) +
                                   " tries to load the camera again") != std::string::npos;
        EXPECT_EQ(told, std::string(k.what) == "the host never back") << log;
        WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam");
        SettleNow();
    }
}

// Candidates loaded whose devices do not come (listeners that accept and never answer) hold the
// camera back one wait on the agent's clock at the most, however many were heard before it: the
// camera heard last goes before those heard earlier that name this computer too, whether they
// were resolved one by one or cancelled each other's resolves, and a camera that names this
// computer goes before those that accept any initiator, even those heard after it, and even when
// they cancelled its resolve (it is resolved again while the first one waits).
TEST_F(Agent, TenSilentNamesHoldTheCameraBackOneWaitAtTheMost) {
    const std::string mine = std::string("InitiatorGUID=") + kMyGUID;
    const std::string any = "InitiatorGUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
    struct Case {
        const char* what;
        std::string silentGUID;
        bool oneByOne;    // each silent name is resolved before the next is announced
        int before;       // the silent names announced before the camera; the rest after it
        bool cameraAlone; // the camera is resolved before the rest are announced
    } cases[] = {
        {"resolved one by one", mine, true, 10, true},
        {"announced all at once", mine, false, 10, true},
        {"accepting any initiator, heard after the camera", any, true, 1, true},
        {"accepting any initiator, announced with the camera all at once", any, false, 1, false},
    };
    const std::chrono::seconds wait(600);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ClockAhead clock;
        WatchedController c(&fEvents);
        c.SetAnswerWait(wait.count()); // one wait, long enough that the test's own pace never ends it
        ASSERT_TRUE(c.Start());
        auto heard = [&](const std::string& name) {
            return std::find(c.resolved.begin(), c.resolved.end(), name) != c.resolved.end();
        };
        auto silent = [&](int i) {
            const std::string name = "Silent " + std::to_string(i);
            Announce("silent" + std::to_string(i), name, {k.silentGUID, "ModelName=Silent"}, {"127.0.0.1"}, 16000 + i);
            if (k.oneByOne) {
                EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return heard(name); }));
            }
        };
        for (int i = 0; i < k.before; ++i)
            silent(i);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 1; }));
        Announce("cam", "Camera 1", {mine, "ModelName=Vardo W1"});
        if (k.cameraAlone) {
            ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return heard("Camera 1"); }));
        }
        for (int i = k.before; i < 10; ++i)
            silent(i);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return heard("Camera 1"); }));
        Settle();
        ASSERT_EQ(c.loads.size(), 1u);
        EXPECT_EQ(Model(c.loads[0]), "Silent");
        clock.Advance(wait + std::chrono::seconds(1)); // one wait
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 2; }));
        EXPECT_EQ(Model(c.loads[1]), "Vardo W1");
        c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740);
        c.deviceAdded(42);
        EXPECT_EQ(c.DeviceList().IndexOfICAObject(42), 0);
        EXPECT_EQ(c.hubLaunches, 1);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "silent" + std::to_string(i)));
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
        Settle();
    }
}

// The device of a camera given up waiting for may come after all: it is taken when no other
// camera is in use; while another is, or when it comes more than a minute after, it is unloaded
// and the camera tried again in its turn; once its service has gone, it is unloaded. It is never
// left loaded outside the list.
TEST_F(Agent, ADeviceThatComesAfterItsCameraWasGivenUpIsTakenOrUnloaded) {
    struct Case {
        const char* what;
        bool otherInUse, serviceGone;
        int after; // seconds from the give-up to the device
        bool taken;
    } cases[] = {
        {"nothing else in use", false, false, 0, true},
        {"within the minute", false, false, int(CMyController::kLateSeconds) - 2, true},
        {"more than a minute later", false, false, int(CMyController::kLateSeconds) + 2, false},
        {"another camera in use", true, false, 0, false},
        {"its service gone", false, true, 0, false},
    };
    const std::string guid = std::string("InitiatorGUID=") + kMyGUID;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ClockAhead clock;
        WatchedController c(&fEvents);
        c.SetAnswerWait(CMyController::kAnswerSeconds);
        ASSERT_TRUE(c.Start());
        Announce("slow", "Slow camera", {guid, "ModelName=Slow"}, {"127.0.0.1"}, 16001);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 1; }));
        clock.Advance(std::chrono::seconds(int(CMyController::kAnswerSeconds) + 1));
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.DeviceList().Count() == 0; })); // given up waiting for
        if (k.otherInUse)
            Load(c, 42);
        if (k.serviceGone) {
            ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "slow"));
            ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.gone.empty(); }));
        }
        clock.Advance(std::chrono::seconds(k.after));
        c.nextDevice = Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 16001);
        c.deviceAdded(50);
        CFStringRef slow = Str("Slow camera");
        if (k.taken) {
            EXPECT_EQ(c.DeviceList().IndexOfICAObject(50), 0);
            EXPECT_EQ(c.DeviceList().IndexOfServiceName(slow), 0);
            EXPECT_TRUE(c.unloads.empty());
        } else {
            EXPECT_EQ(c.unloads, std::vector<ICAObject>{50});
            EXPECT_EQ(c.DeviceList().IndexOfServiceName(slow), -1);
        }
        CFRelease(slow);
        EXPECT_EQ(c.hubLaunches, k.taken || k.otherInUse ? 1 : 0);
        if (k.otherInUse) { // the camera in use goes: the slow one's turn
            ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
            EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 3; }));
            EXPECT_EQ(Model(c.loads.back()), "Slow");
        } else if (!k.taken && !k.serviceGone) { // nothing else waits: its turn is now
            EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 2; }));
            EXPECT_EQ(Model(c.loads.back()), "Slow");
        }
        WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "slow");
        Settle();
    }
}

// ---- Cameras that leave the line while their services stay announced

// The agent on a clock of the test's own, with cameras announced on interfaces of their own.
class AgentOnItsClock : public Agent {
protected:
    static void Settle() { SettleNow(); }
    // A camera's announcement as `file`, heard on `interface` (0: any) at `address`.
    void AnnounceOn(const std::string& file, const std::string& name, int interface, const std::string& address,
        const std::string& guid = kMyGUID, const std::string& model = "Vardo W1") {
        FakeAnnouncement a;
        a.name = name;
        a.interface = interface;
        a.addresses = {address};
        a.txt = {"InitiatorGUID=" + guid, "ModelName=" + model};
        ASSERT_TRUE(WriteFakeAnnouncement(fTemp.Path("bonjour"), file, a));
    }
    void Withdraw(const std::string& file) { ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), file)); }
    // The ping thread's word that the camera at address no longer answers.
    static void PingFails(WatchedController& c, const char* address) {
        CFStringRef a = Str(address);
        CFDataRef data = CFStringCreateExternalRepresentation(nullptr, a, kCFStringEncodingUTF8, '*');
        c.handlePortMessage(nullptr, kMsgPingFailed, data);
        CFRelease(data);
        CFRelease(a);
    }
    // Image Capture's device for the camera at address.
    void DeviceComes(WatchedController& c, ICAObject device, const std::string& address, SInt32 port = 15740) {
        c.nextDevice = Device(fTemp.Path("Skyhook.app"), address, port);
        c.deviceAdded(device);
    }
    static std::string LoadAddress(CFDictionaryRef load) { return Text(CFDictionaryGetValue(load, kICAIPAddressKey)); }
    void Advance(double seconds) {
        fClock.Advance(std::chrono::duration_cast<vardo::MonoDuration>(std::chrono::duration<double>(seconds)));
        Settle();
    }

    vardo::ManualClock fClock;
};

// A camera dropped or failed while its service stays announced (its pings unanswered, its door
// not open yet, its load refused, its device gone at once) is tried again, each wait twice the
// one before, for as long as it is announced: not once it is withdrawn.
TEST_F(AgentOnItsClock, ACameraThatLeftTheLineWhileAnnouncedIsTriedAgainSpacedOut) {
    struct Case {
        const char* what;
        OSErr load; // what its loads answer
        std::function<void(WatchedController&, ICAObject)> fail;
    };
    const Case cases[] = {
        {"its pings unanswered", noErr,
            [this](WatchedController& c, ICAObject d) {
                DeviceComes(c, d, "127.0.0.1");
                PingFails(c, "127.0.0.1");
            }},
        {"its door not open yet", noErr, [](WatchedController& c, ICAObject) { c.handleNotification('edof', 0); }},
        {"its load refused", kICANoCameraErr, [](WatchedController&, ICAObject) {}},
        {"its device gone at once", noErr,
            [this](WatchedController& c, ICAObject d) {
                DeviceComes(c, d, "127.0.0.1");
                c.handleNotification('eder', d);
            }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WatchedController c(&fEvents);
        c.loadResult = k.load;
        ASSERT_TRUE(c.Start());
        AnnounceOn("cam", "Camera 1", 0, "127.0.0.1");
        ASSERT_TRUE(Until([&] { return c.loads.size() == 1; }));
        double wait = CMyController::kRetryFirstSeconds;
        for (size_t round = 1; round <= 3; ++round, wait *= 2) {
            SCOPED_TRACE(round);
            k.fail(c, ICAObject(40 + round));
            EXPECT_EQ(c.DeviceList().Count(), 0);
            Advance(wait - 0.5);
            EXPECT_EQ(c.loads.size(), round); // not before its wait
            Advance(1);
            ASSERT_TRUE(Until([&] { return c.loads.size() == round + 1; }));
            EXPECT_EQ(LoadAddress(c.loads.back()), "127.0.0.1");
        }
        k.fail(c, 50);
        Withdraw("cam");
        ASSERT_TRUE(Until([&] { return !c.gone.empty(); }));
        Advance(CMyController::kRetryMostSeconds + 1);
        EXPECT_EQ(c.loads.size(), 4u);
    }
}

// A camera whose resolve keeps failing (its address record late) is asked again, spaced out,
// until it answers.
TEST_F(AgentOnItsClock, ACameraWhoseResolveKeepsFailingIsAskedAgainUntilItAnswers) {
    WatchedController c(&fEvents);
    c.failResolves = CMyController::kResolveTries + 2;
    ASSERT_TRUE(c.Start());
    AnnounceOn("cam", "Camera 1", 0, "127.0.0.1");
    ASSERT_TRUE(Until([&] { return c.resolveReports == CMyController::kResolveTries; }));
    double wait = CMyController::kRetryFirstSeconds;
    for (int more = 1; more <= 3; ++more, wait *= 2) {
        SCOPED_TRACE(more);
        Advance(wait - 0.5);
        EXPECT_EQ(c.resolveReports, CMyController::kResolveTries + more - 1); // not before its wait
        Advance(1);
        ASSERT_TRUE(Until([&] { return c.resolveReports == CMyController::kResolveTries + more; }));
    }
    ASSERT_TRUE(Until([&] { return c.loads.size() == 1; }));
    EXPECT_EQ(Model(c.loads[0]), "Vardo W1");
}

// A camera given up waiting for and loaded again later answers late once more: its device is
// taken for the load it answers, not for an earlier one of the same address given up before (its
// open failed when it was switched off a minute ago, or its service went meanwhile).
TEST_F(AgentOnItsClock, ALateDeviceIsTakenForItsOwnLoad) {
    for (bool switchedOff : {true, false}) {
        SCOPED_TRACE(switchedOff ? "switched off and on again" : "announced anew");
        WatchedController c(&fEvents);
        c.SetAnswerWait(CMyController::kAnswerSeconds);
        ASSERT_TRUE(c.Start());
        AnnounceOn("cam", "Camera 1", 0, "127.0.0.1");
        ASSERT_TRUE(Until([&] { return c.loads.size() == 1; }));
        if (switchedOff) {
            // In use, then switched off: its device goes, and its load again cannot open it,
            // nor can the tries of the next minute.
            DeviceComes(c, 42, "127.0.0.1");
            Advance(CMyController::kSteadySeconds + 1);
            c.handleNotification('eder', 42);
            ASSERT_TRUE(Until([&] { return c.loads.size() == 2; }));
            for (double off = 0; off < CMyController::kLateSeconds + 1; off += 2) {
                if (c.DeviceList().Count() > 0)
                    c.handleNotification('edof', 0);
                Advance(2);
            }
        } else {
            Advance(CMyController::kAnswerSeconds + 1); // given up waiting for
            ASSERT_EQ(c.DeviceList().Count(), 0);
            Withdraw("cam");
            ASSERT_TRUE(Until([&] { return !c.gone.empty(); }));
            AnnounceOn("cam", "Camera 1", 0, "127.0.0.1");
        }
        for (int i = 0; i < 2 * int(CMyController::kRetryMostSeconds) && c.DeviceList().Count() == 0; ++i)
            Advance(1);
        ASSERT_EQ(c.DeviceList().Count(), 1); // loaded again
        Advance(CMyController::kAnswerSeconds + 2); // on again, it answers after 5 s
        ASSERT_EQ(c.DeviceList().Count(), 0);
        DeviceComes(c, 50, "127.0.0.1");
        EXPECT_EQ(c.DeviceList().IndexOfICAObject(50), 0);
        EXPECT_TRUE(c.unloads.empty());
        Withdraw("cam");
        Settle();
    }
}

// A camera announced on two links whose link in use goes down is taken over the other; a camera
// renumbered (its daemon announces the new address, the service staying announced) is taken at
// its new address once its old one no longer answers.
TEST_F(AgentOnItsClock, ACameraNoLongerReachedWhereItWasIsTakenWhereItIsNow) {
    for (bool renumbered : {false, true}) {
        SCOPED_TRACE(renumbered ? "renumbered" : "its link in use down");
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        AnnounceOn("cam-b", "Camera 1", renumbered ? 0 : 1, "10.77.1.5");
        ASSERT_TRUE(Until([&] { return c.loads.size() == 1; }));
        EXPECT_EQ(LoadAddress(c.loads[0]), "10.77.1.5");
        DeviceComes(c, 42, "10.77.1.5");
        ASSERT_EQ(c.DeviceList().IndexOfICAObject(42), 0);
        AnnounceOn("cam-a", "Camera 1", renumbered ? 0 : 2, renumbered ? "10.77.1.9" : "10.77.2.5");
        Settle();
        if (renumbered)
            Withdraw("cam-b"); // the old address record goes; the service stays
        PingFails(c, "10.77.1.5");
        EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
        if (!renumbered)
            Withdraw("cam-b"); // the link's instance goes with the link
        Advance(CMyController::kRetryFirstSeconds + 1);
        ASSERT_TRUE(Until([&] { return c.loads.size() == 2; }));
        EXPECT_EQ(LoadAddress(c.loads[1]), renumbered ? "10.77.1.9" : "10.77.2.5");
        DeviceComes(c, 43, LoadAddress(c.loads[1]));
        EXPECT_EQ(c.DeviceList().IndexOfICAObject(43), 0);
        Withdraw("cam-a");
        Settle();
    }
}

// A camera of the same name on another link is another camera: it hides neither the paired
// camera nor, once withdrawn, takes it away; a copy that names this computer too only goes
// first.
TEST_F(AgentOnItsClock, ANamesakeOnAnotherLinkHidesNotThePairedCamera) {
    for (bool namesThisComputer : {false, true}) {
        SCOPED_TRACE(namesThisComputer ? "a copy naming this computer" : "paired with another computer");
        WatchedController c(&fEvents);
        ASSERT_TRUE(c.Start());
        AnnounceOn("a-namesake", "Camera 1", 2, "10.77.2.7",
            namesThisComputer ? kMyGUID : "11111111-2222-3333-4444-555555555555", "Copy");
        ASSERT_TRUE(Until([&] { return c.resolved.size() == 1; }));
        AnnounceOn("b-paired", "Camera 1", 1, "10.77.1.5");
        if (namesThisComputer) {
            ASSERT_TRUE(Until([&] { return c.loads.size() == 1; }));
            EXPECT_EQ(LoadAddress(c.loads[0]), "10.77.2.7");
            c.handleNotification('edof', 0); // the copy never lets Skyhook in
        }
        ASSERT_TRUE(Until([&] { return !c.loads.empty() && Model(c.loads.back()) == "Vardo W1"; }));
        EXPECT_EQ(LoadAddress(c.loads.back()), "10.77.1.5");
        DeviceComes(c, 42, "10.77.1.5");
        ASSERT_EQ(c.DeviceList().IndexOfICAObject(42), 0);
        Withdraw("a-namesake");
        ASSERT_TRUE(Until([&] { return c.gone.size() == 1; }));
        EXPECT_EQ(c.DeviceList().IndexOfICAObject(42), 0);
        EXPECT_TRUE(c.unloads.empty());
        Withdraw("b-paired");
        ASSERT_TRUE(Until([&] { return c.gone.size() == 2; }));
        EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
    }
}

// The daemons with IPv4 alone, and as the distribution ships them (IPv6 on, A records over
// IPv4 only).
class AgentEitherWay : public Agent, public ::testing::WithParamInterface<bool> {
protected:
    AgentEitherWay() { fLinks.ipv6 = GetParam(); }
    vardo::test::OwnAvahiLinks fLinks;
};
INSTANTIATE_TEST_SUITE_P(Settings, AgentEitherWay, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Shipped" : "IPv4Only"); });

// Against a real avahi-daemon of the test's own: the agent started while the daemon is not
// there waits for it, and after the daemon restarts a camera announced afterwards is found.
TEST_P(AgentEitherWay, WaitsForTheAvahiDaemonAndFollowsItThroughARestart) {
    vardo::test::OwnAvahi avahi;
    if (std::string why = avahi.Start(fLinks); !why.empty())
        VARDO_MISSING_TOOL() << why;
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    avahi.StopDaemon(SIGTERM);
    WatchedController c(&fEvents);
    ASSERT_TRUE(c.Start()); // no daemon yet: the agent waits for it
    ASSERT_TRUE(avahi.StartDaemon()) << avahi.Problem();
    const std::string guid = std::string("InitiatorGUID=") + kMyGUID;
    int first = avahi.Publish({"-s", "Camera 1", "_ptp._tcp", "15740", guid, "ModelName=Vardo W1"});
    ASSERT_GE(first, 0) << avahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(Text(CFDictionaryGetValue(c.loads[0], kICAIPAddressKey)), vardo::test::OwnAvahi::kAddress);
    // The daemon restarts; the first camera leaves meanwhile, another is announced afterwards.
    avahi.StopDaemon(SIGTERM);
    avahi.Withdraw(first);
    ASSERT_TRUE(avahi.StartDaemon()) << avahi.Problem();
    ASSERT_GE(avahi.Publish({"-s", "Camera 2", "_ptp._tcp", "15741", guid, "ModelName=Vardo W2"}), 0) << avahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(Model(c.loads[1]), "Vardo W2");
    EXPECT_EQ(c.DeviceList().Count(), 1);
}

// Announcements of other cameras, "Other 0" and on, through the daemon; those it published.
std::vector<int> Flood(vardo::test::OwnAvahi& avahi, int count) {
    std::vector<int> flood;
    for (int i = 0; i < count; ++i) {
        int publication = avahi.Publish({"-s", "Other " + std::to_string(i), "_ptp._tcp", std::to_string(16000 + i),
            "InitiatorGUID=11111111-2222-3333-4444-555555555555", "ModelName=Other"});
        if (publication < 0)
            break;
        flood.push_back(publication);
    }
    return flood;
}

// Against a real avahi-daemon: a camera announced after a flood past the bound (kept small
// here) is found once the flood thins.
TEST_F(Agent, OnAvahiACameraAnnouncedAfterAFloodPastTheBoundIsFoundOnceItThins) {
    vardo::test::OwnAvahi avahi;
    if (std::string why = avahi.Start(); !why.empty())
        VARDO_MISSING_TOOL() << why;
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    WatchedController c(&fEvents);
    c.SetServiceBounds(4, 8);
    ASSERT_TRUE(c.Start());
    std::vector<int> flood = Flood(avahi, 8);
    ASSERT_EQ(flood.size(), 8u) << avahi.Problem();
    // Every place taken, the camera comes.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.resolved.size() >= 4; }, std::chrono::seconds(60)));
    ASSERT_GE(avahi.Publish({"-s", "Camera 1", "_ptp._tcp", "15740", std::string("InitiatorGUID=") + kMyGUID,
                  "ModelName=Vardo W1"}),
        0)
        << avahi.Problem();
    for (int publication : flood)
        avahi.Withdraw(publication);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(c.loads.size(), 1u);
    EXPECT_EQ(Model(c.loads[0]), "Vardo W1");
    EXPECT_EQ(Text(CFDictionaryGetValue(c.loads[0], kICAIPAddressKey)), vardo::test::OwnAvahi::kAddress);
}

// Against a real avahi-daemon as shipped, the bounds kept small: the simulated camera, announced
// past both bounds and turned away, is found once the flood goes, without announcing itself
// again: the flood withdrawn, or gone while the daemon restarted.
class AgentPastBothBounds : public Agent, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(FloodGoes, AgentPastBothBounds, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "WhileTheDaemonRestarts" : "Withdrawn"); });

TEST_P(AgentPastBothBounds, OnAvahiACameraTurnedAwayIsFoundOnceTheFloodGoes) {
    const bool restart = GetParam();
    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    WatchedController c(&fEvents);
    c.SetServiceBounds(2, 2);
    ASSERT_TRUE(c.Start());
    std::vector<int> flood = Flood(avahi, 4);
    ASSERT_EQ(flood.size(), 4u) << avahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.resolved.size() >= 2; }, std::chrono::seconds(60)));
    // The camera, announced as it announces itself (again after a restart of the daemon).
    simcam::Camera camera(fTemp.Path("card"));
    simcam::PtpIpDoor door(camera, 0);
    ASSERT_TRUE(door.Start());
    std::string error;
    auto announcement = simcam::AnnouncePtpIp(camera, door, kMyGUID, &error);
    ASSERT_NE(announcement, nullptr) << error;
    const std::string name = camera.description().friendlyName;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return std::count(c.told.begin(), c.told.end(), name) > 0; },
        std::chrono::seconds(60)));
    Settle();
    EXPECT_TRUE(c.loads.empty());
    if (restart)
        avahi.StopDaemon(SIGTERM);
    for (int publication : flood)
        avahi.Withdraw(publication);
    if (restart) {
        ASSERT_TRUE(avahi.StartDaemon()) << avahi.Problem();
    }
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(c.loads.size(), 1u);
    EXPECT_EQ(Model(c.loads[0]), camera.description().model);
    EXPECT_EQ(Text(CFDictionaryGetValue(c.loads[0], kICAIPAddressKey)), vardo::test::OwnAvahi::kAddress);
    announcement.reset();
    door.Stop();
}

// A listener on the link's address that carries each connection to a door on loopback (where
// the simulated camera listens).
class LinkRelay {
public:
    explicit LinkRelay(uint16_t door) : fDoor(door) {
        fListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(vardo::test::OwnAvahi::kAddress);
        socklen_t length = sizeof a;
        if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fListener, 8) != 0 || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        fPort = ntohs(a.sin_port);
        fAccepter = std::thread([this] { Accept(); });
    }
    ~LinkRelay() {
        ::shutdown(fListener, SHUT_RDWR);
        if (fAccepter.joinable())
            fAccepter.join();
        ::close(fListener);
        std::lock_guard<std::mutex> lock(fMutex);
        for (int fd : fConnections)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : fPipes)
            t.join();
        for (int fd : fConnections)
            ::close(fd);
    }
    uint16_t port() const { return fPort; }

private:
    void Accept() {
        for (;;) {
            int in = ::accept(fListener, nullptr, nullptr);
            if (in < 0)
                return;
            int out = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(fDoor);
            if (out < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(in);
                if (out >= 0)
                    ::close(out);
                continue;
            }
            std::lock_guard<std::mutex> lock(fMutex);
            fConnections.insert(fConnections.end(), {in, out});
            fPipes.emplace_back(Pipe, in, out);
            fPipes.emplace_back(Pipe, out, in);
        }
    }
    static void Pipe(int from, int to) {
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(from, buffer, sizeof buffer)) > 0)
            for (ssize_t sent = 0, k = 0; sent < n; sent += k)
                if ((k = ::write(to, buffer + sent, size_t(n - sent))) <= 0)
                    return;
        ::shutdown(to, SHUT_WR);
    }
    uint16_t fDoor, fPort = 0;
    int fListener = -1;
    std::thread fAccepter;
    std::mutex fMutex;
    std::vector<int> fConnections;
    std::vector<std::thread> fPipes;
};

// Against a real avahi-daemon, with the device host and Skyhook: ten listeners that accept and
// never answer, announced as paired cameras before the real one, do not hold it back for their
// open's time-out each, nor for a wait each: the camera is in use after the first one's wait.
TEST_F(Agent, OnAvahiListenersThatNeverAnswerDoNotHoldTheCameraBack) {
    vardo::test::OwnAvahi avahi;
    if (std::string why = avahi.Start(); !why.empty())
        VARDO_MISSING_TOOL() << why;
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    SetAlias("PTPIPDeviceModulePath", SKYHOOK_BUNDLE);
    ASSERT_TRUE(vardo::test::WriteFile(fTemp.Path("card/DCIM/100VARDO/IMG_0001.JPG"), "x"));
    simcam::Camera camera(fTemp.Path("card"));
    simcam::PtpIpDoor door(camera, 0);
    ASSERT_TRUE(door.Start());
    LinkRelay relay(door.port());
    ASSERT_NE(relay.port(), 0);
    const std::string guid = std::string("InitiatorGUID=") + kMyGUID;

    ClockAhead clock;
    const std::chrono::seconds wait(600); // one wait, long enough that the test's own pace never ends it
    WatchedController c(&fEvents);
    c.SetAnswerWait(wait.count());
    c.realLoads = c.askHost = true;
    ASSERT_TRUE(c.Start());
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t length = sizeof a;
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 8), 0); // connections are taken by the system, never answered
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
        ASSERT_GE(avahi.Publish({"-s", "Silent " + std::to_string(i), "_ptp._tcp", std::to_string(ntohs(a.sin_port)),
                      guid, "ModelName=Silent"}),
            0)
            << avahi.Problem();
    }
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !c.loads.empty(); }, std::chrono::seconds(60)));
    ASSERT_GE(avahi.Publish({"-s", "Camera 1", "_ptp._tcp", std::to_string(relay.port()), guid, "ModelName=Vardo W1"}),
        0)
        << avahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil(
        [&] { return std::find(c.resolved.begin(), c.resolved.end(), "Camera 1") != c.resolved.end(); },
        std::chrono::seconds(60)));
    Settle();
    ASSERT_EQ(c.loads.size(), 1u);
    clock.Advance(wait + std::chrono::seconds(1));
    CFStringRef name = Str("Camera 1");
    EXPECT_TRUE(vardo::test::RunLoopUntil(
        [&] { return c.DeviceList().GetICAObjectByServiceName(name) != 0 && door.SessionActive(); },
        std::chrono::seconds(60)));
    CFRelease(name);
    std::vector<std::string> models;
    for (CFDictionaryRef l : c.loads)
        models.push_back(Model(l));
    EXPECT_EQ(models, (std::vector<std::string>{"Silent", "Vardo W1"}));

    static bool quit;
    quit = false;
    c.UnloadAll();
    c.QuitAfterUnloads([] { quit = true; });
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return quit; }));
    for (int fd : silent)
        ::close(fd);
}

// The application's quit waits for the unloads it asked for: each goes from a worker of its
// own, and its completion comes through the run loop.
TEST_F(Agent, AQuitEndsTheLoopOnceTheUnloadsAreAnswered) {
    static int quits;
    quits = 0;
    void (*const loopQuit)() = gLookoutQuit;
    gLookoutQuit = [] { ++quits; };
    {
        WatchedController c(&fEvents);
        CMyApplication app(c);
        ASSERT_EQ(app.handleAppleEvent('aevt', 'oapp', nullptr, nullptr), noErr);
        c.askHost = true;
        Load(c, 42);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'quit', nullptr, nullptr), noErr);
        EXPECT_EQ(quits, 0) << "the loop was to end before the unload was answered";
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return quits > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(c.unloads, std::vector<ICAObject>{42});
    }
    gLookoutQuit = loopQuit;
}

// A quit while the device of the camera being loaded is fetched asks no unload of an object it
// does not know: it waits for the fetch, and the device it names, the camera's, is unloaded
// before the loop ends; a fetch that fails lets it end.
TEST_F(Agent, AQuitWhileTheCamerasDeviceIsFetchedUnloadsThatDevice) {
    static int quits;
    void (*const loopQuit)() = gLookoutQuit;
    gLookoutQuit = [] { ++quits; };
    for (bool fetched : {true, false}) {
        SCOPED_TRACE(fetched ? "the fetch answered" : "the fetch failed");
        quits = 0;
        WatchedController c(&fEvents);
        CMyApplication app(c);
        ASSERT_EQ(app.handleAppleEvent('aevt', 'oapp', nullptr, nullptr), noErr);
        c.askHost = true;
        Announce("cam", "Camera 1", {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"});
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return c.loads.size() == 1; }));
        c.holdFetches = true;
        c.deviceAdded(42);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'quit', nullptr, nullptr), noErr);
        EXPECT_EQ(quits, 0) << "the loop was to end before the fetch was answered";
        EXPECT_TRUE(c.unloads.empty());
        if (fetched)
            c.Answer(42, Device(fTemp.Path("Skyhook.app"), "127.0.0.1", 15740));
        else
            c.Answer(42, nullptr, kICAInvalidObjectErr);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return quits > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(c.unloads, fetched ? std::vector<ICAObject>{42} : std::vector<ICAObject>{});
        EXPECT_EQ(c.hubLaunches, 0);
        ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.Path("bonjour"), "cam"));
        Settle();
    }
    gLookoutQuit = loopQuit;
}

TEST_F(Agent, StartFailsForEachMissingPreference) {
    struct Case {
        const char* key;
    } cases[] = {{"PTPIPDeviceModulePath"}, {"InitiatorGUID"}, {"PTPApplicationPath"}};
    for (const Case& k : cases) {
        SetUp();
        Set(k.key, nullptr);
        WatchedController c(&fEvents);
        EXPECT_FALSE(c.Start()) << k.key;
    }
    SetUp();
    fEvents.fCanStart = false;
    WatchedController c(&fEvents);
    EXPECT_FALSE(c.Start());
}

TEST_F(Agent, AppleEventsOfTheApplication) {
    int quits = 0;
    static int* counter;
    counter = &quits;
    gLookoutQuit = [] { ++*counter; };
    {
        CMyApplication app(&fEvents);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'odoc', nullptr, nullptr), paramErr);
        EXPECT_EQ(app.handleAppleEvent('abcd', 'oapp', nullptr, nullptr), paramErr);
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'oapp', nullptr, nullptr), noErr);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'quit', nullptr, nullptr), noErr);
        EXPECT_EQ(quits, 1);
    }
    Set("InitiatorGUID", nullptr);
    {
        CMyApplication app(&fEvents);
        EXPECT_EQ(app.handleAppleEvent('aevt', 'oapp', nullptr, nullptr), paramErr);
        EXPECT_EQ(quits, 2);
    }
}

TEST_F(Agent, ProgramWithoutPreferencesEndsAfterTheStartFails) {
    Set("PTPIPDeviceModulePath", nullptr);
    vardo::test::CommandResult r = vardo::test::RunCommand({LOOKOUT_PROGRAM});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("FatalError: m_deviceModule.IsValid"), std::string::npos) << r.err;
}

} // namespace
