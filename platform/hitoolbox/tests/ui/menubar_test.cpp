// The program's menu bar offscreen: the application menu under the bundle's name, marks by
// command, whole menus disabled, menus inserted and deleted, the Help menu, and the keyboard
// (shortcuts enabled through the focus chain before they fire, Alt opening the bar, the keyboard
// given back to the control that had it, offscreen and on a real X server).
#include "hitoolbox/Controls.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/TestSupport.h"

#include "corefoundation/CFBundle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// VARDO_SOURCE_DIR is a string macro fixed when the tests are built, so the fixtures are read from
// the source tree whatever the working directory is.
std::string Fixtures() { return std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures"; }

// What the focus chain does when a menu is about to be used, and the commands that arrive.
struct Chain {
    // Enable appends one entry for each kEventMenuEnableItems it gets, so comparing the whole
    // vector checks how often the chain was asked as well as for which menus.
    std::vector<MenuID> enabled;  // menus asked for, in order
    std::vector<UInt32> commands;
    std::vector<UInt32> attributes;
    bool disableAllOfSaveMenu = false;
    // 0 means no command is disabled; any other value is applied to each menu the chain is asked
    // about while it is set.
    MenuCommand disable = 0;
    QWidget* focusOnCommand = nullptr;  // a command that moves the keyboard itself
    bool passOn = false;                 // commands are noted and go on up the chain
};

// Stands at the application target and plays the program's part of updating its menus. It notes
// the menu's ID, then disables what the Chain asks for, so a test can check that the result is
// respected before a shortcut fires.
OSStatus Enable(EventHandlerCallRef, EventRef e, void* data) {
    auto* c = static_cast<Chain*>(data);
    MenuRef menu = nullptr;
    GetEventParameter(e, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu);
    c->enabled.push_back(GetMenuID(menu));
    MenuRef holder = nullptr;
    // The lookup can answer with another menu as the holder, so comparing it with the menu asked
    // about limits the disabling to the menu that holds 'save' itself.
    if (c->disableAllOfSaveMenu && GetIndMenuItemWithCommandID(menu, 'save', 1, &holder, nullptr) == noErr &&
        holder == menu)
        DisableAllMenuItems(menu);
    if (c->disable)
        DisableMenuCommand(menu, c->disable);
    // The event is only observed here, so it is reported as not handled even when items were
    // disabled.
    return eventNotHandledErr;
}

// The recorder is told by its user data which Chain to write to, so one function can serve the
// application target and a control's target at the same time, each with its own list.
OSStatus Command(EventHandlerCallRef, EventRef e, void* data) {
    auto* c = static_cast<Chain*>(data);
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    c->commands.push_back(cmd.commandID);
    c->attributes.push_back(cmd.attributes);
    // The focus moves while the command is still being handled, which lets a test see whether the
    // menu bar's handing back of the keyboard overrides a choice the command made.
    if (c->focusOnCommand)
        c->focusOnCommand->setFocus(Qt::OtherFocusReason);
    // noErr ends the command's way at this handler. With passOn set it travels on, so a handler
    // nearer the focus and the one at the application target both record it.
    return c->passOn ? eventNotHandledErr : noErr;
}

// Gives each test a window, an open nib and the two recorders, but no menus: a test picks its bar
// with Install. The recorders sit on the application target, where commands and enabling requests
// from the focus chain end up.
class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's bundle names it.
        ASSERT_TRUE(vardo::test::WriteFile(fTemp.Path("Gallery.app/Info.plist"),
                                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                           "<key>CFBundleName</key><string>Picture Gallery</string>"
                                           "</dict></plist>"));
        // The path points into fTemp, so TearDown sets it back to null before the fixture's
        // members, the folder among them, are destroyed.
        vardo::SetMainBundlePathForTesting(fTemp.Path("Gallery.app").c_str());
        vardo::hit::SetNibFolder(Fixtures());
        ASSERT_EQ(CreateNibReference(CFSTR("menubar"), &fNib), noErr);
        const Rect content{100, 100, 400, 500};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &fWindow), noErr);
        ShowWindow(fWindow);
        // Lets Qt handle what showing the window posted before a test looks up the bar or sends
        // keys.
        QApplication::processEvents();
        const EventTypeSpec enable{kEventClassMenu, kEventMenuEnableItems};
        const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetApplicationEventTarget(), Enable, 1, &enable, &fChain, &fEnabler);
        InstallEventHandler(GetApplicationEventTarget(), Command, 1, &command, &fChain, &fRecorder);
    }
    // The recorders go first, so nothing that the later steps set off can reach fChain. The bar is
    // cleared while the window that shows it and the nib it came from still exist.
    void TearDown() override {
        RemoveEventHandler(fRecorder);
        RemoveEventHandler(fEnabler);
        ClearMenuBar();
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        vardo::SetMainBundlePathForTesting(nullptr);
        QApplication::processEvents();
    }
    // Puts the named bar of the nib in place; a second call replaces the first bar, as the Help
    // menu test does. A failed assertion here leaves only this helper, not the calling test. The
    // string was made by a Create function, so it is released here.
    void Install(const char* name) {
        CFStringRef s = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        ASSERT_EQ(SetMenuBarFromNib(fNib, s), noErr);
        CFRelease(s);
    }
    QWidget* Widget() { return static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow)); }
    // The bar is looked up on each call instead of being kept, so the tests follow whatever bar
    // the window has now. The result is null when there is none.
    QMenuBar* Bar() { return Widget()->findChild<QMenuBar*>(); }
    // A window without a bar gives an empty list, so comparing titles then fails as an ordinary
    // mismatch.
    QStringList Titles() {
        QStringList out;
        if (QMenuBar* bar = Bar())
            for (QAction* a : bar->actions())
                out << QString(a->text()).remove(QLatin1Char('&'));  // without the Alt+letter marks
        return out;
    }
    // The QMenu of a bar title as it shows when opened.
    QMenu* Open(int index) {
        // Sends aboutToShow by hand, which QMenu itself emits just before it appears. The menu
        // gets its update for opening, yet no popup is shown and the keyboard stays where it is.
        // The index must be that of an existing title with a menu.
        QMenu* menu = Bar()->actions().at(index)->menu();
        emit menu->aboutToShow();
        return menu;
    }
    // A push button at the window's top left carrying 'Play', and its widget.
    QWidget* PlayButton(ControlRef* out = nullptr) {
        // A Rect lists top, left, bottom, right, so this button is 24 high and 100 wide.
        const Rect r{20, 20, 44, 120};
        ControlRef button = nullptr;
        EXPECT_EQ(CreatePushButtonControl(fWindow, &r, CFSTR("Play"), &button), noErr);
        // Pressing the button sends this command, which arrives in Command. A recorded 'Play' is
        // therefore the tests' proof that Space reached this very button.
        SetControlCommandID(button, 'Play');
        if (out)
            *out = button;
        return static_cast<QWidget*>(vardo::hit::ControlWidget(button));
    }
    void Key(int key, Qt::KeyboardModifiers mods) {
        // With no focus widget the key goes to the window's own widget, so tests can press
        // shortcuts without first placing the focus. The code is a plain int so that a letter read
        // from a title can be passed as well.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : Widget(), static_cast<Qt::Key>(key), mods);
    }

    vardo::test::TempFolder fTemp{"menubar"};
    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
    // The handlers hold this member's address as their user data. Tests reset it by assigning a
    // fresh Chain, which keeps the address valid.
    Chain fChain;
    EventHandlerRef fEnabler = nullptr, fRecorder = nullptr;
};

