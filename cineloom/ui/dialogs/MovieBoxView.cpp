#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/ControlItems.h"

#include <new>

MovieBoxView::MovieBoxView(WindowRef window, unsigned long paneID, unsigned long infoBoxID,
                           bool silent, bool keysEnabled, bool commandWhenStopped,
                           bool commandOnClick)
    : MoviePaneView(window, UInt32(paneID), nullptr, gTimerCenter,
                    {.muteSound = silent, .keysEnabled = keysEnabled, .commandOnIdle = commandWhenStopped,
                     .commandOnClick = commandOnClick}),
      fInfoBoxID(infoBoxID) {}

MovieBoxView::~MovieBoxView() {
    delete fInfoBox;
    fInfoBox = nullptr;
}

void MovieBoxView::Init() {
    MoviePaneView::Init();
    // The picture shows no words; where it carries a command it is a Tab stop a reader names.
    SetControlAccessibleName(fControl, CFSTR("Preview picture"));
    if (fInfoBoxID != 0) {
        fInfoBox = new (std::nothrow) MovieInfoBoxView(fWindow, fInfoBoxID);
        if (!fInfoBox)
            throw CineloomException(memFullErr, nullptr);
        fInfoBox->Init();
    }
}

void MovieBoxView::ControllerReady() {
    MCIdle(fController);
    // Freshly drawn, the movie and the bar under it: the next update need not draw them again.
    // The bar lies outside the pane, so an update that erased it would leave it blank.
    Rect shown{};
    if (MCGetControllerBoundsRect(fController, &shown) == noErr)
        ValidWindowRect(fWindow, &shown);
}

void MovieBoxView::SetTextMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetTextMark(on);
}
void MovieBoxView::SetEffectMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetEffectMark(on);
}
void MovieBoxView::SetTrimmingMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetTrimmingMark(on);
}
void MovieBoxView::SetRotationMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetRotationMark(on);
}
void MovieBoxView::SetZoomMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetZoomMark(on);
}

void MovieBoxView::ShowTimes(double seconds, double duration) {
    if (fInfoBox)
        fInfoBox->SetTimeInformation(seconds, duration);
}

void MovieBoxView::DrawContents() {
    MoviePaneView::DrawContents();
    if (fController)
        return;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect b = GetViewBounds();
    const bool hasMessage = fMessageText && CFStringGetLength(fMessageText) > 0;
    if (b.bottom - b.top > kControllerBarHeight && !hasMessage) {
        // An empty movie box shows a black movie and controller area.
        const Rect area = WithBar(b);
        const RGBColor black{0, 0, 0};
        RGBColor saved{};
        GetForeColor(&saved);
        RGBForeColor(&black);
        PaintRect(&area);
        RGBForeColor(&saved);
    }
}

void MovieBoxView::DeliverPaneCommand(UInt32 command) {
    SendCommandToWindow(fWindow, command);
}

OSStatus MovieBoxView::ReportCurrentException() noexcept {
    return ::ShowCurrentException(fWindow);
}
