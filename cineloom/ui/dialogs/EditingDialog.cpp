/*
 * Holds the parts that editing dialogs share: range checks, type lists, recorded window layouts, a
 * preview box fitted to the movie's shape, windows from nibs and a preview volume kept from one
 * movie to the next. SetupTypeList gives a list its rows, AnswerTypeListRow supplies their text
 * and icons, and ShowListChoice selects among them. FitPreviewArea picks a size and leaves the
 * moving of controls to FitPreviewAreaTo, which works from the bounds in a RecordedLayout, so
 * Record has to come first. RunDialogHandler turns exceptions into a status.
 */
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/ui/IconRefUtility.h"

#include "cineloom/engine/model/StoryBoardItem.h"
#include "hitoolbox/Nibs.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include <algorithm>
#include <cmath>

// An end of -1 stands for the first or the last item: with 5 items, -1 and -1 become 0 and 4, and
// 2 and -1 become 2 and 4. With no items both become 0 and fail the check below. The arguments are
// filled in even when the range is refused.
OSStatus ResolveEditingRange(short count, short& first, short& last) {
    if (first == -1)
        first = 0;
    if (last == -1)
        last = short(count > 0 ? count - 1 : 0);
    if (first < 0 || first >= count || last < 0 || last >= count || first > last)
        return OSStatus(kCNLBadRangeCode);
    return noErr;
}

OSStatus SelectedListRow(ControlRef list, DataBrowserItemID* row) {
    DataBrowserItemID first = 0, last = 0;
    const OSStatus err = GetDataBrowserSelectionAnchor(list, &first, &last);
    *row = err == noErr ? first : 0;
    return err;
}

OSStatus ShowListChoice(ControlRef list, bool mixed, DataBrowserItemID row) {
    OSStatus err = noErr;
    if (!mixed) {
        DataBrowserItemID selected = 0;
        err = SelectedListRow(list, &selected);
        // A row that is already selected is not set again, only scrolled into view.
        if (err == noErr && selected != row)
            err = SetDataBrowserSelectedItems(list, 1, &row, kDataBrowserItemsAssign);
        if (err == noErr)
            err = RevealDataBrowserItem(list, row, kDataBrowserItemNoProperty,
                                        kDataBrowserRevealOnly);
        return err;
    }
    DataBrowserItemID selected = 0;
    err = SelectedListRow(list, &selected);
    // A mixed choice must show no row as chosen, so the list goes back to its top and the selected
    // row is taken out. With no selection the list stays as it is.
    if (err == noErr && selected != 0) {
        err = RevealDataBrowserItem(list, 1, kDataBrowserItemNoProperty, kDataBrowserRevealOnly);
        if (err == noErr)
            err = SetDataBrowserSelectedItems(list, 1, &selected, kDataBrowserItemsRemove);
    }
    return err;
}

OSStatus SetupTypeList(ControlRef list, DataBrowserItemDataProcPtr callback, UInt32 rows,
                       UInt32 visibleRows, bool scrolls) {
    if (!list)
        return paramErr;
    DataBrowserCallbacks callbacks{};
    // InitDataBrowserCallbacks reads the version to know which layout to clear, so it has to be
    // set first.
    callbacks.version = kDataBrowserLatestCallbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.u.v1.itemDataCallback = NewDataBrowserItemDataUPP(callback);
    OSStatus err = SetDataBrowserCallbacks(list, &callbacks);
    // Without an array of IDs the browser numbers the new rows from 1 up to the count, which is
    // what AnswerTypeListRow relies on.
    if (err == noErr)
        err = AddDataBrowserItems(list, kDataBrowserNoItem, rows, nullptr,
                                  kDataBrowserItemNoProperty);
    if (err != noErr)
        return err;
    Rect b{};
    GetControlBounds(list, &b);
    // A list 200 wide gets a column of 192 when it scrolls and of 200 when it doesn't.
    const int width = (b.right - b.left) - (scrolls ? 8 : 0);
    err = SetDataBrowserTableViewColumnWidth(list, UInt16(std::max(width, 0)));
    if (err != noErr)
        return err;
    // A list 200 high showing 5 rows gets rows of 200 / 5 - 1 = 39. The floor of 0 keeps a
    // negative height from turning into a huge unsigned one.
    const int height = visibleRows ? (b.bottom - b.top) / int(visibleRows) - 1 : 0;
    return SetDataBrowserTableViewRowHeight(list, UInt16(std::max(height, 0)));
}

