// The data browser from a nib, driven offscreen through its list view.
#include "hitoolbox/DataBrowser.h"
#include "hitoolbox/Nibs.h"
#include "quickdraw/PNGPixels.h"
#include "testing/support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// What the owner's callback saw and answers with.
struct Owner {
    std::multiset<DataBrowserItemID> asked;
    std::vector<DataBrowserPropertyID> properties;
    IconRef icon = nullptr;
    DataBrowserItemID throwOn = 0;
    std::vector<UInt32> commands;
    int keyUps = 0;
};
Owner* gOwner = nullptr;

OSStatus ItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property,
                  DataBrowserItemDataRef data, Boolean setValue) {
    if (setValue)
        return noErr;
    gOwner->asked.insert(item);
    gOwner->properties.push_back(property);
    if (property != 'RotT')
        return errDataBrowserPropertyNotSupported;
    if (item == gOwner->throwOn)
        throw std::runtime_error("no such row");
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Row %u"), unsigned(item));
    OSStatus err = SetDataBrowserItemDataText(data, text);
    CFRelease(text);
    if (err == noErr && gOwner->icon)
        err = SetDataBrowserItemDataIcon(data, gOwner->icon);
    return err;
}

OSStatus OnCommand(EventHandlerCallRef, EventRef e, void*) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    gOwner->commands.push_back(cmd.commandID);
    return noErr;
}

OSStatus OnKeyUp(EventHandlerCallRef, EventRef, void*) {
    ++gOwner->keyUps;
    return noErr;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        gOwner = &fOwner;
        vardo::hit::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures");
        CFStringRef name = S("browser");
        ASSERT_EQ(CreateNibReference(name, &fNib), noErr);
        CFRelease(name);
        CFStringRef w = S("ListWindow");
        ASSERT_EQ(CreateWindowFromNib(fNib, w, &fWindow), noErr);
        CFRelease(w);
        ControlID id{'List', 1};
        ASSERT_EQ(GetControlByID(fWindow, &id, &fList), noErr);
        ControlKind kind{};
        GetControlKind(fList, &kind);
        ASSERT_EQ(kind.kind, kControlKindDataBrowser);
        fView = static_cast<QListView*>(vardo::hit::ControlWidget(fList));
        ASSERT_NE(fView, nullptr);
        const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
        InstallEventHandler(GetWindowEventTarget(fWindow), OnCommand, 1, commands, nullptr, nullptr);
        const EventTypeSpec keys[] = {{kEventClassKeyboard, kEventRawKeyUp}};
        InstallEventHandler(GetWindowEventTarget(fWindow), OnKeyUp, 1, keys, nullptr, nullptr);
        DataBrowserCallbacks cb;
        ASSERT_EQ(InitDataBrowserCallbacks(&cb), noErr);
        cb.u.v1.itemDataCallback = NewDataBrowserItemDataUPP(ItemData);
        ASSERT_EQ(SetDataBrowserCallbacks(fList, &cb), noErr);
    }
    void TearDown() override {
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        QApplication::processEvents();
        gOwner = nullptr;
    }
    void Show(UInt32 rows, UInt16 height) {
        ASSERT_EQ(AddDataBrowserItems(fList, kDataBrowserNoItem, rows, nullptr, kDataBrowserItemNoProperty), noErr);
        ASSERT_EQ(SetDataBrowserTableViewColumnWidth(fList, 192), noErr);
        ASSERT_EQ(SetDataBrowserTableViewRowHeight(fList, height), noErr);
        ShowWindow(fWindow);
        // On a real display the window is on screen only once the server has mapped it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fView->window()));
        QApplication::processEvents();
        fView->repaint();
    }
    DataBrowserItemID Anchor() {
        DataBrowserItemID first = 99, last = 99;
        EXPECT_EQ(GetDataBrowserSelectionAnchor(fList, &first, &last), noErr);
        EXPECT_EQ(first, last);
        return first;
    }
    // The rows a screen reader reads as focused.
    std::vector<int> FocusedRows() {
        std::vector<int> rows;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(fView);
        for (int i = 0; list && i < list->childCount(); ++i)
            if (QAccessibleInterface* cell = list->child(i); cell && cell->state().focused)
                rows.push_back(i + 1);
        return rows;
    }
    QPoint RowCentre(DataBrowserItemID item) {
        return fView->visualRect(fView->model()->index(int(item) - 1, 0)).center();
    }

    Owner fOwner;
    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
    ControlRef fList = nullptr;
    QListView* fView = nullptr;
};

