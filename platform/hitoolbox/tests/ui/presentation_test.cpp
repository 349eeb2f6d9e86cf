// What a person sees and types in the layer's windows: repaints that keep the child widgets,
// erases in the window's own colour, alerts and sheets that fit and sit where they belong, the
// desktop's keys, Tab order, names for the desktop and for screen readers, and size limits.
#include "files/Resources.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Navigation.h"
#include "hitoolbox/Nibs.h"
#include "hitoolbox/Screens.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/ControlByID.h"
#include "testing/support/TestSupport.h"
#include "testing/support/TurnUntil.h"
#include "testing/ui/AlertOnScreen.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

QWidget* Top(WindowRef w) { return static_cast<QWidget*>(vardo::hit::WindowQWidget(w)); }

// The port's pixel at a content point, as 0xRRGGBB.
QRgb PortPixel(WindowRef w, int x, int y) {
    const PixMap& pm = GetWindowPort(w)->pixMap;
    const auto* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
    return qRgb(p[1], p[2], p[3]) & 0xFFFFFF;
}

OSStatus RecordCommand(EventHandlerCallRef, EventRef e, void* data) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    static_cast<std::vector<UInt32>*>(data)->push_back(cmd.commandID);
    return noErr;
}

class Presentation : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures");
        CFStringRef name = S("gallery");
        ASSERT_EQ(CreateNibReference(name, &fNib), noErr);
        CFRelease(name);
        fWindow = Make("MainWindow");
        ASSERT_NE(fWindow, nullptr);
    }
    void TearDown() override {
        vardo::hit::SetInteractionHook(nullptr);
        for (WindowRef w : fMore)
            DisposeWindow(w);
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        QApplication::processEvents();
    }
    WindowRef Make(const char* which) {
        CFStringRef n = S(which);
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(fNib, n, &w), noErr);
        CFRelease(n);
        return w;
    }
    ControlRef Control(SInt32 id) {
        ControlRef c = vardo::test::ControlByID(fWindow, 'Test', id);
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    QWidget* Widget(SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(Control(id))); }
    void ShowAndSettle(WindowRef w) {
        ShowWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Top(w)));
        vardo::hit::UpdateWindowNow(w);
        QApplication::processEvents();
    }

    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
    std::vector<WindowRef> fMore;
};

// Fills the whole port in one colour without asking for an update.
void PaintPort(WindowRef w, const RGBColor& color) {
    CGrafPtr saved;
    GDHandle device;
    GetGWorld(&saved, &device);
    SetPortWindowPort(w);
    Rect all;
    GetPortBounds(GetWindowPort(w), &all);
    RGBForeColor(&color);
    PaintRect(&all);
    const RGBColor black{0, 0, 0};
    RGBForeColor(&black);
    SetGWorld(saved, device);
}

} // namespace

// A repaint of two small corners must leave the pop-up between them as it was drawn: the
// window's paint covers the region's rectangles, not their bounding box.
TEST_F(Presentation, ARepaintCoversOnlyItsRegion) {
    ShowAndSettle(fWindow);
    QWidget* top = Top(fWindow);
    QWidget* combo = Widget(7);
    combo->repaint();
    QBackingStore* store = top->backingStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->paintDevice()->devType(), QInternal::Image);
    auto* image = static_cast<QImage*>(store->paintDevice());
    const QPoint inside = combo->geometry().center();
    const QRgb before = image->pixel(inside) & 0xFFFFFF;

    const RGBColor red{0xFFFF, 0, 0};
    PaintPort(fWindow, red);
    QRegion corners(QRect(0, 0, 4, 4));
    corners += QRect(top->width() - 4, top->height() - 4, 4, 4);
    top->repaint(corners);
    EXPECT_EQ(image->pixel(2, 2) & 0xFFFFFF, 0xFF0000u);  // the corners show the port
    EXPECT_EQ(image->pixel(inside) & 0xFFFFFF, before);    // the pop-up keeps its pixels
}

namespace {

// A pane that draws in its own colours and leaves them set.
void CreamPane(ControlRef pane, SInt16) {
    Rect r;
    GetControlBounds(pane, &r);
    const RGBColor cream{0xFFFF, 0xF0F0, 0xD0D0};
    RGBBackColor(&cream);
    EraseRect(&r);
}

} // namespace

// The colour a pane leaves set stays in its draw: the next full repaint erases the rest of
// the window in the window's own background.
TEST_F(Presentation, APaneLeavesNoColourBehindForTheNextErase) {
    ControlRef pane = Control(1);
    ControlUserPaneDrawUPP draw = CreamPane;
    SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof draw, &draw);
    ShowWindow(fWindow);
    vardo::hit::UpdateWindowNow(fWindow);
    Rect all;
    GetPortBounds(GetWindowPort(fWindow), &all);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        InvalWindowRect(fWindow, &all);
        vardo::hit::UpdateWindowNow(fWindow);
        EXPECT_EQ(PortPixel(fWindow, 20, 20), 0xFFF0D0u);  // the pane, in its colour
        EXPECT_EQ(PortPixel(fWindow, 5, 330), 0xFFFFFFu);  // the window, in its own
    }
    EXPECT_EQ(GetWindowPort(fWindow)->backColor.green, 0xFFFF);
}

