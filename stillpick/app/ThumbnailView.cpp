/*
 * Shows a model's stills as a scrolling grid of boxes and turns clicks, keys, the wheel and a
 * contextual menu into changes of selection, check marks, size and rotation. Drawing records which
 * boxes are in view and starts a timer when a picture is missing; a tick makes a few pictures and
 * invalidates the pane, so that the next draw shows them. User actions change the records or the
 * stills and then post a notification, which the view itself observes to refresh its layout,
 * toolbar and item list. Init() must run before the view is used, and keys and wheel arrive only
 * after SetupWindowEventHandler().
 */
#include "stillpick/app/ThumbnailView.h"

#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ControlUtility.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Nibs.h"
#include "stillpick/model/StillpickNotifications.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// Four rows for the four sizes, 0 to 3. The inner braces are QuickDraw Rects, so they read top,
// left, bottom, right, and are relative to the corner of a box. The first one is 4:3 in each row:
// {14, 6, 59, 66} is 60 wide and 45 high.
const ThumbnailViewGeometry gThumbnailViewGeometry4To3[4] = {
    {74, 75, 2006, 2007, 2016, 2017, 2, 2, 1, 1, {14, 6, 59, 66}, {60, 2, 72, 70}, {3, 2, 11, 66}, {2, 57, 12, 67}},
    {94, 95, 2004, 2005, 2014, 2015, 2, 2, 1, 1, {16, 6, 76, 86}, {80, 2, 92, 90}, {4, 2, 12, 66}, {3, 77, 13, 87}},
    {134, 135, 2002, 2003, 2012, 2013, 2, 2, 1, 1, {21, 6, 111, 126}, {120, 2, 132, 130}, {6, 6, 18, 122}, {4, 114, 21, 131}},
    {174, 175, 2000, 2001, 2010, 2011, 2, 2, 1, 1, {27, 6, 147, 166}, {160, 2, 172, 170}, {6, 6, 18, 122}, {5, 150, 22, 167}},
};

namespace {

// Tag under which the control carries a pointer to its view; the help tag callback gets no user
// data and finds the view this way.
constexpr OSType kViewProperty = 'Tviw';
constexpr UInt16 kWheelAxisY = 1;

// Works on a copy because OffsetRect changes its argument, and the geometry rows must stay as they
// are.
Rect Offset(const Rect& r, short h, short v) {
    Rect o = r;
    OffsetRect(&o, h, v);
    return o;
}

} // namespace

// Installs nothing yet; handlers, observer and menu come with Init(). The two models are borrowed:
// the destructor deletes neither.
ThumbnailView::ThumbnailView(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window,
                             const RGBColor* background)
    : ScrollerView(window, kSPQThumbnailViewID, 0, kSPQThumbnailVScrollBarID, 10, 10, background), fModel(model),
      fThumbnailModel(thumbnails) {}

// Takes apart what Init() and SetupWindowEventHandler() attached. Observers and event handlers go
// first, since they hold a raw pointer to this view; the UPPs are disposed of only after the
// handlers that call through them are removed.
ThumbnailView::~ThumbnailView() {
    // The control was given the address of fItems, a member, so the link must be cut before the
    // member goes away.
    if (fControl)
        SetControlItemSource(fControl, nullptr);
    gNotificationCenter.RemoveObserver(this);
    EnableTimer(false);
    RemoveWindowEventHandler();
    if (fControlHandler)
        RemoveEventHandler(fControlHandler);
    HMInstallControlContentCallback(fControl, nullptr);
    DisposeEventHandlerUPP(fControlHandlerUPP);
    DisposeEventHandlerUPP(fWindowHandlerUPP);
    if (fContextualMenu)
        ReleaseMenu(fContextualMenu);
    // Still set if the last help tag was never followed by a dispose request.
    if (fHelpText)
        CFRelease(fHelpText);
    // The size goes back to the preferences here and not in SetThumbnailSize(), so a change made
    // by the user is stored when the view goes away.
    gPreferencesModel.SetThumbanailSize(fThumbnailSize);
}

void ThumbnailView::Init() {
    constexpr const char* kWhere = "ThumbnailView::Init()";
    ScrollerView::Init();
    const long size = gPreferencesModel.GetThumbanailSize();
    // A stored value outside 0 to 3 would index past the geometry rows, so it falls back to size
    // 1.
    fThumbnailSize = SInt32(size >= 0 && size <= 3 ? size : 1);
    fThumbnailModel->SetThumbnailSize((unsigned long)fThumbnailSize);
    IBNibRef nib = nullptr;
    if (OSStatus err = CreateNibReference(CFSTR("thumbnailViewContextualMenu"), &nib))
        throw StillpickException(err, kWhere);
    OSStatus err = CreateMenuFromNib(nib, CFSTR("ContextualMenu"), &fContextualMenu);
    // The nib reference is released before the error test, so that it is freed on both paths.
    DisposeNibReference(nib);
    if (err)
        throw StillpickException(err, kWhere);
    HMInstallControlContentCallback(fControl, ControlHelpTagCallback);
    SetControlItemSource(fControl, &fItems);
    ThumbnailView* self = this;
    // The property's data is the pointer itself, hence the size and the address of self and not of
    // the view.
    if ((err = SetControlProperty(fControl, kSPQApplicationSignature, kViewProperty, sizeof self, &self)))
        throw StillpickException(err, kWhere);
    fControlHandlerUPP = NewEventHandlerUPP(ThumbnailViewEventHandler);
    fWindowHandlerUPP = NewEventHandlerUPP(ThumbnailViewWindowEventHandler);
    const EventTypeSpec clicks[] = {{kEventClassControl, kEventControlClick},
                                    {kEventClassControl, kEventControlContextualMenuClick}};
    // The count 2 must match the length of clicks. Passing this as user data is what lets the
    // static handler reach the view.
    if ((err = InstallEventHandler(GetControlEventTarget(fControl), fControlHandlerUPP, 2, clicks, this, &fControlHandler)))
        throw StillpickException(err, kWhere);
    gNotificationCenter.AddObserver(this, ThumbnailViewNotificationCallback);
    fTimerCenter.Init(false);
    AdjustLayout();
}

