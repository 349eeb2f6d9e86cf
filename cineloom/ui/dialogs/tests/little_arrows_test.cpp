// The little arrows bound to a number field, on a window made in code: the steps, snapping,
// limits and integer mode of the stepper's table, an unreadable field, and the command sent.
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/LittleArrowsController.h"

#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/FoundationException.h"
#include "hitoolbox/CarbonEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Takes only the 'arrC' command and counts it in the int behind the user data; for other commands
// eventNotHandledErr lets them travel on to the next handler.
OSStatus CountCommand(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                      nullptr, &command);
    if (command.commandID != 'arrC')
        return eventNotHandledErr;
    ++*static_cast<int*>(data);
    return noErr;
}

class LittleArrows : public ::testing::Test {
protected:
    // Builds the pair of controls that each test then binds by ID. The stepper's constructor is
    // given the arrows' ID, 1917, before the field's, 1911.
    void SetUp() override {
        const Rect r{100, 100, 200, 300};
        ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &r, &window), noErr);
        const Rect fieldBounds{10, 10, 32, 90};
        ASSERT_EQ(CreateEditUnicodeTextControl(window, &fieldBounds, CFSTR(""), false, nullptr,
                                               &field),
                  noErr);
        const ControlID fieldID{'Cnlm', 1911};
        SetControlID(field, &fieldID);
        arrows = vardo::hit::NewControlOfKind(window, kControlKindLittleArrows,
                                              Rect{10, 96, 32, 110});
        const ControlID arrowsID{'Cnlm', 1917};
        SetControlID(arrows, &arrowsID);
        SetControlCommandID(arrows, 'arrC');
        const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
        // The handler sits on the application's target, which outlives the window, and writes into
        // this fixture's counter. TearDown therefore has to remove it, or a later command would
        // write into a destroyed object.
        InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(CountCommand), 1,
                            &command, &commands, &handler);
        ShowWindow(window);
    }
    void TearDown() override {
        RemoveEventHandler(handler);
        DisposeWindow(window);
    }
    void SetField(const char* text) { SetControlText(field, std::string(text)); }
    std::string Field() {
        // GetControlData hands over a string that the caller must release, so it is converted to a
        // std::string first and released after.
        CFStringRef text = nullptr;
        GetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                       &text, nullptr);
        std::string s = StdString(text);
        if (text)
            CFRelease(text);
        return s;
    }

    WindowRef window = nullptr;
    ControlRef field = nullptr;
    ControlRef arrows = nullptr;
    EventHandlerRef handler = nullptr;
    int commands = 0;
};

} // namespace

TEST_F(LittleArrows, StepsSnapAndStayWithinTheLimits) {
    struct Case {
        const char* field;
        double lower, upper, step;
        bool integer;
        ControlPartCode part;
        const char* expected;  // the field afterwards
        // Commands expected from this one arrow press; 0 also means that the field's text stays
        // exactly as it was.
        int commands;
    } cases[] = {
        {"2.3", 0.5, 10.0, 0.5, false, kControlUpButtonPart, "2.5", 1},
        {"2.3", 0.5, 10.0, 0.5, false, kControlDownButtonPart, "1.5", 1},  // 1.8 snaps to 1.5
        {"10.0", 0.5, 10.0, 0.5, false, kControlUpButtonPart, "10.0", 0},  // at the top
        {"-2.5", -100, 100, 1.0, true, kControlDownButtonPart, "-3", 1},   // -3.5 toward zero
        {"0.2", 0.5, 10.0, 0.5, false, kControlUpButtonPart, "0.5", 1},    // below the limit
        {"0.2", 0.5, 10.0, 0.5, false, kControlDownButtonPart, "0.5", 1},
        {"abc", 0.5, 10.0, 0.5, false, kControlUpButtonPart, "abc", 0},    // unreadable
        {"99.5", 0.5, 99.5, 0.5, false, kControlUpButtonPart, "99.5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.part == kControlUpButtonPart ? " up" : " down"));
        SetField(c.field);
        commands = 0;
        // Each row binds a new stepper to the same two controls. Init has to come before the
        // checks, as they read the action and the range it puts on the arrows.
        LittleArrowsController stepper(window, 1917, 1911, c.lower, c.upper, c.step, c.integer);
        stepper.Init();
        EXPECT_EQ(GetControlAction(arrows), &LittleArrowsController::LittleArrowsAction);
        // The arrows hold whole numbers, so the range is kept in tenths: 0.5 to 10.0 becomes 5 to
        // 100, and -100 becomes -1000.
        EXPECT_EQ(GetControl32BitMinimum(arrows), std::lround(c.lower * 10));
        EXPECT_EQ(GetControl32BitMaximum(arrows), std::lround(c.upper * 10));
        // Calls the action found on the control, with the pressed part, without any mouse
        // tracking. In the first row 2.3 + 0.5 gives 2.8, which snaps back to 2.5.
        GetControlAction(arrows)(arrows, c.part);
        EXPECT_EQ(Field(), c.expected);
        EXPECT_EQ(commands, c.commands);
        // Only a step that sent its command is expected to leave the arrows' value equal to the
        // field's, again in tenths: "2.5" gives 25.
        if (c.commands) {
            EXPECT_EQ(GetControl32BitValue(arrows), std::lround(std::stod(c.expected) * 10));
        }
    }
}

TEST_F(LittleArrows, TheLocalesSeparatorBothWaysAndNewLimits) {
    // Set before the field is filled, so that "2,3" reads as 2.3. The step to 2.8 snaps to 2.5 and
    // is written with the comma again.
    vardo::SetNumberSeparatorsForTesting(',', '.');
    SetField("2,3");
    LittleArrowsController stepper(window, 1917, 1911, 0.5, 10.0, 0.5, false);
    stepper.Init();
    LittleArrowsController::LittleArrowsAction(arrows, kControlUpButtonPart);
    EXPECT_EQ(Field(), "2,5");
    // The separators are not part of the fixture and would carry over into other tests; the "1.9"
    // further down also needs the point back.
    vardo::SetNumberSeparatorsForTesting(0, 0);

    // Limits reset for another item: the next arrow keeps within them.
    stepper.SetLimitValues(0.1, 2.0);
    double lower = 0, upper = 0;
    stepper.GetLimitValues(lower, upper);
    EXPECT_EQ(lower, 0.1);
    EXPECT_EQ(upper, 2.0);
    EXPECT_EQ(GetControl32BitMaximum(arrows), 20);
    SetField("1.9");
    // 1.9 + 0.5 is 2.4, above the new upper limit of 2.0, so the field ends at 2.
    LittleArrowsController::LittleArrowsAction(arrows, kControlUpButtonPart);
    EXPECT_EQ(Field(), "2") << "the output format leaves out a zero tenth";
}

TEST_F(LittleArrows, AMissingControlFailsInitWithTheControlsCode) {
    // No control has the ID 1999. The constructor stands outside the try block, so the failed
    // lookup has to surface in Init.
    LittleArrowsController stepper(window, 1999, 1911, 0.5, 10.0, 0.5, false);
    try {
        stepper.Init();
        // Reached only when Init returns normally; without it a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no exception";
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), errUnknownControl);
    }
}
