// The camera's jobs through the whole engine on the test clock, with the maker's stand-in
// bundles behind the image routines: desktop-picture jobs of both protocols (an upright copy
// of a turned picture, checked by its pixels), the print request, the storage service's
// configure reply as xmllint reads it, storage jobs of three images in one request and in
// three, the camera's cancel during a storage job, and the end-of-transfer gate.
#include "haulier/Classes/Events/HLAppleEvents.h"
#include "haulier/Classes/Engine/LoadBundle.h"
#include "testing/haulier/Pictures.h"
#include "testing/haulier/SimBinding.h"
#include "haulier/Classes/Engine/tests/support/StandInBundles.h"

#include "ptp/PTPCodes.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DT = simcam::CameraDescription::DirectTransfer;
using vardo::test::RunCommand;

// A recorder standing where the program would be: most overrides note their name in the call log,
// which the tests compare. Overrides can run on the engine's own threads while the test thread
// waits, so the vectors they fill are guarded by the log's mutex.
struct Hooks : hltest::MakerHooks, hltest::CallLog {
    std::vector<std::string> desktop;
    std::vector<bool> crops;
    UInt32 screenWidth = 1280, screenHeight = 800;
    std::vector<std::pair<std::string, int>> printed;  // the file, and the files then left to hand over
    std::function<void(UInt32)> onFile;
    // Not owned. Open sets it after each new engine is made, because directPrintAppleEvent reads
    // the engine's fields through it.
    LoadBundle* lb = nullptr;
    void progressFile(const std::string&, UInt32 now, UInt32) override {
        if (onFile)
            onFile(now);
    }
    void sendDIWI() override { Add("DIWI"); }
    void sendChangeModeAE(int mode) override { Add("CPVS " + std::to_string(mode)); }
    void closeViewer() override { Add("closeViewer"); }
    void closeProgress() override { Add("closeProgress"); }
    void stopDrawing() override { Add("stopDrawing"); }
    void launchLU() override { Add("launchLU"); }
    bool luChkState() override { return true; }
    void setDesktopPicture(const std::string& path, bool crop) override {
        std::lock_guard<std::mutex> lock(m);
        // Path and crop flag are added under one lock, so a test that sees the path can read the
        // flag of the same call at the same index.
        desktop.push_back(path);
        crops.push_back(crop);
    }
    // The size comes from the test's own numbers, so the choice to crop does not depend on the
    // display of the machine running the test.
    bool mainScreenSize(UInt32* width, UInt32* height) override {
        *width = screenWidth;
        *height = screenHeight;
        return true;
    }
    void directPrintAppleEvent() override {
        std::lock_guard<std::mutex> lock(m);
        // Both values are copied at the moment of the call, since the engine may change them once
        // the hook returns.
        printed.push_back({lb->mTmpImgPath, lb->mNotifyLUFileCount.load()});
    }
};

