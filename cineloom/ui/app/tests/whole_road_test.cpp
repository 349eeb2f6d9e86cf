// The whole road through the windows, started as `make run` starts the program: the program's
// own start-up with two camera-like clips and an EXIF-turned still on its command line (an
// open-documents event), the photo-library stand-in running as a second process. The first clip
// is trimmed with the trimming bar, the second clip fades into the still, the still gets a
// caption for part of its time, the work size is set to 640 x 480 and motion-JPEG AVI with
// automatic settings is saved through the put-file sheet. The file is read back with ffprobe and
// ffmpeg: size, rate, sound, length, the trimmed frames copied byte for byte, the caption only in
// its stretch; the stand-in records the file.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/CineloomStartup.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/TextController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimMovieController.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"
#include "cineloom/ui/export/ExportController.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Menus.h"
#include "testing/support/TurnLoop.h"
#include "testing/lumbra/LumbraStandIn.h"
#include "testing/support/TestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <QTest>
#include <QTimer>


#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <sstream>

namespace apptest {
namespace {

using vardo::hit::InteractionRequest;

// One checksum per stored video frame, without decoding.
std::vector<std::string> FrameSums(const std::string& path) {
    const auto r = RunCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:v", "-c", "copy",
                               "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

// Frame n of a file whose time base is one frame, as ffmpeg decodes it, packed RGB24. Picked by
// its time stamp: copied and rendered frames differ in their sampling, and the filter's own frame
// count starts again at each change.
std::vector<uint8_t> DecodedFrame(const std::string& path, int n) {
    const std::string select = "select=eq(pts\\," + std::to_string(n) + ")";
    const auto raw = RunCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:v", "-vf", select,
                                 "-fps_mode", "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                 "-"});
    return raw.ok() ? std::vector<uint8_t>(raw.out.begin(), raw.out.end()) : std::vector<uint8_t>{};
}

// Where two 640 x 480 frames differ plainly (any channel by more than 60): how many pixels, and
// the box around them.
struct Difference {
    long pixels = 0;
    int left = 640, top = 480, right = -1, bottom = -1;
};
Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != 640u * 480u * 3u || b.size() != a.size()) {
        d.pixels = -1;
        return d;
    }
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const size_t i = (size_t(y) * 640 + size_t(x)) * 3;
            bool differs = false;
            for (int c = 0; c < 3; ++c)
                differs = differs || std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > 60;
            if (differs) {
                ++d.pixels;
                d.left = std::min(d.left, x);
                d.top = std::min(d.top, y);
                d.right = std::max(d.right, x);
                d.bottom = std::max(d.bottom, y);
            }
        }
    return d;
}

QWidget* WidgetOf(ControlRef control) { return static_cast<QWidget*>(vardo::hit::ControlWidget(control)); }

Point Centre(const Rect& r) { return Point{short((r.top + r.bottom) / 2), short((r.left + r.right) / 2)}; }

