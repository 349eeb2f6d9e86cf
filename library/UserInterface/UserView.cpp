/*
 * Draws a window's user pane as a view with a background, a picture and a message, and extends it
 * to one that scrolls larger contents. The pane's control holds a pointer to its view, and the
 * static draw and background procedures look the view up there. The constructor only finds the
 * controls; Init connects the procedures and handlers, and the destructor disconnects them before
 * it disposes their UPPs. In the scrolling view the bars' values lead: a bar action or a scroll
 * call sets them, DoScrolling copies them to the scroll position, fits the ranges and redraws at
 * once. Exceptions are caught in the static entry points, so none crosses the toolbox.
 */
#include "library/UserInterface/UserView.h"

#include "library/Foundation/CFText.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/ControlItems.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void AssertionFailed(const char* condition, const char* source) {
    std::fprintf(stderr, "Assertion failed: %s (%s)\n", condition, source);
    std::abort();
}

// Answers null when the window has no such control; the constructors turn that into an abort.
ControlRef FindControl(WindowRef window, long id) {
    const ControlID controlID{CurrentProgram().signature, static_cast<SInt32>(id)};
    ControlRef control = nullptr;
    GetControlByID(window, &controlID, &control);
    return control;
}

// The reference has to hold a UserView pointer exactly, since it is cast back from an untyped one.
// Whoever stores a derived view must convert it to UserView first.
UserView* ViewOf(ControlRef control) {
    return control ? static_cast<UserView*>(GetControlReferencePtr(control)) : nullptr;
}

} // namespace

UserView::UserView(WindowRef window, long id, const RGBColor* background, short pictureID)
    : fWindow(window), fPictureID(pictureID) {
    fControl = FindControl(window, id);
    if (fControl == nullptr)
        AssertionFailed("fControl != NULL", "UserInterface/UserView");
    if (background) {
        fHasBackgroundColor = true;
        fBackgroundColor = *background;
    }
}

UserView::~UserView() {
    // The handler goes first, so no activate event reaches a view that is half taken down.
    if (fPaneHandler)
        RemoveEventHandler(fPaneHandler);
    if (fMessageText)
        CFRelease(fMessageText);
    // If another view has taken the pane over meanwhile, or Init never stored this one, the
    // control's settings are not this view's to clear.
    if (fControl && ViewOf(fControl) == this) {
        // The control may outlive the view; its procedures must not find it again.
        SetControlReferencePtr(fControl, nullptr);
        ControlUserPaneDrawUPP none = nullptr;
        SetControlData(fControl, kControlNoPart, kControlUserPaneDrawProcTag, sizeof none, &none);
        ControlUserPaneBackgroundUPP noBack = nullptr;
        SetControlData(fControl, kControlNoPart, kControlUserPaneBackgroundProcTag, sizeof noBack, &noBack);
    }
    DisposeControlUserPaneBackgroundUPP(fBackgroundProcUPP);
    DisposeControlUserPaneDrawUPP(fDrawProcUPP);
    DisposeEventHandlerUPP(fPaneHandlerUPP);
}

// A derived Init calls this one first. On a failure it throws and leaves what was set up so far to
// the destructor.
void UserView::Init() {
    fBackgroundProcUPP = NewControlUserPaneBackgroundUPP(ControlUserPaneBackgroundProc);
    fDrawProcUPP = NewControlUserPaneDrawUPP(ControlUserPaneDrawProc);
    if (!fBackgroundProcUPP || !fDrawProcUPP)
        throw FoundationException(memFullErr, "UserView::Init");
    fPaneHandlerUPP = NewEventHandlerUPP(UserPaneEventHandler);
    // Set before the procedures are installed, because they find the view through this reference.
    SetControlReferencePtr(fControl, this);
    // The background procedure is installed only for a view constructed with a colour. That is why
    // SetBackgroundColor can replace a colour but not introduce one.
    if (fHasBackgroundColor)
        SetControlData(fControl, kControlNoPart, kControlUserPaneBackgroundProcTag, sizeof fBackgroundProcUPP,
                       &fBackgroundProcUPP);
    SetControlData(fControl, kControlNoPart, kControlUserPaneDrawProcTag, sizeof fDrawProcUPP, &fDrawProcUPP);
    const EventTypeSpec types[] = {{kEventClassControl, kEventControlActivate},
                                   {kEventClassControl, kEventControlDeactivate}};
    OSStatus err = InstallEventHandler(GetControlEventTarget(fControl), fPaneHandlerUPP, 2, types, this, &fPaneHandler);
    if (err != noErr)
        throw FoundationException(err, "UserView::Init");
}

