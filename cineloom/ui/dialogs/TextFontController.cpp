/*
 * Runs a modal window that edits the typography of one caption: font family, size, style, shadow,
 * outline and two colours. Init builds the window and fills its menus, so it has to come before
 * ShowTextFontDialog, which loads the caption's settings into the controls and blocks until OK or
 * Cancel hides the window. The two colours live in the controller, where ColorDataChange keeps
 * each in step with its pop-up and swatch; the other settings stay in the controls until OK reads
 * them. The caption object is written in ItemOkButton alone, so Cancel has nothing to undo.
 */
#include "cineloom/ui/dialogs/TextFontController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/ColorPicker.h"
#include "quickdraw/Fonts.h"
#include "hitoolbox/Menus.h"
#include "toolbox/Gestalt.h"

namespace {

// The order is that of the colour pop-ups' items: item n stands for entry n - 1, so item 2 is red.
// Reordering one without the other makes the pop-ups pick the wrong colour.
const RGBColor kFixedColors[8] = {kCNLColorBlack, kCNLColorRed,     kCNLColorGreen, kCNLColorYellow,
                                  kCNLColorBlue,  kCNLColorMagenta, kCNLColorCyan,  kCNLColorWhite};
// The pop-up item right after the eight fixed colours; it opens the colour chooser and also stands
// for a colour that matches none of them.
constexpr long kCustomColorItem = 9;
// Both ends are included. The size pop-up's value is the size less 17, so 18 is item 1 and 48 is
// item 31.
constexpr short kSmallestSize = 18, kLargestSize = 48;
// QuickDraw's style bits, combined in one face value: bold with shadow is 0x11.
constexpr short kBold = 0x01, kItalic = 0x02, kOutline = 0x08, kShadow = 0x10;

bool SameColor(const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Before QuickTime 7 captions are always drawn outlined.
bool OutlineAlways() {
    SInt32 version = 0;
    // Gestalt gives the major version in the top byte, so 6.5 is below 0x07000000 and 7.1 is not.
    // If the query fails the answer is false and the outline stays a choice.
    return Gestalt(gestaltQuickTime, &version) == noErr && UInt32(version) < 0x07000000u;
}

} // namespace

// The swatch pictures are killed after the window, because its colour buttons were handed these
// handles.
TextFontController::~TextFontController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    if (fWindow)
        DisposeWindow(fWindow);
    if (fTextColorPicture)
        KillPicture(fTextColorPicture);
    if (fOutlineColorPicture)
        KillPicture(fOutlineColorPicture);
}

// Gives null when the control is missing or yields no menu; callers test for that. The menu stays
// the pop-up's, so it isn't released here.
MenuRef TextFontController::PopupMenu(SInt32 id) const {
    MenuRef menu = nullptr;
    ControlRef popup = CNLControl(fWindow, id);
    if (!popup || GetControlData(popup, kControlNoPart, kControlPopupButtonMenuRefTag,
                                 sizeof menu, &menu, nullptr) != noErr)
        return nullptr;
    return menu;
}

