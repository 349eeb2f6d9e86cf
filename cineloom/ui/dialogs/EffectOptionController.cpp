/*
 * Runs a modal option window in which sliders, number fields and little arrows edit an effect's
 * parameter while a still picture shows the result. DoEffectOptionDialog builds the window,
 * prepares the preview pipeline, loads the controls, runs the loop and then releases everything.
 * During the loop an edit ends up as text in a number field; BuildParameter reads the fields,
 * replaces the working container fParameter, and DrawPreviewArea runs it through the decompression
 * sequence. The effect itself is written only on OK. fEffectKind decides which fields, pane and
 * window are used, so it must be set before Init.
 */
#include "cineloom/ui/dialogs/EffectOptionController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "quicktime/ImageCompression.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// One range serves the sliders, the validators, the arrows and Clamped; they must agree, or a
// value one of them accepts would be altered by another.
constexpr SInt32 kLowest = -100;
constexpr SInt32 kHighest = 100;

struct FieldIDs {
    SInt32 slider, text, arrows;
};
// In the order of EffectOptionController::Field.
const FieldIDs kFieldIDs[EffectOptionController::kFieldCount] = {
    {kCNLEffectOptionBrightnessBarCtlID, kCNLEffectOptionBrightnessTextCtlID, 2252},
    {kCNLEffectOptionContrastBarCtlID, kCNLEffectOptionContrastTextCtlID, 2255},
    {kCNLEffectOptionRBalanceBarCtlID, kCNLEffectOptionRBalanceTextCtlID, 2262},
    {kCNLEffectOptionGBalanceBarCtlID, kCNLEffectOptionGBalanceTextCtlID, 2265},
    {kCNLEffectOptionBBalanceBarCtlID, kCNLEffectOptionBBalanceTextCtlID, 2268},
};

// The position in this array is also the position in the values arrays of DefaultRGBColorBalance
// and BuildParameter, so red, green, blue must stay in this order.
const EffectOptionController::Field kBalanceFields[] = {
    EffectOptionController::kRed, EffectOptionController::kGreen, EffectOptionController::kBlue};
const EffectOptionController::Field kBriConFields[] = {EffectOptionController::kBrightness,
                                                       EffectOptionController::kContrast};

// Takes a long so that a large typed number is limited before it is narrowed: 250 gives 100, -4000
// gives -100.
SInt32 Clamped(long v) { return SInt32(std::clamp<long>(v, kLowest, kHighest)); }

// The field's integer; false when its text holds none.
bool ReadInteger(ControlRef field, long* value) {
    CFStringRef text = nullptr;
    // The string handed back here belongs to the caller, hence the CFRelease once it has been
    // copied.
    if (!field || GetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag,
                                 sizeof text, &text, nullptr) != noErr || !text)
        return false;
    const std::string s = StdString(text);
    CFRelease(text);
    const char* begin = s.c_str();
    while (*begin == ' ')
        ++begin;
    char* end = nullptr;
    // A lone "-" or an empty text consumes nothing and fails below; "12a" stops at the "a" and
    // fails on the trailing check; " 5 " reads as 5. A number too large for a long comes back as
    // the largest long, which Clamped then brings to 100.
    const long v = std::strtol(begin, &end, 10);
    if (end == begin)
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    *value = v;
    return true;
}

// Sets the text without redrawing; callers that need it on screen at once follow with
// Draw1Control.
void WriteInteger(ControlRef field, long value) {
    if (!field)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(value));
    CFStringRef s = CreateCFString(text);
    SetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof s, &s);
    CFRelease(s);
}

// The short side of a box of the work size's aspect: 120 x 90, 120 x 98 or 90 x 120.
void OptionPreviewSize(short* width, short* height) {
    // Without a preferences model both sides stay 0, and the preview box comes out empty.
    short w = 0, h = 0;
    if (gPreferencesModel)
        PreviewBoxSize(gPreferencesModel->fWorkFileWidth, gPreferencesModel->fWorkFileHeight, &w,
                       &h);
    *width = short(w / 2);
    *height = short(h / 2);
}

// An inverted rectangle counts as empty too, so the callers never make an offscreen world of
// negative size.
bool EmptyRect(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Declared ahead because Init needs its address, while the body stands after PaintPreview, which
// it calls.
void EffectOptionPaneDraw(ControlRef pane, SInt16 part);

} // namespace

