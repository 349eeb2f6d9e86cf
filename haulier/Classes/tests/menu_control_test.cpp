// The status-bar menu and the about box, from a main nib holding the status menu, the rec-mode
// window and MenuControl, in a Haulier bundle whose defaults live in a private folder.
#include "haulier/Classes/AboutController.h"
#include "haulier/Classes/HaulierGlobals.h"
#include "haulier/Classes/MenuControl.h"

#include "appkit/Nib.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFPreferences.h"
#include "testing/support/TurnLoop.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QKeySequence>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using vardo::test::RunCommand;

// The menus' commands come through both loops: Qt's and the run loop's.
bool TurnUntil(const std::function<bool()>& done) {
    // Each pass gives Qt up to 5 ms for its events, then lets the run loop handle what is ready,
    // so work posted from one loop to the other is picked up on a later pass. The wait is bounded
    // at 30 seconds of polling, and the result tells the caller whether the condition was met.
    return vardo::test::TurnLoopUntil(
        [] {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            // The zero timeout makes the run loop return at once when nothing is ready, so it
            // never keeps Qt's events waiting.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        },
        done, std::chrono::seconds(30));
}

// SetUp leaves the nib unloaded on purpose: a test first writes the preferences it wants and then
// calls Load, because the check states are settled while the nib wakes.
class MenuControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The private folder is named before the preferences are reset, so the next read of the
        // domain looks there and not in the user's own settings.
        setenv("XDG_CONFIG_HOME", fConfig.path().c_str(), 1);
        vardo::CFPreferencesResetForTesting();
        std::filesystem::create_directories(fBundle.path() + "/Haulier");
        bundle = fBundle.path() + "/Haulier";
        ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.vardo.Haulier</string>
<key>CFBundleVersion</key><string>3.2.1</string>
</dict></plist>
)"));
        // The link gives the temporary bundle the real resources of the source tree, so icons are
        // found under their shipped names without copying them.
        std::filesystem::create_directory_symlink(std::string(VARDO_SOURCE_DIR) + "/haulier/Resources", bundle + "/Resources");
        vardo::SetMainBundlePathForTesting(bundle.c_str());
        vardo::ak::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/haulier/Classes/tests/fixtures");
        // This is a global of the whole process and the blink test sets it to 1, so each test
        // starts from 0 here.
        gRecMode = 0;
    }
    void Load() {
        ASSERT_TRUE(vardo::ak::LoadNib("MainMenu", nullptr, &fNib)) << (fNib.errors.empty() ? "" : fNib.errors[0]);
        menu = ref_cast<MenuControl>(fNib.find("menuControl"));
        ASSERT_TRUE(menu);
    }
    // The temporary folders are members and outlive this function, so they still exist while the
    // nib's objects, the bundle path and the preferences are let go.
    void TearDown() override {
        fNib = {};
        menu = nullptr;
        vardo::ak::SetNibFolder("");
        vardo::SetMainBundlePathForTesting(nullptr);
        vardo::CFPreferencesResetForTesting();
        unsetenv("XDG_CONFIG_HOME");
    }
    // The file name is the bundle identifier from the Info.plist written in SetUp; changing one
    // means changing the other.
    std::string PlistPath() { return fConfig.path() + "/vardo/com.vardo.Haulier.plist"; }
    // The saved domain as another program reads it.
    std::string Saved() {
        // Python prints booleans as True or False and an absent key as None, separated by a space
        // and ended by a newline, which is why the tests expect text such as "False True\n".
        auto r = RunCommand({"/usr/bin/python3", "-c",
                             "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                             "print(d.get('AutoLaunchLU'), d.get('ShowPreview'))",
                             PlistPath()});
        return r.ok() ? r.out : "unreadable: " + r.err;
    }
    // The returned pointer is not an owning one; use it while fNib still holds the loaded nib.
    NSMenuItem* Item(const char* name) { return ref_cast<NSMenuItem>(fNib.find(name)).get(); }

    vardo::test::TempFolder fConfig{"haulier-config"}, fBundle{"haulier-bundle"};
    std::string bundle;
    vardo::ak::NibContents fNib;
    Ref<MenuControl> menu;
};

TEST_F(MenuControlTest, WithoutPreferencesTheNibStatesStayAndQuitWritesBothKeys) {
    Load();
    // With no saved domain the preview mark stays on. This differs from a domain that exists but
    // is empty, where both marks come out off, as the last row of the next test shows.
    EXPECT_EQ(menu->luChkState(), NSOffState);
    EXPECT_EQ(menu->prevChkState(), NSOnState);
    EXPECT_FALSE(vardo::test::FileExists(PlistPath()));
    menu->saveWindowProperties();
    EXPECT_EQ(Saved(), "False True\n");
}

