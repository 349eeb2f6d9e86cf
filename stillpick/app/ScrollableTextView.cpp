/*
 * Keeps a list of text lines and draws them as rows in a scrolling pane. Adding or clearing lines
 * changes the array and tells the control its text, but leaves the bars and the pane's size alone
 * until AdjustLayout measures everything again. AdjustLayout shows or hides each bar, which
 * resizes the pane, then fits the bars to it; a window bounds event repeats just that fitting.
 * Measuring and drawing both use LineBox, so the scroll range agrees with the drawn rows. Init
 * creates the array, so it has to run before lines are added.
 */
#include "stillpick/app/ScrollableTextView.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/CFText.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/ControlItems.h"

#include <string>
#include <vector>

namespace {

// Shows or hides one bar; the pane grows over the bar's place while it is hidden and gives the
// place back when it shows again. The flag remembers a grown pane, so laying out twice changes
// nothing.
void ShowHideBar(ControlRef pane, ControlRef bar, bool show, bool horizontal, bool& grown) {
    if (!bar || !pane)
        return;
    Rect b;
    GetControlBounds(bar, &b);
    // The bar's thickness is what the pane gains or loses: its height for the horizontal bar, its
    // width for the vertical one. A bar 15 high lets a pane with bottom 200 reach 215 while hidden
    // and brings it back to 200 when shown.
    const SInt16 size = horizontal ? SInt16(b.bottom - b.top) : SInt16(b.right - b.left);
    Rect p;
    GetControlBounds(pane, &p);
    if (show && !IsControlVisible(bar)) {
        ShowControl(bar);
        // A bar can have been hidden without the pane growing over it, for instance from the
        // start; shrinking then would make the pane smaller than it was laid out.
        if (grown) {
            if (horizontal)
                p.bottom = SInt16(p.bottom - size);
            else
                p.right = SInt16(p.right - size);
            SetControlBounds(pane, &p);
        }
        grown = false;
    } else if (!show && IsControlVisible(bar)) {
        HideControl(bar);
        if (!grown) {
            if (horizontal)
                p.bottom = SInt16(p.bottom + size);
            else
                p.right = SInt16(p.right + size);
            SetControlBounds(pane, &p);
        }
        grown = true;
    }
}

} // namespace

ScrollableTextView::ScrollableTextView(WindowRef window, unsigned long paneID, unsigned long hBarID,
                                       unsigned long vBarID)
    : ScrollerView(window, long(paneID), long(hBarID), long(vBarID), kSPQTextScrollUnitH, kSPQTextScrollUnitV,
                   &kSPQColorWhite) {}

ScrollableTextView::~ScrollableTextView() {
    // The handler goes before its UPP, because a bounds event must not be dispatched through a
    // disposed pointer.
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    DisposeEventHandlerUPP(fWindowHandlerUPP);
    if (fTextLines)
        CFRelease(fTextLines);
}

void ScrollableTextView::Init() {
    ScrollerView::Init();
    // The array retains each line and releases it on removal, so a caller of AddTextLine still
    // releases its own reference.
    fTextLines = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    fWindowHandlerUPP = NewEventHandlerUPP(ScrollableTextViewEventHandler);
    const EventTypeSpec bounds{kEventClassWindow, kEventWindowBoundsChanged};
    const OSStatus err =
        InstallEventHandler(GetWindowEventTarget(fWindow), fWindowHandlerUPP, 1, &bounds, this, &fWindowHandler);
    if (err != noErr)
        throw StillpickException(err, nullptr);
}

void ScrollableTextView::AddTextLine(CFStringRef line) {
    if (fTextLines && line)
        CFArrayAppendValue(fTextLines, line);
    TellDrawnText();
}

void ScrollableTextView::RemoveAllTextLines() {
    if (fTextLines)
        CFArrayRemoveAllValues(fTextLines);
    TellDrawnText();
}

void ScrollableTextView::TellDrawnText() {
    if (!fControl)
        return;
    std::vector<std::string> lines;
    for (CFIndex i = 0, n = GetTextLineCount(); i < n; ++i)
        lines.push_back(StdString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(fTextLines, i))));
    SetControlDrawnText(fControl, lines);
}

OSStatus ScrollableTextView::GetTextDimensions(CFStringRef text, ThemeFontID font, ThemeDrawState state, SInt16,
                                               Rect* box, SInt16* baseline) {
    Point size{0, 0};
    SInt16 base = 0;
    // The false turns wrapping off, so the size is that of one line however long it is; v holds
    // the height and h the width.
    const OSStatus err = GetThemeTextDimensions(text, font, state, false, &size, &base);
    if (err != noErr)
        return err;
    *box = Rect{0, 0, size.v, size.h};
    *baseline = base;
    return noErr;
}

