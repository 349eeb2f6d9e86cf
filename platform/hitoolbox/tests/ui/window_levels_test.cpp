// Window levels in the z-order: raised layers keep their numeric order above normal windows
// whatever is shown, selected or hidden afterwards.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/WindowLevels.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The enumerators are compared both with raw key numbers and with each other, so a renumbered key
// fails even if the relative order survives. An unknown key such as 999 must yield the normal
// level, 0, rather than an error.
TEST(WindowLevels, KeysTheProgramsUseFloatAboveNormalInOrder) {
    const CGWindowLevel normal = CGWindowLevelForKey(kCGNormalWindowLevelKey);
    const CGWindowLevel popUp = CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey);
    const CGWindowLevel cursor = CGWindowLevelForKey(kCGCursorWindowLevelKey);
    EXPECT_EQ(normal, 0);
    EXPECT_EQ(popUp, CGWindowLevelForKey(11));
    EXPECT_EQ(cursor, CGWindowLevelForKey(19));
    EXPECT_LT(normal, CGWindowLevelForKey(kCGFloatingWindowLevelKey));
    EXPECT_LT(CGWindowLevelForKey(kCGFloatingWindowLevelKey), popUp);
    EXPECT_LT(popUp, cursor);
    EXPECT_LT(cursor, CGWindowLevelForKey(kCGMaximumWindowLevelKey));
    EXPECT_EQ(CGWindowLevelForKey(999), normal);
}

// GoogleTest builds a new fixture for each test, so level changes made in one test do not reach
// the next through these windows. Tests address windows by the names given here.
class Levels : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::InitializeUserInterface();
        for (const char* name : {"docA", "docB", "popUp", "cursor", "floating"}) {
            // Converting to std::string makes this a text comparison; == on two const char
            // pointers would compare addresses.
            WindowClass cls = std::string(name) == "floating" ? kFloatingWindowClass : kDocumentWindowClass;
            Rect r{100, 100, 200, 300};
            WindowRef w = nullptr;
            ASSERT_EQ(CreateNewWindow(cls, 0, &r, &w), noErr);
            w->name = name;
            fWindows.push_back(w);
        }
        // The levels can only be set after the loop, because W() finds windows through fWindows.
        ASSERT_EQ(vardo::hit::SetWindowLevel(W("popUp"), CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey)), noErr);
        ASSERT_EQ(vardo::hit::SetWindowLevel(W("cursor"), CGWindowLevelForKey(kCGCursorWindowLevelKey)), noErr);
    }
    // GoogleTest also runs this when an ASSERT in SetUp fails, so windows created before the
    // failure are still disposed.
    void TearDown() override {
        for (WindowRef w : fWindows)
            DisposeWindow(w);
        // Runs Qt events still queued after the disposals, so they do not spill into the next
        // test.
        QApplication::processEvents();
    }
    // An unknown name gives nullptr, so a misspelt window in a step reaches the toolbox call as a
    // null reference.
    WindowRef W(const std::string& name) {
        for (WindowRef w : fWindows)
            if (w->name == name)
                return w;
        return nullptr;
    }
    // Joins the names front first with single spaces, for example "cursor popUp docA". The
    // expected strings name only shown windows, so they rely on WindowOrder() leaving hidden ones
    // out.
    std::string Order() {
        std::string s;
        for (WindowRef w : vardo::hit::WindowOrder())
            s += (s.empty() ? "" : " ") + w->name;
        return s;
    }
    std::vector<WindowRef> fWindows;
};

// Each row: what happens, in order, then the z-order front first.
TEST_F(Levels, RaisedLevelsStayInNumericOrderAboveNormalWindows) {
    struct Step {
        enum Op { Show, Select, Hide } op;
        const char* window;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        const char* order;
    };
    const std::vector<Row> rows = {
        {"shown low to high", {{Step::Show, "docA"}, {Step::Show, "popUp"}, {Step::Show, "cursor"}},
         "cursor popUp docA"},
        {"shown high to low", {{Step::Show, "cursor"}, {Step::Show, "popUp"}, {Step::Show, "docA"}},
         "cursor popUp docA"},
        {"a normal window activated later",
         {{Step::Show, "cursor"}, {Step::Show, "popUp"}, {Step::Show, "docA"}, {Step::Show, "docB"},
          {Step::Select, "docA"}},
         "cursor popUp docA docB"},
        {"the lower layer selected", {{Step::Show, "cursor"}, {Step::Show, "popUp"}, {Step::Select, "popUp"}},
         "cursor popUp"},
        {"floating class between", {{Step::Show, "popUp"}, {Step::Show, "floating"}, {Step::Show, "docA"}},
         "popUp floating docA"},
        {"hidden and shown again",
         {{Step::Show, "cursor"}, {Step::Show, "docA"}, {Step::Hide, "cursor"}, {Step::Select, "docA"},
          {Step::Show, "cursor"}},
         "cursor docA"},
    };
    // The rows share the fixture's five windows, so each starts by hiding them all; otherwise
    // windows shown by an earlier row would appear in its order.
    for (const Row& row : rows) {
        for (WindowRef w : fWindows)
            HideWindow(w);
        for (const Step& s : row.steps) {
            if (s.op == Step::Show) ShowWindow(W(s.window));
            else if (s.op == Step::Select) SelectWindow(W(s.window));
            else HideWindow(W(s.window));
        }
        EXPECT_EQ(Order(), row.order) << row.name;
        // The expected name is the text before the first space: "popUp floating docA" gives
        // "popUp". A raised document window therefore still counts as non-floating.
        EXPECT_EQ(FrontNonFloatingWindow() == nullptr ? std::string() : FrontNonFloatingWindow()->name,
                  std::string(row.order).substr(0, std::string(row.order).find(' ')))
            << row.name << ": levels are not the floating class";
    }
}

TEST_F(Levels, ClassesHaveTheirLevelAndAChangeTakesTheFrontOfTheNewLevel) {
    EXPECT_EQ(vardo::hit::GetWindowLevel(W("docA")), kCGNormalWindowLevel);
    EXPECT_EQ(vardo::hit::GetWindowLevel(W("floating")), CGWindowLevelForKey(kCGFloatingWindowLevelKey));
    ShowWindow(W("docA"));
    ShowWindow(W("docB"));
    ShowWindow(W("popUp"));
    ASSERT_EQ(Order(), "popUp docB docA");
    // docA starts behind docB, yet lands ahead of popUp, which already holds that level.
    ASSERT_EQ(vardo::hit::SetWindowLevel(W("docA"), CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey)), noErr);
    EXPECT_EQ(Order(), "docA popUp docB");
    // Coming back to normal puts docA in front of docB, not in its former place behind it.
    ASSERT_EQ(vardo::hit::SetWindowLevel(W("docA"), kCGNormalWindowLevel), noErr);
    EXPECT_EQ(Order(), "popUp docA docB");
    EXPECT_EQ(vardo::hit::SetWindowLevel(nullptr, 3), paramErr);
}

} // namespace
