// The preferences window offscreen through its real controls: the work size pop-up both ways,
// OK writing the domain (read back by python3), the notices, the duration's limits with tab 1
// brought to the front, the arrows on the tabs, the little arrows by mouse, the work area chosen
// over a test volume source in the volume chooser, and Cancel leaving the model as it was.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/PreferencesController.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/NotificationCenter.h"
#include "files/FileBridge.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/TurnLoop.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAccessible>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dialogtest;
namespace fs = std::filesystem;

namespace {

// A global, because the observer is a plain function without access to the fixture. Its address
// also serves as the observer's identity when it is added and removed.
std::vector<unsigned long> gPosted;
// Timer notices are dropped: they may arrive at any moment the event loop runs and would upset the
// exact lists the tests compare.
void Record(const void*, unsigned long code) {
    if (code != kCNLNotificationFireTimer)
        gPosted.push_back(code);
}

class PreferencesDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Set before the controller exists, so that the preferences written on OK land in the
        // test's own folder, where the test can find them, and not in the user's settings.
        setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
        gPosted.clear();
        gNotificationCenter.AddObserver(&gPosted, Record);
        fController = std::make_unique<PreferencesController>(&prefs.model);
        fController->Init();
        fWindow = fController->GetWindow();
    }
    // The controller goes first, while its observer and settings folder are still in place. The
    // volume source is reset because it would otherwise stay set for later tests.
    void TearDown() override {
        fController.reset();
        gNotificationCenter.RemoveObserver(&gPosted);
        vardo::files::SetVolumeSource(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        DialogTest::TearDown();
    }
    void Show() {
        fController->ShowPreferencesDialog();
        QApplication::processEvents();
    }
    QWidget* Widget(SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(CNLControl(fWindow, id))); }
    // Refuses a hidden or disabled control, so a test has to bring the right tab to the front
    // first. A null point means the middle of the widget, and Qt counts QPoint(0, 0) as null too.
    void Click(SInt32 id, QPoint at = QPoint()) {
        QWidget* w = Widget(id);
        ASSERT_NE(w, nullptr) << id;
        ASSERT_TRUE(w->isVisible() && w->isEnabled()) << id;
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
    }
    // Items count from 1 as in the control, Qt's indexes from 0. Qt sends activated only for a
    // choice made by the user, not for setCurrentIndex, so it is sent by hand.
    void ChooseSize(int item) {
        auto* combo = qobject_cast<QComboBox*>(Widget(kCNLPreferencesWorkFileSizeCtlID));
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(item - 1);
        emit combo->activated(item - 1);
    }
    // Selects the old text first, so that the typed keys replace it instead of being added to it.
    // The keys pass through the field's own filter.
    void TypeDuration(const char* text) {
        auto* field = qobject_cast<QLineEdit*>(Widget(kCNLPreferencesImageDurationCtlID));
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(text));
    }
    std::string Text(SInt32 id) {
        CFStringRef text = nullptr;
        GetControlData(CNLControl(fWindow, id), kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                       &text, nullptr);
        const std::string s = StdString(text);
        if (text)
            CFRelease(text);
        return s;
    }
    // Tabs count from 1 here, as in TabIndex; the tab bar's own indexes in the tests are one
    // lower.
    bool PaneShown(int tab) { return IsControlVisible(CNLControl(fWindow, PreferencesController::fTabList[tab])); }
    // Waits (on the loop, not the clock) until the condition holds; false when it never does.
    // The note sheet answered by the hook goes away on the loop's next turn.
    static bool WaitFor(const std::function<bool()>& condition) {
        // Gives up after 2.5 seconds. The condition is called repeatedly and once more after the
        // last events, so it must not change anything, and the result describes the state in which
        // the test goes on.
        vardo::test::TurnLoopUntil([] { QTest::qWait(5); }, condition, std::chrono::milliseconds(2500));
        QApplication::processEvents();
        return condition();
    }

    std::unique_ptr<PreferencesController> fController;
    // Belongs to the controller and is usable only until the controller is reset.
    WindowRef fWindow = nullptr;
};

} // namespace

