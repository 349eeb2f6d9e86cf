// The wizard's validation alert (an alert panel with only OK) goes away from the keyboard as
// every other dialog of the desktop does: Escape, Ctrl+. and Ctrl+W answer its one button.
#include "Linkwarden/app/LWDPages.h"

#include "hitoolbox/MacWindows.h"
#include "testing/support/AlertKeys.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkwardenAlert, TheValidationAlertGoesAwayFromTheKeyboard) {
    vardo::hit::InitializeUserInterface();
    for (const vardo::test::DismissKey& c : vardo::test::kDismissKeys) {
        SCOPED_TRACE(c.what);
        vardo::test::KeyToNextAlert key(c.key, c.modifiers);
        LWDAlert("Enter the camera's IP address as four numbers from 0 to 255 separated by dots.");
        EXPECT_TRUE(key.Shown());
        EXPECT_EQ(key.Pressed().toStdString(), "OK");
    }
}

} // namespace
