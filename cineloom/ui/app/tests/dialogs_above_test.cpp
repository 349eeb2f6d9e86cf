// A click on the main window while one of the program's modal dialogs is up, while a range alert
// stands over one, and while a sheet or an alert stands on the main window itself, on a real X
// server with a window manager, at scale 1 and 2: the window manager keeps the dialog (and the
// alert over it) above the main window, and the keyboard comes back to it, so the keys a person
// then presses still answer the alert, close the dialog and fill in the sheet. The test runs
// itself again on an Xvfb screen, the program started once a scale and the dialogs opened in turn.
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
    const std::string still = fFolder.Path("still.jpg"), added = fFolder.Path("added.jpg");
    ASSERT_TRUE(vardo::test::MakeTestPicture(still, 320, 240));
    ASSERT_TRUE(vardo::test::MakeTestPicture(added, 320, 240));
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
        bool typed = false;  // a file sheet given the added picture's path and Return, else Escape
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
        // On the main window itself, run by no loop.
        {"the quit question", kCNLQuitCommand, 0, false, 0, nullptr, 0},
        {"Add Image's file sheet", kCNLAddMovieCommand, 0, false, 0, nullptr, 0, true},
    };
    // A step's own bound for what a person waits for after a key; past it the step is failed and
    // the window closed from the program, so the walk goes on with the next dialog.
    constexpr int kKeyAnswered = 10000;
    vardo::test::ReleasesSeen releases;
    vardo::test::KeyboardWalk walk;
    for (const Case& c : cases) {
        auto dialog = std::make_shared<WindowRef>(nullptr);
        auto alert = std::make_shared<QWidget*>(nullptr);
        auto since = std::make_shared<QElapsedTimer>();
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
        vardo::test::ClickUnder(walk, name, "the main window", releases, [main] { return Top(main); },
                                [dialog] { return Top(*dialog); }, [alert] { return *alert; }, kKeyAnswered);
        // Each key once; the window it should close is closed from the program past the bound.
        if (c.field)
            walk.Add(name + ": Return answers the alert",
                KeyOnce("Return", [] { return !vardo::test::ShownAlert(); }, name + ": Return did not reach the alert",
                    [] {
                        for (QPushButton* b : vardo::test::ShownAlert()->findChildren<QPushButton*>())
                            if (b->isDefault())
                                b->click();
                    }, kKeyAnswered));
        // Closed from the program past the bound, as the key would have closed it.
        auto close = [dialog] {
            vardo::test::SendCommandTo(GetWindowEventTarget(*dialog), kHICommandCancel);
            QuitAppModalLoopForWindow(*dialog);
            WindowRef parent = nullptr;
            if (GetSheetWindowParent(*dialog, &parent) == noErr)
                HideSheetWindow(*dialog);
            else
                HideWindow(*dialog);
        };
        auto closed = [=] { return FrontNonFloatingWindow() == main && !IsWindowVisible(*dialog); };
        if (c.typed) {
            walk.TabTo("the file name", [] { return vardo::test::FileSheetField(); });
            walk.Add(name + ": type the picture's path", [added] { vardo::test::XType(added); return true; });
            walk.Add(name + ": Return adds it",
                KeyOnce("Return", [=, this] { return closed() && W().GetModel().GetMovieCount() == 3; },
                    name + ": Return did not reach the sheet", close, kKeyAnswered));
            continue;
        }
        walk.Add(name + ": Escape closes it",
            KeyOnce("Escape", closed, name + ": Escape did not reach the dialog", close, kKeyAnswered));
    }
    EXPECT_TRUE(walk.Run());
    EXPECT_EQ(FrontNonFloatingWindow(), main);
    EXPECT_EQ(W().GetModel().GetMovieCount(), 3) << "the storyboard is whole, the picture added";
}

} // namespace
} // namespace apptest