TEST_F(PreferencesDialog, ThePopUpShowsTheWorkSizeAndOkStoresTheChosenOne) {
    struct Shown {
        long width, height;
        bool automatic;
        SInt32 item;
    };
    // Automatic wins over a stored size that is in the list: 640 x 480 with the flag set shows
    // item 1, not 4. A size that is not in the list, 1000 x 300, also shows item 1, although the
    // flag is off.
    const Shown shown[] = {{320, 240, false, 3}, {640, 480, false, 4}, {352, 288, false, 5},
                           {240, 320, false, 6}, {640, 480, true, 1},  {1000, 300, false, 1}};
    for (const Shown& s : shown) {
        prefs.model.fWorkFileWidth = s.width;
        prefs.model.fWorkFileHeight = s.height;
        prefs.model.fWorkFileAutoSizing = s.automatic;
        Show();
        EXPECT_EQ(GetControl32BitValue(CNLControl(fWindow, kCNLPreferencesWorkFileSizeCtlID)), s.item)
            << s.width << " x " << s.height << (s.automatic ? " automatic" : "");
        fController->HidePreferencesDialog();
    }

    struct Chosen {
        bool automaticBefore;
        int item;
        // Expected after OK. The two automatic rows expect 240 x 320 because that is what item 6
        // stored just before: automatic leaves the stored size alone, so the order of the rows
        // matters.
        long width, height;
        bool automatic;
        std::vector<unsigned long> posted;
    };
    const Chosen chosen[] = {
        {true, 3, 320, 240, false, {kCNLNotificationChangePreferences}},
        {true, 4, 640, 480, false, {kCNLNotificationChangePreferences}},
        {true, 5, 352, 288, false, {kCNLNotificationChangePreferences}},
        {true, 6, 240, 320, false, {kCNLNotificationChangePreferences}},
        // Automatic switched on asks for the automatic size to be checked; already on, only saved.
        {false, 1, 240, 320, true, {kCNLNotificationCheckAutoPreviewSize, kCNLNotificationChangePreferences}},
        {true, 1, 240, 320, true, {kCNLNotificationChangePreferences}},
    };
    for (const Chosen& c : chosen) {
        prefs.model.fWorkFileAutoSizing = c.automaticBefore;
        Show();
        ChooseSize(c.item);
        // Cleared between the choice and OK, so that the list holds only what OK posts. The
        // comparison below also covers the order of the notices.
        gPosted.clear();
        // 1930 is the OK button and 1931, in the tests below, is Cancel.
        Click(1930);
        EXPECT_FALSE(IsWindowVisible(fWindow));
        EXPECT_EQ(prefs.model.fWorkFileWidth, c.width) << "item " << c.item;
        EXPECT_EQ(prefs.model.fWorkFileHeight, c.height) << "item " << c.item;
        EXPECT_EQ(prefs.model.fWorkFileAutoSizing, c.automatic) << "item " << c.item;
        EXPECT_EQ(gPosted, c.posted) << "item " << c.item;
    }
    // The separator line keeps its place: items count as the table says.
    auto* combo = qobject_cast<QComboBox*>(Widget(kCNLPreferencesWorkFileSizeCtlID));
    // The separator is counted as item 2, which makes six entries in all. Index 3 is therefore
    // item 4, the 640 x 480 of the table above.
    EXPECT_EQ(combo->count(), 6);
    EXPECT_EQ(combo->itemText(3), QStringLiteral("640 × 480"));
}

