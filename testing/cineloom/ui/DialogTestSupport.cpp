/*
 * Sets up what a dialog needs to run inside a test and drives it while its modal loop is running.
 * SetUp changes process-wide state, among it the current program, the interaction hook, the system
 * version and TMPDIR, and TearDown restores or clears these. A test queues its steps before it
 * opens the dialog; a zero-delay timer then fires inside the modal loop and runs one step per
 * turn. Alerts are answered by the hook and collected in `asked`, which also feeds the failure
 * messages.
 */
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelMessageTable.h"

#include "library/Foundation/TempDirectory.h"
#include "files/Resources.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/EventLoop.h"
#include "quickdraw/QDOffscreen.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace dialogtest {

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb PixelAt(WindowRef window, int x, int y) {
    PixMapHandle pm = GetPortPixMap(GetWindowPort(window));
    // Rows are GetPixRowBytes apart and a pixel takes 4 bytes: with 1600 bytes a row, (10, 2) is
    // at 2 * 1600 + 10 * 4 = 3240. Nothing checks the range, so the point must lie inside the
    // port.
    const UInt8* p = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm)) +
                     y * GetPixRowBytes(pm) + x * 4;
    // The ports hold A, R, G, B bytes.
    return {p[1], p[2], p[3]};
}

void Settle(WindowRef window) {
    // Events go first, because handling them can invalidate more of the window, which the next
    // call then draws.
    QApplication::processEvents();
    vardo::hit::UpdateWindowNow(window);
}

void DialogTest::SetUp() {
    // The bundle's resource file, opened once as the program's start-up does.
    static const bool opened = [] {
        FSRef rsrc = RefOf(VARDO_BINARY_DIR "/cineloom/Resources/Cineloom.rsrc");
        SInt16 refNum = 0;
        return vardo::files::OpenApplicationResFile(&rsrc, &refNum) == noErr;
    }();
    // The result is kept for the whole process, so one failed opening fails each later test here
    // as well.
    ASSERT_TRUE(opened) << "the bundle's resource file";
    fTraits.signature = 'Cnlm';
    fTraits.numericKeyFilter = NumericKeyFilterPolicy::TextLength;
    fTraits.modelTable = kMVModelExceptionMessageTable;
    fTraits.localize = BundleLocalizedText;
    fTraits.presenter = &fPresenter;
    SetCurrentProgram(&fTraits);
    // The hook captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed. Returning 1 answers at once, and no alert waits for a user.
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(1);
    });
    fOldVersion = gCNLSystemVersion;
    gCNLSystemVersion = 0x1040;
    work = dir.Path("work");
    std::filesystem::create_directories(work);
    gTempDirectory.SetPrfTempDir(RefOf(work));
    const char* tmp = std::getenv("TMPDIR");
    // Copied into a string before setenv, which may invalidate the pointer from getenv.
    fOldTmp = tmp ? tmp : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    SetWorkSize(640, 480);
    model.Init();
    exporter.Init();
    const Rect r{60, 60, 460, 660};
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &r, &parent), noErr);
    ShowWindow(parent);
    // Drops events left over so far, so that they do not reach the first loop the test runs.
    FlushEventQueue(GetMainEventQueue());
}

void DialogTest::TearDown() {
    // Destroyed first, because processEvents at the end could otherwise fire a pending step on a
    // window that is gone.
    fStepTimer.reset();
    FlushEventQueue(GetMainEventQueue());
    model.Init();
    if (parent)
        DisposeWindow(parent);
    vardo::hit::SetInteractionHook(nullptr);
    SetCurrentProgram(nullptr);
    gCNLSystemVersion = fOldVersion;
    // Empty stands for both an unset and an empty TMPDIR; either way the variable is removed.
    if (fOldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", fOldTmp.c_str(), 1);
    // Has to happen while `dir` still exists, since SetUp placed the editor's temporary folder
    // inside it.
    RemoveEditorTempFolder();
    QApplication::processEvents();
}

std::string DialogTest::Clip(const std::string& leaf, double seconds, int width, int height) {
    const std::string path = dir.Path(leaf);
    const std::string d = std::to_string(seconds);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string log;
    // A failure is recorded with ffmpeg's log but does not stop the function, so the path is
    // returned even when no clip was made.
    EXPECT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=s=" + size + ":r=30:d=" + d, "-f", "lavfi",
                                             "-i", "sine=f=440:r=22050:d=" + d, "-c:v", "mjpeg", "-huffman",
                                             "default", "-c:a", "pcm_s16le", "-ac", "1"},
                                            path, &log))
        << log;
    return path;
}

void DialogTest::AddToStoryBoard(const std::string& path) {
    FSRef ref = RefOf(path);
    model.AddMovieInStoryBoard(&ref, -1, parent, true, 80, 60, kMVMRotationNone);
    // The storyboard's thumbnail size, as the main window keeps it.
    const short n = short(model.GetMovieCount() - 1);
    // First and last index are both the newest clip, so only its thumbnail is remade.
    model.ReMakeThumbnailMovie(parent, true, 80, 60, n, n);
}

void DialogTest::SetWorkSize(long width, long height) {
    prefs.model.fWorkFileWidth = width;
    prefs.model.fWorkFileHeight = height;
}

void DialogTest::QueueSteps(WindowRef window, std::vector<std::function<void()>> steps) {
    // Replaces any steps still waiting. Nothing runs yet: the timer fires only once an event loop
    // is turning, which leaves the caller time to open the dialog.
    fSteps.assign(steps.begin(), steps.end());
    fStepWindow = window;
    if (!fStepTimer) {
        fStepTimer = std::make_unique<QTimer>();
        fStepTimer->setSingleShot(true);
        QObject::connect(fStepTimer.get(), &QTimer::timeout, [this] { RunNextStep(); });
    }
    fStepTimer->start(0);
}

void DialogTest::RunNextStep() {
    if (fSteps.empty()) {
        // Reached one turn after the last step, which gives the dialog a chance to close. If it is
        // still visible, ending its loop keeps the test from hanging.
        if (fStepWindow && IsWindowVisible(fStepWindow)) {
            ADD_FAILURE() << "the dialog is still open after the last step" << AskedTexts();
            QuitAppModalLoopForWindow(fStepWindow);
        }
        return;
    }
    auto step = std::move(fSteps.front());
    // Taken off the queue before it runs, so a step may itself call QueueSteps. The timer restarts
    // only after the step returns, so a step that runs its own modal loop holds back the remaining
    // ones until that loop ends.
    fSteps.pop_front();
    step();
    fStepTimer->start(0);
}

std::string DialogTest::AskedTexts() const {
    std::string out;
    for (const auto& r : asked)
        out += "; asked: " + r.message.toStdString() + " / " + r.informative.toStdString();
    return out;
}

} // namespace dialogtest