namespace {

// A pane in front of another, drawing in red.
void RedPane(ControlRef pane, SInt16) {
    Rect r;
    GetControlBounds(pane, &r);
    const RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    PaintRect(&r);
}

// A pane that draws its face through an origin of its own and a clip wider than itself.
void CreamPaneThroughItsOrigin(ControlRef pane, SInt16) {
    Rect r;
    GetControlBounds(pane, &r);
    SetOrigin(-r.left, -r.top);
    Rect everything{-1000, -1000, 1000, 1000};
    ClipRect(&everything);
    OffsetRect(&r, SInt16(-r.left), SInt16(-r.top));
    const RGBColor cream{0xFFFF, 0xF0F0, 0xD0D0};
    RGBBackColor(&cream);
    EraseRect(&r);
    SetOrigin(0, 0);
}

} // namespace

// An update of part of a pane repaints only that part: a control in front of the pane and
// outside the region keeps what it drew (a tool bar's background repainted under one tab
// must leave the other tabs on the screen), whatever origin and clip the pane's drawing sets.
TEST_F(Presentation, AnUpdateDrawsOnlyItsRegion) {
    for (ControlUserPaneDrawUPP back : {CreamPane, CreamPaneThroughItsOrigin}) {
        ControlRef pane = Control(1);  // 10,10 - 110,90
        SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof back, &back);
        Rect front{20, 20, 40, 50};
        ControlRef tab = nullptr;
        ASSERT_EQ(CreateUserPaneControl(fWindow, &front, 0, &tab), noErr);
        ControlUserPaneDrawUPP red = RedPane;
        SetControlData(tab, kControlNoPart, kControlUserPaneDrawProcTag, sizeof red, &red);
        ShowWindow(fWindow);
        Rect all;
        GetPortBounds(GetWindowPort(fWindow), &all);
        InvalWindowRect(fWindow, &all);
        vardo::hit::UpdateWindowNow(fWindow);
        ASSERT_EQ(PortPixel(fWindow, 30, 30), 0xFF0000u);
        Rect below{60, 10, 90, 110};
        InvalWindowRect(fWindow, &below);
        vardo::hit::UpdateWindowNow(fWindow);
        EXPECT_EQ(PortPixel(fWindow, 30, 30), 0xFF0000u);  // the control in front, as it was
        EXPECT_EQ(PortPixel(fWindow, 70, 70), 0xFFF0D0u);  // the region, repainted
        // Outside the pass the pane's clip is its own again.
        SetPortWindowPort(fWindow);
        RgnHandle clip = NewRgn();
        GetClip(clip);
        EXPECT_GT((*clip)->rgnBBox.right - (*clip)->rgnBBox.left, 1000);
        DisposeRgn(clip);
        ClipRect(&all);
        DisposeControl(tab);
    }
}

namespace {

// A window's content drawing that erases the whole port and leaves the rest to the standard
// drawing.
OSStatus EraseAllFirst(EventHandlerCallRef, EventRef, void* data) {
    auto* w = static_cast<WindowRef>(data);
    CGrafPtr saved;
    GDHandle device;
    GetGWorld(&saved, &device);
    SetPortWindowPort(w);
    Rect all;
    GetPortBounds(GetWindowPort(w), &all);
    EraseRect(&all);
    SetGWorld(saved, device);
    return eventNotHandledErr;
}

} // namespace

// The owner's content drawing comes before the controls' (a preview window erasing its port
// must not wipe the movie its movie box just drew).
TEST_F(Presentation, ContentDrawingComesBeforeTheControls) {
    ControlRef pane = Control(1);
    ControlUserPaneDrawUPP red = RedPane;
    SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof red, &red);
    const EventTypeSpec drawContent{kEventClassWindow, kEventWindowDrawContent};
    EventHandlerRef handler = nullptr;
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), EraseAllFirst, 1, &drawContent, fWindow, &handler),
              noErr);
    ShowWindow(fWindow);
    Rect all;
    GetPortBounds(GetWindowPort(fWindow), &all);
    InvalWindowRect(fWindow, &all);
    vardo::hit::UpdateWindowNow(fWindow);
    EXPECT_EQ(PortPixel(fWindow, 30, 30), 0xFF0000u);
    RemoveEventHandler(handler);
}