// Keys and wheel are taken from the window's target, while clicks come from the control's. An
// earlier handler is removed first, so calling this twice does not make one key press act twice.
void ThumbnailView::SetupWindowEventHandler() {
    RemoveWindowEventHandler();
    const EventTypeSpec events[] = {{kEventClassMouse, kEventMouseWheelMoved},
                                    {kEventClassKeyboard, kEventRawKeyDown},
                                    {kEventClassKeyboard, kEventRawKeyRepeat}};
    if (OSStatus err = InstallEventHandler(GetWindowEventTarget(fWindow), fWindowHandlerUPP, 3, events, this,
                                           &fWindowHandler))
        throw StillpickException(err, "ThumbnailView::SetupWindowEventHandler()");
}

// Clearing the reference allows repeated calls, which happen: both the set-up and the destructor
// call this, whether or not a handler is installed.
void ThumbnailView::RemoveWindowEventHandler() {
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    fWindowHandler = nullptr;
}

// The early return keeps the view registered at most once, although one draw can ask for the timer
// again for each missing picture.
void ThumbnailView::EnableTimer(bool enable) {
    if (enable == fTimerEnabled)
        return;
    if (enable)
        fTimerCenter.AddObserver(this, ThumbnailViewTimerCallback);
    else
        fTimerCenter.RemoveObserver(this);
    fTimerEnabled = enable;
}

// Ignores an index above 3; a negative number converted to unsigned is huge and is ignored as
// well.
void ThumbnailView::SetThumbnailSize(unsigned long index) {
    if (index > 3)
        return;
    fThumbnailSize = SInt32(index);
    fThumbnailModel->SetThumbnailSize(index);
    // Frames that failed at the old size get another try at the new one. The observer does not
    // clear this set for a size change, so it has to happen here.
    fFailed.clear();
    AdjustLayout();
    InvalidateContents();
    gNotificationCenter.PostNotification(kSPQNotificationChangeSize);
}

// Converts a global point to pane coordinates, in which the boxes are laid out. GlobalToLocal
// works on the current port, so the window's port is set for the call and the former one restored.
// With the window's content at h 100 and the pane at 20 within it, a global h of 130 becomes 10.
Point ThumbnailView::PaneLocal(Point global) const {
    Point local = global;
    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPortWindowPort(fWindow);
    GlobalToLocal(&local);
    SetPort(saved);
    const Rect b = GetViewBounds();
    local.h = SInt16(local.h - b.left);
    local.v = SInt16(local.v - b.top);
    return local;
}

long ThumbnailView::GetThumbnailSize() const { return fThumbnailModel->GetThumbnailSize(); }

// Gives null for an index out of range. Loops that stay below RecordCount() rely on that bound and
// do not test the result.
MVModelThumbnail* ThumbnailView::Record(long index) const {
    return index >= 0 && index < RecordCount() ? fThumbnailModel->GetModelThumbnailByIndex(index) : nullptr;
}

// The two lists can differ in length, so the shorter one is the limit for which an index is valid
// in both: 12 stills with 10 thumbnails give 10.
long ThumbnailView::RecordCount() const {
    return std::min(fThumbnailModel->GetThumbnailItemCount(), fModel->GetStillItemCount());
}

// Counts whole boxes only; a step is a box plus its gap. With a margin of 2, a step of 100 and a
// pane 330 wide, (330 - 2) / 100 gives 3. The result is 0 for a pane too narrow for one box, so
// callers must test for that or raise it to 1 before dividing.
long ThumbnailView::GetItemColumnCountInOneRow() const {
    const Rect b = GetViewBounds();
    const long columns = (b.right - b.left - Row().leftMargin) / (Row().boxWidth + Row().hGap);
    return columns > 0 ? columns : 0;
}

// Counts a partly visible row as a whole one: 250 of space with a step of 100 gives 3. HandleKey()
// takes its page length from this.
long ThumbnailView::GetItemRowCountInOneColumn() const {
    const Rect b = GetViewBounds();
    const long step = Row().boxHeight + Row().vGap;
    const long space = b.bottom - b.top - Row().topMargin;
    return space / step + (space % step ? 1 : 0);
}

