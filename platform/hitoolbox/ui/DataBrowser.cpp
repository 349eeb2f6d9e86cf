/*
 * Shows a data browser control as a Qt list whose rows store no content: the model keeps a row
 * count and sizes, and asks the control's owner for text and icon through a callback when Qt wants
 * them. Items are numbered from 1 in row order and are only appended. MakeDataBrowserView has to
 * run first, since the functions that take a browser find the view through its control and return
 * paramErr without one. Clicks go back to the owner as control hits. Selection and current row are
 * kept apart, so a list without the focus can still show a selection.
 */
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/DataBrowser.h"

#include <QAbstractListModel>
#include <QFocusEvent>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QPixmap>

#include <cstdio>
#include <exception>

// What one callback call collects; lives on the stack of the call that asks.
struct OpaqueDataBrowserItemData {
    QString text;
    QIcon icon;
    // The flags tell a value that was never set from one set to something empty; data() returns an
    // invalid variant for the first.
    bool hasText = false, hasIcon = false;
};

namespace vardo::hit {

namespace {

constexpr int kDefaultRowHeight = 18;

class BrowserModel : public QAbstractListModel {
public:
    explicit BrowserModel(ControlRef c, QObject* parent) : QAbstractListModel(parent), fControl(c) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : fRows; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= fRows)
            return {};
        // Answered without the owner's callback, so measuring runs none of its code. A column
        // width of 0 means none was set, and the row takes the control's full width.
        if (role == Qt::SizeHintRole)
            return QSize(fColumnWidth > 0 ? fColumnWidth : fControl->bounds.right - fControl->bounds.left,
                         fRowHeight);
        if (role != Qt::DisplayRole && role != Qt::DecorationRole)
            return {};
        OpaqueDataBrowserItemData cell;
        // Row 0 is item 1. Text and icon are separate requests from Qt, so the callback runs once
        // for each and the half not asked for is dropped.
        if (!Ask(static_cast<DataBrowserItemID>(index.row() + 1), &cell))
            return {};
        if (role == Qt::DisplayRole)
            return cell.hasText ? QVariant(cell.text) : QVariant();
        return cell.hasIcon ? QVariant(cell.icon) : QVariant();
    }

    void AddRows(int n) {
        // Qt wants the last new row, not the one past it: adding 2 rows to 3 announces rows 3 to
        // 4. With n at 0 the range would be reversed, so callers pass at least 1.
        beginInsertRows(QModelIndex(), fRows, fRows + n - 1);
        fRows += n;
        endInsertRows();
    }
    // Sizes and cells changed for every row: the view measures and asks again.
    void Relayout() {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }

    ControlRef fControl;
    DataBrowserItemDataUPP fCallback = nullptr;
    int fRows = 0;
    int fColumnWidth = 0;
    int fRowHeight = kDefaultRowHeight;

private:
    // The owner's code runs here: nothing it throws may reach Qt.
    bool Ask(DataBrowserItemID item, OpaqueDataBrowserItemData* cell) const {
        // Without a callback or a live target the row is simply blank; nothing is reported.
        if (!fCallback || !fControl->target)
            return false;
        OSStatus status = noErr;
        try {
            status = fCallback(fControl, item, fControl->command, cell, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "data browser: the item-data callback threw (%s); row %u left empty\n",
                         e.what(), static_cast<unsigned>(item));
            return false;
        } catch (...) {
            std::fprintf(stderr, "data browser: the item-data callback threw; row %u left empty\n",
                         static_cast<unsigned>(item));
            return false;
        }
        // Not supporting a property is an answer, not a failure.
        return status == noErr || status == errDataBrowserPropertyNotSupported;
    }
};