TEST_F(Browser, RowsAreAskedOnlyWhenShownAndSizedAsSet) {
    Show(500, 40);
    // 200 pixels at 40 a row: five rows show, so only a handful of the 500 are ever asked.
    ASSERT_FALSE(fOwner.asked.empty());
    EXPECT_EQ(*fOwner.asked.begin(), 1u);
    EXPECT_LE(*fOwner.asked.rbegin(), 8u);
    for (DataBrowserPropertyID p : fOwner.properties)
        EXPECT_EQ(p, 'RotT');  // the column's property is the control's command
    EXPECT_EQ(fView->model()->rowCount(), 500);
    const QRect r = fView->visualRect(fView->model()->index(3, 0));
    EXPECT_EQ(r.height(), 40);
    EXPECT_EQ(r.width(), 192);

    fOwner.asked.clear();
    ASSERT_EQ(RevealDataBrowserItem(fList, 300, kDataBrowserItemNoProperty, kDataBrowserRevealOnly), noErr);
    fView->repaint();
    EXPECT_TRUE(fOwner.asked.count(300));
    EXPECT_FALSE(fOwner.asked.count(1));
    EXPECT_TRUE(fView->viewport()->rect().contains(RowCentre(300)));
    EXPECT_EQ(Anchor(), 0u);  // revealing selects nothing
    EXPECT_EQ(RevealDataBrowserItem(fList, 501, 0, kDataBrowserRevealOnly), errDataBrowserItemNotFound);
}

TEST_F(Browser, CellsCarryTextAndIconAndACallbackThatThrowsLeavesTheRowEmpty) {
    // A one-member icon family written here: a 32-pixel PNG, blue.
    std::vector<UInt8> argb;
    for (int i = 0; i < 32 * 32; ++i)
        argb.insert(argb.end(), {0xFF, 0, 0, 0xFF});
    std::vector<UInt8> png;
    ASSERT_EQ(vardo::qd::EncodePNG(argb.data(), 32 * 4, 32, 32, &png), noErr);
    auto be32 = [](std::vector<UInt8>* b, size_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b->push_back(UInt8(v >> s));
    };
    std::vector<UInt8> family{'i', 'c', 'n', 's'};
    be32(&family, png.size() + 16);
    family.insert(family.end(), {'i', 'c', 'p', '5'});
    be32(&family, png.size() + 8);
    family.insert(family.end(), png.begin(), png.end());
    vardo::test::TempFolder folder;
    const std::string path = folder.Path("rows.icns");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(family.data()), long(family.size()));
    FSRef file;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr), noErr);
    ASSERT_EQ(RegisterIconRefFromFSRef('Test', 'rows', &file, &fOwner.icon), noErr);
    fOwner.throwOn = 3;
    Show(4, 40);

    QAbstractItemModel* m = fView->model();
    EXPECT_EQ(m->index(1, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Row 2"));
    const QIcon icon = m->index(1, 0).data(Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(image.pixelColor(16, 16), QColor(0, 0, 255));
    // The throw is caught at the boundary: the row shows nothing and the others still answer.
    EXPECT_FALSE(m->index(2, 0).data(Qt::DisplayRole).isValid());
    EXPECT_EQ(m->index(3, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Row 4"));

    // The cell kept a picture, not the reference: releasing the icon leaves the rows drawable.
    ReleaseIconRef(fOwner.icon);
    UnregisterIconRef('Test', 'rows');
    fOwner.icon = nullptr;
    EXPECT_EQ(m->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Row 1"));
}

TEST_F(Browser, ClicksSendOneCommandAndArrowsMoveWithoutOne) {
    Show(5, 30);
    QTest::mouseClick(fView->viewport(), Qt::LeftButton, {}, RowCentre(2));
    EXPECT_EQ(fOwner.commands, std::vector<UInt32>{'RotT'});
    EXPECT_EQ(Anchor(), 2u);

    ASSERT_EQ(SetKeyboardFocus(fWindow, fList, 1), noErr);
    fView->activateWindow();
    // The window manager activates the window in its own time.
    ASSERT_TRUE(QTest::qWaitForWindowActive(fView->window()));
    fView->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fView->hasFocus(); }));
    const int ups = fOwner.keyUps;
    QTest::keyClick(fView, Qt::Key_Down);
    EXPECT_EQ(Anchor(), 3u);
    QTest::keyClick(fView, Qt::Key_Down);
    QTest::keyClick(fView, Qt::Key_Up);
    EXPECT_EQ(Anchor(), 3u);
    EXPECT_EQ(fOwner.commands.size(), 1u);  // keyboard moves send nothing...
    EXPECT_EQ(fOwner.keyUps, ups + 3);      // ...and the window hears each key-up

    QTest::mouseClick(fView->viewport(), Qt::LeftButton, {}, RowCentre(5));
    EXPECT_EQ(fOwner.commands.size(), 2u);
    EXPECT_EQ(Anchor(), 5u);
}

// A screen reader reads the current row as focused: only while the list has the focus, so that
// the focus moved on (Tab to a field) is not read in two places. Back in the list, the arrows
// go on from the selected row.
TEST_F(Browser, TheSelectedRowReadsFocusedOnlyWhileTheListHasTheFocus) {
    Show(5, 30);
    auto* other = new QLineEdit(fView->window());
    other->setGeometry(220, 10, 60, 24);
    other->show();
    auto focusedRows = [this] { return FocusedRows(); };
    QTest::mouseClick(fView->viewport(), Qt::LeftButton, {}, RowCentre(2));
    fView->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fView->window()));
    fView->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fView->hasFocus(); }));
    EXPECT_EQ(focusedRows(), std::vector<int>{2});

    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([other] { return other->hasFocus(); }));
    EXPECT_EQ(focusedRows(), std::vector<int>{}) << "the field alone is focused";
    EXPECT_EQ(Anchor(), 2u) << "the selection stays";

    fView->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fView->hasFocus(); }));
    EXPECT_EQ(focusedRows(), std::vector<int>{2});
    QTest::keyClick(fView, Qt::Key_Down);
    EXPECT_EQ(Anchor(), 3u);
}

