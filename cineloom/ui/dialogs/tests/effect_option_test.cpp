// The effect option sheet offscreen on the bundle's nib, over a still whose pixels are known:
// the fields shown from the parameter, the sliders' live steps held to the range, typing
// validated on key release (Return and Enter left alone), OK and Cancel on the effect, and the
// decompression sequence's output against the effect code run on the same source pixels.
#include "testing/cineloom/ui/DialogTestSupport.h"
#include "testing/support/AlertKeys.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EffectOptionController.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/FoundationException.h"
#include "hitoolbox/Controls.h"
#include "quickdraw/QuickDraw.h"
#include "quicktime/Effects.h"
#include "toolbox/MacMemory.h"

#include <QApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace dialogtest;

namespace {

constexpr short kPictureWidth = 64, kPictureHeight = 48;
// The item's image inside the still: letterboxed, off the origin.
const Rect kImage{6, 8, 42, 56};

// A still whose every pixel differs: red across, green down, blue mixed.
PicHandle MakeStill() {
    std::vector<UInt8> argb(size_t(kPictureWidth) * kPictureHeight * 4);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            UInt8* p = &argb[(size_t(y) * kPictureWidth + x) * 4];
            p[0] = 0xFF;
            p[1] = UInt8(x * 4);
            p[2] = UInt8(y * 5);
            p[3] = UInt8((x * 7 + y * 3) & 0xFF);
        }
    return VardoNewPictureFromPixels(argb.data(), kPictureWidth * 4, kPictureWidth,
                                     kPictureHeight);
}

std::vector<UInt8> Bytes(Handle h) {
    if (!h)
        return {};
    const UInt8* p = reinterpret_cast<const UInt8*>(*h);
    return std::vector<UInt8>(p, p + GetHandleSize(h));
}

PixMap MapOf(GWorldPtr world) {
    PixMapHandle pm = GetGWorldPixMap(world);
    return **pm;
}

// The pixels of a map, row by row without padding.
std::vector<UInt8> Pixels(const PixMap& map) {
    const int w = map.bounds.right - map.bounds.left, h = map.bounds.bottom - map.bounds.top;
    std::vector<UInt8> out;
    for (int y = 0; y < h; ++y) {
        const UInt8* row = reinterpret_cast<const UInt8*>(map.baseAddr) + size_t(y) * map.rowBytes;
        out.insert(out.end(), row, row + w * 4);
    }
    return out;
}

std::string FieldText(ControlRef field) {
    CFStringRef text = nullptr;
    GetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text,
                   nullptr);
    const std::string s = StdString(text);
    if (text)
        CFRelease(text);
    return s;
}

void SetField(ControlRef field, const char* text) {
    CFStringRef s = CreateCFString(text);
    SetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof s, &s);
    CFRelease(s);
}

