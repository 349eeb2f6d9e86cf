/*
 * Drives the progress callback MVModelMovieProgress as a long QuickTime operation would, with
 * open, percent and close messages, while a recording presenter takes the place of the window. The
 * fixture installs that presenter globally and passes its MVModelProgress as the callback's
 * refcon, so the effect of each message can be read from the recorded text, bar values and shown
 * flag. A stop enters through ProgressStopCommand, either in the middle of an update, from
 * PumpEvents, or directly from a test. Other tests cover message texts and running with no
 * presenter at all.
 */
#include "cineloom/engine/model/MVModelProgress.h"

#include "cineloom/engine/model/EngineGlobals.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Records what the window would show; Stop() presses the Stop button.
class RecordingPresenter : public ProgressPresenter {
public:
    WindowRef CreateProgressWindow(MVModelProgress* owner) override {
        fOwner = owner;
        ++fCreated;
        // No method here reads the handle, so the presenter's own address can stand for a window;
        // it must not reach real window calls.
        return reinterpret_cast<WindowRef>(this);
    }
    void DisposeProgressWindow(WindowRef) override {}
    void SetMessageText(WindowRef, CFStringRef text) override {
        char buf[256] = {};
        CFStringGetCString(text, buf, sizeof buf, kCFStringEncodingUTF8);
        fMessage = buf;
    }
    void DrawMessage(WindowRef) override {}
    void SetBar(WindowRef, SInt32, SInt32, SInt32 value) override { fBar.push_back(value); }
    void DrawBar(WindowRef) override {}
    void ShowWindow(WindowRef) override { fShown = true; }
    void HideWindow(WindowRef) override { fShown = false; }
    bool IsWindowActive(WindowRef) override { return true; }
    void PumpEvents(bool) override {
        ++fPumps;
        // Stopping from inside the pump makes the stop arrive while an update is running, so that
        // same callback call has to report it.
        if (fStopOnPump)
            Stop();
    }
    // Uses the owner noted by CreateProgressWindow, so an open must have come first; until then
    // the owner is null.
    OSStatus Stop() { return ProgressStopCommand(fOwner, 'not!'); }

    MVModelProgress* fOwner = nullptr;
    int fCreated = 0;
    int fPumps = 0;
    bool fShown = false;
    bool fStopOnPump = false;
    std::string fMessage;
    std::vector<SInt32> fBar;
};

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgressPresenter(&presenter);
        gCNLSystemVersion = 0x1040;
    }
    // Cleared while the presenter member still exists, so the global pointer does not outlive it.
    void TearDown() override { SetProgressPresenter(nullptr); }
    OSErr Send(short message, double percent = 0) {
        // Fixed is 16.16, so 0.5 is sent as 0x8000 and 1.5 as 0x18000. The refcon carries a
        // pointer in a long, which needs the two to be equally wide.
        return MVModelMovieProgress(nullptr, message, 0, Fixed(percent * 65536.0),
                                    reinterpret_cast<long>(&progress));
    }
    RecordingPresenter presenter;
    MVModelProgress progress;
};

} // namespace

TEST_F(Progress, TwoStepBarSequence) {
    progress.SetTotal(2);
    progress.SetCount(0);
    EXPECT_EQ(Send(movieProgressOpen), noErr);
    EXPECT_TRUE(presenter.fShown);
    EXPECT_EQ(Send(movieProgressUpdatePercent, 0.5), noErr);
    // Half of the first of two steps: (0 + 0.5) / 2 is 25 percent.
    EXPECT_EQ(presenter.fBar.back(), 25);
    EXPECT_EQ(Send(movieProgressClose), noErr);
    // The close counts one finished step, and the window stays up because the second is still to
    // come.
    EXPECT_EQ(progress.GetCount(), 1);
    EXPECT_TRUE(presenter.fShown);
    EXPECT_EQ(Send(movieProgressOpen), noErr);
    EXPECT_EQ(Send(movieProgressUpdatePercent, 0.5), noErr);
    // One step done and half of the next: (1 + 0.5) / 2 is 75 percent.
    EXPECT_EQ(presenter.fBar.back(), 75);
    size_t bars = presenter.fBar.size();
    EXPECT_EQ(Send(movieProgressUpdatePercent, 1.5), noErr);
    EXPECT_EQ(presenter.fBar.size(), bars) << "above 1.0 is ignored";
    EXPECT_EQ(Send(movieProgressClose), noErr);
    // The close of the last step fills the bar by itself, though the last accepted update left it
    // at 75, and then hides the window.
    EXPECT_EQ(presenter.fBar.back(), 100);
    EXPECT_FALSE(presenter.fShown);
    EXPECT_EQ(presenter.fCreated, 1);
}