// Dialog windows stand on the style's window colour, as Qt's own dialogs do.
TEST_F(Presentation, DialogsShareTheStylesWindowColour) {
    WindowRef progress = Make("ProgressDialog");
    fMore.push_back(progress);
    const QColor face = QApplication::palette().color(QPalette::Window);
    EXPECT_EQ(PortPixel(progress, 5, 5), face.rgb() & 0xFFFFFF);
    Rect all;
    GetPortBounds(GetWindowPort(progress), &all);
    ShowWindow(progress);
    InvalWindowRect(progress, &all);
    vardo::hit::UpdateWindowNow(progress);
    EXPECT_EQ(PortPixel(progress, 5, 5), face.rgb() & 0xFFFFFF);
    EXPECT_EQ(PortPixel(fWindow, 5, 330), 0xFFFFFFu);  // documents stay white
}

namespace {

struct AlertSeen {
    QRect geometry;
    QString title, accessible;
    bool iconShown = false;
    int messageNeeds = 0, messageHas = 0, messageWidth = 0;
    bool resizable = true;
};

// Runs a real alert: `look` reads it once shown, then `press` answers it.
DialogItemIndex RunAlert(AlertType type, const char* message, bool withCancel, AlertSeen* seen,
                         const std::function<void(QWidget*)>& press) {
    CFStringRef m = S(message);
    AlertStdCFStringAlertParamRec p;
    GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
    if (withCancel)
        p.cancelText = kAlertDefaultCancelText;
    DialogRef alert = nullptr;
    CreateStandardAlert(type, m, nullptr, &p, &alert);
    CFRelease(m);
    QWidget* top = Top(GetDialogWindow(alert));
    QTimer::singleShot(0, [=] {
        // Keys go to the window holding the focus; a window manager on a busy machine may
        // first give it to the parent and take a while to hand it over. Qt counts a window as
        // active while its transient parent holds the focus, so the wait is for the alert's own.
        EXPECT_TRUE(QTest::qWaitFor([top] { return QGuiApplication::focusWindow() == top->windowHandle(); }, 30000));
        if (seen) {
            seen->geometry = top->geometry();
            seen->title = top->windowTitle();
            seen->accessible = top->accessibleName();
            auto* icon = top->findChild<QLabel*>(QStringLiteral("vardoAlertIcon"));
            seen->iconShown = icon && icon->isVisible() && !icon->pixmap().isNull();
            for (QLabel* l : top->findChildren<QLabel*>())
                if (l->text() == QString::fromUtf8(message)) {
                    seen->messageNeeds = l->heightForWidth(l->width());
                    seen->messageHas = l->height();
                    seen->messageWidth = l->geometry().right();
                }
            seen->resizable = top->minimumSize() != top->maximumSize();
        }
        press(top);
    });
    DialogItemIndex hit = 0;
    RunStandardAlert(alert, nullptr, &hit);
    return hit;
}

} // namespace

// A long question wraps and the alert grows to hold it; it opens over its parent window,
// carries its kind's icon and the program's name, and cannot be stretched.
TEST_F(Presentation, AlertsWrapGrowAndSitOverTheirParent) {
    Rect place{200, 300, 500, 780};
    SetWindowBounds(fWindow, kWindowContentRgn, &place);
    ShowWindow(fWindow);
    const char* question =
        "A file named \"holiday.mov\" already exists in this folder, with other clips beside it. "
        "Do you want to replace it?";
    AlertSeen seen;
    const DialogItemIndex hit =
        RunAlert(kAlertCautionAlert, question, true, &seen, [](QWidget* w) {
            // Where a person's key goes: to the focused widget of the alert.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused && focused->window() == w ? focused : w, Qt::Key_Escape);
        });
    EXPECT_EQ(hit, kAlertStdAlertCancelButton);
    EXPECT_GT(seen.messageHas, 20);  // more than one line
    EXPECT_GE(seen.messageHas, seen.messageNeeds);
    EXPECT_LE(seen.messageWidth, seen.geometry.width());
    EXPECT_TRUE(seen.iconShown);
    EXPECT_EQ(seen.title, QApplication::applicationName());
    EXPECT_EQ(seen.accessible, QString::fromUtf8(question));
    EXPECT_FALSE(seen.resizable);
    // Centred on the parent, in its upper third.
    EXPECT_NEAR(seen.geometry.center().x(), (place.left + place.right) / 2, 1);
    EXPECT_GE(seen.geometry.top(), place.top);
    EXPECT_LT(seen.geometry.top(), place.top + (place.bottom - place.top) / 3);
}