// Rows are rounded up, so 10 items in 4 columns take 3 rows. With no column the height is 0, which
// also avoids the division by zero.
void ThumbnailView::GetViewSize(long* width, long* height) {
    const long c = GetItemColumnCountInOneRow();
    const long n = RecordCount();
    *width = 2 * Row().leftMargin + (Row().boxWidth + Row().hGap) * c;
    *height = c > 0 ? 2 * Row().topMargin + (Row().boxHeight + Row().vGap) * (n / c + (n % c ? 1 : 0)) : 0;
}

// Index of the first box in the topmost row that is in view. Scrolled by 250 with a top margin of
// 10 and a step of 100, the row is 2, and with 4 columns the index is 8. The clamp keeps the row
// from going negative when the scroll position lies within the margin or above it.
long ThumbnailView::GetFirstDisplayNumber() const {
    const long c = GetItemColumnCountInOneRow();
    if (c == 0)
        return 0;
    long row = (fScrollV - Row().topMargin) / (Row().boxHeight + Row().vGap);
    row = std::max(0L, std::min(row, fModel->GetStillItemCount()));
    return row * c;
}

long ThumbnailView::GetLastDisplayNumber() const {
    const long c = GetItemColumnCountInOneRow();
    // Paired with the 0 from GetFirstDisplayNumber(), -1 makes a loop from first to last run zero
    // times.
    if (c == 0)
        return -1;
    const Rect b = GetViewBounds();
    const long bottom = fScrollV + (b.bottom - b.top);
    const long step = Row().boxHeight + Row().vGap;
    // Rounds up to the row after the last visible one, and the index returned is that row's first
    // box. With the pane's bottom at 550, a margin of 10 and a step of 100 the row is 6, which
    // starts at 610. The range can thus include one box below the pane, which drawing skips by its
    // SectRect test.
    long row = (bottom - Row().topMargin + step - 1) / step;
    row = std::max(0L, std::min(row, fModel->GetStillItemCount()));
    return std::min(row * c, RecordCount() - 1);
}

// Places a box in pane coordinates: the remainder gives the column and the quotient the row, so
// index 9 with 4 columns lies in column 1 of row 2. originV is passed in because hit testing needs
// the drawn position while other callers need the current scroll position.
void ThumbnailView::GetItemBounds(long index, long originV, Rect* r) const {
    const long c = std::max(1L, GetItemColumnCountInOneRow());
    const long left = Row().leftMargin + (Row().boxWidth + Row().hGap) * (index % c);
    const long top = Row().topMargin + (Row().boxHeight + Row().vGap) * (index / c) - originV;
    // A Rect holds 16-bit values. Without the clamp, a box far down a long list would wrap around
    // and could land inside the pane; clamped, it collapses to zero height and intersects nothing.
    SetRect(r, short(left), short(std::max(-32000L, std::min(32000L, top))), short(left + Row().boxWidth),
            short(std::max(-32000L, std::min(32000L, top + Row().boxHeight))));
}

void ThumbnailView::GetCheckBounds(long index, long originV, Rect* r) const {
    Rect box;
    GetItemBounds(index, originV, &box);
    *r = Offset(Row().check, box.left, box.top);
}

