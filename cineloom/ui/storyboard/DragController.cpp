/*
 * Starts drags out of the storyboard window, tracks drags over it and carries out the drop. Init
 * must come first, as it makes the region and callbacks the rest uses. On entering the window the
 * drag's contents are boiled down to fFlavorType; each later tracking pass turns the mouse
 * position into fDropKind and fInsertPosition and draws the mark. Receive does not look at the
 * mouse again: it acts on the place tracking found last. The mark covers live window pixels, so it
 * is taken down before anything scrolls or changes the storyboard.
 */
#include "cineloom/ui/storyboard/DragController.h"

#include "cineloom/ui/storyboard/StoryBoardHost.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "cineloom/engine/model/CineloomModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "toolbox/MacMemory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// In a file of its own: the alias header and the movie toolbox's header both name 'alis'.
OSErr ResolveAliasHandle(Handle alias, FSRef* file);

namespace {

// An alias larger than this is no alias of ours to resolve.
constexpr Size kMaxAliasSize = 64 * 1024;
// Twenty passes a second: 3/60 is 0.05 seconds, used both for the first delay and for the repeat.
constexpr EventTimerInterval kAutoScrollInterval = 3.0 / 60.0;
// CopyBits tints what it copies with the port's foreground and background colours; black on white
// leaves the pixels as they are.
constexpr RGBColor kMarkBlack{0, 0, 0};
constexpr RGBColor kMarkWhite{0xFFFF, 0xFFFF, 0xFFFF};

// Succeeds only for a flavor marked sender-only and exactly as long as the record, so a flavor of
// the same type without that flag is not taken for a run of items.
bool ReadOwnFlavor(DragRef drag, DragItemRef item, StoryBoardFlavor* flavor) {
    FlavorFlags flags = 0;
    if (GetFlavorFlags(drag, item, kCNLStoryBoardFlavorType, &flags) != noErr || !(flags & flavorSenderOnly))
        return false;
    Size size = sizeof *flavor;
    return GetFlavorData(drag, item, kCNLStoryBoardFlavorType, flavor, &size, 0) == noErr &&
           size == Size(sizeof *flavor);
}

// The window's pane rectangle and the shift from content to window coordinates.
Point ContentToWindow(StoryBoardView* view) {
    // Content at x 150 with the pane's left edge at 20 and a horizontal scroll of 100 gets a shift
    // of -80 and so lies at window x 70.
    const Rect pane = view->GetViewBounds();
    return Point{short(pane.top - view->GetScrollV()), short(pane.left - view->GetScrollH())};
}

} // namespace

// The three pointers are borrowed. The host has to outlive the controller, because the destructor
// asks it for the window when the handlers are installed.
DragController::DragController(CineloomModel* model, StoryBoardView* view, StoryBoardHost* host)
    : fModel(model), fStoryBoardView(view), fHost(host) {}

DragController::~DragController() {
    // The timer goes first, since its callback is handed this object. Further down, the handlers
    // are taken off the window before their UPPs are disposed, so the toolbox holds no pointer to
    // a disposed one.
    StopAutoScrollTimer();
    if (fMarkBackground)
        DisposeGWorld(fMarkBackground);
    if (fMarkRegion)
        DisposeRgn(fMarkRegion);
    if (fInstalled) {
        WindowRef window = fHost->GetStoryBoardWindow();
        RemoveTrackingHandler(fTrackingHandler, window);
        RemoveReceiveHandler(fReceiveHandler, window);
    }
    DisposeDragTrackingHandlerUPP(fTrackingHandler);
    DisposeDragReceiveHandlerUPP(fReceiveHandler);
    DisposeEventLoopTimerUPP(fAutoScrollTimerProc);
}

