// The rotation dialog: none, 90 degrees right or left, mirrored up-down or right-left, for one
// storyboard item or a range. The first item is edited in place while the dialog is open so
// that the preview shows the choice at once; OK writes the range through the model, clears the
// zoom of every item whose rotation changes and rebuilds the thumbnails; Cancel puts the first
// item back.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/IconRefUtility.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLRotationMovieBoxCtlID = 2901,
    kCNLRotationMovieControllerCtlID = 2902,
    kCNLRotationMovieInformationBoxCtlID = 2903,
    kCNLRotationTypeDataBrowserCtlID = 2904,
    kCNLRotationOkCtlID = 2905,
    kCNLRotationCancelCtlID = 2906,
};

// The rows' icons, in row order.
extern IconRefUtility gRotationIcons[5];

class RotationController {
public:
    RotationController(CineloomModel* model, MVModelExporter* exporter);
    RotationController(const RotationController&) = delete;
    RotationController& operator=(const RotationController&) = delete;
    virtual ~RotationController();
    // Builds the dialog once; throws CineloomException.
    virtual void Init();

    // Runs the dialog app-modally over items first..last (-1: the first, the last); true when
    // OK applied a rotation. A bad range, a failing list call or preview area is thrown as
    // CineloomException of its status; a failing preview builder's exception passes unchanged.
    bool ShowRotationDialog(short first, short last, WindowRef parent);
    void HideRotationDialog();

    OSStatus SetupDataBrowser();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool play);

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    Movie GetPreviewMovie() const { return fPreviewMovie; }

private:
    OSStatus Open();
    void ShowMarks();
    ControlRef List() const { return CNLControl(fWindow, kCNLRotationTypeDataBrowserCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    PreviewVolume fVolume;
    SInt16 fFirst = 0;
    SInt16 fLast = 0;
    WindowRef fParent = nullptr;
    MVModelZoom* fSavedZoom = nullptr;
    MVModelRotation* fSavedRotation = nullptr;
    bool fChanged = false;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBox = nullptr;
    MVModelExporter* fExporter;
    DataBrowserItemDataUPP fItemDataUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    // Whether the first item's zoom is set aside while the dialog is open.
    bool fZoomSetAside = false;
};

OSStatus RotationDataBrowserGetSetItemData(ControlRef list, DataBrowserItemID item,
                                           DataBrowserPropertyID property,
                                           DataBrowserItemDataRef itemData, Boolean setValue);
OSStatus RotationDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
