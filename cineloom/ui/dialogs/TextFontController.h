// The font sheet of the text dialog: a caption's family, size, style (plain, bold, italic, bold
// italic, shadow, outline), text colour and outline colour. Made for one run on the caller's
// stack; OK writes the choice into the caption handed to it (refused while the text and outline
// colours are the same), Cancel leaves the caption untouched.
#pragma once

#include "cineloom/engine/model/MVModelValues.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "quickdraw/QuickDraw.h"

enum : SInt32 {
    kCNLTextFontFontPopupCtlID = 2650,
    kCNLTextFontStylePopupCtlID = 2651,
    kCNLTextFontSizePopupCtlID = 2652,
    kCNLTextFontShadowCheckBoxCtlID = 2653,
    kCNLTextFontOutlineCheckBoxCtlID = 2654,
    kCNLTextFontTextColorPopupCtlID = 2655,
    kCNLTextFontTextColorButtonCtlID = 2656,
    kCNLTextFontOutlineColorPopupCtlID = 2657,
    kCNLTextFontOutlineColorButtonCtlID = 2658,
};

// The colour pop-ups' fixed items 1 to 8; item 9 is the last other colour.
inline constexpr RGBColor kCNLColorBlack = {0, 0, 0};
inline constexpr RGBColor kCNLColorRed = {0xFFFF, 0, 0};
inline constexpr RGBColor kCNLColorGreen = {0, 0xFFFF, 0};
inline constexpr RGBColor kCNLColorYellow = {0xFFFF, 0xFFFF, 0};
inline constexpr RGBColor kCNLColorBlue = {0, 0, 0xFFFF};
inline constexpr RGBColor kCNLColorMagenta = {0xFFFF, 0, 0xFFFF};
inline constexpr RGBColor kCNLColorCyan = {0, 0xFFFF, 0xFFFF};
inline constexpr RGBColor kCNLColorWhite = {0xFFFF, 0xFFFF, 0xFFFF};

class TextFontController {
public:
    TextFontController() = default;
    TextFontController(const TextFontController&) = delete;
    TextFontController& operator=(const TextFontController&) = delete;
    virtual ~TextFontController();
    // Loads the sheet and fills its pop-ups; throws CineloomException with the failing code.
    virtual void Init();

    // Loads the controls from the caption, shows the window (a sheet on the parent when there
    // is one) and runs it app-modally; true when OK wrote the choice into the caption. No
    // caption: -50. Failures are thrown as CineloomException.
    bool ShowTextFontDialog(MVModelText* text, WindowRef parent);
    OSStatus HideTextFontDialog();
    OSStatus DefaultTextFontControl();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemTextColorButton();
    OSStatus ItemOutlineColorButton();
    OSStatus ItemTextColorDataChange(RGBColor colour, long item);
    OSStatus ItemOutlColorDataChange(RGBColor colour, long item);
    OSStatus ItemTextColorMenu(RGBColor* colour, long* item);
    OSStatus ItemOutlineColorMenu(RGBColor* colour, long* item);
    bool TextFontColorPicker(RGBColor* colour);
    // True (with the note shown) when the two colours agree in the high byte of each component.
    bool TextFontColorCheck();
    bool GetDeffScript() const { return fAccepted && fDifferentScript; }

    WindowRef GetWindow() const { return fWindow; }
    RGBColor GetTextColor() const { return fTextColor; }
    RGBColor GetOutlineColor() const { return fOutlineColor; }
    PicHandle GetTextColorPicture() const { return fTextColorPicture; }
    PicHandle GetOutlineColorPicture() const { return fOutlineColorPicture; }

private:
    // One colour pop-up with its button: the text colour's or the outline colour's fields.
    struct ColorSide {
        RGBColor* colour;
        RGBColor* custom;
        bool* hasCustom;  // item 9 has held a colour in this showing
        PicHandle* picture;
        SInt32 popupID, buttonID;
    };
    ColorSide TextSide();
    ColorSide OutlineSide();
    OSStatus ColorDataChange(const ColorSide& side, RGBColor colour, long item);
    OSStatus ColorMenu(const ColorSide& side, RGBColor* colour, long* item);
    MenuRef PopupMenu(SInt32 id) const;

    WindowRef fWindow = nullptr;
    bool fIsSheet = false;
    MVModelText* fText = nullptr;
    RGBColor fTextColor{};
    RGBColor fOutlineColor{};
    RGBColor fCustomTextColor{};
    RGBColor fCustomOutlineColor{};
    bool fHasCustomTextColor = false;
    bool fHasCustomOutlineColor = false;
    PicHandle fTextColorPicture = nullptr;
    PicHandle fOutlineColorPicture = nullptr;
    bool fAccepted = false;
    bool fDifferentScript = false;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TextFontDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
