// The camera connection against the simulated camera on the test clock: the protocol chosen at
// discovery, the camera's events acted on by the polling thread, the DPS storage jobs of
// version 1 (configure reply, a job of three images with its progress reports, a DPOF order, an
// abort), and the end of the connection, which waits for every thread before it closes.
#include "haulier/Classes/Events/HLAppleEvents.h"
#include "haulier/Classes/Engine/LoadBundle.h"
#include "testing/haulier/SimBinding.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/Threads.h"

#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DT = simcam::CameraDescription::DirectTransfer;

struct Hooks : HLEngineHooks, hltest::CallLog {
    std::function<void()> onFile;
    void progressFile(const std::string&, UInt32, UInt32) override {
        Seen();
        if (onFile)
            onFile();
    }
    bool wirelessOK = true;
    void sendDIWI() override { Add("DIWI"); }
    void sendChangeModeAE(int mode) override {
        Seen();
        if (throwOnMode)
            throw std::runtime_error("a mode event that cannot be sent");
        Add("CPVS " + std::to_string(mode));
    }
    // The threads that told of a picture or of the camera's mode, the test's own left out: the
    // engine's transfer and polling threads (those that reach the camera).
    void Seen() {
        std::lock_guard<std::mutex> lock(m);
        if (vardo::test::CurrentThreadID() != ::getpid())
            threads.insert(vardo::test::CurrentThreadID());
    }
    std::set<pid_t> Threads() {
        std::lock_guard<std::mutex> lock(m);
        return threads;
    }
    std::set<pid_t> threads;
    std::atomic<bool> throwOnMode{false};
    void cameraLost() override { Add("cameraLost"); }
    void showNoRoom(const std::string&, UInt32 notImported) override { Add("no room " + std::to_string(notImported)); }
    void closeViewer() override { Add("closeViewer"); }
    void changeProgressObjects() override { Add("changeProgressObjects"); }
    bool launchWirelessSetup() override {
        Add("wireless");
        return wirelessOK;
    }
    bool closeSource() override {
        Add("close");
        return true;
    }
    void setHLicon(bool on) override { Add(on ? "icon on" : "icon off"); }
};