TEST_F(MenuBar, ApplicationMenuIsTitledWithTheProgramsNameAndShowsShortcuts) {
    Install("MenuBar");
    ASSERT_NE(Bar(), nullptr);
    // The first title comes from CFBundleName in the property list written by SetUp, while the
    // items below still say Gallery, as the nib has them.
    EXPECT_EQ(Titles(), (QStringList{"Picture Gallery", "File", "Edit", "View", "Aide"}));
    QMenu* app = Open(0);
    // In a QAction's text the part after the tab is what Qt shows in the shortcut column, so
    // comparing texts checks the shown keys too.
    QStringList items;
    for (QAction* a : app->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The command keys are shown in the menu (Command is Ctrl).
    EXPECT_EQ(items, (QStringList{"About Gallery", "-", "Preferences…\tCtrl+,", "-", "Quit Gallery\tCtrl+Q"}));
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 'quit', 1, &menu, &index), noErr);
    EXPECT_EQ(GetMenuID(menu), 128);
    // Item numbers start at 1 and count separators: About is 1, a separator 2, Preferences 3, a
    // separator 4 and Quit 5.
    EXPECT_EQ(index, 5);
}

TEST_F(MenuBar, MarksByCommandAndByIndex) {
    Install("MenuBar");
    // Menu 131 is the one titled View; its first item carries the submenu that holds the 'PSz'
    // commands.
    MenuRef size = GetMenuHandle(131);
    ASSERT_NE(size, nullptr);
    MenuRef sizeMenu = nullptr;
    ASSERT_EQ(GetMenuItemHierarchicalMenu(size, 1, &sizeMenu), noErr);
    struct Case {
        MenuRef in;  // NULL: the whole bar
        MenuCommand command;
        UniChar mark;
        MenuRef holder;
        MenuItemIndex index;
    };
    // The rows run in order on one bar and their marks stay. Together they cover a search from the
    // whole bar, one in a menu that holds the item, and one in a submenu given directly with a
    // mark other than the check mark.
    const Case cases[] = {
        {nullptr, 'PSzA', checkMark, sizeMenu, 1},
        {nullptr, 'PSzM', noMark, sizeMenu, 2},
        {size, 'shGM', checkMark, size, 2},
        {sizeMenu, 'PSzM', '*', sizeMenu, 2},
    };
    // noMark is 0, so the variable starts at a value no row expects; an answer that was never
    // written cannot pass for a cleared mark.
    UniChar mark = 0xFFFF;
    ASSERT_EQ(GetMenuCommandMark(nullptr, 'PSzM', &mark), noErr);
    EXPECT_EQ(mark, checkMark);  // from the nib
    for (const Case& c : cases) {
        // The label shows the command's bytes in memory order, so on a little-endian machine
        // 'PSzA' reads as AzSP.
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.command), 4));
        ASSERT_EQ(SetMenuCommandMark(c.in, c.command, c.mark), noErr);
        ASSERT_EQ(GetMenuCommandMark(c.in, c.command, &mark), noErr);
        EXPECT_EQ(mark, c.mark);
        UInt16 byIndex = 0xFFFF;
        GetItemMark(c.holder, c.index, &byIndex);
        EXPECT_EQ(byIndex, c.mark);
    }
    // The loop set marks by command and read them by index; this goes the other way round, to show
    // that both ways reach the same mark.
    SetItemMark(sizeMenu, 1, noMark);
    ASSERT_EQ(GetMenuCommandMark(nullptr, 'PSzA', &mark), noErr);
    EXPECT_EQ(mark, noMark);
    // A command no menu holds, or a menu that does not hold it.
    EXPECT_EQ(SetMenuCommandMark(nullptr, 'none', checkMark), menuItemNotFoundErr);
    // The bar does hold 'PSzA', but under menu 131. Naming menu 129 limits the search to that
    // menu, so it fails.
    EXPECT_EQ(GetMenuCommandMark(GetMenuHandle(129), 'PSzA', &mark), menuItemNotFoundErr);
    // The marks show as checked actions.
    QMenu* view = Open(3);
    QMenu* sub = view->actions().at(0)->menu();
    ASSERT_NE(sub, nullptr);
    // Item 1 was last cleared by index above, and item 2 got '*' in the table's last row. So the
    // first action is unchecked, while the second is checked although its mark is not a check
    // mark.
    EXPECT_FALSE(sub->actions().at(0)->isChecked());
    EXPECT_TRUE(sub->actions().at(1)->isChecked());
}

