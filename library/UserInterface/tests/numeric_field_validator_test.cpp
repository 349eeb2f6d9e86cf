// The numeric field validator bound to a real edit field: both Validate forms with their
// write-backs, focus and alert texts, and both programs' key filters driven by typed keys.
#include "library/UserInterface/NumericFieldValidator.h"

#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vardo::hit::InteractionRequest;

// Gives each test a window with two edit fields: fEdit, whose ID 7 the tests bind their validators
// to, and fOther, a second place for the keyboard focus. Alerts go to a hook that keeps each
// request in fAsked and answers at once, so nobody has to click a button.
class NumericFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        fTraits.signature = 'Stpk';
        fTraits.presenter = &fPresenter;
        SetCurrentProgram(&fTraits);
        Rect bounds{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        Rect r{10, 10, 30, 200};
        ASSERT_EQ(CreateEditUnicodeTextControl(fWindow, &r, CFSTR(""), false, nullptr, &fEdit), noErr);
        const ControlID id{'Stpk', 7};
        SetControlID(fEdit, &id);
        Rect o{40, 10, 60, 200};
        ASSERT_EQ(CreateEditUnicodeTextControl(fWindow, &o, CFSTR(""), false, nullptr, &fOther), noErr);
        ShowWindow(fWindow);
        // The hook holds this fixture's address, so TearDown has to take it out before the fixture
        // is gone. Returning 1 answers the alert in the user's place.
        vardo::hit::SetInteractionHook([this](const InteractionRequest& r) {
            fAsked.push_back(r);
            return SInt32(1);
        });
    }
    // The hook and the current program both point into the fixture, and the separators are set
    // outside it. All three are put back here, or a later test could start with a dangling pointer
    // or a decimal comma.
    void TearDown() override {
        vardo::hit::SetInteractionHook(nullptr);
        DisposeWindow(fWindow);
        SetCurrentProgram(nullptr);
        vardo::SetNumberSeparatorsForTesting(0, 0);
    }
    void SetText(const char* text) {
        CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        // The control data is the string reference itself, so the call takes the variable's
        // address and the size of a pointer, not the length of the text.
        SetControlData(fEdit, kControlEditTextPart, kControlEditTextCFStringTag, sizeof s, &s);
        CFRelease(s);
    }
    std::string Text() { return Line()->text().toStdString(); }
    QLineEdit* Line() { return qobject_cast<QLineEdit*>(static_cast<QWidget*>(vardo::hit::ControlWidget(fEdit))); }
    ControlRef Focus() {
        ControlRef focus = nullptr;
        GetKeyboardFocus(fWindow, &focus);
        return focus;
    }

    ProgramTraits fTraits;
    StandardAlertPresenter fPresenter;
    WindowRef fWindow = nullptr;
    ControlRef fEdit = nullptr, fOther = nullptr;
    std::vector<InteractionRequest> fAsked;
};

// The counter is also the callback's data: validators get its address, and CountInvalid checks
// that the same pointer comes back.
int gInvalidCalls = 0;
void CountInvalid(ControlRef, const void* data) {
    ++gInvalidCalls;
    EXPECT_EQ(data, &gInvalidCalls);
}
void ThrowInvalid(ControlRef, const void*) { throw -108; }

} // namespace

