// The wizard's controls from a test nib, offscreen, driven through their widgets: formatters,
// secure fields, pop-up buttons, matrices, tab views, tables, text views and the close box.
#include "appkit/AppKit.h"
#include "appkit/Nib.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/TurnUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vardo::test::JoinWhenDone;

// As the wizard's address fields: at most four digits.
class DigitsFormatter : public NSFormatter {
public:
    // Judges the whole text the field would hold after the edit, not just the characters added.
    // "1234" passes, "12345" fails on length and "9x" on the letter. An empty text passes both
    // tests, so the user can clear the field.
    BOOL isPartialStringValid(NSString* partial, Ref<NSString>*, Ref<NSString>*) override {
        const std::string s = partial->UTF8String();
        return s.size() <= 4 && s.find_first_not_of("0123456789") == std::string::npos ? YES : NO;
    }
};

// Judges an edit by the text it changes, in the long form: takes what makes the text no longer.
class NoLongerFormatter : public NSFormatter {
public:
    // One question put to the formatter, kept with its text and ranges. The defaulted comparison
    // lets a test check the whole sequence of questions against a literal list, so an extra or
    // missing question fails as well as a wrong one.
    struct Asked {
        std::string text, original;
        NSUInteger cursor, selectedFrom, selected;
        bool operator==(const Asked&) const = default;
    };
    // The long form gets pointers through which a formatter could substitute another text or
    // range. This one only reads through them, so its answer is a plain yes or no to the edit as
    // proposed.
    BOOL isPartialStringValid(Ref<NSString>* partial, NSRange* proposed, NSString* original, NSRange originalSelection,
                              Ref<NSString>*) override {
        // Recorded before the verdict, so refused edits are in the list too. The strings are
        // copied, so the records stay good after the call returns.
        asked.push_back({(*partial)->UTF8String(), original->UTF8String(), proposed->location,
                         originalSelection.location, originalSelection.length});
        // Equal length is accepted, so replacing one selected character by another passes. Against
        // "abcd", "abcdx" is refused (5 > 4) and "abc" is taken (3 <= 4).
        return asked.back().text.size() <= asked.back().original.size() ? YES : NO;
    }
    std::vector<Asked> asked;
};

// A field that reports its edits, as the wizard's fields post a notification from textDidChange:.
class DigitsField : public NSTextField {
public:
    // Reads the field itself rather than the notification, so each entry is what the field held at
    // the moment it was told of the change.
    void textDidChange(NSNotification*) override { seen.push_back(stringValue()->UTF8String()); }
    const char* className() const override { return "DigitsField"; }
    std::vector<std::string> seen;
};

// Stands in for the wizard's controller in every role at once: action target, table data source,
// table delegate and window delegate. It decides little itself; it records what the controls ask
// and send, and the tests set rows and shouldClose to steer its answers.
class ControlsPage : public NSObject,
                     public NSTableViewDataSource,
                     public NSTableViewDelegate,
                     public NSWindowDelegate {
public:
    // The cast is unchecked, so this action must be sent only by a pop-up button. The index is
    // read during the action, which means the selection has to be updated before the action is
    // sent.
    void channelPicked(NSObject* sender) { picks.push_back(static_cast<NSPopUpButton*>(sender)->indexOfSelectedItem()); }
    // The sender is kept as a bare pointer, for comparing identity only: the matrix test uses it
    // to show that the matrix, and not the clicked cell, is the sender.
    void authPicked(NSObject* sender) { matrixSends.emplace_back("auth", sender); }
    void wpaPicked(NSObject* sender) { matrixSends.emplace_back("wpa", sender); }
    void doubleAction(NSObject* sender) { doubled.push_back(static_cast<NSTableView*>(sender)->clickedRow()); }

    NSInteger numberOfRowsInTableView(NSTableView*) override { return rows; }
    Ref<NSObject> tableView(NSTableView*, NSTableColumn* column, NSInteger row) override {
        // A set, so the several columns and repeated paints of one row count once. Its size is the
        // number of different rows asked for and its last element is the highest of them.
        asked.insert(row);
        if (column->identifier() == "slot")
            return NSNumber::numberWithInt(int(row));
        // Row 0 has the same eight letters inside markup. If the table read it as rich text the
        // tags would vanish, and the text must come back with them.
        return NSString::stringWithString(row == 0 ? "<b>WWWWWWWW</b>" : "WWWWWWWW");
    }
    void tableView(NSTableView*, NSCell* cell, NSTableColumn*, NSInteger row) override {
        // Sets a colour for every row, not only for row 0, so a cell object that is passed in
        // again for another row cannot carry the grey over.
        cell->setTextColor(row == 0 ? QColor(128, 128, 128) : QColor(Qt::black));
    }
    void tableViewSelectionDidChange(NSNotification* note) override {
        ++selectionChanges;
        noteObject = note->object().get();
    }
    // Counts the question before answering it. The count tells a close stopped before the delegate
    // was asked from one the delegate turned down; the window stays visible in both.
    BOOL windowShouldClose(NSObject*) override {
        ++asked_close;
        return shouldClose;
    }
    const char* className() const override { return "ControlsPage"; }

    std::vector<NSInteger> picks;
    std::vector<std::pair<std::string, NSObject*>> matrixSends;
    std::vector<NSInteger> doubled;
    std::set<NSInteger> asked;
    // Five rows make row 3 a valid selection and 99 an invalid one. After changing this a test
    // must call reloadData before it relies on the table's count.
    NSInteger rows = 5;
    int selectionChanges = 0, asked_close = 0;
    NSObject* noteObject = nullptr;
    // The window refuses to close unless a test changes this.
    BOOL shouldClose = NO;
};

