// Formatters, secure fields, pop-up buttons, matrices, tab views, table views, text views and
// the window's close box: facades over the widgets the nib made.
#include "appkit/NSControls.h"

#include "appkit/AppKitInternal.h"
#include "appkit/NSLog.h"
#include "hitoolbox/MacWindows.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QValidator>

#include <algorithm>
#include <cmath>

using vardo::ak::Guarded;

namespace {

// The bytes are read as UTF-8 and end at the first zero byte, since only c_str() is passed on.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// A table never asks for more rows than this, whatever its data source answers.
constexpr NSInteger kMaxTableRows = 1000000;

// Marks a line edit whose refused edits beep (connected once, whichever formatter it has).
const char* const kRefusalHeard = "nsFormatterRefusalHeard";

// The formatter seen by the line edit: an edit the formatter refuses is Invalid, so the field
// keeps its text; there is no Intermediate state. The program's own text is not judged: it
// counts as valid input, which is what lets the line edit undo the next refused edit. The
// formatter is shown what the edit changes (the text and selection after the last finished
// change), so it may judge an edit of a text that already breaks its rule by what the edit
// adds. A refused change the line edit does not undo itself (undo and redo) is put back.
class FormatterValidator : public QValidator {
public:
    // The line edit is the validator's parent: it deletes the validator with itself, and
    // validate() finds it again through parent(). The first Remember() takes the text already in
    // the field as the original that the first edit is judged against.
    FormatterValidator(Ref<NSFormatter> formatter, QLineEdit* edit) : QValidator(edit), fFormatter(std::move(formatter)) {
        Remember(edit);
    }
    // The line edit calls this with the text as it would be after the edit. Program text and
    // unchanged text pass without asking; anything else passes only on the formatter's YES. A
    // refusal is noted in fRefused for the Remember() that follows.
    State validate(QString& input, int& pos) const override {
        // The note is for this check alone; clearing it first means the early returns below leave
        // no old refusal behind for Remember() to act on.
        fRefused = false;
        auto* edit = qobject_cast<QLineEdit*>(parent());
        if (edit && edit->property(vardo::ak::kProgramTextProperty).toBool())
            return Acceptable;
        if (input == fOriginal)
            return Acceptable;
        // Starting as Invalid keeps the edit refused unless the formatter really came back with an
        // answer.
        State state = Invalid;
        Guarded("isPartialStringValid:proposedSelectedRange:originalString:originalSelectedRange:errorDescription:", [&] {
            Ref<NSString> text = NSString::stringWithString(input.toStdString());
            Ref<NSString> original = NSString::stringWithString(fOriginal.toStdString());
            // The proposed selection is the bare cursor after the edit, with length 0. A negative
            // position becomes 0, because as an unsigned value it would turn into a huge location.
            NSRange proposed = NSMakeRange(NSUInteger(std::max(pos, 0)), 0);
            Ref<NSString> error;
            // Only the yes or no is used: a text, range or error the formatter writes back stays
            // in these locals and never reaches the field.
            state = fFormatter->isPartialStringValid(&text, &proposed, original.get(), fOriginalSelection, &error)
                        ? Acceptable
                        : Invalid;
        });
        fRefused = state == Invalid;
        return state;
    }
    // Called once the line edit's change is finished (its text, cursor or selection moved).
    void Remember(QLineEdit* edit) {
        // After an ordinary refusal the line edit has put its text back, so with original "12" and
        // refused "12x" the field shows "12" and this is false. When an undo leaves "12x"
        // standing, it is true.
        const bool stayed = fRefused && edit->text() != fOriginal;
        // This must be cleared before setText() below: that emits textChanged, which enters
        // Remember() again, and the inner call has to record the text instead of putting it back
        // once more.
        fRefused = false;
        if (stayed) {
            // The refused text stayed: the original goes back, as the program's own text.
            const int cursor = int(fOriginalSelection.location);
            // While the mark is set, validate() takes the text without asking the formatter and
            // the refusal beep stays quiet.
            edit->setProperty(vardo::ak::kProgramTextProperty, true);
            edit->setText(fOriginal);
            edit->setProperty(vardo::ak::kProgramTextProperty, false);
            // setText() moves the cursor, and the Remember() calls it sets off overwrite
            // fOriginalSelection. That is why the position was copied before; only the start of
            // the old selection is restored, not its length.
            edit->setCursorPosition(cursor);
            return;
        }
        fOriginal = edit->text();
        // With "cd" selected in "abcdef" the range is location 2, length 2; with no selection and
        // the cursor after "d" it is location 4, length 0.
        const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        fOriginalSelection = NSMakeRange(NSUInteger(std::max(start, 0)), NSUInteger(edit->selectedText().size()));
    }
    const Ref<NSFormatter>& formatter() const { return fFormatter; }

private:
    Ref<NSFormatter> fFormatter;
    QString fOriginal;
    NSRange fOriginalSelection;
    // Set by validate() and used up by the next Remember(); mutable because QValidator declares
    // validate() const.
    mutable bool fRefused = false;
};

// Text of a table value: strings as they are, numbers as numbers.
QString DisplayText(const Ref<NSObject>& value) {
    if (auto s = ref_cast<NSString>(value))
        return Q(s->UTF8String());
    if (auto n = ref_cast<NSNumber>(value)) {
        double d = n->doubleValue();
        // Whole numbers are printed as integers, since QString::number(double) keeps six
        // significant digits: 1234567 would read 1.23457e+06. The finite test and the 1e15 limit
        // keep the cast within long long, and below that limit a double still holds each integer
        // exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<long long>(d));
        return QString::number(d);
    }
    // Nil and values of other types show as an empty cell.
    return QString();
}

} // namespace