class EffectOption : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        still = MakeStill();
    }
    void TearDown() override {
        KillPicture(still);
        DialogTest::TearDown();
    }
    void Balance(long r, long g, long b) {
        effect.SetEffectType(kMVMEffectRGBColorBalance);
        QTAtomContainer p = MakeStoredEffectParameter(1, r, g, b, 0, 0);
        effect.SetEffectParameter(p);
        QTDisposeAtomContainer(p);
    }
    void BriCon(long brightness, long contrast) {
        effect.SetEffectType(kMVMEffectBrightnessContrast);
        QTAtomContainer p = MakeStoredEffectParameter(6, 0, 0, 0, brightness, contrast);
        effect.SetEffectParameter(p);
        QTDisposeAtomContainer(p);
    }
    // Runs the sheet with the steps inside its loop; the answer, or the code thrown.
    long Run(std::vector<std::function<void()>> steps, bool* answer, PicHandle picture,
             Rect image) {
        QueueSteps(nullptr, std::move(steps));
        try {
            *answer = controller.DoEffectOptionDialog(&effect, parent, picture, image, nullptr);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }
    void Command(UInt32 id) { SendCommandToWindow(controller.GetWindow(), id); }
    // A key released in the sheet (pressing Return would press OK first).
    void KeyUp(char character) {
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyUp, 0, 0, &event), noErr);
        SetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, sizeof character,
                          &character);
        SendEventToEventTarget(event, GetWindowEventTarget(controller.GetWindow()));
        ReleaseEvent(event);
    }
    ControlRef Field(EffectOptionController::Field f) { return controller.GetTextField(f); }
    // The sequence's output against the effect code on the sheet's own source pixels.
    void ExpectOutputIsTheEffectOfTheSource(
        const std::function<void(const PixMap&, const PixMap&)>& effectCode) {
        ASSERT_TRUE(controller.GetSourceWorld());
        const PixMap source = MapOf(controller.GetSourceWorld());
        std::vector<UInt8> expected(Pixels(source).size());
        PixMap out{reinterpret_cast<Ptr>(expected.data()),
                   SInt32((source.bounds.right - source.bounds.left) * 4), source.bounds, 32,
                   k32ARGBPixelFormat};
        effectCode(source, out);
        EXPECT_EQ(Pixels(MapOf(controller.GetDestinationWorld())), expected);
    }
    long Red() {
        QTAtomEffectParameter p;
        p.SetParameter(controller.GetWorkingParameter());
        long r = -1, g = -1, b = -1;
        p.GetRGBColorBalanceParameter(&r, &g, &b);
        return r;
    }

    PicHandle still = nullptr;
    MVModelEffect effect;
    EffectOptionController controller;
};

} // namespace

TEST_F(EffectOption, ShowsTheBalanceAsOffsetsAndCancelKeepsTheParameterByteForByte) {
    Balance(150, 100, 40);
    const std::vector<UInt8> before = Bytes(effect.HeldParameter());
    bool answer = true;
    const long code = Run(
        {[&] {
             EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), "50");
             EXPECT_EQ(FieldText(Field(EffectOptionController::kGreen)), "0");
             EXPECT_EQ(FieldText(Field(EffectOptionController::kBlue)), "-60");
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kRed)), 50);
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kBlue)), -60);
             EXPECT_EQ(Field(EffectOptionController::kBrightness), nullptr);
             // Every slider moved, then Cancel.
             for (auto f : {EffectOptionController::kRed, EffectOptionController::kGreen,
                            EffectOptionController::kBlue})
                 EffectOptionControlAction(controller.GetSlider(f), kControlPageDownPart);
             EXPECT_EQ(Red(), 160);
             Command('not!');
         }},
        &answer, still, kImage);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(answer);
    EXPECT_EQ(Bytes(effect.HeldParameter()), before);
    EXPECT_EQ(controller.GetWindow(), nullptr) << "everything released when the run ends";
}