TEST_F(MenuBar, ShortcutsAreEnabledThroughTheFocusChainBeforeTheyFire) {
    Install("MenuBar");
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        bool disableAllOfSaveMenu;
        MenuCommand disable;
        std::vector<UInt32> commands;
        // 0 stands for no menu asked at all, which the loop checks as an empty list.
        MenuID enabledMenu;
    };
    // In the disabling rows the menu is still asked about, and that request is what switches the
    // item off. For Ctrl+O with disableAllOfSaveMenu, menu 129 is asked, Enable finds 'save' in it
    // and disables all its items, so 'open' never arrives.
    const Case cases[] = {
        {"an enabled item fires", Qt::Key_O, Qt::ControlModifier, false, 0, {'open'}, 129},
        {"an item of another menu", Qt::Key_A, Qt::ControlModifier, false, 0, {'sall'}, 130},
        {"with Shift", Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, false, 0, {'Expt'}, 130},
        {"the focus chain disables it: nothing", Qt::Key_A, Qt::ControlModifier, false, 'sall', {}, 130},
        {"its menu disabled whole: nothing", Qt::Key_O, Qt::ControlModifier, true, 0, {}, 129},
        {"no such shortcut: no menu asked", Qt::Key_J, Qt::ControlModifier, false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fChain = Chain{};
        fChain.disableAllOfSaveMenu = c.disableAllOfSaveMenu;
        fChain.disable = c.disable;
        Key(c.key, c.mods);
        EXPECT_EQ(fChain.commands, c.commands);
        if (c.enabledMenu)
            EXPECT_EQ(fChain.enabled, (std::vector<MenuID>{c.enabledMenu}));
        else
            EXPECT_TRUE(fChain.enabled.empty());
        // A command set off by a shortcut carries the same attribute as one picked from the menu,
        // and nothing else.
        for (UInt32 attributes : fChain.attributes)
            EXPECT_EQ(attributes, UInt32(kHICommandFromMenu));
        // What the chain left shows when the menu opens next, and a disabled-all menu enables
        // nothing there either.
        if (c.disableAllOfSaveMenu) {
            // The flag is still set here, so if opening asks the chain again, Enable gives the
            // same answer.
            QMenu* file = Open(1);
            ASSERT_EQ(file->actions().size(), 2);
            EXPECT_FALSE(file->actions().at(0)->isEnabled());
            EXPECT_FALSE(file->actions().at(1)->isEnabled());
            EXPECT_FALSE(IsMenuCommandEnabled(nullptr, 'open'));
        }
        // What Enable disabled stays disabled after the event, and all rows share one bar.
        // Switching the commands back on keeps a row from inheriting the state of the one before.
        EnableMenuCommand(nullptr, 'open');
        EnableMenuCommand(nullptr, 'save');
        EnableMenuCommand(nullptr, 'sall');
    }
}

