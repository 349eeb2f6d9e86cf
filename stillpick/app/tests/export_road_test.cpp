// The whole road through the window: a clip set, frames picked by interval, two cleared in the
// grid, the names typed in Step 3, Save into a folder where the name and name_2 exist. The new
// folder name_3 holds exactly the checked stills, and the photo-library stand-in, a real second
// process, records one open-documents event naming the first file. Also the names' limits.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "library/Foundation/ui/ControlUtility.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Screens.h"
#include "testing/lumbra/LumbraStandIn.h"
#include "testing/support/TestSupport.h"
#include "testing/support/TurnUntil.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include <QTest>

namespace {

using namespace sptest;

// Frame n of a clip as packed RGB24.
std::vector<uint8_t> ClipFrame(const std::string& clip, int n) {
    const std::string select = "select=eq(n\\," + std::to_string(n) + ")";
    vardo::test::CommandResult raw = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf", select,
                                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return raw.ok() ? std::vector<uint8_t>(raw.out.begin(), raw.out.end()) : std::vector<uint8_t>{};
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 1e9 : sum / double(a.size());
}

class ExportRoadTest : public StillpickWindowTest {
protected:
    void SetText(SInt32 id, const char* text) {
        ControlID cid{kSPQApplicationSignature, id};
        ASSERT_EQ(ControlUtility::SetEditTextCString(fWindow->GetWindow(), &cid, text, 0), noErr);
    }
    // A radio's command as its click sends it: to the radio, up through Step 3's pane.
    void RadioCommand(SInt32 id, UInt32 command) {
        EXPECT_EQ(SendCommandToControl(Control(fWindow->GetWindow(), id), command), noErr);
    }
};

TEST_F(ExportRoadTest, SavesTheCheckedStillsIntoANewFolderAndHandsTheFirstOver) {
    vardo::test::LumbraStandIn photoLibrary(LUMBRA_STANDIN, fFolder.path() + "/lumbra.txt");
    std::string why;
    ASSERT_TRUE(photoLibrary.Start(&why)) << why;
    const std::string target = fFolder.path() + "/out";
    for (const char* d : {"", "/name", "/name_2"})
        ASSERT_EQ(::mkdir((target + d).c_str(), 0700), 0);

    WindowRef w = fWindow->GetWindow();
    const std::string clip = MakeMJpegAvi(fFolder, "clip.avi", 20, 10, 160, 120, true);
    SetMovie(clip);
    Click(Control(w, 1702));
    SetText(1725, "5");  // every fifth frame, in frames
    Command(kSPQToolBarTabStep2Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
    ASSERT_EQ(fWindow->GetModel().GetStillItemCount(), 4);
    // Clear two in the grid: select the first two, the space bar clears their marks.
    ThumbnailView* grid = fWindow->GetStep2Controller().GetThumbnailView();
    grid->DrawContents();
    Rect r;
    grid->GetItemBounds(0, grid->GetScrollV(), &r);
    Point p{short(r.top + 40), short(r.left + 40)};
    ASSERT_TRUE(grid->HandleMouseClick(p, p, 0, 1, false));
    grid->GetItemBounds(1, grid->GetScrollV(), &r);
    p = Point{short(r.top + 40), short(r.left + 40)};
    ASSERT_TRUE(grid->HandleMouseClick(p, p, shiftKey, 1, false));
    grid->HandleKey(49, 0);
    EXPECT_EQ(fWindow->GetModel().GetCheckedCount(), 2);

    Command(kSPQToolBarTabStep3Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command);
    RadioCommand(1782, 'DSpc');
    SetText(1783, "name");
    RadioCommand(1772, 'FSpc');
    SetText(1773, "base");
    fAsked.answer = 1;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) -> SInt32 {
        fAsked.requests.push_back(q);
        if (q.kind == vardo::hit::InteractionRequest::Navigation) {
            q.navigation->chosen = QStringList{QString::fromStdString(target)};
            return 1;
        }
        return 1;
    });
    Command(kSPQToolBarExportImageCommand);
    for (int i = 0; i < 20; ++i)
        Settle();

