// The scrolling text box: a 'TEXT' resource shown read-only, scrolled by the wheel, its value
// and 'tres' data naming the resource.
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "files/Resources.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies exactly the string's bytes, without a terminating zero, since a 'TEXT' resource takes its
// length from the handle. AddResource then takes the handle over, so the callers don't dispose of
// it.
Handle Bytes(const std::string& s) {
    Handle h = NewHandle(static_cast<Size>(s.size()));
    std::memcpy(*h, s.data(), s.size());
    return h;
}

class TextBox : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::InitializeUserInterface();
        // A resource file with two texts, open in the chain while the box reads it.
        ASSERT_TRUE(vardo::test::WriteFile(fTemp.Path("texts"), ""));
        // An FSRef can only name a file that exists, which is why an empty one was written first.
        // It is turned into an FSSpec because the resource calls below take one.
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(fTemp.Path("texts").c_str()), &ref, nullptr), noErr);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);
        FSpCreateResFile(&spec, 'Test', 'rsrc', 0);
        // Saved before opening, since opening a resource file makes it the current one.
        fSaved = CurResFile();
        fFile = FSpOpenResFile(&spec, fsRdWrPerm);
        ASSERT_GT(fFile, 0);
        // Sixty lines are far more than a box 100 pixels high can show, so the scroll bar gets a
        // range. Each ends in a carriage return, the Mac line end.
        std::string lines;
        for (int i = 1; i <= 60; ++i)
            lines += "Line " + std::to_string(i) + " of the guidance\r";
        // Byte 0x8E is an e with an acute accent in Mac Roman, so the last word shows whether the
        // text is decoded in that encoding.
        AddResource(Bytes(lines + "Caf\x8E"), 'TEXT', 1010, nullptr);
        AddResource(Bytes("Short\rtext"), 'TEXT', 1011, nullptr);
        const Rect content{100, 100, 300, 400};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &fWindow), noErr);
    }
    // The window goes first because its box reads from the resource file; the file is closed next,
    // and then the earlier current file is restored.
    void TearDown() override {
        DisposeWindow(fWindow);
        CloseResFile(fFile);
        UseResFile(fSaved);
        QApplication::processEvents();
    }
    vardo::test::TempFolder fTemp{"textbox"};
    SInt16 fFile = 0, fSaved = 0;
    WindowRef fWindow = nullptr;
};

TEST_F(TextBox, ShowsTheResourceScrollsByTheWheelAndReadsBackItsID) {
    const Rect bounds{10, 10, 110, 290};
    ControlRef box = nullptr;
    ASSERT_EQ(CreateScrollingTextBoxControl(fWindow, &bounds, 1010, false, 0, 0, 0, &box), noErr);
    // The control's value is the ID of the resource it shows.
    EXPECT_EQ(GetControl32BitValue(box), 1010);
    SInt16 id = 0;
    Size size = 0;
    // The same ID read as data, two bytes wide, with the size reported back.
    ASSERT_EQ(GetControlData(box, 0, kControlScrollTextBoxContentsTag, sizeof id, &id, &size), noErr);
    EXPECT_EQ(id, 1010);
    EXPECT_EQ(size, Size(sizeof id));

    auto* view = static_cast<QTextBrowser*>(vardo::hit::ControlWidget(box));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    const QString text = view->toPlainText();
    // The resource's carriage returns have become the newlines Qt uses.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Line 1 of the guidance\nLine 2 of the guidance\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Caf\u00E9")));  // Mac Roman

    ShowWindow(fWindow);
    QApplication::processEvents();
    QScrollBar* bar = view->verticalScrollBar();
    // The wheel check would mean nothing if all the text fitted, so a range is required first. The
    // window is shown before this so that the view is laid out.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    const QPoint at = view->viewport()->rect().center();
    // An angle delta of -120 is one notch of an ordinary wheel, turned to move down the text. It
    // goes to the viewport, where a scroll area receives its wheel events.
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);

    // Another resource through 'tres'; a missing one shows nothing; a wrong size is refused.
    const SInt16 other = 1011;
    ASSERT_EQ(SetControlData(box, 0, kControlScrollTextBoxContentsTag, sizeof other, &other), noErr);
    EXPECT_EQ(GetControl32BitValue(box), 1011);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Short\ntext"));
    const SInt16 missing = 999;
    ASSERT_EQ(SetControlData(box, 0, kControlScrollTextBoxContentsTag, sizeof missing, &missing), noErr);
    // An ID with no resource is still accepted with noErr, but the old text must go instead of
    // staying under the new ID.
    EXPECT_EQ(view->toPlainText(), QString());
    // Four bytes instead of two: the size has to match the ID's type, even though the number
    // itself names an existing text.
    const SInt32 wide = 1010;
    EXPECT_EQ(SetControlData(box, 0, kControlScrollTextBoxContentsTag, sizeof wide, &wide), errDataNotSupported);
    // Other controls have no such data.
    ControlRef pane = nullptr;
    ASSERT_EQ(CreateUserPaneControl(fWindow, &bounds, 0, &pane), noErr);
    EXPECT_EQ(GetControlData(pane, 0, kControlScrollTextBoxContentsTag, sizeof id, &id, &size), errDataNotSupported);
}

} // namespace
