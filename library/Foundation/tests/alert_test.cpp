/*
 * Checks which alert an exception asks for and in what order it is brought up, with a recording
 * presenter in place of the user-interface layer. The fixture hangs that presenter on a
 * ProgramTraits and makes it the current program, so the exceptions' show calls end up in the
 * fake: its requests keep what was asked, its log the order of the steps. The last test runs with
 * no current program and reads the text from standard error instead.
 */
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns a number into a handle with no window behind it. The fake only compares handles, so 1 and
// 9 are simply two different windows; code that reads a window must not get one.
WindowRef Window(int n) { return reinterpret_cast<WindowRef>(static_cast<std::uintptr_t>(n)); }

// Records what the user-interface layer is asked to do, in order.
class FakePresenter : public AlertPresenter {
public:
    bool IsSheetWindow(WindowRef window) override { return sheets.count(window) != 0; }
    bool CreateAlert(const AlertRequest& request) override {
        requests.push_back(request);
        // Logged before the answer is given, so a refused creation still leaves "create" in the
        // log.
        log.push_back("create");
        return canCreate;
    }
    void PresentAlert() override { log.push_back("present"); }

    std::set<WindowRef> sheets;
    bool canCreate = true;
    std::vector<AlertRequest> requests;
    std::vector<std::string> log;
};

// The notify hook captures nothing and gets only the exception, so it reaches the running test's
// log through this pointer. It is valid between SetUp and TearDown.
FakePresenter* gPresenter = nullptr;

class Alerts : public ::testing::Test {
protected:
    void SetUp() override {
        gPresenter = &presenter;
        traits.presenter = &presenter;
        SetCurrentProgram(&traits);
    }
    // The traits and the presenter are members of the fixture and die with it, so the current
    // program must let go of them here.
    void TearDown() override {
        SetCurrentProgram(nullptr);
        gPresenter = nullptr;
    }

    void UseNotifyHook() {
        traits.notifyToUser = [](const FoundationException&) { gPresenter->log.push_back("notify"); };
    }

    FakePresenter presenter;
    ProgramTraits traits;
};

TEST_F(Alerts, KindParentAndCommandTarget) {
    // Window 9 is a sheet, window 1 is not. A caution on 9 therefore gets no parent and answers
    // the application, just as if no window had been given.
    presenter.sheets.insert(Window(9));
    struct Case {
        const char* name;
        int operation; // 0 stop, 1 note, 2 caution with "OK", 3 caution without texts
        WindowRef window;
        short type;
        WindowRef parent;
        AlertCommandTarget target;
    } cases[] = {
        {"stop, no window: modal", 0, nullptr, kAlertStopAlert, nullptr,
         AlertCommandTarget::Application},
        {"stop sheet answers the application", 0, Window(1), kAlertStopAlert, Window(1),
         AlertCommandTarget::Application},
        {"note sheet answers the application", 1, Window(1), kAlertNoteAlert, Window(1),
         AlertCommandTarget::Application},
        {"caution sheet answers its window", 2, Window(1), kAlertCautionAlert, Window(1),
         AlertCommandTarget::ParentWindow},
        {"caution, no window", 2, nullptr, kAlertCautionAlert, nullptr,
         AlertCommandTarget::Application},
        {"a sheet is never a parent", 2, Window(9), kAlertCautionAlert, nullptr,
         AlertCommandTarget::Application},
    };
    // One exception serves all rows: the message and the informative text with its code must not
    // depend on the kind of alert.
    FoundationException e(-50, "ItemList::Insert");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so that requests[0] is this row's alert.
        presenter.requests.clear();
        switch (c.operation) {
        case 0: e.ShowStopAlert(c.window); break;
        case 1: e.ShowNoteAlert(c.window); break;
        case 2: e.ShowCautionAlert(c.window, "OK", nullptr); break;
        }
        ASSERT_EQ(presenter.requests.size(), 1u);
        const AlertRequest& r = presenter.requests[0];
        EXPECT_EQ(r.alertType, c.type);
        EXPECT_EQ(r.parent, c.parent);
        EXPECT_EQ(r.commandTarget, c.target);
        EXPECT_EQ(r.message, "Couldn't do this operation.");
        EXPECT_EQ(r.informative, "ItemList::Insert (code = -50)");
    }
}