// 'aevt'/'obit' as a program quitting sends it to us, its signature as the direct parameter.
OSErr SendObit(const std::vector<UInt8>& who) {
    OSType sig = kHLSignature;
    AEAddressDesc address;
    AECreateDesc(typeApplSignature, &sig, sizeof sig, &address);
    AppleEvent event = {typeNull, nullptr}, reply = {typeNull, nullptr};
    AECreateAppleEvent(kCoreEventClass, kAEApplicationDied, &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEDisposeDesc(&address);
    if (!who.empty())
        AEPutParamPtr(&event, keyDirectObject, typeAppParameters, who.data(), Size(who.size()));
    OSErr r = AEApplicationDiedCallback(&event, &reply, 0);
    AEDisposeDesc(&event);
    return r;
}

std::vector<UInt8> Signature(OSType s) {
    std::vector<UInt8> b(4);
    std::memcpy(b.data(), &s, 4);
    return b;
}

class Connection : public ::testing::Test {
protected:
    void Open(DT kind) {
        if (!fs::exists(card / "DCIM"))
            simcamtest::MakeCard(card.path());
        hltest::OpenEngine(card.path(), kind, &hooks, target.path(), &camera, &binding, &lb);
    }
    void TearDown() override {
        lb.reset();
        binding.reset();
    }
    bool Until(const std::function<bool()>& cond) { return hltest::TurnUntil(clock, 20ms, cond); }
    uint16_t EmulateMode() {
        auto r = binding->Door().Transact(ptp::op::GetDevicePropValue, {0xD045});
        return r.data.size() >= 2 ? uint16_t(r.data[0] | r.data[1] << 8) : 0xFFFF;
    }
    uint32_t Handle(const std::string& name) { return camera->HandleOf("DCIM/100VARDO/" + name).value_or(0); }
    std::vector<std::string> UploadsNamed(const std::string& name) { return hltest::UploadsNamed(*camera, name); }
    // Files written, without the sidecars that carry resource forks.
    size_t FilesWritten() {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            n += e.is_regular_file() && !e.path().filename().string().starts_with("._");
        return n;
    }
    std::string Listing() {
        std::string out;
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            out += e.path().string() + "\n";
        return out;
    }

    vardo::ManualClock clock;
    simcamtest::TempDir card, target;
    Hooks hooks;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<hltest::SimBinding> binding;
    std::unique_ptr<LoadBundle> lb;
};

TEST_F(Connection, TheProtocolIsChosenFromTheOperationsListed) {
    struct Case {
        DT kind;
        uint16_t initiated;
        char version2;
        bool diwi;
    } cases[] = {{DT::Ex, ptp::op::InitiateHaulierEx, 0, false},
                 {DT::ExAndEx2, ptp::op::InitiateHaulierEx, 0, false},
                 {DT::Ex2, ptp::op::InitiateHaulierEx2, 1, true},
                 {DT::Plain, ptp::op::InitiateHaulier, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        hooks.calls.clear();
        Open(c.kind);
        ASSERT_EQ(lb->discoveryDPS(), 0);
        EXPECT_EQ(camera->DirectTransferMode(), c.initiated);
        EXPECT_EQ(lb->mbVersion2, c.version2);
        EXPECT_EQ(EmulateMode(), 4);
        auto calls = hooks.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DIWI"), c.diwi ? 1 : 0);
        EXPECT_EQ(lb->mModelName, "Vardo Test Camera");
        // The end restores the camera's own mode and leaves direct transfer.
        ASSERT_EQ(lb->terminateDPS(), 1);
        EXPECT_EQ(EmulateMode(), 1);
        EXPECT_EQ(camera->DirectTransferMode(), 0);
        EXPECT_EQ(hooks.Calls().back(), "close");
        // Once closed, nothing more is sent.
        int calls0 = binding->Calls();
        EXPECT_EQ(lb->terminateDPS(), 1);
        EXPECT_EQ(binding->Calls(), calls0);
    }
}

// A request the camera makes while the disk-full alert is up is refused, and the person hears how
// many pictures it asked for: its one picture, or every picture of the camera's selection.
TEST_F(Connection, ARequestDuringTheDiskFullAlertIsRefusedAndItsPicturesAreTold) {
    Open(DT::Ex2);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    lb->gHddOverFlg = 1;
    camera->SetSelection({Handle("IMG_0001.JPG"), Handle("IMG_0002.JPG"), Handle("MOV_0003.AVI")});
    struct Case {
        uint32_t handle;
        const char* told;
    } cases[] = {{Handle("IMG_0002.JPG"), "no room 1"}, {0, "no room 3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        hooks.calls.clear();
        const size_t notices = camera->ProgressNotices().size();
        camera->RaiseEvent(ptp::ev::TransferRequest, {1, c.handle, 0});
        ASSERT_TRUE(Until([&] {
            const std::vector<std::string> calls = hooks.Calls();
            return std::find(calls.begin(), calls.end(), c.told) != calls.end();
        })) << ::testing::PrintToString(hooks.Calls());
        ASSERT_EQ(camera->ProgressNotices().size(), notices + 1);
        EXPECT_EQ(camera->ProgressNotices().back(), std::make_pair(0u, 0u));
    }
    EXPECT_EQ(lb->mbGetImageThreadRun, 0);
    EXPECT_EQ(FilesWritten(), 0u);
    lb->gHddOverFlg = 0;
    ASSERT_EQ(lb->terminateDPS(), 1);
}

TEST_F(Connection, EventsOfVersionTwoAreActedOn) {
    Open(DT::Ex2);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    // 0xC011 while the disk is full is refused with (0, 0) and starts nothing.
    lb->gHddOverFlg = 1;
    camera->RaiseEvent(ptp::ev::TransferRequest, {1, Handle("IMG_0001.JPG"), 0});
    ASSERT_TRUE(Until([&] { return !camera->ProgressNotices().empty(); }));
    EXPECT_EQ(camera->ProgressNotices().back(), std::make_pair(0u, 0u));
    EXPECT_EQ(lb->mbGetImageThreadRun, 0);
    lb->gHddOverFlg = 0;
    // A request lands its image and is reported.
    camera->RaiseEvent(ptp::ev::TransferRequest, {1, Handle("IMG_0001.JPG"), 0});
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 2; }));
    EXPECT_EQ(camera->ProgressNotices().back(), std::make_pair(1u, 1u));
    EXPECT_EQ(FilesWritten(), 1u);
    // 0xC00F changes nothing in version 2; 0xC014 with 2 closes the viewer and tells the hub.
    hooks.calls.clear();
    camera->RaiseEvent(ptp::ev::EndOfTransfer, {});
    camera->RaiseEvent(ptp::ev::RapPapModeState, {2});
    ASSERT_TRUE(Until([&] { return hooks.Calls().size() >= 3; }));
    EXPECT_EQ(hooks.Calls(), (std::vector<std::string>{"closeViewer", "CPVS 2", "changeProgressObjects"}));
    // 0xC015: EventEmulateMode 2 (a 4-byte value), the wireless setup, then 2 again and mode 1.
    hooks.calls.clear();
    camera->RaiseEvent(ptp::ev::WirelessSetupRequest, {});
    ASSERT_TRUE(Until([&] { return hooks.Calls().size() >= 2; }));
    EXPECT_EQ(hooks.Calls(), (std::vector<std::string>{"wireless", "CPVS 1"}));
    EXPECT_EQ(EmulateMode(), 2);
    // The end stops polling and waits for it; the factory default comes back.
    ASSERT_EQ(lb->terminateDPS(), 1);
    EXPECT_EQ(EmulateMode(), 1);
}

