// The road from the keyboard alone, on a real X server with a window manager: every key goes
// through the X server (xdotool's XTEST) to the focused window, as a person's would. Two clips are
// added through the file sheet (the path typed into it), the first trimmed with the trimming
// bar's keys, the joint given a cross fade, the second clip a caption, and the movie saved through
// the put-file sheet; the AVI is read back with ffprobe. The test runs itself again on an
// Xvfb screen for the walk. A negative number is typed into the effect option sheet the same way.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/dialogs/EffectController.h"
#include "cineloom/ui/dialogs/EffectOptionController.h"
#include "cineloom/ui/dialogs/PreferencesController.h"
#include "cineloom/ui/dialogs/TextController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimMovieController.h"
#include "cineloom/ui/dialogs/TrimStillController.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/EditingKeys.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/TestSupport.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <string>

namespace apptest {
namespace {

constexpr const char* kOnDisplay = "CINELOOM_KEYBOARD_ROAD_ON_DISPLAY";

using vardo::test::FileSheetField;
using vardo::test::XKeys;
using vardo::test::XMouse;
using vardo::test::XType;

QWidget* WidgetOf(ControlRef c) { return c ? static_cast<QWidget*>(vardo::hit::ControlWidget(c)) : nullptr; }

class CineloomKeyboardRoad : public CineloomWindowTest {
protected:
    WindowRef Front() const { return FrontNonFloatingWindow(); }
    QWidget* InFront(SInt32 id) const { return WidgetOf(CNLControl(Front(), id)); }
    // The first clip chosen, its filter effect opened, the colour balance taken from the keys
    // and the option sheet opened with its button.
    void WalkIntoTheOptionSheet(vardo::test::KeyboardWalk& walk) {
        walk.Add("select the first clip", [this] {
            W().Panes().SelectItems(0, 1, true, true);
            return true;
        });
        // The dialog runs its own loop: opened once the walk's step has returned.
        walk.Add("open its filter effect", [this] {
            QTimer::singleShot(0, qApp, [this] { Command(kCNLEffectCommand); });
            return true;
        });
        walk.Add("the effect types", [this] {
            QWidget* list = InFront(kCNLEffectTypeDataBrowserCtlID);
            if (!list || QApplication::focusWidget() == list) {
                if (list)
                    XKeys({"Home", "Down"});
                return list != nullptr;
            }
            list->setFocus(Qt::OtherFocusReason);
            return false;
        });
        walk.Add("the colour balance's options offered", [this] {
            QWidget* option = InFront(kCNLEffectOptionButtonCtlID);
            return option && option->isEnabled();
        });
        walk.TabTo("Option", [this] { return InFront(kCNLEffectOptionButtonCtlID); });
        walk.Add("open the option sheet", [] { XKeys({"space"}); return true; });
    }
    // From outside the display: the test (Suite.Name) walked again on an Xvfb screen, at scale 1
    // and at scale 2.
    static void RunOnDisplayAtBothScales(const char* test) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            vardo::test::RunOnDisplay(kOnDisplay, test, {"ffmpeg"}, scale);
        }
    }
    // The one alert asked for shows and holds the keyboard.
    bool OneAlertHoldsTheKeyboard() const {
        QWidget* alert = vardo::test::ShownAlert();
        return fAsked.size() == 1 && alert && QGuiApplication::focusWindow() == alert->windowHandle();
    }
    QLineEdit* Red() const { return qobject_cast<QLineEdit*>(InFront(kCNLEffectOptionRBalanceTextCtlID)); }
    SInt32 RedSlider() const { return GetControl32BitValue(CNLControl(Front(), kCNLEffectOptionRBalanceBarCtlID)); }
    // With one clip on the storyboard, into its option sheet and -150 (out of range) typed into
    // the red field: silent while typed, the slider at -15.
    void WalkToRedOutOfRange(vardo::test::KeyboardWalk& walk) {
        AddMovies({Clip("balance.avi", 2.0)});
        ASSERT_EQ(W().GetModel().GetMovieCount(), 1);
        WalkIntoTheOptionSheet(walk);
        TypeRedOutOfRange(walk);
    }
    // In the option sheet, -150 typed into the red field.
    void TypeRedOutOfRange(vardo::test::KeyboardWalk& walk) {
        walk.TabTo("the red field", [this] { return Red(); });
        walk.Add("type -150", [] { XKeys({"ctrl+a", "minus", "1", "5", "0"}); return true; });
        walk.Add("-150 in the field, the slider at -15, no alert", [this] {
            return Red() && Red()->text() == QStringLiteral("-150") && RedSlider() == -15 && fAsked.empty();
        });
    }
};

