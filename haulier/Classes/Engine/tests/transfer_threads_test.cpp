// The version-2 transfer thread against the simulated camera on the test clock: a request for
// the camera's selection lands every file and reports each to the camera; a cancel in the third
// of five reports the last finished image over USB and nothing over the network, then
// acknowledges it; a request of a type we do not handle is dropped, not left for the next
// batch; the viewer closes 2.0 s after a series unless a new request comes first; a stop waits
// for the thread; a request while nothing is selected ends at once, the program idle again; a
// device host lost at any moment of the last picture leaves that picture whole under its name or
// in the count the camera's removal tells, and never marked on the camera unless whole.
#include "haulier/Classes/Engine/LoadBundle.h"
#include "testing/haulier/SimBinding.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DT = simcam::CameraDescription::DirectTransfer;

struct Hooks : HLEngineHooks {
    std::atomic<int> viewerClosed{0};
    std::function<void(UInt32)> onFile;
    std::function<void(const std::string&)> onPercent;
    void progressFile(const std::string&, UInt32 now, UInt32) override {
        if (onFile)
            onFile(now);
    }
    void progressPercent(const std::string& text) override {
        if (onPercent)
            onPercent(text);
    }
    void closeViewer() override { ++viewerClosed; }
    std::vector<UInt32> notOffered;  // what each alert of pictures not offered said
    std::function<void()> onNotOffered;
    void showNotOffered(UInt32 n) override {
        notOffered.push_back(n);
        if (onNotOffered)
            onNotOffered();
    }
    std::vector<UInt32> notRead;  // what each alert of pictures not imported after a failure said
    std::function<void()> onNotRead;
    void showReadFailure(UInt32 n) override {
        notRead.push_back(n);
        if (onNotRead)
            onNotRead();
    }
    // The photo library: whether it is on, and the files on the disk each time it was launched.
    bool libraryOn = false;
    std::function<size_t()> filesNow;
    std::vector<size_t> launchedAt;
    bool luChkState() override { return libraryOn; }
    void launchLU() override { launchedAt.push_back(filesNow ? filesNow() : 0); }
    std::vector<UInt32> diskFull;  // what each disk-full alert counted as not imported
    std::function<void()> onDiskFull;
    void showDiskFull(const std::string&, UInt32 notImported) override {
        diskFull.push_back(notImported);
        hub.Add("disk-full alert");
        if (onDiskFull)
            onDiskFull();
    }
    // A network camera given back to its host.
    void unloadCamera() override { hub.Add("camera unloaded"); }
    std::atomic<int> desktopPictures{0}, printed{0};
    void showProgress(bool wallpaper) override { desktopPictures += wallpaper; }
    void directPrintAppleEvent() override { ++printed; }
    // What the hub hears of the program's state: the mode events, and the viewer's close after a
    // series, which the program follows with the idle mode.
    hltest::CallLog hub;
    std::function<void(int)> onMode;
    void sendChangeModeAE(int mode) override {
        hub.Add("mode " + std::to_string(mode));
        if (onMode)
            onMode(mode);
    }
    void closeViewerTimer() override {
        hub.Add("viewer closed");
        closeViewer();
    }
};

class TransferThreads : public ::testing::Test {
protected:
    void SetUp() override {
        simcamtest::MakeCard(card.path());
        for (int i = 4; i <= 8; ++i)
            simcamtest::WriteAll(card / ("DCIM/100VARDO/IMG_000" + std::to_string(i) + ".JPG"),
                                 simcam::Bytes(3000 + size_t(i), uint8_t(i)));
        NewConnection();
    }
    // The camera in a new session and the engine on it, as a new connection of the program
    // makes them.
    void NewConnection() {
        if (lb)
            lb->stopTransferThreadAndWait();
        lb.reset();
        binding.reset();
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.directTransfer = DT::Ex2;
        d.downloadBlockSize = 1000;
        d.eventEmulateMode = 1;
        camera = std::make_unique<simcam::Camera>(card.path(), d);
        binding = std::make_unique<hltest::SimBinding>(*camera);
        lb = std::make_unique<LoadBundle>(&hooks);
        lb->sendCommand().setvkHSource(binding->Source());
        lb->mTargetFolder = target.path();
        lb->freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
        lb->mbVersion2 = 1;
    }
    void TearDown() override {
        lb->stopTransferThreadAndWait();
        lb.reset();
        binding.reset();
    }
    // Turns the test clock until cond holds (the thread's pauses are on it).
    bool Until(const std::function<bool()>& cond) { return hltest::TurnUntil(clock, 10ms, cond); }
    void ClearHub() {
        std::lock_guard<std::mutex> lock(hooks.hub.m);
        hooks.hub.calls.clear();
    }
    uint32_t Handle(const std::string& name) { return camera->HandleOf("DCIM/100VARDO/" + name).value_or(0); }
    // The file of that name below the target folder holds the card's picture of that name.
    bool LandedWhole(const std::string& name) {
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            if (e.path().filename() == name)
                return simcamtest::ReadAll(e.path()) == simcamtest::ReadAll(card / ("DCIM/100VARDO/" + name));
        return false;
    }
    size_t FilesWritten() {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            n += e.is_regular_file();
        return n;
    }

