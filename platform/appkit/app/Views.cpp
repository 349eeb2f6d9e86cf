// Views, controls and images: facades over the widgets the nib made.
#include "appkit/AppKit.h"

#include "appkit/AppKitInternal.h"
#include "appkit/NSLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

// Reads up to the first NUL, so text with a zero byte inside is cut there.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

} // namespace

// ---- NSControl ---------------------------------------------------------------------------

void NSControl::setEnabled(BOOL enabled) {
    // The closure takes the argument by value here and in the other setters, so it never refers
    // back to the caller's variables. The getters capture by reference, as they need the result
    // before they return.
    Tell([=, this] {
        if (fWidget)
            fWidget->setEnabled(enabled);
    });
}

// A control whose widget is missing counts as disabled.
BOOL NSControl::isEnabled() {
    return Ask([&] { return fWidget && fWidget->isEnabled() ? YES : NO; });
}

NSInteger NSControl::tag() { return isNil() ? 0 : fTag; }
void NSControl::setTag(NSInteger tag) {
    if (!isNil())
        fTag = tag;
}

// A plain control holds no value: reads give an empty string or 0 and writes are dropped.
// NSTextField has its own pair for text.
Ref<NSString> NSControl::stringValue() { return isNil() ? nullptr : NSString::stringWithUTF8String(""); }
void NSControl::setStringValue(const std::string&) {}
double NSControl::doubleValue() { return 0; }
void NSControl::setDoubleValue(double) {}

// The action is tested at the call, but action and target are read when the closure runs, so that
// is the moment whose values count.
void NSControl::sendAction() {
    if (isNil() || !fAction)
        return;
    Tell([this] { NSApp->sendAction(fAction, fTarget, this); });
}

// ---- NSView: accessibility -----------------------------------------------------------------

void NSView::setAccessibilityLabel(const std::string& label) {
    Tell([this, label] {
        if (fWidget)
            fWidget->setAccessibleName(Q(label));
    });
}

// A null label, or one whose widget is not a QLabel, changes nothing: an earlier relation stays in
// place.
void NSView::setAccessibilityTitleUIElement(NSView* label) {
    Ref<NSView> keep(label);
    Tell([this, keep] {
        // The desktop's readers find a control's label through its labelled-by relation, which
        // Qt gives a widget from the sibling label whose buddy it is.
        if (auto* title = keep ? qobject_cast<QLabel*>(keep->fWidget.data()) : nullptr)
            title->setBuddy(fWidget.data());
    });
}

Ref<NSString> NSView::accessibilityLabel() {
    if (isNil())
        return nullptr;
    // A view without a widget gives an empty string; only a nil view gives null.
    return NSString::stringWithString(Ask([&] { return fWidget ? fWidget->accessibleName().toStdString() : std::string(); }));
}

// ---- NSTextField -------------------------------------------------------------------------

Ref<NSString> NSTextField::stringValue() {
    if (isNil())
        return nullptr;
    std::string text = Ask([&] {
        if (auto* edit = qobject_cast<QLineEdit*>(fWidget.data()))
            return edit->text().toStdString();
        if (auto* label = qobject_cast<QLabel*>(fWidget.data()))
            return label->text().toStdString();
        return std::string();
    });
    return NSString::stringWithString(text);
}

void NSTextField::setStringValue(const std::string& value) {
    Tell([this, value] {
        if (auto* edit = qobject_cast<QLineEdit*>(fWidget.data())) {
            // Slots on textChanged run inside setText, so the flag must surround that call: it
            // lets them tell the program's text from typing, and is down again before the user can
            // edit.
            edit->setProperty(vardo::ak::kProgramTextProperty, true);
            edit->setText(Q(value));
            edit->setProperty(vardo::ak::kProgramTextProperty, false);
        } else if (auto* label = qobject_cast<QLabel*>(fWidget.data())) {
            // Camera file and model names are never markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(Q(value));
        }
    });
}

void NSTextField::selectText(NSObject*) {
    Tell([this] {
        if (auto* edit = qobject_cast<QLineEdit*>(fWidget.data())) {
            edit->setFocus();
            edit->selectAll();
        }
    });
}

void NSTextField::setTextColor(const QColor& color) {
    Tell([this, color] {
        if (!fWidget)
            return;
        // A label draws with the window-text role, a field with the text role.
        QPalette p = fWidget->palette();
        // Both roles are set, so the colour takes effect whichever kind of widget is behind the
        // field; textColor() reads back the one that widget draws with.
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::Text, color);
        fWidget->setPalette(p);
    });
}

QColor NSTextField::textColor() {
    return Ask([&] {
        if (!fWidget)
            return QColor();
        return fWidget->palette().color(qobject_cast<QLineEdit*>(fWidget.data()) ? QPalette::Text : QPalette::WindowText);
    });
}

void NSTextField::setFont(const QFont& font) {
    Tell([this, font] {
        if (fWidget)
            fWidget->setFont(font);
    });
}

QFont NSTextField::font() {
    return Ask([&] { return fWidget ? fWidget->font() : QFont(); });
}

// Call once for each widget: a second call would connect again, and each edit would then be
// reported twice.
void NSTextField::attachEditor() {
    if (auto* label = qobject_cast<QLabel*>(fWidget.data()))
        label->setTextFormat(Qt::PlainText);
    auto* edit = qobject_cast<QLineEdit*>(fWidget.data());
    if (!edit)
        return;
    // textEdited comes from the user's edits only, not from setText, so setStringValue never leads
    // to textDidChange. With edit as the context object, the connection ends with the widget.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString&) {
        vardo::ak::Guarded("textDidChange:", [&] {
            auto note = New<NSNotification>();
            textDidChange(note.get());
        });
    });
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] { sendAction(); });
}