// These registrations are objects at namespace scope, so they are made before any test runs and
// loads the nib. The selector strings must match, colon included, the names by which actions are
// looked up, such as the one the double action test passes to sel_registerName.
const RegisterClass<DigitsField> kField = RegisterClass<DigitsField>("DigitsField", "NSTextField");
const RegisterClass<ControlsPage> kPage = RegisterClass<ControlsPage>("ControlsPage")
                                              .action("channelPicked:", &ControlsPage::channelPicked)
                                              .action("authPicked:", &ControlsPage::authPicked)
                                              .action("wpaPicked:", &ControlsPage::wpaPicked)
                                              .action("doubleAction:", &ControlsPage::doubleAction);

class Controls : public ::testing::Test {
protected:
    // The order matters: the folder must be set before the nib is looked for, and the controller
    // can be found only in a loaded nib. A failed assertion here keeps the test body from running,
    // so the tests use c without checking it.
    void SetUp() override {
        vardo::ak::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/fixtures");
        ASSERT_TRUE(vardo::ak::LoadNib("Controls", nullptr, &fNib)) << (fNib.errors.empty() ? "" : fNib.errors[0]);
        vardo::ak::ShowVisibleWindows(fNib);
        c = ref_cast<ControlsPage>(fNib.find("controller"));
        ASSERT_TRUE(c);
    }
    // The window lets go of its delegate before it is hidden and before the controller's
    // references are dropped, so hiding it cannot call back into the controller. Pending Qt events
    // are then run here and not in the middle of the next test.
    void TearDown() override {
        Get<NSWindow>("page")->setCloseButtonEnabled(YES);
        Get<NSWindow>("page")->setDelegate(nullptr);
        Get<NSWindow>("page")->orderOut(nullptr);
        c = nullptr;
        fNib = {};
        vardo::ak::SetNibFolder("");
        QApplication::processEvents();
    }
    // Finds a nib object by name and casts it. A fatal assertion cannot be used in a function that
    // returns a value, so a failed lookup is recorded with its name and an empty Ref is returned
    // to the caller.
    template <class T>
    Ref<T> Get(const char* name) {
        Ref<T> t = ref_cast<T>(fNib.find(name));
        EXPECT_TRUE(t) << name;
        return t;
    }
    vardo::ak::NibContents fNib;
    // A second reference to an object that fNib also holds, which is why TearDown clears both.
    Ref<ControlsPage> c;
};

