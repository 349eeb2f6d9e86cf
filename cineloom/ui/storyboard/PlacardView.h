// The main window's placard {'Cnlm', 1603}: the storyboard's total play time, recomputed when
// the storyboard changes.
#pragma once

#include "library/UserInterface/UserView.h"

class CineloomModel;

enum : SInt32 { kCNLPlacardViewCtlID = 1603 };

class PlacardView : public UserView {
public:
    PlacardView(const CineloomModel* model, WindowRef window);
    ~PlacardView() override;

    // Registers on gNotificationCenter; CineloomException -108 when it cannot.
    void Init() override;
    bool DrawBackgrounds() override;
    // "Total Time  m:ss.t" with the locale's decimal separator.
    void SetInformation(double seconds);
    // The text SetInformation shows for the seconds.
    static CFStringRef CreateInformationText(double seconds);

    // Entry point of the notification centre; nothing thrown leaves it.
    static void PlacardViewNotificationCallback(const void* view, unsigned long code);

private:
    const CineloomModel* fModel;
};