// ---- NSFormatter ---------------------------------------------------------------------------

Ref<NSString> NSFormatter::stringForObjectValue(NSObject* object) {
    // A string is answered as the same object, not a copy. Numbers get the text a table cell would
    // show for them, and anything else gives nil.
    if (auto* s = dynamic_cast<NSString*>(object))
        return Ref<NSString>(s);
    if (auto* n = dynamic_cast<NSNumber*>(object))
        return NSString::stringWithString(DisplayText(Ref<NSObject>(n)).toStdString());
    return nullptr;
}

// The base class takes whatever is typed, so it never fails and leaves the error alone. The object
// pointer may be null when only the answer matters; a nil string gives a nil object.
BOOL NSFormatter::getObjectValue(Ref<NSObject>* object, NSString* string, Ref<NSString>*) {
    if (object)
        *object = string ? Ref<NSObject>(NSString::stringWithString(string->UTF8String())) : Ref<NSObject>();
    return YES;
}

void NSControl::setFormatter(NSFormatter* formatter) {
    // The closure carries its own reference, so the formatter stays alive until the body has run.
    Ref<NSFormatter> keep(formatter);
    Tell([this, keep] {
        // The formatter is stored whatever the widget is; only a line edit also gets a validator.
        // A nil formatter is stored as a holder of nil, which formatter() answers the same way as
        // no holder.
        fFormatter = std::make_shared<Ref<NSFormatter>>(keep);
        auto* edit = qobject_cast<QLineEdit*>(fWidget.data());
        if (!edit)
            return;
        const QValidator* old = edit->validator();
        auto* validator = keep ? new FormatterValidator(keep, edit) : nullptr;
        edit->setValidator(validator);
        // The line edit does not own its validator, so the old one is deleted here, and only after
        // setValidator() has stopped pointing at it. Its remember connections go with it, because
        // the validator is their context object.
        delete old;
        if (validator) {
            // The text, cursor and selection an edit starts from, kept as each change finishes.
            auto remember = [edit, validator] { validator->Remember(edit); };
            // One edit can emit several of these signals. Each call records the state again, so
            // the last one leaves text and selection in agreement.
            QObject::connect(edit, &QLineEdit::textChanged, validator, remember);
            QObject::connect(edit, &QLineEdit::cursorPositionChanged, validator, remember);
            QObject::connect(edit, &QLineEdit::selectionChanged, validator, remember);
        }
        // A refused edit leaves the text as it was, which alone would look like a key that did
        // nothing or a paste that never happened: the desktop's beep says it was refused.
        if (!edit->property(kRefusalHeard).toBool()) {
            // The mark stays on the widget, so changing the formatter adds no second beep. The
            // handler looks up the validator when an edit is refused: it follows a replaced
            // formatter and falls silent once the formatter is removed.
            edit->setProperty(kRefusalHeard, true);
            QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit] {
                if (dynamic_cast<const FormatterValidator*>(edit->validator()) &&
                    !edit->property(vardo::ak::kProgramTextProperty).toBool())
                    SysBeep(1);
            });
        }
    });
}

Ref<NSFormatter> NSControl::formatter() {
    return Ask([&] { return fFormatter ? *fFormatter : Ref<NSFormatter>(); });
}

