// The background notice: a request only when another program is in front, freed by its
// response procedure.
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ui/BackgroundNotice.h"
#include "appleevents/Processes.h"
#include "hitoolbox/MacWindows.h"

#include <QApplication>

#include <gtest/gtest.h>

TEST(BackgroundNotice, NoRequestInFrontOrWhenTheFrontIsUnknown) {
    vardo::hit::InitializeUserInterface();
    const int before = vardo::hit::PendingNotificationCount();
    FoundationException failure(-43, "Open");
    // This program in front.
    vardo::SetApplicationActive(true);
    CineloomNotifyToUser(failure);
    EXPECT_EQ(vardo::hit::PendingNotificationCount(), before);
    // No front process known: GetFrontProcess fails, so no request either.
    vardo::SetApplicationActive(false);
    ProcessSerialNumber front{};
    if (GetFrontProcess(&front) != noErr) {
        CineloomNotifyToUser(failure);
        EXPECT_EQ(vardo::hit::PendingNotificationCount(), before);
    }
}

TEST(BackgroundNotice, ResponseRemovesAndFreesTheRequest) {
    vardo::hit::InitializeUserInterface();
    const int before = vardo::hit::PendingNotificationCount();
    // A request as the notice makes it; the sanitizer sees it freed exactly once.
    auto* request = new NMRec{};
    request->qType = nmType;
    request->nmMark = 1;
    request->nmResp = NewNMUPP(NotificationResponseProc);
    ASSERT_EQ(NMInstall(request), noErr);
    EXPECT_EQ(vardo::hit::PendingNotificationCount(), before + 1);
    vardo::hit::ApplicationActivated();
    QApplication::processEvents();
    EXPECT_EQ(vardo::hit::PendingNotificationCount(), before);
}
