// The storyboard pane {'Cnlm', 1600} of the main window: one box per storyboard item in a row
// (frame picture, index, play length, marks, a live thumbnail with its own controller), a
// transition box in the gap after every item but the last, and under the row the audio lane
// laid out by the planner. Its layout comes from a table chosen by the work file's aspect and
// one of three scale levels. The view keeps the selection of items, transitions and audio-lane
// items, drives the thumbnails' controllers, the wheel, the contextual menu and the zoom, and
// answers drag and drop's geometric questions.
#pragma once

#include "cineloom/ui/storyboard/AudioLaneLayoutPlanner.h"
#include "cineloom/ui/storyboard/DragController.h"

#include "library/UserInterface/UserView.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/ControlItems.h"

class CineloomModel;
class StoryBoardHost;

enum : SInt32 {
    kCNLStoryBoardViewCtlID = 1600,
    kCNLStoryBoardHScrollBarCtlID = 1601,
    kCNLStoryBoardVScrollBarCtlID = 1602,
};

inline constexpr RGBColor kCNLStoryBoardBackgroundColor = {0xEEEE, 0xF0F0, 0xDCDC};
inline constexpr RGBColor kCNLAudioLaneFrameColor = {0x5454, 0x6464, 0x7676};
inline constexpr RGBColor kCNLAudioLaneNormalColor = {0x9696, 0xB3B3, 0xB6B6};
inline constexpr RGBColor kCNLAudioLaneActiveColor = {0xD3D3, 0xA8A8, 0x2626};

struct StoryBoardViewGeometry {
    SInt16 itemWidth;
    SInt16 itemHeight;
    SInt16 framePictureID;
    SInt16 selectedFramePictureID;
    SInt16 itemTop;
    SInt16 itemLeft;
    SInt16 itemGap;
    SInt16 transitionOffset;
    SInt16 audioLaneGap;
    SInt16 audioLaneHeight;
    Rect movieRect;
    Rect durationRect;
    Rect indexRect;
    Rect markRect;
    Rect allMarksRect;
};
static_assert(sizeof(StoryBoardViewGeometry) == 60);

extern const StoryBoardViewGeometry gStoryBoardViewGeometry4To3[4];
extern const StoryBoardViewGeometry gStoryBoardViewGeometry11To9[4];
extern const StoryBoardViewGeometry gStoryBoardViewGeometry3To4[4];
extern StoryBoardViewGeometry gStoryBoardViewGeometry[4];

// The storyboard tells the keyboard and screen readers its boxes and the joints between them,
// in their order on the board.
class StoryBoardView : public ScrollerView, public ControlItemSource {
public:
    StoryBoardView(CineloomModel* model, StoryBoardHost* host, const RGBColor* background);
    ~StoryBoardView() override;

    // Throws CineloomException with the failing status. Registers on gNotificationCenter and
    // gTimerCenter.
    void Init() override;
    void AdjustLayout() override;
    void GetViewSize(long* width, long* height) override;
    void DrawScrollerContents(const LongRect* area, long scrollH, long scrollV) override;

    static void LoadGeometry(double aspect);

    // ---- geometry, content coordinates of the current level
    void GetItemBounds(Rect* r, short n) const;
    void GetMovieBounds(Rect* r, short n) const;
    void GetControllerBounds(Rect* r, short n) const;
    void GetDurationBounds(Rect* r, short n) const;
    void GetIndexBounds(Rect* r, short n) const;
    void GetAllMarksBounds(Rect* r, short n) const;
    void GetOneMarkBounds(Rect* r, short n, short k) const;
    void GetItemGapBounds(Rect* r, short n) const;
    void GetTransitionContentBounds(Rect* r, short n) const;
    Point GetTransitionFrameOffset(short n) const;
    void GetThumbnailSize(short& width, short& height) const;
    short GetFirstDisplayNumber(bool audio) const;
    short GetLastDisplayNumber(bool audio) const;
    bool GetAudioLaneDisplayInformation(AudioLaneDisplayInfo* info, short slot);