TEST_F(CineloomKeyboardRoad, OnXvfbAddTrimFadeCaptionAndSaveFromTheKeyboardAlone) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(
            kOnDisplay, "CineloomKeyboardRoad.OnXvfbAddTrimFadeCaptionAndSaveFromTheKeyboardAlone", {"ffmpeg", "ffprobe"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real sheets and dialogs, answered from the keys
    const std::string first = Clip("first.avi", 2.0), second = Clip("second.avi", 2.0);
    const std::string movie = fFolder.Path("keys.avi");
    WindowRef w = W().GetWindow();
    CineloomModel& model = W().GetModel();
    auto front = [] { return FrontNonFloatingWindow(); };
    auto inFront = [&](SInt32 id) { return WidgetOf(CNLControl(front(), id)); };
    auto toolBar = [&](UInt32 command) { return [&, command] { return WidgetOf(ToolBarItem(w, command, true)); }; };
    auto tab = [&](int step) { return [&, step] { return WidgetOf(Control(w, 1100 + step)); }; };
    auto board = [&] { return WidgetOf(Control(w, kCNLStoryBoardPaneID)); };

    vardo::test::KeyboardWalk walk;
    // Two clips through the file sheet, one at a time.
    for (const std::string& clip : {first, second}) {
        const int count = clip == first ? 1 : 2;
        walk.TabTo("Add Image", toolBar('AddM'));
        walk.Add("open the file sheet", [] { XKeys({"space"}); return true; });
        walk.Add("the file sheet's name field", [] { return FileSheetField() != nullptr; });
        walk.TabTo("the file name", [] { return FileSheetField(); });
        walk.Add("type the clip's path", [clip] { XType(clip); XKeys({"Return"}); return true; });
        walk.Add("the clip on the storyboard", [&model, count] { return model.GetMovieCount() == count; });
    }
    // The first clip trimmed: its start a fifth of the way in.
    walk.TabTo("the storyboard", board);
    walk.Add("select the first box", [&] {
        XKeys({"Home"});
        return true;
    });
    walk.Add("the first box selected", [&] {
        short s0 = -1, s1 = -1;
        W().Panes().GetSelectItems(s0, s1);
        return s0 == 0 && s1 == 1;
    });
    walk.TabTo("Play Time", toolBar('Trim'));
    walk.Add("open the trim dialog", [] { XKeys({"space"}); return true; });
    walk.TabTo("the trimming bar", [&] { return inFront(kCNLTrimMovieTrimBarCtlID); });
    walk.Add("move the start", [] { XKeys({"shift+Right", "shift+Right"}); return true; });
    walk.Add("accept", [&] {
        XKeys({"Return"});
        return true;
    });
    walk.Add("the first clip trimmed", [&] { return front() == w && model.GetMovieTime(0)->GetPlayStartTime() > 0.1; });
    // A screen reader hears the kept length, as the box shows it, not the clip's whole one.
    walk.Add("the first box named with its kept length", [&] {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(board());
        QAccessibleInterface* item = list && list->childCount() > 0 ? list->child(0) : nullptr;
        const MVModelPlayTime* time = model.GetMovieTime(0);
        char expected[64];
        std::snprintf(expected, sizeof expected, "Item 1, first.avi, %.1f seconds",
                      time->GetPlayEndTime() - time->GetPlayStartTime());
        EXPECT_TRUE(item && item->text(QAccessible::Name) == QString::fromLatin1(expected))
            << (item ? item->text(QAccessible::Name).toStdString() : std::string("no item")) << " / " << expected;
        return true;
    });

    // Step 2: a cross fade on the joint, a caption on the second clip.
    walk.TabTo("the Step 2 tab", tab(2));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 2", [&] { return W().GetStep() == OSType('Stp2'); });
    walk.TabTo("the storyboard", board);
    walk.Add("select the joint", [] { XKeys({"Home", "Right"}); return true; });
    walk.Add("the joint selected", [&] {
        short t0 = -1, t1 = -1;
        W().Panes().GetSelectTransitions(t0, t1);
        return t0 == 0 && t1 == 1;
    });
    walk.TabTo("Transition", toolBar('Tran'));
    walk.Add("open the transition dialog", [] { XKeys({"space"}); return true; });
    walk.TabTo("the transition types", [&] { return inFront(kCNLTransitionTypeDataBrowserCtlID); });
    walk.Add("the cross fade", [] { XKeys({"Home", "Down", "Down", "Down", "Down"}); return true; });
    walk.Add("accept", [] { XKeys({"Return"}); return true; });
    walk.Add("the joint faded", [&] {
        return front() == w && model.GetMovieTransition(0)->GetTransitionType() == kMVMTransitionCrossFade;
    });
    walk.TabTo("the storyboard", board);
    walk.Add("select the second box", [] { XKeys({"End"}); return true; });
    walk.Add("the second box selected", [&] {
        short s0 = -1, s1 = -1;
        W().Panes().GetSelectItems(s0, s1);
        return s0 == 1 && s1 == 2;
    });
    walk.TabTo("Text Effect", toolBar('Text'));
    walk.Add("open the text dialog", [] { XKeys({"space"}); return true; });
    walk.TabTo("the text", [&] { return inFront(kCNLTextEditBoxCtlID); });
    walk.Add("type it", [] { XType("KEYS"); return true; });
    walk.TabTo("the text kinds", [&] { return inFront(kCNLTextTypeDataBrowserCtlID); });
    walk.Add("centred", [] {
        XKeys({"Home"});
        for (int i = 0; i < kMVMTextCenter; ++i)
            XKeys({"Down"});
        return true;
    });
    walk.Add("accept", [] { XKeys({"Return"}); return true; });
    walk.Add("the caption", [&] { return front() == w && model.GetMovieText(1)->GetTextKind() == kMVMTextCenter; });

    // Step 4: saved through the put-file sheet.
    walk.TabTo("the Step 4 tab", tab(4));
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 4", [&] { return W().GetStep() == OSType('Stp4'); });
    walk.TabTo("Save", toolBar('Expt'));
    walk.Add("open the put-file sheet", [] { XKeys({"space"}); return true; });
    walk.Add("the put-file sheet's name field", [] { return FileSheetField() != nullptr; });
    walk.TabTo("the file name", [] { return FileSheetField(); });
    walk.Add("type the movie's path", [movie] {
        XKeys({"ctrl+a"});
        XType(movie);
        XKeys({"Return"});
        return true;
    });
    // The save renders the fade and the caption: long under a sanitizer on a busy machine.
    walk.Add("the movie written", [&] { return front() == w && std::filesystem::exists(movie); }, 240000);
    ASSERT_TRUE(walk.Run());

    using vardo::test::FfprobeValue;
    EXPECT_EQ(FfprobeValue(movie, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(FfprobeValue(movie, "a:0", "stream=codec_name").rfind("pcm_", 0), 0u);
    const long frames = std::stol("0" + FfprobeValue(movie, "v:0", "stream=nb_read_frames", true));
    EXPECT_NEAR(double(frames), model.GetTotalPlayTime() * 30, 2.0) << "every frame decoded";
    EXPECT_LT(model.GetTotalPlayTime(), 4.0 - 0.1) << "the trim and the fade";
}

// A negative colour balance typed key by key into the option sheet: the field emptied with
// Backspace and "-45" typed pass no moment of invalid text to an alert, which would take the
// keys after it; the field and its slider read back -45 and OK stores it in the item's effect.
TEST_F(CineloomKeyboardRoad, OnXvfbTypeANegativeBalanceIntoTheOptionSheet) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(kOnDisplay, "CineloomKeyboardRoad.OnXvfbTypeANegativeBalanceIntoTheOptionSheet",
                                         {"ffmpeg"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // a real alert would take the keys, as a person's
    AddMovies({Clip("balance.avi", 2.0)});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 1);
    WindowRef w = W().GetWindow();
    CineloomModel& model = W().GetModel();
    auto front = [] { return FrontNonFloatingWindow(); };
    auto inFront = [&](SInt32 id) { return WidgetOf(CNLControl(front(), id)); };
    auto redField = [&] { return qobject_cast<QLineEdit*>(inFront(kCNLEffectOptionRBalanceTextCtlID)); };

    vardo::test::KeyboardWalk walk;
    walk.TabTo("the Step 2 tab", [&] { return WidgetOf(Control(w, 1102)); });
    walk.Add("press it", [] { XKeys({"space"}); return true; });
    walk.Add("step 2", [&] { return W().GetStep() == OSType('Stp2'); });
    walk.TabTo("the storyboard", [&] { return WidgetOf(Control(w, kCNLStoryBoardPaneID)); });
    walk.Add("select the box", [] { XKeys({"Home"}); return true; });
    walk.Add("the box selected", [&] {
        short s0 = -1, s1 = -1;
        W().Panes().GetSelectItems(s0, s1);
        return s0 == 0 && s1 == 1;
    });
    walk.TabTo("Filter Effect", [&] { return WidgetOf(ToolBarItem(w, 'Efct', true)); });
    walk.Add("open the effect dialog", [] { XKeys({"space"}); return true; });
    walk.TabTo("the effect types", [&] { return inFront(kCNLEffectTypeDataBrowserCtlID); });
    walk.Add("the colour balance", [] { XKeys({"Home", "Down"}); return true; });
    walk.Add("its options offered", [&] {
        QWidget* option = inFront(kCNLEffectOptionButtonCtlID);
        return option && option->isEnabled();
    });
    walk.TabTo("Option", [&] { return inFront(kCNLEffectOptionButtonCtlID); });
    walk.Add("open the option sheet", [] { XKeys({"space"}); return true; });
    walk.Add("the option sheet", [&] { return redField() != nullptr; });
    walk.TabTo("the red field", [&] { return redField(); });
    walk.Add("empty it and type -45", [] {
        XKeys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "minus", "4", "5"});
        return true;
    });
    walk.Add("-45 read back from the field and its slider", [&] {
        QLineEdit* field = redField();
        ControlRef slider = CNLControl(front(), kCNLEffectOptionRBalanceBarCtlID);
        return field && field->text() == QStringLiteral("-45") && slider && GetControl32BitValue(slider) == -45;
    });
    walk.Add("Tab on and accept", [] { XKeys({"Tab", "Return"}); return true; });
    walk.Add("back in the effect dialog", [&] { return redField() == nullptr && inFront(kCNLEffectTypeDataBrowserCtlID); });
    // Return would press the focused button, Option; OK is pressed by its own key.
    walk.TabTo("OK", [&] { return inFront(kCNLEffectOkCtlID); });
    walk.Add("accept", [] { XKeys({"space"}); return true; });
    walk.Add("the effect dialog closed", [&] { return front() == w; });
    ASSERT_TRUE(walk.Run());

    EXPECT_EQ(model.GetMovieEffect(0)->GetEffectType(), kMVMEffectRGBColorBalance);
    QTAtomEffectParameter stored;
    stored.SetParameter(model.GetMovieEffect(0)->HeldParameter());
    long r = -1, g = -1, b = -1;
    stored.GetRGBColorBalanceParameter(&r, &g, &b);
    EXPECT_EQ(r, 55) << "-45 from neutral";
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 100);
}

