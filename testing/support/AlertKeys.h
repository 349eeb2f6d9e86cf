// A real standard alert of the window layer (shown offscreen) answered from the keyboard as a
// person would: once the alert holds the keyboard, the key goes to its focused widget. Header
// only: its users link the window layer, Qt and Qt Test already.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace vardo::test {

// The keys that take a dialog away on this desktop, each as a dialog's Cancel: Escape, Ctrl+.
// and Ctrl+W.
struct DismissKey {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
inline const DismissKey kDismissKeys[] = {
    {"Escape", Qt::Key_Escape, Qt::NoModifier},
    {"Ctrl+.", Qt::Key_Period, Qt::ControlModifier},
    {"Ctrl+W", Qt::Key_W, Qt::ControlModifier},
};

// The standard alert shown now (the window carrying the kind's icon itself, not in a sheet it
// holds), or null.
inline QWidget* ShownAlert() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            for (QLabel* icon : top->findChildren<QLabel*>(QStringLiteral("vardoAlertIcon")))
                if (icon->window() == top)
                    return top;
    return nullptr;
}

// Watches for the next alert, from any loop (the alert's own included), and sends it the key
// once it holds the keyboard. Pressed() names the button the key pressed, empty when it pressed
// none; an alert the key left up is then closed with its default button so the test goes on.
// Gives up when no alert comes within boundMs of real time.
class KeyToNextAlert {
public:
    explicit KeyToNextAlert(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                            int boundMs = 30000)
        : fKey(key), fModifiers(modifiers), fBound(boundMs) {
        fTimer.setInterval(10);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { Tick(); });
        fSince.start();
        fTimer.start();
    }
    bool Shown() const { return fShown; }
    const QString& Pressed() const { return fPressed; }

private:
    void Tick() {
        QWidget* alert = ShownAlert();
        const bool late = fSince.elapsed() > fBound;
        if (alert && QGuiApplication::focusWindow() != alert->windowHandle() && !fAsked) {
            // What a window manager does for a dialog that opens (the offscreen screen has none).
            fAsked = true;
            alert->activateWindow();
        }
        if (!alert || (QGuiApplication::focusWindow() != alert->windowHandle() && !late)) {
            if (late)
                fTimer.stop();
            return;
        }
        fTimer.stop();
        fShown = true;
        const auto buttons = alert->findChildren<QPushButton*>();
        std::vector<QMetaObject::Connection> seen;
        for (QPushButton* b : buttons)
            seen.push_back(
                QObject::connect(b, &QPushButton::clicked, [this, b] { fPressed = b->text(); }));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == alert ? focus : alert, fKey, fModifiers);
        for (const auto& c : seen)
            QObject::disconnect(c);
        if (fPressed.isEmpty())
            for (QPushButton* b : buttons)
                if (b->isDefault()) {
                    b->click();
                    break;
                }
    }

    Qt::Key fKey;
    Qt::KeyboardModifiers fModifiers;
    int fBound;
    QTimer fTimer;
    QElapsedTimer fSince;
    bool fShown = false;
    bool fAsked = false;
    QString fPressed;
};

} // namespace vardo::test