// The camera stops answering (its device host gone: every command fails), or the thread that
// hears it fails inside: the program is told once that the camera is lost, and the log says
// why. The connection's own end is no loss.
TEST_F(Connection, ACameraLostToThePollingIsToldOnceAndAnEndIsNoLoss) {
    struct Case {
        const char* what;
        const char* logged;
    } cases[] = {{"no answer", "Haulier: the camera stopped answering (GetEvent: "},
                 {"a failure inside", "Haulier: the camera's event thread failed: a mode event that cannot be sent"},
                 {"the end", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hooks.calls.clear();
        hooks.throwOnMode = false;
        Open(DT::Ex2);
        ASSERT_EQ(lb->discoveryDPS(), 0);
        ::testing::internal::CaptureStderr();
        if (std::string(c.what) == "no answer") {
            lb->sendCommand().setvkHSource(nullptr);
        } else if (std::string(c.what) == "a failure inside") {
            hooks.throwOnMode = true;
            camera->RaiseEvent(ptp::ev::RapPapModeState, {0});
        } else {
            ASSERT_EQ(lb->terminateDPS(), 1);
        }
        const bool told = c.logged && Until([&] {
            const auto calls = hooks.Calls();
            return std::count(calls.begin(), calls.end(), "cameraLost") > 0;
        });
        // Some more turns: it is told only once.
        for (int i = 0; i < 20; ++i) {
            clock.Advance(200ms);
            std::this_thread::sleep_for(1ms);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        const auto calls = hooks.Calls();
        if (c.logged) {
            EXPECT_TRUE(told);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "cameraLost"), 1);
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "cameraLost"), 0);
        }
        hooks.throwOnMode = false;
        lb.reset();
    }
}