// ---- NSPopUpButton -------------------------------------------------------------------------

namespace {
// Gives null when the widget has been destroyed (the QPointer clears itself) or is not a combo
// box, so callers test the result before use.
QComboBox* Combo(const QPointer<QWidget>& w) { return qobject_cast<QComboBox*>(w.data()); }
} // namespace

void NSPopUpButton::removeAllItems() {
    Tell([this] {
        if (auto* c = Combo(fWidget))
            c->clear();
    });
}

void NSPopUpButton::addItemWithTitle(const std::string& title) {
    Tell([this, title] {
        auto* c = Combo(fWidget);
        if (!c)
            return;
        // A title already there moves to the end, as the menu holds each title once.
        int at = c->findText(Q(title), Qt::MatchExactly);
        // With items A, B, C, adding A again gives B, C, A, so the indexes of the items behind the
        // old place drop by one.
        if (at >= 0)
            c->removeItem(at);
        c->addItem(Q(title));
    });
}

// Each title goes through addItemWithTitle(), so a title repeated in the list ends up once, at its
// last place.
void NSPopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    for (const std::string& t : titles)
        addItemWithTitle(t);
}

void NSPopUpButton::addItemsWithTitles(NSArray* titles) {
    if (!titles)
        return;
    // Elements that are not strings are skipped and leave no gap in the menu.
    for (NSUInteger i = 0; i < titles->count(); ++i)
        if (auto title = ref_cast<NSString>(titles->objectAtIndex(i)))
            addItemWithTitle(title->UTF8String());
}

void NSPopUpButton::selectItemAtIndex(NSInteger index) {
    Tell([this, index] {
        auto* c = Combo(fWidget);
        // -1 is let through on purpose: it clears the selection. Any other index outside the items
        // leaves the selection as it was.
        if (c && index >= -1 && index < c->count())
            c->setCurrentIndex(int(index));
    });
}

void NSPopUpButton::selectItemWithTitle(const std::string& title) {
    Tell([this, title] {
        // findText() answers -1 for an unknown title, so asking for one clears the selection
        // instead of keeping the old one.
        if (auto* c = Combo(fWidget))
            c->setCurrentIndex(c->findText(Q(title), Qt::MatchExactly));
    });
}

NSInteger NSPopUpButton::indexOfSelectedItem() {
    if (isNil())
        return -1;
    return Ask([&] {
        auto* c = Combo(fWidget);
        return c ? NSInteger(c->currentIndex()) : NSInteger(-1);
    });
}

// Nil comes back only for a nil receiver; with no selection or no combo box the answer is an empty
// string.
Ref<NSString> NSPopUpButton::titleOfSelectedItem() {
    if (isNil())
        return nullptr;
    std::string title = Ask([&] {
        auto* c = Combo(fWidget);
        return c && c->currentIndex() >= 0 ? c->currentText().toStdString() : std::string();
    });
    return NSString::stringWithString(title);
}

NSInteger NSPopUpButton::numberOfItems() {
    return Ask([&] {
        auto* c = Combo(fWidget);
        return c ? NSInteger(c->count()) : NSInteger(0);
    });
}

// ---- NSMatrix ------------------------------------------------------------------------------

void NSMatrix::addCell(NSButton* cell) {
    // The order of adding is the cell's position: cellAtRow() counts through fCells row by row. A
    // cell without a button widget still takes its place.
    fCells.push_back(Ref<NSButton>(cell));
    auto* b = qobject_cast<QAbstractButton*>(cell->widget());
    if (!b)
        return;
    // The cell's click goes through the matrix, which picks the action and is the sender. The
    // widget keeps the matrix for as long as it can be clicked.
    QObject::disconnect(b, &QAbstractButton::clicked, b, nullptr);
    // The matrix is held by reference in the connection, while the cell can be a bare pointer
    // because the matrix's fCells keeps it alive.
    QObject::connect(b, &QAbstractButton::clicked, b, [matrix = Ref<NSMatrix>(this), cell] { matrix->CellClicked(cell); });
}

// A cell's own action goes to the cell's own target; without one the matrix's action is sent. The
// sender is the matrix in both cases, so the receiver can ask it for selectedCell().
void NSMatrix::CellClicked(NSButton* cell) {
    if (cell->action())
        NSApp->sendAction(cell->action(), cell->target(), this);
    else
        sendAction();
}