void UserView::SetPictureID(short pictureID) {
    fPictureID = pictureID;
    InvalidateContents();
}

// Asking a view constructed without a colour aborts the program, so the caller has to know that
// there is one.
RGBColor UserView::GetBackgroundColor() const {
    if (!fHasBackgroundColor)
        AssertionFailed("fHasBackgroundColor", "UserInterface/UserView");
    return fBackgroundColor;
}

void UserView::SetBackgroundColor(const RGBColor* color) {
    if (!fHasBackgroundColor || !color)
        AssertionFailed("fHasBackgroundColor", "UserInterface/UserView");
    fBackgroundColor = *color;
    InvalidateContents();
}

// The view keeps its own string, so the caller still owns the text passed in. Null removes the
// message. With localize the text is the key of the lookup, and a key that cannot be converted to
// UTF-8 leaves the view without a message.
void UserView::SetMessage(CFStringRef text, bool localize, short justification, bool wrap) {
    if (fMessageText)
        CFRelease(fMessageText);
    // Cleared at once: if the lookup below throws, the destructor must not release the old string
    // a second time.
    fMessageText = nullptr;
    if (text) {
        if (localize) {
            CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
            std::string key(static_cast<size_t>(size), '\0');
            if (CFStringGetCString(text, key.data(), size, kCFStringEncodingUTF8)) {
                // The buffer was sized for the worst case; its trailing zeros would otherwise
                // belong to the key and the lookup would miss.
                key.resize(std::char_traits<char>::length(key.c_str()));
                fMessageText = CFStringCreateWithCString(nullptr, LocalizedText(key).c_str(), kCFStringEncodingUTF8);
            }
        } else {
            fMessageText = CFStringCreateCopy(nullptr, text);
        }
    }
    fMessageJust = justification;
    fMessageWrap = wrap;
    // The message is drawn, not a static text's: readers are told it as one.
    if (fControl) {
        // The list stays empty for a missing or empty message, and it is handed over all the same
        // so that it replaces the lines of the message before.
        std::vector<std::string> lines;
        if (fMessageText && CFStringGetLength(fMessageText) > 0)
            lines.push_back(StdString(fMessageText));
        SetControlDrawnText(fControl, lines);
    }
    InvalidateContents();
}

Rect UserView::GetViewBounds() const {
    Rect bounds{};
    GetControlBounds(fControl, &bounds);
    return bounds;
}

void UserView::ValidateContents() {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect bounds = GetViewBounds();
    ValidWindowRect(fWindow, &bounds);
}

void UserView::InvalidateContents() {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect bounds = GetViewBounds();
    InvalWindowRect(fWindow, &bounds);
}

// The early return keeps a repeated activation from causing another redraw. The flag decides
// between the active and the dimmed look of the message.
void UserView::Activate() {
    if (fActive)
        return;
    fActive = true;
    InvalidateContents();
}

void UserView::Deactivate() {
    if (!fActive)
        return;
    fActive = false;
    InvalidateContents();
}

// An override that paints the background itself answers true, and DrawContents then skips its own
// erase.
bool UserView::DrawBackgrounds() { return false; }