TEST_F(Connection, StorageJobsOfVersionOne) {
    Open(DT::Ex);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    const std::string ns = "http://www.cipa.jp/dps/schema/";
    camera->PutRequestScript("<?xml version=\"1.0\"?>\n<dps xmlns=\"" + ns +
                             "\"><input><configureStorageService><dpsVersions>1.0</dpsVersions>"
                             "<vendorName>Cam &amp; Co</vendorName><productName>X</productName>"
                             "<serialNo>A&lt;1</serialNo></configureStorageService></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HRSPONSE.DPS").size() == 1; }));
    std::string reply = UploadsNamed("HRSPONSE.DPS")[0];
    EXPECT_NE(reply.find("<vendorName>Vardo Inc.</vendorName>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<productName>Vardo Pictavo</productName>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<serialNo>A&lt;1</serialNo>"), std::string::npos) << reply;
    ASSERT_TRUE(Until([&] {
        auto c = hooks.Calls();
        return std::count(c.begin(), c.end(), "DIWI") == 1;
    }));

    // Three images in one request: three files, a progress report for each.
    char ids[64];
    std::snprintf(ids, sizeof ids, "%08X %08X %08X", Handle("IMG_0001.JPG"), Handle("IMG_0002.JPG"),
                  Handle("MOV_0003.AVI"));
    camera->PutRequestScript("<dps><input><startStorageJob><jobConfig><totalImages>3</totalImages>"
                             "<functionType>80000000</functionType></jobConfig><storageInfo><fileID>" +
                             std::string(ids) + "</fileID></storageInfo></startStorageJob></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == 3; }));
    EXPECT_EQ(FilesWritten(), 4u) << Listing();  // with IMG_0001's sound memo beside it
    auto reports = UploadsNamed("HREQUEST.DPS");
    EXPECT_NE(reports[0].find("<totalProgress>0001/0003</totalProgress>"), std::string::npos) << reports[0];
    EXPECT_NE(reports[2].find("<totalProgress>0003/0003</totalProgress>"), std::string::npos) << reports[2];
    EXPECT_NE(reports[2].find("<progress>0003/0003</progress>"), std::string::npos) << reports[2];

    // A DPOF order: its entry outside DCIM is skipped, the total is one less.
    fs::create_directories(card / "MISC");
    simcamtest::WriteAll(card / "MISC/AUTPRINT.MRK",
                         [] {
                             std::string t = "[HDR]\r\nGEN REV = 01.10\r\n[JOB]\r\nPRT PID = 001\r\n"
                                             "<IMG SRC = \"../DCIM/100VARDO/IMG_0001.JPG\">\r\n"
                                             "<IMG SRC = \"../OTHER/IMG_0009.JPG\">\r\n"
                                             "<IMG SRC = \"../DCIM/100VARDO/IMG_0002.JPG\">\r\n";
                             return simcam::Bytes(t.begin(), t.end());
                         }());
    uint32_t mrk = camera->AddObjectFromFile("MISC/AUTPRINT.MRK").value_or(0);
    ASSERT_NE(mrk, 0u);
    fs::remove_all(target.path());
    fs::create_directories(target.path());
    std::snprintf(ids, sizeof ids, "%08X", mrk);
    size_t before = UploadsNamed("HREQUEST.DPS").size();
    camera->PutRequestScript("<dps><input><startStorageJob><jobConfig><totalImages>3</totalImages>"
                             "<functionType>80020000</functionType></jobConfig><storageInfo><fileID>" +
                             std::string(ids) + "</fileID></storageInfo></startStorageJob></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == before + 2; }));
    EXPECT_EQ(FilesWritten(), 3u) << Listing();
    EXPECT_NE(UploadsNamed("HREQUEST.DPS").back().find("<totalProgress>0002/0002</totalProgress>"),
              std::string::npos);

    // A request that is no storage operation gets an empty reply.
    size_t replies = UploadsNamed("HRSPONSE.DPS").size();
    camera->PutRequestScript("<dps><input><getCapability></getCapability></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HRSPONSE.DPS").size() == replies + 1; }));
    EXPECT_EQ(UploadsNamed("HRSPONSE.DPS").back(), "");
    ASSERT_EQ(lb->terminateDPS(), 1);
}

TEST_F(Connection, TheEndWaitsForTheTransferBeforeItClosesTheSource) {
    Open(DT::Ex2);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    // The end comes while an image is being taken (the hub's 'HLFN' mid-object).
    std::thread ender;
    std::atomic<bool> ended{false}, begun{false};
    hooks.onFile = [&] {
        if (begun.exchange(true))
            return;
        ender = std::thread([&] {
            EXPECT_EQ(lb->terminateDPS(), 1);
            ended = true;
        });
        while (!lb->mbEventStop)
            std::this_thread::sleep_for(1ms);
    };
    camera->RaiseEvent(ptp::ev::TransferRequest, {1, Handle("IMG_0002.JPG"), 0});
    ASSERT_TRUE(Until([&] { return ended.load(); }));
    ender.join();
    // Both threads had ended before the source was closed; nothing reaches the camera after it.
    EXPECT_EQ(lb->mbGetImageThreadRun, 0);
    EXPECT_EQ(hooks.Calls().back(), "close");
    EXPECT_EQ(FilesWritten(), 0u);  // the object in transfer left no partial file
    EXPECT_EQ(EmulateMode(), 1);
    // Nor can anything reach it later: the polling and transfer threads are gone.
    const std::set<pid_t> threads = hooks.Threads();
    EXPECT_EQ(threads.size(), 2u);
    for (pid_t tid : threads)
        EXPECT_TRUE(Until([&] { return vardo::test::ThreadState(tid) == 0; })) << "thread " << tid << " is left";
    int calls = binding->Calls();
    clock.Advance(2s);
    EXPECT_EQ(binding->Calls(), calls);
}