// Throws on the first step that fails. The handler is given this controller as its data pointer,
// so the controller must stay at its address while the window lives.
void TextFontController::Init() {
    fAccepted = false;
    ThrowIfError(CreateDialogWindow("fontDialog", "FontDialog", &fWindow));
    fEventHandlerUPP = NewEventHandlerUPP(TextFontDialogEventHandler);
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 1, events, this,
                                nullptr));
    const SInt32 ids[] = {kCNLTextFontFontPopupCtlID,       kCNLTextFontStylePopupCtlID,
                          kCNLTextFontSizePopupCtlID,       kCNLTextFontShadowCheckBoxCtlID,
                          kCNLTextFontOutlineCheckBoxCtlID, kCNLTextFontTextColorPopupCtlID,
                          kCNLTextFontTextColorButtonCtlID, kCNLTextFontOutlineColorPopupCtlID,
                          kCNLTextFontOutlineColorButtonCtlID};
    // Checked once here, because the loading and OK code fetches most of these controls without
    // testing them.
    for (SInt32 id : ids)
        if (!CNLControl(fWindow, id))
            throw CineloomException(errUnknownControl, nullptr);

    // The installed families, flat; a family without a name cannot be chosen.
    ControlRef fontPopup = CNLControl(fWindow, kCNLTextFontFontPopupCtlID);
    MenuRef fonts = PopupMenu(kCNLTextFontFontPopupCtlID);
    if (!fonts)
        throw CineloomException(errUnknownControl, nullptr);
    // The standard font menu is inserted into this same menu, so items already there would shift
    // the item numbers or show beside the families.
    if (UInt16 n = CountMenuItems(fonts))
        ThrowIfError(DeleteMenuItems(fonts, 1, n));
    ItemCount hierarchical = 0;
    ThrowIfError(CreateStandardFontMenu(fonts, 0, 0, 0, &hierarchical));
    const UInt16 count = CountMenuItems(fonts);
    for (UInt16 item = 1; item <= count; ++item) {
        SInt16 family = 0;
        FMFontStyle style = 0;
        CFStringRef name = nullptr;
        if (GetFontFamilyFromMenuSelection(fonts, item, &family, &style) == noErr)
            name = MVModelUtility::QDFontIDToFontName(family);
        if (!name || CFStringGetLength(name) == 0)
            DisableMenuItem(fonts, item);
        // The name is a reference owned here, also when it is empty, so it is released apart from
        // the test above.
        if (name)
            CFRelease(name);
    }
    SetControlData(fontPopup, kControlNoPart, kControlPopupButtonMenuRefTag, sizeof fonts, &fonts);
    // The range has to follow the new item count, since a value beyond the maximum can't be
    // selected. With no fonts it becomes 0 to 0.
    SetControl32BitMinimum(fontPopup, count ? 1 : 0);
    SetControl32BitMaximum(fontPopup, count);

    if (MenuRef styles = PopupMenu(kCNLTextFontStylePopupCtlID))
        CheckMenuItem(styles, 1, false);

    ControlRef sizePopup = CNLControl(fWindow, kCNLTextFontSizePopupCtlID);
    MenuRef sizes = PopupMenu(kCNLTextFontSizePopupCtlID);
    if (!sizes)
        throw CineloomException(errUnknownControl, nullptr);
    if (UInt16 n = CountMenuItems(sizes))
        ThrowIfError(DeleteMenuItems(sizes, 1, n));
    for (short size = kSmallestSize; size <= kLargestSize; ++size) {
        CFStringRef text = CreateCFString(std::to_string(size));
        const OSStatus err = AppendMenuItemTextWithCFString(sizes, text, 0, 0, nullptr);
        // Released before the error is thrown, so that a failed append doesn't leak the string.
        CFRelease(text);
        ThrowIfError(err);
    }
    SetControlData(sizePopup, kControlNoPart, kControlPopupButtonMenuRefTag, sizeof sizes, &sizes);
    SetControl32BitMinimum(sizePopup, 1);
    SetControl32BitMaximum(sizePopup, kLargestSize - kSmallestSize + 1);

    SetControl32BitValue(CNLControl(fWindow, kCNLTextFontShadowCheckBoxCtlID), 0);
    ControlRef outline = CNLControl(fWindow, kCNLTextFontOutlineCheckBoxCtlID);
    // Where the outline is forced, the box is ticked and hidden, as there is nothing to choose.
    // DefaultTextFontControl repeats this at each showing.
    if (OutlineAlways()) {
        SetControl32BitValue(outline, 1);
        SetControlVisibility(outline, false, false);
    } else {
        SetControl32BitValue(outline, 0);
    }
    for (SInt32 id : {kCNLTextFontTextColorPopupCtlID, kCNLTextFontOutlineColorPopupCtlID})
        if (MenuRef colours = PopupMenu(id))
            CheckMenuItem(colours, 1, false);
}

// Returns true if the dialog was left by OK. The controls are loaded before the window shows, so a
// failure throws with nothing on screen. The text is kept by pointer for ItemOkButton and must
// outlive the call, which sits in the modal loop until HideTextFontDialog quits it.
bool TextFontController::ShowTextFontDialog(MVModelText* text, WindowRef parent) {
    if (!text)
        throw CineloomException(paramErr, nullptr);
    fText = text;
    ThrowIfError(DefaultTextFontControl());
    if (parent) {
        ThrowIfError(ShowSheetWindow(fWindow, parent));
        fIsSheet = true;
    } else {
        ShowWindow(fWindow);
    }
    RunAppModalLoopForWindow(fWindow);
    return fAccepted;
}

// Ends the modal loop, which lets ShowTextFontDialog return. The window is only hidden and can be
// shown again; a sheet needs its own call to detach from the parent, and the flag is cleared for a
// next showing without one.
OSStatus TextFontController::HideTextFontDialog() {
    if (!fWindow)
        return noErr;
    QuitAppModalLoopForWindow(fWindow);
    if (fIsSheet)
        HideSheetWindow(fWindow);
    else
        HideWindow(fWindow);
    fIsSheet = false;
    return noErr;
}

