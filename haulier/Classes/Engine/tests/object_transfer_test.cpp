// The per-object transfer against the simulated camera through the test binding: files land
// byte-identical in the folder layout asked for, blocks go in the phases the camera expects,
// and a camera that lies (short blocks, inflated counts, hostile names and dates, thumbnails
// beyond their movie) fails its object without leaving a partial file or writing elsewhere.
#include "haulier/Classes/Engine/LoadBundle.h"
#include "haulier/Classes/Engine/THMResource.h"
#include "testing/haulier/SimBinding.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/TestSupport.h"

#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using DT = simcam::CameraDescription::DirectTransfer;

struct Sent {
    uint16_t code;
    std::vector<uint32_t> params;
};
std::vector<Sent> gSent;
VKSendPTPCommandProc gInner = nullptr;
std::function<void(uint16_t)> gOnSend;  // told of each command before it goes
// The SDK answers this operation's run number `at` (from 1) with `result`, as a camera pulled out
// in the middle of a picture gives it, without the camera seeing it.
struct FailedSend {
    uint16_t code = 0;
    int at = 0;
    vkResult result = 0;
} gFail;
// The SDK's answer to this operation's run number `at` (from 1) loses its last `less` bytes, as a
// read the camera cut short gives it.
struct CutSend {
    uint16_t code = 0;
    int at = 0;
    uint32_t less = 0;
} gCut;

vkResult Spy(vkHSource source, const void* command, uint32_t commandSize, void* response, uint32_t responseSize,
             uint32_t* usedSize) {
    const auto* in = static_cast<const _IW_PTP_VENDOR_DATA_IN*>(command);
    Sent s;
    s.code = in->OperationCode;
    uint32_t params[5];
    std::memcpy(params, reinterpret_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, Params), 20);
    uint32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, NumParams), 4);
    s.params.assign(params, params + std::min<uint32_t>(n, 5));
    gSent.push_back(s);
    if (gOnSend)
        gOnSend(s.code);
    if (s.code == gFail.code && --gFail.at == 0)
        return gFail.result;
    const vkResult r = gInner(source, command, commandSize, response, responseSize, usedSize);
    if (r == 0 && usedSize && s.code == gCut.code && --gCut.at == 0)
        *usedSize -= std::min(*usedSize, gCut.less);
    return r;
}

struct Hooks : HLEngineHooks {
    std::vector<std::string> alerts, percents;
    void showAlert(const char* key) override { alerts.push_back(key); }
    void showModalAlert(const char* key) override { alerts.push_back(key); }
    void showWriteFailure(const std::string& folder, OSErr why) override {
        alerts.push_back("write failure in " + folder + ": " + std::to_string(why));
    }
    void showDiskFull(const std::string& folder, UInt32 notImported) override {
        alerts.push_back("disk full in " + folder + ": " + std::to_string(notImported) + " not imported");
    }
    void showReadFailure(UInt32 notImported) override {
        alerts.push_back("not read: " + std::to_string(notImported) + " not imported");
    }
    void progressPercent(const std::string& text) override {
        percents.push_back(text);
        if (onPercent)
            onPercent(text);
    }
    std::function<void(const std::string&)> onPercent;
    int getRuntimeTypeProperty(const std::string&, UInt16* degrees) override {
        *degrees = degreesToReport;
        return 0;
    }
    UInt16 degreesToReport = 0;
};