// A throw from here leaves whatever was already made in the fields, and the destructor releases
// it.
void DragController::Init() {
    fMarkRegion = NewRgn();
    fTrackingHandler = NewDragTrackingHandlerUPP(TrackingHandler);
    fReceiveHandler = NewDragReceiveHandlerUPP(ReceiveHandler);
    fAutoScrollTimerProc = NewEventLoopTimerUPP(AutoScrollTimer);
    if (!fMarkRegion || !fTrackingHandler || !fReceiveHandler || !fAutoScrollTimerProc)
        throw CineloomException(memFullErr, nullptr);
    WindowRef window = fHost->GetStoryBoardWindow();
    if (OSErr err = InstallTrackingHandler(fTrackingHandler, window, this))
        throw CineloomException(err, nullptr);
    // Both handlers are installed or neither: when the second fails the first is removed again, so
    // fInstalled can stand for the pair.
    if (OSErr err = InstallReceiveHandler(fReceiveHandler, window, this)) {
        RemoveTrackingHandler(fTrackingHandler, window);
        throw CineloomException(err, nullptr);
    }
    fInstalled = true;
}

// ---- starting a drag

bool DragController::IsDragEvent(const EventRecord* event) {
    // True means the mouse moved away with the button still down. The event is then kept in
    // fMouseDownEvent, which lets DoStartDrag go ahead without waiting for the movement a second
    // time.
    if (!event || event->what != mouseDown)
        return false;
    WindowRef window = fHost->GetStoryBoardWindow();
    // Without memory for the region the redraw is skipped and the gesture is still tested.
    RgnHandle update = NewRgn();
    if (update) {
        GetWindowRegion(window, kWindowUpdateRgn, update);
        if (!EmptyRgn(update)) {
            // The dragged boxes look current.
            fStoryBoardView->DrawContents();
            const Rect pane = fStoryBoardView->GetViewBounds();
            // Takes the pane out of the update region, so what was just drawn is not asked for
            // again by an update event.
            ValidWindowRect(window, &pane);
        }
        DisposeRgn(update);
    }
    if (WaitMouseMoved(event->where)) {
        fMouseDownEvent = *event;
        return true;
    }
    // A zero here marks that no gesture is pending; DoStartDrag then has to test its own event.
    fMouseDownEvent.what = 0;
    return false;
}

// Builds the outline in content coordinates and moves it to global ones at the end, as TrackDrag
// wants it. The caller owns the region returned.
RgnHandle DragController::GetDragRegion(const StoryBoardFlavor* flavor) {
    RgnHandle outline = NewRgn();
    RgnHandle box = NewRgn(), inner = NewRgn();
    if (!outline || !box || !inner) {
        for (RgnHandle r : {outline, box, inner})
            if (r)
                DisposeRgn(r);
        throw CineloomException(memFullErr, nullptr);
    }
    // Adds a box as a frame one pixel thick: the box less itself inset by one. A box of 80 by 50
    // loses its inner 78 by 48. Empty rectangles add nothing.
    auto add = [&](Rect r) {
        if (EmptyRect(&r))
            return;
        RectRgn(box, &r);
        InsetRect(&r, 1, 1);
        RectRgn(inner, &r);
        DiffRgn(box, inner, box);
        UnionRgn(outline, box, outline);
    };
    if (flavor->kind == kCNLFlavorStoryBoardItems) {
        for (short n = flavor->first; n < flavor->end; ++n) {
            Rect r;
            fStoryBoardView->GetItemBounds(&r, n);
            add(r);
            // Transitions count only between two items of the run: for first 2 and end 5 the boxes
            // are items 2, 3 and 4 and transitions 2 and 3.
            if (n + 1 < flavor->end) {
                fStoryBoardView->GetTransitionContentBounds(&r, n);
                add(r);
            }
        }
    } else {
        Rect r;
        fStoryBoardView->GetAudioLaneSelectionBounds(&r);
        add(r);
    }
    DisposeRgn(box);
    DisposeRgn(inner);
    Rect content{};
    GetWindowBounds(fHost->GetStoryBoardWindow(), kWindowContentRgn, &content);
    // Two shifts in one: content to window by pane and scroll, then window to screen by the
    // content region's global corner.
    const Point shift = ContentToWindow(fStoryBoardView);
    OffsetRgn(outline, short(shift.h + content.left), short(shift.v + content.top));
    return outline;
}