class Jobs : public ::testing::Test {
protected:
    // The pictures must be on the card before Open builds the camera from that folder. If an
    // assertion fails here, gtest skips the test body but still runs TearDown, which therefore has
    // to cope with no engine.
    void SetUp() override {
        program.LinkAll();
        ASSERT_EQ(bundles.load(program.Bundle()), HLBundleLoad::Loaded);
        hooks.bundles = &bundles;
        simcamtest::MakeCard(card.path());
        // A picture the camera held turned a quarter (EXIF orientation 6), and an upright one.
        for (auto [name, orientation] : {std::pair{"IMG_0010.JPG", "6"}, std::pair{"IMG_0011.JPG", "1"}}) {
            std::string path = card.path() + "/DCIM/100VARDO/" + name, log;
            ASSERT_TRUE(vardo::test::MakeTestPicture(path, 64, 32, &log)) << log;
            // With -n the orientation is written as the raw number and not looked up as a phrase.
            // With -overwrite_original no backup copy is left beside the picture on the card.
            ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n",
                                    std::string("-Orientation=") + orientation, path})
                            .ok());
        }
    }
    void Open(DT kind) {
        hltest::OpenEngine(card.path(), kind, &hooks, target.path(), &camera, &binding, &lb);
        // Set before discovery, so that no hook called from then on finds a null pointer.
        hooks.lb = lb.get();
        ASSERT_EQ(lb->discoveryDPS(), 0);
    }
    // The engine is ended first, then destroyed, and the binding it speaks through goes last. A
    // test that has already ended the connection may still come here, since ending it again sends
    // nothing; one that also reset the engine is caught by the null check.
    void TearDown() override {
        if (lb)
            lb->terminateDPS();
        lb.reset();
        binding.reset();
    }
    // The clock is a manual one, so a wait for the engine has to turn it, here by 20 ms at a time;
    // sleeping alone would not bring the next poll.
    bool Until(const std::function<bool()>& cond) { return hltest::TurnUntil(clock, 20ms, cond); }
    // An unknown name gives 0 and no failure. In a transfer request 0 asks for the camera's whole
    // selection, so a mistyped name shows up as a different request.
    uint32_t Handle(const std::string& name) { return camera->HandleOf("DCIM/100VARDO/" + name).value_or(0); }
    std::string CameraFile(const std::string& name) { return card.path() + "/DCIM/100VARDO/" + name; }
    std::vector<std::string> UploadsNamed(const std::string& name) { return hltest::UploadsNamed(*camera, name); }
    // The landed file of that name, or empty.
    std::string Landed(const std::string& name) {
        // The search goes through subfolders and returns the first match, so tests that land the
        // same name twice empty the target folder in between.
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            if (e.path().filename() == name)
                return e.path().string();
        return {};
    }
    size_t FilesWritten() {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(target.path()))
            n += e.is_regular_file() && !e.path().filename().string().starts_with("._");
        return n;
    }
    // Puts a version 1 storage request on the camera. A total of 0 means the number of names; a
    // larger one lets a request with a single file announce itself as part of a bigger job, as
    // with one name and a total of 3.
    void StartJob(const char* functionType, const std::vector<std::string>& names, size_t total = 0) {
        std::string ids;
        for (const std::string& n : names) {
            char id[16];
            // Handles are written as eight hex digits parted by single spaces: 0x1 and 0x2 become
            // "00000001 00000002". The longest piece is a space, eight digits and the terminator,
            // ten bytes of the sixteen.
            std::snprintf(id, sizeof id, "%s%08X", ids.empty() ? "" : " ", Handle(n));
            ids += id;
        }
        camera->PutRequestScript("<dps><input><startStorageJob><jobConfig><totalImages>" +
                                 std::to_string(total ? total : names.size()) + "</totalImages><functionType>" +
                                 functionType + "</functionType></jobConfig><storageInfo><fileID>" + ids +
                                 "</fileID></storageInfo></startStorageJob></input></dps>");
    }
    // Returns a copy taken under the lock, because the engine may add a path while the test is
    // polling.
    std::vector<std::string> Desktop() {
        std::lock_guard<std::mutex> lock(hooks.m);
        return hooks.desktop;
    }

    // Members are destroyed in reverse order, so the engine, binding and camera go before the
    // hooks, the clock and the loaded bundles they may still use. Keep the engine last.
    hltest::StandInProgram program;
    HLMakerBundles bundles;
    vardo::ManualClock clock;
    simcamtest::TempDir card, target, scratch;
    Hooks hooks;
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<hltest::SimBinding> binding;
    std::unique_ptr<LoadBundle> lb;
};

