// The controls of the wizard's pages beyond fields and buttons: formatters on fields, secure
// fields, pop-up buttons, radio matrices, tab views, table views with their data source and
// delegate, text views, and the window's close button. Each is a facade over the Qt widget the
// nib made (QComboBox, a widget of radio buttons, QStackedWidget, QTableView, QTextEdit), with
// the threading of every other control: setters queued to the main thread, getters waiting.
#pragma once

#include "appkit/AppKit.h"
#include "appkit/NSData.h"

#include <QColor>
#include <QFont>

#include <map>
#include <string>
#include <vector>

class QWidget;

struct NSRange {
    NSUInteger location = 0, length = 0;
};
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return NSRange{location, length}; }

// ---- formatters --------------------------------------------------------------------------

// A field's formatter is asked about every edit with the whole text the edit would produce: NO
// refuses it (the field keeps its text), YES accepts it. Replacement texts and error texts are
// not used. Typed, pasted and dropped edits alike, undo and redo too; the program's own
// setStringValue: is not asked, and a refused edit never stays, even in a text the formatter
// itself would refuse. The field asks the long form, with the text and selection the edit
// changes (a proposed selection of the cursor alone); by default it asks the short form.
class NSFormatter : public NSObject {
public:
    virtual BOOL isPartialStringValid(NSString* partialString, Ref<NSString>* newString, Ref<NSString>* error) {
        return YES;
    }
    virtual BOOL isPartialStringValid(Ref<NSString>* partialStringPtr, NSRange* proposedSelRangePtr,
                                      NSString* origString, NSRange origSelRange, Ref<NSString>* error) {
        Ref<NSString> replacement;
        return isPartialStringValid(partialStringPtr ? partialStringPtr->get() : nullptr, &replacement, error);
    }
    virtual Ref<NSString> stringForObjectValue(NSObject* object);
    virtual BOOL getObjectValue(Ref<NSObject>* object, NSString* string, Ref<NSString>* error);
    const char* className() const override { return "NSFormatter"; }
};

// A field whose text shows as bullets. Its text is never written to the log.
class NSSecureTextField : public NSTextField {
public:
    const char* className() const override { return "NSSecureTextField"; }
};

// ---- pop-up buttons ----------------------------------------------------------------------

// A QComboBox. The action is sent only when the user picks an item, never for the program's own
// selection.
class NSPopUpButton : public NSButton {
public:
    void removeAllItems();
    void addItemWithTitle(const std::string& title);
    void addItemsWithTitles(const std::vector<std::string>& titles);
    // Its strings; other values are skipped.
    void addItemsWithTitles(NSArray* titles);
    void selectItemAtIndex(NSInteger index);
    void selectItemWithTitle(const std::string& title);
    // -1 when nothing is selected.
    NSInteger indexOfSelectedItem();
    Ref<NSString> titleOfSelectedItem();
    NSInteger numberOfItems();
    const char* className() const override { return "NSPopUpButton"; }
};

// ---- matrices ----------------------------------------------------------------------------

// A group of radio cells (buttons with a tag and a title), laid out row by row over the number
// of columns the nib gives. A click sends the cell's own action when it has one, else the
// matrix's; the sender is the matrix either way.
class NSMatrix : public NSControl {
public:
    BOOL selectCellWithTag(NSInteger tag);
    // nil when no cell is on.
    Ref<NSButton> selectedCell();
    Ref<NSButton> cellAtRow(NSInteger row, NSInteger column);
    // In the matrix's coordinates, y upwards like every view's; an empty rectangle outside.
    NSRect cellFrameAtRow(NSInteger row, NSInteger column);
    NSInteger numberOfRows();
    NSInteger numberOfColumns() const { return fColumns; }
    // The nib loader: a cell the matrix's widget holds, and the column count.
    void addCell(NSButton* cell);
    void setColumns(NSInteger columns) { fColumns = columns > 0 ? columns : 1; }
    const char* className() const override { return "NSMatrix"; }

private:
    void CellClicked(NSButton* cell);
    std::vector<Ref<NSButton>> fCells;
    NSInteger fColumns = 1;
};

// ---- tab views ---------------------------------------------------------------------------

// A QStackedWidget whose pages carry an identifier; no tabs are shown.
class NSTabView : public NSView {
public:
    // NSNotFound when no page has the identifier.
    NSInteger indexOfTabViewItemWithIdentifier(const std::string& identifier);
    // An unknown identifier changes nothing.
    void selectTabViewItemWithIdentifier(const std::string& identifier);
    void selectTabViewItemAtIndex(NSInteger index);
    NSInteger indexOfSelectedTabViewItem();
    NSInteger numberOfTabViewItems();
    const char* className() const override { return "NSTabView"; }
};

// ---- table views -------------------------------------------------------------------------

class NSTableView;

