// A click on the main window while one of the program's modal dialogs is up, and while a range
// alert stands over one, on a real X server with a window manager, at scale 1 and 2: the window
// manager keeps the dialog (and the alert over it) above the main window, and the dialog keeps
// the keyboard, so the keys a person then presses still answer the alert and close the dialog.
// The test runs itself again on an Xvfb screen, the program started once a scale and the dialogs
// opened in turn.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/CineloomConstants.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/PreferencesController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimStillController.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/StackingOnDisplay.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>

namespace apptest {
namespace {

constexpr const char* kOnDisplay = "CINELOOM_DIALOGS_ABOVE_ON_DISPLAY";

using CineloomDialogsAbove = CineloomWindowTest;
using vardo::test::HoldsTheKeyboard;
using vardo::test::KeyOnce;
using vardo::test::XKeys;

QWidget* Top(WindowRef w) { return w ? static_cast<QWidget*>(vardo::hit::WindowQWidget(w)) : nullptr; }

TEST_F(CineloomDialogsAbove, OnXvfbAClickOnTheMainWindowLeavesEachDialogAboveItWithTheKeyboard) {
    if (!vardo::test::OnDisplay(kOnDisplay)) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            vardo::test::RunOnDisplay(
                kOnDisplay, "CineloomDialogsAbove.OnXvfbAClickOnTheMainWindowLeavesEachDialogAboveItWithTheKeyboard",
                {"ffmpeg"}, scale);
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real dialogs and alerts, answered from the keys
    const std::string still = fFolder.Path("still.jpg");
    ASSERT_TRUE(vardo::test::MakeTestPicture(still, 320, 240));
    AddMovies({Clip("first.avi", 2.0), still});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 2);
    WindowRef main = W().GetWindow();
    StoryBoardView* board = W().Panes().GetStoryBoardView();
    ASSERT_NE(board, nullptr);

