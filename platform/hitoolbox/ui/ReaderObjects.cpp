// What screen readers are given in place of Qt's own objects, Qt's kept for all the rest: a
// pop-up is heard by its label with its choice as its value, and the program's windows are the
// ones on the screen.
#include "hitoolbox/ui/KeyboardInternal.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vardo::hit {

namespace {

// The pop-up whose plain object is being made: the layer's factory stands aside for it.
QObject* gMakingPlain = nullptr;

// Qt's own object for the pop-up, made once and asked for everything but the name: its role,
// its list of choices, its press and menu, its states and its relations stay Qt's. Qt names a
// pop-up by its choice on this desktop; a reader then hears "28" or "White" where the label
// says what they are, so the name is the label and the choice is the value, and the text a
// reader asks for.
class PopupAccessible : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    PopupAccessible(QComboBox* combo, QAccessibleInterface* plain)
        : fCombo(combo), fPlainId(QAccessible::uniqueId(plain)) {}
    ~PopupAccessible() override {
        // Qt's cache holds the plain object under an ID of its own; it goes with this one.
        if (QAccessible::accessibleInterface(fPlainId))
            QAccessible::deleteAccessibleInterface(fPlainId);
    }

    bool isValid() const override { return fCombo && Plain(); }
    QObject* object() const override { return fCombo; }
    QWindow* window() const override { return Plain() ? Plain()->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        return Plain() ? Plain()->relations(match) : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    }
    QAccessibleInterface* focusChild() const override { return Plain() ? Plain()->focusChild() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override { return Plain() ? Plain()->childAt(x, y) : nullptr; }
    QAccessibleInterface* parent() const override { return Plain() ? Plain()->parent() : nullptr; }
    QAccessibleInterface* child(int index) const override { return Plain() ? Plain()->child(index) : nullptr; }
    int childCount() const override { return Plain() ? Plain()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface* c) const override { return Plain() ? Plain()->indexOfChild(c) : -1; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (const QString label = Label(); !label.isEmpty())
                return label;
        }
        return Plain() ? Plain()->text(t) : QString();
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (Plain())
            Plain()->setText(t, text);
    }
    QRect rect() const override { return Plain() ? Plain()->rect() : QRect(); }
    QAccessible::Role role() const override { return Plain() ? Plain()->role() : QAccessible::ComboBox; }
    QAccessible::State state() const override {
        if (Plain())
            return Plain()->state();
        QAccessible::State s;
        s.invalid = true;
        return s;
    }
    QColor foregroundColor() const override { return Plain() ? Plain()->foregroundColor() : QColor(); }
    QColor backgroundColor() const override { return Plain() ? Plain()->backgroundColor() : QColor(); }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The choice as read-only text: what the box shows, where a reader looks for it. A box
        // one types into has its own text field among the children.
        if (t == QAccessible::TextInterface && fCombo && !fCombo->isEditable())
            return static_cast<QAccessibleTextInterface*>(this);
        return Plain() ? Plain()->interface_cast(t) : nullptr;
    }

    // ---- the choice as text
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = Choice();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(Choice().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }

private:
    QAccessibleInterface* Plain() const { return QAccessible::accessibleInterface(fPlainId); }
    QString Choice() const { return Plain() ? Plain()->text(QAccessible::Value) : QString(); }
    // The name the pop-up was given (the label beside it, or its nib's), else its caption's
    // text as a label relation carries it, without the colon that ends a caption.
    QString Label() const {
        if (!fCombo)
            return QString();
        if (!fCombo->accessibleName().isEmpty())
            return fCombo->accessibleName();
        for (const auto& [other, relation] : relations(QAccessible::Label)) {
            QString caption = other ? other->text(QAccessible::Name).trimmed() : QString();
            while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QChar(0xFF1A)))
                caption.chop(1);
            if (!caption.trimmed().isEmpty())
                return caption.trimmed();
        }
        return QString();
    }

    QPointer<QComboBox> fCombo;
    QAccessible::Id fPlainId;
};

// The program's windows as Qt lists them, less those not on the screen: a dialog hidden once
// it is answered, kept to be shown again or until it is let go, is no longer one a reader
// walks into.
class ShownWindowsApplication : public QAccessibleApplication {
public:
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QAccessibleInterface*> shown = Shown();
        return index >= 0 && size_t(index) < shown.size() ? shown[size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        const std::vector<QAccessibleInterface*> shown = Shown();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == c)
                return int(i);
        return -1;
    }

private:
    std::vector<QAccessibleInterface*> Shown() const {
        std::vector<QAccessibleInterface*> shown;
        const int n = QAccessibleApplication::childCount();
        for (int i = 0; i < n; ++i)
            if (QAccessibleInterface* c = QAccessibleApplication::child(i); c && !c->state().invisible)
                shown.push_back(c);
        return shown;
    }
};

} // namespace

QAccessibleInterface* ReaderObjectFor(QObject* object) {
    if (object == QCoreApplication::instance())
        return new ShownWindowsApplication;
    auto* combo = qobject_cast<QComboBox*>(object);
    if (!combo || object == gMakingPlain)
        return nullptr;
    // Qt's object for the pop-up, through the path that makes it for any widget, with this
    // factory standing aside.
    QObject* const outer = gMakingPlain;
    gMakingPlain = object;
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(object);
    gMakingPlain = outer;
    return plain ? new PopupAccessible(combo, plain) : nullptr;
}

void DropPlainApplicationObject() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(app))
        if (!dynamic_cast<ShownWindowsApplication*>(early))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

} // namespace vardo::hit