// Paints from back to front: background, picture, message. Each part may be missing; a picture ID
// of 0 means none, and a picture that cannot be loaded is skipped.
void UserView::DrawContents() {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect bounds = GetViewBounds();
    if (!DrawBackgrounds()) {
        QDSetColor colour(nullptr, fHasBackgroundColor ? &fBackgroundColor : nullptr);
        EraseRect(&bounds);
    }
    if (fPictureID != 0) {
        // DrawPicture scales the picture to the rectangle, so it fills the pane whatever its own
        // size and proportions.
        if (PicHandle picture = GetPicture(fPictureID))
            DrawPicture(picture, &bounds);
    }
    if (fMessageText && fHasMessageColors) {
        // The colour as given: the inactive one is already the dimmed one.
        QDSetColor ink(&fMessageColors[fActive ? 0 : 1], nullptr);
        DrawThemeTextBox(fMessageText, kThemeSmallSystemFont, kThemeStateActive, fMessageWrap, &bounds,
                         fMessageJust, nullptr);
    } else if (fMessageText) {
        DrawThemeTextBox(fMessageText, kThemeSmallSystemFont, fActive ? kThemeStateActive : kThemeStateInactive,
                         fMessageWrap, &bounds, fMessageJust, nullptr);
    }
}

// Takes effect at the next drawing; nothing is invalidated here. Once set, these colours replace
// the theme's own for the message.
void UserView::SetMessageColors(const RGBColor& active, const RGBColor& inactive) {
    fHasMessageColors = true;
    fMessageColors[0] = active;
    fMessageColors[1] = inactive;
}

void UserView::ControlUserPaneBackgroundProc(ControlRef control, ControlBackgroundRec*) {
    try {
        UserView* view = ViewOf(control);
        if (view && view->fHasBackgroundColor)
            RGBBackColor(&view->fBackgroundColor);
    } catch (...) {
        // Only the colour behind the drawing: without it the pane draws on the window's own.
    }
}

void UserView::ControlUserPaneDrawProc(ControlRef control, SInt16) {
    // Declared outside the try so that the handler below can still name the window when the
    // drawing throws.
    UserView* view = nullptr;
    try {
        view = ViewOf(control);
        if (view)
            view->DrawContents();
    } catch (...) {
        // Whatever the drawing threw is shown as the program's own failures are.
        ShowCurrentException(view ? view->fWindow : nullptr);
    }
}

// The view comes from the pointer registered in Init, not from the control's reference. noErr
// marks the two activation events as handled, and an exception becomes the event's status.
OSStatus UserView::UserPaneEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    try {
        auto* view = static_cast<UserView*>(data);
        if (GetEventClass(event) != kEventClassControl)
            return eventNotHandledErr;
        switch (GetEventKind(event)) {
        case kEventControlActivate:
            view->Activate();
            return noErr;
        case kEventControlDeactivate:
            view->Deactivate();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    } catch (...) {
        return static_cast<OSStatus>(CurrentExceptionAsFoundation().GetCode());
    }
}

// An ID of 0 means the view has no bar in that direction. Any other ID must exist in the window,
// or the program stops.
ScrollerView::ScrollerView(WindowRef window, long paneID, long hBarID, long vBarID, long hUnit, long vUnit,
                           const RGBColor* background)
    : UserView(window, paneID, background, 0), fScrollUnitH(static_cast<SInt32>(hUnit)),
      fScrollUnitV(static_cast<SInt32>(vUnit)) {
    if (hBarID != 0) {
        fScrollBarH = FindControl(window, hBarID);
        if (fScrollBarH == nullptr)
            AssertionFailed("fScrollBarH != NULL", "UserInterface/ScrollerView");
    }
    if (vBarID != 0) {
        fScrollBarV = FindControl(window, vBarID);
        if (fScrollBarV == nullptr)
            AssertionFailed("fScrollBarV != NULL", "UserInterface/ScrollerView");
    }
}

ScrollerView::~ScrollerView() {
    if (fBoundsHandler)
        RemoveEventHandler(fBoundsHandler);
    // Takes the action off each bar before its UPP is disposed below; a bar whose reference names
    // something else is left alone. The base destructor does the same for the pane afterwards.
    for (ControlRef bar : {fScrollBarH, fScrollBarV}) {
        if (bar && GetControlReferencePtr(bar) == static_cast<UserView*>(this)) {
            SetControlReferencePtr(bar, nullptr);
            SetControlAction(bar, nullptr);
        }
    }
    DisposeControlActionUPP(fScrollActionUPP);
    DisposeEventHandlerUPP(fBoundsHandlerUPP);
}