// The first cell with the tag wins. setChecked() does not emit clicked, so selecting from the
// program sends no action.
BOOL NSMatrix::selectCellWithTag(NSInteger tag) {
    return Ask([&] {
        for (const Ref<NSButton>& cell : fCells)
            if (cell->tag() == tag) {
                if (auto* b = qobject_cast<QAbstractButton*>(cell->widget()))
                    b->setChecked(true);
                return YES;
            }
        return NO;
    });
}

// Reads the state from the buttons themselves, so it needs no record of clicks; the first checked
// cell in adding order is answered, nil when none is checked.
Ref<NSButton> NSMatrix::selectedCell() {
    return Ask([&] {
        for (const Ref<NSButton>& cell : fCells)
            if (auto* b = qobject_cast<QAbstractButton*>(cell->widget()); b && b->isChecked())
                return cell;
        return Ref<NSButton>();
    });
}

Ref<NSButton> NSMatrix::cellAtRow(NSInteger row, NSInteger column) {
    return Ask([&] {
        // The column is checked by itself, since with 3 columns row 0, column 3 would otherwise
        // land on the first cell of row 1.
        if (row < 0 || column < 0 || column >= fColumns)
            return Ref<NSButton>();
        // With 3 columns, row 1, column 2 gives 1 * 3 + 2 = 5, the sixth cell. The last row may be
        // short, which the size test below turns into nil.
        size_t at = size_t(row) * size_t(fColumns) + size_t(column);
        return at < fCells.size() ? fCells[at] : Ref<NSButton>();
    });
}

NSRect NSMatrix::cellFrameAtRow(NSInteger row, NSInteger column) {
    Ref<NSButton> cell = cellAtRow(row, column);
    return Ask([&] {
        QWidget* w = cell->widget();
        if (!w || !fWidget)
            return NSRect{};
        const QRect g = w->geometry();
        // Qt measures y down from the top and the answer measures it up from the bottom: in a
        // matrix 100 high, a cell at y 10 with height 20 gets y 100 - 10 - 20 = 70.
        return NSMakeRect(g.x(), fWidget->height() - g.y() - g.height(), g.width(), g.height());
    });
}

NSInteger NSMatrix::numberOfRows() {
    // Rounds up so that a part-filled last row counts: 7 cells in 3 columns give (7 + 2) / 3 = 3.
    // The division needs fColumns to be at least 1.
    return Ask([&] { return NSInteger((fCells.size() + size_t(fColumns) - 1) / size_t(fColumns)); });
}

// ---- NSTabView -----------------------------------------------------------------------------

namespace {
QStackedWidget* Stack(const QPointer<QWidget>& w) { return qobject_cast<QStackedWidget*>(w.data()); }
// The property on each page widget that holds its identifier: ConnectControl() writes it and the
// lookups by identifier compare against it.
const char* const kIdentifier = "nsIdentifier";
} // namespace

NSInteger NSTabView::indexOfTabViewItemWithIdentifier(const std::string& identifier) {
    if (isNil())
        return NSNotFound;
    return Ask([&] {
        if (auto* s = Stack(fWidget))
            for (int i = 0; i < s->count(); ++i)
                if (s->widget(i)->property(kIdentifier).toString() == Q(identifier))
                    return NSInteger(i);
        return NSNotFound;
    });
}

// The first page with the identifier is shown; an unknown identifier leaves the current page
// standing.
void NSTabView::selectTabViewItemWithIdentifier(const std::string& identifier) {
    Tell([this, identifier] {
        if (auto* s = Stack(fWidget))
            for (int i = 0; i < s->count(); ++i)
                if (s->widget(i)->property(kIdentifier).toString() == Q(identifier)) {
                    s->setCurrentIndex(i);
                    return;
                }
    });
}

void NSTabView::selectTabViewItemAtIndex(NSInteger index) {
    Tell([this, index] {
        if (auto* s = Stack(fWidget); s && index >= 0 && index < s->count())
            s->setCurrentIndex(int(index));
    });
}

NSInteger NSTabView::indexOfSelectedTabViewItem() {
    if (isNil())
        return NSNotFound;
    return Ask([&] {
        auto* s = Stack(fWidget);
        // An empty stack has the current index -1, which callers see as NSNotFound.
        return s && s->currentIndex() >= 0 ? NSInteger(s->currentIndex()) : NSNotFound;
    });
}

NSInteger NSTabView::numberOfTabViewItems() {
    return Ask([&] {
        auto* s = Stack(fWidget);
        return s ? NSInteger(s->count()) : NSInteger(0);
    });
}

