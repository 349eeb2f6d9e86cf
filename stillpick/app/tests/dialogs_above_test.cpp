// A click on the main window while the Select Movie sheet stands on it, and while an alert does,
// on a real X server with a window manager, at scale 1 and 2: the window manager keeps the sheet
// above the main window, the keyboard comes back to it, and the key a person then presses answers
// it. The test runs itself again on an Xvfb screen, the program started once a scale.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/StackingOnDisplay.h"
#include "testing/ui/AlertOnScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sptest;

constexpr const char* kOnDisplay = "STILLPICK_DIALOGS_ABOVE_ON_DISPLAY";

QWidget* Top(WindowRef w) { return w ? static_cast<QWidget*>(vardo::hit::WindowQWidget(w)) : nullptr; }

using StillpickDialogsAbove = StillpickWindowTest;

TEST_F(StillpickDialogsAbove, OnXvfbAClickOnTheMainWindowLeavesItsSheetAboveItWithTheKeyboard) {
    if (!vardo::test::OnDisplay(kOnDisplay)) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            vardo::test::RunOnDisplay(
                kOnDisplay, "StillpickDialogsAbove.OnXvfbAClickOnTheMainWindowLeavesItsSheetAboveItWithTheKeyboard",
                {"ffmpeg"}, scale);
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAsked.answer = -1;  // the real sheets and alerts, answered from the keys
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 12, 10, 160, 120, true));
    WindowRef main = fWindow->GetWindow();
    StillpickModel& model = fWindow->GetModel();
    ASSERT_TRUE(fWindow->IsMovieSet());

    struct Case {
        const char* name;
        std::function<void()> first;  // what brings the window to where the command puts the sheet up
        UInt32 command;
        const char* key;               // the key that answers it
        std::function<bool()> answered;
    };
    const Case cases[] = {
        {"the Select Movie sheet", [] {}, kSPQToolBarAddMovieCommand, "Escape",
         [&] { return fWindow->IsMovieSet() && fWindow->GetCurrentStep() == kSPQToolBarTabStep1Command; }},
        {"Choose frames again?", [&] { Command(kSPQToolBarTabStep2Command); }, kSPQToolBarTabStep1Command, "Return",
         [&] { return fWindow->GetCurrentStep() == kSPQToolBarTabStep1Command && model.GetStillItemCount() == 0; }},
    };
    // A step's own bound for what a person waits for after a key; past it the step is failed and
    // the sheet closed from the program, so the walk goes on.
    constexpr int kKeyAnswered = 10000;
    vardo::test::ReleasesSeen releases;
    vardo::test::KeyboardWalk walk;
    for (const Case& c : cases) {
        auto sheet = std::make_shared<WindowRef>(nullptr);
        auto since = std::make_shared<QElapsedTimer>();
        const std::string name = c.name;
        walk.Add("open " + name, [this, c, since] {
            c.first();
            Command(c.command);
            since->start();
            return true;
        });
        walk.Add(name + " up with the keyboard", [=] {
            WindowRef front = FrontNonFloatingWindow();
            if (front == main || !vardo::test::HoldsTheKeyboard(Top(front))) {
                if (front == main || !since->hasExpired(kKeyAnswered))
                    return false;
                ADD_FAILURE() << name << ": shown without the keyboard";
            }
            *sheet = front;
            return true;
        });
        vardo::test::ClickUnder(walk, name, "the main window", releases, [main] { return Top(main); },
                                [sheet] { return Top(*sheet); }, [] { return nullptr; }, kKeyAnswered);
        walk.Add(name + ": " + c.key + " answers it",
            vardo::test::KeyOnce(c.key,
                [=] { return FrontNonFloatingWindow() == main && !IsWindowVisible(*sheet) && c.answered(); },
                name + ": " + c.key + " did not reach the sheet",
                [=] {
                    // What the key does, done from the program.
                    if (std::string(c.key) == "Return") {
                        for (QPushButton* b : Top(*sheet)->findChildren<QPushButton*>())
                            if (b->isDefault())
                                b->click();
                        return;
                    }
                    vardo::test::SendCommandTo(GetWindowEventTarget(*sheet), kHICommandCancel);
                    HideSheetWindow(*sheet);
                }, kKeyAnswered));
    }
    EXPECT_TRUE(walk.Run());
    EXPECT_EQ(FrontNonFloatingWindow(), main);
    EXPECT_TRUE(fWindow->IsMovieSet());
}

// On a real screen at scale 1 and 2: a movie handed over that is not there, named as a camera's
// owner names files (long, no space in it, told apart at its end), and one by a path of 3,093
// bytes. The alert names it whole, every line within the alert; the alert and its OK lie in the
// work area; the main window keeps its size.
TEST_F(StillpickDialogsAbove, OnXvfbTheAlertForAMissingMovieNamesItWholeWithItsOKOnTheScreen) {
    if (!vardo::test::OnDisplay(kOnDisplay)) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            vardo::test::RunOnDisplay(
                kOnDisplay, "StillpickDialogsAbove.OnXvfbTheAlertForAMissingMovieNamesItWholeWithItsOKOnTheScreen", {},
                scale);
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAsked.answer = -1;  // the real alerts, on the screen
    WindowRef main = fWindow->GetWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Top(main)));
    const std::string longPath = vardo::test::LongPath(fFolder.path());
    ASSERT_EQ(longPath.size(), 3093u);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a long name", fFolder.Path(vardo::test::LongName(3))},
        {"a path of 3,093 bytes", longPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rect before{}, after{};
        GetWindowBounds(main, kWindowContentRgn, &before);
        const auto read = vardo::test::ReadNextAlert(
            [&] { EXPECT_NE(HandOver(typeFilePath, c.path.data(), Size(c.path.size())), noErr); },
            [&] { GetWindowBounds(main, kWindowContentRgn, &after); });
        EXPECT_EQ(read.wrong, "");
        EXPECT_TRUE(read.okOnScreen) << "OK lies outside the work area";
        EXPECT_NE(read.text.find("File: " + c.path), std::string::npos) << "not named whole in: " << read.text.substr(0, 600);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << "the main window keeps its height";
        EXPECT_EQ(after.right - after.left, before.right - before.left);
        EXPECT_FALSE(fWindow->IsMovieSet());
    }
}

} // namespace