void RecordedLayout::Record(WindowRef window, const std::vector<SInt32>& controlIDs) {
    fWindow = window;
    GetWindowBounds(window, kWindowContentRgn, &fContent);
    fControls.clear();
    for (SInt32 id : controlIDs) {
        Rect r{};
        // A control that isn't there is recorded with an empty rectangle, the same answer Bounds
        // gives for an ID that was never recorded.
        if (ControlRef c = CNLControl(window, id))
            GetControlBounds(c, &r);
        fControls.emplace_back(id, r);
    }
}

void RecordedLayout::Restore() const {
    if (!fWindow)
        return;
    // The window comes first, so that whatever its resizing does to the recorded controls is
    // overwritten below.
    SetWindowBounds(fWindow, kWindowContentRgn, &fContent);
    for (const auto& [id, r] : fControls)
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlBounds(c, &r);
}

Rect RecordedLayout::Bounds(SInt32 id) const {
    for (const auto& [cid, r] : fControls)
        if (cid == id)
            return r;
    return Rect{};
}

// Knows three shapes, matched by ratio within 0.001: 640 by 480 gives 240 by 180, 352 by 288 gives
// 240 by 196, and 480 by 640 gives 180 by 240. Other shapes, and a height of 0, give 0 by 0.
void PreviewBoxSize(long workWidth, long workHeight, short* width, short* height) {
    const double ratio = workHeight != 0 ? double(workWidth) / double(workHeight) : 0.0;
    *width = *height = 0;
    if (std::fabs(4.0 / 3.0 - ratio) < 0.001) {
        *width = 240;
        *height = 180;
    } else if (std::fabs(11.0 / 9.0 - ratio) < 0.001) {
        *width = 240;
        *height = 196;
    } else if (std::fabs(0.75 - ratio) < 0.001) {
        *width = 180;
        *height = 240;
    }
}

OSStatus FitPreviewArea(const RecordedLayout& layout, SInt32 boxID,
                        const std::vector<SInt32>& followers) {
    short w = 0, h = 0;
    if (gPreferencesModel)
        PreviewBoxSize(gPreferencesModel->fWorkFileWidth, gPreferencesModel->fWorkFileHeight, &w,
                       &h);
    return FitPreviewAreaTo(layout, boxID, followers, w, h);
}

OSStatus FitPreviewAreaTo(const RecordedLayout& layout, SInt32 boxID,
                          const std::vector<SInt32>& followers, short w, short h) {
    WindowRef window = layout.Window();
    if (!window)
        return paramErr;
    // Starting from the recorded layout keeps repeated calls from adding up their shifts.
    layout.Restore();
    const Rect recorded = layout.Bounds(boxID);
    Rect box{};
    box.top = recorded.top;
    // The box keeps its top and is centred across its recorded width: 240 by 180 in a box from 20
    // to 280 runs from 30 to 270.
    box.left = short(recorded.left + (recorded.right - recorded.left - w) / 2);
    box.right = short(box.left + w);
    box.bottom = short(box.top + h);
    if (ControlRef c = CNLControl(window, boxID))
        SetControlBounds(c, &box);
    // The followers move up by the height the box gave up, or down if it grew: a recorded bottom
    // of 260 and a new one of 190 lift them by 70. They also take on the box's sides.
    const short dy = short(recorded.bottom - box.bottom);
    for (SInt32 id : followers) {
        Rect r = layout.Bounds(id);
        r.left = box.left;
        r.right = box.right;
        r.top = short(r.top - dy);
        r.bottom = short(r.bottom - dy);
        if (ControlRef c = CNLControl(window, id))
            SetControlBounds(c, &r);
    }
    return noErr;
}

