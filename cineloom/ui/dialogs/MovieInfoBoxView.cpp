/*
 * Keeps the current time, the duration and five marks, and paints them on a strip whose picture
 * follows the window's active state. New times become a message text and are painted at once,
 * while a changed mark only invalidates the strip and waits for an update. Both ways end in
 * DrawContents, which lets the base class draw first and then lays the marks over it from the
 * right edge.
 */
#include "cineloom/ui/dialogs/MovieInfoBoxView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/Appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr short kActivePicture = 2510;
constexpr short kInactivePicture = 2511;
constexpr const char* kShortFormat = " %d:%02d / %d:%02d";
constexpr const char* kLongFormat = " %d:%02d%c%1d / %d:%02d%c%1d";

} // namespace

MovieInfoBoxView::MovieInfoBoxView(WindowRef window, unsigned long paneID)
    : UserView(window, long(paneID), nullptr, kActivePicture) {
    // The strips are dark slate (active) and mid grey (inactive): light figures on the one,
    // black on the other, each well over 4.5:1 against its strip.
    SetMessageColors(RGBColor{0xECEC, 0xEFEF, 0xF4F4}, RGBColor{0, 0, 0});
}

MovieInfoBoxView::~MovieInfoBoxView() = default;

void MovieInfoBoxView::GetTimeInformation(double& currentTime, double& duration) const {
    currentTime = fCurrentTime;
    duration = fDuration;
}

std::string MovieInfoBoxView::MakeTimeText(double currentTime, double duration, short width) {
    // Rounding to whole tenths comes before the split into minutes and seconds, so 59.96 s becomes
    // 600 tenths and reads 1:00.0, not 0:60.0. In the same way 75.3 s is 753 tenths: 1 minute, 15
    // seconds, 3 tenths.
    const long T = std::lround(currentTime * 10.0);
    const long D = std::lround(duration * 10.0);
    const long Tm = T / 600, Tr = T % 600, Dm = D / 600, Dr = D % 600;
    char text[128];
    // From 100 minutes on, a strip of 180 pixels or less gets the form without tenths.
    if (Dm > 99 && width <= 180) {
        const std::string format = LocalizedPrintfFormat(kShortFormat);
        std::snprintf(text, sizeof text, format.c_str(), int(Tm), int(Tr / 10), int(Dm),
                      int(Dr / 10));
    } else {
        const char s = GetDecimalSeparatorCharacter();
        const std::string format = LocalizedPrintfFormat(kLongFormat);
        std::snprintf(text, sizeof text, format.c_str(), int(Tm), int(Tr / 10), s, int(Tr % 10),
                      int(Dm), int(Dr / 10), s, int(Dr % 10));
    }
    return text;
}

void MovieInfoBoxView::SetTimeInformation(double currentTime, double duration) {
    const Rect bounds = GetViewBounds();
    const short width = short(bounds.right - bounds.left);
    // The stored times and width start at -1, so the first call with real times passes this test
    // even when both are zero. The width counts because it can change the format.
    if (std::fabs(fCurrentTime - currentTime) < 0.001 && std::fabs(fDuration - duration) < 0.001 &&
        fShownWidth == width)
        return;
    CFStringRef text = CreateCFString(MakeTimeText(currentTime, duration, width));
    SetMessage(text, false, 0, false);
    if (text)
        CFRelease(text);
    fCurrentTime = currentTime;
    fDuration = duration;
    fShownWidth = width;
    {
        // Drawn now rather than at the next update: the strip follows a playing movie.
        QDSetPortAndThemeBrush port(fWindow, kThemeBrushMovableModalBackground);
        QDViewCoordinator origin(nullptr, 0, 0);
        DrawContents();
    }
    ValidateContents();
    // Window drawing is buffered; the flush brings the new figures to the screen without waiting
    // for the event loop.
    QDFlushPortBuffer(GetWindowPort(fWindow), nullptr);
}

void MovieInfoBoxView::SetMark(long& mark, bool on) {
    if (bool(mark) == on)
        return;
    mark = on;
    InvalidateContents();
}

void MovieInfoBoxView::Activate() {
    UserView::Activate();
    SetPictureID(kActivePicture);
}

void MovieInfoBoxView::Deactivate() {
    SetPictureID(kInactivePicture);
    UserView::Deactivate();
}

void MovieInfoBoxView::DrawContents() {
    UserView::DrawContents();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const Rect bounds = GetViewBounds();
    QDPicture* const pictures[] = {&fZoomPicture, &fEffectPicture, &fTextPicture,
                                   &fRotationPicture, &fTrimPicture};
    // Paired by index with the pictures above, so both lists must keep the same order; the first
    // mark that is on stands rightmost.
    const long marks[] = {fZoomMark, fEffectMark, fTextMark, fRotationMark, fTrimmingMark};
    // The height is the tallest of all five pictures, shown or not, so the marks keep their top
    // line when one is switched.
    short h = 0;
    for (QDPicture* p : pictures) {
        const Rect f = p->GetFrame();
        h = std::max<short>(h, short(f.bottom - f.top));
    }
    const short v = short(bounds.top + (bounds.bottom - bounds.top - h) / 2);
    short x = bounds.right;
    for (size_t i = 0; i < std::size(pictures); ++i) {
        if (!marks[i])
            continue;
        const Rect f = pictures[i]->GetFrame();
        // Each shown mark moves x left by its width and one pixel: from a right edge of 200, two
        // marks 16 wide start at 183 and 166.
        x = short(x - (f.right - f.left) - 1);
        pictures[i]->Draw(x, v, nullptr);
    }
}