// Each row: the saved domain (empty: none), then the states awakeFromNib leaves.
TEST_F(MenuControlTest, SavedPreferencesGiveTheCheckStates) {
    struct Row {
        const char* plistBody;
        NSInteger lu, prev;
    };
    const std::vector<Row> rows = {
        {"<key>AutoLaunchLU</key><true/><key>ShowPreview</key><false/>", NSOnState, NSOffState},
        {"<key>AutoLaunchLU</key><true/>", NSOnState, NSOffState},  // a missing key reads as false
        {"", NSOffState, NSOffState},                              // the domain exists, empty
    };
    for (const Row& row : rows) {
        // The reset comes before the file is written and the nib is loaded again, so no row can
        // see the values of the row before it.
        vardo::CFPreferencesResetForTesting();
        ASSERT_TRUE(vardo::test::WriteFile(PlistPath(), std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)") + row.plistBody + "</dict></plist>\n"));
        fNib = {};
        Load();
        EXPECT_EQ(menu->luChkState(), row.lu) << row.plistBody;
        EXPECT_EQ(menu->prevChkState(), row.prev) << row.plistBody;
    }
}

// Picking the items toggles them (any state but on becomes on); nothing is saved before quit.
TEST_F(MenuControlTest, PickedItemsToggleAndAreWrittenOnlyAtQuit) {
    Load();
    Item("luItem")->qaction()->trigger();
    Item("prevItem")->qaction()->trigger();
    EXPECT_EQ(menu->luChkState(), NSOnState);
    EXPECT_EQ(menu->prevChkState(), NSOffState);
    // The preview item goes on, off, mixed, on, off through this test. The mixed state is set by
    // hand because picking never produces it, and the last pick leaves the False expected in the
    // saved file.
    Item("prevItem")->setState(NSMixedState);
    Item("prevItem")->qaction()->trigger();
    EXPECT_EQ(menu->prevChkState(), NSOnState);
    Item("prevItem")->qaction()->trigger();
    EXPECT_FALSE(vardo::test::FileExists(PlistPath())) << "a crash before quitting loses the change";
    menu->saveWindowProperties();
    EXPECT_EQ(Saved(), "True False\n");
}

TEST_F(MenuControlTest, OnAndOffIcons) {
    Load();
    menu->setHLicon();
    ASSERT_TRUE(menu->mMenuItem);
    EXPECT_EQ(menu->mMenuItem->image(), nullptr) << "made without an image";
    menu->setHLicon_ON();
    EXPECT_EQ(menu->mMenuItem->image()->name(), "ICOtrayon_16");
    EXPECT_EQ(menu->mMenuItem->menu().get(), menu->oMenuItemMenu.get());
    EXPECT_TRUE(menu->mMenuItem->highlightMode());
    menu->setHLicon_OFF();
    EXPECT_EQ(menu->mMenuItem->image()->name(), "ICOtrayoff_16");
    EXPECT_EQ(menu->mMenuItem->menu(), nullptr) << "the icon opens no menu";
    EXPECT_FALSE(menu->mMenuItem->highlightMode());
}

// The blink thread on the test clock: 0.3 s steps alternate the status icon (items disabled) and
// in rec mode the rec-mode icon B, A, ...; at the end both rest and the items are enabled again.
TEST_F(MenuControlTest, BlinksInStepsOfTheClockWithItemsDisabled) {
    Load();
    // The clock must stand in before the blink thread starts, since the thread's sleeps then end
    // only when the test advances it.
    vardo::ManualClock clock;
    menu->setHLicon();
    menu->setHLicon_ON();
    gRecMode = 1;
    // The flag keeps the blinking going, so it is raised before the thread that reads it is
    // started.
    menu->setAnimeStart(true);
    NSApp->detachDrawingThread(sel_registerName("setAnimeTimer:"), menu.get(), nullptr);
    auto itemsEnabled = [&](bool enabled) {
        for (NSInteger i = 0; i < menu->oMenuItemMenu->numberOfItems(); ++i)
            if (menu->oMenuItemMenu->itemAtIndex(i)->isEnabled() != (enabled ? YES : NO))
                return false;
        return true;
    };
    // The icon was just set to on, so the first step shows off, with frame B in the rec-mode
    // window; step 1 shows on with A, and so the pairs repeat.
    const char* status[] = {"ICOtrayoff_16", "ICOtrayon_16", "ICOtrayoff_16", "ICOtrayon_16"};
    const char* rec[] = {"PVW_dialog_B", "PVW_dialog_A", "PVW_dialog_B", "PVW_dialog_A"};
    for (int step = 0; step < 4; ++step) {
        // The step is drawn and its 0.3 s sleep has begun (the images alternate, so an earlier
        // step never matches).
        ASSERT_TRUE(TurnUntil([&] {
            return vardo::ak::SleepingThreads() == 1 && menu->mMenuItem->image()->name() == status[step] &&
                   menu->oRec_IconView->image()->name() == rec[step];
        })) << "step " << step;
        // The disabled items are waited for separately, because they may change a little later
        // than the images.
        EXPECT_TRUE(TurnUntil([&] { return itemsEnabled(false); })) << "step " << step;
        EXPECT_EQ(menu->mMenuItem->menu().get(), menu->oMenuItemMenu.get());
        // Clearing the flag before the clock moves lets the sleeping thread find it on waking, so
        // no fifth step is drawn. The four advances make 1.2 seconds of test time.
        if (step == 3)
            menu->setAnimeStart(false);
        clock.Advance(std::chrono::milliseconds(300));
    }
    // The flag was cleared during the fourth step's sleep: the thread ends.
    ASSERT_TRUE(TurnUntil([&] { return itemsEnabled(true); }));
    EXPECT_EQ(menu->mMenuItem->image()->name(), "ICOtrayon_16");
    EXPECT_EQ(menu->oRec_IconView->image()->name(), "PVW_dialog_A");
    EXPECT_TRUE(menu->mMenuItem->highlightMode());
    // The rec-mode window shows the resting frame's pixels.
    auto* label = qobject_cast<QLabel*>(menu->oRec_IconView->widget());
    ASSERT_TRUE(label);
    ASSERT_TRUE(TurnUntil([&] { return !label->pixmap().isNull(); }));
    QImage resting(QString::fromStdString(std::string(VARDO_SOURCE_DIR) + "/haulier/Resources/PVW_dialog_A.png"));
    ASSERT_FALSE(resting.isNull());
    EXPECT_EQ(label->pixmap().toImage().pixel(16, 16), resting.pixel(16, 16));
    // The two frames must differ at this pixel, or the comparison above could not tell the resting
    // frame from the other.
    EXPECT_NE(resting.pixel(16, 16), QImage(QString::fromStdString(std::string(VARDO_SOURCE_DIR) +
                                                                   "/haulier/Resources/PVW_dialog_B.png"))
                                         .pixel(16, 16));
}

TEST_F(MenuControlTest, AboutShowsBothVersionsCentred) {
    Load();
    gSDKVersion = NSString::stringWithUTF8String("6.4.2");
    Item("aboutItem")->qaction()->trigger();
    ASSERT_TRUE(menu->cAboutController);
    Ref<NSWindow> window = menu->cAboutController->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(menu->cAboutController->oSDKVersion->stringValue()->UTF8String(), "PtarmiganBundle 6.4.2");
    EXPECT_EQ(menu->cAboutController->oHLVersion->stringValue()->UTF8String(), "3.2.1");
    NSRect screen = NSScreen::mainScreen()->visibleFrame(), f = window->frame();
    // Only the horizontal centre is compared, with one unit of tolerance for rounding when widths
    // are halved.
    EXPECT_NEAR(f.origin.x + f.size.width / 2, screen.origin.x + screen.size.width / 2, 1);
    // A second About reuses the controller.
    AboutController* first = menu->cAboutController.get();
    // The window is hidden but kept, so the second pick has to show it again with the same
    // controller.
    window->orderOut(nullptr);
    Item("aboutItem")->qaction()->trigger();
    EXPECT_EQ(menu->cAboutController.get(), first);
    EXPECT_TRUE(window->isVisible());
    gSDKVersion = nullptr;
}

TEST_F(MenuControlTest, TheAboutBoxClosesWithEscapeReturnAndCtrlW) {
    Load();
    gSDKVersion = NSString::stringWithUTF8String("6.4.2");
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(QKeySequence(int(key) | int(modifiers)).toString().toStdString());
        // Every round opens the box afresh, because the key of the round before closed it.
        Item("aboutItem")->qaction()->trigger();
        Ref<NSWindow> window = menu->cAboutController->window();
        ASSERT_TRUE(window && window->isVisible());
        QWidget* shown = nullptr;
        // The Qt widget behind the window is found by its title among the visible top-level
        // widgets, as the key press needs a QWidget to go to.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().toStdString() == window->title()->UTF8String())
                shown = w;
        ASSERT_TRUE(shown);
        shown->activateWindow();
        shown->setFocus();
        QTest::keyClick(shown, key, modifiers);
        EXPECT_TRUE(TurnUntil([&] { return !window->isVisible(); })) << "still shown";
    }
    gSDKVersion = nullptr;
}

} // namespace
