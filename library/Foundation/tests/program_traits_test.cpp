// The localised printf formats: a strings file's form is taken only with the same conversions.
#include "library/Foundation/ProgramTraits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

const std::map<std::string, std::string> kStrings = {
    {"%d of %d", "%d von %d"},
    {"%ld items", "%s items"},
    {"%d%%", "%d %% done %d"},
    {"%d:%02d", "%d.%02"},
    {"about %lu", "about %lu%%"},
};

std::string Localize(const std::string& key) {
    auto it = kStrings.find(key);
    return it == kStrings.end() ? key : it->second;
}

TEST(LocalizedPrintfFormat, TakesTheStringsFilesFormOnlyWithTheSameConversions) {
    ProgramTraits traits;
    traits.localize = Localize;
    SetCurrentProgram(&traits);
    struct Case {
        const char* key;
        const char* shown;
    } cases[] = {
        {"%d of %d", "%d von %d"},       // same conversions
        {"%ld items", "%ld items"},      // another type
        {"%d%%", "%d%%"},                // one more argument
        {"%d:%02d", "%d:%02d"},          // cut short inside a conversion
        {"about %lu", "about %lu%%"},    // a literal percent sign is no conversion
        {"no entry %d", "no entry %d"},  // the key itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalizedPrintfFormat(c.key), c.shown) << c.key;
    SetCurrentProgram(nullptr);
}

} // namespace