// Every text and number field of the program takes the desktop's editing keys as a plain field
// does, sent through the X server: Home, End and Shift with them, Ctrl+A, Ctrl and the arrows,
// Delete, cut, copy, paste and undo; a minus sign goes first only, and a paste the field cannot
// take leaves it as it was (testing/support/EditingKeys.h holds the table).
TEST_F(CineloomKeyboardRoad, OnXvfbEveryFieldTakesTheDesktopsEditingKeys) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(kOnDisplay, "CineloomKeyboardRoad.OnXvfbEveryFieldTakesTheDesktopsEditingKeys",
                                         {"ffmpeg"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // an alert nobody expects stops the walk, as it would stop a person
    const std::string still = fFolder.Path("still.jpg");
    ASSERT_TRUE(vardo::test::MakeTestPicture(still, 320, 240));
    AddMovies({Clip("first.avi", 2.0), Clip("second.avi", 2.0), still});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 3);
    WindowRef w = W().GetWindow();
    auto front = [] { return FrontNonFloatingWindow(); };
    auto inFront = [&](SInt32 id) { return WidgetOf(CNLControl(front(), id)); };
    auto field = [&](SInt32 id) { return [&, id] { return front() == w ? nullptr : CNLControl(front(), id); }; };
    // A dialog runs its own loop: opened once the walk's step has returned.
    auto open = [&](UInt32 command) {
        return [this, command] {
            QTimer::singleShot(0, qApp, [this, command] { Command(command); });
            return true;
        };
    };
    auto select = [&](short s0, short s1) {
        return [this, s0, s1] {
            W().Panes().SelectItems(s0, s1, true, true);
            return true;
        };
    };
    auto escape = [] {
        XKeys({"Escape"});
        return true;
    };
    auto closed = [&] { return front() == w; };
    using vardo::test::FieldKind;

    vardo::test::KeyboardWalk walk;
    walk.Add("open the preferences", open(kCNLPreferencesCommand));
    AddEditingKeysRows(walk, "the image duration", field(kCNLPreferencesImageDurationCtlID), FieldKind::Number);
    walk.Add("cancel the preferences", escape);
    walk.Add("the preferences closed", closed);

    walk.Add("select the still", select(2, 3));
    walk.Add("open its play time", open(kCNLTrimCommand));
    AddEditingKeysRows(walk, "the still's duration", field(kCNLTrimStillDurationTextBoxCtlID), FieldKind::Number);
    walk.Add("cancel the play time", escape);
    walk.Add("the play time closed", closed);

    walk.Add("select the first clip", select(0, 1));
    walk.Add("open its text", open(kCNLTextCommand));
    AddEditingKeysRows(walk, "the text", field(kCNLTextEditBoxCtlID), FieldKind::Text);
    walk.Add("cancel the text", escape);
    walk.Add("the text closed", closed);

    WalkIntoTheOptionSheet(walk);
    AddEditingKeysRows(walk, "the red balance", field(kCNLEffectOptionRBalanceTextCtlID), FieldKind::SignedNumber);
    walk.Add("cancel the option sheet", escape);
    walk.Add("the option sheet closed", [&] { return !inFront(kCNLEffectOptionRBalanceTextCtlID); });
    walk.Add("cancel the effect", escape);
    walk.Add("the effect closed", closed);

    walk.Add("step 2", [this] { return Command(kCNLStep2Command) == noErr; });
    walk.Add("the storyboard focused", [&] {
        QWidget* board = WidgetOf(Control(w, kCNLStoryBoardPaneID));
        if (QApplication::focusWidget() == board)
            return true;
        board->setFocus(Qt::OtherFocusReason);
        return false;
    });
    walk.Add("select the joint", [] { XKeys({"Home", "Right"}); return true; });
    walk.Add("the joint selected", [&] {
        short t0 = -1, t1 = -1;
        W().Panes().GetSelectTransitions(t0, t1);
        return t0 == 0 && t1 == 1;
    });
    walk.Add("open the transition", open(kCNLTransitionCommand));
    AddEditingKeysRows(walk, "the transition's duration", field(kCNLTransitionDurationTextBoxCtlID),
                       FieldKind::Number);
    walk.Add("cancel the transition", escape);
    walk.Add("the transition closed", closed);
    ASSERT_TRUE(walk.Run());
    EXPECT_TRUE(fAsked.empty()) << "no alert on the way";
}