    const std::string made = target + "/name_3";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(made))
        if (e.path().filename().string().rfind("._", 0) != 0)  // the type and creator sidecars
            files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files, (std::vector<std::string>{"base_0001.jpg", "base_0002.jpg"}));
    for (const std::string& f : files)
        EXPECT_EQ(vardo::test::FfprobeValue(made + "/" + f, "v:0", "stream=width"), "160") << f;
    // Every fifth frame with the first two cleared: frames 10 and 15. Each still is nearest to
    // its own frame of the clip, nearer than to the frames beside it.
    const int expected[] = {10, 15};
    for (size_t i = 0; i < files.size(); ++i) {
        int w = 0, h = 0;
        const std::vector<uint8_t> still = DecodeRGB(made + "/" + files[i], &w, &h);
        ASSERT_FALSE(still.empty()) << files[i];
        double distance[3] = {};
        for (int k = 0; k < 3; ++k) {
            const std::vector<uint8_t> frame = ClipFrame(clip, expected[i] - 1 + k);
            ASSERT_EQ(frame.size(), still.size()) << files[i] << " frame " << expected[i] - 1 + k;
            distance[k] = MeanDifference(still, frame);
        }
        EXPECT_LT(distance[1], distance[0]) << files[i];
        EXPECT_LT(distance[1], distance[2]) << files[i];
        EXPECT_LT(distance[1], 8.0) << files[i];
    }

    const std::vector<std::string> lines = photoLibrary.WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "aevt odoc ----=[" + made + "/base_0001.jpg]");
}


struct DuringExport {
    MainWindow* window = nullptr;
    int ticks = 0;
    bool tabClicked = false;
    bool quitWentThrough = true;
    OSStatus stepCommand = 1;
    OSErr openDocuments = 1;
    size_t held = 0;
    std::string movie;
    // The progress window as the person sees it: its words and where it stands.
    std::string message;
    Rect progress{};
};

// A tick under the progress window: the Step 1 tab is clicked, the application is asked to
// quit, a step command and an open-documents event arrive; none may act (the movie handed over
// waits for the window to go).
void ExportTick(EventLoopTimerRef, void* data) {
    auto* d = static_cast<DuringExport*>(data);
    WindowRef front = FrontNonFloatingWindow();
    WindowClass cls = 0;
    if (!front || GetWindowClass(front, &cls) != noErr || cls == kDocumentWindowClass)
        return;
    if (d->ticks++ > 0)
        return;
    GetWindowBounds(front, kWindowStructureRgn, &d->progress);
    CFStringRef message = nullptr;
    GetControlData(Control(front, 4990), kControlNoPart, kControlStaticTextCFStringTag, sizeof message, &message,
                   nullptr);
    d->message = Text(message);
    if (message)
        CFRelease(message);
    QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(
                          Control(d->window->GetWindow(), kSPQToolBarTabStep1ID))),
                      Qt::LeftButton);
    d->tabClicked = true;
    d->quitWentThrough = QuitGoesThrough();
    HICommand step{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
    EventRef command = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &command);
    SetEventParameter(command, kEventParamDirectObject, typeHICommand, sizeof step, &step);
    d->stepCommand = SendEventToEventTarget(command, GetWindowEventTarget(d->window->GetWindow()));
    ReleaseEvent(command);
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(d->movie.c_str()), &ref, nullptr);
    AEDescList list{};
    AECreateList(nullptr, 0, false, &list);
    AEPutPtr(&list, 0, typeFSRef, &ref, sizeof ref);
    AppleEvent event{};
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEPutParamDesc(&event, keyDirectObject, &list);
    AppleEvent reply{};
    AEEventHandlerUPP handler = nullptr;
    long refcon = 0;
    if (AEGetEventHandler(kCoreEventClass, kAEOpenDocuments, &handler, &refcon, false) == noErr && handler)
        d->openDocuments = handler(&event, &reply, refcon);
    d->held = d->window->GetHeldOpenDocumentsCount();
    AEDisposeDesc(&list);
    AEDisposeDesc(&event);
}

