// Drag and drop on the storyboard: runs of items or audio-lane items dragged inside the program
// under its own sender-only flavor 'Cnlm', and movie, still and sound files dropped from
// outside, sorted and handed to the host's add-items road. While a drag is over the window a
// thick frame marks where it would land; resting near the pane's edge scrolls the storyboard.
#pragma once

#include "hitoolbox/Drag.h"
#include "hitoolbox/EventLoop.h"
#include "quickdraw/QDOffscreen.h"

class CineloomModel;
class StoryBoardView;
class StoryBoardHost;

inline constexpr FlavorType kCNLStoryBoardFlavorType = 'Cnlm';

#pragma pack(push, 2)
struct StoryBoardFlavor {
    SInt32 kind; // 4 storyboard items, 5 audio-lane items
    SInt16 first;
    SInt16 end;
};
#pragma pack(pop)
static_assert(sizeof(StoryBoardFlavor) == 8);

enum : SInt32 {
    kCNLFlavorNone = 0,
    kCNLFlavorMixed = 1,
    kCNLFlavorMovies = 2,
    kCNLFlavorSounds = 3,
    kCNLFlavorStoryBoardItems = 4,
    kCNLFlavorAudioLaneItems = 5,
};

enum : SInt32 {
    kCNLDropNowhere = 0,
    kCNLDropAppend = 1,
    kCNLDropBetweenItems = 2,
    kCNLDropInAudioLane = 3,
};

class DragController {
public:
    DragController(CineloomModel* model, StoryBoardView* view, StoryBoardHost* host);
    DragController(const DragController&) = delete;
    DragController& operator=(const DragController&) = delete;
    virtual ~DragController();
    // Installs the window's tracking and receive handlers; CineloomException on failure.
    virtual void Init();

    // The add-items event handler switches drops off while it runs.
    void SetDropEnabled(bool enabled) { fDropEnabled = enabled; }
    bool IsDropEnabled() const { return fDropEnabled != 0; }

    bool IsDragEvent(const EventRecord* event);
    // CineloomException for a Drag Manager failure other than a cancel.
    void DoStartDrag(const EventRecord* event);
    RgnHandle GetDragRegion(const StoryBoardFlavor* flavor);
    void HandleDragTracking(DragRef drag, Point global);
    void ShowDragTracking(DragRef drag, RgnHandle mark);
    void HideDragTracking(DragRef drag);
    long GetFlavorType(DragRef drag) const;
    OSErr GetHFSFlavor(DragRef drag, DragItemRef item, HFSFlavor* flavor, FSRef* file) const;
    OSErr GetAliasFlavor(DragRef drag, DragItemRef item, FSRef* file) const;
    void HandleDragReceiving(DragRef drag, FSRef* movies, short movieCount, FSRef* sounds,
                             short soundCount);
    void StartAutoScrollTimer(DragRef drag);
    void StopAutoScrollTimer();

    // What tracking found last (tests and the view).
    long GetDropKind() const { return fDropKind; }
    short GetInsertPosition() const { return fInsertPosition; }
    bool IsMarkShown() const { return fMarkBackground != nullptr; }
    bool IsAutoScrolling() const { return fAutoScrollTimer != nullptr; }

    // Entry points of the toolbox; nothing thrown leaves them.
    static OSErr TrackingHandler(DragTrackingMessage message, WindowRef window, void* controller,
                                 DragRef drag);
    static OSErr ReceiveHandler(WindowRef window, void* controller, DragRef drag);
    static void AutoScrollTimer(EventLoopTimerRef timer, void* controller);

private:
    OSErr Receive(DragRef drag);

    CineloomModel* fModel;
    StoryBoardView* fStoryBoardView;
    StoryBoardHost* fHost;
    SInt32 fDropEnabled = true;
    EventRecord fMouseDownEvent{};
    SInt32 fFlavorType = 0;
    RgnHandle fMarkRegion = nullptr;
    GWorldPtr fMarkBackground = nullptr;
    SInt32 fDropKind = 0;
    SInt16 fInsertPosition = 0;
    DragTrackingHandlerUPP fTrackingHandler = nullptr;
    DragReceiveHandlerUPP fReceiveHandler = nullptr;
    DragRef fAutoScrollDrag = nullptr;
    EventLoopTimerRef fAutoScrollTimer = nullptr;
    EventLoopTimerUPP fAutoScrollTimerProc = nullptr;
    bool fInstalled = false;
};
