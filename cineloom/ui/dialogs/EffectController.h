// The effect dialog: none, colour balance, sepia, black and white, emboss or film noise for one
// storyboard item or a range, and for one item the stretch of its play range the effect covers.
// The first item's effect is edited in place while the dialog is open so that the preview shows
// it; OK spreads it over the chosen items through the model, Cancel puts the saved one back.
// The Option button opens the option sheet on a still of the item.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/IconRefUtility.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLEffectMovieBoxCtlID = 2201,
    kCNLEffectMovieControllerCtlID = 2202,
    kCNLEffectMovieInformationBoxCtlID = 2203,
    kCNLEffectTrimBarCtlID = 2204,
    kCNLEffectTypeDataBrowserCtlID = 2205,
    kCNLEffectOptionButtonCtlID = 2206,
    kCNLEffectOkCtlID = 2207,
    kCNLEffectCancelCtlID = 2208,
};

// The effects' icons, indexed by effect type.
extern IconRefUtility gEffectIcons[7];

// The in/out bar under the preview.
using EffectTrimmingBar = TrimmingBarView;

class EffectController {
public:
    EffectController(CineloomModel* model, MVModelExporter* exporter);
    EffectController(const EffectController&) = delete;
    EffectController& operator=(const EffectController&) = delete;
    virtual ~EffectController();
    // Builds the dialog once; throws CineloomException (-108 for a failed allocation).
    virtual void Init();

    // Runs the dialog app-modally over items first..last (-1: the first, the last). A bad
    // range, a failing list call or layout is thrown as CineloomException with the location
    // "ShowEffectDialog"; a failing preview builder's exception passes unchanged. On any
    // failure the first item's effect is as it was before the call.
    void ShowEffectDialog(short first, short last);
    OSStatus HideEffectDialog();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus ItemOptionButton();
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool restart);
    // A new parameter container of the type's default (the caller disposes of it); none for
    // no effect.
    QTAtomContainer MakeEffectParameter(MVMEffectType type) const;

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBoxView; }
    EffectTrimmingBar* GetTrimmingBar() const { return fTrimmingBarView; }
    Movie GetPreviewMovie() const { return fMovie; }

private:
    OSStatus Open();
    void ShowMarks();
    void ReadOptionValues(MVMEffectType type, QTAtomContainer parameter);
    // The still of the item without its effect at the preview's time, for the option sheet;
    // none when it cannot be made (the failure has been shown).
    PicHandle GrabOptionPicture(Rect* imageRect);
    ControlRef List() const { return CNLControl(fWindow, kCNLEffectTypeDataBrowserCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fMovie = nullptr;
    PreviewVolume fVolume;
    SInt16 fFirstItem = 0;
    SInt16 fLastItem = 0;
    MVModelEffect* fSavedEffect = nullptr;
    MVModelPlayTime* fPlayTime = nullptr;
    RecordedLayout fLayout;
    SInt32 fBrightness = 0;
    SInt32 fContrast = 0;
    SInt32 fRedBalance = 100;
    SInt32 fGreenBalance = 100;
    SInt32 fBlueBalance = 100;
    MovieBoxView* fMovieBoxView = nullptr;
    MVModelExporter* fExporter;
    EffectTrimmingBar* fTrimmingBarView = nullptr;
    DataBrowserItemDataUPP fItemDataUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    // Whether the first item's effect may differ from fSavedEffect (a failed showing puts it
    // back).
    bool fEditing = false;
};

OSStatus EffectDataBrowserGetSetItemData(ControlRef list, DataBrowserItemID item,
                                         DataBrowserPropertyID property,
                                         DataBrowserItemDataRef itemData, Boolean setValue);
OSStatus EffectDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