// Copies the caption's settings into the controls and the two colour fields; the reverse of
// ItemOkButton, so both must agree on item numbers and style bits.
OSStatus TextFontController::DefaultTextFontControl() {
    if (!fText)
        return paramErr;
    ControlRef fontPopup = CNLControl(fWindow, kCNLTextFontFontPopupCtlID);
    MenuRef fonts = PopupMenu(kCNLTextFontFontPopupCtlID);
    // The caption stores a font name, while menu items resolve to family numbers, so the name is
    // turned into a number before the search.
    const short wanted = MVModelUtility::FontNameToQDFontID(fText->GetTextFontName());
    const UInt16 count = fonts ? CountMenuItems(fonts) : 0;
    for (UInt16 item = 1; item <= count; ++item) {
        SInt16 family = 0;
        FMFontStyle style = 0;
        if (GetFontFamilyFromMenuSelection(fonts, item, &family, &style) == noErr &&
            family == wanted) {
            SetControl32BitValue(fontPopup, item);
            break;
        }
    }
    const short face = fText->GetTextFontStyle();
    const bool bold = face & kBold, italic = face & kItalic;
    // Items are 1 plain, 2 bold, 3 italic, 4 both; ItemOkButton's switch relies on the same order.
    // A face of 0x13 gives 4 here, its shadow bit going to the check box.
    SetControl32BitValue(CNLControl(fWindow, kCNLTextFontStylePopupCtlID),
                         bold && italic ? 4 : italic ? 3 : bold ? 2 : 1);
    SetControl32BitValue(CNLControl(fWindow, kCNLTextFontSizePopupCtlID),
                         fText->GetTextFontSize() - (kSmallestSize - 1));
    SetControl32BitValue(CNLControl(fWindow, kCNLTextFontShadowCheckBoxCtlID),
                         (face & kShadow) ? 1 : 0);
    ControlRef outline = CNLControl(fWindow, kCNLTextFontOutlineCheckBoxCtlID);
    if (OutlineAlways()) {
        SetControl32BitValue(outline, 1);
        SetControlVisibility(outline, false, false);
    } else {
        SetControl32BitValue(outline, (face & kOutline) ? 1 : 0);
    }
    fTextColor = fText->GetTextFontColor();
    // Item 0 means that no menu item was picked, so ColorDataChange finds the matching one itself.
    if (OSStatus err = ItemTextColorDataChange(fTextColor, 0))
        return err;
    fOutlineColor = fText->GetTextOutlineColor();
    return ItemOutlColorDataChange(fOutlineColor, 0);
}

// Bundles pointers to the text colour's fields with its control IDs, so that the shared colour
// code writes straight into this controller. The values must follow the order of ColorSide's
// fields.
TextFontController::ColorSide TextFontController::TextSide() {
    return {&fTextColor, &fCustomTextColor, &fHasCustomTextColor, &fTextColorPicture,
            kCNLTextFontTextColorPopupCtlID, kCNLTextFontTextColorButtonCtlID};
}

TextFontController::ColorSide TextFontController::OutlineSide() {
    return {&fOutlineColor, &fCustomOutlineColor, &fHasCustomOutlineColor, &fOutlineColorPicture,
            kCNLTextFontOutlineColorPopupCtlID, kCNLTextFontOutlineColorButtonCtlID};
}

