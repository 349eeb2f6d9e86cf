/*
 * Runs the dialog that picks a zoom for one storyboard item or a range. ShowZoomDialog calls Open,
 * which fills the list and the two movie boxes and then stays in the modal loop until
 * HideZoomDialog ends it; meanwhile ZoomDialogEventHandler sends commands to the Item methods.
 * With one item each change is written to the model at once and the preview is rebuilt, and
 * fSavedZoom holds the value Cancel puts back. With several items nothing is written before OK.
 * Init must have built the window first, and the movies made by the exporter are disposed of here.
 */
#include "cineloom/ui/dialogs/ZoomController.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace {

// A row's place is its meaning: list row n is kRows[n - 1] and zoom type n - 1, so the order must
// follow MVMZoomType and the length must match kRowCount.
struct Row {
    const char* key;
    double percent;  // 0: the zoom box's
};
const Row kRows[] = {{"ZomNone", 100}, {"Zom120", 120}, {"Zom150", 150},
                     {"Zom200", 200},  {"Zom300", 300}, {"ZomAuto", 0}};
constexpr UInt32 kRowCount = 6;
constexpr int kAutomaticMaximum = 1000;

// Bounds recorded for these controls are what SetPreviewArea measures from, so a control it moves
// has to be listed.
const std::vector<SInt32> kControls = {
    kCNLZoomMovieBoxCtlID, kCNLZoomMovieControllerCtlID, kCNLZoomMovieInformationBoxCtlID,
    kCNLZoomTypeDataBrowserCtlID, kCNLZoomAreaLineCtlID, kCNLZoomAreaCtlID, kCNLZoomUpCtlID,
    kCNLZoomDownCtlID, kCNLZoomLeftCtlID, kCNLZoomRightCtlID, kCNLZoomPercentCtlID,
    kCNLZoomOkCtlID, kCNLZoomCancelCtlID};

std::string PercentText(double percent) {
    return std::to_string(std::lround(percent)) + "%";
}

void SetBounds(WindowRef w, SInt32 id, const Rect& r) {
    if (ControlRef c = CNLControl(w, id))
        SetControlBounds(c, &r);
}

} // namespace

ZoomController::ZoomController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

ZoomController::~ZoomController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    DisposeDataBrowserItemDataUPP(fItemDataUPP);
    // The views refer to the movies and to controls of the window, so they are deleted before
    // either.
    delete fMovieBox;
    delete fZoomBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    if (fAreaMovie)
        DisposeMovie(fAreaMovie);
    delete fSavedZoom;
    if (fWindow)
        DisposeWindow(fWindow);
}

void ZoomController::Init() {
    ThrowIfError(CreateDialogWindow("zoomDialog", "ZoomDialog", &fWindow));
    fSavedZoom = new (std::nothrow) MVModelZoom;
    if (!fSavedZoom)
        throw CineloomException(memFullErr, nullptr);
    fLayout.Record(fWindow, kControls);
    fMovieBox = new (std::nothrow) MovieBoxView(fWindow, kCNLZoomMovieBoxCtlID,
                                                kCNLZoomMovieInformationBoxCtlID, false, false,
                                                true, false);
    fZoomBox = new (std::nothrow) ZoomBoxView(fWindow, kCNLZoomAreaCtlID);
    if (!fMovieBox || !fZoomBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    fZoomBox->Init();
    ThrowIfError(SetupDataBrowser());
    fEventHandlerUPP = NewEventHandlerUPP(ZoomDialogEventHandler);
    // Mouse moves drive the cursor over the zoom box, and key-ups catch a row chosen from the
    // keyboard.
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp},
                                    {kEventClassMouse, kEventMouseMoved}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 3, events, this,
                                nullptr));
}

OSStatus ZoomController::SetupDataBrowser() {
    fItemDataUPP = NewDataBrowserItemDataUPP(ZoomDataBrowserGetSetItemData);
    if (OSStatus err = SetDataBrowserTableViewRowHeight(List(), 18))
        return err;
    return SetupTypeList(List(), fItemDataUPP, kRowCount, kRowCount, false);
}