class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::SetMainBundlePathForTesting(CINELOOM_BUNDLE);
        vardo::hit::SetInteractionHook([this](const InteractionRequest& r) { return Answer(r); });
    }
    void TearDown() override {
        fStepTimer.reset();
        if (fWindow) {
            WindowRef window = fWindow->GetWindow();
            fWindow.reset();
            DisposeWindow(window);
        }
        vardo::hit::SetInteractionHook(nullptr);
        fLumbra.reset();
    }

    // Alerts and sheets take their default button; the put-file sheet saves under fSaveName in
    // fSaveFolder.
    SInt32 Answer(const InteractionRequest& r) {
        fAsked.push_back(r);
        if (r.kind == InteractionRequest::Navigation && r.navigation &&
            r.navigation->kind == vardo::hit::NavigationQuestion::PutFile) {
            r.navigation->chosen = QStringList{QString::fromStdString(fSaveFolder)};
            r.navigation->saveName = QString::fromStdString(fSaveName);
            return 1;
        }
        return 1;
    }
    std::string Asked() const {
        std::string out;
        for (const auto& r : fAsked)
            out += "; asked (" + std::to_string(int(r.kind)) + "): " + r.message.toStdString() + " / " +
                   r.informative.toStdString();
        return out;
    }

    // The samples `make run` makes: two 640 x 480 30 fps motion-JPEG clips of different content
    // with 22050 Hz mono PCM (the first shows its running frame number), and a JPEG still whose
    // EXIF orientation turns it. The clips are given a camera's tables and stream headers, as
    // the clips the program is made for have them.
    void MakeSamples() {
        auto clip = [&](const std::string& leaf, const std::string& source, int tone) {
            std::string log;
            EXPECT_TRUE(vardo::test::MakeWithFfmpeg(
                {"-f", "lavfi", "-i", source, "-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(tone) + ":sample_rate=22050", "-t", "4", "-c:v", "mjpeg",
                 "-q:v", "3", "-huffman", "default", "-c:a", "pcm_s16le", "-ac", "1"},
                fFolder.Path(leaf), &log))
                << log;
            EXPECT_TRUE(GiveCameraStreamHeaders(fFolder.Path(leaf)));
            return fFolder.Path(leaf);
        };
        fClip1 = clip("camera-clip-1.avi", "testsrc=size=640x480:rate=30", 440);
        fClip2 = clip("camera-clip-2.avi", "smptebars=size=640x480:rate=30", 660);
        fStill = fFolder.Path("camera-still.jpg");
        std::string log;
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"},
                                                fStill, &log))
            << log;
        const auto turned = RunCommand({"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", fStill});
        ASSERT_TRUE(turned.ok()) << turned.err;
    }

    // Lets events, Apple events and timers run until the condition holds (at most about a
    // minute on a loaded machine).
    bool WaitFor(const std::function<bool()>& condition) {
        return vardo::test::TurnLoopUntil(
            [] {
                QApplication::processEvents();
                RunCurrentEventLoop(kEventDurationMillisecond * 10);
            },
            condition, std::chrono::minutes(1));
    }

    OSStatus Command(UInt32 id) { return SendCommand(fWindow->GetWindow(), id); }
    bool Enabled(UInt32 command) { return ToolBarItemEnabled(fWindow->GetWindow(), command); }

    // A click on the visible tool-bar item of the command, or on the step tab, as the user
    // makes it; false when no such item shows.
    bool ClickToolBar(UInt32 command) {
        WindowRef w = fWindow->GetWindow();
        ControlRef item = nullptr;
        if (command >= 'Stp1' && command <= 'Stp4')
            item = Control(w, SInt32(1101 + (command - 'Stp1')));
        else
            item = ToolBarItem(w, command, true);
        QWidget* widget = item ? WidgetOf(item) : nullptr;
        if (!widget || !widget->isVisible())
            return false;
        const QPoint at = widget->rect().center();
        QTimer::singleShot(0, [widget, at] { QTest::mouseRelease(widget, Qt::LeftButton, {}, at); });
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        Settle();
        return true;
    }

    // A click on the storyboard pane at a content point, as the user makes it.
    void ClickStoryBoard(Point content) {
        StoryBoardView* view = fWindow->Panes().GetStoryBoardView();
        const QPoint at(int(content.h - view->GetScrollH()), int(content.v - view->GetScrollV()));
        QWidget* pane = WidgetOf(view->GetControl());
        // A press on a selected item waits for a move or the release: the release comes from
        // the loop that waits.
        QTimer::singleShot(0, [pane, at] { QTest::mouseRelease(pane, Qt::LeftButton, {}, at); });
        QTest::mousePress(pane, Qt::LeftButton, {}, at);
        Settle();
    }
    void ClickItem(short n) {
        Rect r{};
        fWindow->Panes().GetStoryBoardView()->GetItemBounds(&r, n);
        ClickStoryBoard(Point{short(r.top + 5), short(r.left + 40)});
    }
    void ClickTransition(short n) {
        Rect r{};
        fWindow->Panes().GetStoryBoardView()->GetTransitionContentBounds(&r, n);
        ClickStoryBoard(Point{short(r.top + 3), short(r.left + 3)});
    }

    // Runs the steps one after another from the modal loop the next call starts, each after
    // the previous one has gone back to the loop; a dialog still open after the last step is
    // ended and fails the test.
    void Within(std::vector<std::function<void()>> steps) {
        fSteps.assign(steps.begin(), steps.end());
        if (!fStepTimer) {
            fStepTimer = std::make_unique<QTimer>();
            fStepTimer->setSingleShot(true);
            QObject::connect(fStepTimer.get(), &QTimer::timeout, [this] { RunNextStep(); });
        }
        fStepTimer->start(0);
    }
    void RunNextStep() {
        if (fSteps.empty()) {
            WindowRef front = FrontNonFloatingWindow();
            if (front && front != fWindow->GetWindow()) {
                ADD_FAILURE() << "a dialog is still open after the last step" << Asked();
                QuitAppModalLoopForWindow(front);
            }
            return;
        }
        auto step = std::move(fSteps.front());
        fSteps.pop_front();
        step();
        fStepTimer->start(0);
    }

    // Drags the thumb of a trimming bar in the front dialog from its centre to the track's
    // point at `fraction`, through mouse events: the press tracks until the release.
    static void DragThumb(SInt32 barID, bool high, double fraction) {
        ControlRef control = CNLControl(FrontNonFloatingWindow(), barID);
        ASSERT_NE(control, nullptr);
        auto* bar = dynamic_cast<TrimmingBarView*>(static_cast<UserView*>(GetControlReferencePtr(control)));
        ASSERT_NE(bar, nullptr);
        Rect track{}, low{}, highThumb{};
        bar->GetSliderBounds(&track);
        bar->GetThumbsBounds(&low, &highThumb);
        const Rect pane = bar->GetViewBounds();
        const Point from = Centre(high ? highThumb : low);
        const short h = short(track.left + std::lround((track.right - track.left) * fraction));
        const QPoint a(from.h - pane.left, from.v - pane.top), b(h - pane.left, from.v - pane.top);
        QWidget* widget = WidgetOf(control);
        QTimer::singleShot(0, [widget, b] {
            QTest::mouseMove(widget, b);
            QTimer::singleShot(0, [widget, b] { QTest::mouseRelease(widget, Qt::LeftButton, {}, b); });
        });
        QTest::mousePress(widget, Qt::LeftButton, {}, a);
        Settle();
    }
    static void Press(SInt32 id) {
        ControlRef button = CNLControl(FrontNonFloatingWindow(), id);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(WidgetOf(button), Qt::LeftButton);
    }
    static void ClickRow(SInt32 listID, int row) {
        auto* list = static_cast<QListView*>(WidgetOf(CNLControl(FrontNonFloatingWindow(), listID)));
        ASSERT_NE(list, nullptr);
        list->scrollTo(list->model()->index(row - 1, 0));
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    TempFolder fFolder;
    std::string fClip1, fClip2, fStill;
    std::unique_ptr<MainWindow> fWindow;
    std::vector<InteractionRequest> fAsked;
    std::string fSaveFolder, fSaveName;
    std::unique_ptr<vardo::test::LumbraStandIn> fLumbra;

private:
    std::deque<std::function<void()>> fSteps;
    std::unique_ptr<QTimer> fStepTimer;
};

