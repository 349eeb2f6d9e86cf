// ControlUtility on a window made in code: the edit-text readers (bounded by their buffers),
// values, enabling and the fixed-width font.
#include "library/Foundation/ui/ControlUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// ControlUtility finds its controls by window and ID, so SetUp gives both controls the IDs the
// tests pass. No control is given the ID in fMissing, which is there for the error paths.
class ControlUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rect bounds{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        Rect r{10, 10, 30, 200};
        ASSERT_EQ(CreateEditUnicodeTextControl(fWindow, &r, CFSTR(""), false, nullptr, &fEdit), noErr);
        SetControlID(fEdit, &fEditID);
        Rect s{40, 10, 60, 200};
        ASSERT_EQ(CreateStaticTextControl(fWindow, &s, CFSTR("caption"), nullptr, &fStatic), noErr);
        SetControlID(fStatic, &fStaticID);
    }
    void TearDown() override { DisposeWindow(fWindow); }
    // A fatal check in a helper leaves just the helper, so a test goes on with the old text if
    // this fails, though it is still reported as failed.
    void SetText(const char* text) {
        ASSERT_EQ(ControlUtility::SetEditTextCString(fWindow, &fEditID, text, 0), noErr);
    }
    WindowRef fWindow = nullptr;
    ControlRef fEdit = nullptr, fStatic = nullptr;
    ControlID fEditID{'Test', 1}, fStaticID{'Test', 2}, fMissing{'Test', 99};
};

} // namespace

// A type of noErr is expected for texts of exactly four characters, so "12.5" is both the type
// '12.5' and the number 12.5, while "JPE" and "JPEGS" give -1. A 0 in the real or number column
// means that reader isn't checked for the row; the integer reading of "12.5" is left out this way.
TEST_F(ControlUtilityTest, TextReadersAsTheirTable) {
    struct Case {
        const char* text;
        OSErr typeErr;
        unsigned long type;
        double real;
        long number;
    } cases[] = {
        {"JPEG", noErr, 'JPEG', 0, 0},
        {"12.5", noErr, '12.5', 12.5, 0},
        {"7", -1, 0, 7.0, 7},
        {".25", -1, 0, 0.25, 0},
        {"-42", -1, 0, -42.0, -42},
        {"JPE", -1, 0, 0, 0},
        {"JPEGS", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetText(c.text);
        unsigned long type = 0;
        EXPECT_EQ(ControlUtility::GetEditTextDataOSType(fWindow, &fEditID, &type), c.typeErr) << c.text;
        if (c.typeErr == noErr) {
            EXPECT_EQ(type, c.type) << c.text;
        }
        if (c.real != 0) {
            double real = 0;
            EXPECT_EQ(ControlUtility::GetEditTextDataDouble(fWindow, &fEditID, &real), noErr);
            EXPECT_DOUBLE_EQ(real, c.real) << c.text;
        }
        if (c.number != 0) {
            long n = 0;
            EXPECT_EQ(ControlUtility::GetEditTextDataSInt32(fWindow, &fEditID, &n), noErr);
            EXPECT_EQ(n, c.number) << c.text;
        }
    }
    CFStringRef got = nullptr;
    // The field still holds "JPEGS" from the last row. The string handed back belongs to the
    // caller, hence the release below.
    ASSERT_EQ(ControlUtility::GetEditTextDataNewCFString(fWindow, &fEditID, &got), noErr);
    EXPECT_EQ(CFStringCompare(got, CFSTR("JPEGS"), 0), kCFCompareEqualTo);
    CFRelease(got);
    // The 5 is a marker: with no such control the call fails and must leave the caller's variable
    // as it was.
    long n = 5;
    EXPECT_NE(ControlUtility::GetEditTextDataSInt32(fWindow, &fMissing, &n), noErr);
    EXPECT_EQ(n, 5);
}

TEST_F(ControlUtilityTest, CopiesStayWithinTheirBufferAndCutAtACharacter) {
    // 300 bytes of text: the 256-byte readers and a small buffer alike stop at their size.
    std::string longText(298, 'a');
    longText += "\xC3\xA9";  // é: two bytes at the end
    SetText(longText.c_str());
    char small[8];
    // Filling the array with a letter leaves no zero byte in it, so the terminator that ends the
    // string below must have come from the reader.
    std::memset(small, 'X', sizeof small);
    // The length goes in as the buffer's size and comes back as the bytes copied without the
    // terminator: 8 goes in, 7 comes out.
    long length = sizeof small;
    ASSERT_EQ(ControlUtility::GetEditTextDataNewCString(fWindow, &fEditID, small, &length), noErr);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::string(small), "aaaaaaa");

    // A two-byte character that would straddle the end is left out whole.
    SetText("abcdef\xC3\xA9");
    // The last call overwrote the length with 7, so it is set again. Seven bytes of text would fit
    // beside the terminator, but after "abcdef" just one place is left for a two-byte character,
    // so the copy ends at 6.
    length = sizeof small;
    ASSERT_EQ(ControlUtility::GetEditTextDataNewCString(fWindow, &fEditID, small, &length), noErr);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(small), "abcdef");

    // A number of 300 digits is read from its first 255 only, never past the buffer.
    SetText(std::string(300, '1').c_str());
    // 255 ones are far beyond a long, so the test looks at the result code and leaves the value
    // unchecked.
    long number = 0;
    EXPECT_EQ(ControlUtility::GetEditTextDataSInt32(fWindow, &fEditID, &number), noErr);
    unsigned long type = 0;
    EXPECT_EQ(ControlUtility::GetEditTextDataOSType(fWindow, &fEditID, &type), -1);
}

TEST_F(ControlUtilityTest, ValuesEnablingAndFont) {
    EXPECT_EQ(ControlUtility::EnableDisableControl(fWindow, &fEditID, 2, 0), noErr);
    EXPECT_FALSE(IsControlEnabled(fEdit));
    EXPECT_EQ(ControlUtility::EnableDisableControl(fWindow, &fEditID, 1, 1), noErr);
    EXPECT_TRUE(IsControlEnabled(fEdit));
    EXPECT_NE(ControlUtility::EnableControl(fWindow, &fMissing, 1), noErr);
    EXPECT_EQ(ControlUtility::SetStaticTextCFString(fWindow, &fStaticID, CFSTR("new caption"), 1), noErr);
    EXPECT_EQ(ControlUtility::SetControlFontFixedWidth(fWindow, &fEditID), noErr);
    EXPECT_EQ(ControlUtility::SetControlData(fWindow, &fEditID, 0, 0), noErr);
    // Starting from -1 shows that the 0 was really written by the call and wasn't there before.
    long v = -1;
    EXPECT_EQ(ControlUtility::GetControlData(fWindow, &fEditID, &v), noErr);
    EXPECT_EQ(v, 0);
    // A null text is refused with -1 instead of being taken as an empty one.
    EXPECT_EQ(ControlUtility::SetEditTextCString(fWindow, &fEditID, nullptr, 0), -1);
}