TEST_F(PreferencesDialog, OkWritesTheDomainThatPython3ReadsBack) {
    // Both flags start opposite to what the file must contain, so the clicks have to have arrived:
    // the ratio goes from true to False, the exporter from false to True.
    prefs.model.fFixedRatio = true;
    prefs.model.fQuickTimeExporter = false;
    Show();
    Click(kCNLPreferencesFixedRatioCtlID);
    TypeDuration("7.5");
    QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(2).center());
    // The exporter's check box is on this page, and Click refuses a control that is not visible.
    ASSERT_TRUE(PaneShown(3));
    Click(kCNLPreferencesQuickTimeExporterCtlID);
    ChooseSize(5);
    Click(1930);
    ASSERT_FALSE(IsWindowVisible(fWindow));

    std::string plist;
    // Searches for the extension, so the test does not depend on the name or the subfolder of the
    // file.
    for (const auto& e : fs::recursive_directory_iterator(dir.Path("config")))
        if (e.path().extension() == ".plist")
            plist = e.path().string();
    ASSERT_FALSE(plist.empty());
    // Python's plistlib serves as a reader independent of the program's own code. It prints the
    // stored types in its own way, so a flag saved as a number would show as 0 or 1 instead of
    // False or True.
    const auto read = RunCommand({"python3", "-c",
                                  "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                  "print(d['fixedRatio'], d['defaultImageDuration'], d['workFileWidth'], "
                                  "d['workFileHeight'], d['workFileAutoSizing'], d['quickTimeExporter'])",
                                  plist});
    ASSERT_TRUE(read.ok()) << read.err;
    EXPECT_EQ(read.out, "False 7.5 352 288 False True\n");
}

TEST_F(PreferencesDialog, TheDurationKeepsItsLimitsAndARefusalBringsTabOneToTheFront) {
    // Both limits belong to the accepted range: 0.5 and 10.0 pass, while a tenth beyond either is
    // refused. "1..2" is made only of characters found in numbers but is no number.
    struct Case {
        const char* text;
        bool accepted;
    };
    // Letters cannot be typed (the field's key filter): a pasted text stands for them.
    const Case cases[] = {{"0.5", true}, {"10.0", true}, {"0.4", false}, {"10.1", false}, {"1..2", false}};
    for (const Case& c : cases) {
        // Put back for each row, because an accepted row stores its own value and a refused one
        // must be seen to leave 5.0 in place.
        prefs.model.fDefaultImageDuration = 5.0;
        asked.clear();
        Show();
        if (std::string(c.text) == "1..2")
            SetControlText(CNLControl(fWindow, kCNLPreferencesImageDurationCtlID), std::string(c.text));
        else
            TypeDuration(c.text);
        // Leaves the page with the duration on purpose: only from another tab can the refusal be
        // seen to bring tab 1 back.
        QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                          qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(1).center());
        ASSERT_EQ(fController->TabIndex(), 2);
        Click(1930);
        if (c.accepted) {
            EXPECT_FALSE(IsWindowVisible(fWindow)) << c.text;
            EXPECT_DOUBLE_EQ(prefs.model.fDefaultImageDuration, std::stod(c.text));
            EXPECT_TRUE(asked.empty()) << c.text << AskedTexts();
        } else {
            EXPECT_TRUE(IsWindowVisible(fWindow)) << c.text;
            EXPECT_EQ(fController->TabIndex(), 1) << c.text;
            EXPECT_TRUE(PaneShown(1) && !PaneShown(2) && !PaneShown(3)) << c.text;
            // One refusal gives one note. The assertion also guards the access to the first
            // element on the next line.
            ASSERT_EQ(asked.size(), 1u) << c.text;
            EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
            EXPECT_DOUBLE_EQ(prefs.model.fDefaultImageDuration, 5.0) << c.text;
            // A refused OK leaves the window open, so it is closed here for the next row to open
            // it afresh.
            fController->HidePreferencesDialog();
        }
    }
}

TEST_F(PreferencesDialog, TheTabsShowTheirLocalisedNamesAndTheLastOneStays) {
    auto* tabs = qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Work Area"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Export"));
    Show();
    // The first opening shows page 1. After that the page is kept by the controller, even though
    // the window is left with Cancel.
    EXPECT_TRUE(PaneShown(1) && !PaneShown(2) && !PaneShown(3));
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(2).center());
    EXPECT_TRUE(!PaneShown(1) && !PaneShown(2) && PaneShown(3));
    Click(1931);
    Show();
    EXPECT_EQ(fController->TabIndex(), 3);
    EXPECT_TRUE(PaneShown(3));
}