// After a normal run there is little left to release. When DoEffectOptionDialog throws midway, it
// does no cleanup itself, and this is where the window, the callbacks and the pipeline go.
EffectOptionController::~EffectOptionController() { DisposeEffectDialog(); }

ControlRef EffectOptionController::GetTextField(Field f) const {
    // Searching the shown variant's list first means that a field of the other variant gives null
    // without its control being looked up.
    int count = 0;
    const Field* fields = Fields(&count);
    for (int i = 0; i < count; ++i)
        if (fields[i] == f)
            return CNLControl(fWindow, kFieldIDs[f].text);
    return nullptr;
}

// Any kind other than colour balance, including the initial 0, gives the brightness and contrast
// pane.
SInt32 EffectOptionController::PaneID() const {
    return fEffectKind == kRGBColorBalanceImageFilterType ? kCNLEffectOptionRGBBalViewBoxCtlID
                                                          : kCNLEffectOptionBriConViewBoxCtlID;
}

// The arrays returned are static, so the pointer stays valid. For an unset kind the count is 0,
// and loops over the fields simply do nothing.
const EffectOptionController::Field* EffectOptionController::Fields(int* count) const {
    if (fEffectKind == kRGBColorBalanceImageFilterType) {
        *count = 3;
        return kBalanceFields;
    }
    if (fEffectKind == kBrightnessContrastImageFilterType) {
        *count = 2;
        return kBriConFields;
    }
    *count = 0;
    return nullptr;
}

bool EffectOptionController::DoEffectOptionDialog(MVModelEffect* effect, WindowRef parent,
                                                  PicHandle picture, Rect imageRect,
                                                  Movie movie) {
    // The movie mode (an effect track added to a movie) is not offered: no caller uses it.
    if (!effect || movie)
        throw CineloomException(paramErr, nullptr);
    // The model's effect type is turned into the image filter type, which later names both the
    // dialog and the codec of the preview.
    switch (effect->GetEffectType()) {
    case kMVMEffectRGBColorBalance: fEffectKind = kRGBColorBalanceImageFilterType; break;
    case kMVMEffectBrightnessContrast: fEffectKind = kBrightnessContrastImageFilterType; break;
    default: throw CineloomException(paramErr, nullptr);
    }
    fEffect = effect;
    // From here the controller disposes of this container: in BuildParameter when a new one
    // replaces it, and in DisposeEffectDialog at the end.
    fParameter = effect->GetEffectParameter();
    if (!fParameter)
        throw CineloomException(paramErr, nullptr);
    fPicture = picture;
    fImageRect = imageRect;

    // The order matters: SetPreviewArea needs the window and the bounds recorded by Init, and
    // LoadControls needs the sliders Init looked up.
    Init();
    ThrowIfError(SetPreviewArea());
    ThrowIfError(LoadControls());
    fAccepted = false;
    if (parent) {
        ThrowIfError(ShowSheetWindow(fWindow, parent));
        fIsSheet = true;
    } else {
        ShowWindow(fWindow);
    }
    ThrowIfError(DrawPreviewArea());
    // Notes the starting focus. Otherwise the first key released would look to FocusChanged like a
    // move from no control at all.
    GetKeyboardFocus(fWindow, &fFocusControl);
    // Returns once HideOptionWindow has quit the loop, on OK or Cancel.
    RunAppModalLoopForWindow(fWindow);
    // The window and everything else go once its handler has returned, never from inside it.
    DisposeEffectDialog();
    // DisposeEffectDialog leaves fAccepted alone, so the answer outlives the window.
    return fAccepted;
}