OSStatus RunDialogHandler(WindowRef window, const std::function<OSStatus()>& work) noexcept {
    try {
        return work();
    } catch (...) {
        // Has to be called inside the catch block, while the exception is still the current one.
        return ShowCurrentException(window);
    }
}

bool CommandOf(EventRef event, HICommand* command) {
    return GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr,
                             sizeof *command, nullptr, command) == noErr;
}

OSStatus CreateDialogWindow(const char* nibName, const char* windowName, WindowRef* window) {
    IBNibRef nib = nullptr;
    CFStringRef nibText = CreateCFString(nibName);
    OSStatus err = CreateNibReference(nibText, &nib);
    CFRelease(nibText);
    if (err != noErr)
        return err;
    CFStringRef windowText = CreateCFString(windowName);
    err = CreateWindowFromNib(nib, windowText, window);
    CFRelease(windowText);
    // The window no longer needs the nib once it is made, so the reference is dropped on success
    // and failure alike.
    DisposeNibReference(nib);
    return err;
}

void ShowItemMarks(MovieBoxView* box, const StoryBoardItem* item) {
    box->SetTextMark(item->IsText());
    box->SetEffectMark(item->IsEffect());
    box->SetTrimmingMark(item->IsTrim());
    box->SetRotationMark(item->IsRotation());
    box->SetZoomMark(item->IsZoom());
}

// The volume noted here is the one Dispose compares with to tell whether it was changed in the
// meantime.
void PreviewVolume::Shown(Movie movie) {
    if (movie)
        fShown = GetMovieVolume(movie);
}

void PreviewVolume::Apply(Movie movie) {
    if (!movie)
        return;
    SetMovieVolume(movie, fRemembered);
    // Noted as shown too, so that Dispose doesn't take the volume set here for the user's own.
    fShown = fRemembered;
}

void PreviewVolume::Dispose(Movie& movie) {
    if (!movie)
        return;
    // Only a volume the user set is carried on.
    const SInt16 volume = GetMovieVolume(movie);
    if (volume != fShown)
        fRemembered = volume;
    // The volume had to be read before this. Clearing the caller's variable makes a second call do
    // nothing.
    DisposeMovie(movie);
    movie = nullptr;
}

void RegisterRowIcon(IconRefUtility& icon, OSType iconType, const char* file) {
    CFStringRef name = CreateCFString(file);
    try {
        icon.SetIconRefFromAppResoIcnsFile('Cnlm', iconType, name);
    } catch (...) {
        CFRelease(name);
        throw;
    }
    CFRelease(name);
}

OSStatus AnswerTypeListRow(DataBrowserItemID item, DataBrowserPropertyID property,
                           DataBrowserPropertyID column, DataBrowserItemDataRef itemData,
                           Boolean setValue, const TypeListRow* rows, IconRefUtility* icons,
                           UInt32 count) noexcept {
    try {
        if (setValue)
            return noErr;
        if (property != column)
            return errDataBrowserPropertyNotSupported;
        // Rows are numbered from 1, so item 3 uses rows[2] and icons[2]; both arrays must hold at
        // least count entries.
        if (item < 1 || item > count)
            return errDataBrowserItemNotFound;
        CFStringRef text = CreateLocalizedCFString(rows[item - 1].key);
        OSStatus err = SetDataBrowserItemDataText(itemData, text);
        if (text)
            CFRelease(text);
        if (err == noErr)
            err = SetDataBrowserItemDataIcon(itemData, icons[item - 1].GetIconRef());
        return err;
    } catch (...) {
        return errDataBrowserItemNotFound;
    }
}

bool HasKeyboardFocus(WindowRef window, SInt32 id) {
    ControlRef focus = nullptr;
    // The test for a null focus matters: CNLControl gives null for a missing control, and two
    // nulls would compare as equal.
    return GetKeyboardFocus(window, &focus) == noErr && focus && focus == CNLControl(window, id);
}