// The caller owns the string and must release it. Minutes are not carried into hours: 75.5 seconds
// gives "1:15.50" and 3725 gives "62:05.00".
CFStringRef ThumbnailView::CreateFormatedTimeText(double seconds) {
    const long s = long(seconds);
    // The cast truncates, so the small addition keeps a product such as 28.99999999, left by
    // floating-point rounding, from being shown as 28 instead of 29.
    const long hundredths = long((seconds - double(s)) * 100.0 + 1e-6);
    char text[64];
    std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", s / 60, s % 60, hundredths);
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

void ThumbnailView::DrawScrollerContents(const LongRect*, long, long scrollV) {
    // Remembered for GetSelectedItem(), so that a click is matched against the boxes as last
    // drawn.
    fDrawnOriginV = scrollV;
    const long c = GetItemColumnCountInOneRow();
    if (c == 0 || RecordCount() == 0) {
        // An empty range stops DoMakeThumbnails() from working on indexes of an earlier draw.
        fMakeIndex = fLastDisplayIndex = -1;
        return;
    }
    const Rect pane = GetViewBounds();
    Rect clip{0, 0, SInt16(pane.bottom - pane.top), SInt16(pane.right - pane.left)};
    QDPicture box(Row().boxPict), selected(Row().selectedPict), checked(Row().checkedPict),
        unchecked(Row().uncheckedPict);
    const long first = GetFirstDisplayNumber(), last = GetLastDisplayNumber();
    // Each draw restarts the making range at the first box in view, so that pictures on screen
    // come before those scrolled away.
    fMakeIndex = first;
    fLastDisplayIndex = last;
    for (long i = first; i <= last; ++i) {
        Rect r;
        GetItemBounds(i, scrollV, &r);
        Rect meet;
        if (!SectRect(&r, &clip, &meet))
            continue;
        // May be null; the box and its number are then still drawn, with an unchecked mark and no
        // time.
        StillItem* still = fModel->GetStillItemAtIndex(i);
        MVModelThumbnail* record = Record(i);
        (record && record->GetSelected() ? selected : box).Draw(r.left, r.top, &clip);
        const Rect check = Offset(Row().check, r.left, r.top);
        (still && still->GetFrame()->GetCheck() ? checked : unchecked).Draw(check.left, check.top, &clip);
        char number[24];
        std::snprintf(number, sizeof number, "%ld", i + 1);
        CFStringRef n = CFStringCreateWithCString(nullptr, number, kCFStringEncodingUTF8);
        const Rect numberBox = Offset(Row().number, r.left, r.top);
        QDTextBox(&numberBox).DrawText(n, kThemeSmallSystemFont, IsActive() ? kThemeStateActive : kThemeStateInactive,
                                       teFlushLeft, false);
        CFRelease(n);
        if (still) {
            CFStringRef t = CreateFormatedTimeText(still->GetFrame()->GetTime());
            const Rect timeBox = Offset(Row().time, r.left, r.top);
            QDTextBox(&timeBox).DrawText(t, kThemeSmallSystemFont,
                                         IsActive() ? kThemeStateActive : kThemeStateInactive, teFlushRight, false);
            CFRelease(t);
        }
        const Rect picture = Offset(Row().picture, r.left, r.top);
        if (!SectRect(&picture, &clip, &meet))
            continue;
        if (PixMapHandle pixmap = fThumbnailModel->GetThumbnail(i)) {
            // Same size as the destination, so the picture is copied from the pixmap's corner
            // without scaling.
            const Rect source{0, 0, SInt16(picture.bottom - picture.top), SInt16(picture.right - picture.left)};
            // CopyBits tints its result with the port's foreground and background colours; black
            // on white leaves the picture's colours as they are.
            QDSetColor colours(&kSPQColorBlack, &kSPQColorWhite);
            CopyBits(reinterpret_cast<const BitMap*>(*pixmap), GetPortBitMapForCopyBits(GetWindowPort(fWindow)),
                     &source, &picture, srcCopy, nullptr);
        } else if (!fFailed.count(i)) {
            // Frames that already failed are left out, as they would otherwise start the timer
            // again on each draw.
            EnableTimer(true);
        }
    }
    ValidateContents();
}

// Makes at most five pictures per call, to keep a tick short, and returns how many it made. With
// eight frames waiting from index 0, one call makes 0 to 4 and leaves fMakeIndex at 5. A call that
// makes none turns the timer off; otherwise the redraw it asks for turns the timer on again if
// pictures are still missing.
long ThumbnailView::DoMakeThumbnails() {
    if (fMakeIndex < 0 || fLastDisplayIndex < 0)
        return 0;
    long made = 0;
    long i = fMakeIndex;
    for (; i <= fLastDisplayIndex && i < RecordCount(); ++i) {
        if (fFailed.count(i))
            continue;
        bool ok = false;
        try {
            ok = fThumbnailModel->MakeThumbnail(i);
        } catch (...) {
            // A frame that cannot be made stays without a picture; the tick goes on.
            fFailed.insert(i);
            continue;
        }
        if (ok && ++made == 5) {
            // The break skips the loop's own increment; without this line the next tick would
            // start on the frame just made.
            ++i;
            break;
        }
    }
    fMakeIndex = i;
    if (made == 0)
        EnableTimer(false);
    else
        InvalidateContents();
    return made;
}

// Finds the box under a pane-local point, whether or not it is selected, and returns its index, or
// -1 for a gap or an empty area. Both outputs are optional and are reset first, so on a miss they
// hold an empty Rect and false.
long ThumbnailView::GetSelectedItem(Point p, Rect* boxOut, unsigned char* inCheckBox) const {
    if (boxOut)
        SetRect(boxOut, 0, 0, 0, 0);
    if (inCheckBox)
        *inCheckBox = false;
    if (GetItemColumnCountInOneRow() == 0)
        return -1;
    const long first = GetFirstDisplayNumber(), last = GetLastDisplayNumber();
    for (long i = first; i <= last; ++i) {
        Rect r;
        GetItemBounds(i, fDrawnOriginV, &r);
        if (!PtInRect(p, &r))
            continue;
        if (boxOut)
            *boxOut = r;
        if (inCheckBox) {
            Rect check;
            GetCheckBounds(i, fDrawnOriginV, &check);
            *inCheckBox = PtInRect(p, &check);
        }
        return i;
    }
    return -1;
}

// Gives the lowest and highest selected index, or -1 for both if nothing is selected. Items
// between the two need not be selected.
void ThumbnailView::FirstLast(long* first, long* last) const {
    *first = *last = -1;
    for (long i = 0; i < RecordCount(); ++i)
        if (Record(i)->GetSelected()) {
            if (*first < 0)
                *first = i;
            *last = i;
        }
}

// The range is inclusive and clipped to the records, and items outside it keep their state. A
// range with from above to changes nothing, which HandleMouseClick() uses on purpose.
void ThumbnailView::Select(long from, long to, bool selected) {
    for (long i = std::max(0L, from); i <= to && i < RecordCount(); ++i)
        Record(i)->SetSelected(selected);
}

void ThumbnailView::ClearSelection() { Select(0, RecordCount() - 1, false); }

// Describes the records as control items, for instance "Frame 3, 1:15.50". A record without a
// still gets no time and cannot be checked.
std::vector<ControlItem> ThumbnailView::Items() {
    std::vector<ControlItem> out;
    const Rect pane = GetViewBounds();
    for (long i = 0; i < RecordCount(); ++i) {
        ControlItem item;
        item.name = "Frame " + std::to_string(i + 1);
        const StillItem* still = fModel->GetStillItemAtIndex(i);
        if (still) {
            if (CFStringRef time = CreateFormatedTimeText(still->GetFrame()->GetTime())) {
                char buffer[64];
                if (CFStringGetCString(time, buffer, sizeof buffer, kCFStringEncodingUTF8))
                    item.name += std::string(", ") + buffer;
                CFRelease(time);
            }
            item.checkable = true;
            item.checked = still->GetFrame()->GetCheck();
        }
        GetItemBounds(i, fScrollV, &item.bounds);
        // Moves the bounds from pane coordinates to those of GetViewBounds().
        OffsetRect(&item.bounds, pane.left, pane.top);
        item.selected = Record(i)->GetSelected();
        out.push_back(item);
    }
    return out;
}

// As a click on the thumbnail selects it (Shift: as far as the anchor).
void ThumbnailView::SelectItem(size_t index, bool extend) {
    const long hit = long(index);
    if (hit >= RecordCount())
        return;
    long from = hit, to = hit;
    // The anchor stays put while extending, so the range pivots on it: with anchor 3, item 7
    // selects 3 to 7 and then item 1 selects 1 to 3. Without extension, or with no anchor yet, the
    // item becomes the anchor.
    if (extend && fAnchor >= 0) {
        from = std::min(hit, fAnchor);
        to = std::max(hit, fAnchor);
    } else {
        fAnchor = hit;
    }
    ClearSelection();
    Select(from, to, true);
    BringIntoView(hit);
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
}

// As a click on its check box: the thumbnail alone is chosen, then checked or cleared.
void ThumbnailView::ToggleItem(size_t index) {
    const long hit = long(index);
    if (hit >= RecordCount())
        return;
    // An item that is already selected keeps the whole selection, and HandleCheckBox() then
    // changes all of it together.
    if (!Record(hit)->GetSelected()) {
        ClearSelection();
        Select(hit, hit, true);
        fAnchor = hit;
    }
    HandleCheckBox();
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
}

// Checks the whole selection unless all of it is checked already, in which case it clears it.
// Marks of on, off, on become all on, and a second call turns them all off. It posts nothing:
// callers send the update themselves, once their selection changes are done too.
void ThumbnailView::HandleCheckBox() {
    bool any = false, all = true;
    for (long i = 0; i < RecordCount(); ++i)
        if (Record(i)->GetSelected()) {
            any = true;
            all = all && fModel->GetStillItemAtIndex(i)->GetFrame()->GetCheck();
        }
    if (!any)
        return;
    for (long i = 0; i < RecordCount(); ++i)
        if (Record(i)->GetSelected())
            fModel->GetStillItemAtIndex(i)->GetFrame()->SetCheck(!all);
}

// Returns false only when there are no records, which the event handler reports as not handled.
// Clicks outside any box count as handled and drop the selection.
bool ThumbnailView::HandleMouseClick(Point, Point local, unsigned long modifiers, unsigned long, bool contextual) {
    if (RecordCount() == 0)
        return false;
    unsigned char inCheck = false;
    const long hit = GetSelectedItem(local, nullptr, &inCheck);
    long first = -1, last = -1;
    FirstLast(&first, &last);
    if (hit < 0) {
        fAnchor = -1;
        // The update is posted only if there was a selection to drop, which spares a refresh for
        // idle clicks.
        if (first >= 0) {
            ClearSelection();
            gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
        }
        return true;
    }
    // Keeps a multiple selection when the menu is opened on one of its items, so that the menu's
    // commands apply to all of it.
    if (contextual && Record(hit)->GetSelected())
        return true;
    if ((modifiers & cmdKey) && !contextual) {
        const bool was = Record(hit)->GetSelected();
        // The item joins the selection for a moment so that HandleCheckBox() includes it. The
        // toggle below then goes by the state before the click, so an item that was selected ends
        // up deselected, with its mark changed all the same.
        if (inCheck) {
            Record(hit)->SetSelected(true);
            HandleCheckBox();
        }
        Record(hit)->SetSelected(!was);
        fAnchor = hit;
        gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
        return true;
    }
    long from = hit, to = hit;
    // Adds the items between anchor and click to the existing selection, leaving out the anchor
    // itself: anchor 3 and a click on 7 select 4 to 7. The click then becomes the new anchor,
    // unlike in SelectItem(). With nothing selected, a Shift click is ignored.
    if ((modifiers & shiftKey) && !contextual) {
        if (first < 0)
            return true;
        if (hit < fAnchor) {
            from = hit;
            to = fAnchor - 1;
        } else if (hit > fAnchor) {
            from = fAnchor + 1;
            to = hit;
        } else {
            from = 0;
            to = -1;
        }
    } else {
        ClearSelection();
    }
    Select(from, to, true);
    if (inCheck && !contextual)
        HandleCheckBox();
    fAnchor = hit;
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
    return true;
}

// The click is handled first, so that the menu's marks, enabled items and commands match the
// selection it leaves behind.
OSStatus ThumbnailView::HandleContextualMenu(Point global, Point local) {
    enum : MenuItemIndex { kRotate = 1, kSize = 3, kCheck = 5, kUncheck = 6, kClearPrev = 9, kClearNext = 10 };
    constexpr MenuID kRotateMenuID = 1901, kSizeMenuID = 1902;
    constexpr UInt32 kNoHelpItem = 2;  // the menu without its help item
    if (RecordCount() == 0 || !fContextualMenu)
        return noErr;
    HandleMouseClick(global, local, 0, 1, true);
    const long over = GetSelectedItem(local, nullptr, nullptr);
    // The menu shows over the selection as it now is.
    DrawContents();
    ValidateContents();
    MenuRef rotate = nullptr, size = nullptr;
    GetMenuItemHierarchicalMenu(fContextualMenu, kRotate, &rotate);
    GetMenuItemHierarchicalMenu(fContextualMenu, kSize, &size);
    for (MenuItemIndex i = 1; rotate && i <= 3; ++i)
        CheckMenuItem(rotate, i, fModel->GetRotationType() == i);
    // Sizes count from 0 and menu items from 1, hence the added 1; the rotation type already
    // counts from 1 and is compared directly.
    for (MenuItemIndex i = 1; size && i <= 4; ++i)
        CheckMenuItem(size, i, fThumbnailSize + 1 == i);
    long stills = 0, selected = 0;
    unsigned char first = false, last = false;
    GetThumbnailStatus(&stills, &selected, &first, &last);
    const bool onBox = over >= 0;
    auto enable = [&](MenuItemIndex item, bool on) {
        if (on)
            EnableMenuItem(fContextualMenu, item);
        else
            DisableMenuItem(fContextualMenu, item);
    };
    enable(kCheck, onBox);
    enable(kUncheck, onBox);
    // There is nothing before a selection that includes the first frame, and nothing after one
    // that includes the last.
    enable(kClearPrev, onBox && !first);
    enable(kClearNext, onBox && !last);
    UInt32 type = 0;
    MenuID menuID = 0;
    MenuItemIndex item = 0;
    const OSStatus err = ContextualMenuSelect(fContextualMenu, global, false, kNoHelpItem, nullptr, nullptr,
                                              &type, &menuID, &item);
    // Also taken when the menu is dismissed without a choice; the event handler turns it into not
    // handled.
    if (err != noErr)
        return err;
    if (menuID == kRotateMenuID && item >= 1 && item <= 3) {
        // Choosing the current value again does nothing, which avoids needless updates.
        if (fModel->GetRotationType() != item)
            fModel->SetRotationType(item);
    } else if (menuID == kSizeMenuID && item >= 1 && item <= 4) {
        if (fThumbnailSize != item - 1)
            SetThumbnailSize(item - 1);
    } else if (item == kCheck || item == kUncheck) {
        for (long i = 0; i < RecordCount(); ++i)
            if (Record(i)->GetSelected())
                fModel->GetStillItemAtIndex(i)->GetFrame()->SetCheck(item == kCheck);
        gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
    }
    return noErr;
}

// Scrolls only if the box is cut off, and then by more than the minimum: a box above the pane is
// brought to its bottom edge and one below to its top edge. With a pane 300 high, a box at 280 to
// 380 scrolls by 280, and one at -100 to 0 scrolls by -300.
void ThumbnailView::BringIntoView(long index) {
    Rect r;
    GetItemBounds(index, fScrollV, &r);
    const Rect b = GetViewBounds();
    const long height = b.bottom - b.top;
    if (r.top < 0)
        ScrollBy(0, r.bottom - height);
    else if (r.bottom > height)
        ScrollBy(0, r.top);
}

// Takes Mac virtual key codes: 49 is Space, 115 Home, 119 End, 116 and 121 Page Up and Page Down,
// 123 to 126 the arrows left, right, down and up. Keys other than Space move from an existing
// selection and do nothing without one.
OSStatus ThumbnailView::HandleKey(UInt32 keyCode, UInt32 modifiers) {
    const long n = RecordCount();
    if (n == 0)
        return noErr;
    if (keyCode == 49) {
        HandleCheckBox();
        gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
        return noErr;
    }
    long first = -1, last = -1;
    FirstLast(&first, &last);
    if (first < 0)
        return noErr;
    // The column count is raised to 1 so that a very narrow pane still gives a usable step. A page
    // is 12 items for 4 columns and 3 rows.
    const long c = std::max(1L, GetItemColumnCountInOneRow()), page = c * GetItemRowCountInOneColumn();
    long target = 0;
    // Tells which end of the selection the move starts from: backward keys start at the first
    // selected item, forward keys at the last. Shift fills the stretch from that end to the
    // target.
    bool fromFirst = true;
    switch (keyCode) {
    case 115: if (first == 0) return noErr; target = 0; break;
    case 119: if (last == n - 1) return noErr; target = n - 1; fromFirst = false; break;
    case 116: target = first - page; if (target < 0) return noErr; break;
    case 121: target = last + page; fromFirst = false; if (target > n - 1) return noErr; break;
    case 123: if (first == 0) return noErr; target = first - 1; break;
    case 124: if (last == n - 1) return noErr; target = last + 1; fromFirst = false; break;
    // A step past either end is dropped, not shortened. With 4 columns, Up from item 10 goes to 6,
    // but from item 2 it does nothing.
    case 126: target = first - c; if (target < 0) return noErr; break;
    case 125: target = last + c; fromFirst = false; if (target > n - 1) return noErr; break;
    default: return noErr;
    }
    if (modifiers & shiftKey) {
        if (fromFirst)
            Select(target, first, true);
        else
            Select(last, target, true);
    } else {
        ClearSelection();
        Select(target, target, true);
    }
    if (keyCode == 115)
        ScrollAt(0, 0);
    else if (keyCode == 119)
        ScrollAt(0, -1);
    else
        BringIntoView(target);
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
    return noErr;
}

// Any output may be null. The still count comes from the full model and can exceed the number of
// records, while the selection is counted over the records.
void ThumbnailView::GetThumbnailStatus(long* stills, long* selected, unsigned char* firstSelected,
                                       unsigned char* lastSelected) const {
    long count = 0;
    for (long i = 0; i < RecordCount(); ++i)
        count += Record(i)->GetSelected() ? 1 : 0;
    if (stills)
        *stills = fModel->GetStillItemCount();
    if (selected)
        *selected = count;
    if (firstSelected)
        *firstSelected = RecordCount() > 0 && Record(0)->GetSelected();
    // The last record counts as the last still only when both lists have the same length. With 12
    // stills and 10 thumbnails, selecting the tenth gives false, as two stills follow it.
    if (lastSelected)
        *lastSelected = RecordCount() > 0 && Record(RecordCount() - 1)->GetSelected() &&
                        fThumbnailModel->GetThumbnailItemCount() == fModel->GetStillItemCount();
}

void ThumbnailView::UpdateToolBarButtons() {
    // One row per state and one column per button, in the order of ids: check all, clear all,
    // clear previous, clear next. The rows stand for no stills, nothing selected, first and last
    // selected, first only, last only, and neither.
    static const unsigned char kStates[6][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0},
                                                {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
    long stills = 0, selected = 0;
    unsigned char first = 0, last = 0;
    GetThumbnailStatus(&stills, &selected, &first, &last);
    // The tests run in order, so the pair of first and last must come before either alone. Ten
    // stills with just the third selected give state 5, which enables all four buttons.
    const int state = stills == 0 ? 0 : selected == 0 ? 1 : (first && last) ? 2 : first ? 3 : last ? 4 : 5;
    const SInt32 ids[4] = {kSPQToolBarCheckAllButtonID, kSPQToolBarClearAllButtonID, kSPQToolBarClearPreviousButtonID,
                           kSPQToolBarClearNextButtonID};
    for (int i = 0; i < 4; ++i) {
        ControlID id{kSPQApplicationSignature, ids[i]};
        if (OSErr err = ControlUtility::EnableDisableControl(fWindow, &id, kStates[state][i], 1))
            throw StillpickException(err, "ThumbnailView::UpdateToolBarButtons()");
    }
}

// The code is a set of bits, so one call can pass through several of these branches. The
// thumbnails are updated before the layout because the content height depends on their number.
void ThumbnailView::ThumbnailViewNotificationCallback(const void* owner, unsigned long code) {
    auto* view = const_cast<ThumbnailView*>(static_cast<const ThumbnailView*>(owner));
    // After a change to the model, frames that failed before may succeed, so they are tried again.
    if (code & kSPQNotificationUpdateModel)
        view->fFailed.clear();
    if (code & (kSPQNotificationUpdateModel | kSPQNotificationChangeSize | kSPQNotificationChangeRotation)) {
        view->fThumbnailModel->UpdateThumbnails();
        view->AdjustLayout();
        view->InvalidateContents();
    }
    if (code & kSPQNotificationUpdateModel)
        view->UpdateToolBarButtons();
    if (code & (kSPQNotificationUpdateModel | kSPQNotificationChangeSize | kSPQNotificationAppendThumbnail))
        ControlItemsChanged(view->fControl);
    // The combined code also contains the append bit, but a general refresh must not move the
    // user's scroll position.
    if ((code & kSPQNotificationAppendThumbnail) && code != kSPQNotificationAll)
        view->ScrollAt(0, -1);
}

void ThumbnailView::ThumbnailViewTimerCallback(const void* owner, unsigned long code) {
    if (code == kNotificationTimerTick)
        const_cast<ThumbnailView*>(static_cast<const ThumbnailView*>(owner))->DoMakeThumbnails();
}

// Called by the Carbon Event Manager, through which no C++ exception may pass, so errors are shown
// here and the event is reported as not handled.
OSStatus ThumbnailView::ThumbnailViewEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* view = static_cast<ThumbnailView*>(data);
    try {
        if (GetEventKind(event) == kEventControlContextualMenuClick) {
            Point where{};
            GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr, &where);
            // From 10.2 on the location comes window-local.
            if (gQRDSystemVersion > 0x101F) {
                // LocalToGlobal uses the current port and its origin, so the window's port is set
                // and the origin zeroed for the conversion.
                QDSetCurrentPort port(GetWindowPort(view->fWindow), nullptr);
                QDViewCoordinator origin(nullptr, 0, 0);
                LocalToGlobal(&where);
            }
            return view->HandleContextualMenu(where, view->PaneLocal(where)) == noErr ? OSStatus(noErr)
                                                                                      : eventNotHandledErr;
        }
        if (GetEventKind(event) != kEventControlClick)
            return eventNotHandledErr;
        Point global{};
        UInt32 modifiers = 0, clicks = 0;
        GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof global, nullptr, &global);
        GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
        GetEventParameter(event, kEventParamClickCount, typeUInt32, nullptr, sizeof clicks, nullptr, &clicks);
        const Point local = view->PaneLocal(global);
        return view->HandleMouseClick(global, local, modifiers, clicks, false) ? OSStatus(noErr) : eventNotHandledErr;
    } catch (...) {
        ShowCurrentException(view->fWindow);
    }
    return eventNotHandledErr;
}