// The desktop's rule: Return presses the focused button, else the default one; Escape
// presses Cancel whatever has the focus.
TEST_F(Presentation, ReturnPressesTheFocusedButtonElseTheDefault) {
    auto focusButton = [](const QString& text) {
        return [text](QWidget* w) {
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == text) {
                    b->setFocus();
                    EXPECT_EQ(QApplication::focusWidget(), b);
                }
        };
    };
    struct Case {
        const char* what;
        std::function<void(QWidget*)> focus;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        DialogItemIndex hit;
    } cases[] = {
        {"Return, the focus where the alert put it", [](QWidget*) {}, Qt::Key_Return, Qt::NoModifier, kAlertStdAlertOKButton},
        {"Return on Cancel", focusButton(QStringLiteral("Cancel")), Qt::Key_Return, Qt::NoModifier,
         kAlertStdAlertCancelButton},
        {"Enter on OK", focusButton(QStringLiteral("OK")), Qt::Key_Enter, Qt::KeypadModifier, kAlertStdAlertOKButton},
        {"Escape on OK", focusButton(QStringLiteral("OK")), Qt::Key_Escape, Qt::NoModifier,
         kAlertStdAlertCancelButton},
        {"Ctrl+. on OK", focusButton(QStringLiteral("OK")), Qt::Key_Period, Qt::ControlModifier,
         kAlertStdAlertCancelButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DialogItemIndex hit = RunAlert(kAlertNoteAlert, "Replace?", true, nullptr, [&](QWidget* w) {
            c.focus(w);
            QWidget* to = QApplication::focusWidget() && QApplication::focusWidget()->window() == w
                              ? QApplication::focusWidget()
                              : w;
            QTest::keyClick(to, c.key, c.mods);
        });
        EXPECT_EQ(hit, c.hit);
    }
}

// An alert with only OK goes away with Escape, Ctrl+. and Ctrl+W, as every other dialog on the
// desktop does: its one button answers them.
TEST_F(Presentation, OneButtonAlertAnswersEscapeCtrlPeriodAndCtrlW) {
    for (const vardo::test::DismissKey& c : vardo::test::kDismissKeys) {
        SCOPED_TRACE(c.what);
        vardo::test::KeyToNextAlert key(c.key, c.modifiers);
        const DialogItemIndex hit =
            RunAlert(kAlertNoteAlert, "Input value is invalid.", false, nullptr, [](QWidget*) {});
        EXPECT_TRUE(key.Shown());
        EXPECT_EQ(key.Pressed(), QStringLiteral("OK"));
        EXPECT_EQ(hit, kAlertStdAlertOKButton);
    }
}

// The progress window's Stop answers Escape and Ctrl+. (its 'not!' command).
TEST_F(Presentation, EscapeAndCommandPeriodPressStop) {
    WindowRef progress = Make("ProgressDialog");
    fMore.push_back(progress);
    std::vector<UInt32> seen;
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(progress), RecordCommand, 1, &cmd, &seen, nullptr);
    ShowWindow(progress);
    QTest::keyClick(Top(progress), Qt::Key_Escape);
    QTest::keyClick(Top(progress), Qt::Key_Period, Qt::ControlModifier);
    QTest::keyClick(Top(progress), Qt::Key_Period);  // a plain period is no Stop
    EXPECT_EQ(seen, (std::vector<UInt32>{kHICommandCancel, kHICommandCancel}));
}

// The window is no Tab stop; Tab goes through the controls top to bottom, left to right; a
// radio group is one stop, announced as radio buttons, with the arrows moving its choice.
TEST_F(Presentation, TabFollowsTheLayoutAndARadioGroupIsOneStop) {
    ShowWindow(fWindow);
    QWidget* top = Top(fWindow);
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    EXPECT_FALSE(top->focusPolicy() & Qt::TabFocus);
    std::vector<QWidget*> chain;
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w->window() == top &&
            w->property("vardoControl").isValid())
            chain.push_back(w);
    ASSERT_GE(chain.size(), 5u);
    for (size_t i = 1; i < chain.size(); ++i) {
        const QRect a = chain[i - 1]->geometry(), b = chain[i]->geometry();
        EXPECT_TRUE(a.top() < b.top() || (a.top() == b.top() && a.left() <= b.left()))
            << i << ": " << a.top() << "," << a.left() << " then " << b.top() << "," << b.left();
    }
    auto* one = qobject_cast<QRadioButton*>(Widget(61));
    auto* two = qobject_cast<QRadioButton*>(Widget(62));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), one) + std::count(chain.begin(), chain.end(), two), 1);
    EXPECT_NE(std::find(chain.begin(), chain.end(), two), chain.end());  // the checked one
    EXPECT_EQ(QAccessible::queryAccessibleInterface(one)->role(), QAccessible::RadioButton);

    two->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), two);
    QTest::keyClick(two, Qt::Key_Up);
    EXPECT_EQ(GetControl32BitValue(Control(6)), 1);
    EXPECT_TRUE(one->isChecked());
    EXPECT_FALSE(two->isChecked());
    // The layer still sets any choice, none included.
    SetControl32BitValue(Control(6), 0);
    EXPECT_FALSE(one->isChecked());
    EXPECT_FALSE(two->isChecked());
    SetControl32BitValue(Control(6), 2);
    EXPECT_TRUE(two->isChecked());
    EXPECT_FALSE(one->isChecked());
}