// Text slightly over a limit is accepted: with limits 1 to 60, 60.0004 and 0.9995 pass and stay as
// typed, while 60.002 is refused. A refusal writes the default back only when reset is true, so
// 60.002 becomes 5 but abc stays. An empty field is refused like a number out of range.
TEST_F(NumericFieldTest, ValidateWithDefaultAsItsTable) {
    struct Case {
        bool integerMode;
        double lower, upper;
        const char* text;
        bool reset;
        double defaultValue;
        bool accepted;
        const char* after;
        const char* explanation;
    } cases[] = {
        {false, 1, 60, "60.0004", true, 5, true, "60.0004", nullptr},
        {false, 1, 60, "0.9995", true, 5, true, "0.9995", nullptr},
        {false, 1, 60, "60.002", true, 5, false, "5", "You must input numerical value from 1.0 to 60.0."},
        {false, 1, 60, "", true, 5, false, "5", "You must input numerical value from 1.0 to 60.0."},
        {true, 1, 100, "abc", false, 0, false, "abc", "You must input numerical value from 1.0 to 100.0."},
        {true, 1, 100, "250", true, 10, false, "10", "You must input numerical value from 1.0 to 100.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumericFieldValidator validator(fWindow, 7, c.lower, c.upper, c.integerMode, CountInvalid, &gInvalidCalls);
        validator.Init();
        SetText(c.text);
        // The focus starts on the other field, so finding it on fEdit after a refusal shows that
        // Validate moved it.
        SetKeyboardFocus(fWindow, fOther, kControlEditTextPart);
        fAsked.clear();
        gInvalidCalls = 0;
        EXPECT_EQ(validator.Validate(c.reset, c.defaultValue), c.accepted);
        EXPECT_EQ(Text(), c.after);
        if (c.accepted) {
            EXPECT_TRUE(fAsked.empty());
            EXPECT_EQ(gInvalidCalls, 0);
            continue;
        }
        EXPECT_EQ(gInvalidCalls, 1);
        ASSERT_EQ(fAsked.size(), 1u);
        EXPECT_EQ(fAsked[0].alertType, kAlertNoteAlert);
        EXPECT_EQ(fAsked[0].message.toStdString(), "Input value is invalid.");
        EXPECT_EQ(fAsked[0].informative.toStdString(), c.explanation);
        EXPECT_EQ(Focus(), fEdit);
        QApplication::processEvents();
    }
}

// The caller gives the values to write back: too low or unreadable text takes the first, too high
// text the second. Messages name the limits instead, so 12 becomes 9.5 while its text still says
// 10.0. Unreadable text such as many becomes 0.75 with the standard message, not one of the
// caller's.
TEST_F(NumericFieldTest, ValidateWithMessagesWritesTheNearestBoundBack) {
    struct Case {
        bool integerMode;
        const char* text;
        bool accepted;
        const char* after;
        const char* explanation;
    } cases[] = {
        {false, "10.00005", true, "10.00005", nullptr},
        {false, "12", false, "9.5", "Between 0.5 and 10.0, %s."},
        {false, "0.2", false, "0.75", "At least 0.5, up to 10.0."},
        {false, "many", false, "0.75", "You must input numerical value from 0.500 to 10.000."},
        {true, "2.5", false, "0", "You must input numerical value from 0 to 10."},
        {true, "11", false, "10", "Between 0.0 and 10.0, %s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumericFieldValidator validator(fWindow, 7, 0.5, 10, false, nullptr, nullptr);
        // The mode changes after construction but before Init, and the limits have to follow it:
        // the lower limit 0.5 shows as 0 in the integer cases.
        validator.SetIntegerMode(c.integerMode);
        validator.Init();
        SetText(c.text);
        fAsked.clear();
        // In decimal mode these differ from the limits, so a written-back value can be told from a
        // limit shown in the message.
        const double low = c.integerMode ? 0 : 0.75, high = c.integerMode ? 10 : 9.5;
        // The caller's texts are formats filled with the limits; any other conversion stays as it is.
        EXPECT_EQ(validator.Validate(low, high, CFSTR("At least %.1f, up to %.1f."), CFSTR("Between %.1f and %.1f, %s.")),
                  c.accepted);
        EXPECT_EQ(Text(), c.after);
        if (c.accepted) {
            EXPECT_TRUE(fAsked.empty());
            continue;
        }
        ASSERT_EQ(fAsked.size(), 1u);
        EXPECT_EQ(fAsked[0].informative.toStdString(), c.explanation);
        QApplication::processEvents();
    }
}

TEST_F(NumericFieldTest, RefusalShownOnTheLocalesSeparatorAndAThrowingCallbackStaysInside) {
    vardo::SetNumberSeparatorsForTesting(',', '.');
    NumericFieldValidator validator(fWindow, 7, 1, 60, false, ThrowInvalid, nullptr);
    validator.Init();
    SetText("2,5");
    EXPECT_TRUE(validator.Validate(true, 5));
    EXPECT_DOUBLE_EQ(validator.GetDoubleValue(), 2.5);
    // In either form the callback throws before the field is reset: the refusal still answers
    // false, and the failure is shown in place of the explanation.
    const std::function<Boolean()> forms[] = {
        [&] { return validator.Validate(true, 5); },
        [&] { return validator.Validate(1, 60, CFSTR("Too low."), CFSTR("Too high.")); },
    };
    for (const auto& validate : forms) {
        // The loop variable refers to the array element itself, so subtracting the array's start
        // gives its index, 0 or 1, for the trace.
        SCOPED_TRACE(&validate - forms);
        fAsked.clear();
        SetText("70");
        EXPECT_FALSE(validate());
        EXPECT_EQ(Text(), "70");
        ASSERT_EQ(fAsked.size(), 1u);
        EXPECT_EQ(fAsked[0].alertType, kAlertStopAlert);
        QApplication::processEvents();
    }
    NumericFieldValidator shown(fWindow, 7, 1.5, 60, false, nullptr, nullptr);
    shown.Init();
    fAsked.clear();
    // The field still holds 70 from the loop, which is over 60, so this validator without a
    // callback refuses it and writes the default as 2,5. The limits in the message take the comma
    // too.
    EXPECT_FALSE(shown.Validate(true, 2.5));
    EXPECT_EQ(Text(), "2,5");
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].informative.toStdString(), "You must input numerical value from 1,5 to 60,0.");
    QApplication::processEvents();
}