TEST_F(EffectOption, TheSequenceDrawsTheEffectOfTheSourcePixelsAndNeutralIsTheIdentity) {
    Balance(150, 100, 40);
    bool answer = false;
    Run({[&] {
             // The source is the image rectangle cut out of the still.
             const PixMap source = MapOf(controller.GetSourceWorld());
             ASSERT_EQ(source.bounds.right, kImage.right - kImage.left);
             ASSERT_EQ(source.bounds.bottom, kImage.bottom - kImage.top);
             const UInt8* p = reinterpret_cast<const UInt8*>(source.baseAddr);
             EXPECT_EQ(p[1], kImage.left * 4);
             EXPECT_EQ(p[2], kImage.top * 5);
             ExpectOutputIsTheEffectOfTheSource([](const PixMap& s, const PixMap& d) {
                 vardo::qt::effects::ColorBalance(s, d, 150, 100, 40);
             });
             // The preview box of a 4:3 work size, centred in the pane's place, framed.
             const Rect box = controller.GetPreviewBox();
             EXPECT_EQ(box.right - box.left, 120);
             EXPECT_EQ(box.bottom - box.top, 90);
             Settle(controller.GetWindow());
             EXPECT_EQ(PixelAt(controller.GetWindow(), box.left - 1, box.top + 40),
                       (Rgb{0x80, 0x80, 0x80}));
             EXPECT_EQ(PixelAt(controller.GetWindow(), box.left + 2, box.top + 2), (Rgb{0, 0, 0}))
                 << "outside the item's image the box stays black";
         },
         [&] {
             SetField(Field(EffectOptionController::kRed), "0");
             SetField(Field(EffectOptionController::kBlue), "0");
             Command('RbaA');
             ExpectOutputIsTheEffectOfTheSource([](const PixMap& s, const PixMap& d) {
                 vardo::qt::effects::ColorBalance(s, d, 100, 100, 100);
             });
             EXPECT_EQ(Pixels(MapOf(controller.GetDestinationWorld())),
                       Pixels(MapOf(controller.GetSourceWorld())))
                 << "100, 100, 100 leaves the picture as it is";
             const Rect item = controller.GetItemBox();
             const PixMap dest = MapOf(controller.GetDestinationWorld());
             const UInt8* d = reinterpret_cast<const UInt8*>(dest.baseAddr);
             EXPECT_EQ(PixelAt(controller.GetWindow(), item.left, item.top),
                       (Rgb{d[1], d[2], d[3]}));
             Command('ok  ');
         }},
        &answer, still, kImage);
    EXPECT_TRUE(answer);
    QTAtomEffectParameter p;
    QTAtomContainer stored = effect.GetEffectParameter();
    p.SetParameter(stored);
    QTDisposeAtomContainer(stored);
    long r = 0, g = 0, b = 0;
    p.GetRGBColorBalanceParameter(&r, &g, &b);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 100);
}

TEST_F(EffectOption, SlidersStepWithinTheRangeAndFollowTheTypedValue) {
    Balance(100, 100, 100);
    bool answer = false;
    Run({[&] {
             ControlRef red = controller.GetSlider(EffectOptionController::kRed);
             SetControl32BitValue(red, -95);
             EffectOptionControlAction(red, kControlPageUpPart);
             EXPECT_EQ(GetControl32BitValue(red), -100);
             EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), "-100");
             EXPECT_EQ(Red(), 0);
             const std::vector<UInt8> held = Bytes(controller.GetWorkingParameter());
             EffectOptionControlAction(red, kControlUpButtonPart);
             EXPECT_EQ(Bytes(controller.GetWorkingParameter()), held)
                 << "a step at the end changes nothing";
             EffectOptionControlAction(red, kControlDownButtonPart);
             EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), "-99");
             // Dragging: the indicator's value goes to the field.
             SetControl32BitValue(red, 37);
             EffectOptionControlAction(red, kControlIndicatorPart);
             EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), "37");
             EXPECT_EQ(Red(), 137);
             Command('ok  ');
         }},
        &answer, still, kImage);
    EXPECT_TRUE(answer);
}

