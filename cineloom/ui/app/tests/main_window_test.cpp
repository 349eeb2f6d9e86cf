// The main window offscreen over the built bundle: first size, steps, guidance, commands.
#include "support/AppFixture.h"

#include "ui/PreferencesModel.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Menus.h"

namespace apptest {
namespace {

using CineloomMainWindow = CineloomWindowTest;

TEST_F(CineloomMainWindow, FirstStartIsTheNibSizePlus85By30AtLeast800By430) {
    const Rect r = Content(W().GetWindow());
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 430);
    EXPECT_EQ(W().GetStep(), OSType('Stp1'));
    EXPECT_TRUE(IsControlVisible(Control(W().GetWindow(), 1501)));
    EXPECT_FALSE(IsControlVisible(Control(W().GetWindow(), 1502)));
    EXPECT_TRUE(IsControlVisible(Control(W().GetWindow(), 1700)));
    EXPECT_FALSE(IsControlVisible(Control(W().GetWindow(), 1701)));
}

} // namespace
} // namespace apptest