// The end of a connection whose camera no longer answers (pulled out, its host gone): the
// camera's mode cannot be restored, so the end is not the one asked for, but the camera's source
// is let go all the same, once.
TEST_F(Connection, AnEndWithTheCameraGoneStillLetsItsSourceGo) {
    Open(DT::Ex2);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    lb->sendCommand().setvkHSource(nullptr);  // nothing answers any more
    hooks.calls.clear();
    EXPECT_EQ(lb->terminateDPS(), 0);
    EXPECT_EQ(lb->mFlagOpenSource, 0);
    lb->terminateDPS();
    const auto calls = hooks.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
}

TEST_F(Connection, AnAbortStorageJobDropsTheJobsImages) {
    Open(DT::Ex);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    std::atomic<bool> begun{false};
    hooks.onFile = [&] {
        if (begun.exchange(true))
            return;
        // The camera's abort arrives while the first image is being taken.
        camera->PutRequestScript("<dps><input><abortStorageJob/></input></dps>");
        while (!lb->mAbortFlg)
            std::this_thread::sleep_for(1ms);
    };
    char ids[64];
    std::snprintf(ids, sizeof ids, "%08X %08X %08X", Handle("IMG_0001.JPG"), Handle("IMG_0002.JPG"),
                  Handle("MOV_0003.AVI"));
    camera->PutRequestScript("<dps><input><startStorageJob><jobConfig><totalImages>3</totalImages>"
                             "<functionType>80000000</functionType></jobConfig><storageInfo><fileID>" +
                             std::string(ids) + "</fileID></storageInfo></startStorageJob></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HRSPONSE.DPS").size() == 2 && lb->queuedCount() == 0; }));
    EXPECT_NE(UploadsNamed("HRSPONSE.DPS")[1].find("<abortStorageJob/>"), std::string::npos);
    ASSERT_TRUE(Until([&] { return lb->queuedCount() == 0 && lb->mbAnime == 0; }));
    EXPECT_EQ(FilesWritten(), 0u) << Listing();  // the image in transfer left nothing, the others were dropped
    ASSERT_EQ(lb->terminateDPS(), 1);
}

TEST_F(Connection, ThePairingProgramsEndGivesTheCameraBackInModeFour) {
    Open(DT::Ex2);
    ASSERT_EQ(lb->discoveryDPS(), 0);
    gHLRevivalFromPairingSetup = [this] { lb->revivalFromPairingSetup(); };
    camera->RaiseEvent(ptp::ev::WirelessSetupRequest, {});
    ASSERT_TRUE(Until([&] { return hooks.Calls().size() >= 1 && hooks.Calls().back() == "CPVS 1"; }));
    ASSERT_EQ(EmulateMode(), 2);
    // Another program's end, or a parameter that is no signature, changes nothing.
    hooks.calls.clear();
    struct Case {
        const char* what;
        std::vector<UInt8> who;
    } others[] = {{"another program", Signature('Pctv')}, {"five bytes", {'L', 'K', 'W', 'D', 0}}, {"no parameter", {}}};
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendObit(c.who), noErr);
        EXPECT_EQ(EmulateMode(), 2);
        EXPECT_TRUE(hooks.Calls().empty());
    }
    // The pairing program's end: mode event 0, the icon on, the camera in mode 4 again.
    EXPECT_EQ(SendObit(Signature(kPairingSignature)), noErr);
    EXPECT_EQ(EmulateMode(), 4);
    EXPECT_EQ(hooks.Calls(), (std::vector<std::string>{"CPVS 0", "icon on"}));
    ASSERT_EQ(lb->terminateDPS(), 1);
    EXPECT_EQ(EmulateMode(), 1);
    gHLRevivalFromPairingSetup = nullptr;
}

} // namespace