OSStatus ThumbnailView::ThumbnailViewWindowEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* view = static_cast<ThumbnailView*>(data);
    try {
        const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
        if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
            UInt32 code = 0, modifiers = 0;
            GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
            GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
            // An error is thrown only to reach the catch below, which shows it in the window.
            if (OSStatus err = view->HandleKey(code, modifiers))
                throw StillpickException(err, nullptr);
            return noErr;
        }
        if (cls == kEventClassMouse && kind == kEventMouseWheelMoved) {
            UInt16 axis = 1;
            SInt32 delta = 0;
            UInt32 modifiers = 0;
            GetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof axis, nullptr, &axis);
            // Horizontal wheel movement is left to other handlers.
            if (axis != kWheelAxisY)
                return eventNotHandledErr;
            GetEventParameter(event, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof delta, nullptr, &delta);
            GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
            // A positive delta means scrolling up, towards a smaller position, hence the minus
            // sign. With a unit of 10, a delta of 3 gives -30, or -300 with the Option key. The
            // next line limits the result to 16 bits, as a plain cast could reverse its direction.
            long step = -long(delta) * view->fScrollUnitV * ((modifiers & optionKey) ? 10 : 1);
            view->ScrollBy(0, SInt16(std::max(-32768L, std::min(32767L, step))));
            return noErr;
        }
    } catch (...) {
        ShowCurrentException(view->fWindow);
    }
    return eventNotHandledErr;
}