// The arrows on the tabs turn the pages one after another with the keyboard kept on the tabs,
// as on any tab bar of the desktop; a screen reader hears the current page tab as focused only
// while the tabs have the keyboard, not while OK, Cancel or a check box has it.
TEST_F(PreferencesDialog, TheArrowsOnTheTabsTurnEveryPageAndKeepTheKeyboard) {
    auto* tabs = qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID));
    ASSERT_NE(tabs, nullptr);
    Show();
    auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
    // Qt gives the keyboard only to widgets of an active window, so the focus checks mean nothing
    // until the window is active.
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    tabs->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabs->hasFocus());
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs);
    ASSERT_NE(bar, nullptr);
    // Collects every tab that reports itself focused, counted from 1, so that two focused tabs at
    // once would fail as well as none.
    auto focusedTabs = [&] {
        std::vector<int> focused;
        for (int i = 0; i < tabs->count(); ++i)
            if (QAccessibleInterface* tab = bar->child(i); tab && tab->state().focused)
                focused.push_back(i + 1);
        return focused;
    };
    struct Step {
        Qt::Key key;
        int page;
    };
    // Goes to the last page and back to the first, then one step right again, so each page is
    // reached and both directions are used.
    for (const Step& step : {Step{Qt::Key_Right, 2}, Step{Qt::Key_Right, 3}, Step{Qt::Key_Left, 2},
                             Step{Qt::Key_Left, 1}, Step{Qt::Key_Right, 2}}) {
        SCOPED_TRACE(step.page);
        // The key goes to whatever has the keyboard, not to the tab bar directly. If a page change
        // moved the focus, the next step would fail as it would for a user.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(fController->TabIndex(), step.page);
        EXPECT_TRUE(PaneShown(step.page));
        EXPECT_EQ(QApplication::focusWidget(), tabs) << "the keyboard stays on the tabs";
        EXPECT_EQ(focusedTabs(), std::vector<int>{step.page});
        ASSERT_NE(bar->child(step.page - 1), nullptr);
        EXPECT_EQ(bar->child(step.page - 1)->role(), QAccessible::PageTab);
        EXPECT_EQ(bar->focusChild(), bar->child(step.page - 1));
    }
    // Back to page 1, because its check box is the first control to take the keyboard below and a
    // hidden widget cannot have it.
    QTest::keyClick(tabs, Qt::Key_Left);
    ASSERT_TRUE(PaneShown(1));
    for (SInt32 id : {SInt32(kCNLPreferencesFixedRatioCtlID), SInt32(1930), SInt32(1931)}) {
        SCOPED_TRACE(id);
        Widget(id)->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(Widget(id)->hasFocus());
        EXPECT_EQ(focusedTabs(), std::vector<int>{});
        EXPECT_EQ(bar->focusChild(), nullptr);
    }
    fController->HidePreferencesDialog();
}

TEST_F(PreferencesDialog, TheLittleArrowsStepTheDurationByMouse) {
    prefs.model.fDefaultImageDuration = 5.0;
    Show();
    QWidget* arrows = Widget(kCNLPreferencesImageDurationArrowsCtlID);
    ASSERT_NE(arrows, nullptr);
    // Three pixels from the top and from the bottom, well inside the upper and the lower arrow.
    const QPoint up(arrows->width() / 2, 3), down(arrows->width() / 2, arrows->height() - 3);
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, up);
    EXPECT_EQ(Text(kCNLPreferencesImageDurationCtlID), "5.5");
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, down);
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, down);
    EXPECT_EQ(Text(kCNLPreferencesImageDurationCtlID), "4.5");
    // Already at the upper limit, so the arrow up has nowhere to go: the value remains 10, shown
    // without its zero tenth.
    TypeDuration("10.0");
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, up);
    EXPECT_EQ(Text(kCNLPreferencesImageDurationCtlID), "10");
}