// A status returned by Open and an exception thrown in it both leave as an exception, after the
// dialog is hidden if it was already on screen.
void ZoomController::ShowZoomDialog(short first, short last) {
    fFirst = first;
    fLast = last;
    OSStatus status = noErr;
    try {
        status = Open();
    } catch (...) {
        if (fWindow && IsWindowVisible(fWindow))
            HideZoomDialog();
        throw;
    }
    if (status != noErr) {
        if (fWindow && IsWindowVisible(fWindow))
            HideZoomDialog();
        throw CineloomException(status, nullptr);
    }
}

OSStatus ZoomController::Open() {
    if (OSStatus err = ResolveEditingRange(fModel->GetMovieCount(), fFirst, fLast))
        return err;
    *fSavedZoom = *fModel->GetMovieZoom(fFirst);
    const MVMZoomType type = fSavedZoom->GetZoomType();
    // Just the types are compared; items that differ in percent or position still count as alike.
    bool mixed = false;
    for (short i = fFirst; i <= fLast && !mixed; ++i)
        mixed = fModel->GetMovieZoom(i)->GetZoomType() != type;
    if (OSStatus err = ShowListChoice(List(), mixed && !OneItem(), DataBrowserItemID(type) + 1))
        return err;
    if (OSStatus err = SetPreviewArea())
        return err;
    SetPercentText(OneItem() ? PercentText(fSavedZoom->GetZoomPercent()) : "---%");
    CFStringRef empty = CreateCFString("");
    if (OneItem()) {
        SetBusyCursor busy;
        fPreviewMovie = fExporter->MakeZoomPreviewMovie(fFirst, nullptr);
        fVolume.Shown(fPreviewMovie);
        fMovieBox->SetMessage(empty, false, 0, false);
    } else {
        CFStringRef key = CreateCFString("ZoomMovieMessage");
        fMovieBox->SetMessage(key, true, 0, true);
        CFRelease(key);
    }
    fZoomBox->SetMessage(empty, false, 0, false);
    CFRelease(empty);
    if (OneItem()) {
        SetBusyCursor busy;
        // The zoom box needs a movie of its own: it is asked for with a rectangle, whose content
        // is not used here, where the preview passes null.
        DoubleRect unused{};
        fAreaMovie = fExporter->MakeZoomPreviewMovie(fFirst, &unused);
    }
    if (ControlRef info = CNLControl(fWindow, kCNLZoomMovieInformationBoxCtlID))
        SetControlVisibility(info, OneItem(), true);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    if (OneItem()) {
        double x = 0, y = 0;
        fSavedZoom->GetZoomPosition(&x, &y);
        fZoomBox->SetMovie(fAreaMovie, 0.0, fSavedZoom->GetZoomPercent(), x, y);
        ShowMarks();
    }
    SetKeyboardFocus(fWindow, List(), 1);
    // Returns only after HideZoomDialog quits the loop, so by the next line the dialog is closed
    // and its movies are gone.
    RunAppModalLoopForWindow(fWindow);
    return noErr;
}

void ZoomController::ShowMarks() {
    ShowItemMarks(fMovieBox, fModel->GetStoryBoardItem(fFirst));
}

void ZoomController::SetPercentText(const std::string& text) {
    if (ControlRef c = CNLControl(fWindow, kCNLZoomPercentCtlID)) {
        SetControlText(c, text);
        Draw1Control(c);
    }
}

void ZoomController::HideZoomDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    // Each box lets go of its movie before the movie is disposed of, because it holds the same
    // handle and could still draw from it.
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
    if (fZoomBox)
        fZoomBox->SetMovie(nullptr);
    if (fAreaMovie) {
        DisposeMovie(fAreaMovie);
        fAreaMovie = nullptr;
    }
}