// The wheel over a slider and the keys of a focused one move what a drag moves: the number
// field, the value kept and the preview follow the knob. With another field out of range the
// move is refused with one alert for each turn or key, and nothing moves.
TEST_F(EffectOption, TheWheelAndASlidersKeysMoveTheFieldTheValueAndThePreviewAsADragDoes) {
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
             ControlRef red = controller.GetSlider(EffectOptionController::kRed);
             auto* knob = static_cast<QSlider*>(vardo::hit::ControlWidget(red));
             ASSERT_TRUE(knob);
             knob->window()->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(knob->window()));
             const QPoint over(knob->width() / 2, knob->height() / 2);
             auto turn = [&](int angle) {
                 QWheelEvent wheel(over, knob->mapToGlobal(over), QPoint(), QPoint(0, angle), Qt::NoButton,
                                   Qt::NoModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(knob, &wheel);
             };
             // Pressed on the slider, released where the focus then is, as the window system
             // sends it.
             auto key = [&](Qt::Key k) {
                 knob->setFocus(Qt::OtherFocusReason);
                 QTest::keyPress(knob, k);
                 QTest::keyRelease(QApplication::focusWidget(), k);
             };
             struct Row {
                 const char* name;
                 std::function<void()> move;
             };
             // Each moves the knob from where the one before left it; the last leave it inside
             // the range, so every one would move it again.
             const Row rows[] = {
                 {"Home", [&] { key(Qt::Key_Home); }},
                 {"End", [&] { key(Qt::Key_End); }},
                 {"wheel towards", [&] { turn(-240); }},
                 {"wheel away", [&] { turn(120); }},
                 {"Left", [&] { key(Qt::Key_Left); }},
                 {"Page Down", [&] { key(Qt::Key_PageDown); }},
             };
             for (const Row& r : rows) {
                 SCOPED_TRACE(r.name);
                 const SInt32 from = GetControl32BitValue(red);
                 const std::vector<UInt8> preview = Pixels(MapOf(controller.GetDestinationWorld()));
                 r.move();
                 const SInt32 to = GetControl32BitValue(red);
                 EXPECT_NE(to, from);
                 EXPECT_EQ(knob->value(), to);
                 EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), std::to_string(to));
                 EXPECT_EQ(Red(), 100 + to);
                 EXPECT_NE(Pixels(MapOf(controller.GetDestinationWorld())), preview);
             }
             EXPECT_TRUE(asked.empty()) << AskedTexts();

             // Green out of range: each turn or key is refused once, and the red stays.
             SetField(Field(EffectOptionController::kGreen), "250");
             const SInt32 held = GetControl32BitValue(red);
             const std::vector<UInt8> kept = Bytes(controller.GetWorkingParameter());
             for (const Row& r : rows) {
                 SCOPED_TRACE(r.name);
                 asked.clear();
                 r.move();
                 ASSERT_EQ(asked.size(), 1u) << AskedTexts();
                 EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
                 EXPECT_EQ(GetControl32BitValue(red), held);
                 EXPECT_EQ(knob->value(), held);
                 EXPECT_EQ(FieldText(Field(EffectOptionController::kRed)), std::to_string(held));
                 EXPECT_EQ(Bytes(controller.GetWorkingParameter()), kept);
             }
         },
         [&] { Command('not!'); }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}

TEST_F(EffectOption, TypingIsValidatedOnKeyReleaseExceptReturnAndEnter) {
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
             auto* line = static_cast<QLineEdit*>(
                 vardo::hit::ControlWidget(Field(EffectOptionController::kGreen)));
             ASSERT_TRUE(line);
             line->setFocus();
             SetKeyboardFocus(controller.GetWindow(), Field(EffectOptionController::kGreen),
                              kControlEditTextPart);
             // Return and Enter released on a bad value: no alert, no redraw.
             SetField(Field(EffectOptionController::kGreen), "250");
             const std::vector<UInt8> held = Bytes(controller.GetWorkingParameter());
             KeyUp(13);
             KeyUp(3);
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(Bytes(controller.GetWorkingParameter()), held);
             // Typed: a number out of range leaves the slider where the last valid text put
             // it, without an alert; OK shows it and does nothing more.
             SetField(Field(EffectOptionController::kGreen), "");
             line->clear();
             QTest::keyClicks(line, "25");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kGreen)), 25);
             QTest::keyClick(line, '0');
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kGreen)), 25);
             Command('ok  ');
             ASSERT_EQ(asked.size(), 1u);
             EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
             EXPECT_TRUE(IsWindowVisible(controller.GetWindow()));
         },
         [&] {
             // The slider afterwards replaces the field's text.
             ControlRef green = controller.GetSlider(EffectOptionController::kGreen);
             EffectOptionControlAction(green, kControlPageDownPart);
             EXPECT_EQ(FieldText(Field(EffectOptionController::kGreen)),
                       std::to_string(GetControl32BitValue(green)));
             Command('not!');
         }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}