void EffectOptionController::Init() {
    const char* window = fEffectKind == kRGBColorBalanceImageFilterType ? "RGBColorBalanceDialog"
                         : fEffectKind == kBrightnessContrastImageFilterType
                             ? "BrightnessContrastDialog"
                             : nullptr;
    if (!window)
        throw CineloomException(paramErr, nullptr);
    ThrowIfError(CreateDialogWindow("optionDialog", window, &fWindow));
    // Entry 0 keeps the window's content bounds and entry 1 the pane's. SetPreviewArea shrinks the
    // pane to the preview box, and HideOptionWindow puts both back from here.
    GetWindowBounds(fWindow, kWindowContentRgn, &fRecordedBounds[0]);
    ControlRef paneControl = CNLControl(fWindow, PaneID());
    if (!paneControl)
        throw CineloomException(errUnknownControl, nullptr);
    GetControlBounds(paneControl, &fRecordedBounds[1]);

    int count = 0;
    const Field* fields = Fields(&count);
    for (int i = 0; i < count; ++i) {
        const Field f = fields[i];
        // The object is stored in the member before its Init runs, so if that throws,
        // DisposeEffectDialog still finds and deletes it. The nothrow form gives null on lack of
        // memory, reported below as a CineloomException like the other failures.
        fValidators[f] = new (std::nothrow) NumericFieldValidator(
            fWindow, UInt32(kFieldIDs[f].text), kLowest, kHighest, true, nullptr, nullptr);
        if (!fValidators[f])
            throw CineloomException(memFullErr, nullptr);
        fValidators[f]->Init();
    }
    for (int i = 0; i < count; ++i) {
        const Field f = fields[i];
        fArrows[f] = new (std::nothrow) LittleArrowsController(
            fWindow, kFieldIDs[f].arrows, kFieldIDs[f].text, kLowest, kHighest, 1, true);
        if (!fArrows[f])
            throw CineloomException(memFullErr, nullptr);
        fArrows[f]->Init();
    }

    fEventHandlerUPP = NewEventHandlerUPP(EffectOptionDialogEventHandler);
    // The same handler also receives the sliders' hits, installed further down, and tells the
    // three kinds apart by event class.
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 2, events, this,
                                nullptr));
    fActionUPP = NewControlActionUPP(EffectOptionControlAction);
    for (int i = 0; i < count; ++i) {
        const Field f = fields[i];
        fSliders[f] = CNLControl(fWindow, kFieldIDs[f].slider);
        if (!fSliders[f])
            throw CineloomException(errUnknownControl, nullptr);
        SetControl32BitMinimum(fSliders[f], kLowest);
        SetControl32BitMaximum(fSliders[f], kHighest);
        // EffectOptionControlAction finds its controller only through this pointer, so it is set
        // before the action.
        SetControlReferencePtr(fSliders[f], this);
        SetControlAction(fSliders[f], fActionUPP);
        // The action routine runs while the mouse is down; the hit comes when the click is over,
        // which is the moment to show an alert.
        const EventTypeSpec hit{kEventClassControl, kEventControlHit};
        ThrowIfError(InstallEventHandler(GetControlEventTarget(fSliders[f]), fEventHandlerUPP, 1, &hit, this,
                                         nullptr));
    }
    SetThemeWindowBackground(fWindow, kThemeBrushDialogBackgroundActive, false);
    fPaneDrawUPP = NewControlUserPaneDrawUPP(EffectOptionPaneDraw);
    // The pane's draw routine reads the controller from here, so the pointer is in place before
    // the routine is attached.
    SetControlReferencePtr(paneControl, this);
    ThrowIfError(SetControlData(paneControl, kControlNoPart, kControlUserPaneDrawProcTag,
                           sizeof fPaneDrawUPP, &fPaneDrawUPP));
}

// Can be called repeatedly, since whatever is released is also set to null. SetPreviewArea calls
// it first to drop an earlier pipeline.
void EffectOptionController::ReleasePipeline() {
    if (fSequence) {
        // The sequence ends before the worlds go, because it reads the source world's pixels and
        // draws into the destination world. Its data source ends with it, so fSource is only
        // cleared.
        CDSequenceEnd(fSequence);
        fSequence = nullptr;
        fSource = nullptr;
    }
    for (auto* world : {&fSourceWorld, &fDestinationWorld}) {
        if (*world) {
            // Balances the LockPixels in SetPreviewArea, which stays in force for as long as the
            // world exists.
            UnlockPixels(GetGWorldPixMap(*world));
            DisposeGWorld(*world);
            *world = nullptr;
        }
    }
    fSourcePixMap = fDestinationPixMap = nullptr;
    for (auto* description : {&fEffectDescription, &fSourceDescription}) {
        if (*description) {
            DisposeHandle(reinterpret_cast<Handle>(*description));
            *description = nullptr;
        }
    }
}