class BrowserView : public QListView {
public:
    BrowserView(ControlRef c, QWidget* parent) : QListView(parent), fModel(new BrowserModel(c, this)) {
        setModel(fModel);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Lets the view measure one row and use that size for the rest, which holds because the
        // size hint does not depend on the row. Rows of differing heights would need this turned
        // off.
        setUniformItemSizes(true);
        setIconSize(QSize(kIconSize, kIconSize));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // One command per click; keyboard moves change the selection silently.
        connect(this, &QAbstractItemView::clicked, this, [c](const QModelIndex&) {
            // The view is the connection's context object, so the connection, and the control
            // pointer it holds, ends with the view.
            if (c->target)
                ControlWasHit(c, 1);
        });
    }
    BrowserModel* fModel;

protected:
    // A screen reader reads the current row as focused whether or not the list has the focus;
    // with the focus gone the list keeps its selection but no current row, so only what has the
    // focus reads as focused. Back in the list, the arrows go on from the selected row.
    void focusOutEvent(QFocusEvent* ev) override {
        QListView::focusOutEvent(ev);
        // NoUpdate moves the current index alone; a selecting flag here would lose the selection
        // that has to outlast the focus.
        if (selectionModel() && !hasFocus())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    // A click makes the row under the pointer current itself (taking up the selected row first
    // would scroll the list under the pointer).
    void focusInEvent(QFocusEvent* ev) override {
        QListView::focusInEvent(ev);
        if (ev->reason() != Qt::MouseFocusReason)
            TakeUpSelectedRow();
    }
    // A key may come before the focus does (sent to the list itself).
    void keyPressEvent(QKeyEvent* ev) override {
        if (!selectionModel() || !selectionModel()->currentIndex().isValid())
            TakeUpSelectedRow();
        QListView::keyPressEvent(ev);
    }

private:
    // The selected row becomes the current one, where the arrows go on from.
    void TakeUpSelectedRow() {
        if (!selectionModel())
            return;
        const QModelIndexList chosen = selectionModel()->selectedRows();
        // Skipped when the row is already current, as setting it again would do nothing useful.
        if (!chosen.isEmpty() && selectionModel()->currentIndex() != chosen.first())
            selectionModel()->setCurrentIndex(chosen.first(), QItemSelectionModel::NoUpdate);
    }
};

BrowserView* ViewOf(ControlRef c) {
    // Gives null for a control of another kind, one without a target, or one whose widget is not
    // yet a BrowserView. The callers turn that into paramErr.
    if (!c || !c->target || c->kind != kControlKindDataBrowser)
        return nullptr;
    return dynamic_cast<BrowserView*>(c->widget.data());
}

QIcon IconOf(IconRef icon) {
    std::vector<UInt8> argb;
    if (!icon || !IconImage(icon, kTransformNone, &argb))
        return {};
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
    for (int y = 0; y < kIconSize; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kIconSize; ++x) {
            // Four bytes a pixel in the order alpha, red, green, blue, rows packed without
            // padding: pixel x 2, y 1 starts at byte (kIconSize + 2) * 4. qRgba takes alpha last,
            // hence the reordering.
            const UInt8* p = argb.data() + (y * kIconSize + x) * 4;
            row[x] = qRgba(p[1], p[2], p[3], p[0]);
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

void MakeDataBrowserView(ControlRef c) {
    if (!c || !c->window || !c->window->widget)
        return;
    QWidget* old = c->widget;
    auto* view = new BrowserView(c, c->window->widget);
    view->setProperty("vardoControl", QVariant::fromValue<void*>(c));
    // The control points at the new view before the old widget is deleted, so nothing run by that
    // deletion finds the control on a dying widget. SyncControl comes last, when the new view is
    // in place.
    c->widget = view;
    delete old;
    SyncControl(c);
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* cb) {
    if (!cb)
        return paramErr;
    // SetDataBrowserCallbacks accepts this version only, so a caller initialises the record here
    // before filling in its callback.
    cb->version = kDataBrowserLatestCallbacks;
    cb->u.v1.itemDataCallback = nullptr;
    return noErr;
}

OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* cb) {
    BrowserView* v = ViewOf(browser);
    if (!v || !cb || cb->version != kDataBrowserLatestCallbacks)
        return paramErr;
    // A null callback is allowed and leaves the rows in place but blank.
    v->fModel->fCallback = cb->u.v1.itemDataCallback;
    v->fModel->Relayout();
    v->viewport()->update();
    return noErr;
}

OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef d, CFStringRef text) {
    if (!d || !text)
        return paramErr;
    d->text = QStringFromCF(text);
    d->hasText = true;
    return noErr;
}

OSStatus SetDataBrowserItemDataIcon(DataBrowserItemDataRef d, IconRef icon) {
    if (!d)
        return paramErr;
    QIcon q = IconOf(icon);
    if (q.isNull())
        return paramErr;
    d->icon = q;
    d->hasIcon = true;
    return noErr;
}

OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 n,
                             const DataBrowserItemID* items, DataBrowserPropertyID) {
    BrowserView* v = ViewOf(browser);
    if (!v || container != kDataBrowserNoItem)
        return paramErr;
    // The number the next item must have: with 3 rows in the list it is 4.
    const UInt32 first = static_cast<UInt32>(v->fModel->fRows) + 1;
    if (n == 0)
        return noErr;
    // Testing n alone first keeps the unsigned sum from wrapping round. As first is already one
    // past the row count, the list can hold 999999 rows at most.
    if (n > 1000000 || first + n > 1000000u)
        return paramErr;
    // A caller's own numbers must carry on the sequence, since an item is found by its row: after
    // 3 rows, 4 and 5 are accepted, 5 and 6 are not. A null list means the next n numbers.
    if (items)
        for (UInt32 i = 0; i < n; ++i)
            if (items[i] != first + i)
                return paramErr;
    v->fModel->AddRows(static_cast<int>(n));
    return noErr;
}