TEST_F(Controls, TheNibMakesEachKindOfControl) {
    EXPECT_TRUE(Get<DigitsField>("digits"));
    EXPECT_TRUE(Get<NSSecureTextField>("secret"));
    EXPECT_TRUE(Get<NSPopUpButton>("channel"));
    EXPECT_TRUE(Get<NSMatrix>("auth"));
    EXPECT_TRUE(Get<NSTabView>("pages"));
    EXPECT_TRUE(Get<NSTableView>("slots"));
    EXPECT_TRUE(Get<NSTextView>("summary"));
    // The source comes from a connection in the nib; no test sets it.
    EXPECT_EQ(Get<NSTableView>("slots")->dataSource(), c.get());
}

// A message field laid out for several lines breaks a long text at words; a one-line field keeps
// its text on one line.
TEST_F(Controls, AWrappingLabelBreaksItsTextAtWords) {
    Ref<NSTextField> note = Get<NSTextField>("noteLabel"), step = Get<NSTextField>("stepLabel");
    note->setStringValue("a message much longer than the field is wide");
    auto* wrapping = qobject_cast<QLabel*>(note->widget());
    auto* single = qobject_cast<QLabel*>(step->widget());
    ASSERT_TRUE(wrapping && single);
    EXPECT_TRUE(wrapping->wordWrap());
    EXPECT_FALSE(single->wordWrap());
    // At 120 pixels the text must need more than the height of two lines, so a label that has the
    // wrap flag but still measures itself as one line fails.
    EXPECT_GT(wrapping->heightForWidth(120), wrapping->fontMetrics().height() * 2);
}

// Every edit is offered whole; a refused one leaves the field as it was and tells nobody, an
// accepted one is reported after the field holds it.
TEST_F(Controls, FormattersRefuseTypedAndPastedEdits) {
    Ref<DigitsField> field = Get<DigitsField>("digits");
    field->setFormatter(New<DigitsFormatter>().get());
    auto* edit = qobject_cast<QLineEdit*>(field->widget());
    ASSERT_TRUE(edit);
    // One edit and its result. An empty seen means the edit is refused, and the loop then expects
    // exactly one beep; otherwise it expects none.
    struct Row {
        const char* edit;
        std::function<void()> act;
        std::string text;
        std::vector<std::string> seen;
    };
    // The rows share one field and depend on their order, each starting from the text the last one
    // left. "12" survives the letter, the paste makes "1234" in a single report, "5" in front
    // would make "51234" and is refused, and so is "9x" over the whole text. The last row first
    // moves to the end without selecting, since Backspace on a selection would clear everything.
    const std::vector<Row> rows = {
        {"typed digits", [&] { QTest::keyClicks(edit, "12"); }, "12", {"1", "12"}},
        {"a typed letter", [&] { QTest::keyClicks(edit, "a"); }, "12", {}},
        {"pasted digits", [&] { QApplication::clipboard()->setText("34"); edit->paste(); }, "1234", {"1234"}},
        {"a paste past the length", [&] { edit->setCursorPosition(0); QApplication::clipboard()->setText("5"); edit->paste(); }, "1234", {}},
        {"a paste with a letter", [&] { edit->selectAll(); QApplication::clipboard()->setText("9x"); edit->paste(); }, "1234", {}},
        {"a deletion", [&] { edit->end(false); QTest::keyClick(edit, Qt::Key_Backspace); }, "123", {"123"}},
    };
    edit->setFocus();
    for (const Row& row : rows) {
        field->seen.clear();
        // The counter runs on through the whole program, so only the difference over one edit
        // means anything.
        const int beeps = vardo::hit::BeepCount();
        row.act();
        EXPECT_EQ(field->stringValue()->UTF8String(), row.text) << row.edit;
        EXPECT_EQ(field->seen, row.seen) << row.edit;
        // A refused edit is heard: the text alone would not show that anything was refused.
        EXPECT_EQ(vardo::hit::BeepCount() - beeps, row.seen.empty() ? 1 : 0) << row.edit;
    }
    // The program's own text is not the user's edit (and not refused); a new formatter replaces
    // the old one.
    const int beeps = vardo::hit::BeepCount();
    // These letters would be refused if typed. Once the formatter is removed below, a typed "z" is
    // accepted after them, giving "abcz", which the digit rule would refuse twice over if it
    // counted letters as it does here.
    field->setStringValue("abc");
    EXPECT_EQ(field->stringValue()->UTF8String(), "abc");
    EXPECT_EQ(vardo::hit::BeepCount(), beeps);
    field->setFormatter(nullptr);
    EXPECT_FALSE(field->formatter());
    QTest::keyClicks(edit, "z");
    EXPECT_EQ(field->stringValue()->UTF8String(), "abcz");
}