class ObjectTransfer : public ::testing::Test {
protected:
    void Open(uint32_t blockSize = 1000, DT kind = DT::Ex2) {
        if (!fs::exists(card / "DCIM"))
            simcamtest::MakeCard(card.path());
        simcam::CameraDescription d;
        d.vendorExtension = true;
        d.directTransfer = kind;
        d.downloadBlockSize = blockSize;
        d.eventEmulateMode = 1;
        binding.reset();
        camera = std::make_unique<simcam::Camera>(card.path(), d);
        binding = std::make_unique<hltest::SimBinding>(*camera);
        gInner = pVKSendPTPCommand;
        pVKSendPTPCommand = Spy;
        gSent.clear();
        lb = std::make_unique<LoadBundle>(&hooks);
        lb->sendCommand().setvkHSource(binding->Source());
        lb->mTargetFolder = target.path();
        lb->freeSpaceInDirectry = [this](const std::string&) { return freeSpace; };
        lb->loadBlockSize();
        gSent.clear();
    }
    void TearDown() override {
        gFail = {};
        gCut = {};
        lb.reset();
        binding.reset();
    }
    uint32_t Handle(const std::string& rel) { return camera->HandleOf(rel).value_or(0); }
    // Puts a file of n bytes on the card; its handle.
    uint32_t PutFile(const std::string& rel, size_t n) {
        simcam::Bytes bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = uint8_t(i * 7 + 3);
        fs::create_directories((fs::path(card.path()) / rel).parent_path());
        simcamtest::WriteAll(card / rel, bytes);
        return camera->AddObjectFromFile(rel).value_or(0);
    }
    // The camera's fault and the SDK's failed answer for the next transfer, into an empty
    // target folder with no alert said yet.
    void Arm(const std::function<void(simcam::Camera&)>& fault, FailedSend send, CutSend cut = {}) {
        if (fault)
            fault(*camera);
        gFail = send;
        gCut = cut;
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        hooks.alerts.clear();
    }
    int Transfer(uint32_t handle, bool normal = true) {
        lb->queueHandle(handle);
        return lb->getObjectInfoSet(normal);
    }
    std::vector<std::string> FilesUnder(const std::string& root) {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::vector<uint32_t>> BlocksSent() {
        std::vector<std::vector<uint32_t>> out;
        for (auto& s : gSent)
            if (s.code == ptp::op::GetPartialObjectEx)
                out.push_back(s.params);
        return out;
    }

    simcamtest::TempDir card, target;
    Hooks hooks;
    uint64_t freeSpace = 1ull << 40;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<hltest::SimBinding> binding;
    std::unique_ptr<LoadBundle> lb;
};

TEST_F(ObjectTransfer, StillsAndMoviesLandByteIdenticalInTheirFolderLayout) {
    struct Case {
        int type;
        const char* folder;
    } cases[] = {{0, "2005_12_31"}, {1, "2005/12"}, {2, "2005/2005_12_31"}, {3, "2005/12/2005_12_31"}, {7, "2005_12_31"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Open();
        camera->WithFaults([](simcam::Faults& f) { f.declaredCaptureDate = "20051231T235959"; });
        lb->mFolderNameType = c.type;
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        // The camera's archive bit set on each (not yet backed up); a transfer clears it.
        for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI"})
            binding->Door().Transact(ptp::op::SetObjectArchive, {Handle(std::string("DCIM/100VARDO/") + name), 1});
        ASSERT_EQ(camera->ArchivedHandles().size(), 3u);
        for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI"}) {
            std::string rel = std::string("DCIM/100VARDO/") + name;
            ASSERT_EQ(Transfer(Handle(rel)), 0) << name;
            std::string written = target / (std::string(c.folder) + "/" + name);
            EXPECT_EQ(simcamtest::ReadAll(written), simcamtest::ReadAll(card / rel)) << written;
        }
        // Marked as transferred, each display record filled in turn (version 1).
        EXPECT_TRUE(camera->ArchivedHandles().empty());
        EXPECT_EQ(lb->mDisp_Params_Index, 3u);
    }
    // The same name again takes the next free suffix; nothing is overwritten.
    ASSERT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), 0);
    ASSERT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), 0);
    EXPECT_TRUE(fs::exists(target / "2005_12_31/IMG_0001_1.JPG"));
    EXPECT_TRUE(fs::exists(target / "2005_12_31/IMG_0001_2.JPG"));
}

// The count of pictures not imported (what the alert names when the camera is pulled out) no
// longer holds a picture once it is whole under its name, though the request's count is only
// lowered after the pause that follows its last block.
TEST_F(ObjectTransfer, APictureWholeOnTheDiskIsNoLongerCountedAsNotImported) {
    Open(1000);
    const uint32_t handle = PutFile("DCIM/100VARDO/IMG_0100.JPG", 3500);  // four blocks
    lb->mHdlNum = 1;
    std::vector<std::pair<uint16_t, UInt32>> seen;
    gOnSend = [&](uint16_t code) { seen.emplace_back(code, lb->picturesNotImported()); };
    ASSERT_EQ(Transfer(handle), 0);
    gOnSend = nullptr;
    auto countAt = [&](uint16_t code) {
        for (const auto& [c, count] : seen)
            if (c == code)
                return int(count);
        return -1;
    };
    EXPECT_EQ(countAt(ptp::op::GetPartialObjectEx), 1) << "waiting while its blocks come";
    EXPECT_EQ(countAt(ptp::op::SetObjectArchive), 0) << "whole on the disk";
    EXPECT_EQ(lb->picturesNotImported(), 0u);
    // Its request done, the next picture asked for counts in full.
    lb->pictureLeavesCount();
    EXPECT_EQ(lb->mHdlNum, 0u);
    lb->mHdlNum = 1;
    EXPECT_EQ(lb->picturesNotImported(), 1u);
}