// Does nothing for a window that is not visible. That makes the second call, from
// DisposeEffectDialog after OK or Cancel, harmless, and no loop is quit when setup failed before
// the window was shown.
void EffectOptionController::HideOptionWindow() {
    if (!fWindow || !IsWindowVisible(fWindow))
        return;
    QuitAppModalLoopForWindow(fWindow);
    if (fIsSheet)
        HideSheetWindow(fWindow);
    else
        HideWindow(fWindow);
    fIsSheet = false;
    SetWindowBounds(fWindow, kWindowContentRgn, &fRecordedBounds[0]);
    if (ControlRef c = CNLControl(fWindow, PaneID()))
        SetControlBounds(c, &fRecordedBounds[1]);
}

// Callbacks are detached from the pane and the sliders before their UPPs are disposed, and the
// helpers built on the window are deleted before the window itself.
OSStatus EffectOptionController::DisposeEffectDialog() {
    HideOptionWindow();
    if (ControlRef pane = CNLControl(fWindow, PaneID())) {
        ControlUserPaneDrawUPP none = nullptr;
        SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof none, &none);
        // With the pointer cleared, a late draw of the pane finds no controller and paints
        // nothing.
        SetControlReferencePtr(pane, nullptr);
    }
    DisposeControlUserPaneDrawUPP(fPaneDrawUPP);
    fPaneDrawUPP = nullptr;
    for (ControlRef& slider : fSliders) {
        if (slider) {
            SetControlAction(slider, nullptr);
            SetControlReferencePtr(slider, nullptr);
            slider = nullptr;
        }
    }
    DisposeEventHandlerUPP(fEventHandlerUPP);
    fEventHandlerUPP = nullptr;
    DisposeControlActionUPP(fActionUPP);
    fActionUPP = nullptr;
    // Runs over all five fields, not just the shown variant's; the entries never created are null,
    // and deleting null does nothing.
    for (int f = 0; f < kFieldCount; ++f) {
        delete fValidators[f];
        fValidators[f] = nullptr;
        delete fArrows[f];
        fArrows[f] = nullptr;
    }
    if (fParameter) {
        QTDisposeAtomContainer(fParameter);
        fParameter = nullptr;
    }
    ReleasePipeline();
    if (fWindow) {
        DisposeWindow(fWindow);
        fWindow = nullptr;
    }
    fFocusControl = nullptr;
    return noErr;
}

OSStatus EffectOptionController::LoadControls() {
    return fEffectKind == kRGBColorBalanceImageFilterType ? DefaultRGBColorBalance()
                                                          : DefaultBrightnessContrast();
}

// Stored colour values are offset by 100 from the shown ones: 130 shows as 30, and 70 as -30. A
// stored 250 would be 150, shows as 100, and is stored as 200 if OK follows, because OK builds
// from the fields.
OSStatus EffectOptionController::DefaultRGBColorBalance() {
    QTAtomEffectParameter p;
    OSStatus err = p.SetParameter(fParameter);
    if (err != noErr)
        return err;
    // The starting 100 stands for a shown 0, so a value the getter leaves untouched appears as no
    // change.
    long values[3] = {100, 100, 100};
    p.GetRGBColorBalanceParameter(&values[0], &values[1], &values[2]);
    for (int i = 0; i < 3; ++i) {
        const long shown = Clamped(values[i] - 100);
        SetControl32BitValue(fSliders[kBalanceFields[i]], SInt32(shown));
        WriteInteger(GetTextField(kBalanceFields[i]), shown);
    }
    return noErr;
}

// Unlike the colour balance, these values are stored as shown, without an offset; they are only
// clamped for display.
OSStatus EffectOptionController::DefaultBrightnessContrast() {
    QTAtomEffectParameter p;
    OSStatus err = p.SetParameter(fParameter);
    if (err != noErr)
        return err;
    long values[2] = {0, 0};
    p.GetBrightnessContrastParameter(&values[0], &values[1]);
    for (int i = 0; i < 2; ++i) {
        const long shown = Clamped(values[i]);
        SetControl32BitValue(fSliders[kBriConFields[i]], SInt32(shown));
        WriteInteger(GetTextField(kBriConFields[i]), shown);
    }
    return noErr;
}