TEST_F(MenuBar, DisabledAllMenuKeepsItsTitleAndLaterItemsStartDisabled) {
    Install("MenuBar");
    MenuRef file = GetMenuHandle(129);
    DisableAllMenuItems(file);
    // Item 0 stands for the menu itself. Disabling all items leaves it enabled, so the title can
    // still be opened.
    EXPECT_TRUE(IsMenuItemEnabled(file, 0));
    EXPECT_FALSE(IsMenuItemEnabled(file, 1));
    AppendMenuItemTextWithCFString(file, CFSTR("Later"), 0, 'Late', nullptr);
    // File has two items from the nib, so the appended one is item 3. It starts out disabled
    // because the whole menu was disabled before it came.
    EXPECT_FALSE(IsMenuItemEnabled(file, 3));
    // One item can be switched on again by itself although the menu was disabled as a whole; item
    // 2 is 'save'.
    EnableMenuItem(file, 2);
    EXPECT_TRUE(IsMenuCommandEnabled(nullptr, 'save'));
}

TEST_F(MenuBar, MenusInsertedAndDeletedInTheBarAndAsSubmenus) {
    Install("MenuBar");
    MenuRef extra = nullptr, sub = nullptr;
    ASSERT_EQ(CreateNewMenu(300, 0, &extra), noErr);
    SetMenuTitleWithCFString(extra, CFSTR("Extra"));
    AppendMenuItemTextWithCFString(extra, CFSTR("Tool"), 0, 'Tool', nullptr);
    ASSERT_EQ(CreateNewMenu(301, 0, &sub), noErr);
    AppendMenuItemTextWithCFString(sub, CFSTR("Entry"), 0, 'Entr', nullptr);
    MenuRef view = GetMenuHandle(131);
    MenuItemIndex holder = 0;
    AppendMenuItemTextWithCFString(view, CFSTR("Entries"), 0, 0, &holder);
    // The item names its submenu only by ID. Menu 301 is not inserted yet, so the first step still
    // expects Entries without a submenu; inserting 301 later is enough to make it appear.
    SetMenuItemHierarchicalID(view, holder, 301);

    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList titles;
        bool subShown;
    };
    // Each step works on the bar the previous one left, so their order matters. InsertMenu's
    // second argument is the ID of the menu to go before: 130 puts Extra in front of Edit, and 0
    // puts it at the end.
    const Step steps[] = {
        {"into the bar before Edit, then drawn", [&] { InsertMenu(extra, 130); DrawMenuBar(); },
         {"Picture Gallery", "File", "Extra", "Edit", "View", "Aide"}, false},
        {"a hierarchical menu: not in the bar, under its item",
         [&] { InsertMenu(sub, kInsertHierarchicalMenu); DrawMenuBar(); },
         {"Picture Gallery", "File", "Extra", "Edit", "View", "Aide"}, true},
        {"inserting again changes nothing", [&] { InsertMenu(extra, 0); DrawMenuBar(); },
         {"Picture Gallery", "File", "Extra", "Edit", "View", "Aide"}, true},
        {"the submenu deleted", [&] { DeleteMenu(301); DrawMenuBar(); },
         {"Picture Gallery", "File", "Extra", "Edit", "View", "Aide"}, false},
        {"the bar's menu holding save deleted, redrawn at the next turn",
         [&] { DeleteMenu(129); DeleteMenu(300); InvalMenuBar(); QApplication::processEvents(); },
         {"Picture Gallery", "Edit", "View", "Aide"}, false},
        {"appended at the end", [&] { InsertMenu(extra, 0); DrawMenuBar(); },
         {"Picture Gallery", "Edit", "View", "Aide", "Extra"}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(Titles(), s.titles);
        // GetMenuHandle finds an inserted submenu as well, although it has no title in the bar, so
        // its answer must agree with the submenu being shown.
        EXPECT_EQ(GetMenuHandle(301) != nullptr, s.subShown);
        // View is looked up by title because its place shifts: index 4 while File and Extra are
        // both in the bar, 2 once they are deleted.
        QMenu* shown = Open(static_cast<int>(s.titles.indexOf(QStringLiteral("View"))));
        QAction* entries = shown->actions().last();
        EXPECT_EQ(entries->text(), QStringLiteral("Entries"));
        EXPECT_EQ(entries->menu() != nullptr, s.subShown);
    }
    // The deleted menus stay the caller's; a command in them is no longer the bar's.
    EXPECT_EQ(GetMenuHandle(129), nullptr);
    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, 'save', 1, nullptr, nullptr), menuItemNotFoundErr);
    // The test made both menus and must dispose of them. Extra is still in the bar after the last
    // step, so it is taken out first; the submenu was already deleted from it in the fourth step.
    DeleteMenu(300);
    DisposeMenu(extra);
    DisposeMenu(sub);
}