TEST_F(PreferencesDialog, TheChooserOffersFixedVolumesAndTheWorkAreaShowsItsVolumeOrItsPath) {
    fs::create_directories(dir.Path("volumes/Disk"));
    fs::create_directories(dir.Path("volumes/Card"));
    const std::string disk = dir.Path("volumes/Disk"), card = dir.Path("volumes/Card");
    // The two entries differ in file system and in the last flag. Only Disk may be offered, which
    // the list saved by the hook shows.
    vardo::files::SetVolumeSource([disk, card] {
        return std::vector<vardo::files::VolumeEntry>{{disk, "Disk", "ext4", false, false},
                                                      {card, "Card", "vfat", false, true}};
    });
    QStringList offered;
    int choosers = 0;
    // Stands in for the user. A request for the volume chooser is counted, its list is kept and
    // Disk is chosen; other requests are notes, which are recorded for the checks and answered
    // with 1.
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) -> SInt32 {
        if (r.kind == vardo::hit::InteractionRequest::Navigation) {
            ++choosers;
            offered = r.navigation->list(QString());
            r.navigation->chosen = {QString::fromStdString(disk)};
            return 1;
        }
        asked.push_back(r);
        return 1;
    });
    prefs.model.fDefaultWorkDirectory = true;
    prefs.model.fHasWorkDirectory = false;
    Show();
    QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(1).center());
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "On the system disk");
    // The button is off as long as the default place is in use. The click on the check box below
    // switches that off, and the later click on the button relies on it.
    EXPECT_FALSE(IsControlEnabled(CNLControl(fWindow, kCNLPreferencesWorkDirectoryButtonCtlID)));
    // On without a volume ever chosen: no note.
    Click(kCNLPreferencesWorkDirectoryCheckCtlID);
    EXPECT_TRUE(asked.empty()) << AskedTexts();
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "On the system disk");

    Click(kCNLPreferencesWorkDirectoryButtonCtlID);
    // Waiting for the chooser alone would be too early: the choice is dealt with in a callback, so
    // the test also waits until the controller no longer reports a chooser.
    ASSERT_TRUE(WaitFor([&] { return choosers == 1 && !fController->ChoosingVolume(); }));
    ASSERT_FALSE(asked.empty()) << "no note after the choice";
    EXPECT_EQ(offered, QStringList{QString::fromStdString(disk)});
    EXPECT_EQ(asked[0].message.toStdString(), "The setup of the temporary work area was changed.");
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "Disk");
    // A click on the text shows the whole path of the volume's temporary-items folder, and back.
    const std::string path = "Disk:.vardo-temp-" + std::to_string(getuid());
    Click(kCNLPreferencesWorkDirectoryTextCtlID);
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), path);
    Click(kCNLPreferencesWorkDirectoryTextCtlID);
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "Disk");
    // The note comes once per opening.
    Click(kCNLPreferencesWorkDirectoryButtonCtlID);
    ASSERT_TRUE(WaitFor([&] { return choosers == 2 && !fController->ChoosingVolume(); }));
    EXPECT_EQ(asked.size(), 1u) << AskedTexts();

    Click(1930);
    EXPECT_FALSE(prefs.model.fDefaultWorkDirectory);
    ASSERT_TRUE(prefs.model.fHasWorkDirectory);
    FSRef expected{};
    // A reference can only be made to something that exists, so this also shows that the temporary
    // folder was created on the chosen volume.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((disk + "/.vardo-temp-" + std::to_string(getuid())).c_str()),
                            &expected, nullptr),
              noErr);
    // Two references to one folder need not match byte for byte, so the file manager's own
    // comparison is used.
    EXPECT_EQ(FSCompareFSRefs(&prefs.model.fWorkDirectory, &expected), noErr);
    // The next opening shows the volume's name again.
    Show();
    QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(1).center());
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "Disk");
}

// The work area's text is pressed to show its whole path: a screen reader hears a button named
// for what it is, with the place it shows as its description.
TEST_F(PreferencesDialog, AReaderHearsTheWorkAreaByNameWithThePlaceItShows) {
    prefs.model.fDefaultWorkDirectory = true;
    prefs.model.fHasWorkDirectory = false;
    Show();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Widget(kCNLPreferencesWorkDirectoryTextCtlID));
    ASSERT_NE(a, nullptr);
    // The role and the name say what the control is and does, while the place, which changes with
    // the choice, is kept apart in the description.
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Work area");
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "On the system disk");
    EXPECT_EQ(a->text(QAccessible::Description).toStdString(), "On the system disk");
}