    // ---- drawing and invalidation
    void DrawOneMovieBox(short n, const Rect* clip, QDPicture* frame, QDPicture* selectedFrame,
                         QDPicture* textMark, QDPicture* effectMark, QDPicture* rotationMark,
                         QDPicture* trimMark, QDPicture* zoomMark, QDPicture* allMarks);
    void DrawOneTransitionBox(short n, const Rect* clip, QDPicture* frame);
    void DrawAudioLane(const Rect* clip);
    void InvalidateItems(short start, short end);
    void InvalidateAudios(short start, short end);
    void UpdateAudioLaneLayout();
    // Stops and hides every visible thumbnail controller; the commands call it first.
    void StopAndCloseAllControllers();

    // ---- selection
    void GetSelectItems(short& start, short& end) const;
    void GetSelectTransitions(short& start, short& end) const;
    void GetSelectAudios(short& start, short& end, bool widen);
    void SelectItems(short start, short end, bool notify, bool clearAudio);
    void SelectAudios(short start, short end, bool notify, bool clearItems);
    void SelectAll();
    void DeselectAll();
    void GetAudioLaneSelectionBounds(Rect* r);

    // ---- zoom ('ZmIn', 'ZmOt')
    bool CanZoomIn() const { return fScale < 3; }
    bool CanZoomOut() const { return fScale > 1; }
    void ZoomIn();
    void ZoomOut();
    long GetScale() const { return fScale; }

    // ---- drag and drop queries; points global, regions new and in content coordinates
    RgnHandle GetContentDropTarget(Point global) const;
    RgnHandle GetItemDropTarget(Point global, short* position) const;
    RgnHandle GetAudioLaneDropTarget(Point global, short* position);
    RgnHandle GetAudioLaneSingleDropTarget(Point content, const Rect* bar, short before,
                                           short after, short* position) const;
    bool GetAutoScrollValue(Point global, short* horizontal, short* vertical) const;
    // Content coordinates of a global point.
    Point GlobalToContent(Point global) const;

    // ---- events
    bool HandleMouseClick(Point global, Point content, unsigned long modifiers,
                          unsigned long clickCount, bool contextual);
    void HandleSelectItem(short n, bool extend, bool keepIfSelected, EventRecord* event);
    void HandleSelectTransition(short n, bool extend, bool keepIfSelected);
    void HandleSelectAudioLane(short slot, const AudioLaneDisplayInfo* info, bool partA, bool partB,
                               bool extend, bool keepIfSelected, EventRecord* event);
    short HandleAudioLanePopup(const AudioLaneDisplayInfo* info);
    bool HandleMovieController(Point global, Point content, unsigned long modifiers,
                               unsigned short button);
    bool HandleKeyDown(EventRef event);
    bool HandleContextualMenu(Point global, Point content);
    bool HandleMovieEvent(EventRef event);
    bool HandleMouseWheel(EventRef event);

    DragController* GetDragController() { return &fDragController; }
    AudioLaneLayoutPlanner* GetAudioLaneLayoutPlanner() { return &fAudioLaneLayoutPlanner; }
    MenuRef GetContextualMenu() const { return fContextualMenu; }
    StoryBoardHost* GetHost() const { return fHost; }

    // Entry points of the toolbox and the centres; nothing thrown leaves them.
    std::vector<ControlItem> Items() override;
    void SelectItem(size_t index, bool extend) override;

    static OSStatus StoryBoardViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);
    static void StoryBoardViewNotificationCallback(const void* view, unsigned long code);

private:
    void HandleNotification(unsigned long code);
    OSStatus HandleEvent(EventRef event);
    void PostSelectionChange();

    CineloomModel* fModel;
    StoryBoardHost* fHost;
    AudioLaneLayoutPlanner fAudioLaneLayoutPlanner;
    SInt32 fScale = 2;
    SInt16 fSelectStart = 0;
    SInt16 fSelectEnd = 0;
    SInt32 fSelectStartItem = 0;
    SInt32 fSelectEndTransition = 0;
    SInt16 fAudioSelectStart = 0;
    SInt16 fAudioSelectEnd = 0;
    MenuRef fContextualMenu = nullptr;
    DragController fDragController;
    EventHandlerUPP fEventHandler = nullptr;
    EventHandlerRef fPaneHandlerRef = nullptr;
    EventHandlerRef fWindowHandlerRef = nullptr;
    bool fRegistered = false;
};