// Tab reads a window as a person does, whatever order its nib made the controls in: the left
// column, then the pane beside it to its end (the label between, which takes no focus, breaks
// nothing), then the buttons of the bottom row left to right. Radio buttons side by side in a
// pane are one stop, the chosen one, with the arrows moving the choice and telling the program.
TEST_F(Presentation, TabReadsTheWindowAndRadioButtonsBesideEachOtherAreOneStop) {
    WindowRef w = Make("ReadingOrder");
    fMore.push_back(w);
    ShowWindow(w);
    QWidget* top = Top(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    std::vector<UInt32> seen;
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(w), RecordCommand, 1, &cmd, &seen, nullptr);
    auto widget = [&](SInt32 id) {
        return static_cast<QWidget*>(vardo::hit::ControlWidget(vardo::test::ControlByID(w, 'Test', id)));
    };
    auto tabs = [&](Qt::Key key) {
        std::vector<QWidget*> order;
        widget(30)->setFocus();
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            order.push_back(QApplication::focusWidget());
        }
        return order;
    };
    EXPECT_EQ(tabs(Qt::Key_Tab), (std::vector<QWidget*>{widget(21), widget(25), widget(32), widget(31), widget(30)}));
    EXPECT_EQ(tabs(Qt::Key_Backtab), (std::vector<QWidget*>{widget(31), widget(32), widget(25), widget(21), widget(30)}));

    widget(21)->setFocus();
    QTest::keyClick(widget(21), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), widget(23));
    EXPECT_EQ(seen, (std::vector<UInt32>{'RadB'}));
    // The program keeps its buttons exclusive; the stop follows the choice.
    SetControl32BitValue(vardo::test::ControlByID(w, 'Test', 21), 0);
    QTest::keyClick(widget(23), Qt::Key_Up);
    QTest::keyClick(widget(21), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), widget(24)) << "the arrows go round";
    EXPECT_EQ(seen, (std::vector<UInt32>{'RadB', 'RadA', 'RadC'}));
    SetControl32BitValue(vardo::test::ControlByID(w, 'Test', 21), 0);
    SetControl32BitValue(vardo::test::ControlByID(w, 'Test', 23), 0);
    EXPECT_EQ(tabs(Qt::Key_Tab), (std::vector<QWidget*>{widget(25), widget(24), widget(32), widget(31), widget(30)}));
}

// Names: the program's own for the desktop; a label names its pop-up; a pane its nib's name;
// tab controls show their titles.
TEST_F(Presentation, NamesForTheDesktopAndScreenReaders) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(QApplication::applicationName().toStdString(), exe);
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "vardo-" + QString::fromStdString(exe).toLower().toStdString());
    EXPECT_NE(QApplication::applicationName(), QStringLiteral("vardo"));

    auto* caption = qobject_cast<QLabel*>(Widget(2));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->buddy(), Widget(7));
    QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(Widget(7));
    bool labelled = false;
    for (const auto& [other, relation] : popup->relations(QAccessible::Label))
        labelled = labelled || other->text(QAccessible::Name) == QStringLiteral("Caption");
    EXPECT_TRUE(labelled);
    EXPECT_EQ(Widget(1)->accessibleName(), QStringLiteral("Preview"));

    auto* tabs = qobject_cast<QTabBar*>(Widget(10));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Video"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Text"));
}

namespace {

OSStatus AnswerMinimum(EventHandlerCallRef, EventRef e, void* data) {
    const Point least = *static_cast<Point*>(data);
    SetEventParameter(e, kEventParamDimensions, typeQDPoint, sizeof least, &least);
    return noErr;
}

} // namespace

// Dialogs keep their size; a resizable nib window never shrinks below what its controls
// need, or below the limit its owner answers (asked again each time).
TEST_F(Presentation, SizeLimitsFollowTheNibAndTheOwner) {
    WindowRef progress = Make("ProgressDialog");
    fMore.push_back(progress);
    EXPECT_EQ(Top(progress)->minimumSize(), Top(progress)->maximumSize());
    EXPECT_EQ(Top(progress)->minimumSize(), QSize(300, 100));

    QWidget* top = Top(fWindow);
    EXPECT_EQ(top->minimumSize(), QSize(476, 350));  // the scroll bar's right, the text box's bottom
    EXPECT_GT(top->maximumSize().width(), 1000);
    Point least{200, 300};
    const EventTypeSpec minimum = {kEventClassWindow, kEventWindowGetMinimumSize};
    InstallEventHandler(GetWindowEventTarget(fWindow), AnswerMinimum, 1, &minimum, &least, nullptr);
    ShowWindow(fWindow);
    EXPECT_EQ(top->minimumSize(), QSize(300, 200));
    least = Point{100, 150};
    top->resize(640, 480);  // as the window manager would
    EXPECT_EQ(top->minimumSize(), QSize(150, 100));
}

