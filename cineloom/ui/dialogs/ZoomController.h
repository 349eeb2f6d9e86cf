// The zoom dialog: none, 120, 150, 200, 300 % or automatic for one storyboard item or a range,
// and for one item the part of the picture shown, placed on a zoom box beside the zoomed preview
// by a click, a drag or four arrow buttons. Follows the editing dialog life cycle; the first item
// is written through the model while the dialog is open.
#pragma once

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"
#include "cineloom/ui/dialogs/ZoomBoxView.h"

#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLZoomMovieBoxCtlID = 3001,
    kCNLZoomMovieControllerCtlID = 3002,
    kCNLZoomMovieInformationBoxCtlID = 3003,
    kCNLZoomTypeDataBrowserCtlID = 3004,
    kCNLZoomAreaLineCtlID = 3005,
    kCNLZoomAreaCtlID = 3006,
    kCNLZoomUpCtlID = 3007,
    kCNLZoomDownCtlID = 3008,
    kCNLZoomLeftCtlID = 3009,
    kCNLZoomRightCtlID = 3010,
    kCNLZoomPercentCtlID = 3011,
    kCNLZoomOkCtlID = 3012,
    kCNLZoomCancelCtlID = 3013,
};

class ZoomController {
public:
    ZoomController(CineloomModel* model, MVModelExporter* exporter);
    ZoomController(const ZoomController&) = delete;
    ZoomController& operator=(const ZoomController&) = delete;
    virtual ~ZoomController();
    virtual void Init();

    // Runs the dialog app-modally over items first..last (-1: the first, the last). A bad
    // range, a failing list call or preview area is thrown as CineloomException of its status;
    // a failing preview builder's exception passes unchanged.
    void ShowZoomDialog(short first, short last);
    void HideZoomDialog();

    OSStatus SetupDataBrowser();
    OSStatus ItemOkButton();
    OSStatus ItemCancelButton();
    OSStatus ItemDataChange();
    OSStatus ItemShiftButton(long up, long down, long left, long right);
    OSStatus SetPreviewArea();
    OSStatus SetPreviewItem(bool play);
    OSStatus SetAreaPicture();

    WindowRef GetWindow() const { return fWindow; }
    MovieBoxView* GetMovieBox() const { return fMovieBox; }
    ZoomBoxView* GetZoomBox() const { return fZoomBox; }
    Movie GetPreviewMovie() const { return fPreviewMovie; }
    bool OneItem() const { return fFirst == fLast; }

private:
    OSStatus Open();
    void ShowMarks();
    void SetPercentText(const std::string& text);
    ControlRef List() const { return CNLControl(fWindow, kCNLZoomTypeDataBrowserCtlID); }

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fPreviewMovie = nullptr;
    Movie fAreaMovie = nullptr;
    PreviewVolume fVolume;
    SInt16 fFirst = 0;
    SInt16 fLast = 0;
    MVModelZoom* fSavedZoom = nullptr;
    RecordedLayout fLayout;
    MovieBoxView* fMovieBox = nullptr;
    ZoomBoxView* fZoomBox = nullptr;
    MVModelExporter* fExporter;
    DataBrowserItemDataUPP fItemDataUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
};

OSStatus ZoomDataBrowserGetSetItemData(ControlRef list, DataBrowserItemID item,
                                       DataBrowserPropertyID property,
                                       DataBrowserItemDataRef itemData, Boolean setValue);
OSStatus ZoomDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