// Runs a whole drag, from the selection to the drop. The mouse-down event is cleared on each way
// out, so a later call cannot start from a stale one.
void DragController::DoStartDrag(const EventRecord* event) {
    if (fMouseDownEvent.what != mouseDown && !IsDragEvent(event))
        return;
    short s, e, as, ae;
    // Just one of the two selections may be filled. With both empty or both filled there is no
    // drag, as the flavor has room for a single kind and run. It carries indices, not media, which
    // mean something only to this storyboard.
    fStoryBoardView->GetSelectItems(s, e);
    fStoryBoardView->GetSelectAudios(as, ae, false);
    StoryBoardFlavor flavor{};
    if (s < e && as >= ae)
        flavor = {kCNLFlavorStoryBoardItems, s, e};
    else if (as < ae && s >= e)
        flavor = {kCNLFlavorAudioLaneItems, as, ae};
    else {
        fMouseDownEvent.what = 0;
        return;
    }
    DragRef drag = nullptr;
    RgnHandle outline = nullptr;
    OSErr err = NewDrag(&drag);
    if (err == noErr) {
        // GetDragRegion throws when memory is short; the drag made above has to be disposed before
        // the exception goes on.
        try {
            outline = GetDragRegion(&flavor);
        } catch (...) {
            DisposeDrag(drag);
            fMouseDownEvent.what = 0;
            throw;
        }
        // The drag has a single item, and the controller's address serves as its reference number.
        // The receiving side asks the Drag Manager for that number instead of expecting a certain
        // value.
        err = AddDragItemFlavor(drag, DragItemRef(reinterpret_cast<uintptr_t>(this)), kCNLStoryBoardFlavorType,
                                &flavor, sizeof flavor, flavorSenderOnly);
        if (err == noErr)
            err = TrackDrag(drag, &fMouseDownEvent, outline);
    }
    // TrackDrag returns once the drag is over, drop included, so nothing uses the outline or the
    // drag any more.
    if (outline)
        DisposeRgn(outline);
    if (drag)
        DisposeDrag(drag);
    fMouseDownEvent.what = 0;
    if (err != noErr && err != userCanceledErr)
        throw CineloomException(err, nullptr);
}

// ---- what a drag carries

OSErr DragController::GetHFSFlavor(DragRef drag, DragItemRef item, HFSFlavor* flavor, FSRef* file) const {
    // The flavor may arrive cut off after the file name, so the rest of the record is zeroed
    // beforehand.
    std::memset(flavor, 0, sizeof *flavor);
    Size size = sizeof *flavor;
    if (OSErr err = GetFlavorData(drag, item, kDragFlavorTypeHFS, flavor, &size, 0))
        return err;
    // Seventeen bytes come before the name's characters: type 4, creator 4, Finder flags 2, volume
    // 2, directory 4 and the length byte. A name of five characters therefore needs at least 22
    // bytes.
    if (size < Size(17 + flavor->fileSpec.name[0]))
        return paramErr;
    return FSpMakeFSRef(&flavor->fileSpec, file);
}

// Asks for the size first, then reads into a handle of that size. Empty, oversized and short data
// are refused before the alias is resolved, and the handle is disposed on success and failure
// alike.
OSErr DragController::GetAliasFlavor(DragRef drag, DragItemRef item, FSRef* file) const {
    Size size = 0;
    if (OSErr err = GetFlavorDataSize(drag, item, kDragFlavorTypeAlias, &size))
        return err;
    if (size <= 0 || size > kMaxAliasSize)
        return paramErr;
    Handle alias = NewHandle(size);
    if (!alias)
        return memFullErr;
    Size read = size;
    OSErr err = GetFlavorData(drag, item, kDragFlavorTypeAlias, *alias, &read, 0);
    if (err == noErr && read < size)
        err = paramErr;
    if (err == noErr)
        err = ResolveAliasHandle(alias, file);
    DisposeHandle(alias);
    return err;
}

namespace {

enum class FileKind { None, Movie, Sound };

// Sound is asked first, so a file that both tests accept counts as a sound. Movie covers still
// images too.
FileKind KindOf(FSRef* file) {
    if (gFileIdentifier.IsAudioFile(file))
        return FileKind::Sound;
    if (gFileIdentifier.IsImageOrMovieFile(file))
        return FileKind::Movie;
    return FileKind::None;
}

} // namespace