// A negative number is typed key by key and a field is emptied to be typed again: the text on
// the way ("-", "") is no number, and neither shows the alert, which would take the keys typed
// after it; each valid step moves the slider and the parameter.
TEST_F(EffectOption, ANegativeNumberIsTypedAndAFieldEmptiedWithoutAnAlert) {
    Balance(100, 100, 100);
    bool answer = false;
    Run({[&] {
             ControlRef field = Field(EffectOptionController::kRed);
             auto* line = static_cast<QLineEdit*>(vardo::hit::ControlWidget(field));
             ASSERT_TRUE(line);
             line->setFocus();
             SetKeyboardFocus(controller.GetWindow(), field, kControlEditTextPart);
             line->selectAll();
             QTest::keyClick(line, Qt::Key_Backspace);
             EXPECT_EQ(FieldText(field), "");
             QTest::keyClick(line, '-');
             EXPECT_EQ(FieldText(field), "-");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             QTest::keyClicks(line, "45");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(FieldText(field), "-45");
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kRed)), -45);
             EXPECT_EQ(Red(), 55);
             // Emptied with Backspace and typed again.
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(line, Qt::Key_Backspace);
             EXPECT_EQ(FieldText(field), "");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(Red(), 96) << "-4 on the way was the last number; \"-\" and the empty field change nothing";
             QTest::keyClicks(line, "-7");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kRed)), -7);
             Command('ok  ');
         }},
        &answer, still, kImage);
    EXPECT_TRUE(answer);
    QTAtomEffectParameter stored;
    stored.SetParameter(effect.HeldParameter());
    long r = -1, g = -1, b = -1;
    stored.GetRGBColorBalanceParameter(&r, &g, &b);
    EXPECT_EQ(r, 93);
}

// A field left unfinished when the focus moves on is refused as it is at OK: the alert, and the
// focus back in that field.
TEST_F(EffectOption, AFieldLeftUnfinishedIsRefusedWhenTheFocusMovesOn) {
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
             ControlRef red = Field(EffectOptionController::kRed), green = Field(EffectOptionController::kGreen);
             auto* redLine = static_cast<QLineEdit*>(vardo::hit::ControlWidget(red));
             auto* greenLine = static_cast<QLineEdit*>(vardo::hit::ControlWidget(green));
             ASSERT_TRUE(redLine && greenLine);
             redLine->setFocus();
             SetKeyboardFocus(controller.GetWindow(), red, kControlEditTextPart);
             redLine->selectAll();
             QTest::keyClick(redLine, '-');
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             greenLine->setFocus();
             SetKeyboardFocus(controller.GetWindow(), green, kControlEditTextPart);
             QTest::keyClick(greenLine, Qt::Key_Right);
             ASSERT_EQ(asked.size(), 1u);
             EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
             ControlRef focus = nullptr;
             GetKeyboardFocus(controller.GetWindow(), &focus);
             EXPECT_EQ(focus, red);
             Command('not!');
         }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}

// A way a person leaves a field: the red field, the blue one and the blue slider.
struct LeavingRoad {
    const char* name;
    void (*leave)(QLineEdit* red, QLineEdit* blue, QWidget* blueSlider);
};

class EffectOptionLeaving : public EffectOption, public testing::WithParamInterface<LeavingRoad> {};