TEST_F(WholeRoad, TrimFadeCaptionAndSaveAMotionJpegAviThroughTheWindows) {
    const std::string record = fFolder.Path("lumbra-events.txt");
    fLumbra = std::make_unique<vardo::test::LumbraStandIn>(LUMBRA_STANDIN, record);
    std::string why;
    ASSERT_TRUE(fLumbra->Start(&why)) << "the photo-library stand-in: " << why;
    MakeSamples();

    // Start-up as the program's main runs it, the three files on its command line.
    std::string exe = CINELOOM_EXE;
    char* argv[] = {exe.data(), fClip1.data(), fClip2.data(), fStill.data(), nullptr};
    InstallCineloomTraits();
    ASSERT_NO_THROW(fWindow = StartCineloom(4, argv));
    CineloomModel& model = fWindow->GetModel();
    ASSERT_TRUE(WaitFor([&] { return model.GetMovieCount() == 3; })) << "the open-documents road" << Asked();
    EXPECT_EQ(model.GetMovie(0)->GetMovieType(), kMVMMovieTypeMovie);
    EXPECT_EQ(model.GetMovie(2)->GetMovieType(), kMVMMovieTypeStill);
    const double clip2Length = model.GetMovieTime(1)->GetPlayEndTime() - model.GetMovieTime(1)->GetPlayStartTime();
    ASSERT_NEAR(clip2Length, 4.0, 0.05);
    fAsked.clear();

    // Step 1: the first clip trimmed with both thumbs of the trimming bar.
    ClickItem(0);
    short s0 = 0, s1 = 0;
    fWindow->Panes().GetSelectItems(s0, s1);
    ASSERT_EQ(s0, 0);
    ASSERT_EQ(s1, 1);
    ASSERT_TRUE(Enabled('Trim'));
    Within({[] { DragThumb(kCNLTrimMovieTrimBarCtlID, false, 0.25); },
            [] { DragThumb(kCNLTrimMovieTrimBarCtlID, true, 0.75); },
            [] { Press(kCNLTrimMovieOkCtlID); }});
    ASSERT_TRUE(ClickToolBar('Trim')) << Asked();
    const double in = model.GetMovieTime(0)->GetPlayStartTime(), out = model.GetMovieTime(0)->GetPlayEndTime();
    EXPECT_NEAR(in, 1.0, 0.1);
    EXPECT_NEAR(out, 3.0, 0.1);
    ASSERT_TRUE(model.GetStoryBoardItem(0)->IsTrim());

    // Step 2: a one-second cross fade between the second clip and the still, and a caption in
    // the middle of the still's time.
    ASSERT_TRUE(ClickToolBar('Stp2'));
    ASSERT_EQ(fWindow->GetStep(), OSType('Stp2'));
    ClickTransition(1);
    short t0 = 0, t1 = 0;
    fWindow->Panes().GetSelectTransitions(t0, t1);
    ASSERT_EQ(t0, 1);
    ASSERT_EQ(t1, 2);
    ASSERT_TRUE(Enabled('Tran'));
    Within({[] { ClickRow(kCNLTransitionTypeDataBrowserCtlID, 5); },
            [] {
                CFStringRef seconds = CFSTR("1.0");
                SetControlData(CNLControl(FrontNonFloatingWindow(), kCNLTransitionDurationTextBoxCtlID),
                               kControlEditTextPart, kControlEditTextCFStringTag, sizeof seconds, &seconds);
            },
            [] { Press(kCNLTransitionOkCtlID); }});
    ASSERT_TRUE(ClickToolBar('Tran')) << Asked();
    MVModelTransition* fade = model.GetMovieTransition(1);
    ASSERT_EQ(fade->GetTransitionType(), kMVMTransitionCrossFade);
    ASSERT_NEAR(fade->GetTransitionDuration(), 1.0, 1e-9);

    ClickItem(2);
    fWindow->Panes().GetSelectItems(s0, s1);
    ASSERT_EQ(s0, 2);
    ASSERT_TRUE(Enabled('Text'));
    Within({[] {
                CFStringRef text = CFSTR("WHOLE ROAD");
                SetControlData(CNLControl(FrontNonFloatingWindow(), kCNLTextEditBoxCtlID), kControlEditTextPart,
                               kControlEditTextCFStringTag, sizeof text, &text);
            },
            [] { ClickRow(kCNLTextTypeDataBrowserCtlID, 1 + kMVMTextCenter); },
            [] { DragThumb(kCNLTextTrimBarCtlID, false, 0.4); },
            [] { DragThumb(kCNLTextTrimBarCtlID, true, 0.7); },
            [] { Press(kCNLTextOkCtlID); }});
    ASSERT_TRUE(ClickToolBar('Text')) << Asked();
    MVModelText* caption = model.GetMovieText(2);
    ASSERT_EQ(caption->GetTextKind(), kMVMTextCenter);
    const double stillLength = model.GetMovieTime(2)->GetPlayEndTime() - model.GetMovieTime(2)->GetPlayStartTime();
    const double c0 = caption->GetTextStartTime() - model.GetMovieTime(2)->GetPlayStartTime();
    const double c1 = caption->GetTextEndTime() - model.GetMovieTime(2)->GetPlayStartTime();
    ASSERT_GT(c0, 1.0) << "the caption starts after the fade";
    ASSERT_LT(c1, stillLength - 0.5) << "and ends before the still";

    // The work size, then step 4: motion-JPEG AVI with settings fitted to the clips.
    ASSERT_EQ(Command('PSzL'), noErr);
    fWindow->AdjustMenus();
    EXPECT_EQ(gCNLPreferencesModel.fWorkFileWidth, 640);
    EXPECT_EQ(gCNLPreferencesModel.fWorkFileHeight, 480);
    EXPECT_FALSE(gCNLPreferencesModel.fWorkFileAutoSizing);
    ASSERT_TRUE(ClickToolBar('Stp4'));
    ASSERT_EQ(fWindow->GetStep(), OSType('Stp4'));
    WindowRef w = fWindow->GetWindow();
    ControlRef popup = Control(w, kCNLExportFormatPopupCtlID);
    MenuRef formats = nullptr;
    GetControlData(popup, 0, kControlPopupButtonMenuRefTag, sizeof formats, &formats, nullptr);
    MenuItemIndex mjpeg = 0;
    MenuRef found = nullptr;
    ASSERT_EQ(GetIndMenuItemWithCommandID(formats, 'fDML', 1, &found, &mjpeg), noErr);
    // The pane's commands go on to the next handler, whose answer the dispatch returns.
    Command('fDML');
    EXPECT_EQ(GetControl32BitValue(popup), SInt32(mjpeg));
    SetControl32BitValue(Control(w, kCNLExportFormatRadioCtlID), 1);
    Command('EFmt');
    CFStringRef info = nullptr;
    GetControlData(Control(w, kCNLExportMessageBoxCtlID), kControlNoPart, kControlStaticTextCFStringTag, sizeof info,
                   &info, nullptr);
    const std::string format = StdString(info);
    if (info)
        CFRelease(info);
    EXPECT_NE(format.find("640 x 480, 30.000 fps"), std::string::npos) << format;
    EXPECT_NE(format.find("22.050 KHz, 16 bits, mono"), std::string::npos) << format;

    // Save through the put-file sheet.
    fSaveFolder = fFolder.Path("out");
    std::filesystem::create_directories(fSaveFolder);
    fSaveName = "whole road.avi";
    ASSERT_TRUE(Enabled('Expt'));
    fAsked.clear();
    ASSERT_TRUE(ClickToolBar('Expt')) << Asked();
    const std::string movie = fSaveFolder + "/" + fSaveName;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(movie); })) << Asked();
    for (const auto& r : fAsked)
        EXPECT_EQ(r.kind, InteractionRequest::Navigation) << "nothing but the sheet was asked" << Asked();

    // Smart rendering copied the untouched frames and did not fall back.
    EXPECT_TRUE(fWindow->GetExporter().GetIsSmartRendering());
    EXPECT_EQ(fWindow->GetExporter().GetSmartRenderingFallback(), 0);

    using vardo::test::FfprobeValue;
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=width"), "640");
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=height"), "480");
    // The first piece's rate, the camera's frame period in microseconds.
    long rate = 0, scale = 0;
    ASSERT_EQ(std::sscanf(FfprobeValue(movie, "v:0", "stream=r_frame_rate").c_str(), "%ld/%ld", &rate, &scale), 2);
    EXPECT_NEAR(double(rate) / double(scale), 30.0, 0.01);
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=time_base"), std::to_string(scale) + "/" + std::to_string(rate))
        << "a time base of one frame";
    EXPECT_EQ(FfprobeValue(movie, "a:0", "stream=codec_name").rfind("pcm_", 0), 0u);
    EXPECT_EQ(FfprobeValue(movie, "a:0", "stream=sample_rate"), "22050");
    const double total = model.GetTotalPlayTime();
    EXPECT_NEAR(total, (out - in) + clip2Length + stillLength - 1.0, 0.05);
    const long frames = std::stol("0" + FfprobeValue(movie, "v:0", "stream=nb_read_frames", true));
    EXPECT_NEAR(double(frames), total * 30, 2.0) << "within one frame per joint";

    // The trimmed range of the first clip is its own frames, byte for byte.
    const std::vector<std::string> written = FrameSums(movie), source = FrameSums(fClip1);
    const long first = std::lround(in * 30), count = std::lround((out - in) * 30);
    ASSERT_GE(long(written.size()), count);
    ASSERT_GE(long(source.size()), first + count);
    for (long i = 0; i < count; ++i)
        ASSERT_EQ(written[size_t(i)], source[size_t(first + i)]) << "frame " << i << " of the trimmed range";

    // The caption shows in its stretch of the still, and only there.
    const double stillStart = (out - in) + clip2Length - 1.0;
    auto frameAt = [&](double stillTime) { return int(std::lround((stillStart + stillTime) * 30)); };
    const auto before = DecodedFrame(movie, frameAt((1.0 + c0) / 2));
    const auto inside = DecodedFrame(movie, frameAt((c0 + c1) / 2));
    const auto after = DecodedFrame(movie, frameAt((c1 + stillLength) / 2));
    const Difference captioned = Compare(before, inside), plain = Compare(before, after);
    EXPECT_EQ(plain.pixels, 0) << "the still without its caption before and after the stretch";
    EXPECT_GT(captioned.pixels, 300) << "the caption's letters";
    EXPECT_LT(captioned.left, 320);
    EXPECT_GT(captioned.right, 320);
    EXPECT_LT(captioned.top, 240);
    EXPECT_GT(captioned.bottom, 240 - 60) << "about the middle of the picture";
    EXPECT_LT(captioned.top, captioned.bottom);

    // The stand-in has the file.
    const std::vector<std::string> lines = fLumbra->WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "aevt odoc ----=[" + movie + "]");
}

} // namespace
} // namespace apptest
