/*
 * Shows the movie's total play time on a themed placard. Init registers the view for
 * notifications; each storyboard change then makes the callback fetch the time from the model, and
 * SetInformation formats it and sets it as the view's message.
 */
#include "cineloom/ui/storyboard/PlacardView.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/model/CineloomModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/Appearance.h"

#include <cmath>
#include <cstdio>

PlacardView::PlacardView(const CineloomModel* model, WindowRef window)
    : UserView(window, kCNLPlacardViewCtlID, nullptr, 0), fModel(model) {}

// Without this the notification center would keep calling back with a pointer to a destroyed view.
PlacardView::~PlacardView() { gNotificationCenter.RemoveObserver(this); }

void PlacardView::Init() {
    UserView::Init();
    try {
        gNotificationCenter.AddObserver(this, PlacardViewNotificationCallback);
    } catch (...) {
        throw CineloomException(memFullErr, nullptr);
    }
}

bool PlacardView::DrawBackgrounds() {
    const Rect bounds = GetViewBounds();
    DrawThemePlacard(&bounds, IsActive() ? kThemeStateActive : kThemeStateInactive);
    return true;
}

CFStringRef PlacardView::CreateInformationText(double seconds) {
    // Rounding to whole tenths comes first so that carries work out: 59.96 seconds become 600
    // tenths and show as 1:00.0, not 0:60.0. 125.34 seconds show as 2:05.3.
    const long tenths = std::lround(seconds * 10.0);
    // The label goes in through "%s", never as a format of its own.
    std::string format = LocalizedPrintfFormat("%@  %d:%02d%c%1d");
    const std::string label = BundleLocalizedText("Total Time");
    // snprintf does not know "%@", so it becomes "%s" to match the C string passed first.
    for (std::string::size_type at = format.find("%@"); at != std::string::npos; at = format.find("%@"))
        format.replace(at, 2, "%s");
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), label.c_str(), int(tenths / 600), int((tenths % 600) / 10),
                  GetDecimalSeparatorCharacter(), int((tenths % 600) % 10));
    // The caller owns the string; SetInformation releases it.
    return CreateCFString(text);
}

void PlacardView::SetInformation(double seconds) {
    CFStringRef text = CreateInformationText(seconds);
    if (!text)
        throw CineloomException(memFullErr, nullptr);
    SetMessage(text, false, teCenter, false);
    CFRelease(text);
}

void PlacardView::PlacardViewNotificationCallback(const void* owner, unsigned long code) {
    auto* view = const_cast<PlacardView*>(static_cast<const PlacardView*>(owner));
    try {
        // The code is a set of bits, so several changes may arrive in one call.
        if (code & kCNLNotificationChangeStoryBoard)
            view->SetInformation(view->fModel->GetTotalPlayTime());
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the placard's time could not be shown (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}