// A number out of range typed into a field stays silent while typed; leaving the field by a
// person's own road, a click into another field or slider or Tab, shows the range alert and gives
// the field back the focus, its text as typed and its slider where the last valid text put it;
// the control clicked stays as it was.
TEST_P(EffectOptionLeaving, AFieldOutOfRangeShowsTheAlertAndKeepsTheFocus) {
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
             ControlRef red = Field(EffectOptionController::kRed);
             auto* redLine = static_cast<QLineEdit*>(vardo::hit::ControlWidget(red));
             auto* blueLine = static_cast<QLineEdit*>(vardo::hit::ControlWidget(Field(EffectOptionController::kBlue)));
             ControlRef blueSlider = controller.GetSlider(EffectOptionController::kBlue);
             auto* blueSliderWidget = static_cast<QWidget*>(vardo::hit::ControlWidget(blueSlider));
             ASSERT_TRUE(redLine && blueLine && blueSliderWidget);
             redLine->window()->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(redLine->window()));
             QTest::mouseClick(redLine, Qt::LeftButton);
             ASSERT_EQ(QApplication::focusWidget(), redLine);
             redLine->selectAll();
             QTest::keyClicks(redLine, "-150");
             EXPECT_TRUE(asked.empty()) << AskedTexts();
             EXPECT_EQ(FieldText(red), "-150");
             GetParam().leave(redLine, blueLine, blueSliderWidget);
             ASSERT_EQ(asked.size(), 1u);
             EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
             EXPECT_EQ(asked[0].informative.toStdString(), "You must input numerical value from -100.0 to 100.0.");
             ControlRef focus = nullptr;
             GetKeyboardFocus(controller.GetWindow(), &focus);
             EXPECT_EQ(focus, red);
             EXPECT_EQ(QApplication::focusWidget(), redLine);
             EXPECT_EQ(FieldText(red), "-150");
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kRed)), -15);
             EXPECT_EQ(GetControl32BitValue(blueSlider), 0);
             EXPECT_EQ(FieldText(Field(EffectOptionController::kBlue)), "0");
         },
         [&] { Command('not!'); }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EffectOptionLeaving,
    testing::Values(LeavingRoad{"AClickIntoBlue",
                                [](QLineEdit*, QLineEdit* blue, QWidget*) { QTest::mouseClick(blue, Qt::LeftButton); }},
                    // On the groove towards the right end, away from the knob in the middle.
                    LeavingRoad{"AClickIntoTheBlueSlider",
                                [](QLineEdit*, QLineEdit*, QWidget* slider) {
                                    QTest::mouseClick(slider, Qt::LeftButton, {},
                                                      QPoint(slider->width() * 9 / 10, slider->height() / 2));
                                }},
                    // On the knob, which does not move.
                    LeavingRoad{"AClickOnTheBlueKnob",
                                [](QLineEdit*, QLineEdit*, QWidget* slider) {
                                    QTest::mouseClick(slider, Qt::LeftButton, {},
                                                      QPoint(slider->width() / 2, slider->height() / 2));
                                }},
                    // Released where the focus went, as the window system sends it.
                    LeavingRoad{"Tab",
                                [](QLineEdit* red, QLineEdit*, QWidget*) {
                                    QTest::keyPress(red, Qt::Key_Tab);
                                    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab);
                                }}),
    [](const testing::TestParamInfo<LeavingRoad>& info) { return std::string(info.param.name); });

// What the sheet draws into its port reaches the screen: a typed number, which moves no slider
// under the pointer, repaints the preview as a click on the slider does.
TEST_F(EffectOption, ATypedNumberRepaintsThePreviewOnTheScreen) {
    struct PaintedRegions : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    };
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
             auto* line = static_cast<QLineEdit*>(vardo::hit::ControlWidget(Field(EffectOptionController::kRed)));
             auto* window = static_cast<QWidget*>(vardo::hit::WindowQWidget(controller.GetWindow()));
             ASSERT_TRUE(line && window);
             line->setFocus();
             SetKeyboardFocus(controller.GetWindow(), Field(EffectOptionController::kRed), kControlEditTextPart);
             line->clear();
             QApplication::processEvents();
             PaintedRegions seen;
             window->installEventFilter(&seen);
             const std::vector<UInt8> before = Pixels(MapOf(controller.GetDestinationWorld()));
             QTest::keyClicks(line, "50");
             QApplication::processEvents();
             window->removeEventFilter(&seen);
             EXPECT_EQ(GetControl32BitValue(controller.GetSlider(EffectOptionController::kRed)), 50);
             EXPECT_NE(Pixels(MapOf(controller.GetDestinationWorld())), before);
             const Rect box = controller.GetPreviewBox();
             EXPECT_TRUE(seen.painted.intersects(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top)))
                 << "painted: " << seen.painted.boundingRect().x() << "," << seen.painted.boundingRect().y() << " "
                 << seen.painted.boundingRect().width() << "x" << seen.painted.boundingRect().height();
             Command('not!');
         }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}