OSStatus ZoomController::SetPreviewArea() {
    // The offsets below are taken from recorded bounds, so restoring first and moving once keeps
    // repeated openings from adding up.
    fLayout.Restore();
    short w = 0, h = 0;
    if (gPreferencesModel)
        PreviewBoxSize(gPreferencesModel->fWorkFileWidth, gPreferencesModel->fWorkFileHeight, &w,
                       &h);
    // The zoom box: 100 x 75, 100 x 82 or 75 x 100 with the movie box's ratio.
    short zw = 0, zh = 0;
    if (w == 240 && h == 180) {
        zw = 100;
        zh = 75;
    } else if (w == 240 && h == 196) {
        zw = 100;
        zh = 82;
    } else if (w == 180 && h == 240) {
        zw = 75;
        zh = 100;
    }
    OSStatus err = FitPreviewArea(fLayout, kCNLZoomMovieBoxCtlID,
                                  {kCNLZoomMovieControllerCtlID, kCNLZoomMovieInformationBoxCtlID});
    if (err != noErr)
        return err;
    const Rect recorded = fLayout.Bounds(kCNLZoomAreaCtlID);
    Rect zoom{};
    // With a recorded box of 100 x 100 and a zoom box of 100 x 75, the top moves down 12 (25 / 2
    // in whole numbers) and the bottom up 13. Each arrow then follows the edge it belongs to: the
    // up arrow by 12, the down arrow by -13.
    zoom.left = short(recorded.left + (recorded.right - recorded.left - zw) / 2);
    zoom.top = short(recorded.top + (recorded.bottom - recorded.top - zh) / 2);
    zoom.right = short(zoom.left + zw);
    zoom.bottom = short(zoom.top + zh);
    SetBounds(fWindow, kCNLZoomAreaCtlID, zoom);
    auto moved = [&](SInt32 id, short dh, short dv) {
        Rect r = fLayout.Bounds(id);
        OffsetRect(&r, dh, dv);
        SetBounds(fWindow, id, r);
    };
    moved(kCNLZoomUpCtlID, 0, short(zoom.top - recorded.top));
    moved(kCNLZoomDownCtlID, 0, short(zoom.bottom - recorded.bottom));
    moved(kCNLZoomLeftCtlID, short(zoom.left - recorded.left), 0);
    moved(kCNLZoomRightCtlID, short(zoom.right - recorded.right), 0);
    for (SInt32 id : {kCNLZoomAreaLineCtlID, kCNLZoomAreaCtlID, kCNLZoomUpCtlID, kCNLZoomDownCtlID,
                      kCNLZoomLeftCtlID, kCNLZoomRightCtlID})
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlVisibility(c, OneItem(), true);
    if (!OneItem()) {
        // Several items: the area part of the window is cut off.
        const short s = short(fLayout.Bounds(kCNLZoomOkCtlID).top -
                              fLayout.Bounds(kCNLZoomMovieInformationBoxCtlID).bottom - 20);
        // s leaves 20 pixels under the information box: with its bottom at 380 and the OK button's
        // top at 500, s is 100 and the button goes to 400. The window shrinks by the same amount.
        moved(kCNLZoomOkCtlID, 0, short(-s));
        moved(kCNLZoomCancelCtlID, 0, short(-s));
        Rect content{};
        GetWindowBounds(fWindow, kWindowContentRgn, &content);
        content.bottom = short(content.bottom - s);
        SetWindowBounds(fWindow, kWindowContentRgn, &content);
    }
    return noErr;
}