// A sheet is a dialog of its parent: no minimise or maximise, at the top centre of the
// parent's content, moving with it; a parent too small for it grows.
TEST_F(Presentation, SheetsAttachToTheirParentAndFit) {
    Rect place{100, 100, 460, 580};
    SetWindowBounds(fWindow, kWindowContentRgn, &place);
    ShowWindow(fWindow);
    Rect wide{0, 0, 200, 620};
    WindowRef sheet = nullptr;
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &wide, &sheet), noErr);
    fMore.push_back(sheet);
    ASSERT_EQ(ShowSheetWindow(sheet, fWindow), noErr);
    QWidget* s = Top(sheet);
    EXPECT_TRUE(s->isWindow());
    EXPECT_EQ(s->parentWidget(), Top(fWindow));
    EXPECT_FALSE(s->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(s->accessibleName().isEmpty());
    Rect parent, mine;
    GetWindowBounds(fWindow, kWindowContentRgn, &parent);
    GetWindowBounds(sheet, kWindowContentRgn, &mine);
    EXPECT_GE(parent.right - parent.left, 620);
    EXPECT_EQ(mine.right - mine.left, 620);
    EXPECT_EQ(mine.top, parent.top);
    EXPECT_NEAR((mine.left + mine.right) / 2, (parent.left + parent.right) / 2, 1);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(parent.left, screen.left());
    EXPECT_LE(parent.right, screen.right() + 1);

    // Moved with its parent, once the window manager has answered: on a display with one, the
    // answers to the growth and to the move come when they come (one with the size from before
    // the growth may come ahead of the growth's own).
    const QPoint from = Top(fWindow)->geometry().topLeft();
    Top(fWindow)->move(Top(fWindow)->pos() + QPoint(30, 40));
    vardo::test::TurnUntil([&] {
        GetWindowBounds(fWindow, kWindowContentRgn, &parent);
        GetWindowBounds(sheet, kWindowContentRgn, &mine);
        return Top(fWindow)->geometry().topLeft() != from && parent.right - parent.left >= 620 &&
               mine.top == parent.top && std::abs((mine.left + mine.right) / 2 - (parent.left + parent.right) / 2) <= 1;
    }, std::chrono::seconds(10));
    EXPECT_NE(Top(fWindow)->geometry().topLeft(), from);
    EXPECT_GE(parent.right - parent.left, 620);
    EXPECT_EQ(mine.top, parent.top);
    EXPECT_NEAR((mine.left + mine.right) / 2, (parent.left + parent.right) / 2, 1);
    HideSheetWindow(sheet);
}

namespace {

// What a window manager reads when the window is mapped: the window the dialog is transient for
// and whether it is modal, as they stand when the widget is about to be shown.
class MappedWith : public QObject {
public:
    explicit MappedWith(QWidget* w) { w->installEventFilter(this); }
    QWindow* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowType kind = Qt::Widget;
    int shows = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(o);
            ++shows;
            parent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
            modality = w->windowHandle() ? w->windowHandle()->modality() : Qt::NonModal;
            kind = w->windowType();
        }
        return false;
    }
};

} // namespace

// Every dialog and every window run modally is mapped transient for the window it belongs to
// (the frontmost of the program's, the dialog beneath while one runs, a palette in front aside)
// and modal, so a window manager keeps it above that window when that window is clicked, and
// leaves it the keyboard.
TEST_F(Presentation, ADialogIsMappedModalAndTransientForTheWindowItBelongsTo) {
    ShowWindow(fWindow);
    auto handle = [](WindowRef w) {
        Top(w)->winId();
        return Top(w)->windowHandle();
    };
    auto make = [&](WindowClass c) {
        Rect r{150, 150, 250, 450};
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(c, 0, &r, &w), noErr);
        fMore.push_back(w);
        return w;
    };
    // Shown, or run modally until the check has seen it shown.
    auto show = [](WindowRef w, bool runModally) {
        if (!runModally)
            return ShowWindow(w);
        QTimer::singleShot(0, [w] { QuitAppModalLoopForWindow(w); });
        RunAppModalLoopForWindow(w);
    };
    WindowRef progress = Make("ProgressDialog");
    fMore.push_back(progress);
    WindowRef modal = make(kModalWindowClass), panel = make(kDocumentWindowClass), lone = make(kSheetWindowClass);
    WindowRef inner = make(kMovableModalWindowClass);
    WindowRef palette = make(kFloatingWindowClass), utility = make(kUtilityWindowClass);
    const struct {
        const char* what;
        WindowRef dialog;
        bool runModally;
        WindowRef owner;  // shown and in front before the dialog
        WindowRef above = nullptr;  // shown after the owner, in front of it, and never the owner
    } cases[] = {
        {"a movable modal window shown", progress, false, fWindow},
        {"a modal window shown", modal, false, fWindow},
        {"a sheet's window shown on its own", lone, false, fWindow},
        {"a document window run modally", panel, true, fWindow},
        {"a movable modal window run modally", progress, true, fWindow},
        {"a palette in front", progress, false, fWindow, palette},
        {"run modally, a utility window in front", panel, true, fWindow, utility},
        {"a dialog over a running dialog", inner, false, modal},
        {"shown again over another window", progress, false, modal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != fWindow)
            ShowWindow(c.owner);
        if (c.above)
            ShowWindow(c.above);
        MappedWith seen(Top(c.dialog));
        show(c.dialog, c.runModally);
        EXPECT_EQ(seen.shows, 1);
        EXPECT_EQ(seen.parent, handle(c.owner));
        EXPECT_NE(seen.modality, Qt::NonModal);
        EXPECT_EQ(seen.kind, Qt::Dialog);
        HideWindow(c.dialog);
        if (c.above)
            HideWindow(c.above);
    }
    // The document window is a dialog only while it runs modally.
    EXPECT_EQ(Top(panel)->windowType(), Qt::Window);
    HideWindow(modal);
    // A dialog closed leaves no window Qt counts as modal.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
}

