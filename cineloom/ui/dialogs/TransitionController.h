// The transition dialog: the kind and length of the transitions between storyboard items. On
// opening, every stored length of the range is brought within its limit (half the shorter of
// the two items it joins, in tenths, 0.1 to 5.0 s); while one transition is edited it is the
// working value, previewed at once; OK sets the whole range through the model (without a
// chosen row only the lengths), Cancel puts the first transition back.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/LittleArrowsController.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/IconRefUtility.h"
#include "library/UserInterface/NumericFieldValidator.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLTransitionMovieBoxCtlID = 2101,
    kCNLTransitionMovieControllerCtlID = 2102,
    kCNLTransitionMovieInformationBoxCtlID = 2103,
    kCNLTransitionDurationTextBoxCtlID = 2104,
    kCNLTransitionDurationLittleArrowsCtlID = 2105,
    kCNLTransitionTypeDataBrowserCtlID = 2106,
    kCNLTransitionDurationTitleCtlID = 2107,
    kCNLTransitionOkCtlID = 2108,
    kCNLTransitionCancelCtlID = 2109,
};

// The rows' icons, in row order.
extern IconRefUtility gTransitionIcons[10];

// A transition's longest duration from the play lengths of the two items it joins.
double TransitionDurationLimit(double firstLength, double secondLength);

class TransitionController {
public:
    TransitionController(CineloomModel* model, MVModelExporter* exporter);
    TransitionController(const TransitionController&) = delete;
    TransitionController& operator=(const TransitionController&) = delete;
    virtual ~TransitionController();
    // Builds the dialog once; throws CineloomException.
    virtual void Init();

    // Runs the dialog app-modally for transitions first..last (-1: the first, the last). Fewer
    // than two items or a bad range, a failing list call or preview area are thrown as
    // CineloomException of the code; the model's and the exporter's exceptions pass unchanged.
    void ShowTransitionDialog(short first, short last);
    void HideTransitionDialog();

    OSStatus SetupDataBrowser();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool play);
    bool TextValidate();
    // A key released where the focus now is: when the focus has left the duration field since
    // the last key (Tab, Shift+Tab), the field is checked as OK checks it, alert and all, and
    // keeps the focus when refused. True when it was refused.
    bool DurationLeftInvalid(ControlRef focus);
    // A new parameter container for the type (the caller disposes of it); none for none.
    static QTAtomContainer MakeTransitionParameter(MVMTransitionType type);

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    Movie GetPreviewMovie() const { return fPreviewMovie; }
    double GetMaximumDuration() const { return fMaximumDuration; }
    ControlRef List() const { return CNLControl(fWindow, kCNLTransitionTypeDataBrowserCtlID); }

private:
    OSStatus Open();
    // The transition's own limit.
    double Limit(short n) const;
    ControlRef Field() const { return CNLControl(fWindow, kCNLTransitionDurationTextBoxCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    PreviewVolume fVolume;
    SInt16 fFirst = 0;
    SInt16 fLast = 0;
    MVModelTransition* fSavedTransition = nullptr;
    double fMaximumDuration = 5.0;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBox = nullptr;
    MVModelExporter* fExporter;
    ControlRef fFocusControl = nullptr;  // the keyboard focus at the last key released
    DataBrowserItemDataUPP fItemDataUPP = nullptr;
    NumericFieldValidator* fValidator = nullptr;
    LittleArrowsController* fArrows = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TransitionDataBrowserGetSetItemData(ControlRef list, DataBrowserItemID item,
                                             DataBrowserPropertyID property,
                                             DataBrowserItemDataRef itemData, Boolean setValue);
OSStatus TransitionDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