// ---- NSTableView ---------------------------------------------------------------------------

// The rows the view shows, asked of the data source when they are shown. The row count is
// kept until the next reload, as the data source's answer stands until then.
class TableModel : public QAbstractTableModel {
public:
    // The view's model keeps the table object for as long as the view can ask it anything.
    TableModel(NSTableView* table, QObject* parent) : QAbstractTableModel(parent), fKeep(table), fTable(table) {}

    int rowCount(const QModelIndex& parent) const override {
        // Qt also asks for the children of a cell; a flat table has none.
        if (parent.isValid())
            return 0;
        // Below zero means not asked since the last reload. A missing data source answers 0
        // without storing it, so a source that appears later is still asked.
        if (fRows < 0) {
            auto* source = dynamic_cast<NSTableViewDataSource*>(fTable->fDataSource);
            if (!source)
                return 0;
            NSInteger n = 0;
            Guarded("numberOfRowsInTableView:", [&] { n = source->numberOfRowsInTableView(fTable); });
            // Clamped before narrowing to int: an answer of -5 becomes 0 and 5000000 becomes
            // 1000000.
            fRows = int(std::clamp<NSInteger>(n, 0, kMaxTableRows));
        }
        return fRows;
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(fTable->fColumns.size());
    }
    // Nothing is kept here: each request for a cell's text goes to the data source, and each
    // request for its colour to the delegate, so both are called often while the view paints.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.column() >= int(fTable->fColumns.size()))
            return {};
        NSTableColumn* column = fTable->fColumns[size_t(index.column())].get();
        if (role == Qt::DisplayRole) {
            auto* source = dynamic_cast<NSTableViewDataSource*>(fTable->fDataSource);
            if (!source)
                return {};
            QString text;
            Guarded("tableView:objectValueForTableColumn:row:",
                    [&] { text = DisplayText(source->tableView(fTable, column, index.row())); });
            return text;
        }
        if (role == Qt::ForegroundRole) {
            auto* delegate = dynamic_cast<NSTableViewDelegate*>(fTable->fDelegate);
            if (!delegate)
                return {};
            // The delegate gets a fresh cell each time, so a colour set for one row cannot carry
            // over to the next. If the cell has no valid colour, the empty answer leaves the
            // view's own text colour.
            auto cell = New<NSCell>();
            Guarded("tableView:willDisplayCell:forTableColumn:row:",
                    [&] { delegate->tableView(fTable, cell.get(), column, index.row()); });
            if (cell->textColor().isValid())
                return QBrush(cell->textColor());
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < int(fTitles.size()))
            return fTitles[size_t(section)];
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // The count is dropped between the begin and end calls, so a view reacting to the end of the
    // reset already gets a newly asked one. The reset also clears the view's selection.
    void Reload() {
        beginResetModel();
        fRows = -1;
        endResetModel();
    }
    // Kept in step with the table's fColumns by addColumn(): the same index is the same column.
    std::vector<QString> fTitles;

private:
    // The reference that keeps the table alive; fTable is the same object as the plain pointer the
    // protocol calls take. The model is a child of the view, so the reference goes when the view
    // does.
    Ref<NSTableView> fKeep;
    NSTableView* fTable;
    mutable int fRows = -1;
};

namespace {

QTableView* Table(const QPointer<QWidget>& w) { return qobject_cast<QTableView*>(w.data()); }
// Null until attachTable() has installed the model, so callers that run earlier simply skip the
// reload.
TableModel* Model(const QPointer<QWidget>& w) {
    auto* t = Table(w);
    return t ? dynamic_cast<TableModel*>(t->model()) : nullptr;
}

// Where the last click fell: its row, -1 outside the rows.
class ClickWatcher : public QObject {
public:
    ClickWatcher(QTableView* view, std::atomic<NSInteger>* row) : QObject(view), fView(view), fRow(row) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // The filter sits on the viewport, so y is already in the coordinates rowAt() expects. The
        // row is stored on the press, before the view emits clicked, so an action can already read
        // it through clickedRow().
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            fRow->store(fView->rowAt(int(static_cast<QMouseEvent*>(e)->position().y())));
        // The event is passed on, as the watcher only listens and the view must still select the
        // row.
        return QObject::eventFilter(o, e);
    }

private:
    QTableView* fView;
    std::atomic<NSInteger>* fRow;
};

} // namespace