// ---- NSButton ----------------------------------------------------------------------------

Ref<NSString> NSButton::title() {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(Ask([&] {
        auto* b = qobject_cast<QAbstractButton*>(fWidget.data());
        return b ? b->text().toStdString() : std::string();
    }));
}

void NSButton::setTitle(const std::string& title) {
    Tell([this, title] {
        if (auto* b = qobject_cast<QAbstractButton*>(fWidget.data()))
            b->setText(Q(title));
    });
}

NSInteger NSButton::state() {
    return Ask([&] {
        auto* b = qobject_cast<QAbstractButton*>(fWidget.data());
        return b && b->isChecked() ? NSOnState : NSOffState;
    });
}

void NSButton::setState(NSInteger state) {
    // Any state but NSOnState unchecks the button, a mixed one included. Qt ignores setChecked on
    // a button that is not checkable, so state() then stays NSOffState.
    Tell([=, this] {
        if (auto* b = qobject_cast<QAbstractButton*>(fWidget.data()))
            b->setChecked(state == NSOnState);
    });
}

void NSButton::setKeyEquivalent(const std::string& key) {
    Tell([this, key] {
        // Kept for every key and every kind of button, since the widget records only whether the
        // key is Return or Escape; keyEquivalent() answers from here.
        fKeyEquivalent = key;
        if (auto* b = qobject_cast<QPushButton*>(fWidget.data())) {
            // Both marks are written each time, so a change from Return to Escape takes the
            // default away as it sets the cancel mark. DefaultButtonKeys in Windows.cpp looks for
            // these two marks when it picks the button to click.
            b->setDefault(key == kReturnKeyEquivalent);
            b->setProperty(vardo::ak::kCancelButtonProperty, key == kEscapeKeyEquivalent);
        }
    });
}

Ref<NSString> NSButton::keyEquivalent() {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(Ask([&] { return fKeyEquivalent; }));
}

// ---- NSImageView -------------------------------------------------------------------------

void NSImageView::setImage(NSImage* image) {
    if (isNil())
        return;
    {
        // The image is stored before the widget is touched, so image() gives the new one at once.
        // The lock covers only this assignment and is released before Tell.
        std::lock_guard<std::mutex> lock(fMutex);
        fImage = Ref<NSImage>(image);
    }
    // Keeps the image alive until the closure has run, even if fImage has been replaced by then.
    Ref<NSImage> keep(image);
    Tell([this, keep] {
        if (auto* label = qobject_cast<QLabel*>(fWidget.data())) {
            if (keep)
                label->setPixmap(QPixmap::fromImage(keep->qimage()));
            else
                label->clear();
        }
    });
}

Ref<NSImage> NSImageView::image() {
    if (isNil())
        return nullptr;
    // The reference is copied under the lock, so a setImage on another thread cannot swap the
    // image halfway through.
    std::lock_guard<std::mutex> lock(fMutex);
    return fImage;
}

// ---- NSProgressIndicator -----------------------------------------------------------------
// The bar counts in thousandths of the range the program gives.

namespace {
constexpr int kSteps = 1000;
// Only a property that was never set gives the fallback; a stored 0 is valid and is used.
double Range(const QProgressBar* bar, const char* which, double fallback) {
    QVariant v = bar->property(which);
    return v.isValid() ? v.toDouble() : fallback;
}
void ShowValue(QProgressBar* bar) {
    double lo = Range(bar, "nsMin", 0), hi = Range(bar, "nsMax", 100), v = Range(bar, "nsValue", 0);
    // With a range of 20 to 60, a value of 30 gives 0.25 and shows as 250 steps, while 75 is
    // clamped to 60 and shows as 1000. An empty or reversed range shows as 0 and never reaches
    // std::clamp, which needs lo <= hi.
    double f = hi > lo ? (std::clamp(v, lo, hi) - lo) / (hi - lo) : 0;
    // The range goes first, because QProgressBar ignores a value outside its current range.
    bar->setRange(0, kSteps);
    bar->setValue(int(std::lround(f * kSteps)));
}
} // namespace

double NSProgressIndicator::doubleValue() {
    return Ask([&] {
        auto* bar = qobject_cast<QProgressBar*>(fWidget.data());
        // The value as the program gave it, neither clamped nor rounded to steps.
        return bar ? Range(bar, "nsValue", 0) : 0.0;
    });
}

void NSProgressIndicator::setDoubleValue(double value) {
    Tell([=, this] {
        if (auto* bar = qobject_cast<QProgressBar*>(fWidget.data())) {
            bar->setProperty("nsValue", value);
            ShowValue(bar);
        }
    });
}

void NSProgressIndicator::setMinValue(double value) {
    Tell([=, this] {
        if (auto* bar = qobject_cast<QProgressBar*>(fWidget.data())) {
            bar->setProperty("nsMin", value);
            ShowValue(bar);
        }
    });
}

// The raw numbers are kept and the bar is worked out anew from all three, so the setters may come
// in any order: a value of 150 shows full under the default maximum of 100, then as 750 steps once
// the maximum is 200.
void NSProgressIndicator::setMaxValue(double value) {
    Tell([=, this] {
        if (auto* bar = qobject_cast<QProgressBar*>(fWidget.data())) {
            bar->setProperty("nsMax", value);
            ShowValue(bar);
        }
    });
}

// Takes effect at once, whether or not the indicator is running.
void NSProgressIndicator::setDisplayedWhenStopped(BOOL shown) {
    Tell([=, this] {
        if (fWidget)
            fWidget->setVisible(shown);
    });
}
