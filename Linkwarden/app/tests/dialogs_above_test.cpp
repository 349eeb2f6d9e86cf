// A click on the wizard's window while the address dialog runs modally, and while an alert about
// its fields stands over it, on a real X server with a window manager, at scale 1 and 2: the
// window manager keeps the dialog (and the alert) above the wizard, and the keyboard stays with
// them, so Return answers the alert and Escape closes the dialog. The test runs itself again on an
// Xvfb screen.
#include "Linkwarden/app/tests/support/WizardFixture.h"

#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/StackingOnDisplay.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <memory>
#include <string>

namespace {

constexpr const char* kOnDisplay = "LINKWARDEN_DIALOGS_ABOVE_ON_DISPLAY";

using vardo::test::HoldsTheKeyboard;
using vardo::test::XKeys;

QWidget* Top(NSWindow* w) { return w ? static_cast<QWidget*>(vardo::hit::WindowQWidget(w->windowRef())) : nullptr; }

// The program and its camera are set up on the display only: outside, the test only runs itself
// there.
class LinkwardenDialogsAbove : public Wizard {
protected:
    void SetUp() override {
        if (vardo::test::OnDisplay(kOnDisplay))
            Wizard::SetUp();
    }
    void TearDown() override {
        if (vardo::test::OnDisplay(kOnDisplay))
            Wizard::TearDown();
    }
};

TEST_F(LinkwardenDialogsAbove, OnXvfbAClickOnTheWizardLeavesTheAddressDialogAboveItWithTheKeyboard) {
    if (!vardo::test::OnDisplay(kOnDisplay)) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            vardo::test::RunOnDisplay(
                kOnDisplay, "LinkwardenDialogsAbove.OnXvfbAClickOnTheWizardLeavesTheAddressDialogAboveItWithTheKeyboard",
                {}, scale);
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    DetailSettings("field-net");
    // From here the real alerts, answered from the keys.
    vardo::hit::SetInteractionHook([](const vardo::hit::InteractionRequest&) { return -1; });
    Ref<NSWindow> dialog = Get<NSWindow>("pnl_setIP");
    QWidget* wizard = Top(Get<NSWindow>("dlgMain").get());
    ASSERT_TRUE(wizard);

    constexpr int kKeyAnswered = 10000;
    vardo::test::ReleasesSeen releases;
    QElapsedTimer since;
    bool alertShown = false;
    vardo::test::KeyboardWalk walk;
    // Without and with an alert over the dialog: a manual address of three numbers is refused on
    // OK.
    for (const bool withAlert : {false, true}) {
        const std::string name = withAlert ? "the address dialog under its alert" : "the address dialog";
        walk.Add("open " + name, [&] {
            since.start();
            // The dialog runs modally: opened once this step has returned.
            QTimer::singleShot(0, qApp, [this] { Click("d3m_btnIPSetting"); });
            return true;
        });
        walk.Add(name + " up with the keyboard", [&, name] {
            if (NSApp->modalWindow().get() == dialog.get() && HoldsTheKeyboard(Top(dialog.get())))
                return true;
            if (!since.hasExpired(kKeyAnswered))
                return false;
            ADD_FAILURE() << name << ": not up with the keyboard";
            return true;
        });
        if (withAlert) {
            walk.Add(name + ": a short manual address and OK", [&] {
                Click("ip_radioManual");
                qobject_cast<QLineEdit*>(Get<NSView>("ip_editIP")->widget())->setText(QStringLiteral("192.168.1"));
                // The alert runs its own loop: opened once this step has returned.
                QTimer::singleShot(0, qApp, [this] { Click("ip_btnOK"); });
                since.start();
                return true;
            });
            walk.Add(name + ": the alert up with the keyboard", [&, name] {
                if (HoldsTheKeyboard(vardo::test::ShownAlert()))
                    return alertShown = true;
                if (!since.hasExpired(kKeyAnswered))
                    return false;
                ADD_FAILURE() << name << ": no alert holding the keyboard";
                return true;
            });
        }
        vardo::test::ClickUnder(walk, name, "the wizard", releases, [wizard] { return wizard; },
                                [&] { return Top(dialog.get()); },
                                [withAlert] { return withAlert ? vardo::test::ShownAlert() : nullptr; }, kKeyAnswered);
        // Each key once; past the bound the window is closed from the program.
        if (withAlert)
            walk.Add(name + ": Return answers the alert",
                vardo::test::KeyOnce("Return", [] { return !vardo::test::ShownAlert(); },
                    name + ": Return did not reach the alert", [] {
                        for (QPushButton* b : vardo::test::ShownAlert()->findChildren<QPushButton*>())
                            if (b->isDefault())
                                b->click();
                    }, kKeyAnswered));
        walk.Add(name + ": Escape closes it",
            vardo::test::KeyOnce("Escape", [&] { return !NSApp->modalWindow() && !dialog->isVisible(); },
                name + ": Escape did not reach the dialog", [] { NSApp->stopModalWithCode(kLWDModalCancelled); },
                kKeyAnswered));
    }
    EXPECT_TRUE(walk.Run());
    EXPECT_TRUE(alertShown);
    EXPECT_EQ(Current(), "D3_M");
}

} // namespace
