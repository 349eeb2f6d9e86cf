// The font sheet offscreen on the bundle's nib: the colour pop-ups and swatches from a caption
// and from the picker, equal colours refused, the size pop-up's items, the outline before
// QuickTime 7, a caption untouched by Cancel, and the pop-ups as a screen reader hears them.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/TextFontController.h"

#include "library/Foundation/FoundationException.h"
#include "hitoolbox/Interaction.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/Gestalt.h"

#include <QAccessible>
#include <QComboBox>
#include <QWidget>

using namespace dialogtest;

namespace {

// The swatch's middle pixel, drawn offscreen.
Rgb SwatchColor(PicHandle swatch) {
    Rect frame{};
    QDGetPictureBounds(swatch, &frame);
    // Moved to the origin so that right and bottom are also the width and height: the offscreen
    // world is made with this frame, the picture fills it, and the middle pixel is bottom / 2 rows
    // down and right / 2 pixels along.
    OffsetRect(&frame, short(-frame.left), short(-frame.top));
    GWorldPtr world = nullptr;
    // A component of -1 equals no byte read from a pixel, so a world that could not be made fails
    // the caller's comparison instead of passing for black.
    if (NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr)
        return {-1, -1, -1};
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    // The port and device in use are kept and put back after the drawing. The world is disposed of
    // below and must not still be the current port by then.
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    DrawPicture(swatch, &frame);
    SetGWorld(savedPort, savedDevice);
    PixMapHandle pm = GetGWorldPixMap(world);
    // Rows are stepped by the pixmap's own row bytes, which may be more than four times the width.
    // Each pixel takes four bytes, the first of them no colour, so red, green and blue are p[1] to
    // p[3].
    const UInt8* p = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm)) +
                     (frame.bottom / 2) * GetPixRowBytes(pm) + (frame.right / 2) * 4;
    const Rgb c{p[1], p[2], p[3]};
    // p points into the world's pixels, so the three bytes are copied into c before this line.
    DisposeGWorld(world);
    return c;
}

// The pop-up's widget: the one standing at the control's place in its window.
QComboBox* PopupWidget(ControlRef popup) {
    Rect r{};
    GetControlBounds(popup, &r);
    auto* window = static_cast<QWidget*>(vardo::hit::WindowQWidget(GetControlOwner(popup)));
    // A window without a widget gives an empty list here and so a null result, which the caller
    // has to check. A box matches only when its top left corner is exactly the control's, since
    // nothing else ties the two together here.
    for (QComboBox* box : window ? window->findChildren<QComboBox*>() : QList<QComboBox*>())
        if (box->geometry().topLeft() == QPoint(r.left, r.top))
            return box;
    return nullptr;
}

// Compares all sixteen bits of each component: 0xFF00 and 0xFFFF differ here, while SwatchColor
// sees eight bits of each and could not tell them apart.
bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Holds one caption and one sheet for each test. Run initialises the sheet, queues the steps and
// shows it; the hook stands in for the colour chooser and the alerts, so no step waits for a user.
class TextFont : public DialogTest {
protected:
    void SetUp() override {
        // The base comes first, so nothing it sets up can replace the hook installed next.
        DialogTest::SetUp();
        // The picker answers with a colour next to red; everything else is recorded.
        vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
            // The chooser's answer has two parts: 1 with the new colour written through r.color,
            // or 0 with that colour left as it was. The starting colour is copied out before it is
            // overwritten, so a test can check what the chooser was opened on.
            if (r.kind == vardo::hit::InteractionRequest::ColorPicker && r.color) {
                ++pickerRuns;
                pickerStart = *r.color;
                if (pickerCancels)
                    return SInt32(0);
                *r.color = picked;
                return SInt32(1);
            }
            // Alerts and the rest are answered with 1 at once and kept in order, so a test can
            // count them and read their texts afterwards.
            asked.push_back(r);
            return SInt32(1);
        });
        // A caption that OK accepts as it stands: the text and outline colours differ. Size 18 is
        // the first item of the size pop-up, red is item 2 and black item 1 of the colour pop-ups.
        caption.SetTextFontSize(18);
        caption.SetTextFontStyle(0);
        caption.SetTextFontColor(kCNLColorRed);
        caption.SetTextOutlineColor(kCNLColorBlack);
    }
    void TearDown() override {
        // Done after each test, whether or not it set a version, so that a QuickTime version set
        // for one test does not reach the next.
        vardo::ResetGestaltForTesting();
        DialogTest::TearDown();
    }
    ControlRef Control(SInt32 id) { return CNLControl(sheet.GetWindow(), id); }
    void Command(UInt32 id) { SendCommandToWindow(sheet.GetWindow(), id); }
    bool Run(std::vector<std::function<void()>> steps) {
        // The order matters: Init makes the window the steps use, and the steps are queued before
        // the show call because that call returns only when one of them has closed the dialog. The
        // last step must therefore send 'ok  ' or 'not!'; the result is true for OK and false for
        // Cancel.
        sheet.Init();
        QueueSteps(nullptr, std::move(steps));
        return sheet.ShowTextFontDialog(&caption, parent);
    }

    // Its high bytes are those of the fixed red, whose swatch reads 255, 0, 0. It must still show
    // as item 9 and not as item 2, so a match on high bytes alone would be caught.
    RGBColor picked{0xFF00, 0, 0};
    bool pickerCancels = false;
    int pickerRuns = 0;
    RGBColor pickerStart{};
    MVModelText caption;
    TextFontController sheet;
};

} // namespace