// The text fields are the source, not the sliders. Code that moves a slider must therefore write
// its field first, or this would set the slider back to the old number.
OSStatus EffectOptionController::BuildParameter(bool clamp) {
    int count = 0;
    const Field* fields = Fields(&count);
    long values[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        ControlRef field = GetTextField(fields[i]);
        long v = 0;
        // Text that is no integer counts as 0. When clamping, the slider goes to 0 as well, but
        // the text stays as typed, since 0 needs no correction.
        if (!ReadInteger(field, &v))
            v = 0;
        if (clamp) {
            // A typed 150 becomes 100: the field is rewritten and redrawn, then the slider
            // follows.
            const long held = Clamped(v);
            if (held != v) {
                WriteInteger(field, held);
                Draw1Control(field);
            }
            v = held;
            if (GetControl32BitValue(fSliders[fields[i]]) != v)
                SetControl32BitValue(fSliders[fields[i]], SInt32(v));
        }
        values[i] = v;
    }
    QTAtomContainer built = nullptr;
    // Undoes the offset taken off in DefaultRGBColorBalance: a field of -30 is stored as 70, and 0
    // as 100.
    if (fEffectKind == kRGBColorBalanceImageFilterType)
        built = MakeStoredEffectParameter(kMVMEffectRGBColorBalance, values[0] + 100,
                                          values[1] + 100, values[2] + 100, 0, 0);
    else
        built = MakeStoredEffectParameter(kMVMEffectBrightnessContrast, 0, 0, 0, values[0],
                                          values[1]);
    // The old container is released only once the new one exists, so a failure here leaves
    // fParameter usable.
    if (!built)
        return memFullErr;
    if (fParameter)
        QTDisposeAtomContainer(fParameter);
    fParameter = built;
    return noErr;
}

// The one route for live edits: the slider action, released keys and the value commands all come
// here. The preview is redrawn only if the new parameter could be built.
OSStatus EffectOptionController::ChangeOptionControlData() {
    const OSStatus err = fEffectKind == kRGBColorBalanceImageFilterType
                             ? ChangeRGBColorBalance()
                             : ChangeBrightnessContrast();
    if (err != noErr)
        return err;
    return DrawPreviewArea();
}

OSStatus EffectOptionController::ChangeRGBColorBalance() { return BuildParameter(true); }
OSStatus EffectOptionController::ChangeBrightnessContrast() { return BuildParameter(true); }
// The two Set methods do not clamp. They serve OK, which the event handler lets through only after
// TextValidate has passed, so the fields are not rewritten at that point.
OSStatus EffectOptionController::SetRGBColorBalance() { return BuildParameter(false); }
OSStatus EffectOptionController::SetBrightnessContrast() { return BuildParameter(false); }

// fAccepted turns true only after the effect has taken the parameter. If either step fails, the
// dialog still counts as not accepted.
OSStatus EffectOptionController::ItemOkButton() {
    const OSStatus err = fEffectKind == kRGBColorBalanceImageFilterType ? SetRGBColorBalance()
                                                                        : SetBrightnessContrast();
    if (err != noErr)
        return err;
    if (OSStatus stored = fEffect->SetEffectParameter(fParameter))
        return stored;
    fAccepted = true;
    return noErr;
}

// Nothing has to be undone, because the edits so far changed only fParameter and not the effect.
OSStatus EffectOptionController::ItemCancelButton() {
    fAccepted = false;
    return noErr;
}

// Stops at the first invalid field, so at most one alert appears per attempt.
bool EffectOptionController::TextValidate() {
    int count = 0;
    const Field* fields = Fields(&count);
    for (int i = 0; i < count; ++i) {
        if (fValidators[fields[i]] && !fValidators[fields[i]]->Validate(false, 0)) {
            // The failed check can move the focus; noting it again keeps the next FocusChanged
            // from taking that for a move by the user.
            GetKeyboardFocus(fWindow, &fFocusControl);
            return false;
        }
    }
    return true;
}