// Takes the row from the list and the position from the zoom box, so both must be up to date
// before the call. With several items it does nothing, and their change waits for OK.
OSStatus ZoomController::ItemDataChange() {
    if (!OneItem())
        return noErr;
    MVModelZoom* current = fModel->GetMovieZoom(fFirst);
    double x = 0, y = 0;
    current->GetZoomPosition(&x, &y);
    DataBrowserItemID row = 0;
    if (OSStatus err = SelectedListRow(List(), &row))
        return err;
    if (row == 0 || row > kRowCount)
        return noErr;
    MVModelZoom chosen;
    chosen.SetZoomType(MVMZoomType(row - 1));
    // A fixed row brings its own percent; the automatic row has 0 in the table and starts from the
    // percent the zoom box holds.
    chosen.SetZoomPercent(kRows[row - 1].percent > 0 ? kRows[row - 1].percent
                                                     : fZoomBox->GetCurrentPercent());
    double nx = 0, ny = 0;
    fZoomBox->GetCurrentPosition(&nx, &ny);
    chosen.SetZoomPosition(nx, ny);
    // The percent is left out of the comparison: a fixed type implies it, and the automatic row
    // passes the box's own. Without this stop, each key-up in the list would rebuild the preview.
    if (chosen.GetZoomType() == current->GetZoomType() && std::fabs(nx - x) < 0.001 &&
        std::fabs(ny - y) < 0.001)
        return noErr;
    const bool limited = fModel->SetMovieZoom(fFirst, fLast, &chosen, 0);
    // The model may have stored something other than what was asked, for example a limited
    // percent, so the text and the zoom box are filled from what it holds now.
    const MVModelZoom* now = fModel->GetMovieZoom(fFirst);
    SetPercentText(PercentText(now->GetZoomPercent()));
    if (limited) {
        char explanation[256];
        std::snprintf(explanation, sizeof explanation,
                      LocalizedPrintfFormat("The maximum magnification of automatic zoom is %d%%.").c_str(),
                      kAutomaticMaximum);
        CineloomException("Magnification exceeded maximum.", explanation, 1).ShowNoteAlert(fWindow);
    }
    const OSStatus err = SetPreviewItem(false);
    if (err == noErr) {
        double px = 0, py = 0;
        now->GetZoomPosition(&px, &py);
        fZoomBox->SetCurrentPercent(now->GetZoomPercent());
        fZoomBox->SetCurrentPosition(px, py);
        fZoomBox->InvalidateContents();
    }
    return err;
}

OSStatus ZoomController::SetPreviewItem(bool play) {
    SetBusyCursor busy;
    // The time is read before the box loses its movie, so the rebuilt preview shows the moment the
    // old one stood at; with play it starts from 0.
    const double time = play ? 0.0 : fMovieBox->GetCurrentTime();
    fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
    fPreviewMovie = fExporter->MakeZoomPreviewMovie(fFirst, nullptr);
    fVolume.Apply(fPreviewMovie);
    fMovieBox->SetMovie(fPreviewMovie, time, play);
    if (OneItem())
        ShowMarks();
    return noErr;
}

OSStatus ZoomController::ItemShiftButton(long up, long down, long left, long right) {
    if (!OneItem())
        return noErr;
    DataBrowserItemID row = 0;
    if (OSStatus err = SelectedListRow(List(), &row))
        return err;
    // Row 1 has no zoom, so its area is the whole picture and has nowhere to go; row 0 means
    // nothing is selected.
    if (row <= 1)
        return noErr;
    const double percent = fZoomBox->GetCurrentPercent();
    // The same rule as in ZoomBoxView::Fraction; the two have to agree, or the area size used here
    // would differ from the one drawn.
    const double fraction = std::fabs(percent) < 0.001 ? 1.0 : 100.0 / percent;
    long w = 0, h = 0;
    fZoomBox->GetMovieSize(&w, &h);
    double x0 = 0, y0 = 0;
    fZoomBox->GetCurrentPosition(&x0, &y0);
    // y grows downwards, so up is subtracted: an area at 100, 80 goes to 100, 79 for one step up.
    double x = x0 - left + right, y = y0 - up + down;
    MVModelUtility::CalAreaPosition(double(w), double(h), w * fraction, h * fraction, &x, &y);
    if (std::fabs(x - x0) < 0.001 && std::fabs(y - y0) < 0.001)
        return noErr;
    // ItemDataChange compares the box's position with the model's, so the box has to move first.
    fZoomBox->SetCurrentPosition(x, y);
    return ItemDataChange();
}