TEST_F(TextFont, ColoursShowTheirItemsAndSwatchesAndCancelLeavesTheCaption) {
    // A copy taken before the sheet sees the caption, so the checks after Cancel compare against
    // values the sheet cannot have touched.
    const MVModelText before = caption;
    const bool accepted = Run({[&] {
        EXPECT_EQ(GetControl32BitValue(Control(kCNLTextFontTextColorPopupCtlID)), 2);
        EXPECT_EQ(SwatchColor(sheet.GetTextColorPicture()), (Rgb{255, 0, 0}));
        EXPECT_EQ(GetControl32BitValue(Control(kCNLTextFontOutlineColorPopupCtlID)), 1);
        // The picker's 0xFF00, 0, 0 is none of the fixed colours: item 9.
        Command('TFtc');
        EXPECT_EQ(GetControl32BitValue(Control(kCNLTextFontTextColorPopupCtlID)), 9);
        EXPECT_TRUE(Same(sheet.GetTextColor(), RGBColor{0xFF00, 0, 0}));
        // Another fixed colour, then item 9 again brings the picked one back.
        SetControl32BitValue(Control(kCNLTextFontTextColorPopupCtlID), 5);
        // Setting the control's value sends no command by itself. 'TFtp' is what makes the sheet
        // read the item and take over its colour, as a choice by hand would.
        Command('TFtp');
        EXPECT_TRUE(Same(sheet.GetTextColor(), kCNLColorBlue));
        EXPECT_EQ(SwatchColor(sheet.GetTextColorPicture()), (Rgb{0, 0, 255}));
        SetControl32BitValue(Control(kCNLTextFontTextColorPopupCtlID), 9);
        Command('TFtp');
        EXPECT_TRUE(Same(sheet.GetTextColor(), RGBColor{0xFF00, 0, 0}));
        // Cancel comes after several changes on purpose: the sheet then holds a colour other than
        // the caption's, and the checks below would notice if it were written.
        Command('not!');
    }});
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(Same(caption.GetTextFontColor(), before.GetTextFontColor()));
    EXPECT_EQ(caption.GetTextFontSize(), before.GetTextFontSize());
    EXPECT_EQ(caption.GetTextFontStyle(), before.GetTextFontStyle());
}

