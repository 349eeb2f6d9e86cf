// The trim movie dialog: the in and out points of one movie item, chosen with a trimming bar
// under a preview of the whole source. The item's play range follows the bar after each drag;
// OK sets it through the model and, when the new range cuts the item's caption, effect or a
// transition, asks on a caution sheet before clipping them; Cancel puts the range back.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"

#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLTrimMovieMovieBoxCtlID = 2300,
    kCNLTrimMovieMovieControllerCtlID = 2301,
    kCNLTrimMovieMovieInformationBoxCtlID = 2302,
    kCNLTrimMovieTrimBarCtlID = 2303,
    kCNLTrimMovieDurationStaticTextCtlID = 2304,
    kCNLTrimMovieDurationTitleCtlID = 2305,
    kCNLTrimMovieOkCtlID = 2306,
    kCNLTrimMovieCancelCtlID = 2307,
};

class TrimMovieController {
public:
    TrimMovieController(CineloomModel* model, MVModelExporter* exporter);
    TrimMovieController(const TrimMovieController&) = delete;
    TrimMovieController& operator=(const TrimMovieController&) = delete;
    virtual ~TrimMovieController();
    // Builds the dialog once; throws CineloomException.
    virtual void Init();

    // Runs the dialog app-modally for one storyboard item. A bad index or a failing preview
    // area is thrown as MVModelException with the operation's name; the model's and the
    // exporter's exceptions pass unchanged, the item's range as it was.
    void ShowTrimMovieDialog(short item);
    void HideTrimMovieDialog();

    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus SetPreviewArea();

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    TrimmingBarView* GetTrimmingBar() const { return fTrimmingBar; }
    bool IsCutWarningShown() const { return fCutWarningShown; }
    void ClearCutWarning() { fCutWarningShown = false; }

private:
    void Open();
    void SetLengthText(double seconds, bool draw);

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    SInt16 fItem = 0;
    MVModelPlayTime* fSavedPlayTime = nullptr;
    bool fCutWarningShown = false;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBox = nullptr;
    MVModelExporter* fExporter;
    TrimmingBarView* fTrimmingBar = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus TrimMovieDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