TEST_F(MenuBar, HelpMenuFromTheNibOrAppended) {
    Install("MenuBar");
    MenuRef help = nullptr;
    MenuItemIndex first = 0;
    ASSERT_EQ(HMGetHelpMenu(&help, &first), noErr);
    EXPECT_EQ(help, GetMenuHandle(133));  // the nib's, by its name, whatever its title
    EXPECT_EQ(first, 1);
    // Inserting after item 0 makes Guidance the first item. Its command is also used in the View
    // menu, which is what the two lookups below rely on.
    ASSERT_EQ(InsertMenuItemTextWithCFString(help, CFSTR("Guidance"), 0, 0, 'shGM'), noErr);
    CheckMenuItem(help, 1, true);
    UniChar mark = 0;
    ASSERT_EQ(GetMenuCommandMark(nullptr, 'shGM', &mark), noErr);  // the View menu's comes first
    // Searching the Help menu alone passes over the View menu's item with the same command and
    // finds Guidance at 1.
    EXPECT_EQ(GetIndMenuItemWithCommandID(help, 'shGM', 1, nullptr, &first), noErr);
    EXPECT_EQ(first, 1);

    Install("PlainBar");
    EXPECT_EQ(Titles(), (QStringList{"File"}));
    ASSERT_EQ(HMGetHelpMenu(&help, &first), noErr);
    EXPECT_EQ(GetMenuID(help), kHMHelpMenuID);
    // The index answered is where the program's own items may start, so it is 1 even though the
    // new menu is empty.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(CountMenuItems(help), 0);
    EXPECT_EQ(Titles(), (QStringList{"File", "Help"}));
    MenuRef again = nullptr;
    // A second request answers the same menu and adds no second title. The index may be left out
    // by passing null.
    ASSERT_EQ(HMGetHelpMenu(&again, nullptr), noErr);
    EXPECT_EQ(again, help);
    EXPECT_EQ(Titles(), (QStringList{"File", "Help"}));
}