// A standard alert put up as a sheet over a small dialog a person cannot resize (narrower than
// the alert) keeps the width its texts and buttons are laid out for: centred on the dialog and
// standing out on both sides, or moved in from the screen's edge when the dialog stands there;
// every button lies inside the sheet.
TEST_F(Presentation, AnAlertSheetOverASmallDialogKeepsItsWidthOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const SInt16 right = SInt16(screen.right() + 1);
    struct Case {
        const char* name;
        Rect dialog;
    };
    const Case cases[] = {
        {"in the middle", {200, 500, 440, 772}},
        {"at the screen's right edge", {200, SInt16(right - 272), 440, right}},
        {"at the screen's left edge", {200, SInt16(screen.left()), 440, SInt16(screen.left() + 272)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef dialog = nullptr;
        ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &c.dialog, &dialog), noErr);
        fMore.push_back(dialog);
        ShowWindow(dialog);
        CFStringRef message = S("Input value is invalid.");
        CFStringRef info = S("You must input numerical value from 0.5 to 99.5.");
        AlertStdCFStringAlertParamRec p{};
        GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
        p.cancelText = kAlertDefaultCancelText;
        DialogRef alert = nullptr;
        ASSERT_EQ(CreateStandardSheet(kAlertCautionAlert, message, info, &p, GetWindowEventTarget(dialog), &alert),
                  noErr);
        CFRelease(message);
        CFRelease(info);
        WindowRef sheet = GetDialogWindow(alert);
        Rect made{};
        GetWindowBounds(sheet, kWindowContentRgn, &made);
        ASSERT_EQ(ShowSheetWindow(sheet, dialog), noErr);
        Rect parent{}, mine{};
        GetWindowBounds(dialog, kWindowContentRgn, &parent);
        GetWindowBounds(sheet, kWindowContentRgn, &mine);
        EXPECT_EQ(parent.right - parent.left, 272) << "the dialog keeps its size";
        EXPECT_EQ(mine.right - mine.left, made.right - made.left) << "the sheet keeps the width it was made for";
        EXPECT_GT(mine.right - mine.left, 272);
        EXPECT_EQ(mine.top, parent.top);
        EXPECT_GE(mine.left, screen.left());
        EXPECT_LE(mine.right, screen.right() + 1);
        if (parent.left - screen.left() > 100 && screen.right() + 1 - parent.right > 100) {
            EXPECT_NEAR((mine.left + mine.right) / 2, (parent.left + parent.right) / 2, 1);
        }
        const QRect inside = Top(sheet)->rect();
        for (QPushButton* b : Top(sheet)->findChildren<QPushButton*>())
            EXPECT_TRUE(inside.contains(b->geometry())) << b->text().toStdString();
        HideSheetWindow(sheet);
        DisposeDialog(alert);
    }
}

namespace {

std::vector<std::string> LongNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i)
        names.push_back(vardo::test::LongName(i));
    return names;
}

} // namespace