// Folds the items into one kind. Sound after sound stays sounds; a movie after a sound gives
// mixed, and mixed stays mixed whatever file follows. Files of neither kind change nothing.
long DragController::GetFlavorType(DragRef drag) const {
    if (!fDropEnabled)
        return kCNLFlavorNone;
    UInt16 count = 0;
    if (CountDragItems(drag, &count) != noErr || count == 0)
        return kCNLFlavorNone;
    long type = kCNLFlavorNone;
    // The Drag Manager numbers a drag's items from 1.
    for (UInt16 i = 1; i <= count; ++i) {
        DragItemRef item = 0;
        if (GetDragItemReferenceNumber(drag, i, &item) != noErr)
            continue;
        FlavorFlags flags = 0;
        FSRef file{};
        FileKind kind = FileKind::None;
        bool isFile = false;
        if (GetFlavorFlags(drag, item, kDragFlavorTypeHFS, &flags) == noErr) {
            HFSFlavor hfs;
            // A skipped item leaves the result as it was: one movie dragged together with a folder
            // still counts as movies.
            if (GetHFSFlavor(drag, item, &hfs, &file) != noErr || hfs.fileCreator == 'MACS')
                continue;
            isFile = true;
        } else if (GetAliasFlavor(drag, item, &file) == noErr) {
            isFile = true;
        } else {
            // No file, so it may be a run from this storyboard. Its kind replaces the result
            // instead of being merged into it.
            StoryBoardFlavor own;
            if (ReadOwnFlavor(drag, item, &own) &&
                (own.kind == kCNLFlavorStoryBoardItems || own.kind == kCNLFlavorAudioLaneItems))
                type = own.kind;
            continue;
        }
        if (isFile)
            kind = KindOf(&file);
        if (kind == FileKind::Sound)
            type = type == kCNLFlavorNone ? long(kCNLFlavorSounds) : type == kCNLFlavorSounds ? type : long(kCNLFlavorMixed);
        else if (kind == FileKind::Movie)
            type = type == kCNLFlavorNone ? long(kCNLFlavorMovies) : type == kCNLFlavorMovies ? type : long(kCNLFlavorMixed);
    }
    return type;
}

// ---- tracking and the mark

void DragController::HandleDragTracking(DragRef drag, Point global) {
    // Start from nowhere, so that a return without a target leaves a drop with no place to go. The
    // place is set only in the branches that found one.
    fInsertPosition = 0;
    fDropKind = kCNLDropNowhere;
    WindowRef front = FrontNonFloatingWindow();
    WindowClass frontClass = kDocumentWindowClass;
    if (front)
        GetWindowClass(front, &frontClass);
    if (front && frontClass != kDocumentWindowClass) {
        // A dialog in front: nothing would be dropped.
        HideDragTracking(drag);
        return;
    }
    short dh = 0, dv = 0;
    // The mark comes down before the scroll, because the pixels saved under it belong to the old
    // position. The targets below are then worked out for the scrolled view, and the timer keeps
    // this going while the mouse rests.
    if (fStoryBoardView->GetAutoScrollValue(global, &dh, &dv)) {
        HideDragTracking(drag);
        fStoryBoardView->ScrollBy(dh, dv);
        StartAutoScrollTimer(drag);
    }
    short s, e, as, ae;
    fStoryBoardView->GetSelectItems(s, e);
    fStoryBoardView->GetSelectAudios(as, ae, true);
    short p = 0;
    if (fFlavorType == kCNLFlavorMovies || fFlavorType == kCNLFlavorStoryBoardItems) {
        if (RgnHandle mark = fStoryBoardView->GetItemDropTarget(global, &p)) {
            // Gaps strictly inside the selected run are no target: with items 2 to 4 selected (s
            // 2, e 5) positions 3 and 4 are refused, 2 and 5 accepted. An empty selection refuses
            // nothing. The audio lane below follows the same rule.
            if (p <= s || p >= e) {
                ShowDragTracking(drag, mark);
                DisposeRgn(mark);
                fInsertPosition = p;
                fDropKind = kCNLDropBetweenItems;
                return;
            }
            DisposeRgn(mark);
        }
    }
    if (fFlavorType == kCNLFlavorSounds || fFlavorType == kCNLFlavorAudioLaneItems) {
        if (RgnHandle mark = fStoryBoardView->GetAudioLaneDropTarget(global, &p)) {
            if (p <= as || p >= ae) {
                ShowDragTracking(drag, mark);
                DisposeRgn(mark);
                fInsertPosition = p;
                fDropKind = kCNLDropInAudioLane;
                return;
            }
            DisposeRgn(mark);
        }
    }
    DragAttributes attributes = 0;
    GetDragAttributes(drag, &attributes);
    // Appending is the fallback for files, and the one place a mixed drag can land, since the
    // branches above each want a single kind. A drag that has not yet left its sender's window is
    // not offered it.
    if ((attributes & kDragHasLeftSenderWindow) &&
        (fFlavorType == kCNLFlavorMixed || fFlavorType == kCNLFlavorMovies || fFlavorType == kCNLFlavorSounds)) {
        if (RgnHandle mark = fStoryBoardView->GetContentDropTarget(global)) {
            ShowDragTracking(drag, mark);
            DisposeRgn(mark);
            fDropKind = kCNLDropAppend;
            return;
        }
    }
    HideDragTracking(drag);
}