void NSTableView::addColumn(const std::string& identifier, const std::string& title, int width) {
    auto column = New<NSTableColumn>();
    column->setIdentifier(identifier);
    fColumns.push_back(column);
    // The title lives in the model, so attachTable() has to come before the first addColumn(). The
    // column is already in fColumns here, so the reload shows it at once.
    if (auto* m = Model(fWidget)) {
        m->fTitles.push_back(Q(title));
        m->Reload();
    }
    if (auto* t = Table(fWidget); t && width > 0)
        t->setColumnWidth(int(fColumns.size() - 1), width);
}

void NSTableView::attachTable() {
    auto* view = Table(fWidget);
    if (!view)
        return;
    auto* model = new TableModel(this, view);
    // setModel() creates the selection model, so the connection to selectionModel() below has to
    // come after it.
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->viewport()->installEventFilter(new ClickWatcher(view, &fClickedRow));
    // The handlers hold the table as a bare pointer; it is the model's reference that keeps the
    // table alive while the view can emit.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, [this] {
        auto* delegate = dynamic_cast<NSTableViewDelegate*>(fDelegate);
        if (!delegate)
            return;
        Guarded("tableViewSelectionDidChange:", [&] {
            Ref<NSNotification> note = NSNotification::notificationWithName("NSTableViewSelectionDidChangeNotification", this);
            delegate->tableViewSelectionDidChange(note.get());
        });
    });
    QObject::connect(view, &QAbstractItemView::clicked, view, [this](const QModelIndex&) { sendAction(); });
    QObject::connect(view, &QAbstractItemView::doubleClicked, view,
                     [this](const QModelIndex& index) { DoubleClicked(index.row()); });
}

void NSTableView::DoubleClicked(int row) {
    // The row must still be the selected one: if the action of the first click reloaded the table
    // or moved the selection, the double click sends nothing.
    if (!fDoubleAction || row < 0 || row != selectedRow())
        return;
    NSApp->sendAction(fDoubleAction, fTarget, this);
}

void NSTableView::setDataSource(NSObject* source) {
    if (isNil())
        return;
    Ask([&] {
        // The source is held as a bare pointer, so whoever sets it must keep it alive or set nil
        // first. The reload drops the row count the former source gave.
        fDataSource = source;
        if (auto* m = Model(fWidget))
            m->Reload();
    });
}

NSInteger NSTableView::selectedRow() {
    if (isNil())
        return -1;
    return Ask([&] {
        auto* t = Table(fWidget);
        if (!t || !t->selectionModel())
            return NSInteger(-1);
        const QModelIndexList rows = t->selectionModel()->selectedRows();
        // The view allows one selected row at most, so the first is the only one.
        return rows.isEmpty() ? NSInteger(-1) : NSInteger(rows.first().row());
    });
}

// Read without going to the main thread, which is why the row is atomic.
NSInteger NSTableView::clickedRow() { return isNil() ? -1 : fClickedRow.load(); }

void NSTableView::selectRow(NSInteger row, BOOL) {
    Tell([this, row] {
        auto* t = Table(fWidget);
        // rowCount() may ask the data source first, if nothing has since the last reload. A row
        // outside the table keeps the present selection.
        if (!t || !t->model() || row < 0 || row >= t->model()->rowCount())
            return;
        t->selectRow(int(row));
    });
}

void NSTableView::deselectAll(NSObject*) {
    Tell([this] {
        if (auto* t = Table(fWidget))
            t->clearSelection();
    });
}

NSInteger NSTableView::numberOfRows() {
    return Ask([&] {
        auto* t = Table(fWidget);
        return t && t->model() ? NSInteger(t->model()->rowCount()) : NSInteger(0);
    });
}

void NSTableView::reloadData() {
    Tell([this] {
        if (auto* m = Model(fWidget))
            m->Reload();
    });
}

// Repaints only: visible cells are asked for their values and colours again, but the row count and
// the selection stay, unlike with reloadData().
void NSTableView::tile() {
    Tell([this] {
        if (auto* t = Table(fWidget))
            t->viewport()->update();
    });
}

Ref<NSTableColumn> NSTableView::tableColumnWithIdentifier(const std::string& identifier) {
    for (const Ref<NSTableColumn>& c : fColumns)
        if (c->identifier() == identifier)
            return c;
    return nullptr;
}

// ---- NSTextView ----------------------------------------------------------------------------

namespace {
QTextEdit* Edit(const QPointer<QWidget>& w) { return qobject_cast<QTextEdit*>(w.data()); }
} // namespace