// A row the program selects while another control has the focus (a dialog opening on its
// current choice) is selected, not focused; the list takes it up as its current row once it has
// the focus, and a row chosen while it has the focus reads focused at once.
TEST_F(Browser, ARowTheProgramSelectsReadsFocusedOnlyWhileTheListHasTheFocus) {
    Show(5, 30);
    auto* other = new QLineEdit(fView->window());
    other->setGeometry(220, 10, 60, 24);
    other->show();
    fView->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fView->window()));
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([other] { return other->hasFocus(); }));
    DataBrowserItemID row = 4;
    ASSERT_EQ(SetDataBrowserSelectedItems(fList, 1, &row, kDataBrowserItemsAssign), noErr);
    EXPECT_EQ(Anchor(), 4u);
    EXPECT_EQ(FocusedRows(), std::vector<int>{}) << "the field alone is focused";

    fView->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return fView->hasFocus(); }));
    EXPECT_EQ(FocusedRows(), std::vector<int>{4});
    row = 2;
    ASSERT_EQ(SetDataBrowserSelectedItems(fList, 1, &row, kDataBrowserItemsAssign), noErr);
    EXPECT_EQ(FocusedRows(), std::vector<int>{2});
    QTest::keyClick(fView, Qt::Key_Down);
    EXPECT_EQ(Anchor(), 3u);
}

TEST_F(Browser, SelectionAssignRemoveAndErrors) {
    Show(6, 30);
    EXPECT_EQ(Anchor(), 0u);
    struct Step {
        DataBrowserItemID item;
        DataBrowserSetOption op;
        OSStatus status;
        DataBrowserItemID anchor;
    };
    const Step steps[] = {
        {4, kDataBrowserItemsAssign, noErr, 4},
        {2, kDataBrowserItemsAssign, noErr, 2},
        {5, kDataBrowserItemsRemove, noErr, 2},  // removing an unselected row changes nothing
        {2, kDataBrowserItemsRemove, noErr, 0},
        {7, kDataBrowserItemsAssign, errDataBrowserItemNotFound, 0},
        {0, kDataBrowserItemsAssign, errDataBrowserItemNotFound, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(SetDataBrowserSelectedItems(fList, 1, &s.item, s.op), s.status) << s.item;
        EXPECT_EQ(Anchor(), s.anchor) << s.item;
    }
    EXPECT_TRUE(fOwner.commands.empty());  // selection set in code sends nothing

    // IDs follow on: a list must continue 1..n; only the top level exists.
    const DataBrowserItemID next[] = {7, 8};
    EXPECT_EQ(AddDataBrowserItems(fList, kDataBrowserNoItem, 2, next, 0), noErr);
    EXPECT_EQ(fView->model()->rowCount(), 8);
    const DataBrowserItemID skip[] = {10};
    EXPECT_EQ(AddDataBrowserItems(fList, kDataBrowserNoItem, 1, skip, 0), paramErr);
    EXPECT_EQ(AddDataBrowserItems(fList, 3, 1, nullptr, 0), paramErr);
    // Calls on a control that is no data browser fail.
    ControlRef root = nullptr;
    GetRootControl(fWindow, &root);
    DataBrowserItemID first = 0, last = 0;
    EXPECT_EQ(GetDataBrowserSelectionAnchor(root, &first, &last), paramErr);
    EXPECT_EQ(SetDataBrowserTableViewRowHeight(root, 18), paramErr);
}

} // namespace