OSStatus SetDataBrowserTableViewColumnWidth(ControlRef browser, UInt16 width) {
    BrowserView* v = ViewOf(browser);
    if (!v || width == 0)
        return paramErr;
    v->fModel->fColumnWidth = width;
    v->fModel->Relayout();
    return noErr;
}

OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height) {
    BrowserView* v = ViewOf(browser);
    if (!v || height == 0)
        return paramErr;
    v->fModel->fRowHeight = height;
    v->fModel->Relayout();
    return noErr;
}

OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 n, const DataBrowserItemID* items,
                                     DataBrowserSetOption op) {
    BrowserView* v = ViewOf(browser);
    if (!v || (n && !items) || op > kDataBrowserItemsRemove)
        return paramErr;
    QItemSelectionModel* sel = v->selectionModel();
    // Every item is checked before the selection is touched, so one unknown number leaves it as it
    // was.
    for (UInt32 i = 0; i < n; ++i)
        if (items[i] < 1 || items[i] > static_cast<UInt32>(v->fModel->fRows))
            return errDataBrowserItemNotFound;
    // Cleared even when n is 0, which makes an empty assign the way to select nothing.
    if (op == kDataBrowserItemsAssign)
        sel->clearSelection();
    // Single selection: of several items the last one wins.
    for (UInt32 i = 0; i < n; ++i) {
        QModelIndex index = v->fModel->index(static_cast<int>(items[i]) - 1);
        const bool selected = sel->isSelected(index);
        // The state is read afresh for each item. Toggling 2 and 5 with nothing selected selects
        // 2, then 5 in its place; with 2 selected, 2 is dropped and 5 selected.
        if (op == kDataBrowserItemsRemove || (op == kDataBrowserItemsToggle && selected)) {
            sel->select(index, QItemSelectionModel::Deselect);
        } else if (v->hasFocus()) {
            sel->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        } else {
            // Selected, not current: the list takes it up as its current row with the focus.
            sel->select(index, QItemSelectionModel::ClearAndSelect);
        }
    }
    v->viewport()->update();
    return noErr;
}

OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID,
                               DataBrowserRevealOptions) {
    BrowserView* v = ViewOf(browser);
    if (!v)
        return paramErr;
    if (item < 1 || item > static_cast<UInt32>(v->fModel->fRows))
        return errDataBrowserItemNotFound;
    // EnsureVisible scrolls only as far as needed, so a row already in view does not move.
    v->scrollTo(v->fModel->index(static_cast<int>(item) - 1), QAbstractItemView::EnsureVisible);
    return noErr;
}

OSStatus GetDataBrowserSelectionAnchor(ControlRef browser, DataBrowserItemID* first,
                                       DataBrowserItemID* last) {
    BrowserView* v = ViewOf(browser);
    if (!v || !first || !last)
        return paramErr;
    *first = *last = kDataBrowserNoItem;
    const QModelIndexList rows = v->selectionModel()->selectedIndexes();
    // With single selection both ends are the same item; row 4 gives 5 for each. Nothing selected
    // is still noErr, with kDataBrowserNoItem in both.
    if (!rows.isEmpty())
        *first = *last = static_cast<DataBrowserItemID>(rows.front().row() + 1);
    return noErr;
}