// Every word of an alert's text lies whole within its width (a name with no space in it broken
// where it must be) and the alert is as tall as the text so broken; a text taller than the
// screen scrolls, the alert and its buttons within the work area; put up as a sheet, it leaves
// the window it stands on at its size.
TEST_F(Presentation, AnAlertShowsEveryWordWholeAndFitsTheScreenWhateverItsText) {
    Rect place{100, 100, 460, 580};
    SetWindowBounds(fWindow, kWindowContentRgn, &place);
    ShowWindow(fWindow);
    std::string names = "Files skipped: ";
    for (const std::string& n : LongNames())
        names += (names.back() == ' ' ? "" : ", ") + n;
    const std::string path = vardo::test::LongPath("");
    ASSERT_EQ(path.size(), 3093u);
    const struct {
        const char* what;
        std::string message, informative;
        std::vector<std::string> whole;
    } texts[] = {
        {"four long names", "Couldn't do this operation because a file isn't found.",
         "Check that a file exists.\n" + names, LongNames()},
        {"a name alone as the message", "File: " + LongNames()[2], "", {LongNames()[2]}},
        {"a very long path", "Couldn't do this operation because a file isn't found.",
         "Check that a file exists.\nFiles skipped: " + path, {path}},
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& t : texts)
        for (bool sheet : {false, true}) {
            SCOPED_TRACE(std::string(t.what) + (sheet ? ", a sheet" : ", an alert"));
            CFStringRef message = S(t.message.c_str()), info = S(t.informative.c_str());
            DialogRef alert = nullptr;
            if (sheet)
                ASSERT_EQ(CreateStandardSheet(kAlertStopAlert, message, info, nullptr, GetWindowEventTarget(fWindow),
                                              &alert),
                          noErr);
            else
                ASSERT_EQ(CreateStandardAlert(kAlertStopAlert, message, info, nullptr, &alert), noErr);
            CFRelease(message);
            CFRelease(info);
            QWidget* top = Top(GetDialogWindow(alert));
            Rect before{}, after{};
            GetWindowBounds(fWindow, kWindowContentRgn, &before);
            std::string laidOut = "never shown", read;
            int frameHeight = 0;
            auto look = [&] {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
                QApplication::processEvents();
                laidOut = vardo::test::AlertLaidOutWhole(top);
                read = vardo::test::AlertText(top).toStdString();
                GetWindowBounds(fWindow, kWindowContentRgn, &after);
                frameHeight = top->frameGeometry().height();
            };
            if (sheet) {
                ASSERT_EQ(ShowSheetWindow(GetDialogWindow(alert), fWindow), noErr);
                look();
                HideSheetWindow(GetDialogWindow(alert));
            } else {
                QTimer::singleShot(0, [&] {
                    look();
                    for (QPushButton* b : top->findChildren<QPushButton*>())
                        b->click();
                });
                RunStandardAlert(alert, nullptr, nullptr);
                alert = nullptr;
            }
            EXPECT_EQ(laidOut, "");
            for (const std::string& name : t.whole)
                EXPECT_NE(read.find(name), std::string::npos) << name << " is not whole in: " << read.substr(0, 400);
            EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << "the window under it keeps its height";
            EXPECT_EQ(after.right - after.left, before.right - before.left);
            EXPECT_LE(frameHeight, area.height());
            if (alert)
                DisposeDialog(alert);
        }
}

// Wherever a program asks for a window (a first start at the screen's corner, a restored size
// taller than the screen, an alert near the bottom), it appears whole within the screen's
// available bounds: its menu bar and the window manager's title bar included, and the
// structure bounds a program constrains before showing count them.
TEST_F(Presentation, WindowsAppearWholeOnTheirScreen) {
    IBNibRef menus = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("mainmenu"), &menus), noErr);
    ASSERT_EQ(SetMenuBarFromNib(menus, CFSTR("MenuBar")), noErr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto inside = [&](WindowRef w) { return available.contains(Top(w)->frameGeometry()); };
    struct Case {
        const char* name;
        WindowClass kind;
        Rect content;
        bool constrainFirst;  // as a program does before showing its main window
    };
    const SInt16 bottom = SInt16(available.bottom() + 1), right = SInt16(available.right() + 1);
    const Case cases[] = {
        {"at the top-left corner, constrained first", kDocumentWindowClass, {0, 0, 300, 400}, true},
        {"restored taller than the screen, constrained first", kDocumentWindowClass,
         {40, 0, SInt16(40 + bottom - 19), right}, true},
        {"at the top-left corner, shown as it is", kDocumentWindowClass, {0, 0, 300, 400}, false},
        {"an alert half below the bottom", kMovableAlertWindowClass,
         {SInt16(bottom - 50), 200, SInt16(bottom + 100), 600}, false},
        {"a panel off the right edge", kMovableModalWindowClass, {100, SInt16(right - 100), 300, SInt16(right + 200)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRef w = nullptr;
        ASSERT_EQ(CreateNewWindow(c.kind, 0, &c.content, &w), noErr);
        fMore.push_back(w);
        if (c.constrainFirst) {
            Rect structure{};
            ASSERT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn, kWindowConstrainMayResize, nullptr, &structure),
                      noErr);
            EXPECT_GE(structure.top, available.top());
            EXPECT_LE(structure.bottom, bottom);
        }
        ShowWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Top(w)));
        // Under a window manager the frame comes a moment after the window shows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return inside(w); }, 5000));
        const QRect frame = Top(w)->frameGeometry();
        EXPECT_TRUE(inside(w)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // What the layer reports is what the screen shows.
        Rect structure{};
        GetWindowBounds(w, kWindowStructureRgn, &structure);
        EXPECT_EQ(structure.top, frame.top());
        EXPECT_EQ(structure.bottom, frame.bottom() + 1);
        HideWindow(w);
    }
    ClearMenuBar();
    DisposeNibReference(menus);
}
