// Start-up without the export component: the program's stop alert with the texts of the missing
// component, exit status 1, and no window made.
#include "stillpick/app/StillpickStartup.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/AlertTypes.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(StillpickStartup, WithoutTheExportComponentAlertsAndEndsWithStatusOne) {
    // Only an empty folder of components: the program's own export component is not found.
    setenv("VARDO_COMPONENT_FOLDERS", "/nonexistent-vardo-components", 1);
    vardo::SetMainBundlePathForTesting(STILLPICK_BUNDLE);
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(1);
    });
    char name[] = "Stillpick";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(StillpickMain(1, argv), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Alert);
    EXPECT_EQ(asked[0].alertType, kAlertStopAlert);
    EXPECT_EQ(asked[0].message.toStdString(), "Couldn't start Stillpick.");
    EXPECT_EQ(asked[0].informative.toStdString(), "The Clipwright component isn't installed.");
    EXPECT_EQ(FrontWindow(), nullptr) << "no window was made";
    vardo::hit::SetInteractionHook(nullptr);
}

} // namespace