TEST_F(ExportRoadTest, DuringAnExportTheWindowTakesNoInputWhileTimersGoOn) {
    const std::string target = fFolder.path() + "/out";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    const std::string clip = MakeMJpegAvi(fFolder, "clip.avi", 60, 30, 160, 120, true);
    SetMovie(clip);
    Command(kSPQToolBarTabStep2Command);
    Command(kSPQToolBarTabStep3Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command);
    bool askedToReplace = false;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) -> SInt32 {
        if (q.kind == vardo::hit::InteractionRequest::Navigation)
            q.navigation->chosen = QStringList{QString::fromStdString(target)};
        // The movie handed over during the export, opened over the movie after it: Cancel.
        if (q.message.toStdString() == "Open another movie?") {
            askedToReplace = true;
            return 2;
        }
        return 1;
    });
    DuringExport during;
    during.window = fWindow.get();
    during.movie = clip;
    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, kEventDurationMillisecond, ExportTick, &during, &timer),
              noErr);
    Command(kSPQToolBarExportImageCommand);
    RemoveEventLoopTimer(timer);
    ASSERT_TRUE(during.tabClicked) << "the timer ticked under the progress window";
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command) << "neither the click nor the command switched";
    EXPECT_FALSE(during.quitWentThrough) << "the quit went through under the progress window";
    EXPECT_NE(during.stepCommand, noErr) << "the dispatcher refused the nested command";
    EXPECT_EQ(during.openDocuments, noErr);
    EXPECT_EQ(during.held, 1u);
    EXPECT_EQ(during.message, "Saving the stills\u2026");
    // Centred on the main window, and on the screen.
    Rect main{}, screen{};
    GetWindowBounds(fWindow->GetWindow(), kWindowStructureRgn, &main);
    GetAvailableWindowPositioningBounds(GetMainDevice(), &screen);
    EXPECT_LE(std::abs((during.progress.left + during.progress.right) - (main.left + main.right)), 1);
    EXPECT_LE(std::abs((during.progress.top + during.progress.bottom) - (main.top + main.bottom)), 1);
    EXPECT_GE(during.progress.top, screen.top);
    EXPECT_GE(during.progress.left, screen.left);
    EXPECT_LE(during.progress.bottom, screen.bottom);
    EXPECT_LE(during.progress.right, screen.right);
    size_t written = 0;
    for (const auto& e : std::filesystem::directory_iterator(target + "/clip"))
        written += e.path().filename().string().rfind("._", 0) != 0;
    EXPECT_EQ(written, 60u) << "the export ran to its end";
    EXPECT_TRUE(vardo::test::TurnUntil([&] { return askedToReplace; })) << "the movie waited for the window to go";
    EXPECT_EQ(fWindow->GetHeldOpenDocumentsCount(), 0u);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command) << "Cancel keeps the movie and the step";
}

TEST(ExportNames, CutAtACharacterInUnitsAndBytes) {
    struct Case {
        std::u16string text;
        CFIndex units;
        size_t bytes;
        std::u16string expected;
    } cases[] = {
        {u"abcdef", 4, 100, u"abcd"},
        {u"abc\U0001F600", 4, 100, u"abc"},            // a pair is not split by the unit limit
        {u"ab\u00e9\u00e9", 10, 5, u"ab\u00e9"},        // two-byte characters within 5 bytes
        {u"a\U0001F600b", 10, 4, u"a"},                 // nor by the byte limit
        {std::u16string(300, u'x'), 240, 234, std::u16string(234, u'x')},
    };
    for (const Case& c : cases) {
        CFStringRef s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(c.text.data()),
                                                     CFIndex(c.text.size()));
        CFStringRef cut = MainWindow::CFStringCreateWithTruncated(s, c.units, c.bytes);
        std::u16string got(size_t(CFStringGetLength(cut)), u'\0');
        CFStringGetCharacters(cut, CFRangeMake(0, CFStringGetLength(cut)), reinterpret_cast<UniChar*>(got.data()));
        EXPECT_EQ(got, c.expected) << c.text.size();
        CFRelease(cut);
        CFRelease(s);
    }
}

} // namespace

