// Number formats in point and comma locales, and the numeric field's decisions.
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/NumericValidation.h"

#include <gtest/gtest.h>

namespace {

// Sets the separators for one scope, so a row or an early return from a failed assertion can't
// leave them set for what follows. The destructor writes 0, 0 and not the previous pair, so nested
// objects would not bring back the outer one.
struct Separators {
    Separators(char d, char t) { vardo::SetNumberSeparatorsForTesting(d, t); }
    ~Separators() { vardo::SetNumberSeparatorsForTesting(0, 0); }
};

// Takes over the string and releases it, so pass only one that the caller owns. The text "<null>"
// stands for a null result, which makes it comparable like the others.
std::string Std(CFStringRef s) {
    if (!s)
        return "<null>";
    char buf[300];
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    CFRelease(s);
    return buf;
}

double Parse(const char* text, CFStringRef format, signed char* result) {
    CFStringRef t = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    double v = GetNumberWithLocaleFormat(t, format, result);
    CFRelease(t);
    return v;
}

// fBestGuess comes with a usable number although the text does not fit the format: "60.0004" still
// yields 60.0004, and "2.5" in the integer format 2.5. The real errors in these rows yield 0, so a
// caller has to read the result and not only the value. "2,5" is 2.5 where the comma is the
// decimal separator, and spurious where it separates thousands.
TEST(NumberFormat, ParseTable) {
    struct Row { char decimal, thousands; const char* text; CFStringRef format; signed char result; double value; };
    const Row rows[] = {
        {'.', ',', "60.0004", kSPQInputFormatReal, fBestGuess, 60.0004},
        {'.', ',', "12.5", kSPQInputFormatReal, fFormatOK, 12.5},
        {'.', ',', "-3", kSPQInputFormatReal, fFormatOK, -3},
        {'.', ',', " 7 ", kSPQInputFormatInteger, fFormatOK, 7},
        {'.', ',', "2.5", kSPQInputFormatInteger, fBestGuess, 2.5},
        {'.', ',', "1,234", kSPQInputFormatReal, fBestGuess, 1234},
        {'.', ',', "1.2.3", kSPQInputFormatReal, fExtraDecimal, 0},
        {'.', ',', "abc", kSPQInputFormatReal, fSpuriousChars, 0},
        {'.', ',', "", kSPQInputFormatReal, fOutOfSynch, 0},
        {'.', ',', "2,5", kSPQInputFormatReal, fSpuriousChars, 0},
        {',', '.', "2,5", kSPQInputFormatReal, fFormatOK, 2.5},
        {',', '.', "2,5", kSPQInputFormatReal3, fFormatOK, 2.5},
        {',', '.', "1.000,25", kSPQOutputFormatReal3, fBestGuess, 1000.25},
        {',', '.', "2.5", kSPQInputFormatReal, fSpuriousChars, 0},
    };
    for (const auto& r : rows) {
        Separators sep(r.decimal, r.thousands);
        // Starting at -1 makes a result that was not written differ from fFormatOK.
        signed char result = -1;
        double v = Parse(r.text, r.format, &result);
        EXPECT_EQ(result, r.result) << r.text << " with " << r.decimal;
        EXPECT_DOUBLE_EQ(v, r.value) << r.text << " with " << r.decimal;
    }
}

// Output is rounded to what the format shows: 1234.5678 gives "1234.568" with three places, and
// 2.5 gives "3" as an integer. The plain real format writes 5 without decimals, but 0 as "0.0",
// and 0.04 comes out the same way.
TEST(NumberFormat, WriteTable) {
    struct Row { char decimal; double value; CFStringRef format; const char* text; };
    const Row rows[] = {
        {'.', 2.5, kSPQOutputFormatReal, "2.5"},
        {',', 2.5, kSPQOutputFormatReal, "2,5"},
        {'.', 5, kSPQOutputFormatReal, "5"},
        {'.', 0, kSPQOutputFormatReal, "0.0"},
        {',', 0, kSPQOutputFormatReal, "0,0"},
        {'.', 0.04, kSPQOutputFormatReal, "0.0"},
        {'.', -1.25, kSPQOutputFormatReal3, "-1.25"},
        {'.', 0.5, kSPQOutputFormatReal3, "0.5"},
        {'.', 1234.5678, kSPQOutputFormatReal3, "1234.568"},
        {'.', 42, kSPQOutputFormatInteger, "42"},
        {'.', 2.5, kSPQOutputFormatInteger, "3"},
        {'.', -7, kSPQOutputFormatInteger, "-7"},
        {'.', 0, kSPQOutputFormatInteger, "0"},
    };
    for (const auto& r : rows) {
        // The thousands separator is the opposite of the decimal one, so the two can't coincide.
        Separators sep(r.decimal, r.decimal == ',' ? '.' : ',');
        EXPECT_EQ(Std(CreateStringWithLocaleFormat(r.value, r.format)), r.text) << r.value;
    }
}

TEST(NumberFormat, FormatStringsAndSeparators) {
    NumFormatString rec;
    NumberParts parts;
    EXPECT_EQ(CFStringToFormatRec(CFSTR("#,##0.00;(#,##0.00);zero"), &rec, &parts), fFormatOK);
    EXPECT_EQ(CFStringToFormatRec(CFSTR(""), &rec, &parts), fEmptyFormatString);
    // A format has at most three sections, as in the first string above, so the third semicolon
    // here is one too many.
    EXPECT_EQ(CFStringToFormatRec(CFSTR("#;#;#;#"), &rec, &parts), fExtraSeparator);
    EXPECT_EQ(CFStringToFormatRec(nullptr, &rec, &parts), fEmptyFormatString);
    // With an empty format the writer returns null, while the parser below returns 0 and reports
    // the reason in its result.
    EXPECT_EQ(Std(CreateStringWithLocaleFormat(1.0, CFSTR(""))), "<null>");
    signed char result;
    EXPECT_EQ(Parse("5", CFSTR(""), &result), 0.0);
    EXPECT_EQ(result, fEmptyFormatString);
    // Characters outside the format's encoding cannot be parsed.
    EXPECT_EQ(Parse("\xE2\x82\xAC", kSPQInputFormatReal, &result), 0.0);
    EXPECT_NE(result, fFormatOK);
    {
        Separators sep(',', '.');
        EXPECT_EQ(GetDecimalSeparatorCharacter(), ',');
        EXPECT_EQ(GetThousandSeparatorCharacter(), '.');
        EXPECT_EQ(Std(CreateStringDecimalSeparatorCharacter()), ",");
        CFDictionaryRef options = CreateFormatOptionsDictionary();
        ASSERT_NE(options, nullptr);
        CFStringRef value = static_cast<CFStringRef>(CFDictionaryGetValue(options, CFSTR("NSDecimalSeparator")));
        // The dictionary owns the value, and Std releases what it is given. Passing the value
        // itself would release it once too often when the dictionary goes, hence the copy.
        EXPECT_EQ(Std(CFStringCreateCopy(nullptr, value)), ",");
        CFRelease(options);
    }
}

// Both limits have a small tolerance: with 1 to 60, "60.0004" and "0.9995" pass but "60.002" does
// not. Integer mode does not refuse a fraction as such, so "2.5" passes, while "100.5" fails for
// being over 100. Empty text is refused even though 0 lies within its range.
TEST(NumericValidation, AcceptanceWithTolerancesAndIntegerMode) {
    struct Row { const char* text; bool integer; double lower, upper; bool accepted; };
    const Row rows[] = {
        {"60.0004", false, 1, 60, true},   {"60.002", false, 1, 60, false}, {"0.9995", false, 1, 60, true},
        {"abc", true, 1, 100, false},      {"2.5", true, 1, 100, true},     {"2.0", true, 1, 100, true},
        {"100.5", true, 1, 100, false},
        {"50", true, 1, 100, true},        {"-5", false, -10, 10, true},    {"", false, 0, 10, false},
    };
    for (const auto& r : rows) {
        CFStringRef t = CFStringCreateWithCString(nullptr, r.text, kCFStringEncodingUTF8);
        EXPECT_EQ(AcceptNumericText(t, {r.integer, r.lower, r.upper}, nullptr), r.accepted) << r.text;
        CFRelease(t);
    }
}

// The limits are 0.5 and 10, again with a tolerance, so "0.49995" and "10.00005" are valid while
// "0.4" is too low. Unlike the acceptance test above, integer mode here refuses a fraction within
// the limits: "7.25" counts as not parsable.
TEST(NumericValidation, StillpickClassification) {
    struct Row { const char* text; bool integer; NumericVerdict verdict; };
    const Row rows[] = {
        {"12", false, NumericVerdict::TooHigh},      {"0.4", false, NumericVerdict::TooLow},
        {"0.49995", false, NumericVerdict::Valid},   {"x", false, NumericVerdict::NotParsable},
        {"7.25", false, NumericVerdict::Valid},      {"7.25", true, NumericVerdict::NotParsable},
        {"10.00005", false, NumericVerdict::Valid},
    };
    for (const auto& r : rows) {
        CFStringRef t = CFStringCreateWithCString(nullptr, r.text, kCFStringEncodingUTF8);
        EXPECT_EQ(ClassifyNumericText(t, {r.integer, 0.5, 10}, nullptr), r.verdict) << r.text;
        CFRelease(t);
    }
}

// The key replaces the selection from start to end, so a seventh character is refused behind
// "123456" but accepted when all six are selected. A minus sign needs a lower limit below zero.
// Without settings there is no such length limit, but the point is refused. Control codes 8 and
// 0x1C pass, while 0x0D does not.
TEST(NumericValidation, KeyFilter) {
    NumericFieldSettings real{false, 0, 100}, integer{true, -5, 100}, negative{false, -10, 10};
    struct Row { const NumericFieldSettings* s; const char* text; int start, end; char key; bool passes; };
    const Row rows[] = {
        {&real, "123456", 6, 6, '7', false},   {&real, "123456", 0, 6, '7', true},
        {&real, "12.345", 6, 6, '6', false},   {&real, "12.34", 5, 5, '5', true},
        {&real, "12.3", 4, 4, '.', false},     {&real, "12", 2, 2, '.', true},
        {&integer, "12", 2, 2, '.', false},    {&integer, "12", 0, 0, '-', true},
        {&integer, "-12", 0, 0, '-', false},   {&integer, "12", 1, 1, '-', false},
        {&real, "12", 0, 0, '-', false},       {&negative, "", 0, 0, '-', true},
        {nullptr, "1234567", 7, 7, '8', true}, {&real, "1", 1, 1, 'a', false},
        {&real, "1", 1, 1, 8, true},           {&real, "1", 1, 1, 0x1C, true},
        {&real, "1", 1, 1, 0x0D, false},       {nullptr, "", 0, 0, '.', false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(NumericKeyPasses(r.s, r.text, r.start, r.end, r.key), r.passes)
            << "'" << r.text << "' + " << int(r.key);
    // With the comma as decimal separator the point is no longer accepted, so the filter follows
    // the locale and not a fixed character.
    Separators sep(',', '.');
    EXPECT_TRUE(NumericKeyPasses(&real, "12", 2, 2, ','));
    EXPECT_FALSE(NumericKeyPasses(&real, "12", 2, 2, '.'));
}

// A minus sign goes first only, in both programs' filters: over a whole selection that holds
// the old sign (select all, then type a negative number), never a second one, and nothing typed
// in front of a sign the text keeps.
TEST(NumericValidation, TheMinusSignGoesFirstOnly) {
    NumericFieldSettings balance{true, -100, 100}, duration{false, -5, 5};
    // Each key is judged by the text it would leave. In "-15", a 6 over the selected sign gives
    // "615" and passes, but at position 0 without a selection it would give "6-15" and is refused.
    // A minus over positions 1 to 3 would leave "--" and is refused too.
    struct Row { const NumericFieldSettings* s; const char* text; int start, end; char key; bool passes; };
    const Row rows[] = {
        {&balance, "-15", 0, 3, '-', true},    {&balance, "-15", 0, 1, '-', true},
        {&balance, "-15", 0, 0, '-', false},   {&balance, "-15", 1, 3, '-', false},
        {&balance, "-15", 0, 0, '6', false},   {&balance, "-15", 0, 1, '6', true},
        {&balance, "-15", 1, 1, '6', true},    {&balance, "-15", 3, 3, '6', true},
        {&duration, "-0.5", 0, 0, '.', false}, {&duration, "-5", 2, 2, '.', true},
        {&balance, "15", 0, 0, '-', true},     {&balance, "15", 1, 2, '-', false},
    };
    for (const auto& r : rows) {
        // The Cineloom filter takes the length as a separate argument, so the text is held as a
        // string that supplies it. Both filters must give the same answer for each row.
        const std::string text = r.text;
        EXPECT_EQ(NumericKeyPasses(r.s, text, r.start, r.end, r.key), r.passes)
            << "'" << r.text << "' [" << r.start << ", " << r.end << ") + " << r.key;
        EXPECT_EQ(CineloomNumericKeyPasses(r.s, text, long(text.size()), r.start, r.end, r.key), r.passes)
            << "'" << r.text << "' [" << r.start << ", " << r.end << ") + " << r.key;
    }
}

} // namespace
