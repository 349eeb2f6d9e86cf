// A movie controller's bar in a window as a person meets it: the widget the window layer lays
// over the bar for screen readers and the keyboard, and its parts (buttons and the time slider)
// where they lie in the window. Header only: its users link the window layer, Qt and GoogleTest
// already.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace vardo::test {

// The bar's widget in the window, or null while the window shows none.
inline QWidget* ControllerBar(QWidget* top) {
    if (!top)
        return nullptr;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (w->isVisible() && a && a->role() == QAccessible::ToolBar &&
            a->text(QAccessible::Name) == QLatin1String("Movie controller"))
            return w;
    }
    return nullptr;
}

struct StripPart {
    QString name;  // "Play", "Time", "Step back"
    bool slider = false;
    QRect frame;  // in the window's coordinates
};

// The bar's parts as laid out now, in order; none without a bar.
inline std::vector<StripPart> StripParts(QWidget* top) {
    std::vector<StripPart> parts;
    QWidget* bar = ControllerBar(top);
    QAccessibleInterface* a = bar ? QAccessible::queryAccessibleInterface(bar) : nullptr;
    if (!a)
        return parts;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* part = a->child(i);
        QWidget* w = part ? qobject_cast<QWidget*>(part->object()) : nullptr;
        if (!w)
            continue;
        parts.push_back({part->text(QAccessible::Name), part->role() == QAccessible::Slider,
                         QRect(w->mapTo(top, QPoint(0, 0)), w->size())});
    }
    return parts;
}

// Every part of the window's bar lies whole inside the window and is wide enough to be used: a
// button its full 16 pixels, the time slider a stretch a person can drag along.
inline void ExpectStripUsable(QWidget* top) {
    constexpr int kButton = 16, kSlider = 64;
    ASSERT_NE(top, nullptr);
    const std::vector<StripPart> parts = StripParts(top);
    ASSERT_GE(parts.size(), 4u) << "play, time and the two steps";
    bool slider = false;
    for (const StripPart& p : parts) {
        SCOPED_TRACE(p.name.toStdString());
        slider = slider || p.slider;
        EXPECT_TRUE(top->rect().contains(p.frame))
            << "at " << p.frame.x() << "," << p.frame.y() << " " << p.frame.width() << " x " << p.frame.height()
            << " in a window of " << top->width() << " x " << top->height();
        EXPECT_GE(p.frame.width(), p.slider ? kSlider : kButton);
        EXPECT_GT(p.frame.height(), 0);
    }
    EXPECT_TRUE(slider) << "the time slider";
}

} // namespace vardo::test
