// The device host's test seams that may only lower a setting: what the environment holds takes
// the setting's place only when it is wholly a number below it.
#include "imagecapture/host/Seams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vardo::imagecapture::LowerFromEnvironment;

constexpr const char* kSeam = "VARDO_IMAGECAPTURE_TEST_SEAM";

struct SeamCase {
    const char* given;  // nullptr: the variable is not set
    bool zeroTaken;
    size_t count;   // a count of 16 becomes this
    double time;    // a time of 2.5 becomes this
};

TEST(LowerFromEnvironment, OnlyANumberBelowTheSettingTakesItsPlace)
{
    const SeamCase cases[] = {
        {nullptr, true, 16, 2.5},
        {"", true, 16, 2.5},
        {"abc", true, 16, 2.5},
        {"abc", false, 16, 2.5},
        {"4", false, 4, 2.5},
        {"1.5", false, 16, 1.5},
        {"4x", true, 16, 2.5},
        {" 4", true, 16, 2.5},
        {"-4", true, 16, 2.5},
        {"0", true, 0, 0},
        {"0", false, 16, 2.5},
        {"32", true, 16, 2.5},
        {"99999999999999999999999", true, 16, 2.5},
    };
    for (const SeamCase& c : cases) {
        const std::string name = c.given ? '"' + std::string(c.given) + '"' : "unset";
        if (c.given)
            setenv(kSeam, c.given, 1);
        else
            unsetenv(kSeam);
        // The setting as the seam leaves it, which says whether it changed it.
        const auto lowered = [&](auto value) {
            const auto before = value;
            const bool changed = LowerFromEnvironment(kSeam, value, c.zeroTaken);
            EXPECT_EQ(changed, value != before) << name;
            return value;
        };
        EXPECT_EQ(lowered(size_t(16)), c.count) << name;
        EXPECT_EQ(lowered(2.5), c.time) << name;
    }
    unsetenv(kSeam);
}

} // namespace
