// Tracking rectangles: one application-wide filter sees every pointer move (also over the child
// widgets of a view, which take the moves themselves) and each view's tracker compares where the
// pointer was and is for each of its rectangles, telling the owners mouseExited: then
// mouseEntered:.
#include "appkit/AppKit.h"
#include "appkit/NSDrawing.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>

namespace vardo::ak {
namespace {

std::atomic<NSTrackingRectTag> gNextTag{1};

class Tracker : public QObject {
public:
    struct Area {
        NSTrackingRectTag tag;
        NSRect rect;  // y upwards in the view
        NSObject* owner;  // not retained, as the owner outlives its rectangles
        void* userData;
        bool inside;
    };

    explicit Tracker(QWidget* widget);
    ~Tracker() override;
    QWidget* widget() const { return static_cast<QWidget*>(parent()); }

    NSTrackingRectTag Add(NSRect rect, NSObject* owner, void* userData, bool assumeInside) {
        NSTrackingRectTag tag = gNextTag++;
        fAreas.push_back(Area{tag, rect, owner, userData, assumeInside});
        return tag;
    }
    void Remove(NSTrackingRectTag tag) {
        fAreas.erase(std::remove_if(fAreas.begin(), fAreas.end(), [&](const Area& a) { return a.tag == tag; }),
                     fAreas.end());
    }

    // The pointer is at global (over receiver), or nowhere in this view's window (null receiver).
    void Moved(const QWidget* receiver, QPointF global) {
        QWidget* w = widget();
        const bool same = receiver && w->isVisible() && receiver->window() == w->window();
        const QPointF local = same ? QPointF(w->mapFromGlobal(global.toPoint())) : QPointF(-1e9, -1e9);
        const NSPoint where{local.x(), w->height() - local.y()};
        // Exits before entries, so an owner moving between two of its rectangles hears them in
        // the order the pointer crossed them.
        std::vector<std::pair<Area, bool>> changes;
        for (Area& a : fAreas) {
            const bool in = where.x >= a.rect.origin.x && where.x < a.rect.origin.x + a.rect.size.width &&
                            where.y >= a.rect.origin.y && where.y < a.rect.origin.y + a.rect.size.height;
            if (in != a.inside) {
                a.inside = in;
                changes.emplace_back(a, in);
            }
        }
        std::stable_partition(changes.begin(), changes.end(), [](const auto& c) { return !c.second; });
        for (const auto& [a, entered] : changes)
            Tell(a, entered, where);
    }

    static std::vector<QPointer<Tracker>>& All() {
        static auto* all = new std::vector<QPointer<Tracker>>;
        return *all;
    }

private:
    static void Tell(const Area& a, bool entered, NSPoint where) {
        Ref<NSEvent> event = NSEvent::TrackingEvent(entered ? NSMouseEntered : NSMouseExited, a.tag, a.userData, where);
        Ref<NSObject> owner(a.owner);
        Guarded(entered ? "mouseEntered:" : "mouseExited:", [&] {
            if (auto* o = dynamic_cast<NSTrackingOwner*>(owner.get())) {
                if (entered)
                    o->mouseEntered(event.get());
                else
                    o->mouseExited(event.get());
            } else if (owner) {
                owner->performSelector(sel_registerName(entered ? "mouseEntered:" : "mouseExited:"), event.get());
            }
        });
    }
    std::vector<Area> fAreas;
};

// Sees the moves of every widget, also those that do not track the mouse themselves.
class MoveWatcher : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w)
                return false;
            const QPointF global = static_cast<QMouseEvent*>(e)->globalPosition();
            for (QPointer<Tracker> t : std::vector<QPointer<Tracker>>(Tracker::All()))
                if (t)
                    t->Moved(w, global);
        } else if (e->type() == QEvent::Leave) {
            // The pointer left a window: it is in none of that window's rectangles.
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || !w->isWindow())
                return false;
            for (QPointer<Tracker> t : std::vector<QPointer<Tracker>>(Tracker::All()))
                if (t && t->widget()->window() == w)
                    t->Moved(nullptr, {});
        }
        return false;
    }
};

Tracker::Tracker(QWidget* widget) : QObject(widget) {
    static MoveWatcher* watcher = [] {
        auto* m = new MoveWatcher;
        qApp->installEventFilter(m);
        return m;
    }();
    (void)watcher;
    All().push_back(this);
}

Tracker::~Tracker() {
    auto& all = All();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const QPointer<Tracker>& t) { return !t || t == this; }),
              all.end());
}

} // namespace
} // namespace vardo::ak

using namespace vardo::ak;

NSTrackingRectTag NSView::addTrackingRect(NSRect rect, NSObject* owner, void* userData, BOOL assumeInside) {
    return Ask([&]() -> NSTrackingRectTag {
        if (!fWidget)
            return 0;
        if (!fTracker)
            fTracker = new Tracker(fWidget);
        return static_cast<Tracker*>(fTracker.data())->Add(rect, owner, userData, assumeInside);
    });
}

void NSView::removeTrackingRect(NSTrackingRectTag tag) {
    Ask([&] {
        if (fTracker)
            static_cast<Tracker*>(fTracker.data())->Remove(tag);
    });
}