// The 0.1 s pause after an object's last block runs from the block's arrival: what follows it
// on the disk and on the screen (the file's flush and naming, the progress shown) lies inside
// the pause, not before it.
TEST_F(ObjectTransfer, ThePauseAfterTheLastBlockRunsFromItsArrival) {
    vardo::ManualClock clock;
    Open(1000);
    const uint32_t handle = PutFile("DCIM/100VARDO/IMG_0100.JPG", 3500);  // four blocks
    vardo::MonoDuration lastBlock{}, archive{};
    bool namedAtMark = false;
    std::atomic<bool> archived{false};
    gOnSend = [&](uint16_t code) {
        if (code == ptp::op::GetPartialObjectEx)
            lastBlock = clock.Now();
        if (code == ptp::op::SetObjectArchive) {
            archive = clock.Now();
            for (const std::string& f : FilesUnder(target.path()))
                namedAtMark = namedAtMark || fs::path(f).filename() == "IMG_0100.JPG";
            archived = true;
        }
    };
    // The work after the last block takes the whole pause on the clock; nothing else turns it.
    hooks.onPercent = [&](const std::string& text) {
        if (text == "100 %")
            clock.Advance(std::chrono::milliseconds(100));
    };
    std::thread transfer([&] { EXPECT_EQ(Transfer(handle), 0); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!archived && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool markedInTime = archived;
    if (!markedInTime)
        clock.Advance(std::chrono::seconds(1));  // a pause that began late ends, and the thread with it
    transfer.join();
    gOnSend = nullptr;
    hooks.onPercent = nullptr;
    ASSERT_TRUE(markedInTime) << "the archive mark waited for a pause begun after the file was named";
    EXPECT_EQ(archive - lastBlock, std::chrono::milliseconds(100));
    EXPECT_TRUE(namedAtMark) << "the camera's mark came before the file was whole under its name";
}

TEST_F(ObjectTransfer, BlocksGoInTheCamerasPhases) {
    Open(65536);
    struct Case {
        size_t size;
        std::vector<std::vector<uint32_t>> blocks;  // offset, length, phase
        std::vector<std::string> percents;
    } cases[] = {
        {10, {{0, 10, 0}}, {"0 %", "100 %"}},
        {65536, {{0, 65536, 0}}, {"0 %", "100 %"}},
        {131072, {{0, 65536, 1}, {65536, 65536, 3}}, {"0 %", "50 %", "100 %"}},
        {131073, {{0, 65536, 1}, {65536, 65536, 2}, {131072, 1, 3}}, {"0 %", "33 %", "66 %", "100 %"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string rel = "DCIM/101TEST/F" + std::to_string(n++) + ".JPG";
        uint32_t h = PutFile(rel, c.size);
        gSent.clear();
        hooks.percents.clear();
        ASSERT_EQ(Transfer(h), 0);
        std::vector<std::vector<uint32_t>> got;
        for (auto& b : BlocksSent())
            got.push_back({b[1], b[2], b[3]});
        EXPECT_EQ(got, c.blocks);
        EXPECT_EQ(hooks.percents, c.percents);
    }
    // An empty queue answers 0 and sends nothing.
    gSent.clear();
    EXPECT_EQ(lb->getObjectInfoSet(true), 0);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ObjectTransfer, AnAbortClosesTheCamerasReadAndLeavesNoFile) {
    Open(65536);
    uint32_t h = PutFile("DCIM/101TEST/BIG.JPG", 200000);
    lb->mAbortFlg = 1;
    EXPECT_EQ(Transfer(h), 0);
    // Before the first block: one closing read of length 0, phase 3, at the first block's end.
    std::vector<std::vector<uint32_t>> expected = {{h, 65536, 0, 3}};
    EXPECT_EQ(BlocksSent(), expected);
    EXPECT_EQ(FilesUnder(target.path()), std::vector<std::string>{});
}

// An abort that comes between two blocks, before a middle or the last one went: the read the
// first block opened is closed where it stopped, so the camera serves the next picture.
TEST_F(ObjectTransfer, AnAbortBetweenBlocksClosesTheReadTheFirstOpened) {
    Open(65536);
    const uint32_t next = PutFile("DCIM/101TEST/NEXT.JPG", 70000);
    int n = 0;
    for (const size_t size : {size_t(200000), size_t(131072)}) {  // a middle block next; the last
        SCOPED_TRACE(size);
        const uint32_t h = PutFile("DCIM/101TEST/CUT" + std::to_string(n++) + ".JPG", size);
        hooks.onPercent = [&](const std::string& percent) {
            if (percent != "0 %")
                lb->mAbortFlg = 1;
        };
        gSent.clear();
        EXPECT_EQ(Transfer(h), 0);
        hooks.onPercent = nullptr;
        const std::vector<std::vector<uint32_t>> expected = {{h, 0, 65536, 1}, {h, 65536, 0, 3}};
        EXPECT_EQ(BlocksSent(), expected);
        EXPECT_EQ(FilesUnder(target.path()), std::vector<std::string>{});
        lb->mAbortFlg = 0;
        EXPECT_EQ(Transfer(next), 0);
        EXPECT_TRUE(hooks.alerts.empty()) << hooks.alerts.front();
        ASSERT_EQ(FilesUnder(target.path()).size(), 2u);
        fs::remove_all(fs::path(target.path()) / FilesUnder(target.path()).front());
    }
}

TEST_F(ObjectTransfer, BlockSizeFromTheCameraIsBounded) {
    struct Case {
        uint32_t camera;
        uint32_t used;
    } cases[] = {{0x8000, 0x8000}, {0, kHLDefaultBlockSize}, {64u << 20, kHLMaxBlockSize}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        Open(c.camera);
        EXPECT_EQ(lb->mPartialSize, c.used);
    }
}

TEST_F(ObjectTransfer, HostileCamerasFailTheirObjectAndLeaveNothing) {
    const std::string today = [] {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char day[16];
        std::strftime(day, sizeof day, "%Y_%m_%d", &tm);
        return std::string(day);
    }();
    struct Case {
        const char* what;
        std::function<void(simcam::Faults&)> fault;
        int result;
        std::vector<std::string> left;  // below the target folder afterwards
    };
    const Case cases[] = {
        {"short block", [](simcam::Faults& f) { f.shortBlock = 100; }, -1, {}},
        {"name that is a parent", [](simcam::Faults& f) { f.declaredFilename = ".."; }, -1, {}},
        {"empty name", [](simcam::Faults& f) { f.declaredFilename = ""; }, -1, {}},
        {"name with a path", [](simcam::Faults& f) { f.declaredFilename = "../../etc/passwd"; }, 0,
         {"2005_12_31/", "2005_12_31/passwd"}},
        {"count above the bytes sent", [](simcam::Faults& f) { f.blockCountExcess = 5000; }, 0,
         {"2005_12_31/", "2005_12_31/IMG_0001.JPG"}},
        // A date that is no day of the calendar gives the import's day.
        {"date with letters", [](simcam::Faults& f) { f.declaredCaptureDate = "20XX1231T000000"; }, 0,
         {today + "/", today + "/IMG_0001.JPG"}},
        {"month 13, day 99", [](simcam::Faults& f) { f.declaredCaptureDate = "20261399T000000"; }, 0,
         {today + "/", today + "/IMG_0001.JPG"}},
        {"year 0", [](simcam::Faults& f) { f.declaredCaptureDate = "00000101T000000"; }, 0,
         {today + "/", today + "/IMG_0001.JPG"}},
        {"no date", [](simcam::Faults& f) { f.declaredCaptureDate = ""; }, 0,
         {"1970_01_01/", "1970_01_01/IMG_0001.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        lb->mbVersion2 = 1;  // the object's bytes are also kept for the preview
        lb->mbPreview = 1;
        camera->WithFaults([&](simcam::Faults& f) {
            f.declaredCaptureDate = "20051231T235959";
            c.fault(f);
        });
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        EXPECT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), c.result);
        EXPECT_EQ(FilesUnder(target.path()), c.left);
        if (c.result == 0) {
            // What was written is the camera's file, however its count lied.
            std::string file = target / c.left.back();
            EXPECT_EQ(simcamtest::ReadAll(file), simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0001.JPG"));
            std::lock_guard<std::mutex> lock(gViewlock);
            EXPECT_EQ(DispParamsAt(0).imageData, simcamtest::ReadAll(file));
        }
    }
    // Nothing was ever written beside the target folder.
    EXPECT_FALSE(fs::exists(fs::path(target.path()).parent_path() / "passwd"));
}

TEST_F(ObjectTransfer, AStillsBytesAreKeptOnlyForVersionTwosPreviewWhenItIsShown) {
    struct Case {
        char version2, preview;
        bool kept;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version2 " << int(c.version2) << " preview " << int(c.preview));
        Open(1000);
        lb->mbVersion2 = c.version2;
        lb->mbPreview = c.preview;
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        ASSERT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), 0);
        simcam::Bytes bytes = simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0001.JPG");
        std::lock_guard<std::mutex> lock(gViewlock);
        EXPECT_EQ(DispParamsAt(0).imageData, c.kept ? bytes : simcam::Bytes());
        EXPECT_FALSE(DispParamsAt(0).imagePath.empty());  // the file is written either way
    }
}

TEST_F(ObjectTransfer, AMoviesThumbnailGoesIntoItsResourceForkWhenItLiesInsideIt) {
    Open();
    uint32_t movie = Handle("DCIM/100VARDO/MOV_0003.AVI");
    ASSERT_EQ(Transfer(movie), 0);
    std::string written;
    for (auto& f : FilesUnder(target.path()))
        if (f.ends_with("MOV_0003.AVI"))
            written = target / f;
    ASSERT_FALSE(written.empty());
    FSSpec spec;
    ASSERT_EQ(uni2FSRef(written, &spec), noErr);
    SInt16 ref = FSpOpenResFile(&spec, fsRdPerm);
    ASSERT_NE(ref, -1);
    {
        StCurResFile current(ref);
        ::Handle h = Get1Resource(kTHMResourceType, kTHMResourceID);
        ASSERT_NE(h, nullptr);
        simcam::Bytes thm(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
        EXPECT_EQ(thm, simcamtest::ReadAll(card / "DCIM/100VARDO/MOV_0003.THM"));
        EXPECT_EQ(DispParamsAt(0).imageData, thm);
    }
    CloseResFile(ref);

}

// A thumbnail that ends where its movie ends lies inside it, and is taken.
TEST_F(ObjectTransfer, AThumbnailEndingWithItsMovieIsTaken) {
    Open();
    const std::string rel = "DCIM/101TEST/MOV_0011.AVI";
    fs::create_directories((fs::path(card.path()) / rel).parent_path());
    simcamtest::WriteAll(card / rel, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
    const simcam::Bytes thm = {0xFF, 0xD8, 7, 8, 9, 10, 0xFF, 0xD9};
    ASSERT_TRUE(simcam::AddMovieThumbnailChunk(card / rel, thm));
    const uint32_t movie = camera->AddObjectFromFile(rel).value_or(0);
    ASSERT_NE(movie, 0u);
    ASSERT_EQ(Transfer(movie), kHLObjectOK);
    EXPECT_EQ(DispParamsAt(0).imageData, thm);
}

// A movie the camera gives no thumbnail for lands whole without one, as a picture that went
// well: the camera will not say where its thumbnail lies (a movie with none, or its answer
// refused), says it lies beyond the movie, or refuses its read. Nothing is said to the person.
TEST_F(ObjectTransfer, AMovieWithoutAThumbnailLandsWithoutIt) {
    struct Case {
        const char* what;
        std::function<void(simcam::Camera&)> fault;
        FailedSend send;
        bool ownMovie;  // a movie of the test's own without a thumbnail chunk
        CutSend cut = {};
    };
    const Case cases[] = {
        {"a movie with none", nullptr, {}, true},
        {"its place refused", nullptr, {ptp::op::GetPartialObjectInfo, 1, 0x0C002002}, false},
        {"said to lie beyond the movie",
         [](simcam::Camera& c) { c.WithFaults([](simcam::Faults& f) { f.movieThumbnailSkew = 1 << 30; }); }, {}, false},
        {"its read refused", nullptr, {ptp::op::GetPartialObjectEx, 1, 0x0C002002}, false},
        {"its read cut short", nullptr, {}, false, {ptp::op::GetPartialObjectEx, 1, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        std::string rel = "DCIM/100VARDO/MOV_0003.AVI";
        uint32_t movie = Handle(rel);
        if (c.ownMovie) {
            rel = "DCIM/101TEST/MOV_0010.AVI";
            simcam::Bytes avi = {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', ' ', 'J', 'U', 'N', 'K', 4, 0, 0, 0, 1, 2, 3, 4};
            fs::create_directories((fs::path(card.path()) / rel).parent_path());
            simcamtest::WriteAll(card / rel, avi);
            movie = camera->AddObjectFromFile(rel).value_or(0);
            ASSERT_NE(movie, 0u);
        }
        Arm(c.fault, c.send, c.cut);
        ASSERT_EQ(Transfer(movie), kHLObjectOK);
        std::string written;
        for (auto& f : FilesUnder(target.path()))
            if (f.ends_with(fs::path(rel).filename().string()))
                written = target / f;
        ASSERT_FALSE(written.empty()) << ::testing::PrintToString(FilesUnder(target.path()));
        EXPECT_EQ(simcamtest::ReadAll(written), simcamtest::ReadAll(card / rel));
        EXPECT_TRUE(DispParamsAt(0).imageData.empty());
        EXPECT_EQ(hooks.alerts, std::vector<std::string>{});
    }
}

// A target folder nothing may be written into (immutable, or read-only for a program that is not
// root): the object fails, nothing is written, and the alert is told the folder and the reason.
TEST_F(ObjectTransfer, AnUnwritableTargetIsToldWithTheFolderAndTheReason) {
    Open();
    const std::string folder = target.path();
    const bool immutable = vardo::test::RunCommand({"chattr", "+i", folder}).ok();
    if (!immutable)
        ::chmod(folder.c_str(), 0555);
    struct Restore {
        std::string folder;
        bool immutable;
        ~Restore() {
            if (immutable)
                vardo::test::RunCommand({"chattr", "-i", folder});
            ::chmod(folder.c_str(), 0755);
        }
    } restore{folder, immutable};
    if (!immutable && ::geteuid() == 0)
        GTEST_SKIP() << "root without chattr: no folder it may not write into";
    hooks.alerts.clear();
    EXPECT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), kHLObjectFailed);
    EXPECT_EQ(hooks.alerts,
              std::vector<std::string>{"write failure in " + folder + ": " + std::to_string(afpAccessDenied)});
    EXPECT_TRUE(FilesUnder(folder).empty());
}

TEST_F(ObjectTransfer, TheDiskFullHandlingRunsBelowTenMebibytesOrTheObjectsSize) {
    struct Case {
        uint64_t free;
        size_t size;
        int result;
    } cases[] = {{5000000, 4000000, -2}, {20000000, 25000000, -2}, {10485760, 1000, 0}, {10485759, 1000, -2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        Open(1 << 20);
        uint32_t h = PutFile("DCIM/101TEST/D" + std::to_string(n++) + ".JPG", c.size);
        freeSpace = c.free;
        hooks.alerts.clear();
        lb->queueHandle(h);
        lb->queueHandle(h);  // a second handle waits: the disk-full handling drops it
        EXPECT_EQ(lb->getObjectInfoSet(true), c.result);
        if (c.result == -2) {
            // Neither the object in hand nor the one waiting is imported.
            EXPECT_EQ(hooks.alerts, std::vector<std::string>{"disk full in " + target.path() + ": 2 not imported"});
            EXPECT_EQ(lb->queuedCount(), 0u);
            auto notices = camera->ProgressNotices();
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ(notices.back(), std::make_pair(0u, 0u));
        }
    }
}

// A picture the camera does not give (its description refused or naming no plain file, the
// start of its read or a block refused, a block cut short) fails with nothing left of it, and the person hears how many pictures of the import
// that costs (the one in hand at least); one lost with the camera is left to the camera's
// removal, which counts it among those not imported.
TEST_F(ObjectTransfer, APictureTheCameraDoesNotGiveIsToldAndLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void(simcam::Camera&)> fault;
        FailedSend send;
        uint32_t waiting;  // the requests' pictures not yet imported, the one in hand among them
        std::vector<std::string> alerts;
        CutSend cut = {};
    };
    const Case cases[] = {
        {"description refused", [](simcam::Camera& c) { c.ForceResponse(ptp::op::GetObjectInfo, 0x2002); }, {}, 2,
         {"not read: 2 not imported"}},
        {"description cut short", nullptr, {}, 2, {"not read: 2 not imported"}, {ptp::op::GetObjectInfo, 1, 10}},
        {"named as a parent folder",
         [](simcam::Camera& c) { c.WithFaults([](simcam::Faults& f) { f.declaredFilename = ".."; }); }, {}, 1,
         {"not read: 1 not imported"}},
        {"read refused at its start",
         [](simcam::Camera& c) { c.ForceResponse(ptp::op::GetPartialObjectInfo, 0x2002); }, {}, 3,
         {"not read: 3 not imported"}},
        {"block refused", [](simcam::Camera& c) { c.ForceResponse(ptp::op::GetPartialObjectEx, 0x2002); }, {}, 0,
         {"not read: 1 not imported"}},
        {"block cut short", [](simcam::Camera& c) { c.WithFaults([](simcam::Faults& f) { f.shortBlock = 100; }); },
         {}, 2, {"not read: 2 not imported"}},
        {"third block refused", nullptr, {ptp::op::GetPartialObjectEx, 3, 0x0C002002}, 1,
         {"not read: 1 not imported"}},
        {"camera gone in the third block", nullptr, {ptp::op::GetPartialObjectEx, 3, kHLErrDeviceGone}, 4, {}},
        {"camera silent in the third block", nullptr, {ptp::op::GetPartialObjectEx, 3, kHLErrNoAnswer}, 4, {}},
        {"device host gone in the third block", nullptr, {ptp::op::GetPartialObjectEx, 3, vkResult(-9900)}, 4, {}},
        {"camera let go after it went", nullptr, {ptp::op::GetPartialObjectEx, 1, kHLNoDevice}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const uint32_t h = PutFile("DCIM/101TEST/R.JPG", 5500);
        Arm(c.fault, c.send, c.cut);
        lb->mHdlNum = c.waiting;
        EXPECT_EQ(Transfer(h), -1);
        EXPECT_EQ(hooks.alerts, c.alerts);
        EXPECT_EQ(FilesUnder(target.path()), std::vector<std::string>{});
    }
}

// The disk-full alert names the folder the pictures go into (~/Pictures when the target folder
// is gone) and counts those not imported: the object in hand, if any, and every one waiting.
TEST_F(ObjectTransfer, TheDiskFullAlertNamesThePicturesFolderAndThoseNotImported) {
    simcamtest::TempDir home;
    const char* before = std::getenv("HOME");
    const std::string kept = before ? before : "";
    setenv("HOME", home.path().c_str(), 1);
    struct Case {
        bool targetGone;
        bool inHand;
        int waiting;
        std::string alert;
    } cases[] = {{false, true, 5, "disk full in " + target.path() + ": 6 not imported"},
                 {true, true, 0, "disk full in " + home.path() + "/Pictures: 1 not imported"},
                 {false, false, 3, "disk full in " + target.path() + ": 3 not imported"},
                 {true, false, 0, "disk full in " + home.path() + "/Pictures: 0 not imported"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        Open();
        if (c.targetGone)
            lb->mTargetFolder = "file://" + home.path() + "/gone/";
        const uint32_t h = Handle("DCIM/100VARDO/IMG_0001.JPG");
        for (int i = 0; i < c.waiting; ++i)
            lb->queueHandle(h);
        hooks.alerts.clear();
        if (c.inHand) {
            freeSpace = 1000;
            EXPECT_EQ(Transfer(h), -2);
        } else {
            lb->processOfHDDoverflows(false);  // a job that finds the disk full at its start
        }
        EXPECT_EQ(hooks.alerts, std::vector<std::string>{c.alert});
        EXPECT_EQ(lb->queuedCount(), 0u);
        freeSpace = 1ull << 40;
    }
    EXPECT_FALSE(fs::exists(home.path() + "/Pictures")) << "nothing is made for a full disk";
    if (before)
        setenv("HOME", kept.c_str(), 1);
    else
        unsetenv("HOME");
}

// The room is measured where the pictures go: on the volume of ~/Pictures when the target
// folder is gone, ~/Pictures being a volume of its own (a small file system made in a user
// namespace); on the home folder's while ~/Pictures is not made.
TEST(FreeSpace, IsThatOfTheVolumeThePicturesGoTo) {
    std::string why;
    const int result = vardo::test::RunInUserNamespace(
        [] {
            const std::string home = "/tmp/home", pictures = home + "/Pictures";
            setenv("HOME", home.c_str(), 1);
            if (mkdir(home.c_str(), 0755) != 0)
                return 2;
            struct statvfs homeVolume{};
            if (statvfs(home.c_str(), &homeVolume) != 0)
                return 3;
            if (hlengine::FreeSpaceOfFolder("/tmp/gone") != UInt64(homeVolume.f_bavail) * homeVolume.f_frsize)
                return 4;
            if (mkdir(pictures.c_str(), 0755) != 0 || mount("tmpfs", pictures.c_str(), "tmpfs", 0, "size=1m") != 0)
                return 5;
            for (const char* target : {"/tmp/gone", "file:///tmp/gone/", "", "/tmp/home/Pictures"})
                if (hlengine::FreeSpaceOfFolder(target) != (1u << 20))
                    return 6;
            if (hlengine::PicturesFolderOf("/tmp/gone") != pictures)
                return 7;
            // A target folder that is one keeps its own volume.
            if (hlengine::FreeSpaceOfFolder("/tmp") == (1u << 20) || hlengine::PicturesFolderOf("file:///tmp") != "/tmp")
                return 8;
            return 0;
        },
        &why);
    if (result == -1)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0);
}

TEST_F(ObjectTransfer, NamesAreNeverOverwrittenAndRotationFollowsTheOrientation) {
    Open();
    // Every suffixed name taken: the object fails and every file stays as it was.
    std::string folder = target / "2005_12_31";
    fs::create_directories(folder);
    simcamtest::WriteAll(folder + "/IMG_0001.JPG", {1, 2, 3});
    for (int n = 1; n <= 9998; ++n)
        std::ofstream(folder + "/IMG_0001_" + std::to_string(n) + ".JPG");
    camera->WithFaults([](simcam::Faults& f) { f.declaredCaptureDate = "20051231T235959"; });
    EXPECT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), -1);
    EXPECT_EQ(simcamtest::ReadAll(folder + "/IMG_0001.JPG"), (simcam::Bytes{1, 2, 3}));
    EXPECT_EQ(fs::file_size(folder + "/IMG_0001_9998.JPG"), 0u);
    fs::remove_all(folder);

    // Orientation in degrees to the viewer's turn; a protected object's file is locked.
    struct Case {
        UInt16 degrees;
        UInt16 angle;
        UInt32 rotation;
    } cases[] = {{90, 1, 270}, {180, 2, 180}, {270, 3, 90}, {0, 0, 0}, {45, 0, 0}};
    uint32_t h = Handle("DCIM/100VARDO/IMG_0002.JPG");
    ASSERT_EQ(binding->Door().Transact(ptp::op::SetObjectProtection, {h, 1}).code, ptp::rc::OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        hooks.degreesToReport = c.degrees;
        UInt32 index = lb->mDisp_Params_Index;
        ASSERT_EQ(Transfer(h), 0);
        EXPECT_EQ(lb->mRotateAngle, c.angle);
        EXPECT_EQ(DispParamsAt(index).rotation, c.rotation);
        struct stat st{};
        ASSERT_EQ(::stat(lb->mImgPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0222, 0u);
    }
}

TEST_F(ObjectTransfer, SoundMemosLandBesideTheirImage) {
    Open(1000, DT::Ex);
    lb->mbBypathSupport = 1;
    camera->WithFaults([](simcam::Faults& f) { f.declaredCaptureDate = "20051231T235959"; });
    // A file of the memo's name already there: the memo takes the next suffix.
    fs::create_directories(target / "2005_12_31");
    simcamtest::WriteAll(target / "2005_12_31/IMG_0001.WAV", {9});
    ASSERT_EQ(Transfer(Handle("DCIM/100VARDO/IMG_0001.JPG")), 0);
    EXPECT_EQ(simcamtest::ReadAll(target / "2005_12_31/IMG_0001_1.WAV"),
              simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0001.WAV"));
    EXPECT_EQ(simcamtest::ReadAll(target / "2005_12_31/IMG_0001.WAV"), simcam::Bytes{9});
    EXPECT_TRUE(lb->mbhasAncData);

    // Version 2 takes the memo its request's entry named when it was queued.
    lb->mbVersion2 = 1;
    fs::remove_all(target.path());
    fs::create_directories(target.path());
    sortFileInfo entry{};
    entry.ObjectHandle = Handle("DCIM/100VARDO/IMG_0001.JPG");
    entry.ancillary = 1;
    entry.anciHandle[0] = Handle("DCIM/100VARDO/IMG_0001.WAV");
    lb->queueHandle(entry.ObjectHandle, &entry);
    ASSERT_EQ(lb->getObjectInfoSet(true), 0);
    EXPECT_EQ(simcamtest::ReadAll(target / "2005_12_31/IMG_0001.WAV"),
              simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0001.WAV"));
}

// A sound memo the camera will not describe is told as a picture not read is; its picture is
// imported as any other, for the photo library.
TEST_F(ObjectTransfer, ASoundMemoTheCameraWillNotDescribeIsTold) {
    struct Case {
        const char* what;
        FailedSend send;
        bool unknownMemo;
    } cases[] = {{"its description refused", {ptp::op::GetObjectInfo, 2, 0x0C002002}, false},
                 {"a memo the camera does not know", {}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(1000);
        lb->mbBypathSupport = 1;
        lb->mbVersion2 = 1;
        Arm(nullptr, c.send);
        sortFileInfo entry{};
        entry.ObjectHandle = Handle("DCIM/100VARDO/IMG_0001.JPG");
        entry.ancillary = 1;
        entry.anciHandle[0] = c.unknownMemo ? 0x7FFF0001u : Handle("DCIM/100VARDO/IMG_0001.WAV");
        lb->queueHandle(entry.ObjectHandle, &entry, 1);
        ASSERT_EQ(lb->getObjectInfoSet(true), kHLObjectOK);
        EXPECT_EQ(hooks.alerts, std::vector<std::string>{"not read: 1 not imported"});
        const std::vector<std::string> files = FilesUnder(target.path());
        ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);  // its folder and the picture
        EXPECT_EQ(simcamtest::ReadAll(target / files[1]), simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0001.JPG"));
        const std::vector<std::string> handed = lb->takeFilesToHandOver();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(fs::path(handed[0]).filename(), "IMG_0001.JPG");
    }
}

} // namespace

namespace {

struct RawHooks : Hooks {
    int getJPEGFormQXM(const std::string& path, std::vector<UInt8>* jpeg) override {
        seen = path;
        *jpeg = preview;
        return preview.empty() ? -1 : 0;
    }
    std::string seen;
    std::vector<UInt8> preview;
};

TEST_F(ObjectTransfer, ARawFileGetsItsPreviewAndARecordStartsEmpty) {
    RawHooks raw;
    raw.preview = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    Open();
    lb->setHooks(&raw);
    lb->gbColorMatching = 1;
    uint32_t h = PutFile("DCIM/100VARDO/IMG_0004.QXM", 5000);
    camera->WithFaults([](simcam::Faults& f) { f.declaredCaptureDate = "20051231T235959"; });
    // A record left from an earlier use of its slot: nothing of it stays.
    DispParamsAt(lb->mDisp_Params_Index).previewPath = "/not/this/transfer.JPG";
    DispParamsAt(lb->mDisp_Params_Index).ready = 1;
    UInt32 index = lb->mDisp_Params_Index;
    ASSERT_EQ(Transfer(h), 0);
    std::string written = target / "2005_12_31/IMG_0004.QXM";
    EXPECT_EQ(simcamtest::ReadAll(written), simcamtest::ReadAll(card / "DCIM/100VARDO/IMG_0004.QXM"));
    EXPECT_EQ(raw.seen, written);
    const HLDispParams& d = DispParamsAt(index);
    EXPECT_EQ(d.format, kFormatRawQXM);
    EXPECT_EQ(d.imageData, raw.preview);
    // The preview beside the raw file is one this transfer wrote.
    EXPECT_EQ(d.previewPath, target / "2005_12_31/IMG_0004.JPG");
    EXPECT_EQ(simcamtest::ReadAll(d.previewPath), raw.preview);
    EXPECT_EQ(d.ready, 0);  // the preview is off
    lb->setHooks(&hooks);
}

} // namespace
