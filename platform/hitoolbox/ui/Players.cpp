// What players drawing into a window's port (a movie and its controller) need from the window
// layer: where the port sits on the screen, the mouse while its button stays down (waited for
// in the same nested tracking loop as TrackMouseLocation, so timers keep firing while a slider
// is dragged), the window showing what they drew outside its update pass, and their parts
// made reachable: a widget over the player's parts takes the keyboard focus (a Tab stop in
// its place among the controls) and holds one child per part, which screen readers see as a
// button or a slider with its time. None of them paints anything but the focus ring, and
// clicks go through them to the pane below.
#include "hitoolbox/ui/UIInternal.h"

#include "quicktime/PlayerTracking.h"
#include "quickdraw/QDOffscreen.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <map>

namespace vardo::hit {
namespace {

class WindowPlayerTracking : public PlayerTrackingSource {
public:
    Point GlobalToPortLocal(const void* port, Point global) override {
        // A port with no window (an offscreen world) sits at the screen's origin.
        auto* p = static_cast<CGrafPtr>(const_cast<void*>(port));
        if (!p)
            return global;
        const Rect& b = p->pixMap.bounds;
        WindowRef w = GetWindowFromPort(p);
        const int top = w ? w->content.top : 0, left = w ? w->content.left : 0;
        return Point{SInt16(global.v - (top - b.top)), SInt16(global.h - (left - b.left))};
    }

    bool NextMouse(Point* global) override {
        Point at{0, 0};
        const MouseTrackingResult r = TrackNextMouse(&at, nullptr);
        if (global)
            *global = at;
        // A move without the button means its release went elsewhere: the drag is over.
        return r == kMouseTrackingMouseDragged || r == kMouseTrackingMouseDown;
    }
};

// Only the main thread draws into windows' ports; other threads' ports are offscreen worlds.
void ShowDrawn(CGrafPtr port, const Rect& area) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    WindowRef w = GetWindowFromPort(port);
    if (!w || w->disposed || !w->widget)
        return;
    // Local coordinates to the port's pixels, below any menu bar.
    const Rect& b = port->pixMap.bounds;
    w->widget->update(area.left - b.left, area.top - b.top + w->menuBarHeight,
                      area.right - area.left, area.bottom - area.top);
}

// Qt may ask for a widget's accessible object while the widget is still being built (its
// events to screen readers), when our factory cannot yet tell it is one of ours, and keeps the
// plain one it got: that one is dropped once the widget is whole, so the next ask gets ours.
void DropEarlyAccessible(QWidget* w) {
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(w))
        if (early->role() == QAccessible::Client)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

// The player's keyboard focus and the parent of its parts' widgets.
class PlayerWidget : public QWidget {
public:
    PlayerWidget(PortPlayer* player, QWidget* parent) : QWidget(parent), fPlayer(player) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::TabFocus);
        DropEarlyAccessible(this);
    }
    PortPlayer* player() const { return fPlayer; }
    void forget() { fPlayer = nullptr; }
    // The parts as the player has them now (none once it has gone).
    std::vector<PlayerPart> parts() const { return fPlayer ? fPlayer->Parts() : std::vector<PlayerPart>{}; }
    Rect bar{0, 0, 0, 0};  // the parts' union, port coordinates

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus())
            return;
        QPainter p(this);
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidth(2);
        p.setPen(pen);
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    PortPlayer* fPlayer;
};

// One part: only an accessible object over the part's pixels.
class PlayerPartWidget : public QWidget {
public:
    PlayerPartWidget(size_t index, PlayerWidget* parent) : QWidget(parent), fIndex(index) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        DropEarlyAccessible(this);
    }
    size_t index() const { return fIndex; }
    // Null once dropped.
    PlayerWidget* owner() const { return dynamic_cast<PlayerWidget*>(parentWidget()); }
    PortPlayer* player() const { return owner() ? owner()->player() : nullptr; }
    bool part(PlayerPart* out) const {
        PlayerWidget* o = owner();
        if (!o)
            return false;
        const std::vector<PlayerPart> all = o->parts();
        if (fIndex >= all.size())
            return false;
        *out = all[fIndex];
        return true;
    }

