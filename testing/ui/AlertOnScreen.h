// How a standard alert of the window layer reads on the screen: every word of its texts whole
// within the text's width, its frame and buttons within the work area, and the screen showing the
// alert's own pixels. Header only: its users link the window layer, Qt and Qt Test already.
#pragma once

#include "testing/support/AlertKeys.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <sstream>
#include <string>

namespace vardo::test {

// The name a camera's owner gives the nth file of a set: long, no space in it, the files told
// apart only at their end.
inline std::string LongName(int n) {
    return "2026_12_18_birthday_party_at_grandmas_house_final_edit_version_0" + std::to_string(n) + "_END.avi";
}

// A path of `bytes` bytes (at least 3,000) below the folder: folders deep, the last one's name
// with no space in it, and the file "gone.avi".
inline std::string LongPath(std::string folder, size_t bytes = 3093) {
    for (int i = 0; folder.size() < bytes - 200; ++i)
        folder += "/holiday pictures " + std::to_string(i) + " sorted by day";
    return folder + "/" + std::string(bytes - folder.size() - 10, 'x') + "/gone.avi";
}

// What the person reads of a label: its text without the invisible break marks put in it.
inline QString ReadText(const QLabel* label) {
    QString text = label->text();
    return text.remove(QChar(0x200B));
}

// The alert's texts as read, one after the other, each on its own line.
inline QString AlertText(QWidget* alert) {
    QString all;
    for (QLabel* label : alert->findChildren<QLabel*>())
        if (label->isVisibleTo(alert) && !label->text().isEmpty())
            all += ReadText(label) + QLatin1Char('\n');
    return all;
}

// The lines of a label's text as it wraps them (at words, else where it must), each wider than
// the label: empty when every word lies whole within it.
inline std::string LinesPastTheEdge(const QLabel* label) {
    const QRect box = label->contentsRect();
    std::ostringstream wrong;
    const QStringList paragraphs = label->text().split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            if (line.naturalTextWidth() > box.width() + 0.5)
                wrong << "\"" << paragraph.mid(line.textStart(), line.textLength()).remove(QChar(0x200B)).toStdString()
                      << "\" is " << line.naturalTextWidth() << " wide in " << box.width() << "; ";
        }
        layout.endLayout();
    }
    return wrong.str();
}

// Empty when the alert is laid out whole, else what is wrong: its frame leaves the work area, a
// button or a text lies outside it (a text in a scrolling column outside the column's width), or
// a line of text runs past its label's edge.
inline std::string AlertLaidOutWhole(QWidget* alert) {
    std::ostringstream wrong;
    const QRect frame = alert->frameGeometry(), area = alert->screen()->availableGeometry();
    if (!area.contains(frame))
        wrong << "the frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
              << " leaves the work area " << area.width() << "x" << area.height() << "; ";
    const QRect inside = alert->rect();
    for (QWidget* part : alert->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(part);
        auto* button = qobject_cast<QPushButton*>(part);
        if (!part->isVisibleTo(alert) || !(button || (label && !label->text().isEmpty())))
            continue;
        const QRect r(part->mapTo(alert, QPoint(0, 0)), part->size());
        QAbstractScrollArea* column = nullptr;
        for (QWidget* up = part->parentWidget(); up && up != alert && !column; up = up->parentWidget())
            column = qobject_cast<QAbstractScrollArea*>(up);
        const QRect room = column ? QRect(column->viewport()->mapTo(alert, QPoint(0, 0)), column->viewport()->size())
                                  : inside;
        if (column ? (r.left() < room.left() || r.right() > room.right()) : !inside.contains(r))
            wrong << "\"" << (button ? button->text() : ReadText(label)).left(80).toStdString() << "\" lies at "
                  << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ", outside "
                  << room.width() << "x" << room.height() << "; ";
        if (label)
            wrong << LinesPastTheEdge(label);
    }
    return wrong.str();
}

// AlertLaidOutWhole, and the screen showing the alert's own pixels over the whole of it.
inline std::string AlertOnScreen(QWidget* alert) {
    std::ostringstream wrong;
    wrong << AlertLaidOutWhole(alert);
    const QImage own = alert->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = screen.devicePixelRatio();
    const QPoint origin = alert->mapToGlobal(QPoint(0, 0)) * dpr;
    long same = 0, all = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            ++all;
            const QPoint at = origin + QPoint(x, y);
            same += screen.rect().contains(at) && (screen.pixel(at) & 0xFFFFFF) == (own.pixel(x, y) & 0xFFFFFF);
        }
    if (all == 0 || same * 100 < all * 95)
        wrong << "the screen shows " << same << " of the alert's " << all << " pixels; ";
    return wrong.str();
}

// What a test read of a standard alert on the screen before it pressed its OK.
struct AlertRead {
    std::string wrong = "no alert";  // what AlertOnScreen found wrong
    std::string text;                // AlertText
    bool okOnScreen = false;         // its OK button shown within the work area
};

// Runs `open` (which may run the alert's own loop) and reads the next alert once it is on the
// screen, until it reads whole or 30 s have passed, then presses its OK; `look` is called as it is
// read (for what stands under it). Bounded by a minute for the alert to come and go.
inline AlertRead ReadNextAlert(const std::function<void()>& open, const std::function<void()>& look = {}) {
    AlertRead read;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool late = clock.elapsed() > 30000;
        QWidget* alert = ShownAlert();
        if (!alert || !alert->windowHandle() || !alert->windowHandle()->isExposed()) {
            done = late;
            return;
        }
        QApplication::sync();
        read.wrong = AlertOnScreen(alert);
        read.text = AlertText(alert).toStdString();
        if (look)
            look();
        QPushButton* ok = nullptr;
        for (QPushButton* b : alert->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK"))
                ok = b;
        read.okOnScreen = ok && ok->isVisible() &&
                          alert->screen()->availableGeometry().contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()));
        if (!read.wrong.empty() && !late)
            return;
        if (ok)
            ok->click();
        done = true;
    });
    poll.start();
    open();
    QElapsedTimer whole;
    whole.start();
    while (!done && whole.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 100 && ShownAlert(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return read;
}

} // namespace vardo::test
