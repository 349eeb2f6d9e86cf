/*
 * Keeps the Notification Manager's queue of requests and the list of display-change callbacks, and
 * calls both from the Qt event loop. Qt signals for activation and screen changes merely schedule
 * a zero-delay timer, and a flag for each kind folds a burst of signals into one pass. Each pass
 * works on a copy of its list and checks every entry against the live one, because callbacks may
 * remove entries while it runs.
 */
#include "hitoolbox/ui/UIInternal.h"

#include "appleevents/Processes.h"
#include "hitoolbox/Notification.h"
#include "toolbox/MacErrors.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Holds the callers' own records, not copies, so a record has to stay alive until it has left the
// queue.
std::vector<NMRec*>& Queue() {
    static std::vector<NMRec*> queue;
    return queue;
}

struct DisplayProc {
    DMExtendedNotificationUPP proc;
    void* userData;
};
std::vector<DisplayProc>& DisplayProcs() {
    static std::vector<DisplayProc> procs;
    return procs;
}

bool gServingQueued = false;
bool gDisplayNoticeQueued = false;

void ServeNotifications() {
    // Cleared before any procedure runs, so an activation that arrives during this pass can
    // schedule another.
    gServingQueued = false;
    // Each response procedure may remove its own request (and free it); take a copy and only
    // call requests still queued.
    std::vector<NMRec*> waiting = Queue();
    for (NMRec* r : waiting) {
        auto& q = Queue();
        if (std::find(q.begin(), q.end(), r) == q.end())
            continue;
        if (r->nmResp) {
            try {
                r->nmResp(r);
            } catch (...) {
                // A response procedure is a C entry point; nothing may unwind the event loop.
            }
        } else {
            // With no procedure to call, becoming active is all the request waited for, so it is
            // dropped. One with a procedure stays until NMRemove takes it out.
            q.erase(std::remove(q.begin(), q.end(), r), q.end());
        }
    }
}

void SendDisplayNotice() {
    gDisplayNoticeQueued = false;
    for (DisplayProc p : std::vector<DisplayProc>(DisplayProcs())) {
        auto& procs = DisplayProcs();
        // An entry is identified by procedure and user data together, as one procedure may be
        // registered with several data pointers.
        auto still = std::find_if(procs.begin(), procs.end(),
                                  [&](const DisplayProc& q) { return q.proc == p.proc && q.userData == p.userData; });
        if (still == procs.end())
            continue;
        try {
            p.proc(p.userData, kDMNotifyEvent, nullptr);
        } catch (...) {
            std::fprintf(stderr, "display notice: a notification procedure threw; ignored\n");
        }
    }
}

// One change of a screen may raise both signals; DisplayConfigurationChanged merges them into a
// single notice.
void WatchScreen(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, qApp, [] { vardo::hit::DisplayConfigurationChanged(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, qApp,
                     [] { vardo::hit::DisplayConfigurationChanged(); });
}

} // namespace

namespace vardo::hit {

// Connects the application's activation and the screens' changes once.
void WatchApplicationAndScreens() {
    static bool done = false;
    // Without an application object the flag stays unset, so a later call can still make the
    // connections.
    if (done || !qApp)
        return;
    done = true;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
        // The active state is recorded first, so it is current by the time waiting requests are
        // served.
        vardo::SetApplicationActive(state == Qt::ApplicationActive);
        if (state == Qt::ApplicationActive)
            ApplicationActivated();
    });
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [](QScreen* s) {
        WatchScreen(s);
        DisplayConfigurationChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, [](QScreen*) { DisplayConfigurationChanged(); });
    // The screenAdded signal covers later screens; those already present have to be connected
    // here.
    for (QScreen* s : QGuiApplication::screens())
        WatchScreen(s);
}

int PendingNotificationCount() { return int(Queue().size()); }

void ApplicationActivated() {
    if (gServingQueued || Queue().empty())
        return;
    gServingQueued = true;
    QTimer::singleShot(0, qApp, ServeNotifications);
}

void DisplayConfigurationChanged() {
    if (gDisplayNoticeQueued)
        return;
    gDisplayNoticeQueued = true;
    QTimer::singleShot(0, qApp, SendDisplayNotice);
}

} // namespace vardo::hit

// The universal procedure pointer is the plain function pointer, so disposing of it has nothing to
// free.
NMUPP NewNMUPP(NMProcPtr proc) { return proc; }
void DisposeNMUPP(NMUPP) {}

OSErr NMInstall(NMRec* request) {
    if (!request || request->qType != nmType)
        return nmTypErr;
    vardo::hit::EnsureApplication();
    auto& q = Queue();
    // Installing a queued request again does not add it twice, but does ask for attention again.
    if (std::find(q.begin(), q.end(), request) == q.end())
        q.push_back(request);
    // The front window's attention hint; the windowing system decides how to show it.
    QWidget* front = nullptr;
    for (WindowRef w : vardo::hit::WindowOrder())
        if (w && w->widget) {
            front = w->widget;
            break;
        }
    if (front || !QApplication::topLevelWidgets().isEmpty())
        QApplication::alert(front ? front : QApplication::topLevelWidgets().first(), 0);
    return noErr;
}

OSErr NMRemove(NMRec* request) {
    auto& q = Queue();
    auto it = std::find(q.begin(), q.end(), request);
    if (!request || it == q.end())
        return nmTypErr;
    q.erase(it);
    return noErr;
}

OSErr DMRegisterExtendedNotifyProc(DMExtendedNotificationUPP proc, void* userData, UInt16, ProcessSerialNumber*) {
    if (!proc)
        return paramErr;
    vardo::hit::EnsureApplication();
    // Duplicates are kept: a pair registered twice is called twice per change and takes two
    // removals, as DMRemoveExtendedNotifyProc erases one match at a time.
    DisplayProcs().push_back(DisplayProc{proc, userData});
    return noErr;
}

OSErr DMRemoveExtendedNotifyProc(DMExtendedNotificationUPP proc, void* userData, ProcessSerialNumber*, UInt16) {
    auto& procs = DisplayProcs();
    auto it = std::find_if(procs.begin(), procs.end(),
                           [&](const DisplayProc& p) { return p.proc == proc && p.userData == userData; });
    if (it == procs.end())
        return paramErr;
    procs.erase(it);
    return noErr;
}