private:
    size_t fIndex;
};

// Calls into the player from Qt (accessibility and key events) catch everything.
template <typename F>
void CallPlayer(const char* what, F call) {
    try {
        call();
    } catch (...) {
        std::fprintf(stderr, "player %s threw; ignored\n", what);
    }
}

class PlayerAccessible : public QAccessibleWidget {
public:
    explicit PlayerAccessible(PlayerWidget* w) : QAccessibleWidget(w, QAccessible::ToolBar) {}
    QString text(QAccessible::Text t) const override {
        auto* w = static_cast<PlayerWidget*>(widget());
        if (t == QAccessible::Name && w->player())
            return QString::fromStdString(w->player()->Name());
        return QAccessibleWidget::text(t);
    }
};

class PlayerPartAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PlayerPartAccessible(PlayerPartWidget* w) : QAccessibleWidget(w, QAccessible::PushButton) {}

    PlayerPartWidget* partWidget() const { return static_cast<PlayerPartWidget*>(widget()); }
    bool current(PlayerPart* out) const { return partWidget()->part(out); }
    bool isSlider() const {
        PlayerPart p;
        return current(&p) && p.role == PlayerPartRole::Slider;
    }

    QAccessible::Role role() const override { return isSlider() ? QAccessible::Slider : QAccessible::Button; }
    QString text(QAccessible::Text t) const override {
        PlayerPart p;
        if (!current(&p))
            return QString();
        switch (t) {
        case QAccessible::Name:
            return QString::fromStdString(p.name);
        case QAccessible::Value:
        case QAccessible::Description:
            return QString::fromStdString(p.valueText);
        default:
            return QString();
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        PlayerPart p;
        if (current(&p) && !p.enabled)
            s.disabled = true;
        s.focusable = false;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface && isSlider())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Buttons press; the slider steps a frame either way.
    QStringList actionNames() const override {
        if (isSlider())
            return {increaseAction(), decreaseAction()};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        PortPlayer* player = partWidget()->player();
        if (!player)
            return;
        const size_t index = partWidget()->index();
        if (name == pressAction() && !isSlider())
            CallPlayer("press", [&] { player->Press(index); });
        else if (name == increaseAction() || name == decreaseAction())
            CallPlayer("step", [&] { player->Key(name == increaseAction() ? 0x1D : 0x1C, 0); });
    }

    QVariant currentValue() const override {
        PlayerPart p;
        return current(&p) ? QVariant(p.value) : QVariant();
    }
    void setCurrentValue(const QVariant& value) override {
        PortPlayer* player = partWidget()->player();
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (player && ok && std::isfinite(v))
            CallPlayer("set value", [&] { player->SetValue(partWidget()->index(), v); });
    }
    QVariant maximumValue() const override {
        PlayerPart p;
        return current(&p) ? QVariant(p.maximum) : QVariant();
    }
    QVariant minimumValue() const override {
        PlayerPart p;
        return current(&p) ? QVariant(p.minimum) : QVariant();
    }
    QVariant minimumStepSize() const override { return QVariant(0.0); }
};

// The direct children of one of these kinds (they have no meta-object of their own, so
// findChildren would take every widget for one).
template <typename T>
std::vector<T*> ChildrenOf(QObject* parent) {
    std::vector<T*> out;
    for (QObject* o : parent->children())
        if (auto* t = dynamic_cast<T*>(o))
            out.push_back(t);
    return out;
}

QAccessibleInterface* PlayerAccessibleFactory(const QString&, QObject* object) {
    if (auto* w = dynamic_cast<PlayerPartWidget*>(object))
        return new PlayerPartAccessible(w);
    if (auto* w = dynamic_cast<PlayerWidget*>(object))
        return new PlayerAccessible(w);
    return nullptr;
}

QRect InWindow(WindowRef w, const Rect& r) {
    const Rect& b = w->port->pixMap.bounds;
    return QRect(r.left - b.left, r.top - b.top + w->menuBarHeight, r.right - r.left, r.bottom - r.top);
}

