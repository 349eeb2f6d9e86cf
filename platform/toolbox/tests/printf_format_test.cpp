#include "toolbox/PrintfFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintfFormat, ConversionsKeepTheirLengthModifiersAndSkipFlagsWidthAndPercent) {
    const struct { const char* format; const char* conversions; } cases[] = {
        {"plain text", ""},
        {"%s of %d", "s,d,"},
        {"%-12.3s %5lu%%", "s,lu,"},
        {"100%% %lld", "lld,"},
        {"cut %", "!"},
        {"cut %-5", "!"},
        {"cut %l", "!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vardo::PrintfConversions(c.format), c.conversions) << c.format;
}

TEST(PrintfFormat, ATranslationIsUsedOnlyWhenItsConversionsAreTheBuiltInOnes) {
    EXPECT_EQ(vardo::SamePrintfShape("%s : %d / %d", "%s (%d/%d)"), "%s : %d / %d");
    EXPECT_EQ(vardo::SamePrintfShape("%d %s", "%s %d"), "%s %d");       // order swapped
    EXPECT_EQ(vardo::SamePrintfShape("%s %ld", "%s %d"), "%s %d");      // wider argument
    EXPECT_EQ(vardo::SamePrintfShape("%s %d %d", "%s %d"), "%s %d");    // one too many
    EXPECT_EQ(vardo::SamePrintfShape("50% %s", "%s"), "%s");            // "% %" eats the blank
}

} // namespace