TEST_F(Jobs, ADesktopPictureIsSetFromAnUprightCopyOfATurnedPicture) {
    std::string expected = scratch.path() + "/upright.jpg";
    // Orientation 6 needs a quarter turn clockwise to stand upright, which jpegtran does without
    // recompressing, so 64 x 32 becomes 32 x 64. This gives a reference made independently of the
    // engine.
    ASSERT_TRUE(RunCommand({"jpegtran", "-rotate", "90", "-outfile", expected, CameraFile("IMG_0010.JPG")}).ok());
    int ew = 0, eh = 0;
    std::vector<uint8_t> upright = hltest::DecodedPixels(expected, &ew, &eh);
    ASSERT_FALSE(upright.empty());
    // The pictures are 64 x 32: "Crop" only when one side is larger than the main screen's.
    struct Case {
        DT protocol;
        const char* file;
        bool turned;
        UInt32 screenWidth, screenHeight;
        // Equal sides do not count as larger: 64 x 32 on a 64 x 32 screen is not cropped, while a
        // height of 31 is exceeded by 32. The third case shows that the stored sides are compared:
        // 64 is over 63, though the upright copy is just 32 wide.
        bool crop;
    } cases[] = {{DT::Ex, "IMG_0010.JPG", true, 1280, 800, false}, {DT::Ex, "IMG_0011.JPG", false, 64, 31, true},
                 {DT::Ex2, "IMG_0010.JPG", true, 63, 800, true}, {DT::Ex2, "IMG_0011.JPG", false, 64, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol == DT::Ex ? "storage job " : "request of type 4 ") + c.file);
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        // Cleared without the lock, which is fine here because no engine is alive between cases.
        hooks.desktop.clear();
        hooks.crops.clear();
        hooks.screenWidth = c.screenWidth;
        hooks.screenHeight = c.screenHeight;
        Open(c.protocol);
        // Each protocol asks for a desktop picture in its own way: version 1 by the function type
        // inside a storage job, version 2 by the first parameter of the transfer event.
        if (c.protocol == DT::Ex)
            StartJob("80030000", {c.file});
        else
            camera->RaiseEvent(ptp::ev::TransferRequest, {4, Handle(c.file), 0});
        ASSERT_TRUE(Until([&] { return !Desktop().empty(); }));
        std::string landed = Landed(c.file);
        ASSERT_FALSE(landed.empty());
        EXPECT_EQ(vardo::test::ReadBytes(landed), vardo::test::ReadBytes(CameraFile(c.file)))
            << "the camera's file lands as it came";
        // Drops the four characters of ".JPG", so IMG_0010.JPG gives IMG_0010_wall.JPG in the same
        // folder.
        std::string wall = landed.substr(0, landed.size() - 4) + "_wall.JPG";
        // An upright picture is set from the landed file itself, and the check below makes sure
        // that no copy was written for it.
        EXPECT_EQ(Desktop(), std::vector<std::string>{c.turned ? wall : landed});
        {
            std::lock_guard<std::mutex> lock(hooks.m);
            EXPECT_EQ(hooks.crops, std::vector<bool>{c.crop});
        }
        EXPECT_EQ(fs::exists(wall), c.turned);
        if (c.turned) {
            int w = 0, h = 0;
            // Decoded pixels are compared, not file bytes, so differences in headers or coding do
            // not matter.
            EXPECT_EQ(hltest::DecodedPixels(wall, &w, &h), upright) << "the copy shows what jpegtran turns";
            EXPECT_EQ(w, ew);
            EXPECT_EQ(h, eh);
        }
        if (c.protocol == DT::Ex) {
            // A version 1 job also uploads a report, so the job is let finish before the
            // connection ends. The count is 1 in every such case because Open makes a new camera
            // with no earlier uploads.
            ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == 1; }));
        }
        ASSERT_EQ(lb->terminateDPS(), 1);
        // The engine has to be gone before the next Open replaces the camera and binding it was
        // using.
        lb.reset();
    }
}

TEST_F(Jobs, APrintRequestHandsOverTheFileItWrote) {
    Open(DT::Ex2);
    camera->RaiseEvent(ptp::ev::TransferRequest, {11, Handle("IMG_0011.JPG"), 0});
    ASSERT_TRUE(Until([&] {
        std::lock_guard<std::mutex> lock(hooks.m);
        return !hooks.printed.empty();
    }));
    // The notice to the camera is a separate step from the print hook, so it gets its own wait;
    // after it the request has been answered and the record can be examined.
    ASSERT_TRUE(Until([&] { return camera->ProgressNotices().size() == 1; }));
    // Held to the end of the test body, so nothing below may call Desktop() or another function
    // that takes this lock. It is released before TearDown, whose hooks may need it.
    std::lock_guard<std::mutex> lock(hooks.m);
    ASSERT_EQ(hooks.printed.size(), 1u);
    auto [path, toHandOver] = hooks.printed[0];
    EXPECT_EQ(path, Landed("IMG_0011.JPG"));
    EXPECT_EQ(toHandOver, 0) << "a printed picture is not also opened in the photo library";
    EXPECT_EQ(vardo::test::ReadBytes(path), vardo::test::ReadBytes(CameraFile("IMG_0011.JPG")));
    // The print event the program sends for it: the file once, four for the print options.
    AppleEvent event = {typeNull, nullptr};
    ASSERT_EQ(CreatePrintAE(path, &event), noErr);
    AEDescList files = {typeNull, nullptr};
    // AEGetParamDesc hands back a descriptor of its own, which is disposed of below separately
    // from the event.
    ASSERT_EQ(AEGetParamDesc(&event, keyDirectObject, typeAEList, &files), noErr);
    long count = 0;
    AECountItems(&files, &count);
    EXPECT_EQ(count, 1);
    SInt32 option = 0;
    DescType type = 0;
    Size size = 0;
    ASSERT_EQ(AEGetParamPtr(&event, 'CPpm', typeSInt32, &type, &option, sizeof option, &size), noErr);
    EXPECT_EQ(option, 4);
    AEDisposeDesc(&files);
    AEDisposeDesc(&event);
}

