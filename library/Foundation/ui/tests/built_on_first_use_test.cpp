// A controller built on first use: nothing is built with its owner, one build serves every
// reach, and a failed build is never tried again on the half-made controller.
#include "library/Foundation/ui/BuiltOnFirstUse.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Counted {
    Counted(int* inits, bool fails) : fInits(inits), fFails(fails) {}
    void Init() {
        ++*fInits;
        if (fFails)
            throw std::runtime_error("no nib");
    }
    int Answer() const { return 42; }
    int* fInits;
    bool fFails;
};

TEST(BuiltOnFirstUse, BuildsAtTheFirstReachAndOnlyOnce) {
    int inits = 0;
    BuiltOnFirstUse<Counted> controller(&inits, false);
    EXPECT_EQ(inits, 0);
    EXPECT_FALSE(controller.IsBuilt());
    EXPECT_EQ(controller->Answer(), 42);
    EXPECT_EQ(controller->Answer(), 42);
    EXPECT_EQ(&controller.Built(), &controller.Built());
    EXPECT_EQ(inits, 1);
    EXPECT_TRUE(controller.IsBuilt());
}

TEST(BuiltOnFirstUse, AFailedBuildIsThrownAgainWithoutASecondInit) {
    int inits = 0;
    BuiltOnFirstUse<Counted> controller(&inits, true);
    for (int reach = 0; reach < 3; ++reach) {
        try {
            controller->Answer();
            ADD_FAILURE() << "reach " << reach << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no nib");
        }
    }
    EXPECT_EQ(inits, 1);
    EXPECT_FALSE(controller.IsBuilt());
}

} // namespace
