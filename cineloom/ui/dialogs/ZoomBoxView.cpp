/*
 * Draws one frame of a movie in a pane, marks the visible part of it and lets the mouse move that
 * part. A click goes through HandleClick to SetZoomArea or SetZoomShift, which turn pane pixels
 * into picture pixels, and both end in SetZoomXY, which clamps and stores the position.
 * GetZoomArea goes the other way, from the stored position and percent to a pane rectangle for
 * drawing and hit tests. The movie belongs to the caller and must outlive its use here, while the
 * frame's picture belongs to the view.
 */
#include "cineloom/ui/dialogs/ZoomBoxView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/ControlItems.h"
#include "quicktime/MovieCompositor.h"

#include <algorithm>
#include <cmath>

ZoomBoxView::ZoomBoxView(WindowRef window, unsigned long paneID)
    : UserView(window, long(paneID), nullptr, 0) {}

ZoomBoxView::~ZoomBoxView() {
    // The handler holds a pointer to this view, so it is removed before its UPP and the view go.
    if (fHandler)
        RemoveEventHandler(fHandler);
    DisposeEventHandlerUPP(fHandlerUPP);
    if (fPicture)
        KillPicture(fPicture);
}

void ZoomBoxView::Init() {
    UserView::Init();
    // The box's command tells of a drag that moved the area: the view sends it itself, so the
    // box is no button to press. It shows a picture, heard by what it is; the arrows beside it
    // move the area from the keyboard.
    GetControlCommandID(fControl, &fDragCommand);
    SetControlCommandID(fControl, 0);
    SetControlAccessibleName(fControl, CFSTR("Zoom area"));
    fHandlerUPP = NewEventHandlerUPP(ZoomBoxViewEventHandler);
    const EventTypeSpec click{kEventClassControl, kEventControlClick};
    const OSStatus err =
        InstallEventHandler(GetControlEventTarget(fControl), fHandlerUPP, 1, &click, this, &fHandler);
    if (err != noErr)
        throw CineloomException(err, nullptr);
}

void ZoomBoxView::SetMovie(Movie movie, double time, double percent, double x, double y) {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    // SetCurrentTime takes its frame from fMovie, so the movie is stored first; a null movie just
    // drops the old picture.
    fMovie = movie;
    SetCurrentTime(time);
    SetCurrentPercent(percent);
    SetCurrentPosition(x, y);
    InvalidateContents();
}

void ZoomBoxView::GetMovieSize(long* width, long* height) const {
    int w = 0, h = 0;
    if (fMovie)
        MVModelUtility::GetMovieSize(fMovie, &w, &h);
    *width = w;
    *height = h;
}

void ZoomBoxView::SetCurrentTime(double t) {
    fCurrentTime = t;
    if (fPicture) {
        KillPicture(fPicture);
        fPicture = nullptr;
    }
    if (!fMovie)
        return;
    // With a time scale of 600, 2.5 s becomes 1500; in a movie 1500 units long that is the end, so
    // time 1499 is used.
    TimeValue time = TimeValue(std::lround(t * GetMovieTimeScale(fMovie)));
    // The end of the movie (the slider at its right end) holds no frame: its picture would be
    // black where the last frame is what stands there.
    if (const TimeValue end = GetMovieDuration(fMovie); end > 0 && time >= end)
        time = end - 1;
    fPicture = GetMoviePict(fMovie, time);
}

void ZoomBoxView::GetCurrentPosition(double* x, double* y) const {
    *x = fCurrentX;
    *y = fCurrentY;
}

void ZoomBoxView::SetCurrentPosition(double x, double y) {
    fCurrentX = x;
    fCurrentY = y;
}

double ZoomBoxView::GetDuration() const {
    if (!fMovie || GetMovieTimeScale(fMovie) <= 0)
        return 0.0;
    return double(GetMovieDuration(fMovie)) / double(GetMovieTimeScale(fMovie));
}

// The side of the area as a share of the picture's side: 200 percent gives 0.5. A percent near
// zero counts as the whole picture, which avoids a division by zero.
double ZoomBoxView::Fraction() const {
    return std::fabs(fCurrentPercent) < 0.001 ? 1.0 : 100.0 / fCurrentPercent;
}