// Stores the colour, then brings the pop-up, the remembered custom colour and the swatch into
// line. With item 0, pure red selects pop-up item 2; with item 9 the same red stays under "Other",
// because the person chose it there. The colour is already stored when a missing control or a
// failed picture returns an error.
OSStatus TextFontController::ColorDataChange(const ColorSide& side, RGBColor colour, long item) {
    *side.colour = colour;
    long shown = kCustomColorItem;
    if (item != kCustomColorItem)
        for (long i = 0; i < 8; ++i)
            if (SameColor(kFixedColors[i], colour)) {
                shown = i + 1;
                break;
            }
    // Remembered so that the next "Other" starts on it, even after a fixed colour has been chosen
    // in between.
    if (shown == kCustomColorItem) {
        *side.custom = colour;
        *side.hasCustom = true;
    }
    ControlRef popup = CNLControl(fWindow, side.popupID);
    ControlRef button = CNLControl(fWindow, side.buttonID);
    if (!popup || !button)
        return errUnknownControl;
    if (GetControl32BitValue(popup) != shown)
        SetControl32BitValue(popup, SInt32(shown));

    // The swatch: the button's bounds erased in the colour.
    Rect bounds{};
    GetControlBounds(button, &bounds);
    PicHandle swatch = nullptr;
    {
        // An open picture records the drawing instead of showing it, and records it in the current
        // port, so the window's port must be set first.
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        RGBColor back{};
        GetBackColor(&back);
        OpenCPicParams header{};
        header.srcRect = bounds;
        // Resolutions are 16.16 fixed-point numbers: 72 << 16 is 72 dots per inch.
        header.hRes = header.vRes = 72 << 16;
        // The value OpenCPicture requires for this header.
        header.version = -2;
        swatch = OpenCPicture(&header);
        // EraseRect fills with the background colour, so the port's own is swapped out for the
        // recording and put back after it; otherwise later erasing in the window would use the
        // swatch colour.
        RGBBackColor(&colour);
        EraseRect(&bounds);
        ClosePicture();
        RGBBackColor(&back);
    }
    if (!swatch)
        return memFullErr;
    const OSStatus err =
        SetControlData(button, kControlNoPart, kControlPictureHandleTag, sizeof swatch, &swatch);
    // The old picture goes only after the button has been handed the new one. From here the
    // controller owns the new handle and frees it at the next change or in the destructor.
    if (*side.picture)
        KillPicture(*side.picture);
    *side.picture = swatch;
    Draw1Control(button);
    return err;
}

OSStatus TextFontController::ItemTextColorDataChange(RGBColor colour, long item) {
    return ColorDataChange(TextSide(), colour, item);
}

OSStatus TextFontController::ItemOutlColorDataChange(RGBColor colour, long item) {
    return ColorDataChange(OutlineSide(), colour, item);
}

// Turns the pop-up's present value into a colour and an item for ColorDataChange, changing neither
// the stored colour nor the controls. A value outside 1 to 9 yields the stored colour.
OSStatus TextFontController::ColorMenu(const ColorSide& side, RGBColor* colour, long* item) {
    ControlRef popup = CNLControl(fWindow, side.popupID);
    if (!popup)
        return errUnknownControl;
    long value = GetControl32BitValue(popup);
    if (value >= 1 && value <= 8) {
        *colour = kFixedColors[value - 1];
    } else if (value == kCustomColorItem) {
        // "Other" is the colour chooser, started on the colour the item last held or else on
        // the colour shown: a swatch of a colour never chosen (black at first) would be taken
        // as the person's. Closed without a colour, the pop-up goes back to the colour shown.
        RGBColor chosen = *side.hasCustom ? *side.custom : *side.colour;
        if (TextFontColorPicker(&chosen)) {
            *colour = chosen;
        } else {
            *colour = *side.colour;
            // Item 0 makes ColorDataChange look the pop-up item up again. If red was shown and the
            // chooser is cancelled, the pop-up moves from 9 back to 2.
            value = 0;
        }
    } else {
        *colour = *side.colour;
    }
    *item = value;
    return noErr;
}

OSStatus TextFontController::ItemTextColorMenu(RGBColor* colour, long* item) {
    return ColorMenu(TextSide(), colour, item);
}

OSStatus TextFontController::ItemOutlineColorMenu(RGBColor* colour, long* item) {
    return ColorMenu(OutlineSide(), colour, item);
}

// Returns true only if a colour was chosen. Otherwise the caller's colour is untouched, which lets
// the button methods pass their stored colour directly.
bool TextFontController::TextFontColorPicker(RGBColor* colour) {
    ColorPickerInfo info{};
    info.theColor.color.rgb = {colour->red, colour->green, colour->blue};
    info.flags = 0x1C;  // may modify and animate the palette, colour-matching aware
    info.placeWhere = kDeepestColorScreen;
    if (PickColor(&info) != noErr || !info.newColorChosen)
        return false;
    *colour = RGBColor{info.theColor.color.rgb.red, info.theColor.color.rgb.green,
                       info.theColor.color.rgb.blue};
    return true;
}

// Starts the chooser on the present text colour. Passing item 0 means that a chosen colour equal
// to a fixed one selects that item and not "Other".
OSStatus TextFontController::ItemTextColorButton() {
    if (TextFontColorPicker(&fTextColor))
        return ItemTextColorDataChange(fTextColor, 0);
    return noErr;
}