namespace {

struct StopAfter {
    long files = 3;  // the Stop is pressed once the bar has passed this many stills
    bool pressed = false;
};

// Presses the progress window's Stop once enough stills are written.
void PressStop(EventLoopTimerRef, void* data) {
    auto* stop = static_cast<StopAfter*>(data);
    WindowRef front = FrontNonFloatingWindow();
    WindowClass cls = 0;
    if (stop->pressed || !front || GetWindowClass(front, &cls) != noErr || cls == kDocumentWindowClass)
        return;
    if (GetControl32BitValue(Control(front, 4991)) < stop->files)
        return;
    stop->pressed = true;
    QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(Control(front, 4992))), Qt::LeftButton);
}

} // namespace

// A Stop keeps the stills written so far, and the person is told how many and where.
TEST_F(ExportRoadTest, AStopSaysHowManyStillsWereSavedAndWhere) {
    const std::string target = fFolder.path() + "/out";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 60, 30, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    Command(kSPQToolBarTabStep3Command);
    std::vector<vardo::hit::InteractionRequest> alerts;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) -> SInt32 {
        if (q.kind == vardo::hit::InteractionRequest::Navigation)
            q.navigation->chosen = QStringList{QString::fromStdString(target)};
        else
            alerts.push_back(q);
        return 1;
    });
    StopAfter stop;
    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, kEventDurationMillisecond, PressStop, &stop, &timer),
              noErr);
    Command(kSPQToolBarExportImageCommand);
    RemoveEventLoopTimer(timer);
    Settle();
    ASSERT_TRUE(stop.pressed);
    size_t written = 0;
    for (const auto& e : std::filesystem::directory_iterator(target + "/clip"))
        written += e.path().filename().string().rfind("._", 0) != 0;
    EXPECT_GE(written, 3u);
    EXPECT_LT(written, 60u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message.toStdString(), "Saving was stopped.");
    EXPECT_EQ(alerts[0].informative.toStdString(), std::to_string(written) +
                                                       " of 60 stills were saved in the folder \u201C" + target +
                                                       "/clip\u201D.");
}

// A folder the save cannot make its folder in is named, and the code is words.
TEST_F(ExportRoadTest, AFolderThatTakesNoFolderIsNamed) {
    const std::string notAFolder = fFolder.path() + "/plain";
    ASSERT_TRUE(vardo::test::WriteFile(notAFolder, "x"));
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 4, 10, 64, 48, true));
    Command(kSPQToolBarTabStep2Command);
    Command(kSPQToolBarTabStep3Command);
    std::vector<vardo::hit::InteractionRequest> alerts;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) -> SInt32 {
        if (q.kind == vardo::hit::InteractionRequest::Navigation)
            q.navigation->chosen = QStringList{QString::fromStdString(notAFolder)};
        else
            alerts.push_back(q);
        return 1;
    });
    Command(kSPQToolBarExportImageCommand);
    Settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message.toStdString().find("Couldn't do this operation because"), 0u)
        << alerts[0].message.toStdString();
    const std::string informative = alerts[0].informative.toStdString();
    EXPECT_EQ(informative.find("code"), std::string::npos) << informative;
    EXPECT_NE(informative.find("Folder: " + notAFolder), std::string::npos) << informative;
}