TEST_F(EffectOption, WithoutAPictureThePaneIsSizedButNothingIsDrawn) {
    Balance(120, 100, 100);
    SetWorkSize(480, 640);
    bool answer = true;
    Run({[&] {
             const Rect box = controller.GetPreviewBox();
             EXPECT_EQ(box.right - box.left, 90);
             EXPECT_EQ(box.bottom - box.top, 120);
             EXPECT_EQ(controller.GetSourceWorld(), nullptr);
             Settle(controller.GetWindow());
             EXPECT_NE(PixelAt(controller.GetWindow(), box.left + 45, box.top + 60), (Rgb{0, 0, 0}));
             SetField(Field(EffectOptionController::kRed), "10");
             Command('RbaA');
             Command('not!');
         }},
        &answer, nullptr, Rect{});
    EXPECT_FALSE(answer);
}

TEST_F(EffectOption, TheBrightnessAndContrastVariant) {
    BriCon(30, -20);
    bool answer = false;
    Run({[&] {
             EXPECT_EQ(FieldText(Field(EffectOptionController::kBrightness)), "30");
             EXPECT_EQ(FieldText(Field(EffectOptionController::kContrast)), "-20");
             EXPECT_EQ(Field(EffectOptionController::kRed), nullptr);
             ExpectOutputIsTheEffectOfTheSource([](const PixMap& s, const PixMap& d) {
                 vardo::qt::effects::BrightnessContrast(s, d, 30, -20);
             });
             SetField(Field(EffectOptionController::kContrast), "45");
             Command('CnsA');
             ExpectOutputIsTheEffectOfTheSource([](const PixMap& s, const PixMap& d) {
                 vardo::qt::effects::BrightnessContrast(s, d, 30, 45);
             });
             Command('ok  ');
         }},
        &answer, still, kImage);
    EXPECT_TRUE(answer);
    QTAtomContainer stored = effect.GetEffectParameter();
    QTAtomEffectParameter p;
    p.SetParameter(stored);
    QTDisposeAtomContainer(stored);
    long brightness = 0, contrast = 0;
    p.GetBrightnessContrastParameter(&brightness, &contrast);
    EXPECT_EQ(brightness, 30);
    EXPECT_EQ(contrast, 45);
}

TEST_F(EffectOption, OtherEffectsAMovieOrNoParameterAreRefused) {
    bool answer = false;
    EXPECT_EQ(Run({}, &answer, still, kImage), -50) << "no parameter";
    effect.SetEffectType(kMVMEffectSepia);
    QTAtomContainer sepia = MakeStoredEffectParameter(2, 0, 0, 0, 0, 0);
    effect.SetEffectParameter(sepia);
    QTDisposeAtomContainer(sepia);
    EXPECT_EQ(Run({}, &answer, still, kImage), -50) << "sepia has no options";
    Balance(100, 100, 100);
    EXPECT_THROW(controller.DoEffectOptionDialog(&effect, parent, still, kImage,
                                                 reinterpret_cast<Movie>(1)),
                 FoundationException)
        << "the movie mode is not offered";
    EXPECT_THROW(controller.DoEffectOptionDialog(nullptr, parent, still, kImage, nullptr),
                 FoundationException);
}

// The range alert has only OK; Escape takes it away as it takes away every other dialog.
TEST_F(EffectOption, TheRangeAlertGoesAwayWithEscape) {
    Balance(100, 100, 100);
    bool answer = true;
    Run({[&] {
            // The real alert, not the recorded answer.
            vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
                asked.push_back(r);
                return SInt32(-1);
            });
            auto* line = static_cast<QLineEdit*>(
                vardo::hit::ControlWidget(Field(EffectOptionController::kGreen)));
            ASSERT_TRUE(line);
            line->setFocus();
            SetKeyboardFocus(controller.GetWindow(), Field(EffectOptionController::kGreen),
                             kControlEditTextPart);
            SetField(Field(EffectOptionController::kGreen), "");
            line->clear();
            QTest::keyClicks(line, "250"); // out of range: told at OK, not while typing
            EXPECT_TRUE(asked.empty());
            vardo::test::KeyToNextAlert escape(Qt::Key_Escape);
            Command('ok  '); // the alert runs inside the command
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
            EXPECT_TRUE(escape.Shown());
            EXPECT_EQ(escape.Pressed().toStdString(), "OK");
            Command('not!');
        }},
        &answer, still, kImage);
    EXPECT_FALSE(answer);
}