// Supplies the tag for the thumbnail under the pointer, its number and time on two lines. A result
// of 1 means no tag, as over a gap.
OSStatus ThumbnailView::ControlHelpTagCallback(ControlRef control, Point global, HMContentRequest request,
                                               HMContentProvidedType* provided, HMHelpContentRec* content) {
    try {
        ThumbnailView* view = nullptr;
        if (GetControlProperty(control, kSPQApplicationSignature, kViewProperty, sizeof view, nullptr, &view) || !view)
            return 1;
        // Ends the life of the text handed out below; clearing the pointer keeps the destructor
        // from releasing it a second time.
        if (request == kHMDisposeContent) {
            if (view->fHelpText)
                CFRelease(view->fHelpText);
            view->fHelpText = nullptr;
            return noErr;
        }
        const Point local = view->PaneLocal(global);
        const Rect b = view->GetViewBounds();
        Rect box;
        const long hit = view->GetSelectedItem(local, &box, nullptr);
        StillItem* still = hit >= 0 ? view->fModel->GetStillItemAtIndex(hit) : nullptr;
        if (!still)
            return 1;
        CFStringRef time = CreateFormatedTimeText(still->GetFrame()->GetTime());
        char number[24];
        std::snprintf(number, sizeof number, "%ld\n", hit + 1);
        CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
        CFStringAppendCString(text, number, kCFStringEncodingUTF8);
        CFStringAppend(text, time);
        CFRelease(time);
        if (view->fHelpText)
            CFRelease(view->fHelpText);
        // The view keeps ownership of the text, because the content record refers to it after this
        // call returns.
        view->fHelpText = text;
        // Global minus local is the distance from pane to screen coordinates, which the hot
        // rectangle needs. A pointer at global 130 and local 10 shifts the box by 120.
        OffsetRect(&box, SInt16(b.left + global.h - local.h - b.left), SInt16(b.top + global.v - local.v - b.top));
        content->version = kMacHelpVersion;
        content->tagSide = 19;
        content->absHotRect = box;
        content->content[0].contentType = kHMCFStringContent;
        content->content[0].u.tagCFString = text;
        content->content[1].contentType = kHMNoContent;
        *provided = kHMContentProvided;
        return noErr;
    } catch (...) {
        // This frame shows no help tag; the thumbnail itself is untouched.
        return 1;
    }
}