// The program's own text is not judged, even one its formatter would refuse, and an edit the
// formatter refuses in it never stays: the field keeps the program's text and beeps. The long
// form is shown the text and selection each edit changes.
TEST_F(Controls, ARefusedEditNeverStaysInATextTheProgramPutThere) {
    Ref<DigitsField> field = Get<DigitsField>("digits");
    auto* edit = qobject_cast<QLineEdit*>(field->widget());
    ASSERT_TRUE(edit);
    edit->setFocus();
    field->setFormatter(New<DigitsFormatter>().get());
    // From here every typed digit is refused although it is a digit, because the formatter judges
    // the whole text: "abc1" still contains letters.
    field->setStringValue("abc");
    // The second key matters: it shows that the first refusal put back the program's text and left
    // no state behind that would let the next edit through.
    for (const char* typed : {"1", "2"}) {
        const int beeps = vardo::hit::BeepCount();
        QTest::keyClicks(edit, typed);
        EXPECT_EQ(field->stringValue()->UTF8String(), "abc") << typed;
        EXPECT_EQ(vardo::hit::BeepCount() - beeps, 1) << typed;
    }

    // The test keeps its own reference, so it can read the recorded questions after the field has
    // used the formatter.
    Ref<NoLongerFormatter> noLonger = New<NoLongerFormatter>();
    field->setFormatter(noLonger.get());
    field->setStringValue("abcd");
    EXPECT_TRUE(noLonger->asked.empty()) << "the program's text is not asked about";
    edit->end(false);
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(field->stringValue()->UTF8String(), "abcd");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(field->stringValue()->UTF8String(), "abc");
    // Selects "bc" in "abc", so typing "z" replaces two characters by one and the result, "az", is
    // short enough to be accepted.
    edit->setSelection(1, 2);
    QTest::keyClicks(edit, "z");
    EXPECT_EQ(field->stringValue()->UTF8String(), "az");
    // Each entry is the new text, the old text, the cursor after the edit, then the start and
    // length of the old selection. Typing "x" at the end of "abcd" puts the cursor at 5 from an
    // empty selection at 4; replacing "bc" puts it at 2 from a selection at 1 of length 2. Exactly
    // three entries also means that putting back a refused text asks nothing.
    const std::vector<NoLongerFormatter::Asked> asked = {
        {"abcdx", "abcd", 5, 4, 0}, {"abc", "abcd", 3, 4, 0}, {"az", "abc", 2, 1, 2}};
    EXPECT_EQ(noLonger->asked, asked);
    // After undo and redo, what the formatter refuses still never stays.
    for (const auto& [key, mods] : {std::pair{Qt::Key_Z, Qt::ControlModifier}, std::pair{Qt::Key_Z, Qt::ControlModifier},
                                    std::pair{Qt::Key_Y, Qt::ControlModifier}}) {
        QTest::keyClick(edit, key, mods);
        // Taken after the undo or redo, which may itself change the length. Only growth through
        // the typing that follows is a failure; the exact text is left open.
        const std::string before = field->stringValue()->UTF8String();
        QTest::keyClicks(edit, "yy");
        const std::string now = field->stringValue()->UTF8String();
        EXPECT_LE(now.size(), before.size()) << before << " -> " << now;
    }
}

TEST_F(Controls, ASecureFieldHidesItsText) {
    Ref<NSSecureTextField> secret = Get<NSSecureTextField>("secret");
    auto* edit = qobject_cast<QLineEdit*>(secret->widget());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setFocus();
    QTest::keyClicks(edit, "s3cret");
    EXPECT_EQ(secret->stringValue()->UTF8String(), "s3cret");
    // Only inequality is checked, because the style chooses the masking character. The value read
    // above is still the real text.
    EXPECT_NE(edit->displayText(), QStringLiteral("s3cret"));
}