// A number out of range typed into the option sheet is silent while typed; Tab out of the field
// shows the range alert, and once it is answered from the keys the field has the focus again,
// its text as typed, its slider where the last valid text put it.
TEST_F(CineloomKeyboardRoad, OnXvfbTabOutOfAFieldOutOfRangeShowsTheAlertAndComesBack) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return vardo::test::RunOnDisplay(
            kOnDisplay, "CineloomKeyboardRoad.OnXvfbTabOutOfAFieldOutOfRangeShowsTheAlertAndComesBack", {"ffmpeg"});
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real alert, answered from the keys
    WindowRef w = W().GetWindow();
    auto red = [this] { return Red(); };
    auto redSlider = [this] { return RedSlider(); };

    vardo::test::KeyboardWalk walk;
    WalkToRedOutOfRange(walk);
    walk.Add("Tab on", [] { XKeys({"Tab"}); return true; });
    walk.Add("the range alert holding the keyboard", [&] { return OneAlertHoldsTheKeyboard(); });
    walk.Add("answer it", [] { XKeys({"Return"}); return true; });
    walk.Add("the red field has the focus again with -150", [&] {
        return !vardo::test::ShownAlert() && red() && QApplication::focusWidget() == red() &&
               red()->text() == QStringLiteral("-150") && redSlider() == -15;
    });
    walk.Add("cancel the option sheet", [] { XKeys({"Escape"}); return true; });
    walk.Add("the option sheet closed", [&] { return red() == nullptr && InFront(kCNLEffectTypeDataBrowserCtlID); });
    walk.Add("cancel the effect", [] { XKeys({"Escape"}); return true; });
    walk.Add("the effect closed", [&] { return Front() == w; });
    ASSERT_TRUE(walk.Run());
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].message.toStdString(), "Input value is invalid.");
    EXPECT_EQ(fAsked[0].informative.toStdString(), "You must input numerical value from -100.0 to 100.0.");
}