TEST_F(MenuBar, AltAloneOpensTheBarAndChordsDoNot) {
    Install("MenuBar");
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Widget();
    // Option+Command+J: Alt is not alone, the bar stays closed.
    QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
    // Another key goes down while Alt is held, so the release of Alt below no longer counts as Alt
    // alone.
    QTest::keyPress(target, Qt::Key_Control, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_J, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyRelease(target, Qt::Key_Control, Qt::AltModifier);
    QTest::keyRelease(target, Qt::Key_Alt, Qt::NoModifier);
    // No active action means the bar has not taken the keyboard.
    EXPECT_EQ(Bar()->activeAction(), nullptr);
    EXPECT_TRUE(fChain.commands.empty());

    // Alt alone: the bar takes the keyboard on its first menu, which the next arrow opens.
    QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(target, Qt::Key_Alt, Qt::NoModifier);
    ASSERT_NE(Bar()->activeAction(), nullptr);
    EXPECT_EQ(Bar()->activeAction(), Bar()->actions().first());
    QMenu* app = Bar()->actions().first()->menu();
    // Forgets what was recorded so far, so the check below sees only the request that opening this
    // menu makes.
    fChain = Chain{};
    if (!app->isVisible())
        QTest::keyClick(Bar(), Qt::Key_Down);
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(fChain.enabled, (std::vector<MenuID>{128}));  // opening asked the focus chain
    app->close();
    QApplication::processEvents();
}

// The desktop's other ways into the bar: F10 takes it on its first menu, Alt and a title's
// letter opens that menu (the first letter no title before took), even when the window's own
// handler takes every key it is sent.
OSStatus TakeEveryKey(EventHandlerCallRef, EventRef, void* seen) {
    // noErr claims the key for the window's handler, which would keep it from anything further
    // along if the bar did not get it first.
    ++*static_cast<int*>(seen);
    return noErr;
}

TEST_F(MenuBar, F10AndAltLetterOpenTheMenus) {
    Install("MenuBar");
    int keysSeen = 0;
    const EventTypeSpec keys[] = {{kEventClassKeyboard, kEventRawKeyDown}, {kEventClassKeyboard, kEventRawKeyUp}};
    EventHandlerRef eater = nullptr;
    InstallEventHandler(GetWindowEventTarget(fWindow), TakeEveryKey, 2, keys, &keysSeen, &eater);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Widget();
    QTest::keyClick(target, Qt::Key_F10);
    ASSERT_NE(Bar()->activeAction(), nullptr);
    EXPECT_EQ(Bar()->activeAction(), Bar()->actions().first());
    // Leaves the bar again, so that Alt and the letter are tried from the ordinary state and not
    // from a bar that already has the keyboard.
    QTest::keyClick(Bar(), Qt::Key_Escape);
    QApplication::processEvents();

    const QStringList titles = Titles();
    const int file = static_cast<int>(titles.indexOf(QStringLiteral("File")));
    ASSERT_GE(file, 0) << titles.join(QLatin1Char(',')).toStdString();
    QMenu* menu = Bar()->actions().at(file)->menu();
    const QString marked = Bar()->actions().at(file)->text();
    const int amp = static_cast<int>(marked.indexOf(QLatin1Char('&')));
    ASSERT_GE(amp, 0) << marked.toStdString();
    // The letter after the '&' is the title's mnemonic. Qt's key codes for A to Z equal the
    // capital letters, so a marked F becomes Qt::Key_F by a plain cast.
    const QChar letter = marked.at(amp + 1).toUpper();
    target = QApplication::focusWidget() ? QApplication::focusWidget() : Widget();
    QTest::keyClick(target, static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
    EXPECT_TRUE(menu->isVisible()) << marked.toStdString();
    menu->close();
    QApplication::processEvents();
    // No two titles share their letter.
    QStringList letters;
    for (QAction* a : Bar()->actions()) {
        const QString t = a->text();
        const int at = static_cast<int>(t.indexOf(QLatin1Char('&')));
        ASSERT_GE(at, 0) << t.toStdString();
        // Letters are compared in lower case, because Alt with a letter does not tell capitals
        // from small ones.
        EXPECT_FALSE(letters.contains(t.at(at + 1).toLower())) << t.toStdString();
        letters << t.at(at + 1).toLower();
    }
    // The handler writes to the local counter, so it must be gone before the test returns.
    RemoveEventHandler(eater);
}

// Leaving the bar with Escape gives the keyboard back to the control that had it: its ring
// shows, the screen reader follows it and Space presses it again at once.
TEST_F(MenuBar, EscapeFromTheBarGivesTheFocusBack) {
    Install("MenuBar");
    QWidget* widget = PlayButton();
    ASSERT_NE(widget, nullptr);
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), widget);
    struct Way {
        const char* what;
        std::function<void()> in;
    } ways[] = {
        {"F10", [&] { Key(Qt::Key_F10, Qt::NoModifier); }},
        {"Alt+letter",
         [&] {
             const QString marked = Bar()->actions().first()->text();
             const int amp = static_cast<int>(marked.indexOf(QLatin1Char('&')));
             ASSERT_GE(amp, 0);
             Key(marked.at(amp + 1).toUpper().unicode(), Qt::AltModifier);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        way.in();
        // Holds for both ways in: even with a menu open, the bar is the focus widget and the popup
        // only receives the keys.
        ASSERT_EQ(QApplication::focusWidget(), Bar()) << "the keys took the bar";
        // One Escape: the menu open (if any) closes and the bar lets the keyboard go.
        QWidget* popup = QApplication::activePopupWidget();
        // Alt with a letter leaves a popup open, and that must get the Escape; after F10 alone
        // there may be none, and the bar gets it.
        QTest::keyClick(popup ? popup : Bar(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), widget);
        EXPECT_EQ(Bar()->activeAction(), nullptr);
        fChain.commands.clear();
        // Key sends to whatever has the focus, so a single 'Play' shows the button really works
        // again and not only that it is named as the focus.
        Key(Qt::Key_Space, Qt::NoModifier);
        EXPECT_EQ(fChain.commands, (std::vector<UInt32>{'Play'}));
    }
}

// An item chosen from the keyboard gives the keyboard back too, before its command runs: the
// command goes where a shortcut's would, and a command that moves the focus itself keeps it there.
TEST_F(MenuBar, AnItemChosenFromTheKeysGivesTheFocusBack) {
    Install("MenuBar");
    ControlRef button = nullptr, other = nullptr;
    QWidget* widget = PlayButton(&button);
    ASSERT_NE(widget, nullptr);
    const Rect r2{60, 20, 84, 120};
    ASSERT_EQ(CreatePushButtonControl(fWindow, &r2, CFSTR("Stop"), &other), noErr);
    auto* otherWidget = static_cast<QWidget*>(vardo::hit::ControlWidget(other));
    // Commands that pass the control on their way up the focus chain.
    Chain throughButton;
    // Without this the button's handler would end the command there, and fChain at the application
    // target would never see it.
    throughButton.passOn = true;
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef passing = nullptr;
    // This handler sees a command only if it starts at the button or passes through it. Its record
    // shows that the focus was back on the button before the command was sent.
    InstallEventHandler(GetControlEventTarget(button), Command, 1, &command, &throughButton, &passing);
    // The key goes to the open menu, else to the focus; what it set off settles before the next.
    const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup)
            QTest::keyClick(popup, static_cast<Qt::Key>(key), mods);
        else
            Key(key, mods);
        QApplication::processEvents();
    };
    const auto alt = [&](const char* title) {
        const QStringList titles = Titles();
        const int at = static_cast<int>(titles.indexOf(QLatin1String(title)));
        ASSERT_GE(at, 0) << title;
        const QString marked = Bar()->actions().at(at)->text();
        const int amp = static_cast<int>(marked.indexOf(QLatin1Char('&')));
        ASSERT_GE(amp, 0) << marked.toStdString();
        press(marked.at(amp + 1).toUpper().unicode(), Qt::AltModifier);
    };
    struct Way {
        const char* what;
        std::function<void()> in;
        UInt32 command;
        bool commandMovesFocus;
    } ways[] = {
        {"F10, Down, Return", [&] { press(Qt::Key_F10); press(Qt::Key_Down); press(Qt::Key_Return); }, 'abou', false},
        {"Alt+letter, Return", [&] { alt("File"); press(Qt::Key_Return); }, 'open', false},
        {"Alt+letter, Right into a submenu, Return",
         [&] { alt("View"); press(Qt::Key_Right); press(Qt::Key_Return); }, 'PSzA', false},
        {"F10, Down, Return; the command moves the focus",
         [&] { press(Qt::Key_F10); press(Qt::Key_Down); press(Qt::Key_Return); }, 'abou', true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget);
        fChain.commands.clear();
        throughButton.commands.clear();
        // The pointer is set in fChain, not in throughButton, so the focus moves only after the
        // command has passed the button.
        fChain.focusOnCommand = way.commandMovesFocus ? otherWidget : nullptr;
        way.in();
        QApplication::processEvents();
        // Cleared before the Space check, since 'Play' would otherwise move the focus too.
        fChain.focusOnCommand = nullptr;
        EXPECT_EQ(fChain.commands, (std::vector<UInt32>{way.command}));
        EXPECT_EQ(throughButton.commands, (std::vector<UInt32>{way.command})) << "the command starts at the focus";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(Bar()->activeAction(), nullptr);
        EXPECT_NE(QApplication::focusWidget(), Bar());
        if (way.commandMovesFocus) {
            EXPECT_EQ(QApplication::focusWidget(), otherWidget);
            // The focus is now on Stop, which has no command of its own, so the Space check for
            // 'Play' does not apply.
            continue;
        }
        EXPECT_EQ(QApplication::focusWidget(), widget);
        fChain.commands.clear();
        Key(Qt::Key_Space, Qt::NoModifier);
        EXPECT_EQ(fChain.commands, (std::vector<UInt32>{'Play'}));
    }
    // The handler's user data is a local of this test, so it is removed before that goes out of
    // scope.
    RemoveEventHandler(passing);
}