void DragController::ShowDragTracking(DragRef drag, RgnHandle mark) {
    // One mark at a time: fMarkBackground holds a single saved picture, so the old mark is
    // restored before new pixels are saved.
    HideDragTracking(drag);
    WindowRef window = fHost->GetStoryBoardWindow();
    QDBufferedWindow scope(window);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Point shift = ContentToWindow(fStoryBoardView);
    Rect bounds;
    GetRegionBounds(mark, &bounds);
    OffsetRect(&bounds, shift.h, shift.v);
    const Rect pane = fStoryBoardView->GetViewBounds();
    Rect saved;
    // A mark wholly outside the pane is not drawn. The caller still records the target, so the
    // drop counts even with no mark on screen.
    if (!SectRect(&bounds, &pane, &saved))
        return;
    GWorldPtr world = nullptr;
    // The offscreen world gets the saved rectangle as its bounds. Both sides of the copy then
    // share coordinates, and HideDragTracking can read from the world where the pixels belong.
    if (NewGWorld(&world, 0, &saved, nullptr, nullptr, 0) != noErr || !world)
        return;
    {
        QDSetColor colours(&kMarkBlack, &kMarkWhite);
        CopyBits(GetPortBitMapForCopyBits(GetWindowPort(window)), GetPortBitMapForCopyBits(world), &saved, &saved,
                 srcCopy, nullptr);
    }
    fMarkBackground = world;
    // A copy, since the caller disposes its own region right after this call.
    CopyRgn(mark, fMarkRegion);
    OffsetRgn(fMarkRegion, shift.h, shift.v);
    RGBColor hilite{};
    GetDragHiliteColor(window, &hilite);
    // Four fifths of the highlight colour: 50000 becomes 40000. The product is worked out in int,
    // so 200000 on the way does not overflow the 16-bit component.
    const RGBColor darker{UInt16(hilite.red * 4 / 5), UInt16(hilite.green * 4 / 5), UInt16(hilite.blue * 4 / 5)};
    QDSetColor colours(&darker, nullptr);
    ClipRect(&pane);
    PenSize(4, 4);
    // FrameRgn draws inside the region's edge, so even with the thick pen the frame stays within
    // the rectangle saved above.
    FrameRgn(fMarkRegion);
    PenSize(1, 1);
    scope.UpdateOnScreen(&saved);
}

// Puts the saved pixels back and drops them. Without a mark it does nothing, so callers need not
// ask first.
void DragController::HideDragTracking(DragRef) {
    if (!fMarkBackground)
        return;
    WindowRef window = fHost->GetStoryBoardWindow();
    QDBufferedWindow scope(window);
    QDViewCoordinator origin(nullptr, 0, 0);
    Rect saved;
    GetPortBounds(fMarkBackground, &saved);
    {
        QDSetColor colours(&kMarkBlack, &kMarkWhite);
        CopyBits(GetPortBitMapForCopyBits(fMarkBackground), GetPortBitMapForCopyBits(GetWindowPort(window)), &saved,
                 &saved, srcCopy, nullptr);
    }
    DisposeGWorld(fMarkBackground);
    fMarkBackground = nullptr;
    scope.UpdateOnScreen(&saved);
}

// ---- auto-scroll