OSStatus TextFontController::ItemOutlineColorButton() {
    if (TextFontColorPicker(&fOutlineColor))
        return ItemOutlColorDataChange(fOutlineColor, 0);
    return noErr;
}

// Returns true on a clash, after telling the person. Only the high byte of each component counts:
// 0xFF00 and 0xFFFF are the same, 0x12FF and 0x1300 are not.
bool TextFontController::TextFontColorCheck() {
    const bool same = (fTextColor.red >> 8) == (fOutlineColor.red >> 8) &&
                      (fTextColor.green >> 8) == (fOutlineColor.green >> 8) &&
                      (fTextColor.blue >> 8) == (fOutlineColor.blue >> 8);
    if (same)
        FoundationException("A text and outline cannot use the same color.",
                            "Please specify a color that the color of a text and the color of "
                            "outline do not become the same.",
                            1)
            .ShowNoteAlert(nullptr);
    return same;
}

// Writes the controls and both colours into the caption. It neither compares the colours nor
// closes the window; the event handler does both around it.
OSStatus TextFontController::ItemOkButton() {
    SInt16 family = 0;
    FMFontStyle fontStyle = 0;
    MenuRef fonts = PopupMenu(kCNLTextFontFontPopupCtlID);
    const SInt32 fontItem = GetControl32BitValue(CNLControl(fWindow, kCNLTextFontFontPopupCtlID));
    const bool haveFamily =
        fonts && fontItem >= 1 &&
        GetFontFamilyFromMenuSelection(fonts, MenuItemIndex(fontItem), &family, &fontStyle) == noErr;
    // Without a family, or without a name for it, the caption keeps its present font name while
    // the other settings are still written.
    if (haveFamily) {
        if (CFStringRef name = MVModelUtility::QDFontIDToFontName(family)) {
            fText->SetTextFontName(name);
            CFRelease(name);
        }
    }
    fText->SetTextFontSize(
        short(GetControl32BitValue(CNLControl(fWindow, kCNLTextFontSizePopupCtlID)) +
              (kSmallestSize - 1)));
    // The face is built from zero, so style bits that the dialog has no control for are not
    // carried over.
    short face = 0;
    switch (GetControl32BitValue(CNLControl(fWindow, kCNLTextFontStylePopupCtlID))) {
    case 2: face = kBold; break;
    case 3: face = kItalic; break;
    case 4: face = kBold | kItalic; break;
    default: break;
    }
    if (GetControl32BitValue(CNLControl(fWindow, kCNLTextFontShadowCheckBoxCtlID)))
        face |= kShadow;
    if (OutlineAlways() || GetControl32BitValue(CNLControl(fWindow, kCNLTextFontOutlineCheckBoxCtlID)))
        face |= kOutline;
    fText->SetTextFontStyle(face);
    fText->SetTextFontColor(fTextColor);
    fText->SetTextOutlineColor(fOutlineColor);
    fAccepted = true;
    // Compares the chosen family's script with that of the window's own text font; false when no
    // family could be read.
    fDifferentScript = haveFamily && FontToScript(family) !=
                                         FontToScript(GetPortTextFont(GetWindowPort(fWindow)));
    return noErr;
}

OSStatus TextFontController::ItemCancelButton() {
    fAccepted = false;
    return noErr;
}

// Routes the window's commands to the controller. Each colour pop-up takes two steps, reading the
// choice and then applying it. Errors are thrown out of the lambda to RunDialogHandler, and
// unknown commands are left for other handlers.
OSStatus TextFontDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<TextFontController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        RGBColor colour{};
        long item = 0;
        switch (command.commandID) {
        case 'TFtp':
            ThrowIfError(controller->ItemTextColorMenu(&colour, &item));
            ThrowIfError(controller->ItemTextColorDataChange(colour, item));
            return noErr;
        case 'TFop':
            ThrowIfError(controller->ItemOutlineColorMenu(&colour, &item));
            ThrowIfError(controller->ItemOutlColorDataChange(colour, item));
            return noErr;
        case 'TFtc':
            ThrowIfError(controller->ItemTextColorButton());
            return noErr;
        case 'TFoc':
            ThrowIfError(controller->ItemOutlineColorButton());
            return noErr;
        case 'ok  ':
            // On a colour clash nothing is written and the dialog stays open, yet the command
            // counts as handled. Hiding comes last, so an error from ItemOkButton also leaves the
            // window up.
            if (!controller->TextFontColorCheck()) {
                ThrowIfError(controller->ItemOkButton());
                controller->HideTextFontDialog();
            }
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideTextFontDialog();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