void ScrollerView::Init() {
    UserView::Init();
    fScrollActionUPP = NewControlActionUPP(ScrollBarAction);
    fBoundsHandlerUPP = NewEventHandlerUPP(ScrollerViewEventHandler);
    for (ControlRef bar : {fScrollBarH, fScrollBarV}) {
        if (!bar)
            continue;
        // Stored as a UserView pointer because ViewOf reads it back as that type.
        SetControlReferencePtr(bar, static_cast<UserView*>(this));
        SetControlAction(bar, fScrollActionUPP);
    }
    const EventTypeSpec type{kEventClassControl, kEventControlBoundsChanged};
    OSStatus err = InstallEventHandler(GetControlEventTarget(fControl), fBoundsHandlerUPP, 1, &type, this, &fBoundsHandler);
    if (err != noErr)
        throw FoundationException(err, "ScrollerView::Init");
    // Sets the first ranges of the bars. It calls GetViewSize, so a subclass must be able to tell
    // the size of its contents by the time Init runs.
    AdjustLayout();
}

// A bar's maximum is the part of the contents that does not fit: contents 1000 wide in a pane of
// 300 give 700, so the last position shows 700 to 1000. Call it after the contents or the pane
// change size.
void ScrollerView::AdjustLayout() {
    long width = 0, height = 0;
    GetViewSize(&width, &height);
    const Rect bounds = GetViewBounds();
    const long paneWidth = bounds.right - bounds.left, paneHeight = bounds.bottom - bounds.top;
    struct Axis {
        ControlRef bar;
        long maximum;
        long pane;
        SInt32* position;
    } axes[] = {{fScrollBarH, width - paneWidth, paneWidth, &fScrollH},
                {fScrollBarV, height - paneHeight, paneHeight, &fScrollV}};
    for (const Axis& a : axes) {
        if (!a.bar)
            continue;
        if (a.maximum > 0) {
            // Compared before the maximum is lowered. The other way round the bar could pin its
            // own value, the comparison would find nothing to do, and the stored position would
            // stay beyond the end. With a new maximum of 700, a value of 800 moves both to 700.
            if (GetControl32BitValue(a.bar) > a.maximum) {
                SetControl32BitValue(a.bar, static_cast<SInt32>(a.maximum));
                *a.position = static_cast<SInt32>(a.maximum);
            }
            SetControl32BitMaximum(a.bar, static_cast<SInt32>(a.maximum));
            // The view size sets the length of a proportional thumb, and ScrollBarAction derives
            // its page step from it.
            SetControlViewSize(a.bar, static_cast<SInt32>(a.pane));
        } else {
            // The contents fit, so the bar has nowhere to go and the position returns to 0. The
            // redraw is requested even when it was 0 already.
            SetControl32BitMaximum(a.bar, 0);
            SetControlViewSize(a.bar, static_cast<SInt32>(a.pane));
            SetControl32BitValue(a.bar, 0);
            *a.position = 0;
            InvalidateContents();
        }
    }
}

// The visible part in the contents' coordinates: scrolled down by 200 in a pane 300 high, it runs
// from 200 to 500.
void ScrollerView::GetDisplayArea(LongRect* area) const {
    const Rect bounds = GetViewBounds();
    area->top = fScrollV;
    area->left = fScrollH;
    area->bottom = fScrollV + (bounds.bottom - bounds.top);
    area->right = fScrollH + (bounds.right - bounds.left);
}

namespace {

// Sets the bar to the value clamped to its range; true when the value changed.
bool MoveBar(ControlRef bar, long value) {
    // With a maximum of 700, a bar at 650 asked for 750 goes to 700 and answers true. Asked again
    // it answers false, which spares the callers a redraw at the end of the range.
    value = std::clamp<long>(value, GetControl32BitMinimum(bar), GetControl32BitMaximum(bar));
    if (value == GetControl32BitValue(bar))
        return false;
    SetControl32BitValue(bar, static_cast<SInt32>(value));
    return true;
}

} // namespace