// One press of the mouse on a slider's groove while another field of the option sheet holds a
// number out of range: the range alert comes once; the mouse let go under the alert and the
// alert answered, the slider is let go and unchanged and no other alert follows, however long
// the slider's repeat would have gone on. The sheet and the dialog then close from the keys and
// the storyboard is whole. At scale 1 and 2.
TEST_F(CineloomKeyboardRoad, OnXvfbAPressOnASlidersGrooveUnderARefusalGivesOneAlert) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return RunOnDisplayAtBothScales("CineloomKeyboardRoad.OnXvfbAPressOnASlidersGrooveUnderARefusalGivesOneAlert");
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real alert, answered from the keys
    WindowRef w = W().GetWindow();
    auto green = [this] { return CNLControl(Front(), kCNLEffectOptionGBalanceBarCtlID); };

    vardo::test::KeyboardWalk walk;
    WalkToRedOutOfRange(walk);
    SInt32 greenBefore = 0;
    ControlRef pressed = nullptr;
    walk.Add("press the green slider's groove at its right end and hold", [&] {
        pressed = green();
        QWidget* widget = WidgetOf(pressed);
        if (!widget || !widget->window()->windowHandle())
            return false;
        greenBefore = GetControl32BitValue(pressed);
        const qreal scale = widget->window()->windowHandle()->devicePixelRatio();
        const QPoint at = widget->mapToGlobal(QPoint(widget->width() - 3, widget->height() / 2)) * scale;
        XMouse({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "mousedown", "1"});
        return true;
    });
    walk.Add("the range alert holding the keyboard", [&] { return OneAlertHoldsTheKeyboard(); });
    walk.Add("let go under the alert", [] { XMouse({"mouseup", "1"}); return true; });
    walk.Add("answer it", [] { XKeys({"Return"}); return true; });
    walk.Add("the alert gone", [] { return vardo::test::ShownAlert() == nullptr; });
    // A slider still held would step again within a second and open another alert, inside which
    // this walk goes on: that one is told, the slider stopped and every alert answered.
    QElapsedTimer quiet;
    size_t alerts = 0;
    walk.Add("no other alert for two seconds", [&] {
        if (!quiet.isValid())
            quiet.start();
        alerts = std::max(alerts, fAsked.size());
        if (alerts > 1) {
            DisableControl(pressed);
            if (vardo::test::ShownAlert()) {
                XKeys({"Escape"});
                return false;
            }
            return true;
        }
        return quiet.elapsed() > 2000;
    });
    walk.Add("the green slider let go and unchanged", [&] {
        auto* slider = qobject_cast<QAbstractSlider*>(WidgetOf(pressed));
        return slider && !slider->isSliderDown() && GetControl32BitValue(pressed) == greenBefore;
    }, 3000);
    walk.Add("cancel the option sheet", [] { XKeys({"Escape"}); return true; });
    walk.Add("the option sheet closed", [&] { return Red() == nullptr && InFront(kCNLEffectTypeDataBrowserCtlID); });
    walk.Add("cancel the effect", [] { XKeys({"Escape"}); return true; });
    walk.Add("the effect closed", [&] { return Front() == w; });
    ASSERT_TRUE(walk.Run());
    EXPECT_EQ(alerts, 1u) << "one press, one alert";
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].message.toStdString(), "Input value is invalid.");
    EXPECT_EQ(W().GetModel().GetMovieCount(), 1) << "the storyboard is whole";
}