TEST_F(Controls, PopUpActionsComeOnlyFromUserPicks) {
    Ref<NSPopUpButton> popup = Get<NSPopUpButton>("channel");
    auto* combo = qobject_cast<QComboBox*>(popup->widget());
    ASSERT_TRUE(combo);
    EXPECT_EQ(popup->numberOfItems(), 3);
    popup->selectItemAtIndex(2);
    popup->selectItemWithTitle("6");
    EXPECT_EQ(popup->indexOfSelectedItem(), 1);
    popup->removeAllItems();
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    // Titles are appended by both overloads, from a list and from an NSArray, so the count
    // afterwards is 3 + 1 = 4.
    popup->addItemsWithTitles({"Key 1", "Key 2", "Key 3"});
    popup->addItemsWithTitles(NSArray::arrayWithStrings({"Key 4"}).get());
    popup->selectItemWithTitle("Key 2");
    EXPECT_EQ(popup->titleOfSelectedItem()->UTF8String(), "Key 2");
    EXPECT_EQ(popup->numberOfItems(), 4);
    // An unknown title clears the selection. The matrix, the tab view and the table differ here:
    // they keep the selection they had.
    popup->selectItemWithTitle("no such title");
    EXPECT_EQ(popup->indexOfSelectedItem(), -1);
    EXPECT_TRUE(c->picks.empty()) << "the program's own selections send nothing";
    // Starts from a known item, so that one Down key moves to index 1 and the single recorded pick
    // can only be the user's.
    popup->selectItemAtIndex(0);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(c->picks, (std::vector<NSInteger>{1}));
    popup->setHidden(YES);
    EXPECT_EQ(popup->isHidden(), YES);
}

TEST_F(Controls, MatrixCellsHaveTagsTitlesFramesAndActions) {
    Ref<NSMatrix> matrix = Get<NSMatrix>("auth");
    EXPECT_EQ(matrix->numberOfRows(), 2);
    EXPECT_EQ(matrix->selectedCell()->tag(), 0);
    EXPECT_EQ(matrix->selectCellWithTag(1), YES);
    EXPECT_EQ(matrix->selectedCell()->tag(), 1);
    EXPECT_EQ(matrix->selectedCell()->title()->UTF8String(), "Shared");
    EXPECT_EQ(matrix->selectCellWithTag(7), NO);
    EXPECT_EQ(matrix->selectedCell()->tag(), 1) << "an unknown tag changes nothing";
    // Frames in the matrix's coordinates, y upwards: the first row is the upper one.
    struct Row {
        NSInteger row, column;
        NSRect frame;
        NSInteger tag;
    };
    // Three cells of 100 by 30 in two rows: row 0 lies at y = 30 and row 1 at y = 0. The last two
    // positions, an empty place in the grid and a column beyond it, must give an empty frame and
    // tag 0.
    for (const Row& r : std::vector<Row>{{0, 0, NSMakeRect(0, 30, 100, 30), 0},
                                         {0, 1, NSMakeRect(100, 30, 100, 30), 1},
                                         {1, 0, NSMakeRect(0, 0, 100, 30), 2},
                                         {1, 1, NSRect{}, 0},
                                         {0, 2, NSRect{}, 0}}) {
        EXPECT_EQ(matrix->cellFrameAtRow(r.row, r.column), r.frame) << r.row << "," << r.column;
        // For the positions without a cell this calls tag() through an empty Ref and expects 0, as
        // a message to nil gives.
        EXPECT_EQ(matrix->cellAtRow(r.row, r.column)->tag(), r.tag) << r.row << "," << r.column;
    }
    // Tag 0 is also the tag of the first cell, so the tag alone does not show that this place is
    // empty.
    EXPECT_FALSE(matrix->cellAtRow(1, 1));
    // A click sends the cell's action when it has one, else the matrix's; the matrix sends.
    QTest::mouseClick(matrix->cellAtRow(0, 0)->widget(), Qt::LeftButton);
    QTest::mouseClick(matrix->cellAtRow(1, 0)->widget(), Qt::LeftButton);
    using Send = std::pair<std::string, NSObject*>;
    EXPECT_EQ(c->matrixSends, (std::vector<Send>{{"auth", matrix.get()}, {"wpa", matrix.get()}}));
    // The click moves the selection as well as sending: it was at tag 1 before the two clicks.
    EXPECT_EQ(matrix->selectedCell()->tag(), 2);
    matrix->setEnabled(NO);
    EXPECT_EQ(matrix->isEnabled(), NO);
    QTest::mouseClick(matrix->cellAtRow(0, 1)->widget(), Qt::LeftButton);
    EXPECT_EQ(c->matrixSends.size(), 2u) << "a disabled matrix sends nothing";
}