    vardo::ManualClock clock;
    simcamtest::TempDir card, target;
    Hooks hooks;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<hltest::SimBinding> binding;
    std::unique_ptr<LoadBundle> lb;
};

TEST_F(TransferThreads, TheSelectionLandsAndEachImageIsReported) {
    std::vector<uint32_t> selection = {Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG"), Handle("IMG_0006.JPG")};
    camera->SetSelection(selection);
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, 0, 0);
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 3; }));
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{3, 1}, {3, 2}, {3, 3}};
    EXPECT_EQ(camera->ProgressNotices(), expected);
    EXPECT_EQ(FilesWritten(), 3u);
    // The viewer closes 2.0 s after the series.
    ASSERT_TRUE(Until([&] { return hooks.viewerClosed > 0; }));
    EXPECT_EQ(lb->mHdlNum, 0u);
    EXPECT_EQ(lb->queuedCount(), 0u);
}

TEST_F(TransferThreads, ACancelInTheThirdOfFiveReportsTheLastFinishedOverUSBOnly) {
    for (bool wireless : {false, true}) {
        SCOPED_TRACE(wireless);
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        lb->gWirelessConnectFlg = wireless;
        size_t before = camera->ProgressNotices().size();
        uint32_t acceptedBefore = camera->CancelAcceptedCount();
        hooks.onFile = [&](UInt32 now) {
            if (now == 3)
                lb->mAbortFlg = 1;  // the camera's cancel request arrives during the third
        };
        // Five single requests queued before the thread takes them: one batch of five.
        for (int i = 4; i <= 8; ++i)
            lb->queueHandle(Handle("IMG_000" + std::to_string(i) + ".JPG"), nullptr, 1);
        lb->mHdlNum = 5;
        lb->startTransferThread(true);
        ASSERT_TRUE(Until([&] { return camera->CancelAcceptedCount() == acceptedBefore + 1; }));
        auto notices = camera->ProgressNotices();
        std::vector<std::pair<uint32_t, uint32_t>> got(notices.begin() + long(before), notices.end());
        std::vector<std::pair<uint32_t, uint32_t>> expected = {{5, 1}, {5, 2}};
        if (!wireless)
            expected.push_back({5, 2});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(FilesWritten(), 2u);  // no partial third file
        EXPECT_EQ(lb->mHdlNum, 0u);
        EXPECT_EQ(lb->queuedCount(), 0u);
        hooks.onFile = nullptr;
        ASSERT_TRUE(Until([&] { return !lb->mbGetImageThreadRun || lb->mHdlNum == 0; }));
        lb->stopTransferThreadAndWait();
        lb->mbStopHL = 0;
        lb->mAbortFlg = 0;
    }
}

TEST_F(TransferThreads, ARequestOfAnUnhandledTypeIsDroppedNotLeftForTheNext) {
    ++lb->mWaitViewCount;
    lb->divergenceByType(5, Handle("IMG_0004.JPG"), 0);
    ASSERT_TRUE(Until([&] { return lb->mHdlNum == 0 && lb->queuedCount() == 0; }));
    EXPECT_EQ(FilesWritten(), 0u);
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0005.JPG"), 0);
    ASSERT_TRUE(Until([&] { return FilesWritten() == 1 && lb->mHdlNum == 0; }));
    // The file written is the one asked for, not the skipped one.
    bool found = false;
    for (auto& e : fs::recursive_directory_iterator(target.path()))
        found |= e.path().filename() == "IMG_0005.JPG";
    EXPECT_TRUE(found);
}

// The SDK answers the next block read as for a camera that is gone, the camera never seeing it.
VKSendPTPCommandProc gServe = nullptr;
std::atomic<bool> gGoneOnce{false};
vkResult GoneOnce(vkHSource source, const void* command, uint32_t commandSize, void* response, uint32_t responseSize,
                  uint32_t* usedSize) {
    const auto* in = static_cast<const _IW_PTP_VENDOR_DATA_IN*>(command);
    if (in->OperationCode == ptp::op::GetPartialObjectEx && gGoneOnce.exchange(false))
        return kHLErrDeviceGone;
    return gServe(source, command, commandSize, response, responseSize, usedSize);
}