// Builds the offscreen pipeline, then places the preview. Without a picture, or with an empty
// image rectangle, only the placing is done and the box stays without an image.
OSStatus EffectOptionController::SetPreviewArea() {
    ReleasePipeline();
    if (fPicture && !EmptyRect(fImageRect)) {
        QDGetPictureBounds(fPicture, &fPictureFrame);
        // Moves the frame to the origin, so a picture running from 20 to 340 becomes 0 to 320.
        // fImageRect is read in these shifted coordinates.
        OffsetRect(&fPictureFrame, short(-fPictureFrame.left), short(-fPictureFrame.top));
        // Rect lists top, left, bottom, right. With top and left at 0, image.bottom is the item's
        // height and image.right its width.
        const Rect image{0, 0, short(fImageRect.bottom - fImageRect.top),
                         short(fImageRect.right - fImageRect.left)};
        ThrowIfError(NewGWorld(&fSourceWorld, 32, &image, nullptr, nullptr, 0));
        fSourcePixMap = GetGWorldPixMap(fSourceWorld);
        // The pixels stay locked until ReleasePipeline, since their base address is handed to the
        // sequence below and must not move.
        LockPixels(fSourcePixMap);
        {
            QDSetCurrentPort port(fSourceWorld, nullptr);
            EraseRect(&image);
        }
        // The picture is drawn whole into a temporary world, and only the item's part is copied
        // out. Both rectangles have the same size, so nothing is scaled here.
        GWorldPtr whole = nullptr;
        ThrowIfError(NewGWorld(&whole, 32, &fPictureFrame, nullptr, nullptr, 0));
        LockPixels(GetGWorldPixMap(whole));
        {
            QDSetCurrentPort port(whole, nullptr);
            EraseRect(&fPictureFrame);
            DrawPicture(fPicture, &fPictureFrame);
        }
        CopyBits(GetPortBitMapForCopyBits(whole), GetPortBitMapForCopyBits(fSourceWorld),
                 &fImageRect, &image, srcCopy, nullptr);
        UnlockPixels(GetGWorldPixMap(whole));
        DisposeGWorld(whole);

        ThrowIfError(NewGWorld(&fDestinationWorld, 32, &image, nullptr, nullptr, 0));
        fDestinationPixMap = GetGWorldPixMap(fDestinationWorld);
        LockPixels(fDestinationPixMap);
        {
            QDSetCurrentPort port(fDestinationWorld, nullptr);
            EraseRect(&image);
        }
        ThrowIfError(MakeImageDescriptionForEffect(fEffectKind, &fEffectDescription));
        (**fEffectDescription).width = image.right;
        (**fEffectDescription).height = image.bottom;
        // For an effect, the parameter container takes the place of compressed image data, and the
        // output goes into the destination world.
        ThrowIfError(DecompressSequenceBeginS(
            &fSequence, fEffectDescription, *fParameter, GetHandleSize(fParameter),
            fDestinationWorld, nullptr, nullptr, nullptr, ditherCopy, nullptr, 0,
            codecNormalQuality, nullptr));
        ThrowIfError(MakeImageDescriptionForPixMap(fSourcePixMap, &fSourceDescription));
        ThrowIfError(CDSequenceNewDataSource(fSequence, &fSource, kSourceOneName, 1,
                                        reinterpret_cast<Handle>(fSourceDescription), nullptr,
                                        nullptr));
        // The size comes from the row bytes, not the width, because rows may be padded.
        ThrowIfError(CDSequenceSetSourceData(fSource, GetPixBaseAddr(fSourcePixMap),
                                        GetPixRowBytes(fSourcePixMap) * image.bottom));
    }

    short w = 0, h = 0;
    OptionPreviewSize(&w, &h);
    // Centring starts from the recorded bounds, not the pane's present ones, so a repeated call
    // gives the same place. With a pane 140 wide and a box 120 wide, the box begins 10 in from the
    // left.
    const Rect& recorded = fRecordedBounds[1];
    Rect box{};
    box.left = short(recorded.left + (recorded.right - recorded.left - w) / 2);
    box.top = short(recorded.top + (recorded.bottom - recorded.top - h) / 2);
    box.right = short(box.left + w);
    box.bottom = short(box.top + h);
    if (ControlRef c = CNLControl(fWindow, PaneID()))
        SetControlBounds(c, &box);
    fPreviewBox = box;

    if (fPicture && !EmptyRect(fImageRect)) {
        const double pw = fPictureFrame.right - fPictureFrame.left;
        const double ph = fPictureFrame.bottom - fPictureFrame.top;
        // Scales picture coordinates to the box: a picture 640 wide in a box 120 wide gives
        // 0.1875, so an item edge at 320 lands 60 from the box's left. Fractions are cut off.
        const double sx = pw != 0 ? double(w) / pw : 0.0;
        const double sy = ph != 0 ? double(h) / ph : 0.0;
        fItemBox.left = short(box.left + long(fImageRect.left * sx));
        fItemBox.top = short(box.top + long(fImageRect.top * sy));
        fItemBox.right = short(box.left + long(fImageRect.right * sx));
        fItemBox.bottom = short(box.top + long(fImageRect.bottom * sy));
    } else {
        fItemBox = Rect{};
    }
    SetWindowBounds(fWindow, kWindowContentRgn, &fRecordedBounds[0]);
    return noErr;
}