TEST_F(Controls, TabViewsSelectPagesByIdentifier) {
    Ref<NSTabView> tabs = Get<NSTabView>("pages");
    EXPECT_EQ(tabs->numberOfTabViewItems(), 3);
    EXPECT_EQ(tabs->indexOfTabViewItemWithIdentifier("address"), 1);
    // A failed lookup gives NSNotFound, unlike the pop-up button's -1.
    EXPECT_EQ(tabs->indexOfTabViewItemWithIdentifier("nowhere"), NSNotFound);
    tabs->selectTabViewItemWithIdentifier("finish");
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 2);
    tabs->selectTabViewItemWithIdentifier("nowhere");
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 2) << "an unknown identifier changes nothing";
}

// The table asks only for the rows it shows.
TEST_F(Controls, TheDataSourceIsAskedLazily) {
    Ref<NSTableView> table = Get<NSTableView>("slots");
    c->rows = 100000;
    // Showing the window may already have asked for rows, so the record is emptied before the
    // reload.
    c->asked.clear();
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(), 100000);
    // Painting is what makes the view ask for cell contents; grab renders the widget at once,
    // without waiting for a paint event.
    table->widget()->grab();
    EXPECT_FALSE(c->asked.empty());
    EXPECT_LT(c->asked.size(), 50u);
    // The limit on the highest row adds to the limit on the count: a single request for row 99999
    // would pass the count and fail here.
    EXPECT_LT(*c->asked.rbegin(), 50);
}

// The delegate's colour reaches the pixels: row 0's text is grey, the others' black; the texts
// are plain even when they look like markup.
TEST_F(Controls, TheDelegateColoursRowsByPixel) {
    Ref<NSTableView> table = Get<NSTableView>("slots");
    auto* view = qobject_cast<QTableView*>(table->widget());
    ASSERT_TRUE(view);
    // The viewport is grabbed, not the whole view, because visualRect gives viewport coordinates.
    // They are used directly as pixel positions, which needs a device pixel ratio of 1.
    const QImage image = view->viewport()->grab().toImage();
    // Smoothed glyph edges are lighter than the text colour, so the darkest pixel comes closest to
    // the colour itself. Grey 128 must land between 100 and 160 and black below 80; a cell without
    // text would stay near the background and fail the upper limit.
    auto darkest = [&](int row) {
        const QRect r = view->visualRect(view->model()->index(row, 1));
        int best = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::min(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_GE(darkest(0), 100) << "grey text";
    EXPECT_LE(darkest(0), 160) << "some text";
    EXPECT_LT(darkest(1), 80) << "black text";
    EXPECT_EQ(view->model()->index(0, 1).data().toString(), QStringLiteral("<b>WWWWWWWW</b>"));
}

TEST_F(Controls, TheDoubleActionActsOnlyOnTheSelectedRow) {
    Ref<NSTableView> table = Get<NSTableView>("slots");
    auto* view = qobject_cast<QTableView*>(table->widget());
    ASSERT_TRUE(view);
    table->setTarget(c.get());
    table->setDoubleAction(sel_registerName("doubleAction:"));
    EXPECT_EQ(table->selectedRow(), -1);
    table->selectRow(3, NO);
    EXPECT_EQ(table->selectedRow(), 3);
    // Unlike a pop-up button's action, the table's notification is sent for a selection the
    // program makes too.
    EXPECT_EQ(c->selectionChanges, 1);
    EXPECT_EQ(c->noteObject, table.get());
    table->selectRow(99, NO);
    EXPECT_EQ(table->selectedRow(), 3) << "a row outside the table changes nothing";
    const QPoint row2 = view->visualRect(view->model()->index(2, 1)).center();
    // Five pixels above the bottom edge, which is below the last row only while the five rows do
    // not fill the viewport.
    const QPoint below(10, view->viewport()->height() - 5);
    // As the window system delivers it: press, release, double click, release.
    auto doubleClick = [&](QPoint at, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, keys, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, keys, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, keys, at);
    };
    doubleClick(below);
    EXPECT_EQ(table->clickedRow(), -1);
    EXPECT_TRUE(c->doubled.empty()) << "below the rows";
    doubleClick(row2);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(c->doubled, (std::vector<NSInteger>{2}));
    // Control's first click takes the row out of the selection: the double click is on a row
    // that is not selected.
    doubleClick(row2, Qt::ControlModifier);
    EXPECT_EQ(table->selectedRow(), -1);
    // The clicked row and the selected row are separate: the click still names row 2 although
    // nothing is selected.
    EXPECT_EQ(table->clickedRow(), 2);
    EXPECT_EQ(c->doubled, (std::vector<NSInteger>{2})) << "no action on a row that is not selected";
    // After a reload with fewer rows the count is asked again.
    c->rows = 1;
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(), 1);
    EXPECT_EQ(table->selectedRow(), -1);
}

