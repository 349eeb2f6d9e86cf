// The option sheet of the filter effects that take options: the RGB colour balance (red, green
// and blue) and brightness and contrast. Sliders, number fields and little arrows edit a working
// copy of the effect's parameter; a still of the item runs through an effect decompression
// sequence and is redrawn as the values move, so the preview is what the effect track will
// compose. OK writes the parameter into the effect; Cancel leaves the effect as it was.
#pragma once

#include "cineloom/ui/dialogs/LittleArrowsController.h"

#include "library/UserInterface/NumericFieldValidator.h"
#include "cineloom/engine/model/MVModelValues.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/Effects.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/Movies.h"

enum : SInt32 {
    kCNLEffectOptionBrightnessBarCtlID = 2250,
    kCNLEffectOptionBrightnessTextCtlID = 2251,
    kCNLEffectOptionContrastBarCtlID = 2253,
    kCNLEffectOptionContrastTextCtlID = 2254,
    kCNLEffectOptionBriConViewBoxCtlID = 2256,
    kCNLEffectOptionRBalanceBarCtlID = 2260,
    kCNLEffectOptionRBalanceTextCtlID = 2261,
    kCNLEffectOptionGBalanceBarCtlID = 2263,
    kCNLEffectOptionGBalanceTextCtlID = 2264,
    kCNLEffectOptionBBalanceBarCtlID = 2266,
    kCNLEffectOptionBBalanceTextCtlID = 2267,
    kCNLEffectOptionRGBBalViewBoxCtlID = 2269,
};

class EffectOptionController {
public:
    // The fields in the order of the slider, validator and arrows arrays.
    enum Field { kBrightness, kContrast, kRed, kGreen, kBlue, kFieldCount };

    EffectOptionController() = default;
    EffectOptionController(const EffectOptionController&) = delete;
    EffectOptionController& operator=(const EffectOptionController&) = delete;
    virtual ~EffectOptionController();

    // Runs the sheet app-modally on the parent (a plain window without one) over the effect of
    // type 1 or 6; true when OK replaced the effect's parameter. No effect, no parameter, another
    // type, or a movie (the movie mode is not offered) fail with -50. Failures are thrown as
    // CineloomException.
    bool DoEffectOptionDialog(MVModelEffect* effect, WindowRef parent, PicHandle picture,
                              Rect imageRect, Movie movie);

    void Init();
    // Hides the window (quitting its loop) and releases it and everything made for it.
    OSStatus DisposeEffectDialog();
    // OK and Cancel: quits the loop and hides the window, whose release waits for the loop's
    // return.
    void HideOptionWindow();
    OSStatus DefaultRGBColorBalance();
    OSStatus DefaultBrightnessContrast();
    OSStatus ChangeOptionControlData();
    OSStatus ChangeRGBColorBalance();
    OSStatus ChangeBrightnessContrast();
    OSStatus SetRGBColorBalance();
    OSStatus SetBrightnessContrast();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    bool TextValidate();
    OSStatus SetPreviewArea();
    OSStatus DrawPreviewArea();
    // Paints the preview box and the last output of the effect into the window.
    void PaintPreview();

    WindowRef GetWindow() const { return fWindow; }
    OSType GetEffectKind() const { return fEffectKind; }
    // The working parameter (still owned).
    QTAtomContainer GetWorkingParameter() const { return fParameter; }
    // The effect's input and output pixels (none without a picture).
    GWorldPtr GetSourceWorld() const { return fSourceWorld; }
    GWorldPtr GetDestinationWorld() const { return fDestinationWorld; }
    Rect GetPreviewBox() const { return fPreviewBox; }
    Rect GetItemBox() const { return fItemBox; }
    ControlRef GetSlider(Field f) const { return fSliders[f]; }
    // A field's control {'Cnlm', n} of the shown variant; null for the other variant's.
    ControlRef GetTextField(Field f) const;

    // The focus check of a number field's command: true when handled (a field left behind is
    // invalid; its alert has been shown and it has the focus again).
    bool FocusChanged();
    // A key released in the window: Return and Enter are left to the window. The text typed so
    // far is checked silently; the alert is kept for OK and for a focus that moved.
    OSStatus KeyUp(char character);
    // A slider clicked leaves the field typed in, as a click into another field does: while a
    // field other than the slider's own holds no number within the range, the slider stays
    // where its own field puts it and true is answered; with `tell` the range alert is shown
    // and that field has the focus again.
    bool RefusesSlider(ControlRef slider, bool tell);

private:
    // The fields of the shown variant, in their order.
    const Field* Fields(int* count) const;
    // Every field of the shown variant holds a number within the range; nothing is shown.
    bool FieldsHoldValidValues() const;
    SInt32 PaneID() const;
    // The parameter built from the fields' integers (colour balance as field + 100), clamped to
    // -100..100 first when `clamp` (the field then shows the clamped value).
    OSStatus BuildParameter(bool clamp);
    OSStatus LoadControls();
    void ReleasePipeline();

    WindowRef fWindow = nullptr;
    bool fIsSheet = false;
    ControlRef fFocusControl = nullptr;
    MVModelEffect* fEffect = nullptr;
    OSType fEffectKind = 0;
    QTAtomContainer fParameter = nullptr;
    bool fAccepted = false;
    PicHandle fPicture = nullptr;
    Rect fPictureFrame{};
    Rect fImageRect{};
    GWorldPtr fSourceWorld = nullptr;
    PixMapHandle fSourcePixMap = nullptr;
    GWorldPtr fDestinationWorld = nullptr;
    PixMapHandle fDestinationPixMap = nullptr;
    ImageDescriptionHandle fEffectDescription = nullptr;
    ImageSequence fSequence = nullptr;
    ImageDescriptionHandle fSourceDescription = nullptr;
    ImageSequenceDataSource fSource = nullptr;
    Rect fRecordedBounds[2]{};
    Rect fPreviewBox{};
    Rect fItemBox{};
    ControlRef fSliders[kFieldCount]{};
    NumericFieldValidator* fValidators[kFieldCount]{};
    LittleArrowsController* fArrows[kFieldCount]{};
    ControlActionUPP fActionUPP = nullptr;
    ControlUserPaneDrawUPP fPaneDrawUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

void EffectOptionControlAction(ControlRef slider, ControlPartCode part);
OSStatus EffectOptionDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
