// The main window from the keyboard and as a screen reader reads it, offscreen through the real
// widgets: the storyboard's boxes and joints are the items of one Tab stop that the arrows walk
// and select as clicks would, each told with its number, file and selection; every tool-bar
// button and the guidance text have a name.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/ControlByID.h"

#include <QAccessible>
#include <QAbstractScrollArea>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace apptest {
namespace {

using CineloomKeyboard = CineloomWindowTest;

QWidget* WidgetOf(WindowRef window, SInt32 id) {
    ControlRef c = vardo::test::ControlByID(window, 'Cnlm', id);
    if (!c)
        return nullptr;
    return static_cast<QWidget*>(vardo::hit::ControlWidget(c));
}

// Tab reads the window from the top: the step tabs, the step's tools left to right, then the
// storyboard below them.
TEST_F(CineloomKeyboard, TabReadsTheToolBarBeforeTheStoryboardBelowIt) {
    AddMovies({Clip("first.mov", 1.0)});
    WindowRef w = W().GetWindow();
    QWidget* board = WidgetOf(w, 1600);
    QWidget* first = WidgetOf(w, kCNLTab1ID);
    ASSERT_TRUE(board && first);
    QWidget* top = board->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    auto takesTab = [](QWidget* k) { return k->isVisible() && k->isEnabled() && (k->focusPolicy() & Qt::TabFocus); };
    std::vector<QWidget*> expected;
    for (SInt32 id = kCNLTab1ID; id < kCNLTab1ID + 4; ++id)
        if (QWidget* tab = WidgetOf(w, id); tab && takesTab(tab))
            expected.push_back(tab);
    const int toolBarTop = first->mapTo(top, QPoint()).y(), boardTop = board->mapTo(top, QPoint()).y();
    std::vector<QWidget*> tools;
    for (QToolButton* b : top->findChildren<QToolButton*>()) {
        const int y = b->mapTo(top, QPoint()).y();
        if (takesTab(b) && y >= toolBarTop && y < boardTop &&
            std::find(expected.begin(), expected.end(), b) == expected.end())
            tools.push_back(b);
    }
    ASSERT_FALSE(tools.empty());
    std::sort(tools.begin(), tools.end(),
              [&](QWidget* a, QWidget* b) { return a->mapTo(top, QPoint()).x() < b->mapTo(top, QPoint()).x(); });
    expected.insert(expected.end(), tools.begin(), tools.end());
    expected.push_back(board);
    first->setFocus();
    std::vector<QWidget*> stops{first};
    while (stops.back() != board && stops.size() < 30 && stops.back()) {
        QTest::keyClick(stops.back(), Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(stops, expected);
}

TEST_F(CineloomKeyboard, StoryboardBoxesAndJointsAreWalkedWithTheArrowsAndRead) {
    AddMovies({Clip("first.mov", 1.0), Clip("second.mov", 1.0)});
    QWidget* board = WidgetOf(W().GetWindow(), 1600);
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(board);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);  // two boxes and the joint between them
    const QString first = list->child(0)->text(QAccessible::Name);
    const QString joint = list->child(1)->text(QAccessible::Name);
    const QString second = list->child(2)->text(QAccessible::Name);
    EXPECT_TRUE(first.startsWith(QStringLiteral("Item 1")) && first.contains(QStringLiteral("first.mov"))) << first.toStdString();
    EXPECT_TRUE(joint.contains(QStringLiteral("Transition"))) << joint.toStdString();
    EXPECT_TRUE(second.startsWith(QStringLiteral("Item 2")) && second.contains(QStringLiteral("second.mov"))) << second.toStdString();

    board->setFocus(Qt::TabFocusReason);
    struct Step {
        Qt::Key key;
        int selected;  // the one item selected after the key
        UInt32 enabled;  // a command the selection enables
    };
    const Step steps[] = {{Qt::Key_Home, 0, 'Trim'}, {Qt::Key_Right, 1, 'Tran'}, {Qt::Key_Right, 2, 'Text'},
                          {Qt::Key_Left, 1, 'Tran'}};
    for (const Step& s : steps) {
        QTest::keyClick(board, s.key);
        Settle();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list->child(i)->state().selected, i == s.selected) << s.key << " item " << i;
        EXPECT_TRUE(Enabled(s.enabled)) << s.key;
    }
}

TEST_F(CineloomKeyboard, EveryToolBarButtonAndTheGuidanceHaveNames) {
    ControlRef root = nullptr;
    ASSERT_EQ(GetRootControl(W().GetWindow(), &root), noErr);
    int buttons = 0;
    std::function<void(ControlRef)> walk = [&](ControlRef c) {
        UInt16 n = 0;
        CountSubControls(c, &n);
        for (UInt16 i = 1; i <= n; ++i) {
            ControlRef k = nullptr;
            GetIndexedSubControl(c, i, &k);
            ControlKind kind{};
            GetControlKind(k, &kind);
            UInt32 command = 0;
            GetControlCommandID(k, &command);
            if (kind.kind == kControlKindIcon && command) {
                ++buttons;
                auto* w = static_cast<QWidget*>(vardo::hit::ControlWidget(k));
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
                ASSERT_NE(a, nullptr);
                EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << std::string(reinterpret_cast<const char*>(&command), 4);
            }
            walk(k);
        }
    };
    walk(root);
    EXPECT_GT(buttons, 10);
    // Each step shows its own guidance in a box made anew: it keeps its name.
    for (UInt32 step : {UInt32('Stp2'), UInt32('Stp1')}) {
        ASSERT_EQ(Command(step), noErr);
        Settle();
        QWidget* guidance = WidgetOf(W().GetWindow(), 1400);
        ASSERT_NE(guidance, nullptr);
        EXPECT_EQ(guidance->accessibleName(), QStringLiteral("Guidance text"));
    }
}

// The guidance at the top of the window is read first: one Tab stop before the step tabs and the
// object a screen reader reads before them, at each step's new box, and nothing unnamed beside it
// (its viewport) claims the focus with it.
TEST_F(CineloomKeyboard, TheGuidanceIsTheTabStopBeforeTheStepTabsAndAloneFocused) {
    WindowRef w = W().GetWindow();
    QWidget* first = WidgetOf(w, kCNLTab1ID);
    ASSERT_NE(first, nullptr);
    QWidget* top = first->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    for (UInt32 step : {UInt32('Stp2'), UInt32('Stp1')}) {
        SCOPED_TRACE(step == 'Stp1' ? "Step 1" : "Step 2");
        ASSERT_EQ(Command(step), noErr);
        Settle();
        auto* guidance = qobject_cast<QAbstractScrollArea*>(WidgetOf(w, kCNLGuidanceTextID));
        ASSERT_NE(guidance, nullptr);
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), guidance)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        if (QApplication::focusWidget() != guidance)
            continue;
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(guidance);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->state().focused);
        for (int i = 0; i < box->childCount(); ++i) {
            QAccessibleInterface* k = box->child(i);
            if (k && k->text(QAccessible::Name).isEmpty()) {
                EXPECT_FALSE(k->state().focused) << "an unnamed " << k->role() << " reads focused";
            }
        }
        QTest::keyClick(guidance, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), first);
        // From the window's start the guidance comes first, not after the storyboard.
        std::vector<QWidget*> chain;
        for (QWidget* k = top->nextInFocusChain(); k && k != top && chain.size() < 500; k = k->nextInFocusChain())
            if (k->isVisible() && k->isEnabled() && (k->focusPolicy() & Qt::TabFocus))
                chain.push_back(k);
        const auto at = [&](QWidget* k) { return std::find(chain.begin(), chain.end(), k) - chain.begin(); };
        EXPECT_LT(at(guidance), at(first)) << "the guidance is Tab stop " << at(guidance) + 1 << " of " << chain.size();
        EXPECT_LT(at(first), at(WidgetOf(w, 1600)));
        // A screen reader reads it before the tabs too.
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(first);
        ASSERT_TRUE(tab && box->parent() && box->parent() == tab->parent());
        EXPECT_LT(box->parent()->indexOfChild(box), tab->parent()->indexOfChild(tab))
            << "the guidance is child " << box->parent()->indexOfChild(box) << " of " << box->parent()->childCount();
    }
}

