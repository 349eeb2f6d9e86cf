// A custom-drawn area of a window: a user-pane control from the nib, drawn through the pane's
// draw procedure (optional background colour, then the subclass's contents), following the
// control's activation. ScrollerView adds scroll bars over a content area with 32-bit
// coordinates, so contents beyond the 16-bit QuickDraw range scroll exactly.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class UserView {
public:
    UserView(WindowRef window, long id, const RGBColor* background, short pictureID);
    UserView(const UserView&) = delete;
    UserView& operator=(const UserView&) = delete;
    virtual ~UserView();

    virtual void Init();
    virtual void Activate();
    virtual void Deactivate();
    virtual void DrawContents();
    // True when the subclass has drawn the background itself.
    virtual bool DrawBackgrounds();

    short GetPictureID() const { return fPictureID; }
    void SetPictureID(short pictureID);
    RGBColor GetBackgroundColor() const;
    void SetBackgroundColor(const RGBColor* color);
    CFStringRef GetMessage() const { return fMessageText; }
    void SetMessage(CFStringRef text, bool localize, short justification, bool wrap);
    // The message in colours of its own, active and inactive, where the view's picture is no
    // light ground for the port's ink (a dark time strip under a movie). Without them the
    // message takes the port's colours, dimmed when the view is inactive.
    void SetMessageColors(const RGBColor& active, const RGBColor& inactive);
    Rect GetViewBounds() const;
    void ValidateContents();
    void InvalidateContents();

    WindowRef GetWindow() const { return fWindow; }
    ControlRef GetControl() const { return fControl; }
    bool IsActive() const { return fActive != 0; }

    // Toolbox entry points; nothing thrown leaves them.
    static void ControlUserPaneBackgroundProc(ControlRef control, ControlBackgroundRec* info);
    static void ControlUserPaneDrawProc(ControlRef control, SInt16 part);
    static OSStatus UserPaneEventHandler(EventHandlerCallRef call, EventRef event, void* view);

protected:
    WindowRef fWindow;
    ControlRef fControl = nullptr;
    UInt32 fActive = true;
    Boolean fHasBackgroundColor = false;
    RGBColor fBackgroundColor{};
    SInt16 fPictureID;
    CFStringRef fMessageText = nullptr;
    SInt16 fMessageJust = 0;
    Boolean fMessageWrap = false;
    Boolean fHasMessageColors = false;
    RGBColor fMessageColors[2]{};
    ControlUserPaneBackgroundUPP fBackgroundProcUPP = nullptr;
    ControlUserPaneDrawUPP fDrawProcUPP = nullptr;
    EventHandlerUPP fPaneHandlerUPP = nullptr;
    // Removed with the view, so a control that outlives it never calls into a dead view.
    EventHandlerRef fPaneHandler = nullptr;
};

// The 32-bit rectangle of content coordinates.
struct LongRect {
    SInt32 top;
    SInt32 left;
    SInt32 bottom;
    SInt32 right;
};

class ScrollerView : public UserView {
public:
    // A bar id of 0 means no bar in that direction.
    ScrollerView(WindowRef window, long paneID, long hBarID, long vBarID, long hUnit, long vUnit,
                 const RGBColor* background);
    ~ScrollerView() override;

    void Init() override;
    void DrawContents() override;
    virtual void AdjustLayout();
    virtual void GetViewSize(long* width, long* height) = 0;
    // Draws the visible part in pane coordinates; the subclass subtracts the scroll position.
    virtual void DrawScrollerContents(const LongRect* area, long scrollH, long scrollV) = 0;

    void GetDisplayArea(LongRect* area) const;
    void ScrollBy(long dh, long dv);
    // -1 scrolls to the end in that direction.
    void ScrollAt(long h, long v);
    void DoScrolling();

    long GetScrollH() const { return fScrollH; }
    long GetScrollV() const { return fScrollV; }

    static void ScrollBarAction(ControlRef bar, ControlPartCode part);
    static OSStatus ScrollerViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);

protected:
    SInt32 fScrollUnitH;
    SInt32 fScrollUnitV;
    SInt32 fScrollH = 0;
    SInt32 fScrollV = 0;
    ControlRef fScrollBarH = nullptr;
    ControlRef fScrollBarV = nullptr;
    ControlActionUPP fScrollActionUPP = nullptr;
    EventHandlerUPP fBoundsHandlerUPP = nullptr;
    EventHandlerRef fBoundsHandler = nullptr;
};