TEST_F(Controls, TextViewsHoldPlainTextAndScroll) {
    Ref<NSTextView> text = Get<NSTextView>("summary");
    auto* edit = qobject_cast<QTextEdit*>(text->widget());
    ASSERT_TRUE(edit);
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "<i>line</i> " + std::to_string(i) + "\n";
    text->setEditable(NO);
    text->setString(many);
    // The trailing newline has to come back too, and the tags as plain characters. The text was
    // set while the view was not editable, which stops the user and not the program.
    EXPECT_EQ(text->string()->UTF8String(), many.substr(0, many.size() - 1) + "\n");
    EXPECT_EQ(text->isEditable(), NO);
    // Scrolls to the end first; otherwise the bar could already stand at 0 and the check below
    // would prove nothing.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    text->scrollRangeToVisible(NSMakeRange(0, 0));
    EXPECT_EQ(edit->verticalScrollBar()->value(), 0);
    text->setEditable(YES);
    EXPECT_EQ(text->isEditable(), YES);
    // A view made by the program, as the print view is.
    auto made = Ref<NSTextView>::adopt(new NSTextView);
    made->initWithFrame(NSMakeRect(0, 0, 400, 500));
    made->setString("x");
    EXPECT_EQ(made->frame().size.width, 400);
    EXPECT_EQ(made->string()->UTF8String(), "x");
    // This view was put in no window whose destruction would delete the widget, so the test
    // deletes it.
    delete made->widget();
}

