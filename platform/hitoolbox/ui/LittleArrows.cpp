// The little arrows (a stepper): two halves, the upper one part 20, the lower one part 21. A
// press on a half calls the control's action procedure with that part at once and again on an
// event-loop timer while the button is held over it; a release over the pressed half is the
// hit (then the command). The arrows move no value themselves: the action procedure does.
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/EventLoop.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace vardo::hit {
namespace {

// Held over an arrow, the action repeats as Qt's own auto-repeating buttons do.
constexpr EventTimerInterval kRepeatDelay = 0.3;
constexpr EventTimerInterval kRepeatInterval = 0.1;

class LittleArrowsWidget : public QWidget, public HeldPress {
public:
    LittleArrowsWidget(ControlRef control, QWidget* parent) : QWidget(parent), fControl(control) {
        // The edit field beside the arrows takes the keyboard, as on the Mac.
        setFocusPolicy(Qt::NoFocus);
    }
    ~LittleArrowsWidget() override { StopRepeating(); }

    void EndPress() override {
        if (fPart == kControlNoPart)
            return;
        Abandon();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int h = height() / 2;
        const QRect halves[2] = {QRect(0, 0, width(), h), QRect(0, h, width(), height() - h)};
        for (int i = 0; i < 2; ++i) {
            const ControlPartCode part = i == 0 ? kControlUpButtonPart : kControlDownButtonPart;
            QStyleOptionButton bevel;
            bevel.initFrom(this);
            bevel.rect = halves[i];
            if (fPart == part && fInside)
                bevel.state |= QStyle::State_Sunken;
            else
                bevel.state |= QStyle::State_Raised;
            style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &bevel, &p, this);
            QStyleOption arrow = bevel;
            arrow.rect = halves[i].adjusted(2, 2, -2, -2);
            style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                                   &arrow, &p, this);
        }
    }

    void mousePressEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton || fPart != kControlNoPart) {
            ev->ignore();
            return;
        }
        fPart = PartAt(ev->position().toPoint());
        fInside = true;
        update();
        // The first step comes with the press; the rest while it is held.
        InstallEventLoopTimer(GetMainEventLoop(), kRepeatDelay, kRepeatInterval, Repeat, this, &fTimer);
        Act();
    }

    void mouseMoveEvent(QMouseEvent* ev) override {
        if (fPart == kControlNoPart)
            return;
        const bool inside = PartAt(ev->position().toPoint()) == fPart && rect().contains(ev->position().toPoint());
        if (inside != fInside) {
            fInside = inside;
            update();
        }
    }

    void mouseReleaseEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton || fPart == kControlNoPart)
            return;
        const ControlPartCode part = fPart;
        const bool inside = rect().contains(ev->position().toPoint()) && PartAt(ev->position().toPoint()) == part;
        StopRepeating();
        fPart = kControlNoPart;
        fInside = false;
        update();
        if (inside)
            ControlWasHit(fControl, part);
    }

    // Hidden or disabled while held, the arrows get no release: the press ends there.
    void hideEvent(QHideEvent*) override { Abandon(); }
    void changeEvent(QEvent* ev) override {
        if (ev->type() == QEvent::EnabledChange && !isEnabled())
            Abandon();
        QWidget::changeEvent(ev);
    }

private:
    void Abandon() {
        StopRepeating();
        fPart = kControlNoPart;
        fInside = false;
    }

    ControlPartCode PartAt(QPoint at) const {
        return at.y() < height() / 2 ? kControlUpButtonPart : kControlDownButtonPart;
    }

    static void Repeat(EventLoopTimerRef, void* data) {
        auto* self = static_cast<LittleArrowsWidget*>(data);
        if (self->fInside)
            self->Act();
    }

    void Act() {
        // Only while the pointer is over the pressed arrow: the action procedure steps by the
        // part it is given, and any other part would move nothing the person asked for.
        if (!fControl || !fControl->target || !fControl->action || !fInside)
            return;
        try {
            fControl->action(fControl, fPart);
        } catch (...) {
            // An action procedure is a C entry point; nothing it throws crosses the loop.
        }
    }

    void StopRepeating() {
        if (fTimer)
            RemoveEventLoopTimer(fTimer);
        fTimer = nullptr;
    }

    ControlRef fControl;
    ControlPartCode fPart = kControlNoPart;
    bool fInside = false;
    EventLoopTimerRef fTimer = nullptr;
};

} // namespace

QWidget* NewLittleArrowsWidget(ControlRef control, QWidget* parent) {
    return new LittleArrowsWidget(control, parent);
}

} // namespace vardo::hit