// The same on a real X server with a window manager, the keys sent through it as a person's:
// there the open menu is a window of its own that holds the keyboard, and the window under it is
// active again only once the menu has gone.
constexpr const char* kOnDisplay = "VARDO_MENUBAR_ON_DISPLAY";

TEST_F(MenuBar, OnXvfbAnItemChosenFromTheKeysGivesTheFocusBack) {
    // The test has two lives: without the variable's display it hands over to a run of itself on
    // one and returns; in that run the body below is carried out. The string must stay the same as
    // the suite and test name.
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(kOnDisplay, "MenuBar.OnXvfbAnItemChosenFromTheKeysGivesTheFocusBack", {});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Install("MenuBar");
    QWidget* widget = PlayButton();
    ASSERT_NE(widget, nullptr);
    const QStringList titles = Titles();
    const int file = static_cast<int>(titles.indexOf(QStringLiteral("File")));
    ASSERT_GE(file, 0);
    const QString marked = Bar()->actions().at(file)->text();
    const int amp = static_cast<int>(marked.indexOf(QLatin1Char('&')));
    ASSERT_GE(amp, 0);
    // Written the way XKeys takes it, such as alt+f for a marked F. The first four characters are
    // the modifier, so substr(4) gives the letter alone for the third way.
    const std::string altFile = "alt+" + QString(marked.at(amp + 1).toLower()).toStdString();
    auto menuOpen = [] { return QApplication::activePopupWidget() != nullptr; };
    struct Step {
        std::string keys;
        // A condition to wait for after the keys; null when the steps that follow already check
        // the outcome.
        std::function<bool()> then;
    };
    struct Way {
        const char* what;
        std::vector<Step> steps;
        UInt32 command;
    } ways[] = {
        {"F10, Down, Return",
         {{"F10", [&] { return QApplication::focusWidget() == Bar(); }}, {"Down", menuOpen}, {"Return", nullptr}},
         'abou'},
        {"Alt+letter, Return", {{altFile, menuOpen}, {"Return", nullptr}}, 'open'},
        {"Alt alone, the letter, Return",
         {{"alt", [&] { return Bar()->activeAction() != nullptr; }},
          {altFile.substr(4), menuOpen},
          {"Return", nullptr}},
         'open'},
    };
    vardo::test::KeyboardWalk walk;
    for (const Way& way : ways) {
        const std::string what = way.what;
        // Returning false means not yet: activation and focus go through the window manager, so
        // they are asked for here and looked at again on the next try. The record is cleared only
        // once the button has the keyboard and no menu is open.
        walk.Add("the button has the focus before " + what, [&, widget] {
            if (QApplication::focusWidget() == widget && !menuOpen()) {
                fChain.commands.clear();
                return true;
            }
            widget->activateWindow();
            widget->setFocus(Qt::TabFocusReason);
            return false;
        });
        for (const Step& step : way.steps) {
            // Sending and waiting are separate steps. This one is done as soon as the keys are
            // sent, so they go out once, while the condition after it can be tried repeatedly.
            walk.Add(what + ": " + step.keys, [keys = step.keys] {
                vardo::test::XKeys({keys});
                return true;
            });
            if (step.then)
                walk.Add(what + ": " + step.keys + " done", step.then);
        }
        // The list must equal exactly this one command, so a command sent twice never satisfies
        // the step.
        walk.Add(what + ": the item's command", [&, command = way.command] {
            return fChain.commands == std::vector<UInt32>{command};
        });
        walk.Add(what + ": the focus back on the button",
                 [&, widget] { return !menuOpen() && QApplication::focusWidget() == widget; });
        walk.Add(what + ": Space", [&] {
            fChain.commands.clear();
            vardo::test::XKeys({"space"});
            return true;
        });
        walk.Add(what + ": Space pressed the button",
                 [&] { return fChain.commands == std::vector<UInt32>{'Play'}; });
    }
    EXPECT_TRUE(walk.Run());
}