void DragController::StartAutoScrollTimer(DragRef drag) {
    // A running timer is left alone, so repeated passes near the edge do not pile up timers.
    if (fAutoScrollTimer)
        return;
    // Set before the timer exists, because its callback reads the drag from here. If installing
    // fails, scrolling goes on only with the tracking messages.
    fAutoScrollDrag = drag;
    if (InstallEventLoopTimer(GetCurrentEventLoop(), kAutoScrollInterval, kAutoScrollInterval, fAutoScrollTimerProc,
                              this, &fAutoScrollTimer) != noErr)
        fAutoScrollTimer = nullptr;
}

void DragController::StopAutoScrollTimer() {
    if (fAutoScrollTimer)
        RemoveEventLoopTimer(fAutoScrollTimer);
    fAutoScrollTimer = nullptr;
    fAutoScrollDrag = nullptr;
}

// Repeats a full tracking pass with the current mouse position, which scrolls and redraws the
// mark. The timer keeps running after the mouse moves off the edge; it ends when the drag leaves
// the window or is dropped.
void DragController::AutoScrollTimer(EventLoopTimerRef, void* data) {
    auto* controller = static_cast<DragController*>(data);
    try {
        Point mouse{}, pinned{};
        if (GetDragMouse(controller->fAutoScrollDrag, &mouse, &pinned) == noErr)
            controller->HandleDragTracking(controller->fAutoScrollDrag, mouse);
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the storyboard's auto-scroll failed (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}

// ---- the toolbox's entry points

OSErr DragController::TrackingHandler(DragTrackingMessage message, WindowRef, void* data, DragRef drag) {
    auto* controller = static_cast<DragController*>(data);
    try {
        switch (message) {
        case kDragTrackingEnterWindow:
            // The items are examined once per entry, as that means resolving and identifying
            // files. The in-window messages reuse the answer.
            controller->fFlavorType = SInt32(controller->GetFlavorType(drag));
            break;
        case kDragTrackingInWindow:
            if (controller->fFlavorType != kCNLFlavorNone) {
                Point mouse{}, pinned{};
                if (GetDragMouse(drag, &mouse, &pinned) == noErr)
                    controller->HandleDragTracking(drag, mouse);
            }
            break;
        // Timer and mark go, but fDropKind and fInsertPosition keep what the last pass found.
        case kDragTrackingLeaveWindow:
            controller->StopAutoScrollTimer();
            if (controller->fFlavorType != kCNLFlavorNone)
                controller->HideDragTracking(drag);
            controller->fFlavorType = kCNLFlavorNone;
            break;
        default:
            break;
        }
    } catch (...) {
        // Tracking only shows where a drop would go: a failure leaves no mark behind.
        const long code = long(CurrentExceptionAsFoundation().GetCode());
        std::fprintf(stderr, "Cineloom: tracking a drag over the storyboard failed (%ld)\n", code);
        try {
            controller->StopAutoScrollTimer();
            controller->HideDragTracking(drag);
            controller->fDropKind = kCNLDropNowhere;
        } catch (...) {
            // Tidying after the failure logged above; nothing more to tell.
        }
    }
    // Failures are reported as success too, so a problem with the mark does not become an error of
    // the drag.
    return noErr;
}

OSErr DragController::ReceiveHandler(WindowRef window, void* data, DragRef drag) {
    auto* controller = static_cast<DragController*>(data);
    try {
        return controller->Receive(drag);
    } catch (...) {
        const OSStatus code = OSStatus(CurrentExceptionAsFoundation().GetCode());
        std::fprintf(stderr, "Cineloom: a drop on the storyboard failed (%ld)\n", long(code));
        try {
            controller->StopAutoScrollTimer();
            controller->HideDragTracking(drag);
        } catch (...) {
            // Tidying after the failure logged above; the drop's own error goes back to the sender.
        }
        (void)window;
        return OSErr(code);
    }
}

// Files are first sorted into two lists and handed over together after the loop; a run of the
// storyboard's own is moved at once, inside it.
OSErr DragController::Receive(DragRef drag) {
    if (!fDropEnabled)
        return noErr;
    UInt16 count = 0;
    if (OSErr err = CountDragItems(drag, &count))
        return err;
    // Each list has room for every item, since all of them may be of one kind.
    std::unique_ptr<FSRef[]> movies(new (std::nothrow) FSRef[count ? count : 1]());
    std::unique_ptr<FSRef[]> sounds(new (std::nothrow) FSRef[count ? count : 1]());
    if (!movies || !sounds)
        return memFullErr;
    short movieCount = 0, soundCount = 0;
    for (UInt16 i = 1; i <= count; ++i) {
        DragItemRef item = 0;
        if (GetDragItemReferenceNumber(drag, i, &item) != noErr)
            continue;
        FSRef file{};
        bool isFile = false;
        FlavorFlags flags = 0;
        if (GetFlavorFlags(drag, item, kDragFlavorTypeHFS, &flags) == noErr) {
            HFSFlavor hfs;
            const OSErr err = GetHFSFlavor(drag, item, &hfs, &file);
            if (err == noErr && hfs.fileCreator == 'MACS')
                continue; // folders and volumes
            // When the HFS flavor cannot be turned into a file, the alias flavor gets a try.
            isFile = err == noErr || GetAliasFlavor(drag, item, &file) == noErr;
        } else if (GetAliasFlavor(drag, item, &file) == noErr) {
            isFile = true;
        }
        if (isFile) {
            switch (KindOf(&file)) {
            case FileKind::Sound: sounds[soundCount++] = file; break;
            case FileKind::Movie: movies[movieCount++] = file; break;
            case FileKind::None: break;
            }
            continue;
        }
        StoryBoardFlavor own;
        if (!ReadOwnFlavor(drag, item, &own))
            continue;
        const short p = fInsertPosition;
        // The run must match the place tracking found: items between items, audio-lane items in
        // the lane.
        if (!((own.kind == kCNLFlavorStoryBoardItems && fDropKind == kCNLDropBetweenItems) ||
              (own.kind == kCNLFlavorAudioLaneItems && fDropKind == kCNLDropInAudioLane)))
            continue;
        // Counts the places to move, measured from the run's near end. For the run 2 to 5 (end
        // excluded), position 7 gives 2 and position 1 gives -1. Positions 2 and 5 give 0, and 3
        // and 4 lie inside the run; none of these moves anything.
        const short offset = short(p >= own.end ? p - own.end : p - own.first);
        if (offset != 0 && !(own.first < p && p < own.end)) {
            // Before the move, as restoring the saved pixels afterwards would paint the old layout
            // over the new.
            StopAutoScrollTimer();
            HideDragTracking(drag);
            if (own.kind == kCNLFlavorStoryBoardItems)
                fHost->HandleMoveMovies(own.first, own.end, offset);
            else
                fHost->HandleMoveSounds(own.first, own.end, offset);
        }
    }
    if (movieCount > 0 || soundCount > 0)
        HandleDragReceiving(drag, movies.get(), movieCount, sounds.get(), soundCount);
    // Covers drops that handed nothing over; after the other paths these two calls find nothing
    // left to do.
    StopAutoScrollTimer();
    HideDragTracking(drag);
    return noErr;
}

void DragController::HandleDragReceiving(DragRef drag, FSRef* movies, short movieCount, FSRef* sounds,
                                         short soundCount) {
    // The timer and mark end before the host starts adding, so no tracking pass scrolls the view
    // meanwhile. The two arrays stay the property of Receive.
    StopAutoScrollTimer();
    HideDragTracking(drag);
    try {
        // The place decides which list is used: appending passes both with no position, a gap
        // between items takes the movies, the audio lane takes the sounds.
        switch (fDropKind) {
        case kCNLDropAppend:
            fHost->HandleAddItems(movies, movieCount, sounds, soundCount, 0, 0, kCNLPositionIsNotSpecified,
                                  kCNLPositionIsNotSpecified);
            break;
        case kCNLDropBetweenItems:
            if (movieCount >= 1)
                fHost->HandleAddItems(movies, movieCount, nullptr, 0, 0, 0, fInsertPosition,
                                      kCNLPositionIsNotSpecified);
            break;
        case kCNLDropInAudioLane:
            if (soundCount >= 1)
                fHost->HandleAddItems(nullptr, 0, sounds, soundCount, 0, 0, kCNLPositionIsNotSpecified,
                                      fInsertPosition);
            break;
        default:
            break;
        }
    } catch (...) {
        // The drop itself is taken; what could not be added is told on the main window.
        ShowCurrentException(fHost->GetStoryBoardWindow());
    }
}
