#include "toolbox/MacErrors.h"
#include "toolbox/PascalString.h"
#include "toolbox/TextUtilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr long long kEpochDelta = 2082844800LL;

// Runs the system's date command on Unix seconds under the given zone and the C time locale.
std::string DateCommand(long long unixSeconds, const char* zone, const char* format) {
    std::string cmd = std::string("TZ=") + zone + " LC_ALL=C date -d @" +
                      std::to_string(unixSeconds) + " '+" + format + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

UTCDateTime UTC(long long unixSeconds, UInt16 fraction = 0) {
    const long long s = unixSeconds + kEpochDelta;
    return UTCDateTime{UInt16(s >> 32), UInt32(s & 0xFFFFFFFF), fraction};
}

long long Seconds(const LocalDateTime& d) {
    return (static_cast<long long>(d.highSeconds) << 32) | d.lowSeconds;
}

class ZoneAndLocale : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::setenv("LC_ALL", "C", 1);
        ::tzset();
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::unsetenv("LC_ALL");
        ::tzset();
    }
};

} // namespace

TEST_F(ZoneAndLocale, LocalTimeFollowsTheZoneWithSummerTimeAndMatchesTheDateCommand) {
    const long long cases[] = {
        1781480405,                  // 14 Jun 2026, summer time
        1765782000,                  // 15 Dec 2025, winter
        1774746000,                  // 29 Mar 2026 01:00 UTC, the first hour of summer time
        0,                           // 1 Jan 1970
        -2082844800 + 86400 * 400,   // 1905, before the zone's rules: local mean time
    };
    for (const long long unix : cases) {
        SCOPED_TRACE(unix);
        const UTCDateTime utc = UTC(unix, 0x8000);
        LocalDateTime local{};
        ASSERT_EQ(ConvertUTCToLocalDateTime(&utc, &local), noErr);
        EXPECT_EQ(UInt16(local.fraction), 0x8000);
        const long long offset = Seconds(local) - (unix + kEpochDelta);
        // The date command is the judge of the zone's offset, summer time included.
        EXPECT_EQ(std::to_string(offset / 3600 * 100 + offset % 3600 / 60),
                  std::to_string(std::stoll(DateCommand(unix, "Europe/Berlin", "%z"))));

        const LongDateTime ldt = Seconds(local);
        Str255 date{}, time{};
        ASSERT_EQ(LongDateString(&ldt, abbrevDate, date, nullptr), noErr);
        ASSERT_EQ(LongTimeString(&ldt, true, time, nullptr), noErr);
        EXPECT_EQ(vardo::PascalToString(date), DateCommand(unix, "Europe/Berlin", "%a, %b %-d, %Y"));
        EXPECT_EQ(vardo::PascalToString(time), DateCommand(unix, "Europe/Berlin", "%X"));
    }
}

TEST_F(ZoneAndLocale, AbbreviatedDateAndTimeWithSecondsInTheCLocale) {
    // 15 Dec 2026 07:05:09 local, given directly as local seconds.
    const LongDateTime ldt = 1797318309LL + kEpochDelta;
    Str255 text{};
    ASSERT_EQ(LongDateString(&ldt, abbrevDate, text, nullptr), noErr);
    EXPECT_EQ(vardo::PascalToString(text), "Tue, Dec 15, 2026");
    ASSERT_EQ(LongTimeString(&ldt, true, text, nullptr), noErr);
    EXPECT_EQ(vardo::PascalToString(text), "07:05:09");
    ASSERT_EQ(LongTimeString(&ldt, false, text, nullptr), noErr);
    EXPECT_EQ(vardo::PascalToString(text), "07:05");
}

TEST_F(ZoneAndLocale, DatesOutsideTheRangeAreErrorsNeverAnotherDate) {
    Str255 text{};
    text[0] = 3;
    const LongDateTime negative = -1;
    EXPECT_EQ(LongDateString(&negative, abbrevDate, text, nullptr), kIllegalClockValueErr);
    EXPECT_EQ(text[0], 0);
    const LongDateTime beyond = 1LL << 50;
    EXPECT_EQ(LongTimeString(&beyond, true, text, nullptr), kIllegalClockValueErr);
    EXPECT_EQ(text[0], 0);

    // The first second of 1904 UTC is before midnight in a zone west of Greenwich.
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    const UTCDateTime first{0, 0, 0};
    LocalDateTime local{1, 2, 3};
    EXPECT_EQ(ConvertUTCToLocalDateTime(&first, &local), kUTCUnderflowErr);
    EXPECT_EQ(UInt16(local.highSeconds), 1);
    EXPECT_EQ(UInt32(local.lowSeconds), 2u);
    // The last second of the 48-bit range moves past it in a zone east of Greenwich.
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const UTCDateTime last{0xFFFF, 0xFFFFFFFF, 0};
    EXPECT_EQ(ConvertUTCToLocalDateTime(&last, &local), kUTCOverflowErr);
    EXPECT_EQ(ConvertUTCToLocalDateTime(nullptr, &local), paramErr);
}

TEST(Script, TheSystemScriptIsUTF8AndOthersAreUnknown) {
    TextEncoding encoding = 0;
    ASSERT_EQ(UpgradeScriptInfoToTextEncoding(IntlScript(), kTextLanguageDontCare,
                                              kTextRegionDontCare, nullptr, &encoding),
              noErr);
    EXPECT_EQ(encoding, kTextEncodingUnicodeUTF8);
    encoding = 0;
    ASSERT_EQ(UpgradeScriptInfoToTextEncoding(smSystemScript, 0, 0, nullptr, &encoding), noErr);
    EXPECT_EQ(encoding, kTextEncodingUnicodeUTF8);
    encoding = 7;
    EXPECT_EQ(UpgradeScriptInfoToTextEncoding(1, 0, 0, nullptr, &encoding), paramErr);
    EXPECT_EQ(encoding, 7u);
}
