// How an export through the pane ends when the motion-JPEG AVI component stops early: at its
// file size limit the user is told with a note and the file written up to there still goes to
// the photo library; stopped by the user, nothing is shown and nothing is announced. The
// component is a test exporter in the real one's place (with its settings), the photo library
// the stand-in, a real second process.
#include "testing/cineloom/ui/DialogTestSupport.h"
#include "testing/cineloom/FakeExporters.h"

#include "cineloom/ui/export/ExportController.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/Lumbra.h"
#include "hitoolbox/Nibs.h"
#include "quicktime/MovieExport.h"

#include "testing/lumbra/LumbraStandIn.h"

#include <filesystem>

// The program's own open-documents handler, which the photo-library link names; these tests
// run without the program.
OSErr OpenDocumentsAppleEventHandler(const AEDesc*, AEDesc*, long) { return noErr; }

namespace {

using namespace dialogtest;

constexpr ComponentDescription kMotionJpegAvi{'spit', 'MJAV', 'VRDO', 0, 0};

class ExportOutcome : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
        prefs.model.fExportFileType = 'MJAV';
        prefs.model.fOtherExportFileType = 'MooV';
        prefs.model.fExportAsAuto = false;
        prefs.model.fExportAsDefault = true;
        prefs.model.fQuickTimeExporter = true;
        // The test exporter takes the real component's place, with its settings and version.
        ComponentDescription d = kMotionJpegAvi;
        Component real = FindNextComponent(nullptr, &d);
        ASSERT_NE(real, nullptr);
        ComponentInstance ci = OpenComponent(real);
        Handle settings = nullptr;
        ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
        CloseComponent(ci);
        for (Component c; (c = FindNextComponent(nullptr, &d)) != nullptr;)
            ASSERT_EQ(UnregisterComponent(c), noErr);
        fake.description = kMotionJpegAvi;
        fake.version = 0x00010004;
        fake.settings = settings;
        RegisterFake(&fake);
        exporter.Init();

        AddToStoryBoard(Clip("clip.mov", 1.0));
        out = dir.Path("out");
        std::filesystem::create_directories(out);
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReference(CFSTR("exportPaneTest"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("ExportPane"), &window), noErr);
        DisposeNibReference(nib);
        ShowWindow(window);
        controller = std::make_unique<ExportController>(window, &model, &lumbra, &exporter);
        controller->Init();
        controller->AdjustDialogItems();
        ASSERT_EQ(controller->GetFileType(), OSType('MJAV'));
        std::string why;
        ASSERT_TRUE(photoLibrary.Start(&why)) << why;
    }
    void TearDown() override {
        controller.reset();
        if (window)
            DisposeWindow(window);
        UnregisterFake(&fake);
        DialogTest::TearDown();
        unsetenv("XDG_CONFIG_HOME");
    }
    // Exports "movie.avi" into `out`; the code that reached the caller, 0 when none.
    long Export() {
        FSRef folder = RefOf(out);
        CFStringRef name = CFSTR("movie.avi");
        try {
            controller->Export(&folder, name, true);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }

    FakeExporter fake;
    Lumbra lumbra{nullptr};
    WindowRef window = nullptr;
    std::unique_ptr<ExportController> controller;
    std::string out;
    vardo::test::LumbraStandIn photoLibrary{LUMBRA_STANDIN, dir.Path("lumbra.txt")};
};

} // namespace

TEST_F(ExportOutcome, AtTheSizeLimitANoteIsShownAndTheFileStillGoesToThePhotoLibrary) {
    fake.exportResult = -1310;  // the component's answer at its file size limit
    EXPECT_EQ(Export(), 0) << "not a failure for the caller";
    EXPECT_EQ(fake.exports, 1);
    ASSERT_EQ(asked.size(), 1u) << AskedTexts();
    EXPECT_EQ(asked[0].alertType, kAlertNoteAlert) << AskedTexts();
    EXPECT_NE(AskedTexts().find("MJPEG AVI File size large too much."), std::string::npos) << AskedTexts();
    const std::string written = out + "/movie.avi";
    EXPECT_NE(AskedTexts().find("File: " + written), std::string::npos) << AskedTexts();
    ASSERT_TRUE(std::filesystem::exists(written));
    const auto lines = photoLibrary.WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "aevt odoc ----=[" + written + "]");
}

// A failure the component meets (a folder the person may not write into, a full disk) keeps
// its own texts and names the file the export was writing; one met reading a source (a clip
// cut short) names that source instead.
TEST_F(ExportOutcome, AFailureNamesTheFileItMet) {
    const std::string clip = dir.Path("clip.mov");
    const struct {
        OSErr result;
        std::string unreadSource;
        std::string explanation;
        std::string file;
    } cases[] = {
        {-5000, "", "Check the access privileges.", out + "/movie.avi"},
        {-34, "", "Remove the unnecessary files from a disk.", out + "/movie.avi"},
        {-39, clip, "The file may be damaged or still being copied.", clip},
    };
    FSRef folder = RefOf(out);
    for (const auto& c : cases) {
        fake.exportResult = c.result;
        fake.unreadSource = c.unreadSource;
        try {
            controller->Export(&folder, CFSTR("movie.avi"), true);
            ADD_FAILURE() << c.result << ": no failure";
        } catch (const FoundationException& e) {
            EXPECT_EQ(e.GetCode(), c.result);
            const auto request = e.MakeAlertRequest(nullptr, kAlertStopAlert, nullptr, nullptr, nullptr);
            ASSERT_TRUE(request && request->informative) << c.result;
            EXPECT_EQ(*request->informative, c.explanation + "\nFile: " + c.file);
        }
    }
}

TEST_F(ExportOutcome, StoppedByTheUserNothingIsShownWrittenOrAnnounced) {
    fake.exportResult = -2019;  // the progress procedure's stop, handed back by the component
    EXPECT_EQ(Export(), 0) << "quiet for the caller too";
    EXPECT_EQ(fake.exports, 1);
    EXPECT_TRUE(asked.empty()) << AskedTexts();
    EXPECT_FALSE(std::filesystem::exists(out + "/movie.avi"));
    // A later successful export is the next line: nothing was sent in between.
    fake.exportResult = noErr;
    EXPECT_EQ(Export(), 0);
    const auto lines = photoLibrary.WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "aevt odoc ----=[" + out + "/movie.avi]");
}