// The chooser's callback is an entry point of the toolbox: a volume that went away before it
// ran gives the stop sheet of its code on the window, which stays open with its work area.
TEST_F(PreferencesDialog, AFailureInTheChoosersCallbackIsShownOnTheWindowWhichStaysUsable) {
    const std::string disk = dir.Path("volumes/Gone");
    fs::create_directories(disk);
    vardo::files::SetVolumeSource([disk] {
        return std::vector<vardo::files::VolumeEntry>{{disk, "Gone", "ext4", false, false}};
    });
    int choosers = 0;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) -> SInt32 {
        if (r.kind == vardo::hit::InteractionRequest::Navigation) {
            ++choosers;
            r.navigation->chosen = {QString::fromStdString(disk)};
            // The folder disappears after it was chosen but before the hook returns, so the
            // controller's callback is handed a volume that no longer exists.
            fs::remove_all(disk);
            return 1;
        }
        asked.push_back(r);
        return 1;
    });
    // With the default place off, the volume button can be used at once, without a click on the
    // check box first.
    prefs.model.fDefaultWorkDirectory = false;
    prefs.model.fHasWorkDirectory = false;
    Show();
    QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(1).center());
    Click(kCNLPreferencesWorkDirectoryButtonCtlID);
    ASSERT_TRUE(WaitFor([&] { return choosers == 1 && !fController->ChoosingVolume(); }));
    // Just the stop sheet: the note about a changed work area must not appear as well, since
    // nothing was changed.
    ASSERT_EQ(asked.size(), 1u) << AskedTexts();
    EXPECT_EQ(asked[0].alertType, kAlertStopAlert);
    EXPECT_TRUE(IsWindowVisible(fWindow));
    EXPECT_EQ(Text(kCNLPreferencesWorkDirectoryTextCtlID), "On the system disk");
    // Still usable: the tabs switch and OK closes it with the model as the window shows it.
    QTest::mouseClick(Widget(kCNLPreferencesTabCtlID), Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QTabBar*>(Widget(kCNLPreferencesTabCtlID))->tabRect(0).center());
    EXPECT_TRUE(PaneShown(1));
    Click(1930);
    EXPECT_FALSE(IsWindowVisible(fWindow));
    // OK stores what the window holds, and the failed choice left no work area in it.
    EXPECT_FALSE(prefs.model.fHasWorkDirectory);
}

TEST_F(PreferencesDialog, CancelLeavesTheModelAsItWas) {
    // The values are chosen so that each edit below would change them: the ratio is switched off,
    // 5.0 becomes 2.5 and the fixed 640 x 480 becomes automatic.
    prefs.model.fFixedRatio = true;
    prefs.model.fDefaultImageDuration = 5.0;
    prefs.model.fWorkFileAutoSizing = false;
    prefs.model.fWorkFileWidth = 640;
    prefs.model.fWorkFileHeight = 480;
    prefs.model.fQuickTimeExporter = false;
    prefs.model.fDefaultWorkDirectory = true;
    Show();
    Click(kCNLPreferencesFixedRatioCtlID);
    TypeDuration("2.5");
    ChooseSize(1);
    Click(1931);
    EXPECT_FALSE(IsWindowVisible(fWindow));
    EXPECT_TRUE(prefs.model.fFixedRatio);
    EXPECT_DOUBLE_EQ(prefs.model.fDefaultImageDuration, 5.0);
    EXPECT_FALSE(prefs.model.fWorkFileAutoSizing);
    EXPECT_EQ(prefs.model.fWorkFileWidth, 640);
    EXPECT_TRUE(prefs.model.fDefaultWorkDirectory);
    // Without a notice, other parts of the program are not told of a change that did not happen.
    EXPECT_TRUE(gPosted.empty());
    // The next opening starts from the model again.
    Show();
    // The field was left at 2.5 and the check box off, so showing 5 and 1 means that the controls
    // are filled from the model at each opening.
    EXPECT_EQ(Text(kCNLPreferencesImageDurationCtlID), "5");
    EXPECT_EQ(GetControl32BitValue(CNLControl(fWindow, kCNLPreferencesFixedRatioCtlID)), 1);
}