// This filter stops at six digits in all and three after the point: 12.345 has only five digits,
// so it is the decimals that keep another 6 out. A selection counts as already replaced, so 7
// typed over a fully selected 123456 is accepted. A minus sign passes only at the start and only
// once.
TEST_F(NumericFieldTest, StillpickKeyFilterCountsDigits) {
    NumericFieldValidator validator(fWindow, 7, -10, 1000000, false, nullptr, nullptr);
    validator.Init();
    QLineEdit* line = Line();
    struct Case {
        const char* text;
        int caret;  // -1: all selected
        char key;
        const char* after;
    } cases[] = {
        {"123456", 6, '7', "123456"},
        {"123456", -1, '7', "7"},
        {"12.345", 6, '6', "12.345"},
        {"12.34", 5, '5', "12.345"},
        {"12.345", 6, '.', "12.345"},
        {"123", 3, '.', "123."},
        {"12", 2, '-', "12"},
        {"12", 0, '-', "-12"},
        {"-12", 0, '-', "-12"},
        {"12", 2, 'x', "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " + " + c.key);
        SetText(c.text);
        SetKeyboardFocus(fWindow, fEdit, kControlEditTextPart);
        if (c.caret >= 0)
            line->setCursorPosition(c.caret);
        else
            line->selectAll();
        const int beeps = vardo::hit::BeepCount();
        QTest::keyClick(line, c.key);
        EXPECT_EQ(Text(), c.after);
        // In this table a refused key leaves the text as it was and an accepted one changes it, so
        // comparing the text tells which cases must beep once.
        EXPECT_EQ(vardo::hit::BeepCount() - beeps, Text() == c.text ? 1 : 0);
    }
    // Arrows and deletion always pass.
    SetText("123456");
    line->setCursorPosition(6);
    QTest::keyClick(line, Qt::Key_Left);
    QTest::keyClick(line, Qt::Key_Backspace);
    EXPECT_EQ(Text(), "12346");

    // A negative sign needs a negative lower limit.
    validator.SetLimitValues(0, 10);
    double lower = -1, upper = -1;
    validator.GetLimitValues(&lower, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 10);
    SetText("5");
    line->setCursorPosition(0);
    QTest::keyClick(line, '-');
    EXPECT_EQ(Text(), "5");
}

// With the TextLength policy a ninth digit passes, where the other filter stops at six, and typing
// is refused once the text holds 255 characters. A second point is still refused.
TEST_F(NumericFieldTest, CineloomKeyFilterOnlyBoundsTheLength) {
    fTraits.numericKeyFilter = NumericKeyFilterPolicy::TextLength;
    // The lower limit is negative, so the minus sign typed below is refused for the length and not
    // for the limit.
    NumericFieldValidator validator(fWindow, 7, -5, 5, false, nullptr, nullptr);
    validator.Init();
    QLineEdit* line = Line();
    SetKeyboardFocus(fWindow, fEdit, kControlEditTextPart);
    SetText("12345678");
    line->setCursorPosition(8);
    QTest::keyClick(line, '9');
    EXPECT_EQ(Text(), "123456789");
    line->setCursorPosition(0);
    QTest::keyClick(line, '.');
    EXPECT_EQ(Text(), ".123456789");
    QTest::keyClick(line, '.');
    EXPECT_EQ(Text(), ".123456789");
    const std::string full(255, '1');
    SetText(full.c_str());
    line->setCursorPosition(0);
    const int beeps = vardo::hit::BeepCount();
    QTest::keyClick(line, '2');
    QTest::keyClick(line, '-');
    EXPECT_EQ(Text(), full);
    EXPECT_EQ(vardo::hit::BeepCount() - beeps, 2);
    QTest::keyClick(line, Qt::Key_Delete);
    EXPECT_EQ(Text().size(), 254u);
}

namespace {
// The window has no control with ID 99, so Init is expected to stop the process when it looks for
// its field.
void InitWithoutTheField() {
    Rect bounds{100, 100, 300, 400};
    WindowRef window = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window);
    NumericFieldValidator validator(window, 99, 0, 1, false, nullptr, nullptr);
    validator.Init();
}
} // namespace

TEST(NumericFieldDeathTest, InitWithoutTheFieldStops) {
    // The threadsafe style starts the test program anew for the dying child instead of only
    // forking, which matters where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(InitWithoutTheField(), "fControl != NULL");
}