class WindowPlayers : public PortPlayerWatcher {
public:
    // The players drawing into a window just shown (a hidden window is no port's yet).
    void PlaceAllOf(WindowRef w) {
        for (PortPlayer* p : PortPlayers())
            if (w && w->port && p->Port() == w->port)
                PlayerChanged(p);
    }
    void PlayerChanged(PortPlayer* player) override {
        CallPlayer("change", [&] { Place(player); });
    }
    void PlayerGone(PortPlayer* player) override {
        auto it = fWidgets.find(player);
        if (it == fWidgets.end())
            return;
        if (PlayerWidget* w = it->second) {
            w->forget();
            Drop(w);
        }
        fWidgets.erase(it);
    }

private:
    // Out of the window and its accessibility tree at once, deleted once the call that led
    // here (perhaps an action on the widget itself) has returned.
    static void Drop(QWidget* w) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }

    // The player's widget in the window showing its port, over its parts; none when the port
    // is no window's or the player shows no parts.
    void Place(PortPlayer* player) {
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return;
        auto* port = static_cast<CGrafPtr>(const_cast<void*>(player->Port()));
        WindowRef w = port ? GetWindowFromPort(port) : nullptr;
        const std::vector<PlayerPart> parts = player->Parts();
        QPointer<PlayerWidget>& slot = fWidgets[player];
        if (!w || w->disposed || !w->widget || parts.empty()) {
            if (slot) {
                slot->forget();
                Drop(slot);
            }
            fWidgets.erase(player);
            return;
        }
        if (slot && slot->parentWidget() != w->widget) {
            slot->forget();
            Drop(slot);
            slot = nullptr;
        }
        if (!slot)
            slot = new PlayerWidget(player, w->widget);
        PlayerWidget* pw = slot;
        Rect bar = parts.front().bounds;
        for (const PlayerPart& p : parts)
            UnionRect(&bar, &p.bounds, &bar);
        pw->bar = bar;
        const QRect area = InWindow(w, bar);
        pw->setGeometry(area);
        for (PlayerPartWidget* k : ChildrenOf<PlayerPartWidget>(pw))
            if (k->index() >= parts.size())
                Drop(k);
        for (size_t i = 0; i < parts.size(); ++i) {
            PlayerPartWidget* k = nullptr;
            for (PlayerPartWidget* have : ChildrenOf<PlayerPartWidget>(pw))
                if (have->index() == i)
                    k = have;
            if (!k)
                k = new PlayerPartWidget(i, pw);
            k->setGeometry(InWindow(w, parts[i].bounds).translated(-area.topLeft()));
            k->setAccessibleName(QString::fromStdString(parts[i].name));
            k->show();
        }
        pw->show();
        pw->raise();
        OrderTabStops(w);
    }

    std::map<PortPlayer*, QPointer<PlayerWidget>> fWidgets;
};

} // namespace

std::vector<std::pair<Rect, QWidget*>> PlayerFocusStops(WindowRef w) {
    std::vector<std::pair<Rect, QWidget*>> out;
    if (!w || !w->widget)
        return out;
    for (PlayerWidget* pw : ChildrenOf<PlayerWidget>(w->widget))
        if (pw->player())
            out.emplace_back(pw->bar, pw);
    return out;
}

bool PlayerTakesKey(QWidget* focus, QKeyEvent* event) {
    auto* pw = dynamic_cast<PlayerWidget*>(focus);
    if (!pw || !pw->player() || event->type() != QEvent::KeyPress)
        return false;
    const MacKey k = TranslateKey(event->key(), event->modifiers(), event->text());
    bool taken = false;
    CallPlayer("key", [&] { taken = pw->player()->Key(UInt8(k.charCode), k.modifiers); });
    return taken;
}

namespace {
WindowPlayers& Watcher() {
    static WindowPlayers players;
    return players;
}
} // namespace

void PlacePlayersOf(WindowRef w) { Watcher().PlaceAllOf(w); }

void InstallPlayerSupport() {
    static WindowPlayerTracking source;
    if (!GetPlayerTrackingSource())
        SetPlayerTrackingSource(&source);
    qd::SetPortDrawnHook(ShowDrawn);
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(PlayerAccessibleFactory);
        SetPortPlayerWatcher(&Watcher());
    }
}

} // namespace vardo::hit