    struct Case {
        const char* name;
        UInt32 command;
        short item;  // the item chosen, or the joint after it
        bool joint;
        SInt32 field;      // given a value out of range and OK pressed, for the alert; 0 for none
        const char* value;
        UInt32 ok;
    };
    const Case cases[] = {
        {"Play Time of a clip", kCNLTrimCommand, 0, false, 0, nullptr, 0},
        {"Play Time of a still", kCNLTrimCommand, 1, false, 0, nullptr, 0},
        {"Play Time under its range alert", kCNLTrimCommand, 1, false, kCNLTrimStillDurationTextBoxCtlID, "120", 'ok  '},
        {"Caption", kCNLTextCommand, 0, false, 0, nullptr, 0},
        {"Effect", kCNLEffectCommand, 0, false, 0, nullptr, 0},
        {"Transition", kCNLTransitionCommand, 0, true, 0, nullptr, 0},
        {"Transition under its range alert", kCNLTransitionCommand, 0, true, kCNLTransitionDurationTextBoxCtlID, "99",
         'ok  '},
        {"Zoom", kCNLZoomCommand, 1, false, 0, nullptr, 0},
        {"Rotation", kCNLTurnCommand, 1, false, 0, nullptr, 0},
        {"Sound", kCNLAudioInfoCommand, 0, false, 0, nullptr, 0},
        {"Preferences", kCNLPreferencesCommand, 0, false, 0, nullptr, 0},
        {"Preferences under its range alert", kCNLPreferencesCommand, 0, false, kCNLPreferencesImageDurationCtlID,
         "20", 'pfOK'},
    };
    // A step's own bound for what a person waits for after a key; past it the step is failed and
    // the window closed from the program, so the walk goes on with the next dialog.
    constexpr int kKeyAnswered = 10000;
    vardo::test::ReleasesSeen releases;
    vardo::test::ReleasesSeen* seen = &releases;
    vardo::test::KeyboardWalk walk;
    for (const Case& c : cases) {
        auto dialog = std::make_shared<WindowRef>(nullptr);
        auto alert = std::make_shared<QWidget*>(nullptr);
        auto since = std::make_shared<QElapsedTimer>();
        auto before = std::make_shared<int>(0);
        const std::string name = c.name;
        walk.Add("open " + name, [&, c] {
            if (c.joint)
                board->HandleSelectTransition(c.item, false, false);
            else
                board->SelectItems(c.item, short(c.item + 1), true, true);
            // The dialog runs its own loop: opened once this step has returned.
            QTimer::singleShot(0, qApp, [this, c] { Command(c.command); });
            return true;
        });
        walk.Add(name + " up with the keyboard", [=] {
            if (!since->isValid())
                since->start();
            WindowRef front = FrontNonFloatingWindow();
            if (front == main || !HoldsTheKeyboard(Top(front))) {
                if (front == main || !since->hasExpired(kKeyAnswered))
                    return false;
                ADD_FAILURE() << name << ": shown without the keyboard";
            }
            *dialog = front;
            return true;
        });
        if (c.field) {
            walk.Add(name + ": a value out of range and OK", [=] {
                SetControlText(CNLControl(*dialog, c.field), std::string(c.value));
                since->start();
                QTimer::singleShot(0, qApp, [=] { vardo::test::SendCommandTo(GetWindowEventTarget(*dialog), c.ok); });
                return true;
            });
            walk.Add(name + ": the alert up with the keyboard", [=] {
                *alert = vardo::test::ShownAlert();
                if (HoldsTheKeyboard(*alert))
                    return true;
                if (!since->hasExpired(kKeyAnswered))
                    return false;
                ADD_FAILURE() << name << ": no alert holding the keyboard";
                return true;
            });
        }
        walk.Add(name + ": click the main window", [=] {
            const QPoint at = vardo::test::PointOnlyOn(Top(main), {Top(*dialog), *alert});
            if (at.isNull()) {
                ADD_FAILURE() << name << ": no part of the main window is left to click";
                return true;
            }
            *before = seen->count;
            since->start();
            vardo::test::XMouse({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
            return true;
        });
        walk.Add(name + ": the click handed to the program, the dialog still above", [=] {
            if (seen->count == *before && !since->hasExpired(kKeyAnswered))
                return false;
            if (seen->count == *before)
                ADD_FAILURE() << name << ": the click never reached the program";
            std::string order;
            EXPECT_TRUE(vardo::test::StandsAbove(Top(*dialog), Top(main), &order)) << name << ": " << order;
            if (*alert) {
                EXPECT_TRUE(vardo::test::StandsAbove(*alert, Top(*dialog), &order)) << name << " (its alert): " << order;
            }
            EXPECT_EQ(vardo::test::TransientFor(Top(*dialog)), vardo::test::XIdOf(Top(main))) << name;
            EXPECT_TRUE(vardo::test::HeldModal(Top(*dialog))) << name;
            return true;
        });
        // Each key once; the window it should close is closed from the program past the bound.
        if (c.field)
            walk.Add(name + ": Return answers the alert",
                KeyOnce("Return", [] { return !vardo::test::ShownAlert(); }, name + ": Return did not reach the alert",
                    [] {
                        for (QPushButton* b : vardo::test::ShownAlert()->findChildren<QPushButton*>())
                            if (b->isDefault())
                                b->click();
                    }, kKeyAnswered));
        walk.Add(name + ": Escape closes it",
            KeyOnce("Escape", [=] { return FrontNonFloatingWindow() == main && !IsWindowVisible(*dialog); },
                name + ": Escape did not reach the dialog", [=] {
                    vardo::test::SendCommandTo(GetWindowEventTarget(*dialog), kHICommandCancel);
                    QuitAppModalLoopForWindow(*dialog);
                    HideWindow(*dialog);
                }, kKeyAnswered));
    }
    EXPECT_TRUE(walk.Run());
    EXPECT_EQ(FrontNonFloatingWindow(), main);
    EXPECT_EQ(W().GetModel().GetMovieCount(), 2) << "the storyboard is whole";
}

} // namespace
} // namespace apptest