// The SDK answers the nth ask of an operation with a result of the test's, the camera never
// seeing it.
std::atomic<uint16_t> gRefusedOperation{0};
std::atomic<int> gRefuseAt{0};
std::atomic<vkResult> gRefusal{0};
vkResult RefuseNth(vkHSource source, const void* command, uint32_t commandSize, void* response, uint32_t responseSize,
                   uint32_t* usedSize) {
    const auto* in = static_cast<const _IW_PTP_VENDOR_DATA_IN*>(command);
    if (in->OperationCode == gRefusedOperation && --gRefuseAt == 0)
        return gRefusal;
    return gServe(source, command, commandSize, response, responseSize, usedSize);
}
void Refuse(uint16_t operation, int nth, vkResult result) {
    gServe = pVKSendPTPCommand;
    pVKSendPTPCommand = RefuseNth;
    gRefusedOperation = operation;
    gRefuseAt = nth;
    gRefusal = result;
}

// The camera will not describe the second picture of five, or refuses to hear of it, to import
// or to become the desktop picture: the batch ends there (the picture on the disk when only its
// notice was refused), the person hears how many after it were not imported (with the camera
// gone they stay counted for its removal to tell instead), none of them is taken later, and the
// hub hears the program idle again.
TEST_F(TransferThreads, ARefusedPictureOrNoticeTellsThePicturesAfterIt) {
    struct Case {
        const char* what;
        UInt32 type;
        uint16_t refused;
        vkResult refusal;
        size_t landed;
        std::vector<UInt32> told;
        UInt32 leftForRemoval;
    } cases[] = {{"its notice refused", 1, ptp::op::HL_NotifyProgress, vkResult(0x0C002002), 2, {3}, 0},
                 {"camera gone", 1, ptp::op::HL_NotifyProgress, kHLErrDeviceGone, 2, {}, 3},
                 {"a desktop picture's notice refused", 4, ptp::op::HL_NotifyProgress, vkResult(0x0C002002), 2, {3}, 0},
                 {"its description refused", 1, ptp::op::GetObjectInfo, vkResult(0x0C002002), 1, {4}, 0},
                 {"a desktop picture's description refused", 4, ptp::op::GetObjectInfo, vkResult(0x0C002002), 1, {4}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewConnection();
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        hooks.notRead.clear();
        ClearHub();
        Refuse(c.refused, 2, c.refusal);
        camera->SetSelection({Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG"), Handle("IMG_0006.JPG"),
                              Handle("IMG_0007.JPG"), Handle("IMG_0008.JPG")});
        lb->handleEvent(ptp::ev::TransferRequest, c.type, 0, 0);
        ASSERT_TRUE(Until([&] { return lb->mHdlNum == 0 && !lb->mbAnime; }));
        lb->stopTransferThreadAndWait();
        pVKSendPTPCommand = gServe;
        EXPECT_EQ(FilesWritten(), c.landed);
        EXPECT_EQ(hooks.notRead, c.told);
        EXPECT_EQ(lb->picturesNotImported(), c.leftForRemoval);
        EXPECT_EQ(hooks.hub.Calls(), (std::vector<std::string>{"mode 1", "mode 0"}));
    }
}

// The camera asks again just as a failed batch ends its thread (the hub hearing the program
// idle): the thread, still running when the request came, takes that request's picture before
// it ends.
TEST_F(TransferThreads, ARequestAsAFailedBatchEndsItsThreadIsTaken) {
    Refuse(ptp::op::HL_NotifyProgress, 2, vkResult(0x0C002002));
    std::atomic<bool> askedAgain{false};
    hooks.onMode = [&](int mode) {
        if (mode == 0 && !askedAgain.exchange(true))
            lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0008.JPG"), 0);
    };
    camera->SetSelection({Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG"), Handle("IMG_0006.JPG")});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    EXPECT_TRUE(Until([&] { return LandedWhole("IMG_0008.JPG") && lb->mHdlNum == 0; }));
    lb->stopTransferThreadAndWait();
    hooks.onMode = nullptr;
    pVKSendPTPCommand = gServe;
    EXPECT_EQ(FilesWritten(), 3u);
}

// A picture lost with its camera stays counted until the camera's removal tells it, though the
// camera comes back (a new device host serving it before the removal is heard of) and a later
// request lands.
TEST_F(TransferThreads, APictureLostWithTheCameraStaysCountedThroughALaterRequest) {
    gServe = pVKSendPTPCommand;
    pVKSendPTPCommand = GoneOnce;
    gGoneOnce = true;
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0004.JPG"), 0);
    ASSERT_TRUE(Until([&] { return !lb->mbGetImageThreadRun && lb->mHdlNum == 0; }));
    EXPECT_EQ(lb->picturesNotImported(), 1u);
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0005.JPG"), 0);
    ASSERT_TRUE(Until([&] { return FilesWritten() == 1 && lb->mHdlNum == 0; }));
    EXPECT_EQ(lb->picturesNotImported(), 1u);
    pVKSendPTPCommand = gServe;
}

// A request of the camera's selection while nothing is selected ends at once: the hub hears the
// program idle again, and after the next series too.
// A request for the camera's selection takes what one import takes (3100 pictures): the
// pictures the camera's list names past them, or past the room the queue has left, are said to
// the person with their number, once, and nothing is said when the list names no more, whatever
// its count claims.
TEST_F(TransferThreads, PicturesARequestLeavesOutAreSaidWithTheirNumber) {
    struct Case {
        const char* what;
        size_t selected;
        int32_t countSkew;  // the list's count past the entries it holds
        std::vector<UInt32> said;
        size_t queuedBefore = 0;
    };
    const Case cases[] = {
        {"as many as one import takes", 3100, 0, {}},
        {"five past them", 3105, 0, {5}},
        {"a count past the entries held", 3000, 200, {}},
        {"past them, and a count past the entries held", 3105, 200, {205}},
        {"a list longer than 241,800 bytes", 5000, 0, {1900}},
        {"a queue with room for 100 of them", 200, 0, {100}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewConnection();
        hooks.notOffered.clear();
        // An earlier request's pictures still waiting in the queue.
        for (size_t i = 0; i < c.queuedBefore; ++i)
            ASSERT_TRUE(lb->queueHandle(Handle("IMG_0004.JPG"), nullptr, 1));
        lb->mHdlNum = UInt32(c.queuedBefore);
        std::vector<uint32_t> selection;
        for (size_t i = 0; i < c.selected; ++i)
            selection.push_back(Handle("IMG_000" + std::to_string(4 + i % 5) + ".JPG"));
        camera->SetSelection(selection);
        camera->WithFaults([&](simcam::Faults& f) { f.arrayCountSkew = c.countSkew; });
        ++lb->mWaitViewCount;
        lb->divergenceByType(1, 0, 0);
        EXPECT_EQ(hooks.notOffered, c.said);
    }
}

// The camera asks twice again while a batch runs (its selection, then one picture): those
// requests' pictures are added to those waiting and form the next batch, every picture lands
// once with the memo its own request named, the camera hears each batch's progress, and the hub
// hears the series end once, after all three. A request after it takes its own pictures.
TEST_F(TransferThreads, RequestsDuringABatchFormTheNextAndTheSeriesEndsOnce) {
    lb->mbBypathSupport = 1;
    hooks.libraryOn = true;
    hooks.filesNow = [&] { return FilesWritten(); };
    camera->SetSelection({Handle("IMG_0001.JPG"), Handle("IMG_0001.WAV"), Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG")});
    std::atomic<bool> askedAgain{false};
    hooks.onFile = [&](UInt32) {
        // The first picture of the first batch is under way, its memo not yet read.
        if (askedAgain.exchange(true))
            return;
        camera->SetSelection({Handle("IMG_0006.JPG"), Handle("IMG_0007.JPG")});
        lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
        lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0008.JPG"), 0);
    };
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    ASSERT_TRUE(Until([&] { return hooks.hub.Calls().size() >= 4; })) << ::testing::PrintToString(hooks.hub.Calls());
    for (const char* name : {"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG",
                             "IMG_0007.JPG", "IMG_0008.JPG"})
        EXPECT_TRUE(LandedWhole(name)) << name;
    EXPECT_EQ(FilesWritten(), 7u);
    EXPECT_EQ(camera->ProgressNotices(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {3, 2}, {3, 3}, {3, 1}, {3, 2}, {3, 3}}));
    // Three more seconds: the series has ended once, and nothing waits.
    int turns = 0;
    ASSERT_TRUE(Until([&] { return ++turns == 300; }));
    EXPECT_EQ(hooks.hub.Calls(), (std::vector<std::string>{"mode 1", "mode 1", "mode 1", "viewer closed"}));
    EXPECT_EQ(hooks.launchedAt, std::vector<size_t>{7}) << "the photo library is launched once, after the series";
    EXPECT_EQ(lb->mHdlNum, 0u);
    EXPECT_EQ(lb->queuedCount(), 0u);

    camera->SetSelection({Handle("IMG_0002.JPG")});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    ASSERT_TRUE(Until([&] { return hooks.hub.Calls().size() >= 6; })) << ::testing::PrintToString(hooks.hub.Calls());
    EXPECT_TRUE(LandedWhole("IMG_0002.JPG"));
    EXPECT_EQ(FilesWritten(), 8u);
}

TEST_F(TransferThreads, AnEmptyRequestEndsAtOnceIdleAgain) {
    camera->SetSelection({});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    EXPECT_EQ(hooks.hub.Calls(), (std::vector<std::string>{"mode 1", "mode 0"}));
    EXPECT_EQ(lb->mWaitViewCount, 0);
    camera->SetSelection({Handle("IMG_0004.JPG")});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    ASSERT_TRUE(Until([&] { return hooks.hub.Calls().size() == 4; })) << ::testing::PrintToString(hooks.hub.Calls());
    EXPECT_EQ(hooks.hub.Calls(), (std::vector<std::string>{"mode 1", "mode 0", "mode 1", "viewer closed"}));
    EXPECT_EQ(FilesWritten(), 1u);
}

// The device host lost at a moment of the last picture of five: the SDK answers every command
// after it as for a host that is gone (or, a new host serving the camera at once, passes them on
// again), the camera's removal reads the count of pictures not imported there and then, and the
// program ends (its stop: the waiting pictures cleared, the abort) at once or once the thread has
// done with the picture. Each picture is whole under its name or in the count, and the camera
// marks as transferred only pictures whole under their names.
enum class Moment { MidPicture, LastBlockServed, FileNamed, MarkSent };
struct LossState {
    VKSendPTPCommandProc serve = nullptr;
    std::atomic<bool> lost{false};
    bool hostBack = false;           // a new host serves the camera again at once
    std::atomic<bool> inFlight{false};  // the command under way when the host went fails
    std::function<void(uint16_t)> beforeSend, afterServed;
    std::mutex mutex;
    std::set<uint32_t> marked;  // handles whose archive mark the camera received
} gLoss;

vkResult ThroughHost(vkHSource source, const void* command, uint32_t commandSize, void* response,
                     uint32_t responseSize, uint32_t* usedSize) {
    const auto* in = static_cast<const _IW_PTP_VENDOR_DATA_IN*>(command);
    if (gLoss.beforeSend)
        gLoss.beforeSend(in->OperationCode);
    if (gLoss.lost && (!gLoss.hostBack || gLoss.inFlight.exchange(false)))
        return vkResult(-9900);
    const vkResult r = gLoss.serve(source, command, commandSize, response, responseSize, usedSize);
    if (r == 0 && in->OperationCode == ptp::op::SetObjectArchive) {
        uint32_t handle = 0;
        std::memcpy(&handle, static_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, Params), 4);
        std::lock_guard<std::mutex> lock(gLoss.mutex);
        gLoss.marked.insert(handle);
    }
    if (gLoss.afterServed)
        gLoss.afterServed(in->OperationCode);
    return r;
}

TEST_F(TransferThreads, AHostLostAtAnyMomentOfTheLastPictureLeavesItWholeOrCounted) {
    const std::vector<std::string> names = {"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG", "IMG_0007.JPG",
                                            "IMG_0008.JPG"};
    for (Moment moment : {Moment::MidPicture, Moment::LastBlockServed, Moment::FileNamed, Moment::MarkSent})
        for (bool endAtOnce : {true, false})
            for (bool hostBack : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "moment " << int(moment) << (endAtOnce ? ", ended at once" : ", ended later")
                                                  << (hostBack ? ", a new host at once" : ""));
                NewConnection();
                std::vector<uint32_t> selection;
                for (const std::string& name : names)
                    selection.push_back(Handle(name));
                gLoss.serve = pVKSendPTPCommand;
                pVKSendPTPCommand = ThroughHost;
                fs::remove_all(target.path());
                fs::create_directories(target.path());
                gLoss.lost = false;
                gLoss.inFlight = false;
                gLoss.hostBack = hostBack;
                gLoss.marked.clear();
                std::atomic<UInt32> picture{0}, blocks{0};
                std::atomic<bool> told{false};
                UInt32 notImported = 0;
                hooks.onFile = [&](UInt32 now) {
                    picture = now;
                    blocks = 0;
                };
                // The host goes; the removal reads the count; a stop at once comes with it.
                auto lose = [&] {
                    if (gLoss.lost.exchange(true))
                        return;
                    notImported = lb->tellPicturesNotImported();
                    if (endAtOnce) {
                        lb->clearWaiting();
                        lb->mbStopHL = 1;
                        lb->mAbortFlg = 1;
                    }
                    told = true;
                };
                gLoss.beforeSend = [&](uint16_t code) {
                    if (picture == 5 && code == ptp::op::GetPartialObjectEx && ++blocks == 2 &&
                        moment == Moment::MidPicture) {
                        gLoss.inFlight = true;
                        lose();
                    }
                };
                gLoss.afterServed = [&](uint16_t code) {
                    if (picture == 5 && code == ptp::op::GetPartialObjectEx && blocks == 4 &&
                        moment == Moment::LastBlockServed)
                        lose();
                    if (picture == 5 && code == ptp::op::SetObjectArchive && moment == Moment::MarkSent)
                        lose();
                };
                hooks.onPercent = [&](const std::string& text) {
                    if (picture == 5 && text == "100 %" && moment == Moment::FileNamed)
                        lose();
                };
                camera->SetSelection(selection);
                ++lb->mWaitViewCount;
                lb->divergenceByType(1, 0, 0);
                ASSERT_TRUE(Until([&] { return bool(told); }));
                if (!endAtOnce) {
                    ASSERT_TRUE(Until([&] { return !lb->mbGetImageThreadRun || lb->mHdlNum == 0; }));
                }
                // The program's end, as the SDK connection's stop does it.
                lb->clearWaiting();
                lb->mbStopHL = 1;
                lb->mAbortFlg = 1;
                lb->stopTransferThreadAndWait();
                gLoss.beforeSend = gLoss.afterServed = nullptr;
                hooks.onFile = nullptr;
                hooks.onPercent = nullptr;

                UInt32 landed = 0;
                std::set<uint32_t> whole;
                for (size_t i = 0; i < names.size(); ++i)
                    if (LandedWhole(names[i])) {
                        ++landed;
                        whole.insert(selection[i]);
                    }
                EXPECT_GE(landed, 4u) << "the pictures before the last are whole";
                EXPECT_EQ(FilesWritten(), landed) << "nothing but whole pictures stays";
                EXPECT_EQ(notImported, names.size() - landed) << "the alert's count is what was asked less what landed";
                for (uint32_t h : gLoss.marked)
                    EXPECT_TRUE(whole.count(h)) << "the camera marked a picture not whole on the disk: " << h;
                pVKSendPTPCommand = gLoss.serve;
            }
}

// A request of another transfer type while an import runs: the running request's pictures are
// each taken as it asked (none dropped, none made the desktop picture, none printed), and the
// later request's picture as the later one asked.
TEST_F(TransferThreads, ALaterRequestsTypeLeavesTheRunningRequestsPictures) {
    struct Case {
        const char* what;
        UInt32 type;
        size_t files;
        int desktopPictures, printed;
    } cases[] = {{"a type not handled", 5, 3, 0, 0}, {"a desktop picture", 4, 4, 1, 0}, {"a print", 11, 4, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewConnection();
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        hooks.desktopPictures = 0;
        hooks.printed = 0;
        std::atomic<bool> askedAgain{false};
        hooks.onFile = [&](UInt32) {
            if (!askedAgain.exchange(true))
                lb->handleEvent(ptp::ev::TransferRequest, c.type, Handle("IMG_0008.JPG"), 0);
        };
        camera->SetSelection({Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG"), Handle("IMG_0006.JPG")});
        lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
        ASSERT_TRUE(Until([&] { return askedAgain && lb->mHdlNum == 0 && !lb->mbAnime; }));
        lb->stopTransferThreadAndWait();
        hooks.onFile = nullptr;
        for (const char* name : {"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"})
            EXPECT_TRUE(LandedWhole(name)) << name;
        EXPECT_EQ(FilesWritten(), c.files);
        EXPECT_EQ(hooks.desktopPictures, c.desktopPictures);
        EXPECT_EQ(hooks.printed, c.printed);
    }
}

// A request whose pictures the camera lists while the running batch is failing (its failure
// told, the batch not yet ended): they are queued and counted together, so the failure drops
// and tells them all, and no batch runs over a queue that holds nothing: the camera hears of no
// picture, and every picture asked is told.
TEST_F(TransferThreads, ARequestCountedAsABatchFailsIsDroppedWholeAndTold) {
    Refuse(ptp::op::GetObjectInfo, 1, vkResult(0x0C002002));
    // The failure's alert holds the batch until the test lets it go.
    std::promise<void> held, letGo, failed;
    std::shared_future<void> letGoSeen = letGo.get_future().share();
    std::atomic<bool> holding{false}, idle{false};
    hooks.onNotRead = [&] {
        if (holding.exchange(true))
            return;
        held.set_value();
        EXPECT_EQ(letGoSeen.wait_for(60s), std::future_status::ready);
    };
    hooks.onMode = [&](int mode) {
        if (mode == 0 && !idle.exchange(true))
            failed.set_value();
    };
    lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0004.JPG"), 0);
    ASSERT_EQ(held.get_future().wait_for(60s), std::future_status::ready);
    // The second request names one picture past what one import takes: its alert comes once its
    // list is queued, and the failing batch ends meanwhile.
    std::vector<uint32_t> selection;
    for (size_t i = 0; i < kHLQueueEntries + 1; ++i)
        selection.push_back(Handle("IMG_000" + std::to_string(5 + i % 4) + ".JPG"));
    camera->SetSelection(selection);
    auto failedSeen = failed.get_future();
    hooks.onNotOffered = [&] {
        letGo.set_value();
        EXPECT_EQ(failedSeen.wait_for(60s), std::future_status::ready);
    };
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    hooks.onNotOffered = nullptr;
    ASSERT_TRUE(Until([&] { return lb->mHdlNum == 0 && !lb->mbAnime; }));
    lb->stopTransferThreadAndWait();
    pVKSendPTPCommand = gServe;
    hooks.onNotRead = nullptr;
    hooks.onMode = nullptr;
    EXPECT_TRUE(camera->ProgressNotices().empty()) << camera->ProgressNotices().size() << " notices";
    EXPECT_EQ(FilesWritten(), 0u);
    UInt32 told = 0;
    for (UInt32 n : hooks.notRead)
        told += n;
    for (UInt32 n : hooks.notOffered)
        told += n;
    EXPECT_EQ(told, 1 + selection.size()) << ::testing::PrintToString(hooks.notRead);
    EXPECT_EQ(lb->picturesNotImported(), 0u);
    EXPECT_EQ(lb->queuedCount(), 0u);
}

// The person answers the disk-full alert, with room made, and the camera asks again before the
// import the full disk stopped has done: the pictures the alert counted were dropped before it,
// and the new request's picture is imported.
TEST_F(TransferThreads, ARequestAfterTheDiskFullAlertIsAnsweredIsTaken) {
    std::atomic<UInt64> room{1000};
    lb->freeSpaceInDirectry = [&](const std::string&) { return UInt64(room); };
    std::atomic<bool> askedAgain{false};
    hooks.onDiskFull = [&] {
        if (askedAgain.exchange(true))
            return;
        room = UInt64(1) << 40;
        lb->gHddOverFlg = 0;
        lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0008.JPG"), 0);
    };
    lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0004.JPG"), 0);
    EXPECT_TRUE(Until([&] { return askedAgain && LandedWhole("IMG_0008.JPG") && lb->mHdlNum == 0; }));
    lb->stopTransferThreadAndWait();
    hooks.onDiskFull = nullptr;
    EXPECT_EQ(hooks.diskFull, std::vector<UInt32>{1});
    EXPECT_EQ(FilesWritten(), 1u);
}

// The disk-full alert ends the series, answered with room made: over USB the answer tells the
// hub the program is idle, and the series' end tells it nothing more; a network camera stays
// until the answer (its requests under the alert still reach the program) and then goes back to
// its host.
TEST_F(TransferThreads, TheDiskFullAlertEndsTheSeriesOnceAndANetworkCameraStaysUntilItIsAnswered) {
    for (const bool wireless : {false, true}) {
        SCOPED_TRACE(wireless);
        NewConnection();
        lb->gWirelessConnectFlg = wireless;
        // Room as the import begins, none left for its picture.
        auto asks = std::make_shared<std::atomic<int>>(0);
        lb->freeSpaceInDirectry = [asks](const std::string&) { return (*asks)++ == 0 ? UInt64(1) << 40 : UInt64(1000); };
        ClearHub();
        hooks.diskFull.clear();
        hooks.onDiskFull = [&] { lb->gHddOverFlg = 0; };  // the person's answer
        lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0004.JPG"), 0);
        ASSERT_TRUE(Until([&] { return hooks.diskFull.size() == 1 && hooks.viewerClosed > 0; }));
        // Long past the viewer's 2.0 s after a series.
        const vardo::MonoDuration answered = clock.Now();
        ASSERT_TRUE(Until([&] { return clock.Now() - answered >= std::chrono::seconds(5); }));
        lb->stopTransferThreadAndWait();
        hooks.onDiskFull = nullptr;
        std::vector<std::string> heard = {"mode 1", "mode 1", "disk-full alert"};
        if (wireless)
            heard.push_back("camera unloaded");
        EXPECT_EQ(hooks.hub.Calls(), heard);
        EXPECT_EQ(FilesWritten(), 0u);
    }
}

// A picture of a transfer type not handled, queued before one that is, in one batch: it leaves
// the queue alone, and the picture after it is imported.
TEST_F(TransferThreads, APictureOfAnUnhandledTypeLeavesThePictureAfterItToBeImported) {
    ASSERT_TRUE(lb->queueHandle(Handle("IMG_0004.JPG"), nullptr, 5));
    ASSERT_TRUE(lb->queueHandle(Handle("IMG_0005.JPG"), nullptr, 1));
    lb->mHdlNum = 2;
    lb->startTransferThread(true);
    ASSERT_TRUE(Until([&] { return lb->mHdlNum == 0 && camera->ProgressNotices().size() == 1; }));
    EXPECT_TRUE(LandedWhole("IMG_0005.JPG"));
    EXPECT_EQ(FilesWritten(), 1u);
    EXPECT_EQ(lb->queuedCount(), 0u);
}

// A count of pictures waiting with nothing queued ends the batch: the camera hears of no
// picture, nothing is written, and the count is back to none.
TEST_F(TransferThreads, ACountWithNothingQueuedEndsTheBatch) {
    // A picture imported first: the engine still holds it as the last taken.
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0004.JPG"), 0);
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 1 && lb->mHdlNum == 0 && !lb->mbAnime; }));
    lb->stopTransferThreadAndWait();
    lb->mbStopHL = 0;
    lb->mAbortFlg = 0;
    lb->mHdlNum = 2;
    lb->startTransferThread(true);
    ASSERT_TRUE(Until([&] { return lb->mHdlNum == 0 && !lb->mbAnime; }));
    lb->stopTransferThreadAndWait();
    EXPECT_EQ(camera->ProgressNotices().size(), 1u) << "the camera heard of a picture no one took";
    EXPECT_EQ(FilesWritten(), 1u);
}

// A batch another request joined fails: the series is over with both requests, and the next
// request, which names no picture, tells the hub the program is idle.
TEST_F(TransferThreads, AFailedBatchAnotherRequestJoinedEndsTheSeriesForBoth) {
    Refuse(ptp::op::HL_NotifyProgress, 2, vkResult(0x0C002002));
    std::atomic<bool> askedAgain{false};
    hooks.onFile = [&](UInt32) {
        if (!askedAgain.exchange(true))
            lb->handleEvent(ptp::ev::TransferRequest, 1, Handle("IMG_0008.JPG"), 0);
    };
    camera->SetSelection({Handle("IMG_0004.JPG"), Handle("IMG_0005.JPG"), Handle("IMG_0006.JPG")});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    ASSERT_TRUE(Until([&] { return askedAgain && !lb->mbGetImageThreadRun; }));
    lb->stopTransferThreadAndWait();
    hooks.onFile = nullptr;
    pVKSendPTPCommand = gServe;
    lb->mbStopHL = 0;
    lb->mAbortFlg = 0;
    ClearHub();
    camera->SetSelection({});
    lb->handleEvent(ptp::ev::TransferRequest, 1, 0, 0);
    EXPECT_EQ(hooks.hub.Calls(), (std::vector<std::string>{"mode 1", "mode 0"}));
}

// The viewer's wait after a series: 2.0 s, then its close; pictures already counted (a request
// whose end of the wait came before the wait began) end it at once, the viewer left as it is.
struct TimedBundle : LoadBundle {
    using LoadBundle::LoadBundle;
    using LoadBundle::startTimer;
};

TEST_F(TransferThreads, TheViewersWaitEndsAtOnceWhenPicturesWait) {
    for (const UInt32 waiting : {0u, 1u}) {
        SCOPED_TRACE(waiting);
        ClearHub();
        TimedBundle timed(&hooks);
        timed.mHdlNum = waiting;
        std::atomic<bool> done{false};
        std::thread wait([&] {
            timed.startTimer();
            done = true;
        });
        const bool ended = Until([&] { return bool(done); });
        wait.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(hooks.hub.Calls(), waiting ? std::vector<std::string>{} : std::vector<std::string>{"viewer closed"});
    }
}

TEST_F(TransferThreads, AStopWaitsForTheThreadAndANewRequestKeepsTheViewer) {
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0004.JPG"), 0);
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 1; }));
    // A new request within the 2.0 s keeps the viewer open.
    clock.Advance(1s);
    ++lb->mWaitViewCount;
    lb->divergenceByType(1, Handle("IMG_0005.JPG"), 0);
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 2; }));
    EXPECT_EQ(hooks.viewerClosed, 0);
    // The stop returns only when the thread has ended.
    std::thread stopper([&] { lb->stopTransferThreadAndWait(); });
    while (lb->mbGetImageThreadRun) {
        clock.Advance(10ms);
        std::this_thread::sleep_for(1ms);
    }
    stopper.join();
    EXPECT_EQ(lb->mbGetImageThreadRun, 0);
}

} // namespace

namespace {

TEST(ProgressTitle, TheMakersNameIsCutOnlyFromANameLongEnough) {
    struct Case {
        const char* model;
        const char* shown;
    } cases[] = {{"Vardo Test Camera", "Test Camera"}, {"Vardo ", ""}, {"Cam", "Cam"}, {"", ""}, {"Vardo", "Vardo"}};
    for (const Case& c : cases)
        EXPECT_EQ(LoadBundle::ProgressTitleModel(c.model), c.shown) << c.model;
}

} // namespace