// A screen reader hears a menu item by its text, and its shortcut apart, as the item's
// accelerator and the key binding of its press: "Properties…" with Ctrl+I.
TEST_F(CineloomKeyboard, MenuItemsAreNamedWithoutTheirShortcutsWhichTheyGiveApart) {
    auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(W().GetWindow()));
    ASSERT_NE(top, nullptr);
    auto* bar = top->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    int shortcuts = 0;
    bool properties = false;
    for (QAction* title : bar->actions()) {
        QMenu* menu = title->menu();
        QAccessibleInterface* m = menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
        if (!m)
            continue;
        for (int i = 0; i < m->childCount(); ++i) {
            QAccessibleInterface* item = m->child(i);
            ASSERT_NE(item, nullptr);
            const QString name = item->text(QAccessible::Name);
            EXPECT_FALSE(name.contains(QLatin1Char('\t'))) << name.toStdString();
            const QString key = item->text(QAccessible::Accelerator);
            if (!key.startsWith(QLatin1String("Ctrl+")))
                continue;
            ++shortcuts;
            QAccessibleActionInterface* press = item->actionInterface();
            ASSERT_NE(press, nullptr) << name.toStdString();
            EXPECT_TRUE(press->keyBindingsForAction(QAccessibleActionInterface::pressAction()).contains(key))
                << name.toStdString();
            if (name == QStringLiteral("Properties…")) {
                properties = true;
                EXPECT_EQ(key.toStdString(), "Ctrl+I");
            }
        }
    }
    EXPECT_GE(shortcuts, 3);
    EXPECT_TRUE(properties) << "the Properties item and its shortcut";
}

} // namespace
} // namespace apptest