OSStatus EffectOptionController::DrawPreviewArea() {
    if (!fPicture || EmptyRect(fImageRect))
        return noErr;
    if (fSequence) {
        // The current parameter is passed with each frame, so a container replaced by
        // BuildParameter takes effect without restarting the sequence.
        if (OSStatus err = DecompressSequenceFrameS(fSequence, *fParameter,
                                                    GetHandleSize(fParameter), 0, nullptr,
                                                    nullptr))
            return err;
    }
    PaintPreview();
    // Drawn outside the window's update pass: flushed, or the screen keeps the old preview until
    // something else repaints the window (a typed number repaints only its own field).
    QDFlushPortBuffer(GetWindowPort(fWindow), nullptr);
    return noErr;
}

// Runs no effect; it only copies what the destination world already holds. That lets both
// DrawPreviewArea and the pane's draw routine use it.
void EffectOptionController::PaintPreview() {
    if (!fWindow || !fPicture || EmptyRect(fImageRect))
        return;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    Rect frame = fPreviewBox;
    // Grown by one pixel on each side, so the grey outline lies around the preview box and not
    // over it.
    InsetRect(&frame, -1, -1);
    const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF}, grey{0x8080, 0x8080, 0x8080};
    RGBForeColor(&black);
    PaintRect(&frame);
    RGBForeColor(&grey);
    FrameRect(&frame);
    if (fDestinationWorld) {
        // CopyBits tints its output with the port's colours. Black on white leaves the image's own
        // colours, whereas the grey still set from the outline would discolour it.
        RGBForeColor(&black);
        RGBBackColor(&white);
        Rect from{};
        GetPortBounds(fDestinationWorld, &from);
        CopyBits(GetPortBitMapForCopyBits(fDestinationWorld),
                 GetPortBitMapForCopyBits(GetWindowPort(fWindow)), &from, &fItemBox, srcCopy,
                 nullptr);
    }
}

