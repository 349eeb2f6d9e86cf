// Step 2's grid: a box per still with its thumbnail, number, time and check box, in a pane that
// scrolls vertically. Thumbnails are made lazily, a few per tick of a private timer, for the
// boxes in view; the selection is kept in the thumbnail model's records.
#pragma once

#include "library/Foundation/TimerCenter.h"
#include "library/UserInterface/UserView.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/thumbnail/ThumbnailModel.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"

#include <set>

// One row per size index: box width and height, the PICT ids (box, selected box, checked,
// unchecked), margins and gaps, then the picture, time, number and check rectangles
// {top, left, bottom, right}.
struct ThumbnailViewGeometry {
    SInt16 boxWidth, boxHeight;
    SInt16 boxPict, selectedPict, checkedPict, uncheckedPict;
    SInt16 topMargin, leftMargin, hGap, vGap;
    Rect picture, time, number, check;
};
extern const ThumbnailViewGeometry gThumbnailViewGeometry4To3[4];

class ThumbnailView : public ScrollerView {
public:
    ThumbnailView(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window, const RGBColor* background);
    ~ThumbnailView() override;

    void Init() override;
    void SetupWindowEventHandler();
    void RemoveWindowEventHandler();
    void EnableTimer(bool enable);
    void SetThumbnailSize(unsigned long index);
    long GetThumbnailSize() const;
    StillpickModel* GetModel() const { return fModel; }

    void GetViewSize(long* width, long* height) override;
    void DrawScrollerContents(const LongRect* area, long scrollH, long scrollV) override;

    // Layout counts; a pane narrower than one box has no column and shows no box.
    long GetItemColumnCountInOneRow() const;
    long GetItemRowCountInOneColumn() const;
    long GetFirstDisplayNumber() const;
    long GetLastDisplayNumber() const;
    void GetItemBounds(long index, long originV, Rect* r) const;
    void GetCheckBounds(long index, long originV, Rect* r) const;
    long GetSelectedItem(Point p, Rect* box, unsigned char* inCheckBox) const;

    bool HandleMouseClick(Point global, Point local, unsigned long modifiers, unsigned long clickCount, bool contextual);
    OSStatus HandleKey(UInt32 keyCode, UInt32 modifiers);
    // The grid's contextual menu at the point: rotation, size, checking the selection, and the
    // tool bar's Clear Prev and Clear Next (their commands go to the window). A dismissed menu
    // answers userCanceledErr.
    OSStatus HandleContextualMenu(Point global, Point local);
    MenuRef GetContextualMenu() const { return fContextualMenu; }
    void HandleCheckBox();
    void GetThumbnailStatus(long* stills, long* selected, unsigned char* firstSelected, unsigned char* lastSelected) const;
    void UpdateToolBarButtons();
    // One tick of the lazy maker; the number of thumbnails made.
    long DoMakeThumbnails();
    bool IsTimerEnabled() const { return fTimerEnabled; }

    // The grid told to the keyboard and screen readers: its thumbnails with number, time,
    // selection and check mark.
    std::vector<ControlItem> Items();
    void SelectItem(size_t index, bool extend);
    void ToggleItem(size_t index);

    static CFStringRef CreateFormatedTimeText(double seconds);

    static void ThumbnailViewNotificationCallback(const void* owner, unsigned long code);
    static void ThumbnailViewTimerCallback(const void* owner, unsigned long code);
    static OSStatus ThumbnailViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);
    static OSStatus ThumbnailViewWindowEventHandler(EventHandlerCallRef call, EventRef event, void* view);
    static OSStatus ControlHelpTagCallback(ControlRef control, Point global, HMContentRequest request,
                                           HMContentProvidedType* provided, HMHelpContentRec* content);

private:
    const ThumbnailViewGeometry& Row() const { return gThumbnailViewGeometry4To3[fThumbnailSize]; }
    MVModelThumbnail* Record(long index) const;
    long RecordCount() const;
    void Select(long from, long to, bool selected);
    void ClearSelection();
    void FirstLast(long* first, long* last) const;
    void BringIntoView(long index);
    // A global point relative to the pane's top-left corner.
    Point PaneLocal(Point global) const;

    StillpickModel* fModel;
    ThumbnailModel* fThumbnailModel;
    SInt32 fThumbnailSize = 1;
    long fAnchor = -1;
    long fDrawnOriginV = 0;
    long fMakeIndex = -1;
    long fLastDisplayIndex = -1;
    bool fTimerEnabled = false;
    // Stills whose thumbnail could not be made: drawn without a picture, not tried again until
    // the still list changes.
    std::set<long> fFailed;
    TimerCenter fTimerCenter;
    MenuRef fContextualMenu = nullptr;
    EventHandlerUPP fControlHandlerUPP = nullptr;
    EventHandlerUPP fWindowHandlerUPP = nullptr;
    EventHandlerRef fControlHandler = nullptr;
    EventHandlerRef fWindowHandler = nullptr;
    CFStringRef fHelpText = nullptr;
    struct ItemSource : ControlItemSource {
        explicit ItemSource(ThumbnailView& view) : fView(view) {}
        std::vector<ControlItem> Items() override { return fView.Items(); }
        void SelectItem(size_t index, bool extend) override { fView.SelectItem(index, extend); }
        void ToggleItem(size_t index) override { fView.ToggleItem(index); }
        ThumbnailView& fView;
    } fItems{*this};
};