// Moves relative to the bars' present values. A direction without a bar is ignored and the other
// still moves.
void ScrollerView::ScrollBy(long dh, long dv) {
    bool changed = false;
    if (dh != 0 && fScrollBarH)
        changed |= MoveBar(fScrollBarH, static_cast<long>(GetControl32BitValue(fScrollBarH)) + dh);
    if (dv != 0 && fScrollBarV)
        changed |= MoveBar(fScrollBarV, static_cast<long>(GetControl32BitValue(fScrollBarV)) + dv);
    if (changed)
        DoScrolling();
}

// Moves to an absolute position, with -1 standing for the end of the range; any other value is
// clamped. It needs both bars and does nothing if one is missing.
void ScrollerView::ScrollAt(long h, long v) {
    if (!fScrollBarH || !fScrollBarV)
        return;
    bool changed = MoveBar(fScrollBarH, h == -1 ? GetControl32BitMaximum(fScrollBarH) : h);
    // The |= runs the second move even when the first changed something; a short-circuiting ||
    // would skip it.
    changed |= MoveBar(fScrollBarV, v == -1 ? GetControl32BitMaximum(fScrollBarV) : v);
    if (changed)
        DoScrolling();
}

// The positions are copied before AdjustLayout, which may still pull them back if the contents
// have shrunk. The drawing comes last and is immediate, so the contents follow while the mouse is
// held on a bar.
void ScrollerView::DoScrolling() {
    if (fScrollBarH)
        fScrollH = GetControl32BitValue(fScrollBarH);
    if (fScrollBarV)
        fScrollV = GetControl32BitValue(fScrollBarV);
    AdjustLayout();
    DrawContents();
}

void ScrollerView::DrawContents() {
    // Background and contents are drawn within this scope and brought to the screen together by
    // the update at the end.
    QDBufferedWindow scope(fWindow);
    UserView::DrawContents();
    LongRect area;
    GetDisplayArea(&area);
    const Rect bounds = GetViewBounds();
    {
        QDViewCoordinator pane(&bounds, 0, 0);
        // Caught here rather than in the draw procedure, so that the update below still runs and
        // shows the background.
        try {
            DrawScrollerContents(&area, fScrollH, fScrollV);
        } catch (...) {
            // A failure inside the contents leaves the rest of the window drawn.
        }
    }
    scope.UpdateOnScreen(&bounds);
}

// Runs repeatedly while a bar is tracked. The reference leads to the view, and comparing the bar
// with the view's two picks the scroll unit for its direction.
void ScrollerView::ScrollBarAction(ControlRef bar, ControlPartCode part) {
    try {
        auto* view = static_cast<ScrollerView*>(ViewOf(bar));
        if (!view)
            return;
        SInt16 step;
        if (bar == view->fScrollBarH)
            step = static_cast<SInt16>(view->fScrollUnitH);
        else if (bar == view->fScrollBarV)
            step = static_cast<SInt16>(view->fScrollUnitV);
        else
            return;
        long value = GetControl32BitValue(bar);
        const long viewSize = static_cast<SInt16>(GetControlViewSize(bar));
        switch (part) {
        case kControlUpButtonPart: value -= step; break;
        case kControlDownButtonPart: value += step; break;
        // A page is half the visible size, so half of the old contents stay in sight: a pane of
        // 300 moves by 150.
        case kControlPageUpPart: value -= viewSize / 2; break;
        case kControlPageDownPart: value += viewSize / 2; break;
        // Other parts, such as the thumb, keep the value the bar has now, and DoScrolling takes
        // that over.
        default: break;
        }
        value = std::clamp<long>(value, GetControl32BitMinimum(bar), GetControl32BitMaximum(bar));
        SetControl32BitValue(bar, static_cast<SInt32>(value));
        view->DoScrolling();
    } catch (...) {
        // The toolbox tracks on; a failed step only leaves the view where it was.
    }
}

// Installed for changes of the pane's bounds alone, so the event is not inspected. Answering not
// handled lets other handlers on the pane see the change as well.
OSStatus ScrollerView::ScrollerViewEventHandler(EventHandlerCallRef, EventRef, void* data) {
    try {
        static_cast<ScrollerView*>(data)->AdjustLayout();
    } catch (...) {
        // The bars keep their last range; the next change of size lays them out again.
    }
    return eventNotHandledErr;
}