Rect ScrollableTextView::LineBox(CFStringRef line, const char* location) const {
    Rect box{};
    SInt16 baseline = 0;
    const OSStatus err = GetTextDimensions(line, kThemeSmallSystemFont, IsActive() ? kThemeStateActive
                                                                                   : kThemeStateInactive,
                                           teFlushLeft, &box, &baseline);
    if (err != noErr)
        throw StillpickException(err, location);
    // Theme text gives the baseline as an offset from the bottom, normally negative, so
    // subtracting it adds room between rows: a height of 13 with a baseline of -3 makes a row of
    // 16.
    box.bottom = SInt16(box.bottom - baseline);
    return box;
}

void ScrollableTextView::GetViewSize(long* width, long* height) {
    *width = 0;
    *height = 0;
    const CFIndex count = GetTextLineCount();
    for (CFIndex i = 0; i < count; ++i) {
        const Rect box = LineBox(static_cast<CFStringRef>(CFArrayGetValueAtIndex(fTextLines, i)),
                                 "ScrollableTextView::GetViewSize()");
        if (box.right > *width)
            *width = box.right;
        *height += box.bottom;
    }
}

void ScrollableTextView::AdjustLayout() {
    ScrollerView::AdjustLayout();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    if (!fControl || !IsControlVisible(fControl))
        return;
    long width = 0, height = 0;
    GetViewSize(&width, &height);
    Rect pane = GetViewBounds();
    // The horizontal bar is settled first because hiding it makes the pane taller. The bounds are
    // then read again so the height test sees that: a pane 100 high needs no vertical bar for 110
    // of text once hiding a bar 15 high has made it 115.
    ShowHideScrollBarH(pane.right - pane.left < width);
    pane = GetViewBounds();
    ShowHideScrollBarV(pane.bottom - pane.top < height);
    AdjustScrollBar();
}

void ScrollableTextView::ShowHideScrollBarH(bool show) {
    ShowHideBar(fControl, fScrollBarH, show, true, fPaneHeightened);
}

void ScrollableTextView::ShowHideScrollBarV(bool show) {
    ShowHideBar(fControl, fScrollBarV, show, false, fPaneWidened);
}

void ScrollableTextView::AdjustScrollBar() {
    const Rect pane = GetViewBounds();
    if (fScrollBarH && IsControlVisible(fScrollBarH)) {
        Rect b;
        GetControlBounds(fScrollBarH, &b);
        b.right = SInt16(b.left + (pane.right - pane.left));
        SetControlBounds(fScrollBarH, &b);
    }
    if (fScrollBarV && IsControlVisible(fScrollBarV)) {
        Rect b;
        GetControlBounds(fScrollBarV, &b);
        b.bottom = SInt16(b.top + (pane.bottom - pane.top));
        SetControlBounds(fScrollBarV, &b);
    }
}

void ScrollableTextView::DrawScrollerContents(const LongRect* area, long, long) {
    if (!fControl || !IsControlVisible(fControl))
        return;
    const CFIndex count = GetTextLineCount();
    long y = 0;
    for (CFIndex i = 0; i < count; ++i) {
        auto line = static_cast<CFStringRef>(CFArrayGetValueAtIndex(fTextLines, i));
        Rect box = LineBox(line, "ScrollableTextView::DrawScrollerContents()");
        const long height = box.bottom;
        // Moves the row from the text's coordinates to the visible area's: with area->top at 16,
        // the second of two rows 16 high starts at 0 and the first at -16, above the top.
        OffsetRect(&box, SInt16(-area->left), SInt16(y - area->top));
        QDTextBox(&box).DrawText(line, kThemeSmallSystemFont, IsActive() ? kThemeStateActive : kThemeStateInactive,
                                 teFlushLeft, false);
        y += height;
    }
}

OSStatus ScrollableTextView::CreateViewText(CFStringRef* text) const {
    *text = nullptr;
    // Without an array the result is noErr with a null text, while an empty array gives an empty
    // string. Callers must allow for the null before releasing.
    if (!fTextLines)
        return noErr;
    CFMutableStringRef all = CFStringCreateMutable(nullptr, 0);
    if (!all)
        return memFullErr;
    const CFIndex count = CFArrayGetCount(fTextLines);
    for (CFIndex i = 0; i < count; ++i) {
        CFStringAppend(all, static_cast<CFStringRef>(CFArrayGetValueAtIndex(fTextLines, i)));
        CFStringAppend(all, CFSTR("\r\n"));
    }
    *text = all;
    return noErr;
}

OSStatus ScrollableTextView::ScrollableTextViewEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    try {
        // The window's layout runs first, so the bars follow the panes where it put them; the
        // event is then handled.
        CallNextEventHandler(call, event);
        static_cast<ScrollableTextView*>(data)->AdjustScrollBar();
        return noErr;
    } catch (...) {
        // The bar keeps its last range; the next change of size lays it out again.
        return eventNotHandledErr;
    }
}