// Matching by local-name() is needed because a plain element name in XPath 1.0 does not match
// elements in a default namespace. string() takes the first match and gives an empty string for a
// missing element, so absence shows in the caller's comparison, while a reply that is not well
// formed fails here.
std::string XPath(const std::string& file, const std::string& element) {
    vardo::test::CommandResult r =
        RunCommand({"xmllint", "--nonet", "--xpath", "string(//*[local-name()='" + element + "'])", file});
    EXPECT_TRUE(r.ok()) << r.err;
    std::string out = r.out;
    // xmllint ends its output with a newline that is not part of the element's text.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(Jobs, TheConfigureReplyReadsAsAStorageServiceReplyThenTheHubHearsDIWI) {
    Open(DT::Ex);
    hooks.calls.clear();
    const std::string ns = "http://www.cipa.jp/dps/schema/";
    // The serial number holds all three characters that need escaping. If the reply carried them
    // bare, xmllint would refuse it; if they were escaped twice, the text read back would differ.
    camera->PutRequestScript("<?xml version=\"1.0\"?>\n<dps xmlns=\"" + ns +
                             "\"><input><configureStorageService><dpsVersions>1.0</dpsVersions>"
                             "<vendorName>Cam</vendorName><vendorSpecificVersion>2.00</vendorSpecificVersion>"
                             "<productName>X</productName><serialNo>S&lt;1&amp;2&gt;</serialNo>"
                             "</configureStorageService></input></dps>");
    ASSERT_TRUE(Until([&] { return UploadsNamed("HRSPONSE.DPS").size() == 1; }));
    std::string file = scratch.path() + "/HRSPONSE.DPS";
    vardo::test::WriteFile(file, UploadsNamed("HRSPONSE.DPS")[0]);
    EXPECT_EQ(XPath(file, "result"), "10000000");
    EXPECT_EQ(XPath(file, "dpsVersions"), "1.0");
    EXPECT_EQ(XPath(file, "vendorName"), "Vardo Inc.");
    EXPECT_EQ(XPath(file, "productName"), "Vardo Pictavo");
    EXPECT_EQ(XPath(file, "serialNo"), "S<1&2>") << "the camera's text comes back as text";
    // Waited for on its own, since the reply reaching the camera does not yet show that the hub
    // has been told.
    ASSERT_TRUE(Until([&] {
        auto c = hooks.Calls();
        return std::count(c.begin(), c.end(), "DIWI") == 1;
    }));
}

TEST_F(Jobs, ThreeImagesInOneRequestOrInThreeAreEachReported) {
    Open(DT::Ex);
    const std::vector<std::string> three = {"IMG_0002.JPG", "IMG_0010.JPG", "IMG_0011.JPG"};
    for (bool oneRequest : {true, false}) {
        SCOPED_TRACE(oneRequest ? "one request" : "three requests");
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        // One camera serves both rounds and keeps its uploads, so each round counts from where it
        // began: 0 for the first, 3 for the second.
        size_t before = UploadsNamed("HREQUEST.DPS").size();
        if (oneRequest) {
            StartJob("80000000", three);
        } else {
            for (size_t i = 0; i < three.size(); ++i) {
                StartJob("80000000", {three[i]}, 3);
                // The next request waits for this one's report, so the jobs do not overlap and the
                // reports stand in the order of the names.
                ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == before + i + 1; }));
            }
        }
        ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == before + 3; }));
        auto reports = UploadsNamed("HREQUEST.DPS");
        for (size_t i = 0; i < 3; ++i) {
            std::string report = reports[before + i];
            char total[64], progress[64];
            // A job the camera sends one request per file keeps its running number at 1.
            std::snprintf(total, sizeof total, "<totalProgress>%04zu/0003</totalProgress>", oneRequest ? i + 1 : 1);
            // totalProgress counts against the announced total, progress against the files of this
            // request. The third picture gives 0003/0003 in both with one request; sent by itself
            // it gives 0001/0003 and 0001/0001.
            std::snprintf(progress, sizeof progress, "<progress>%04zu/%04zu</progress>", oneRequest ? i + 1 : 1,
                          oneRequest ? size_t(3) : size_t(1));
            EXPECT_NE(report.find(total), std::string::npos) << report;
            EXPECT_NE(report.find(progress), std::string::npos) << report;
        }
        for (const std::string& n : three)
            EXPECT_EQ(vardo::test::ReadBytes(Landed(n)), vardo::test::ReadBytes(CameraFile(n))) << n;
    }
}