// The wheel over a slider of the option sheet, turned through the X server, and the keys of
// the focused slider move its number field with the knob, as a drag does; with another field
// out of range a turn is refused with one alert and moves nothing. What the sheet keeps is what
// its OK stores in the effect. At scale 1 and 2.
TEST_F(CineloomKeyboardRoad, OnXvfbTheWheelAndTheKeysOfASliderMoveItsFieldAsADragDoes) {
    if (!vardo::test::OnDisplay(kOnDisplay))
        return RunOnDisplayAtBothScales("CineloomKeyboardRoad.OnXvfbTheWheelAndTheKeysOfASliderMoveItsFieldAsADragDoes");
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fAnswer = -1;  // the real alert, answered from the keys
    WindowRef w = W().GetWindow();
    AddMovies({Clip("balance.avi", 2.0)});
    ASSERT_EQ(W().GetModel().GetMovieCount(), 1);
    auto green = [this] { return CNLControl(Front(), kCNLEffectOptionGBalanceBarCtlID); };
    auto greenField = [this] { return qobject_cast<QLineEdit*>(InFront(kCNLEffectOptionGBalanceTextCtlID)); };
    // The knob, the control and the field at one value, other than `from`.
    SInt32 value = 0;
    auto greenMovedFrom = [&](SInt32 from) {
        return [&, from] {
            auto* knob = qobject_cast<QAbstractSlider*>(WidgetOf(green()));
            if (!knob || !greenField() || knob->value() == from)
                return false;
            value = knob->value();
            return GetControl32BitValue(green()) == value && greenField()->text() == QString::number(value);
        };
    };
    // One notch of the wheel (X buttons 4 and 5) with the pointer over the green slider.
    auto turn = [&](const char* button) {
        return [&, button] {
            QWidget* widget = WidgetOf(green());
            if (!widget || !widget->window()->windowHandle())
                return false;
            const qreal scale = widget->window()->windowHandle()->devicePixelRatio();
            const QPoint at = widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2)) * scale;
            XMouse({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", button});
            return true;
        };
    };

    vardo::test::KeyboardWalk walk;
    WalkIntoTheOptionSheet(walk);
    walk.Add("the option sheet", [&] { return greenField() != nullptr; });
    walk.Add("turn the wheel away over the green slider", turn("4"));
    walk.Add("the green field moved with the knob", greenMovedFrom(0));
    walk.TabTo("the green slider", [&] { return WidgetOf(green()); });
    walk.Add("End", [] { XKeys({"End"}); return true; });
    walk.Add("the green field at the end", [&] { return greenMovedFrom(value)() && value == 100; });
    walk.Add("Page Down", [] { XKeys({"Next"}); return true; });
    walk.Add("the green field a page down", [&] { return greenMovedFrom(100)() && value == 90; });
    walk.Add("Left", [] { XKeys({"Left"}); return true; });
    walk.Add("the green field a step down", [&] { return greenMovedFrom(90)() && value == 89; });
    TypeRedOutOfRange(walk);
    walk.Add("turn the wheel towards over the green slider", turn("5"));
    walk.Add("the range alert holding the keyboard", [&] { return OneAlertHoldsTheKeyboard(); });
    walk.Add("answer it", [] { XKeys({"Return"}); return true; });
    walk.Add("the alert gone, the red field holding the focus", [&] {
        return vardo::test::ShownAlert() == nullptr && Red() && QApplication::focusWidget() == Red();
    });
    walk.Add("the green slider and field unchanged", [&] {
        auto* knob = qobject_cast<QAbstractSlider*>(WidgetOf(green()));
        return knob && knob->value() == 89 && GetControl32BitValue(green()) == 89 && greenField()->text() == "89";
    });
    walk.Add("type 20 into the red field", [] { XKeys({"ctrl+a", "2", "0"}); return true; });
    walk.Add("Tab on and accept", [] { XKeys({"Tab", "Return"}); return true; });
    walk.Add("back in the effect dialog", [&] { return Red() == nullptr && InFront(kCNLEffectTypeDataBrowserCtlID); });
    walk.TabTo("OK", [&] { return InFront(kCNLEffectOkCtlID); });
    walk.Add("accept", [] { XKeys({"space"}); return true; });
    walk.Add("the effect dialog closed", [&] { return Front() == w; });
    ASSERT_TRUE(walk.Run());
    ASSERT_EQ(fAsked.size(), 1u) << "one turn, one alert";
    EXPECT_EQ(fAsked[0].message.toStdString(), "Input value is invalid.");

    QTAtomEffectParameter stored;
    stored.SetParameter(W().GetModel().GetMovieEffect(0)->HeldParameter());
    long r = -1, g = -1, b = -1;
    stored.GetRGBColorBalanceParameter(&r, &g, &b);
    EXPECT_EQ(r, 120);
    EXPECT_EQ(g, 189) << "the green the keys left";
    EXPECT_EQ(b, 100);
    EXPECT_EQ(W().GetModel().GetMovieCount(), 1);
}

} // namespace
} // namespace apptest