OSStatus ZoomController::SetAreaPicture() {
    if (!OneItem())
        return noErr;
    const double t = fMovieBox->GetCurrentTime();
    if (std::fabs(fZoomBox->GetCurrentTime() - t) >= 0.001) {
        fZoomBox->SetCurrentTime(t);
        fZoomBox->InvalidateContents();
    }
    return noErr;
}

OSStatus ZoomController::ItemOkButton() {
    DataBrowserItemID row = 0;
    // No usable row counts as Cancel, so OK never writes a zoom type that is not in the table.
    if (SelectedListRow(List(), &row) != noErr || row == 0 || row > kRowCount)
        return ItemCancelButton();
    const MVModelZoom* first = fModel->GetMovieZoom(fFirst);
    MVModelZoom chosen;
    chosen.SetZoomType(MVMZoomType(row - 1));
    chosen.SetZoomPercent(first->GetZoomPercent());
    double x = 0, y = 0;
    first->GetZoomPosition(&x, &y);
    chosen.SetZoomPosition(x, y);
    fModel->SetMovieZoom(fFirst, fLast, &chosen, 0);
    // Posted after the model is written, so listeners read the new zoom; Cancel posts nothing.
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Restoring the first item is enough: with several items the model is not touched before OK.
OSStatus ZoomController::ItemCancelButton() {
    *fModel->GetMovieZoom(fFirst) = *fSavedZoom;
    return noErr;
}

OSStatus ZoomDataBrowserGetSetItemData(ControlRef, DataBrowserItemID item,
                                       DataBrowserPropertyID property,
                                       DataBrowserItemDataRef itemData, Boolean setValue) {
    try {
        if (setValue)
            return noErr;
        if (property != 'ZomT')
            return errDataBrowserPropertyNotSupported;
        std::string text;
        if (item >= 1 && item <= kRowCount) {
            // The row text is a format without arguments: "%%" stands for a percent sign.
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "%s",
                          BundleLocalizedText(kRows[item - 1].key).c_str());
            text = buffer;
            // "120%%" becomes "120%". The search resumes after the sign that was kept, so that
            // sign is not paired again and four signs become two.
            for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
                text.erase(at, 1);
        }
        CFStringRef s = CreateCFString(text);
        const OSStatus err = SetDataBrowserItemDataText(itemData, s);
        if (s)
            CFRelease(s);
        return err;
    } catch (...) {
        return errDataBrowserItemNotFound;
    }
}

OSStatus ZoomDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<ZoomController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        WindowRef window = controller->GetWindow();
        if (GetEventClass(event) == kEventClassMouse) {
            if (!controller->OneItem())
                return eventNotHandledErr;
            controller->GetZoomBox()->SetZoomCursor(event);
            return noErr;
        }
        if (GetEventClass(event) == kEventClassKeyboard) {
            ControlRef focus = nullptr;
            // Keys count only while the type list has the focus; its selection has changed by the
            // time the key comes up.
            if (GetKeyboardFocus(window, &focus) != noErr || !focus ||
                focus != CNLControl(window, kCNLZoomTypeDataBrowserCtlID))
                return eventNotHandledErr;
            controller->ItemDataChange();
            return noErr;
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'ok  ':
            controller->ItemOkButton();
            controller->HideZoomDialog();
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideZoomDialog();
            return noErr;
        case 'ZomT':
        case 'ZomA':
            // One path serves both commands, as ItemDataChange reads the row and the position
            // afresh and does nothing when neither changed.
            controller->ItemDataChange();
            return noErr;
        case 'ZomB':
            controller->SetAreaPicture();
            return noErr;
        case 'ZomU':
            // Each arrow command moves the area by one picture pixel.
            controller->ItemShiftButton(1, 0, 0, 0);
            return noErr;
        case 'ZomD':
            controller->ItemShiftButton(0, 1, 0, 0);
            return noErr;
        case 'ZomL':
            controller->ItemShiftButton(0, 0, 1, 0);
            return noErr;
        case 'ZomR':
            controller->ItemShiftButton(0, 0, 0, 1);
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