TEST_F(Jobs, TheCamerasCancelEndsAStorageJobAndTheNextJobRuns) {
    Open(DT::Ex);
    std::atomic<bool> begun{false};
    // Runs inside the first picture's transfer and holds it there until the polling thread has
    // taken the cancel, so the abort is sure to arrive mid-picture. The main thread keeps turning
    // the clock in Until meanwhile. Later progress calls return at once through the exchange.
    hooks.onFile = [&](UInt32) {
        if (begun.exchange(true))
            return;
        camera->RaiseEvent(ptp::ev::CancelRequest, {});
        while (!lb->mAbortFlg)
            std::this_thread::sleep_for(1ms);
    };
    hooks.calls.clear();
    StartJob("80000000", {"IMG_0002.JPG", "IMG_0010.JPG", "IMG_0011.JPG"});
    ASSERT_TRUE(Until([&] {
        auto c = hooks.Calls();
        // An empty queue is also what the engine shows before the job is taken up, so the wait
        // needs launchLU as well, counted from the clearing of the log above.
        return lb->queuedCount() == 0 && lb->mbAnime == 0 && std::count(c.begin(), c.end(), "launchLU") == 1;
    }));
    auto calls = hooks.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopDrawing"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CPVS 0"), 1);
    EXPECT_EQ(FilesWritten(), 0u) << "the picture in transfer left nothing, the others were dropped";
    // The camera's next job starts afresh.
    hooks.onFile = nullptr;
    // Sampled, not assumed to be 0, so the check does not depend on whether the cancelled job
    // uploaded a report.
    size_t before = UploadsNamed("HREQUEST.DPS").size();
    StartJob("80000000", {"IMG_0011.JPG"});
    ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() > before; }));
    // 0001/0001 shows that neither the running number nor the total of 3 is carried over from the
    // cancelled job.
    EXPECT_NE(UploadsNamed("HREQUEST.DPS").back().find("<totalProgress>0001/0001</totalProgress>"),
              std::string::npos);
    EXPECT_EQ(vardo::test::ReadBytes(Landed("IMG_0011.JPG")), vardo::test::ReadBytes(CameraFile("IMG_0011.JPG")));
}

TEST_F(Jobs, TheEndOfTransferOpensTheGateAndClosesTheViewerOfAOneImageJob) {
    Open(DT::Ex);
    StartJob("80000000", {"IMG_0011.JPG"});
    ASSERT_TRUE(Until([&] { return UploadsNamed("HREQUEST.DPS").size() == 1; }));
    EXPECT_EQ(lb->mbNormalSave, 1);
    // A waiter at the gate (as the drawing thread at a job's end) passes only after 0xC00F.
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        // The engine holds this lock after the job, so the thread blocks here until the
        // end-of-transfer event has been handled.
        lb->mCloselock.lock();
        passed = true;
        lb->mCloselock.unlock();
    });
    hooks.calls.clear();
    camera->RaiseEvent(ptp::ev::CancelRequest, {});  // an event before it: the gate stays shut
    // The cancel's own hook call proves that the polling thread has acted on an event, which makes
    // the check that the gate is still shut meaningful without a timed sleep.
    ASSERT_TRUE(Until([&] { return !hooks.Calls().empty(); }));
    EXPECT_FALSE(passed);
    // Removes what the cancel logged, so that the exact list compared below holds the end of
    // transfer alone.
    hooks.calls.clear();
    camera->RaiseEvent(ptp::ev::EndOfTransfer, {});
    ASSERT_TRUE(Until([&] { return passed.load(); }));
    waiter.join();
    // The gate may open before the hooks have been called, so the waiter's passing is not enough
    // and both calls are waited for.
    ASSERT_TRUE(Until([&] { return hooks.Calls().size() >= 2; }));
    EXPECT_EQ(hooks.Calls(), (std::vector<std::string>{"closeViewer", "launchLU"}));
    EXPECT_EQ(lb->gViewerFlg, 0);
}

} // namespace