// Setters read back what they set, from the main thread and from a worker alike.
TEST_F(Controls, ControlsReadBackWhatTheySet) {
    Ref<NSButton> next = Get<NSButton>("next"), edit = Get<NSButton>("editMode");
    Ref<NSTextField> field = Get<NSTextField>("digits");
    Ref<NSProgressIndicator> bar = Get<NSProgressIndicator>("bar");
    struct Row {
        const char* call;
        std::function<bool()> check;
    };
    // Each check sets its own values before reading them, so the same rows can run first on the
    // main thread and then on a worker. The field's row ends by enabling the field again.
    const std::vector<Row> rows = {
        {"button title", [&] { next->setTitle("Finish"); return next->title()->UTF8String() == "Finish"; }},
        {"check box state", [&] { edit->setState(NSOnState); return edit->state() == NSOnState; }},
        {"check box off", [&] { edit->setState(NSOffState); return edit->state() == NSOffState; }},
        {"field enabled", [&] { field->setEnabled(NO); bool off = field->isEnabled() == NO; field->setEnabled(YES); return off && field->isEnabled(); }},
        {"progress range", [&] {
             bar->setMinValue(10);
             bar->setMaxValue(20);
             bar->setDoubleValue(15);
             return bar->doubleValue() == 15;
         }},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(row.check()) << row.call << " on the main thread";
    for (const Row& row : rows) {
        std::atomic<bool> ok{false}, done{false};
        std::thread worker([&] {
            ok = row.check();
            // Set last, so that once the main thread sees done, ok already holds the result.
            done = true;
        });
        // The wait goes through a helper with a condition, not a bare join, which would block the
        // main thread while the worker's calls may still need it.
        JoinWhenDone(worker, [&] { return done.load(); });
        EXPECT_TRUE(ok) << row.call << " from a worker";
    }
    auto* q = qobject_cast<QProgressBar*>(bar->widget());
    ASSERT_TRUE(q);
    // The value 15 in the range 10 to 20 is (15 - 10) / (20 - 10), or one half, so the widget must
    // show half of its own maximum. Passing 15 on unscaled with a maximum of 20 would fail, since
    // half of that is 10.
    EXPECT_EQ(q->value(), q->maximum() / 2);
    EXPECT_FALSE(q->isTextVisible()) << "the bar shows a figure of its own";
}

// A screen reader hears the window as a frame under its title and the bar by the name its nib
// gives it, not by its value.
TEST_F(Controls, TheWindowIsAFrameAndTheBarIsNamed) {
    Ref<NSProgressIndicator> bar = Get<NSProgressIndicator>("bar");
    // Qt keeps ownership of the interfaces it returns, so the test does not delete them.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar->widget());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Transfer progress"));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(bar->widget()->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_FALSE(window->text(QAccessible::Name).isEmpty());
}

// A label's and a field's text take the colour and font given, as the wizard's step labels show
// their step by colour.
TEST_F(Controls, TextColoursAndFontsShowByPixel) {
    Ref<NSTextField> label = Get<NSTextField>("stepLabel"), field = Get<NSTextField>("digits");
    label->setTextColor(NSColor::colorWithDeviceRed(1.0, 0.6, 0.0, 1.0));
    field->setTextColor(NSColor::colorWithDeviceRed(1.0, 0.6, 0.0, 1.0));
    EXPECT_EQ(label->textColor(), QColor::fromRgbF(1.0, 0.6, 0.0));
    EXPECT_EQ(field->textColor(), QColor::fromRgbF(1.0, 0.6, 0.0));
    auto orangePixels = [&] {
        const QImage image = label->widget()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The colour set is about (255, 153, 0); the margins also admit pixels slightly
                // blended with the background. Each match adds 1.
                n += c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60;
            }
        return n;
    };
    EXPECT_GT(orangePixels(), 10);
    label->setTextColor(QColor(Qt::white));
    // White has full blue and is not counted, so a zero here shows that the orange pixels came
    // from the text and not from the label's background.
    EXPECT_EQ(orangePixels(), 0);
    const int before = label->widget()->sizeHint().height();
    label->setFont(NSFont::systemFontOfSize(20));
    EXPECT_EQ(label->font().pointSizeF(), 20);
    EXPECT_GT(label->widget()->sizeHint().height(), before);
}

TEST_F(Controls, ADisabledCloseBoxAndADelegateSayingNoKeepTheWindow) {
    Ref<NSWindow> page = Get<NSWindow>("page");
    Ref<NSButton> close = page->standardWindowButton(NSWindowCloseButton);
    ASSERT_TRUE(close);
    EXPECT_EQ(page->standardWindowButton(NSWindowCloseButton).get(), close.get()) << "one close box";
    EXPECT_FALSE(page->standardWindowButton(7));
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(page->windowRef()));
    ASSERT_TRUE(widget);
    struct Row {
        const char* how;
        BOOL enabled, shouldClose;
        int asked;
        bool visibleAfter;
    };
    // The disabled row has a delegate that would agree, so only the close box can be what keeps
    // the window, and the delegate must not even be asked. The row that really closes the window
    // comes last, because the others need it still visible.
    for (const Row& r : std::vector<Row>{{"disabled close box", NO, YES, 0, true},
                                         {"windowShouldClose: NO", YES, NO, 1, true},
                                         {"windowShouldClose: YES", YES, YES, 1, false}}) {
        c->asked_close = 0;
        c->shouldClose = r.shouldClose;
        close->setEnabled(r.enabled);
        EXPECT_EQ(close->isEnabled(), r.enabled) << r.how;
        EXPECT_EQ(page->isCloseButtonEnabled(), r.enabled) << r.how;
        // Closing the widget sends it a close event, so the refusal has to happen in the handling
        // of that event and not only in the button.
        widget->close();
        EXPECT_EQ(c->asked_close, r.asked) << r.how;
        EXPECT_EQ(bool(page->isVisible()), r.visibleAfter) << r.how;
    }
}

} // namespace
