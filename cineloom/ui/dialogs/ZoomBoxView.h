// One still frame of an item's whole picture in a small pane, with the part the zoom shows (the
// visible area) marked by red corner triangles. A click outside the area centres it there, a drag
// moves it; the area always stays inside the picture, and a change goes to the dialog as the
// pane's command. The area is held in picture pixels (its top-left corner) with the percent,
// which fixes its size: 100 / percent of the picture.
#pragma once

#include "library/UserInterface/UserView.h"

#include "hitoolbox/CarbonEvents.h"
#include "quicktime/Movies.h"

class ZoomBoxView : public UserView {
public:
    ZoomBoxView(WindowRef window, unsigned long paneID);
    ~ZoomBoxView() override;

    // Throws CineloomException with the OS code of a failed installation.
    void Init() override;
    void DrawContents() override;

    void SetMovie(Movie movie, double time, double percent, double x, double y);
    void SetMovie(Movie movie) { SetMovie(movie, 0.0, 100.0, 0.0, 0.0); }
    Movie GetMovie() const { return fMovie; }
    void GetMovieSize(long* width, long* height) const;
    double GetCurrentTime() const { return fCurrentTime; }
    void SetCurrentTime(double t);
    double GetCurrentPercent() const { return fCurrentPercent; }
    void SetCurrentPercent(double percent) { fCurrentPercent = percent; }
    void GetCurrentPosition(double* x, double* y) const;
    void SetCurrentPosition(double x, double y);
    double GetDuration() const;
    bool HasFrame() const { return fPicture != nullptr; }

    // The visible area in window coordinates, clamped to the pane.
    Rect GetZoomArea() const;
    // Centres the area on a click at a window point; true when it moved.
    bool SetZoomArea(Point p);
    // Moves the area by a drag of d pixels from where it is; true when it moved.
    bool SetZoomShift(Point d);
    // Keeps the area inside the picture and stores the position; true when it moved.
    bool SetZoomXY(double areaWidth, double areaHeight, double x, double y);
    void SetZoomCursor(Point p);
    void SetZoomCursor(EventRef event);

    static OSStatus ZoomBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);

private:
    double Fraction() const;
    // Pane pixels per movie pixel and the movie's size; false when either has no size.
    bool PaneScale(double* sx, double* sy, long* W, long* H) const;
    OSStatus HandleClick(EventRef event);

    Movie fMovie = nullptr;
    double fCurrentTime = 0.0;
    double fCurrentPercent = 100.0;
    double fCurrentX = 0.0;
    double fCurrentY = 0.0;
    PicHandle fPicture = nullptr;
    EventHandlerUPP fHandlerUPP = nullptr;
    EventHandlerRef fHandler = nullptr;
    // Sent after a drag moved the area (the nib's command of the box).
    UInt32 fDragCommand = 0;
};
