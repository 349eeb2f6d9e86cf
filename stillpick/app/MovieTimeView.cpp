/*
 * Keeps the current time and the duration of a movie on screen as one line of text.
 * SetTimeInformation is the way in: it compares the values and the pane's width with those last
 * shown, has MakeTimeText build a line when something differs, and draws it at once. Activating
 * and deactivating the view swap the background picture.
 */
#include "stillpick/app/MovieTimeView.h"

#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/Appearance.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr SInt16 kActivePictureID = 2510;
constexpr SInt16 kInactivePictureID = 2511;
constexpr const char* kLongForm = " %d:%02d%c%1d / %d:%02d%c%1d";
constexpr const char* kShortForm = " %d:%02d / %d:%02d";

// The tolerance is a hundredth of the smallest unit shown, so jitter in the time does not cause
// redrawing.
bool IsEqual(double a, double b) { return std::fabs(a - b) < 0.001; }

} // namespace

MovieTimeView::MovieTimeView(WindowRef window, UInt32 paneID)
    : UserView(window, long(paneID), nullptr, kActivePictureID) {
    // The strips are near black (active) and mid grey (inactive): light figures on the one,
    // black on the other, each well over 4.5:1 against its strip.
    SetMessageColors(RGBColor{0xECEC, 0xEFEF, 0xF4F4}, RGBColor{0, 0, 0});
}

void MovieTimeView::GetTimeInformation(double& current, double& duration) const {
    current = fCurrentTime;
    duration = fDuration;
}

std::string MovieTimeView::MakeTimeText(double current, double duration, short width) {
    // Rounded to tenths before the split, so a carry reaches the minutes: 59.96 becomes 600 tenths
    // and reads 1:00.0, not 0:60.0.
    const long t = std::lround(current * 10.0), d = std::lround(duration * 10.0);
    const long tMinutes = t / 600, tRest = t % 600, dMinutes = d / 600, dRest = d % 600;
    char text[160];
    // A duration of 5999.9 seconds is still 99 minutes and takes the long form at any width; 6000
    // seconds takes it only above 180 pixels. The short form cuts the tenths off.
    if (dMinutes <= 99 || width > 180) {
        const std::string format = LocalizedPrintfFormat(kLongForm);
        const char separator = GetDecimalSeparatorCharacter();
        std::snprintf(text, sizeof text, format.c_str(), int(tMinutes), int(tRest / 10), separator, int(tRest % 10),
                      int(dMinutes), int(dRest / 10), separator, int(dRest % 10));
    } else {
        const std::string format = LocalizedPrintfFormat(kShortForm);
        std::snprintf(text, sizeof text, format.c_str(), int(tMinutes), int(tRest / 10), int(dMinutes), int(dRest / 10));
    }
    return text;
}

void MovieTimeView::SetTimeInformation(double current, double duration) {
    const Rect bounds = GetViewBounds();
    const SInt16 width = SInt16(bounds.right - bounds.left);
    if (IsEqual(current, fCurrentTime) && IsEqual(duration, fDuration) && width == fLastWidth)
        return;
    const std::string line = MakeTimeText(current, duration, width);
    CFStringRef text = CFStringCreateWithCString(nullptr, line.c_str(), kCFStringEncodingUTF8);
    SetMessage(text, false, teFlushDefault, false);
    if (text)
        CFRelease(text);
    // Remembered after the message is set, so a throw before this point leaves the next call free
    // to try again.
    fCurrentTime = current;
    fDuration = duration;
    fLastWidth = width;
    {
        // Drawn now, not at the next update: the line follows a playing movie.
        QDSetPortAndThemeBrush port(fWindow, kThemeBrushMovableModalBackground);
        QDViewCoordinator origin(nullptr, 0, 0);
        DrawContents();
    }
    ValidateContents();
}

void MovieTimeView::Activate() {
    UserView::Activate();
    SetPictureID(kActivePictureID);
}

void MovieTimeView::Deactivate() {
    SetPictureID(kInactivePictureID);
    UserView::Deactivate();
}

void MovieTimeView::DrawContents() { UserView::DrawContents(); }