TEST_F(Progress, StopIsReportedUntilANewOperation) {
    progress.SetTotal(1);
    EXPECT_EQ(Send(movieProgressOpen), noErr);
    presenter.fStopOnPump = true;
    EXPECT_EQ(Send(movieProgressUpdatePercent, 0.2), -2019) << "the stop pressed while pumping";
    presenter.fStopOnPump = false;
    EXPECT_FALSE(presenter.fShown);
    // The stop stays in the progress object, so later messages answer it without another press.
    EXPECT_EQ(Send(movieProgressUpdatePercent, 0.3), -2019);
    // An open inside the stopped operation (no close came) keeps the stop.
    EXPECT_EQ(Send(movieProgressOpen), -2019);
    EXPECT_EQ(Send(movieProgressClose), -2019);
    // After the operation's close, an open with count 0 starts afresh.
    progress.SetStop(-2019);
    // The refcon is 0, so this close names no progress object and answers noErr although a stop
    // was just set.
    EXPECT_EQ(MVModelMovieProgress(nullptr, movieProgressClose, 0, 0x10000, 0), noErr);
    progress.Reset();
    EXPECT_EQ(Send(movieProgressOpen), noErr);
    EXPECT_EQ(progress.GetStop(), 0);
    EXPECT_TRUE(presenter.fShown);
    EXPECT_EQ(ProgressStopCommand(&progress, 'ok  '), -9874);
}

TEST_F(Progress, OpenAfterACloseClearsTheStop) {
    progress.SetTotal(1);
    Send(movieProgressOpen);
    Send(movieProgressClose);
    presenter.Stop();
    // This update is turned away with the stop and does not count as a handled message, so the
    // close remains the last one for the open below.
    EXPECT_EQ(Send(movieProgressUpdatePercent, 0.5), -2019);
    // The last message handled was the close: a new open with count 0 begins a new operation.
    EXPECT_EQ(Send(movieProgressOpen), noErr);
    EXPECT_EQ(progress.GetStop(), 0);
    EXPECT_TRUE(presenter.fShown);
}

TEST_F(Progress, Messages) {
    // The program bundle beside the test holds a text for every kind.
    const char* const keys[] = {"ProgressTemporary", "ProgressRender", "ProgressExport",
                                "ProgressPreview", "ProgressProcess"};
    for (int kind = 0; kind < 5; ++kind) {
        progress.SetMessage(kind);
        ASSERT_NE(progress.GetMessage(), nullptr) << kind;
        char text[256] = {};
        CFStringGetCString(progress.GetMessage(), text, sizeof text, kCFStringEncodingUTF8);
        // CFBundle hands back the key itself when a translation is missing, so a text equal to its
        // key means a gap in the strings file.
        EXPECT_STRNE(text, keys[kind]) << "no translation for " << keys[kind];
        EXPECT_STRNE(text, "") << keys[kind];
    }
    progress.SetMessage(2);
    Send(movieProgressOpen);
    EXPECT_EQ(presenter.fMessage, "Exporting…");
    // Kinds run from 0 to 4; one outside them leaves no message at all instead of the previous
    // one.
    progress.SetMessage(7);
    EXPECT_EQ(progress.GetMessage(), nullptr);
    progress.ShowProgressDialog();
    EXPECT_EQ(presenter.fMessage, "Exporting…") << "the control keeps its previous text";
    CFStringRef text = CFStringCreateWithCString(nullptr, "100% done %d", kCFStringEncodingUTF8);
    progress.SetMessage(text);
    // The test gives up its reference before the text is shown, so SetMessage must have kept a
    // reference or copy of its own.
    CFRelease(text);
    progress.UpdateControl();
    EXPECT_EQ(presenter.fMessage, "100% done %d");
}

TEST(ProgressWithoutWindow, ShowsNothingAndNeverStops) {
    SetProgressPresenter(nullptr);
    MVModelProgress p;
    long ref = reinterpret_cast<long>(&p);
    EXPECT_EQ(MVModelMovieProgress(nullptr, movieProgressOpen, 0, 0, ref), noErr);
    EXPECT_EQ(MVModelMovieProgress(nullptr, movieProgressUpdatePercent, 0, 0x8000, ref), noErr);
    EXPECT_EQ(MVModelMovieProgress(nullptr, movieProgressClose, 0, 0x10000, ref), noErr);
    EXPECT_FALSE(p.IsShown());
}

TEST_F(Progress, ATranslationWithPercentShowsAsWritten) {
    vardo::test::TempFolder bundle("cnl-bundle");
    ASSERT_FALSE(bundle.path().empty());
    ASSERT_TRUE(vardo::test::WriteFile(bundle.Path("Resources/en.lproj/Localizable.strings"),
                                       "\"ProgressRender\" = \"Rendering 100% of %d items %@\";\n"));
    // The text is looked up during SetMessage, so the other bundle is needed just around that
    // call; the open afterwards shows the text already stored.
    vardo::SetMainBundlePathForTesting(bundle.path().c_str());
    progress.SetMessage(1);
    vardo::SetMainBundlePathForTesting(nullptr);
    Send(movieProgressOpen);
    EXPECT_EQ(presenter.fMessage, "Rendering 100% of %d items %@");
}