NSTextView* NSTextView::initWithFrame(NSRect frame) {
    Ask([&] {
        // A view from the nib already has its widget and is only resized; one made in code gets a
        // plain-text editor here. The frame's origin is not used.
        if (!fWidget) {
            auto* edit = new QTextEdit;
            edit->setAcceptRichText(false);
            attachWidget(edit);
        }
        fWidget->resize(int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
    });
    return this;
}

void NSTextView::setEditable(BOOL editable) {
    Tell([this, editable] {
        if (auto* e = Edit(fWidget))
            e->setReadOnly(!editable);
    });
}

BOOL NSTextView::isEditable() {
    return Ask([&] {
        auto* e = Edit(fWidget);
        return e && !e->isReadOnly() ? YES : NO;
    });
}

void NSTextView::setString(const std::string& text) {
    Tell([this, text] {
        if (auto* e = Edit(fWidget))
            e->setPlainText(Q(text));
    });
}

Ref<NSString> NSTextView::string() {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(Ask([&] {
        auto* e = Edit(fWidget);
        return e ? e->toPlainText().toStdString() : std::string();
    }));
}

void NSTextView::scrollRangeToVisible(NSRange range) {
    Tell([this, range] {
        auto* e = Edit(fWidget);
        if (!e)
            return;
        QTextCursor cursor(e->document());
        // characterCount() includes the closing paragraph mark: "abc" counts 4, so the last cursor
        // position is 3.
        const int end = std::max(0, e->document()->characterCount() - 1);
        // The smaller value is taken while still unsigned, so a huge location ends at the end of
        // the text instead of overflowing int. The range's length plays no part.
        cursor.setPosition(int(std::min<NSUInteger>(range.location, NSUInteger(end))));
        // This moves the view's real cursor, so a selection the user had made is lost.
        e->setTextCursor(cursor);
        e->ensureCursorVisible();
        // The start of the text is the top of the view, margin included.
        if (range.location == 0)
            e->verticalScrollBar()->setValue(e->verticalScrollBar()->minimum());
    });
}

void NSTextView::setFont(const QFont& font) {
    Tell([this, font] {
        if (auto* e = Edit(fWidget)) {
            e->setFont(font);
            e->document()->setDefaultFont(font);
        }
    });
}

// ---- the window's close box ----------------------------------------------------------------

void NSWindowCloseBox::setEnabled(BOOL enabled) {
    if (!isNil() && fOwner)
        fOwner->setCloseButtonEnabled(enabled);
}

BOOL NSWindowCloseBox::isEnabled() { return !isNil() && fOwner ? fOwner->isCloseButtonEnabled() : NO; }

Ref<NSButton> NSWindow::standardWindowButton(int which) {
    if (isNil() || which != NSWindowCloseButton)
        return nullptr;
    return Ask([&] {
        // Made on first request and kept, so each later call answers the same object.
        if (!fCloseBox) {
            auto box = New<NSWindowCloseBox>();
            box->setOwner(this);
            fCloseBox = box;
        }
        return fCloseBox;
    });
}

// ---- the nib loader's part -----------------------------------------------------------------

namespace vardo::ak {

namespace {

// A missing property reads as an empty string, so callers need not tell the two apart.
QString Prop(const std::map<QString, QString>& props, const char* name) {
    auto it = props.find(QString::fromLatin1(name));
    return it == props.end() ? QString() : it->second;
}

// The property on a matrix's widget that holds the matrix's address, by which its cells find it in
// ConnectControl().
const char* const kMatrix = "nsMatrix";

} // namespace

// Makes the widget for a Qt class and names the Cocoa class that goes with it. For a class not
// handled here it answers null and leaves cocoaClass untouched.
QWidget* MakeControlWidget(const QString& qtClass, const std::map<QString, QString>& props, QWidget* parent,
                           QString* cocoaClass) {
    if (qtClass == QLatin1String("QComboBox")) {
        auto* combo = new QComboBox(parent);
        const QString items = Prop(props, "items");
        if (!items.isEmpty())
            combo->addItems(items.split(QLatin1Char(';')));
        *cocoaClass = QStringLiteral("NSPopUpButton");
        return combo;
    }
    if (qtClass == QLatin1String("QStackedWidget")) {
        *cocoaClass = QStringLiteral("NSTabView");
        return new QStackedWidget(parent);
    }
    if (qtClass == QLatin1String("QTableView") || qtClass == QLatin1String("QTableWidget")) {
        *cocoaClass = QStringLiteral("NSTableView");
        return new QTableView(parent);
    }
    if (qtClass == QLatin1String("QTextEdit") || qtClass == QLatin1String("QPlainTextEdit")) {
        auto* edit = new QTextEdit(parent);
        edit->setAcceptRichText(false);
        QString text = Prop(props, "plainText");
        // The "plainText" property wins; "text" is used only when that is absent or empty.
        edit->setPlainText(text.isEmpty() ? Prop(props, "text") : text);
        *cocoaClass = QStringLiteral("NSTextView");
        return edit;
    }
    return nullptr;
}

void ConnectControl(NSView* view, QWidget* widget, const std::map<QString, QString>& props) {
    // A page of a tab view, a cell of a matrix.
    if (QWidget* parent = widget->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
            widget->setProperty(kIdentifier, Prop(props, "identifier"));
            // The order in which pages are connected becomes their index in the tab view.
            stack->addWidget(widget);
        }
        auto* button = dynamic_cast<NSButton*>(view);
        // Without the property the value reads as 0, a null matrix, and the button stays on its
        // own. The address is no reference, so the matrix must still exist when its cells are
        // connected.
        if (auto* matrix = reinterpret_cast<NSMatrix*>(parent->property(kMatrix).value<quintptr>()); matrix && button)
            matrix->addCell(button);
    }
    if (auto* matrix = dynamic_cast<NSMatrix*>(view)) {
        // Cells look for this on their parent widget, so a matrix has to be connected before the
        // buttons inside it.
        widget->setProperty(kMatrix, QVariant::fromValue(quintptr(matrix)));
        // For a matrix "columns" is a number; for a table below it is a list of column
        // descriptions.
        matrix->setColumns(Prop(props, "columns").toLong());
    } else if (dynamic_cast<NSSecureTextField*>(view) != nullptr) {
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setEchoMode(QLineEdit::Password);
            // The hints tell input methods that the text is hidden and sensitive and should not
            // feed word prediction; the echo mode alone only changes what is drawn.
            edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
    } else if (auto* popup = dynamic_cast<NSPopUpButton*>(view)) {
        // activated: the user's picks only, never the program's own selection.
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            QObject::connect(combo, &QComboBox::activated, combo,
                             [keep = Ref<NSPopUpButton>(popup)](int) { keep->sendAction(); });
    } else if (auto* table = dynamic_cast<NSTableView*>(view)) {
        // The model has to be in place before the columns, as addColumn() hands it their titles.
        table->attachTable();
        for (const QString& column : Prop(props, "columns").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Each entry is identifier:title:width. "size:Size:80" gives a column 80 wide; "size"
            // alone uses the identifier as its title and width 0, which leaves the view's default
            // width.
            const QStringList parts = column.split(QLatin1Char(':'));
            table->addColumn(parts.value(0).toStdString(), parts.value(1, parts.value(0)).toStdString(),
                             parts.value(2).toInt());
        }
    }
}

void RegisterControlClasses() {
    RegisterClass<NSFormatter>("NSFormatter");
    RegisterClass<NSSecureTextField>("NSSecureTextField", "NSTextField");
    RegisterClass<NSPopUpButton>("NSPopUpButton", "NSButton");
    RegisterClass<NSMatrix>("NSMatrix", "NSControl");
    RegisterClass<NSTabView>("NSTabView", "NSView");
    RegisterClass<NSTextView>("NSTextView", "NSView");
    // Declared by hand because the table needs its ClassInfo for the two outlets below.
    ClassInfo& table =
        DeclareClass("NSTableView", "NSControl", [] { return static_cast<NSObject*>(new NSTableView); });
    // An object that does not implement the protocol is refused with false and the table stays
    // unchanged; nil is accepted and clears the outlet.
    table.outlets["dataSource"] = [](NSObject* self, NSObject* value) {
        if (value && !dynamic_cast<NSTableViewDataSource*>(value))
            return false;
        static_cast<NSTableView*>(self)->setDataSource(value);
        return true;
    };
    table.outlets["delegate"] = [](NSObject* self, NSObject* value) {
        if (value && !dynamic_cast<NSTableViewDelegate*>(value))
            return false;
        // No reload is needed here: the model looks up the delegate each time it is asked for a
        // colour.
        static_cast<NSTableView*>(self)->setDelegate(value);
        return true;
    };
}

} // namespace vardo::ak