TEST_F(Alerts, ButtonTexts) {
    // Built from two texts and a code, the exception shows its second text as it stands: the last
    // check expects no "(code = 1)" after it.
    FoundationException e("Continue?", "The movie is long.", 1);
    e.ShowCautionAlert(nullptr, "OK", nullptr);
    e.ShowCautionAlert(nullptr, nullptr, "Stop");
    e.ShowCautionAlert(nullptr, "Save", "Don't Save");
    e.ShowCautionAlert(nullptr, nullptr, nullptr);
    ASSERT_EQ(presenter.requests.size(), 4u);
    // One given text still gives both buttons, the other with the system's text.
    EXPECT_TRUE(presenter.requests[0].hasButtons);
    EXPECT_EQ(presenter.requests[0].okText, "OK");
    EXPECT_FALSE(presenter.requests[0].cancelText);
    EXPECT_TRUE(presenter.requests[1].hasButtons);
    EXPECT_FALSE(presenter.requests[1].okText);
    EXPECT_EQ(presenter.requests[1].cancelText, "Stop");
    EXPECT_EQ(presenter.requests[2].okText, "Save");
    EXPECT_EQ(presenter.requests[2].cancelText, "Don't Save");
    // Without texts: the system's single OK button.
    EXPECT_FALSE(presenter.requests[3].hasButtons);
    EXPECT_EQ(presenter.requests[3].informative, "The movie is long.");
}

TEST_F(Alerts, BackgroundNoticeComesBetweenCreationAndShowing) {
    UseNotifyHook();
    FoundationException(-43, nullptr).ShowStopAlert(Window(1));
    EXPECT_EQ(presenter.log, (std::vector<std::string>{"create", "notify", "present"}));

    presenter.log.clear();
    // When creation fails the sequence stops there: no notice and no showing for an alert that
    // doesn't exist.
    presenter.canCreate = false;
    FoundationException(-43, nullptr).ShowStopAlert(nullptr);
    EXPECT_EQ(presenter.log, (std::vector<std::string>{"create"}));

    // Without the hook (the frame extraction program) there is no notice.
    traits.notifyToUser = nullptr;
    presenter.log.clear();
    presenter.canCreate = true;
    FoundationException(-43, nullptr).ShowStopAlert(nullptr);
    EXPECT_EQ(presenter.log, (std::vector<std::string>{"create", "present"}));
}

TEST_F(Alerts, UserStopShowsNothingWhateverTheOperation) {
    UseNotifyHook();
    // Code -2019 marks a stop by the user. The show calls must return before creation and before
    // the notice, which is why the hook is installed here: an empty log then rules out both.
    FoundationException e("Stopped", "by you", -2019);
    MVModelException m(-2019, "MVModelExporter::Export");
    e.ShowStopAlert(Window(1));
    e.ShowNoteAlert(nullptr);
    e.ShowCautionAlert(Window(1), "OK", "Cancel");
    m.ShowStopAlert(nullptr);
    EXPECT_TRUE(presenter.log.empty());
}

TEST_F(Alerts, ShowingNeverThrows) {
    // Localizing fails before the presenter is asked, so the exception is swallowed and no alert
    // is created.
    traits.localize = [](const std::string&) -> std::string { throw std::runtime_error("no"); };
    EXPECT_NO_THROW(FoundationException(-43, nullptr).ShowStopAlert(nullptr));
    EXPECT_TRUE(presenter.log.empty());
}

TEST(AlertsWithoutPresenter, WrittenToStandardError) {
    SetCurrentProgram(nullptr);
    // Capturing has to start before the alert and ends in GetCapturedStderr. Message and
    // informative text are expected on a line each.
    testing::internal::CaptureStderr();
    FoundationException(-50, "ItemList::Pop").ShowStopAlert(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Couldn't do this operation.\nItemList::Pop (code = -50)\n");
}

} // namespace