// "Other" in a colour pop-up is the colour chooser: no black swatch of a colour never chosen.
// A colour chosen shows as item 9; the chooser closed without one leaves the colour and its item.
TEST_F(TextFont, OtherOpensTheColourChooser) {
    // Three different high bytes, so a swatch with two channels exchanged would not pass: the
    // expected pixel is 0x12, 0x80, 0x34.
    picked = RGBColor{0x1200, 0x8000, 0x3400};
    const bool accepted = Run({[&] {
        ControlRef popup = Control(kCNLTextFontTextColorPopupCtlID);
        SetControl32BitValue(popup, 9);
        Command('TFtp');
        // No colour has been picked in this sheet yet, so item 9 has nothing to bring back and the
        // chooser must run, once.
        EXPECT_EQ(pickerRuns, 1);
        EXPECT_TRUE(Same(pickerStart, kCNLColorRed)) << "started on the colour shown";
        EXPECT_EQ(GetControl32BitValue(popup), 9);
        EXPECT_TRUE(Same(sheet.GetTextColor(), picked));
        EXPECT_EQ(SwatchColor(sheet.GetTextColorPicture()), (Rgb{0x12, 0x80, 0x34}));
        // The outline's chooser closed without a colour: black as it was, item 1.
        pickerCancels = true;
        // pickerCancels is read when the hook is called, so setting it between the two commands
        // changes the answer for the outline alone.
        ControlRef outline = Control(kCNLTextFontOutlineColorPopupCtlID);
        SetControl32BitValue(outline, 9);
        Command('TFop');
        EXPECT_EQ(pickerRuns, 2);
        // The pop-up was put on 9 by hand two lines up, so 1 here means the sheet itself moved it
        // back to the item of the colour it kept.
        EXPECT_EQ(GetControl32BitValue(outline), 1);
        EXPECT_TRUE(Same(sheet.GetOutlineColor(), kCNLColorBlack));
        Command('ok  ');
    }});
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Same(caption.GetTextFontColor(), picked));
}

TEST_F(TextFont, ColoursWithTheSameHighBytesAreRefused) {
    // Different as sixteen-bit values, 0x1234 against 0x12FF, but both have the high byte 0x12 and
    // so count as the same colour when OK is pressed.
    caption.SetTextFontColor(RGBColor{0x1234, 0, 0});
    caption.SetTextOutlineColor(RGBColor{0x12FF, 0, 0});
    const bool accepted = Run({[&] {
                                   Command('ok  ');
                                   // An ASSERT inside a step leaves that step only. The next step
                                   // still runs and closes the dialog, so a failure here does not
                                   // leave it open.
                                   ASSERT_EQ(asked.size(), 1u);
                                   EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Alert)
                                       << "a note alert, not a sheet";
                                   EXPECT_EQ(asked[0].message.toStdString(),
                                             BundleLocalizedText(
                                                 "A text and outline cannot use the same color."));
                                   // The refusal keeps the sheet open with its settings, which is
                                   // why a second step can correct the outline and press OK again.
                                   EXPECT_TRUE(IsWindowVisible(sheet.GetWindow()));
                               },
                               [&] {
                                   // Item 8 is white, whose high bytes differ from 0x12, 0, 0, so
                                   // the second OK goes through.
                                   SetControl32BitValue(Control(kCNLTextFontOutlineColorPopupCtlID), 8);
                                   Command('TFop');
                                   Command('ok  ');
                               }});
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Same(caption.GetTextOutlineColor(), kCNLColorWhite));
    // Compared in full: the low byte 0x34 must survive the sheet, although the refusal looks at
    // the high bytes only.
    EXPECT_TRUE(Same(caption.GetTextFontColor(), RGBColor{0x1234, 0, 0}));
}