// The stored corner is scaled to the pane and the size is taken from the pane itself. For a 640 x
// 480 picture at 200 percent in a 100 x 75 pane, with the corner at 320, 240: left is 50, the
// width 50 (100 is even and the shapes match), top 37.5 rounded to 38, and the height 76 / 2 = 38
// because 75 is odd. That makes a bottom of 76, which the clamp brings back to 75.
Rect ZoomBoxView::GetZoomArea() const {
    const Rect v = GetViewBounds();
    long W = 0, H = 0;
    GetMovieSize(&W, &H);
    const double w = v.right - v.left, h = v.bottom - v.top;
    const double sx = W ? w / double(W) : 1.0, sy = H ? h / double(H) : 1.0;
    const double f = Fraction();
    Rect a{};
    a.top = short(v.top + std::lround(fCurrentY * sy));
    a.left = short(v.left + std::lround(fCurrentX * sx));
    const bool aspectsDiffer = W && H && w && std::fabs(h / w - double(H) / double(W)) >= 0.001;
    const long ih = long(h), iw = long(w);
    a.bottom = short(a.top + ((ih % 2 || aspectsDiffer) ? std::lround((h + 1) * f) : long(h * f)));
    a.right = short(a.left + ((iw % 2 || aspectsDiffer) ? std::lround((w + 1) * f) : long(w * f)));
    a.top = std::max(a.top, v.top);
    a.left = std::max(a.left, v.left);
    a.bottom = std::min(a.bottom, v.bottom);
    a.right = std::min(a.right, v.right);
    return a;
}

// In a picture 640 wide, an area 320 wide asked to stand at 400 would end at 720, so x becomes
// 320. A position within 0.001 of the stored one is reported as no move, which spares the caller a
// redraw.
bool ZoomBoxView::SetZoomXY(double areaWidth, double areaHeight, double x, double y) {
    long W = 0, H = 0;
    GetMovieSize(&W, &H);
    if (y < 0)
        y = 0;
    if (x < 0)
        x = 0;
    if (y + areaHeight > H)
        y = H - areaHeight;
    if (x + areaWidth > W)
        x = W - areaWidth;
    if (std::fabs(x - fCurrentX) < 0.001 && std::fabs(y - fCurrentY) < 0.001)
        return false;
    SetCurrentPosition(x, y);
    return true;
}

bool ZoomBoxView::PaneScale(double* sx, double* sy, long* W, long* H) const {
    const Rect v = GetViewBounds();
    GetMovieSize(W, H);
    const double w = v.right - v.left, h = v.bottom - v.top;
    if (w == 0 || h == 0 || *W == 0 || *H == 0)
        return false;
    *sx = w / double(*W);
    *sy = h / double(*H);
    return true;
}

bool ZoomBoxView::SetZoomArea(Point p) {
    double sx = 0, sy = 0;
    long W = 0, H = 0;
    if (!PaneScale(&sx, &sy, &W, &H))
        return false;
    // In a 100 x 75 pane over a 640 x 480 picture at 200 percent, a click at 60, 30 is picture
    // point 384, 192; taking off half the area, 160 and 120, puts the corner at 224, 72.
    const Rect v = GetViewBounds();
    const double f = Fraction();
    const double x = (p.h - v.left) / sx - W * f / 2;
    const double y = (p.v - v.top) / sy - H * f / 2;
    return SetZoomXY(W * f, H * f, x, y);
}

bool ZoomBoxView::SetZoomShift(Point d) {
    double sx = 0, sy = 0;
    long W = 0, H = 0;
    if (!PaneScale(&sx, &sy, &W, &H))
        return false;
    const double f = Fraction();
    return SetZoomXY(W * f, H * f, fCurrentX + d.h / sx, fCurrentY + d.v / sy);
}

void ZoomBoxView::SetZoomCursor(Point p) {
    if (!fMovie || !fPicture)
        return;
    const Rect v = GetViewBounds();
    const Rect a = GetZoomArea();
    if (PtInRect(p, &a))
        SetThemeCursor(kThemeOpenHandCursor);
    else if (PtInRect(p, &v))
        SetThemeCursor(kThemePointingHandCursor);
    else
        SetThemeCursor(kThemeArrowCursor);
}

void ZoomBoxView::SetZoomCursor(EventRef event) {
    Point p{};
    if (GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof p, nullptr,
                          &p) != noErr)
        return;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    GlobalToLocal(&p);
    SetZoomCursor(p);
}