TEST_F(MenuBar, ModifiersHeldNowReachGetKeys) {
    Install("MenuBar");
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Widget();
    QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
    // This bit follows the Alt key: it is set while the key is down and gone after the release.
    EXPECT_EQ(GetCurrentKeyModifiers() & 0x0800u, 0x0800u);
    QTest::keyRelease(target, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(GetCurrentKeyModifiers() & 0x0800u, 0u);
    // Keys held through the hook before any event: GetKeys sees them, with the window system's.
    vardo::hit::HoldKeysForTesting({vardo::hit::kVirtualOptionKey, vardo::hit::kVirtualCommandKey, 0x26});
    KeyMap keys;
    GetKeys(keys);
    // Each word of the map holds 32 keys, so codes 32 to 63 are in word 1. Code 0x37 is 55, bit
    // 23; 0x3A is 58, bit 26; 0x26 is 38, bit 6.
    EXPECT_EQ(keys[1] & (1u << (0x37 - 32)), 1u << (0x37 - 32));
    EXPECT_EQ(keys[1] & (1u << (0x3A - 32)), 1u << (0x3A - 32));
    EXPECT_EQ(keys[1] & (1u << (0x26 - 32)), 1u << (0x26 - 32));
    // Option gives 0x0800, as the Alt check above shows, and Command adds 0x0100. Key 0x26 is no
    // modifier and adds nothing.
    EXPECT_EQ(GetCurrentKeyModifiers(), 0x0900u);
    // An empty set lets the held keys go, so they do not stay down for later tests; the second map
    // confirms it.
    vardo::hit::HoldKeysForTesting({});
    KeyMap none;
    GetKeys(none);
    EXPECT_EQ(none[1] & (1u << (0x26 - 32)), 0u);
}

} // namespace
