// Windows: a platform object owning a top-level Qt widget and a port, a 32-bit A,R,G,B buffer
// of the content's size drawn by QuickDraw like any offscreen world. The platform keeps the
// update region, the z-order and the front window; Qt only shows the port.
#pragma once

#include "hitoolbox/Appearance.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Events.h"
#include "corefoundation/CFString.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"

typedef UInt32 WindowClass;
typedef UInt16 WindowRegionCode;
typedef UInt32 WindowAttributes;
typedef CGrafPtr WindowPtr;

enum : WindowClass {
    kAlertWindowClass = 1,
    kMovableAlertWindowClass = 2,
    kModalWindowClass = 3,
    kMovableModalWindowClass = 4,
    kFloatingWindowClass = 5,
    kDocumentWindowClass = 6,
    kUtilityWindowClass = 8,
    kSheetWindowClass = 11,
    kPlainWindowClass = 13,
};

enum : WindowRegionCode {
    kWindowStructureRgn = 32,
    kWindowContentRgn = 33,
    kWindowUpdateRgn = 34,
};

enum : UInt32 {
    kWindowBoundsChangeUserDrag = 1,
    kWindowBoundsChangeUserResize = 2,
    kWindowBoundsChangeSizeChanged = 4,
    kWindowBoundsChangeOriginChanged = 8,
};

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes,
                         const Rect* contentBounds, WindowRef* outWindow);
void DisposeWindow(WindowRef window);
void ReleaseWindow(WindowRef window);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
void SelectWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
Boolean IsWindowActive(WindowRef window);
OSStatus ActivateWindow(WindowRef window, Boolean activate);
OSStatus GetWindowClass(WindowRef window, WindowClass* outClass);
WindowRef FrontNonFloatingWindow();
WindowRef FrontWindow();
EventTargetRef GetWindowEventTarget(WindowRef window);
CGrafPtr GetWindowPort(WindowRef window);
// The window's background: its port's back colour becomes the brush's colour, so that erasing
// (the update pass's too) paints with it; with update the whole content is invalidated.
OSStatus SetThemeWindowBackground(WindowRef window, ThemeBrush brush, Boolean update);
WindowRef GetWindowFromPort(CGrafPtr port);
void SetPortWindowPort(WindowRef window);
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* globalBounds);
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* globalBounds);
OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
OSStatus InvalWindowRect(WindowRef window, const Rect* bounds);
OSStatus InvalWindowRgn(WindowRef window, RgnHandle region);
OSStatus ValidWindowRect(WindowRef window, const Rect* bounds);
OSStatus ValidWindowRgn(WindowRef window, RgnHandle region);
OSStatus GetWindowRegion(WindowRef window, WindowRegionCode region, RgnHandle outRgn);
// Shows what was drawn into the port outside an update pass.
OSStatus QDFlushPortBuffer(CGrafPtr port, RgnHandle region);
Boolean IsWindowInStandardState(WindowRef window, Point* idealSize, Rect* idealStandardState);
OSStatus ZoomWindowIdeal(WindowRef window, SInt16 partCode, Point* ioIdealSize);

OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parent);
OSStatus HideSheetWindow(WindowRef sheet);
OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* outParent);
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);

void SysBeep(short duration);

// Screen and current-port coordinates, through the port's window and its origin.
void GlobalToLocal(Point* pt);
void LocalToGlobal(Point* pt);

typedef UInt16 MouseTrackingResult;
enum : MouseTrackingResult {
    kMouseTrackingMouseDown = 1,
    kMouseTrackingMouseUp = 2,
    kMouseTrackingMouseExited = 3,
    kMouseTrackingMouseEntered = 4,
    kMouseTrackingMouseDragged = 5,
    kMouseTrackingKeyModifiersChanged = 6,
    kMouseTrackingUserCancelled = 7,
    kMouseTrackingTimedOut = 8,
    kMouseTrackingMouseMoved = 9,
};
// A nested loop until the next mouse event (timers go on firing); the point is local to the
// port (the current one when NULL). The time-out runs on the platform clock.
OSStatus TrackMouseLocation(CGrafPtr port, Point* outPt, MouseTrackingResult* outResult);
OSStatus TrackMouseLocationWithOptions(CGrafPtr port, OptionBits options, double timeout,
                                       Point* outPt, UInt32* outModifiers,
                                       MouseTrackingResult* outResult);
// True once the mouse moved more than 3 pixels from the global point, false when the button
// was released first.
Boolean WaitMouseMoved(Point startGlobal);

namespace vardo::hit {

// Makes the application object (Fusion style) once, with the input translation and Qt's loop
// serving the main run loop; the first window or alert does it too.
void InitializeUserInterface();
// Runs the pending update pass of a window now (the queued pass does the same).
void UpdateWindowNow(WindowRef window);
// The Qt widget that shows the window (tests grab it and send it input).
void* WindowQWidget(WindowRef window);
// Beeps since start (tests).
int BeepCount();

} // namespace vardo::hit