void ZoomBoxView::DrawContents() {
    UserView::DrawContents();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    PenState saved{};
    GetPenState(&saved);
    RGBColor savedFore{};
    GetForeColor(&savedFore);
    const Rect v = GetViewBounds();
    Pattern black{};
    GetQDGlobalsBlack(&black);
    if (fPicture) {
        DrawPicture(fPicture, &v);
        const RGBColor grey{0x8080, 0x8080, 0x8080};
        RGBForeColor(&grey);
        PenPat(&black);
        FrameRect(&v);
    }
    Rect a = GetZoomArea();
    // A quarter of the shorter side, at least 4 pixels: a 50 x 38 area gives 9.5, rounded to 10,
    // so the triangle legs span k = 9.
    const short n = short(std::max<long>(
        4, std::lround(std::min(a.right - a.left, a.bottom - a.top) * 0.25)));
    // QuickDraw's pen draws below and to the right of its point, so the far edges move in by one
    // to stay inside the area. The triangle size above is taken before that.
    a.right = short(a.right - 1);
    a.bottom = short(a.bottom - 1);
    PenSize(1, 1);
    PenPat(&black);
    const short k = short(n - 1);
    const Point corners[4][3] = {
        {{a.top, a.left}, {a.top, short(a.left + k)}, {short(a.top + k), a.left}},
        {{a.top, a.right}, {a.top, short(a.right - k)}, {short(a.top + k), a.right}},
        {{a.bottom, a.left}, {a.bottom, short(a.left + k)}, {short(a.bottom - k), a.left}},
        {{a.bottom, a.right}, {a.bottom, short(a.right - k)}, {short(a.bottom - k), a.right}},
    };
    const RGBColor red{0xFFFF, 0, 0}, blackColour{0, 0, 0};
    for (const auto& c : corners) {
        PolyHandle poly = OpenPoly();
        MoveTo(c[0].h, c[0].v);
        LineTo(c[1].h, c[1].v);
        LineTo(c[2].h, c[2].v);
        LineTo(c[0].h, c[0].v);
        ClosePoly();
        if (!poly)
            continue;
        RGBForeColor(&red);
        PaintPoly(poly);
        RGBForeColor(&blackColour);
        FramePoly(poly);
        KillPoly(poly);
    }
    SetPenState(&saved);
    RGBForeColor(&savedFore);
}

OSStatus ZoomBoxView::ZoomBoxViewEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* view = static_cast<ZoomBoxView*>(data);
    // No C++ exception may pass into the Carbon event dispatcher, so it ends here as a shown error
    // and a status.
    try {
        return view->HandleClick(event);
    } catch (...) {
        return ShowCurrentException(view->fWindow);
    }
}

OSStatus ZoomBoxView::HandleClick(EventRef event) {
    if (!fMovie || !fPicture)
        return eventNotHandledErr;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    Point p{};
    const OSStatus err = GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr,
                                           sizeof p, nullptr, &p);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    GlobalToLocal(&p);
    const Rect v = GetViewBounds();
    const bool inView = PtInRect(p, &v);
    Rect area = GetZoomArea();
    bool inArea = PtInRect(p, &area);
    bool changed = false;
    if (inView && !inArea && SetZoomArea(p)) {
        DrawContents();
        changed = true;
        area = GetZoomArea();
        inArea = PtInRect(p, &area);
    }
    // The drag is measured from after the jump, so a click outside the area can centre it and
    // carry on as a drag without a second press.
    const Point start = p;
    double startX = 0, startY = 0;
    GetCurrentPosition(&startX, &startY);
    if (inView || inArea) {
        SetThemeCursor(kThemeClosedHandCursor);
        MouseTrackingResult result = kMouseTrackingMouseDown;
        Point at = p;
        while (result != kMouseTrackingMouseUp && result != kMouseTrackingUserCancelled) {
            if (TrackMouseLocation(GetWindowPort(fWindow), &at, &result) != noErr)
                break;
            if (result == kMouseTrackingMouseDragged && (at.h != start.h || at.v != start.v)) {
                // d is the whole distance from the start, so the start position is restored before
                // each shift; adding d to an already moved position would count the earlier steps
                // twice.
                SetCurrentPosition(startX, startY);
                const Point d{short(at.v - start.v), short(at.h - start.h)};
                if (SetZoomShift(d)) {
                    DrawContents();
                    changed = true;
                }
            }
        }
        SetZoomCursor(at);
    }
    // An unchanged area sends no command. The command carries no position: its receiver reads that
    // from the view.
    if (!changed)
        return eventNotHandledErr;
    if (fDragCommand != 0) {
        HICommand hi{};
        hi.commandID = fDragCommand;
        ProcessHICommand(&hi);
    }
    return noErr;
}
