// Qt's loop serves the main run loop: socket notifiers on the run loop's wake-up and
// descriptors and one Qt timer for its next timer run a pass of the run loop without waiting
// whenever it has work. Every Qt loop (the application loop, modal loops, tracking, pumping)
// therefore serves event-loop timers, Apple events and run-loop sources.
#include "hitoolbox/ui/UIInternal.h"

#include "appleevents/AppleEvents.h"
#include "corefoundation/CFRunLoop.h"
#include "hitoolbox/EventLoop.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <poll.h>
#include <utility>
#include <vector>

namespace vardo::hit {
namespace {

// One RunCurrentEventLoop in progress on the main thread.
struct CurrentRun {
    MonoDuration deadline{-1};  // negative: none
    QEventLoop loop;
    OSStatus result = eventLoopTimedOutErr;
    bool done = false;
};

class Bridge {
public:
    Bridge() {
        fTimer.setSingleShot(true);
        fTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { Service(); });
    }

    // A pass of the run loop, then what to wait for next.
    void Service() {
        SInt32 r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        if (r == kCFRunLoopRunStopped && !fRuns.empty())
            End(*fRuns.back(), eventLoopQuitErr);
        MonoDuration now = MonotonicNow();
        for (CurrentRun* run : fRuns)
            if (!run->done && run->deadline >= MonoDuration(0) && now >= run->deadline)
                End(*run, eventLoopTimedOutErr);
        Arm();
    }

    void Arm() {
        RunLoopWaitSet set = CFRunLoopTakeWaitSet(CFRunLoopGetMain(), kCFRunLoopDefaultMode);
        std::map<std::pair<int, QSocketNotifier::Type>, std::unique_ptr<QSocketNotifier>> keep;
        auto want = [&](int fd, QSocketNotifier::Type type) {
            auto key = std::make_pair(fd, type);
            auto it = fNotifiers.find(key);
            if (it != fNotifiers.end()) {
                keep[key] = std::move(it->second);
                fNotifiers.erase(it);
                return;
            }
            auto n = std::make_unique<QSocketNotifier>(fd, type);
            QObject::connect(n.get(), &QSocketNotifier::activated, [this] { Service(); });
            keep[key] = std::move(n);
        };
        for (auto [fd, events] : set.descriptors) {
            if (events & POLLIN)
                want(fd, QSocketNotifier::Read);
            if (events & POLLOUT)
                want(fd, QSocketNotifier::Write);
        }
        // Notifiers of descriptors that left the set go; deleting later keeps one that is
        // delivering its signal right now alive until it returned.
        for (auto& [key, n] : fNotifiers) {
            n->setEnabled(false);
            n.release()->deleteLater();
        }
        fNotifiers = std::move(keep);

        MonoDuration next = set.nextTimer;
        for (CurrentRun* run : fRuns)
            if (!run->done && run->deadline >= MonoDuration(0))
                next = std::min(next, run->deadline);
        // The timer waits the span left as the clock counts it; a move of a replacement clock
        // wakes the run loop, and so this bridge, which arms again from the clock's new time.
        if (set.ready) {
            fTimer.start(0);
        } else if (next == MonoDuration::max()) {
            fTimer.stop();
        } else {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next - MonotonicNow()).count();
            fTimer.start(static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
        }
    }

    void RunApplication() {
        fQuit = false;
        ResumeModalRuns();
        Arm();
        QEventLoop loop;
        fAppLoops.push_back(&loop);
        if (!fQuit)
            loop.exec();
        fAppLoops.pop_back();
    }

    void QuitApplication() {
        fQuit = true;
        // Like a stop of the run loop, the innermost turn of the loop ends too.
        if (!fRuns.empty())
            End(*fRuns.back(), eventLoopQuitErr);
        for (QEventLoop* l : fAppLoops)
            l->quit();
    }

    OSStatus RunCurrent(EventTimeout timeout) {
        CurrentRun run;
        run.deadline = timeout < 0 ? MonoDuration(-1) : DeadlineAfter(timeout);
        fRuns.push_back(&run);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        Service();
        if (!run.done && timeout != 0)
            run.loop.exec();
        fRuns.erase(std::find(fRuns.begin(), fRuns.end(), &run));
        return run.result;
    }

private:
    void End(CurrentRun& run, OSStatus result) {
        if (run.done)
            return;
        run.done = true;
        run.result = result;
        run.loop.quit();
    }

    QTimer fTimer;
    std::map<std::pair<int, QSocketNotifier::Type>, std::unique_ptr<QSocketNotifier>> fNotifiers;
    std::vector<CurrentRun*> fRuns;
    std::vector<QEventLoop*> fAppLoops;
    bool fQuit = false;
};

} // namespace

void InstallLoopBridge() {
    static Bridge* bridge = nullptr;
    if (bridge || !QApplication::instance())
        return;
    bridge = new Bridge;
    SetEventLoopDriver({[] { bridge->RunApplication(); }, [] { bridge->QuitApplication(); },
                        [](EventTimeout t) { return bridge->RunCurrent(t); }});
    vardo::AESetTerminationHook(EndModalRunsForQuit);
    bridge->Arm();
}

} // namespace vardo::hit