class NSTableColumn : public NSObject {
public:
    const std::string& identifier() const { return fIdentifier; }
    void setIdentifier(const std::string& identifier) { fIdentifier = identifier; }
    const char* className() const override { return "NSTableColumn"; }

private:
    std::string fIdentifier;
};

// The cell a table shows a value in; the delegate may colour its text before it is drawn.
class NSCell : public NSObject {
public:
    void setTextColor(const QColor& color) { fTextColor = color; }
    // Any colour object answering qcolor().
    template <class C>
    auto setTextColor(C* color) -> decltype(color->qcolor(), void()) {
        if (color)
            fTextColor = color->qcolor();
    }
    template <class C>
    auto setTextColor(const Ref<C>& color) -> decltype(color->qcolor(), void()) {
        setTextColor(color.get());
    }
    QColor textColor() const { return fTextColor; }
    const char* className() const override { return "NSCell"; }

private:
    QColor fTextColor;
};

class NSTableViewDataSource {
public:
    virtual ~NSTableViewDataSource() = default;
    virtual NSInteger numberOfRowsInTableView(NSTableView* table) = 0;
    // tableView:objectValueForTableColumn:row: (an NSString or NSNumber; nil shows nothing).
    virtual Ref<NSObject> tableView(NSTableView* table, NSTableColumn* column, NSInteger row) = 0;
};

class NSTableViewDelegate {
public:
    virtual ~NSTableViewDelegate() = default;
    // tableView:willDisplayCell:forTableColumn:row:
    virtual void tableView(NSTableView* table, NSCell* cell, NSTableColumn* column, NSInteger row) {}
    virtual void tableViewSelectionDidChange(NSNotification* notification) {}
};

// A QTableView over a model that asks the data source for the rows it shows, when it shows
// them. One row is selected at most. The double action goes to the target only when the row
// double-clicked is the selected one.
class NSTableView : public NSControl {
public:
    void setDataSource(NSObject* source);
    NSObject* dataSource() const { return fDataSource; }
    void setDelegate(NSObject* delegate) { fDelegate = delegate; }
    NSObject* delegate() const { return fDelegate; }
    void setDoubleAction(SEL action) { fDoubleAction = action; }
    SEL doubleAction() const { return fDoubleAction; }
    // -1 when none.
    NSInteger selectedRow();
    // The row of the last click or double click (-1 outside the rows).
    NSInteger clickedRow();
    void selectRow(NSInteger row, BOOL extendingSelection);
    void deselectAll(NSObject* sender);
    NSInteger numberOfRows();
    void reloadData();
    void tile();
    // The columns, by identifier, as the nib gives them.
    Ref<NSTableColumn> tableColumnWithIdentifier(const std::string& identifier);
    const std::vector<Ref<NSTableColumn>>& tableColumns() const { return fColumns; }
    // The nib loader.
    void addColumn(const std::string& identifier, const std::string& title, int width);
    void attachTable();
    const char* className() const override { return "NSTableView"; }

private:
    friend class TableModel;
    void DoubleClicked(int row);
    NSObject* fDataSource = nullptr;  // data source and delegate are not retained
    NSObject* fDelegate = nullptr;
    SEL fDoubleAction = nullptr;
    std::atomic<NSInteger> fClickedRow{-1};
    std::vector<Ref<NSTableColumn>> fColumns;
};

// ---- text views --------------------------------------------------------------------------

// A QTextEdit showing plain text.
class NSTextView : public NSView {
public:
    NSTextView* initWithFrame(NSRect frame);
    void setEditable(BOOL editable);
    BOOL isEditable();
    void setString(const std::string& text);
    Ref<NSString> string();
    void scrollRangeToVisible(NSRange range);
    void setFont(const QFont& font);
    // Any font object answering qfont().
    template <class F>
    auto setFont(F* font) -> decltype(font->qfont(), void()) {
        if (font)
            setFont(font->qfont());
    }
    template <class F>
    auto setFont(const Ref<F>& font) -> decltype(font->qfont(), void()) {
        setFont(font.get());
    }
    const char* className() const override { return "NSTextView"; }
};

// ---- the window's buttons ----------------------------------------------------------------

enum NSWindowButton { NSWindowCloseButton = 0 };

// The close box of a window: enabling it is the window's close-button state.
class NSWindowCloseBox : public NSButton {
public:
    void setEnabled(BOOL enabled) override;
    BOOL isEnabled() override;
    void setOwner(NSWindow* window) { fOwner = window; }
    const char* className() const override { return "NSButton"; }

private:
    NSWindow* fOwner = nullptr;  // the window holds its close box
};

namespace vardo::ak {
// The nib loader's part for these controls: a widget for the Qt classes it names (nullptr for
// others), and the wiring once the control's object is made.
QWidget* MakeControlWidget(const QString& qtClass, const std::map<QString, QString>& props, QWidget* parent,
                           QString* cocoaClass);
void ConnectControl(NSView* view, QWidget* widget, const std::map<QString, QString>& props);
void RegisterControlClasses();
} // namespace vardo::ak