namespace {
// Called by the Control Manager, so an exception is caught and reported here and must not pass
// through the toolbox.
void EffectOptionPaneDraw(ControlRef pane, SInt16) {
    // The window's update pass draws the pane again: the last frame of the effect is shown.
    try {
        if (auto* controller = static_cast<EffectOptionController*>(GetControlReferencePtr(pane)))
            controller->PaintPreview();
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the effect's preview could not be drawn (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}
} // namespace

bool EffectOptionController::FocusChanged() {
    ControlRef focus = nullptr;
    GetKeyboardFocus(fWindow, &focus);
    if (focus == fFocusControl)
        return false;
    // Noted before the checks, so the same move is not examined again at the next key or command.
    fFocusControl = focus;
    // The fields left behind are checked, alert and all; not the one the focus went to, whose
    // text may already hold the first keystroke typed there.
    int count = 0;
    const Field* fields = Fields(&count);
    for (int i = 0; i < count; ++i) {
        NumericFieldValidator* validator = fValidators[fields[i]];
        if (!validator || GetTextField(fields[i]) == focus)
            continue;
        if (!validator->Validate(false, 0)) {
            // The alert may have returned the focus to the invalid field, so the place it has now
            // is the one to remember.
            GetKeyboardFocus(fWindow, &fFocusControl);
            return true;
        }
    }
    return false;
}

bool EffectOptionController::FieldsHoldValidValues() const {
    int count = 0;
    const Field* fields = Fields(&count);
    for (int i = 0; i < count; ++i)
        if (fValidators[fields[i]] && !fValidators[fields[i]]->HoldsValidValue())
            return false;
    return true;
}

// The slider's own field is exempt, since moving the slider will overwrite its text anyway.
bool EffectOptionController::RefusesSlider(ControlRef slider, bool tell) {
    int count = 0;
    const Field* fields = Fields(&count);
    ControlRef own = nullptr;
    for (int i = 0; i < count; ++i)
        if (fSliders[fields[i]] == slider)
            own = GetTextField(fields[i]);
    for (int i = 0; i < count; ++i) {
        NumericFieldValidator* validator = fValidators[fields[i]];
        if (!validator || GetTextField(fields[i]) == own || validator->HoldsValidValue())
            continue;
        long shown = 0;
        // Puts a dragged slider back: if its field says 30, the drag reached 45 and another field
        // holds only "-", it returns to 30. When its own field has no readable number, the slider
        // is left where it is.
        if (own && ReadInteger(own, &shown) && GetControl32BitValue(slider) != Clamped(shown))
            SetControl32BitValue(slider, SInt32(Clamped(shown)));
        if (tell) {
            validator->Validate(false, 0);
            GetKeyboardFocus(fWindow, &fFocusControl);
        }
        return true;
    }
    return false;
}

OSStatus EffectOptionController::KeyUp(char character) {
    // Character 3 is Enter and 13 is Return.
    if (character == 3 || character == 13)
        return eventNotHandledErr;
    // The focus went to another control since it was noted (a click, Tab): the field left is
    // checked as a field's command checks it, alert and all.
    if (FocusChanged())
        return noErr;
    // A keystroke often leaves the text unfinished for a moment: "-" on the way to "-5", a field
    // emptied to be typed again. An alert there would take the keys that follow; the sliders and
    // the preview follow the text whenever it is a number within the range.
    if (FieldsHoldValidValues())
        return ChangeOptionControlData();
    return noErr;
}

void EffectOptionControlAction(ControlRef slider, ControlPartCode part) {
    auto* controller = static_cast<EffectOptionController*>(GetControlReferencePtr(slider));
    if (!controller)
        return;
    // This too is a toolbox callback, so failures are shown to the user here and do not leave the
    // function.
    try {
        // Told when the click ends (the slider's hit), once.
        if (controller->RefusesSlider(slider, false))
            return;
        const SInt32 before = GetControl32BitValue(slider);
        SInt32 value = before;
        switch (part) {
        // The arrow parts step by 1 and the page parts by 10. At 95, a page down gives 105, which
        // is clamped to 100.
        case kControlUpButtonPart: value -= 1; break;
        case kControlDownButtonPart: value += 1; break;
        case kControlPageUpPart: value -= 10; break;
        case kControlPageDownPart: value += 10; break;
        // When the thumb is dragged, the control has already changed its value, so before and
        // value are equal although there is something to pass on. The test below lets this part
        // through for that reason.
        case kControlIndicatorPart: break;
        default: return;
        }
        value = Clamped(value);
        const bool changed = value != before;
        if (changed)
            SetControl32BitValue(slider, value);
        if (!changed && part != kControlIndicatorPart)
            return;
        // Looks for the field whose slider this is. Its text has to be written before
        // ChangeOptionControlData, which rebuilds the parameter from the text.
        for (int f = 0; f < EffectOptionController::kFieldCount; ++f) {
            const auto field = EffectOptionController::Field(f);
            if (controller->GetSlider(field) != slider)
                continue;
            if (ControlRef text = controller->GetTextField(field)) {
                WriteInteger(text, value);
                Draw1Control(text);
            }
        }
        controller->ChangeOptionControlData();
    } catch (...) {
        ShowCurrentException(controller->GetWindow());
    }
}

OSStatus EffectOptionDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<EffectOptionController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        if (GetEventClass(event) == kEventClassControl) {
            ControlRef slider = nullptr;
            GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof slider, nullptr,
                              &slider);
            // A refused hit ends here; any other is passed on as not handled.
            return controller->RefusesSlider(slider, true) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
        }
        if (GetEventClass(event) == kEventClassKeyboard) {
            char character = 0;
            GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr,
                              sizeof character, nullptr, &character);
            return controller->KeyUp(character);
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        // These commands take the fields' present text as the new values, clamp it and redraw the
        // preview.
        case 'RbaA':
        case 'GbaA':
        case 'BbaA':
        case 'BrgA':
        case 'CnsA':
            if (OSStatus err = controller->ChangeOptionControlData())
                throw CineloomException(err, nullptr);
            return noErr;
        // Handled only when a field left behind proved invalid; otherwise the command goes on to
        // other handlers.
        case 'RbaT':
        case 'GbaT':
        case 'BbaT':
        case 'BrgT':
        case 'CnsT':
            return controller->FocusChanged() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
        case 'ok  ':
            // An invalid field leaves the window open with the loop running, and the command still
            // counts as handled.
            if (controller->TextValidate()) {
                if (OSStatus err = controller->ItemOkButton())
                    throw CineloomException(err, nullptr);
                // Reached only when the effect has been updated. It hides the window and quits the
                // loop, while the release waits until DoEffectOptionDialog continues.
                controller->HideOptionWindow();
            }
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideOptionWindow();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
