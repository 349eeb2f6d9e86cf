// The trim still dialog: how long one still image of the storyboard plays, 0.5 s to 99.5 s in
// tenths, typed or stepped with the little arrows. The item's play end is the working value
// while the dialog is open, and the preview shows the still for that long; OK sets it through
// the model and, when the new length cuts the item's caption, effect or a transition, asks on a
// caution sheet before clipping them; Cancel puts the range back.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/LittleArrowsController.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/UserInterface/NumericFieldValidator.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLTrimStillMovieBoxCtlID = 2400,
    kCNLTrimStillMovieControllerCtlID = 2401,
    kCNLTrimStillMovieInformationBoxCtlID = 2402,
    kCNLTrimStillDurationTextBoxCtlID = 2403,
    kCNLTrimStillDurationLittleArrowsCtlID = 2404,
    kCNLTrimStillDurationTitleCtlID = 2405,
    kCNLTrimStillOkCtlID = 2406,
    kCNLTrimStillCancelCtlID = 2407,
};

class TrimStillController {
public:
    TrimStillController(CineloomModel* model, MVModelExporter* exporter);
    TrimStillController(const TrimStillController&) = delete;
    TrimStillController& operator=(const TrimStillController&) = delete;
    virtual ~TrimStillController();
    // Builds the dialog once; throws CineloomException.
    virtual void Init();

    // Runs the dialog app-modally for one storyboard item. A bad index or a failing preview
    // area is thrown as MVModelException with the operation's name; the model's and the
    // exporter's exceptions pass unchanged.
    void ShowTrimStillDialog(short item);
    void HideTrimStillDialog();

    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool play);
    bool TextValidate();

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    Movie GetPreviewMovie() const { return fPreviewMovie; }
    bool IsCutWarningShown() const { return fCutWarningShown; }
    void ClearCutWarning() { fCutWarningShown = false; }

private:
    void Open();
    ControlRef Field() const { return CNLControl(fWindow, kCNLTrimStillDurationTextBoxCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    SInt16 fItem = 0;
    MVModelPlayTime* fSavedPlayTime = nullptr;
    bool fCutWarningShown = false;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBox = nullptr;
    MVModelExporter* fExporter;
    NumericFieldValidator* fValidator = nullptr;
    LittleArrowsController* fArrows = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TrimStillDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