TEST_F(TextFont, SizesAndStylesAreReadAndWrittenThroughTheirItems) {
    // A size's item is the size less 17: 18 gives 1, 30 gives 13, 48 gives 31. The style's item is
    // its two low bits plus one: 0x03 gives 4, and 0x12 gives 3 with its 0x10 left for the shadow
    // box.
    struct Case {
        short size, style;
        SInt32 sizeItem, styleItem;
    } cases[] = {{18, 0x00, 1, 1}, {48, 0x03, 31, 4}, {30, 0x12, 13, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        caption.SetTextFontSize(c.size);
        caption.SetTextFontStyle(c.style);
        // A new controller for each case, so the items seen come from the caption and not from
        // what an earlier showing left in the controls.
        TextFontController one;
        one.Init();
        QueueSteps(nullptr, {[&] {
                       WindowRef w = one.GetWindow();
                       EXPECT_EQ(GetControl32BitValue(CNLControl(w, kCNLTextFontSizePopupCtlID)),
                                 c.sizeItem);
                       EXPECT_EQ(GetControl32BitValue(CNLControl(w, kCNLTextFontStylePopupCtlID)),
                                 c.styleItem);
                       EXPECT_EQ(GetControl32BitValue(CNLControl(w, kCNLTextFontShadowCheckBoxCtlID)),
                                 (c.style & 0x10) ? 1 : 0);
                       // The outline box shows here because no older QuickTime version is set;
                       // BeforeQuickTime7TheOutlineIsHiddenAndAlwaysWritten covers the other case.
                       EXPECT_TRUE(IsControlVisible(CNLControl(w, kCNLTextFontOutlineCheckBoxCtlID)));
                       // One size up (48 stays the last item).
                       SetControl32BitValue(CNLControl(w, kCNLTextFontSizePopupCtlID),
                                            c.sizeItem == 31 ? 31 : c.sizeItem + 1);
                       SendCommandToWindow(w, 'ok  ');
                   }});
        EXPECT_TRUE(one.ShowTextFontDialog(&caption, parent));
        // 18 comes back as 19 and 30 as 31, while 48 stays since its item was set to 31 again.
        EXPECT_EQ(caption.GetTextFontSize(), c.size == 48 ? 48 : c.size + 1);
        // The style is spread over a pop-up and check boxes and put together again by OK. With
        // 0x12 both the pop-up's part and the shadow bit have to return.
        EXPECT_EQ(caption.GetTextFontStyle(), c.style) << "the style comes back as it was";
        EXPECT_NE(caption.GetTextFontName(), nullptr) << "the chosen family's name";
    }
}

// A screen reader hears each pop-up by its caption, the size or colour it shows as its value.
TEST_F(TextFont, ScreenReadersHearThePopUpsByTheirCaptionsAndTheirChoicesAsValues) {
    caption.SetTextFontSize(28);
    caption.SetTextOutlineColor(kCNLColorWhite);
    const bool accepted = Run({[&] {
        struct Row {
            SInt32 id;
            const char* name;
            const char* value;
        };
        for (const Row& row : {Row{kCNLTextFontSizePopupCtlID, "Size", "28"},
                               Row{kCNLTextFontTextColorPopupCtlID, "Text colour", "Red"},
                               Row{kCNLTextFontOutlineColorPopupCtlID, "Outline colour", "White"}}) {
            SCOPED_TRACE(row.name);
            // The accessible interface belongs to the Qt widget and not to the ControlRef, so the
            // widget is looked up first.
            QComboBox* box = PopupWidget(Control(row.id));
            ASSERT_TRUE(box);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->role(), QAccessible::ComboBox);
            // The name must be the caption beside the pop-up and the value the current item. If
            // the two were exchanged or the name left empty, a listener could not tell the two
            // colour pop-ups apart.
            EXPECT_EQ(a->text(QAccessible::Name).toStdString(), row.name);
            EXPECT_EQ(box->currentText().toStdString(), row.value);
            EXPECT_EQ(a->text(QAccessible::Value).toStdString(), row.value);
        }
        Command('not!');
    }});
    EXPECT_FALSE(accepted);
}

TEST_F(TextFont, BeforeQuickTime7TheOutlineIsHiddenAndAlwaysWritten) {
    // The major version is the leading 06, so this is below 7. It is set before Run so that it
    // holds both for Init and for the showing.
    vardo::SetGestaltForTesting(gestaltQuickTime, 0x06508000);
    caption.SetTextFontStyle(0);
    const bool accepted = Run({[&] {
        ControlRef outline = Control(kCNLTextFontOutlineCheckBoxCtlID);
        EXPECT_FALSE(IsControlVisible(outline));
        // The caption's style is 0, so the box is on because of the old version and not because of
        // the caption.
        EXPECT_EQ(GetControl32BitValue(outline), 1);
        // Clearing the hidden box must make no difference: OK still writes the outline bit, 0x08,
        // which is all the last check looks at.
        SetControl32BitValue(outline, 0);
        Command('ok  ');
    }});
    EXPECT_TRUE(accepted);
    EXPECT_EQ(caption.GetTextFontStyle() & 0x08, 0x08);
}

TEST_F(TextFont, NoCaptionIsRefused) {
    sheet.Init();
    try {
        sheet.ShowTextFontDialog(nullptr, parent);
        // Reached only if the call returns normally; without it a null caption that was accepted
        // would pass unnoticed.
        ADD_FAILURE() << "no caption was taken";
    } catch (const FoundationException& e) {
        // -50 is the Toolbox's paramErr.
        EXPECT_EQ(e.GetCode(), -50);
    }
}
