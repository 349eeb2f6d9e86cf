/*
 * Runs each thread's event loop by firing due timers, performing signalled sources, then blocking
 * in poll on descriptors and a wake eventfd until the next timer or deadline. Loops hold named
 * modes, each a set of sources and timers; items in the common set are copied into every common
 * mode. One global lock guards this structure, and it is dropped around each callout, so state is
 * checked again after relocking. Releases and schedule or cancel callouts that arise under the
 * lock are queued per thread and flushed once it is free. Changes made elsewhere reach a blocked
 * loop by writing to its eventfd.
 */
#include "corefoundation/CFRunLoop.h"

#include "corefoundation/CFInternal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using vardo::MonoDuration;

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

namespace {

const std::string kDefaultModeName = "kCFRunLoopDefaultMode";
const std::string kCommonModesName = "kCFRunLoopCommonModes";

// One lock for the structure of every loop: membership changes are rare, and one lock makes
// invalidation across loops and threads simple. Callouts always run without it.
std::mutex gRL;

// Objects whose last reference may go while the lock is held are released after unlocking,
// because their destructors run user code (context release) that may call back in here.
thread_local std::vector<CFTypeRef> tPendingReleases;
// Schedule and cancel callouts queued under gRL by NoteScheduled, for FlushPending to run on the
// same thread.
thread_local std::vector<std::function<void()>> tPendingCalls;

// Takes over one reference from the caller; the matching CFRelease comes in FlushPending.
void ReleaseLater(CFTypeRef cf) { tPendingReleases.push_back(cf); }

// Must be called without gRL, since the callouts and destructors it runs may take the lock again.
// Loops until both queues are empty because that user code can queue more work.
void FlushPending() {
    while (!tPendingReleases.empty() || !tPendingCalls.empty()) {
        // Calls go before releases: a queued cancel callout carries the source's raw info pointer,
        // and releasing the source first could free it. Moving the queue out lets a callout queue
        // or flush without disturbing this iteration.
        auto calls = std::move(tPendingCalls);
        tPendingCalls.clear();
        for (auto& c : calls) {
            try {
                // FlushPending also runs from the destructor of Locked, where an escaping
                // exception would end the program.
                c();
            } catch (...) {
                std::fprintf(stderr, "CFRunLoop: a schedule or cancel callout threw; ignored\n");
            }
        }
        auto rel = std::move(tPendingReleases);
        tPendingReleases.clear();
        for (CFTypeRef cf : rel)
            CFRelease(cf);
    }
}

// Locks gRL and, on leaving, runs what was deferred.
struct Locked {
    // Run passes this lock on to its helpers, which unlock and relock it around callouts; hence
    // the owns_lock test in the destructor.
    std::unique_lock<std::mutex> lk{gRL};
    ~Locked() {
        if (lk.owns_lock())
            lk.unlock();
        FlushPending();
    }
};

// Modes are keyed by their UTF-8 text, so two distinct string objects with equal text name the
// same mode. A null mode means the default one.
std::string ModeName(CFStringRef mode) { return mode ? CFStringToUTF8(mode) : kDefaultModeName; }

// Clamps to 100 years either way before converting, because casting a huge double to the integer
// duration would overflow.
MonoDuration SecondsToMono(double seconds) {
    constexpr double kMax = 100.0 * 365 * 86400; // far enough to mean "never"
    if (seconds > kMax)
        seconds = kMax;
    if (seconds < -kMax)
        seconds = -kMax;
    return std::chrono::duration_cast<MonoDuration>(std::chrono::duration<double>(seconds));
}

constexpr MonoDuration kNever = MonoDuration::max();

} // namespace

struct __CFRunLoopSource;
struct __CFRunLoopTimer;

// The members of one mode, or of a loop's common set. Each pointer stands for one retain, taken in
// Insert and given back in Erase.
struct ModeItems {
    std::set<__CFRunLoopSource*> sources;
    std::set<__CFRunLoopTimer*> timers;
    bool Empty() const { return sources.empty() && timers.empty(); }
};

// One active Run call. It lives on that call's stack and is reachable through fFrames only until
// Run pops it.
struct RunFrame {
    std::string mode;
    bool stopped = false;
};

// All fields but fWakeFd are guarded by gRL. The descriptor is set before the loop is published in
// Loops(), so Wake can write to it with or without the lock.
struct __CFRunLoop : CFRuntimeBase {
    __CFRunLoop();
    ~__CFRunLoop() override;

    int fWakeFd = -1;
    std::map<std::string, ModeItems> fModes;
    // Modes that receive a copy of each item in fCommon. The default mode belongs from the start.
    std::set<std::string> fCommonModes{kDefaultModeName};
    ModeItems fCommon;
    // Nested runs, innermost last; a callout that runs the loop again pushes a second frame.
    std::vector<RunFrame*> fFrames;
    // Set by a stop that arrives while nothing runs; the next Run consumes it and returns at once.
    bool fStopPending = false;
    bool fWaiting = false;

    void Wake() {
        uint64_t one = 1;
        ssize_t n = write(fWakeFd, &one, sizeof one);
        (void)n; // a full counter already means "awake"
    }
};

// Two kinds share this type: signalled sources, which use fCtx.perform, and descriptor sources,
// which use fFd, fEvents and fFdCallout. The kind is fixed at creation by fIsDescriptor.
struct __CFRunLoopSource : CFRuntimeBase {
    __CFRunLoopSource() : CFRuntimeBase(kCFTypeIDRunLoopSource) {}
    ~__CFRunLoopSource() override {
        if (fCtx.release && fCtx.info)
            fCtx.release(fCtx.info);
    }
    CFIndex fOrder = 0;
    CFRunLoopSourceContext fCtx{};
    bool fValid = true;
    bool fSignalled = false;
    // True while the callout runs without the lock. A nested run skips the source, so its callout
    // is not re-entered.
    bool fRunning = false;
    bool fIsDescriptor = false;
    int fFd = -1;
    short fEvents = 0;
    vardo::DescriptorCallBack fFdCallout = nullptr;
    void* fFdInfo = nullptr;
    // An item added to the common modes of a loop with two of them counts 3: once for fCommon and
    // once for each mode. The entry goes when the count reaches 0. The loop pointers are not
    // retained; a dying loop erases itself through Erase.
    std::map<__CFRunLoop*, int> fLoops; // how many containers of each loop hold it
};

// One-shot when fInterval is 0 or less, repeating otherwise. fFire is on the monotonic clock, so
// changes to the time of day do not move it.
struct __CFRunLoopTimer : CFRuntimeBase {
    __CFRunLoopTimer() : CFRuntimeBase(kCFTypeIDRunLoopTimer) {}
    ~__CFRunLoopTimer() override {
        if (fCtx.release && fCtx.info)
            fCtx.release(fCtx.info);
    }
    MonoDuration fFire{0};
    double fInterval = 0;
    CFIndex fOrder = 0;
    CFRunLoopTimerCallBack fCallout = nullptr;
    CFRunLoopTimerContext fCtx{};
    bool fValid = true;
    bool fRunning = false;
    // DoTimers compares this across the callout to tell whether the fire date was set meanwhile;
    // if so, that date is kept.
    unsigned fGeneration = 0; // moves on every SetNextFireDate
    std::map<__CFRunLoop*, int> fLoops;
};

namespace {

// Never destroyed: the clock wakes every loop from its own thread, which may still run while
// the program exits.
std::set<__CFRunLoop*>& Loops() {
    static auto* loops = new std::set<__CFRunLoop*>;
    return *loops;
}
// Created once and kept for the life of the process; CurrentHolder leaves it alone.
__CFRunLoop* gMain = nullptr;

// On Linux the first thread's id equals the process id.
bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

// Runs as the clock listener. Each woken loop leaves poll and works out its time-out again from
// the new time.
void WakeAllLoops() {
    std::lock_guard<std::mutex> lock(gRL);
    for (auto* rl : Loops())
        rl->Wake();
}

// Picks the set by item type, so that the templates below serve sources and timers alike.
template <class T>
std::set<T*>& ItemsOf(ModeItems& m);
template <>
std::set<__CFRunLoopSource*>& ItemsOf(ModeItems& m) { return m.sources; }
template <>
std::set<__CFRunLoopTimer*>& ItemsOf(ModeItems& m) { return m.timers; }

// Called with gRL held, so it only queues the callout. The loop is retained until the callout has
// run, and the mode name is copied because the map entry may not last that long.
void NoteScheduled(__CFRunLoop* rl, __CFRunLoopSource* s, const std::string& mode, bool added) {
    auto fn = added ? s->fCtx.schedule : s->fCtx.cancel;
    if (!fn)
        return;
    void* info = s->fCtx.info;
    CFRetain(rl);
    tPendingCalls.push_back([fn, info, rl, mode] {
        CFStringRef m = CFStringCreateFromUTF8(mode);
        fn(info, rl, m);
        CFRelease(m);
        CFRelease(rl);
    });
}
// Timers have no schedule or cancel callouts; this overload lets the shared templates compile for
// them.
void NoteScheduled(__CFRunLoop*, __CFRunLoopTimer*, const std::string&, bool) {}

// Insert into / erase from one container of a loop, keeping retains and back-references.
template <class T>
bool Insert(__CFRunLoop* rl, ModeItems& items, T* item) {
    // A second insert of the same item changes nothing, so retains and counts stay in step with
    // set membership.
    if (!ItemsOf<T>(items).insert(item).second)
        return false;
    CFRetain(item);
    item->fLoops[rl]++;
    return true;
}

template <class T>
bool Erase(__CFRunLoop* rl, ModeItems& items, T* item) {
    if (ItemsOf<T>(items).erase(item) == 0)
        return false;
    auto it = item->fLoops.find(rl);
    if (it != item->fLoops.end() && --it->second == 0)
        item->fLoops.erase(it);
    // This may be the last reference, and dropping it here would run the context's release
    // callback under gRL.
    ReleaseLater(item);
    return true;
}

// Needs gRL held by a Locked, whose destructor then delivers the queued schedule callouts. Invalid
// items are ignored, so an invalidated source or timer cannot come back.
template <class T>
void AddItem(__CFRunLoop* rl, T* item, const std::string& mode) {
    if (!item->fValid)
        return;
    if (mode == kCommonModesName) {
        if (!Insert(rl, rl->fCommon, item))
            return;
        for (auto& m : rl->fCommonModes)
            if (Insert(rl, rl->fModes[m], item))
                NoteScheduled(rl, item, m, true);
    } else if (Insert(rl, rl->fModes[mode], item)) {
        NoteScheduled(rl, item, mode, true);
    }
    // A thread blocked in poll built its descriptor list and time-out before this change; waking
    // it makes it build them again.
    rl->Wake();
}

// Removing from the common modes does nothing unless the item is in fCommon. Modes are looked up
// with find, so that a removal does not create an empty mode.
template <class T>
void RemoveItem(__CFRunLoop* rl, T* item, const std::string& mode) {
    if (mode == kCommonModesName) {
        if (!Erase(rl, rl->fCommon, item))
            return;
        for (auto& m : rl->fCommonModes) {
            auto it = rl->fModes.find(m);
            if (it != rl->fModes.end() && Erase(rl, it->second, item))
                NoteScheduled(rl, item, m, false);
        }
    } else {
        auto it = rl->fModes.find(mode);
        if (it != rl->fModes.end() && Erase(rl, it->second, item))
            NoteScheduled(rl, item, mode, false);
    }
}

// Takes the item out of every container of every loop.
template <class T>
void RemoveEverywhere(T* item) {
    // Iterates over a copy, because Erase deletes entries from item->fLoops. The item outlives the
    // loop since its releases are deferred.
    auto loops = item->fLoops;
    for (auto& [rl, count] : loops) {
        Erase(rl, rl->fCommon, item);
        for (auto& [name, items] : rl->fModes)
            if (Erase(rl, items, item))
                NoteScheduled(rl, item, name, false);
    }
}

// For the common pseudo-mode only fCommon counts: an item added to the default mode directly is
// not reported as common.
template <class T>
bool Contains(__CFRunLoop* rl, T* item, const std::string& mode) {
    if (mode == kCommonModesName)
        return ItemsOf<T>(rl->fCommon).count(item) != 0;
    auto it = rl->fModes.find(mode);
    return it != rl->fModes.end() && ItemsOf<T>(it->second).count(item) != 0;
}

__CFRunLoop* Loop(CFRunLoopRef rl) { return CFCast<__CFRunLoop>(rl, kCFTypeIDRunLoop); }
__CFRunLoopSource* Source(CFRunLoopSourceRef s) { return CFCast<__CFRunLoopSource>(s, kCFTypeIDRunLoopSource); }
__CFRunLoopTimer* Timer(CFRunLoopTimerRef t) { return CFCast<__CFRunLoopTimer>(t, kCFTypeIDRunLoopTimer); }

// Owns the calling thread's loop and releases it at thread exit.
struct CurrentHolder {
    __CFRunLoop* rl = nullptr;
    ~CurrentHolder() {
        if (rl && rl != gMain)
            CFRelease(rl);
    }
};
thread_local CurrentHolder tCurrent;

} // namespace

__CFRunLoop::__CFRunLoop() : CFRuntimeBase(kCFTypeIDRunLoop) {
    fWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The static makes the listener register once, with the first loop, and then serve all loops.
    static int listener = vardo::AddClockListener(WakeAllLoops);
    (void)listener;
    std::lock_guard<std::mutex> lock(gRL);
    Loops().insert(this);
}

__CFRunLoop::~__CFRunLoop() {
    {
        std::lock_guard<std::mutex> lock(gRL);
        // Once out of the registry, the loop can no longer be reached by WakeAllLoops, so its
        // eventfd can be closed below.
        Loops().erase(this);
        // Walks copies because Erase changes the sets. No cancel callouts are queued: they would
        // retain a loop that is already being destroyed.
        auto drop = [this](ModeItems& items) {
            for (auto* s : std::vector<__CFRunLoopSource*>(items.sources.begin(), items.sources.end()))
                Erase(this, items, s);
            for (auto* t : std::vector<__CFRunLoopTimer*>(items.timers.begin(), items.timers.end()))
                Erase(this, items, t);
        };
        drop(fCommon);
        for (auto& [name, items] : fModes)
            drop(items);
    }
    // Runs after the lock's scope has closed, since these releases may destroy sources and timers
    // and call their context release.
    FlushPending();
    if (fWakeFd >= 0)
        close(fWakeFd);
}

CFTypeID CFRunLoopGetTypeID() { return kCFTypeIDRunLoop; }
CFTypeID CFRunLoopSourceGetTypeID() { return kCFTypeIDRunLoopSource; }
CFTypeID CFRunLoopTimerGetTypeID() { return kCFTypeIDRunLoopTimer; }

// May be called from any thread first; call_once makes them all get the same loop.
CFRunLoopRef CFRunLoopGetMain() {
    static std::once_flag once;
    std::call_once(once, [] { gMain = new __CFRunLoop(); });
    return gMain;
}

// Creates the thread's loop on first use. The thread keeps the reference, so the caller must
// retain the loop if it is to outlive the thread.
CFRunLoopRef CFRunLoopGetCurrent() {
    if (!tCurrent.rl)
        tCurrent.rl = IsMainThread() ? Loop(CFRunLoopGetMain()) : new __CFRunLoop();
    return tCurrent.rl;
}

namespace {

// Leaves out a timer whose callout is running: a nested run could not fire it, and would wake
// again and again for its past date. Answers kNever when no timer qualifies.
MonoDuration EarliestTimer(ModeItems& items) {
    MonoDuration next = kNever;
    for (auto* t : items.timers)
        if (t->fValid && !t->fRunning)
            next = std::min(next, t->fFire);
    return next;
}

// Fires every due timer of the mode once. Answers whether one fired.
bool DoTimers(__CFRunLoop* rl, const std::string& mode, std::unique_lock<std::mutex>& lk) {
    auto it = rl->fModes.find(mode);
    if (it == rl->fModes.end())
        return false;
    MonoDuration now = vardo::MonotonicNow();
    std::vector<__CFRunLoopTimer*> due;
    for (auto* t : it->second.timers)
        if (t->fValid && !t->fRunning && t->fFire <= now)
            due.push_back(t);
    // Lower fOrder fires first, and equal orders go by the earlier fire date.
    std::sort(due.begin(), due.end(), [](auto* a, auto* b) {
        return a->fOrder != b->fOrder ? a->fOrder < b->fOrder : a->fFire < b->fFire;
    });
    // Callouts run unlocked and may remove or invalidate timers later in the list; these retains
    // keep the pointers usable until each turn comes.
    for (auto* t : due)
        CFRetain(t);
    bool fired = false;
    for (auto* t : due) {
        auto mit = rl->fModes.find(mode);
        bool present = mit != rl->fModes.end() && mit->second.timers.count(t);
        // Everything is tested again, because an earlier callout may have removed, invalidated,
        // fired or postponed this timer since the list was made.
        if (present && t->fValid && !t->fRunning && t->fFire <= vardo::MonotonicNow()) {
            t->fRunning = true;
            unsigned gen = t->fGeneration;
            MonoDuration firedAt = t->fFire;
            lk.unlock();
            FlushPending();
            try {
                if (t->fCallout)
                    t->fCallout(t, t->fCtx.info);
            } catch (...) {
                std::fprintf(stderr, "CFRunLoop: a timer callout threw; ignored\n");
            }
            lk.lock();
            t->fRunning = false;
            fired = true;
            // Skipped when the callout invalidated the timer or set a new date. A one-shot timer
            // that sets its own date thus stays scheduled.
            if (t->fValid && t->fGeneration == gen) {
                if (t->fInterval > 0) {
                    MonoDuration step = SecondsToMono(t->fInterval);
                    // An interval below one clock tick converts to 0, which would divide by zero
                    // in the catch-up step.
                    if (step <= MonoDuration(0))
                        step = MonoDuration(1);
                    MonoDuration after = vardo::MonotonicNow();
                    MonoDuration next = firedAt + step;
                    if (next <= after) // missed fires are skipped, not replayed
                        next = firedAt + step * ((after - firedAt) / step + 1);
                    t->fFire = next;
                } else {
                    t->fValid = false;
                    RemoveEverywhere(t);
                }
            }
        }
        ReleaseLater(t);
    }
    return fired;
}

// Entered and left with the lock held, but released in between, so callers must not rely on
// iterators or earlier checks afterwards. The result is true even when there is no callout, and
// counts as a source handled.
bool RunOneSource(__CFRunLoopSource* s, std::unique_lock<std::mutex>& lk, short revents) {
    s->fRunning = true;
    CFRetain(s);
    lk.unlock();
    FlushPending();
    try {
        if (s->fIsDescriptor) {
            if (s->fFdCallout)
                s->fFdCallout(s->fFd, revents, s->fFdInfo);
        } else if (s->fCtx.perform) {
            s->fCtx.perform(s->fCtx.info);
        }
    } catch (...) {
        std::fprintf(stderr, "CFRunLoop: a source callout threw; ignored\n");
    }
    lk.lock();
    s->fRunning = false;
    ReleaseLater(s);
    return true;
}

bool InMode(__CFRunLoop* rl, const std::string& mode, __CFRunLoopSource* s) {
    auto it = rl->fModes.find(mode);
    return it != rl->fModes.end() && it->second.sources.count(s);
}

// Version-0 sources that are signalled, in order.
bool DoSources0(__CFRunLoop* rl, const std::string& mode, bool one, std::unique_lock<std::mutex>& lk) {
    auto it = rl->fModes.find(mode);
    if (it == rl->fModes.end())
        return false;
    std::vector<__CFRunLoopSource*> ready;
    for (auto* s : it->second.sources)
        if (!s->fIsDescriptor && s->fValid && s->fSignalled && !s->fRunning)
            ready.push_back(s);
    std::stable_sort(ready.begin(), ready.end(), [](auto* a, auto* b) { return a->fOrder < b->fOrder; });
    for (auto* s : ready)
        CFRetain(s);
    bool handled = false;
    // Runs to the end even after `one` is satisfied, since each entry still has a retain to give
    // back.
    for (auto* s : ready) {
        if (!(one && handled) && s->fValid && s->fSignalled && !s->fRunning && InMode(rl, mode, s)) {
            // Cleared before the callout, so that a signal sent during it is kept and performed on
            // a later pass.
            s->fSignalled = false;
            handled = RunOneSource(s, lk, 0);
        }
        ReleaseLater(s);
    }
    return handled;
}

bool ModeEmpty(__CFRunLoop* rl, const std::string& mode) {
    auto it = rl->fModes.find(mode);
    return it == rl->fModes.end() || it->second.Empty();
}

// The poll's time-out for a wait until `until`, as the clock counts the span left; a move of a
// replacement clock wakes the loop through its listener (WakeAllLoops).
int PollTimeoutMs(MonoDuration until) {
    if (until == kNever)
        return -1;
    MonoDuration left = until - vardo::MonotonicNow();
    if (left <= MonoDuration(0))
        return 0;
    // Rounds up: with 0.4 ms left, rounding down would give 0 and poll would spin until the time
    // came. A wait longer than INT_MAX ms is cut short, and the caller's loop simply waits again.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : int(ms);
}

// Each pass fires timers, performs signalled sources, polls, then runs descriptor callouts. The
// exit tests come in a fixed order: handled source, stop, time-out, empty mode. An empty mode at
// entry finishes without waiting.
SInt32 Run(__CFRunLoop* rl, const std::string& mode, double seconds, bool returnAfter) {
    Locked L;
    auto& lk = L.lk;
    if (rl->fStopPending) {
        rl->fStopPending = false;
        return kCFRunLoopRunStopped;
    }
    if (ModeEmpty(rl, mode))
        return kCFRunLoopRunFinished;
    MonoDuration start = vardo::MonotonicNow();
    // Negative times count as 0, which still gives one full pass with a poll that does not block.
    // From 1e12 seconds on there is no deadline.
    MonoDuration deadline = seconds >= 1e12 ? kNever : start + SecondsToMono(std::max(seconds, 0.0));
    RunFrame frame{mode};
    rl->fFrames.push_back(&frame);
    SInt32 result = 0;
    for (;;) {
        bool handled = false;
        bool timerFired = DoTimers(rl, mode, lk);
        handled = DoSources0(rl, mode, returnAfter, lk);
        if (handled && returnAfter) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        if (frame.stopped) {
            result = kCFRunLoopRunStopped;
            break;
        }
        // Wait for a descriptor, a signal, the next timer or the deadline.
        std::vector<pollfd> fds{{rl->fWakeFd, POLLIN, 0}};
        std::vector<__CFRunLoopSource*> fdSources;
        MonoDuration until = deadline;
        auto mit = rl->fModes.find(mode);
        if (mit != rl->fModes.end()) {
            until = std::min(until, EarliestTimer(mit->second));
            for (auto* s : mit->second.sources) {
                // A source with no events is left out, as is one whose callout is running further
                // up the stack.
                if (s->fIsDescriptor && s->fValid && !s->fRunning && s->fEvents) {
                    fds.push_back({s->fFd, s->fEvents, 0});
                    fdSources.push_back(s);
                    // Keeps the source alive through the unlocked poll, during which another
                    // thread may remove it.
                    CFRetain(s);
                } else if (!s->fIsDescriptor && s->fValid && s->fSignalled && !s->fRunning) {
                    until = MonoDuration(0);
                }
            }
        }
        // After any callout, poll only looks and does not wait. When the last one-shot timer has
        // just fired, for example, the mode may be empty and no wake would come; this way the
        // tests below end the run.
        int timeout = (handled || timerFired) ? 0 : PollTimeoutMs(until);
        rl->fWaiting = timeout != 0;
        lk.unlock();
        FlushPending();
        int n = poll(fds.data(), fds.size(), timeout);
        lk.lock();
        rl->fWaiting = false;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t v;
            // One read resets the eventfd counter to 0 however many wakes were written. Left
            // unread, it would make every later poll return at once.
            ssize_t r = read(rl->fWakeFd, &v, sizeof v);
            (void)r;
        }
        for (size_t i = 0; n > 0 && i < fdSources.size(); ++i) {
            auto* s = fdSources[i];
            short rev = fds[i + 1].revents;
            // Checked anew because callouts earlier in this loop ran unlocked. When only one
            // source is wanted, other ready descriptors are left, and a later poll reports them
            // again.
            if (rev && !(returnAfter && handled) && s->fValid && !s->fRunning && InMode(rl, mode, s)) {
                if (rev & POLLNVAL)
                    s->fEvents = 0; // a closed descriptor would otherwise wake every pass
                handled = RunOneSource(s, lk, rev);
            }
        }
        for (auto* s : fdSources)
            ReleaseLater(s);
        if (handled && returnAfter) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        if (frame.stopped) {
            result = kCFRunLoopRunStopped;
            break;
        }
        if (deadline != kNever && vardo::MonotonicNow() >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }
        if (ModeEmpty(rl, mode)) {
            result = kCFRunLoopRunFinished;
            break;
        }
    }
    // Done with the lock held, so CFRunLoopStop cannot pick up a frame that is about to leave the
    // stack.
    rl->fFrames.pop_back();
    return result;
}

} // namespace

SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
    auto* rl = Loop(CFRunLoopGetCurrent());
    std::string name = ModeName(mode);
    if (name == kCommonModesName)
        return kCFRunLoopRunFinished; // the pseudo-mode cannot be run
    return Run(rl, name, seconds, returnAfterSourceHandled);
}

// With 1e12 there is no deadline, so this returns on a stop or once the default mode has no
// sources or timers.
void CFRunLoopRun() {
    SInt32 r;
    do {
        r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e12, false);
    } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

// Stops only the innermost run; outer runs of the same loop go on. The wake brings a blocked poll
// back to see the flag.
void CFRunLoopStop(CFRunLoopRef rlr) {
    auto* rl = Loop(rlr);
    if (!rl)
        return;
    std::lock_guard<std::mutex> lock(gRL);
    if (rl->fFrames.empty())
        rl->fStopPending = true;
    else
        rl->fFrames.back()->stopped = true;
    rl->Wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rlr) {
    if (auto* rl = Loop(rlr))
        rl->Wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rlr) {
    auto* rl = Loop(rlr);
    if (!rl)
        return false;
    std::lock_guard<std::mutex> lock(gRL);
    return rl->fWaiting;
}

// Names the innermost run's mode, or NULL when the loop is not running. The caller releases the
// string.
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rlr) {
    auto* rl = Loop(rlr);
    if (!rl)
        return nullptr;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(gRL);
        if (rl->fFrames.empty())
            return nullptr;
        name = rl->fFrames.back()->mode;
    }
    return CFStringCreateFromUTF8(name);
}

// Gives the new common mode everything already in fCommon; AddItem covers what is added later. A
// mode that is already common is left as it is.
void CFRunLoopAddCommonMode(CFRunLoopRef rlr, CFStringRef mode) {
    auto* rl = Loop(rlr);
    std::string name = ModeName(mode);
    if (!rl || name == kCommonModesName)
        return;
    Locked L;
    if (!rl->fCommonModes.insert(name).second)
        return;
    auto& items = rl->fModes[name];
    for (auto* s : rl->fCommon.sources)
        if (Insert(rl, items, s))
            NoteScheduled(rl, s, name, true);
    for (auto* t : rl->fCommon.timers)
        Insert(rl, items, t);
    rl->Wake();
}

// Sources

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    auto* s = new __CFRunLoopSource();
    s->fOrder = order;
    if (context) {
        s->fCtx = *context;
        // Keeps whatever retain returns, which may differ from the pointer passed in; the
        // destructor releases that value.
        if (s->fCtx.retain && s->fCtx.info)
            s->fCtx.info = const_cast<void*>(s->fCtx.retain(s->fCtx.info));
    }
    return s;
}

// Borrows both fd and info: destroying the source neither closes the one nor releases the other,
// so the caller must keep them valid while the source is in use.
CFRunLoopSourceRef vardo::CFRunLoopSourceCreateForDescriptor(int fd, short events,
    DescriptorCallBack callout, void* info, CFIndex order) {
    auto* s = new __CFRunLoopSource();
    s->fOrder = order;
    s->fIsDescriptor = true;
    s->fFd = fd;
    s->fEvents = events;
    s->fFdCallout = callout;
    s->fFdInfo = info;
    return s;
}

// Passing 0 pauses the source without removing it. The loops holding it are woken so that their
// next poll uses the new events.
void vardo::CFRunLoopDescriptorSourceSetEvents(CFRunLoopSourceRef source, short events) {
    auto* s = Source(source);
    if (!s || !s->fIsDescriptor)
        return;
    std::lock_guard<std::mutex> lock(gRL);
    s->fEvents = events;
    for (auto& [rl, count] : s->fLoops)
        rl->Wake();
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) {
    auto* s = Source(source);
    return s ? s->fOrder : 0;
}

void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context) {
    auto* s = Source(source);
    if (s && context)
        *context = s->fCtx;
}

// The flag is remembered even when no loop holds the source yet. If several loops hold it, all are
// woken and the first to take the flag performs it.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    auto* s = Source(source);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(gRL);
    if (!s->fValid)
        return;
    s->fSignalled = true;
    for (auto& [rl, count] : s->fLoops)
        rl->Wake();
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    auto* s = Source(source);
    if (!s)
        return;
    // Removal may give up the last references; this one keeps the source valid until the flush
    // after unlocking.
    CFRetain(s);
    {
        Locked L;
        s->fValid = false;
        s->fSignalled = false;
        RemoveEverywhere(s);
        ReleaseLater(s);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    auto* s = Source(source);
    if (!s)
        return false;
    std::lock_guard<std::mutex> lock(gRL);
    return s->fValid;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* s = Source(source);
    if (!l || !s)
        return;
    Locked L;
    AddItem(l, s, ModeName(mode));
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* s = Source(source);
    if (!l || !s)
        return;
    Locked L;
    RemoveItem(l, s, ModeName(mode));
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* s = Source(source);
    if (!l || !s)
        return false;
    std::lock_guard<std::mutex> lock(gRL);
    return Contains(l, s, ModeName(mode));
}

// Timers: dates are taken as offsets from now on the injectable clock, so that a test clock
// drives them without touching the time of day.

namespace {
// A date 5 s ahead of the current time of day becomes the monotonic now plus 5 s. Past dates give
// a time already due, and far ones are clamped by SecondsToMono.
MonoDuration AbsoluteToMono(CFAbsoluteTime date) {
    return vardo::MonotonicNow() + SecondsToMono(date - CFAbsoluteTimeGetCurrent());
}
} // namespace

// The timer does nothing until it is added to a mode. The context's info is retained here and
// released in the timer's destructor.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
    CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
    auto* t = new __CFRunLoopTimer();
    t->fFire = AbsoluteToMono(fireDate);
    t->fInterval = interval;
    t->fOrder = order;
    t->fCallout = callout;
    if (context) {
        t->fCtx = *context;
        if (t->fCtx.retain && t->fCtx.info)
            t->fCtx.info = const_cast<void*>(t->fCtx.retain(t->fCtx.info));
    }
    return t;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    auto* t = Timer(timer);
    if (!t)
        return 0;
    MonoDuration fire;
    {
        std::lock_guard<std::mutex> lock(gRL);
        fire = t->fFire;
    }
    // The reverse of AbsoluteToMono: the span left is added to the present time of day, so the
    // answer shifts if the time of day is changed.
    return CFAbsoluteTimeGetCurrent() + std::chrono::duration<double>(fire - vardo::MonotonicNow()).count();
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    auto* t = Timer(timer);
    if (!t)
        return;
    MonoDuration fire = AbsoluteToMono(fireDate);
    std::lock_guard<std::mutex> lock(gRL);
    if (!t->fValid)
        return;
    t->fFire = fire;
    // Tells a DoTimers call that is inside this timer's callout not to overwrite the new date.
    t->fGeneration++;
    for (auto& [rl, count] : t->fLoops)
        rl->Wake();
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    auto* t = Timer(timer);
    return t && t->fInterval > 0 ? t->fInterval : 0;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer) { return CFRunLoopTimerGetInterval(timer) > 0; }

void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context) {
    auto* t = Timer(timer);
    if (t && context)
        *context = t->fCtx;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    auto* t = Timer(timer);
    if (!t)
        return;
    CFRetain(t);
    // Declared after the retain and destroyed at the end of the function, so the releases queued
    // below run once the lock is free.
    Locked L;
    t->fValid = false;
    RemoveEverywhere(t);
    ReleaseLater(t);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    auto* t = Timer(timer);
    if (!t)
        return false;
    std::lock_guard<std::mutex> lock(gRL);
    return t->fValid;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* t = Timer(timer);
    if (!l || !t)
        return;
    Locked L;
    AddItem(l, t, ModeName(mode));
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* t = Timer(timer);
    if (!l || !t)
        return;
    Locked L;
    RemoveItem(l, t, ModeName(mode));
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode) {
    auto* l = Loop(rl);
    auto* t = Timer(timer);
    if (!l || !t)
        return false;
    std::lock_guard<std::mutex> lock(gRL);
    return Contains(l, t, ModeName(mode));
}

// Waiting on one descriptor with a deadline of the injectable clock.

vardo::RunLoopWaitSet vardo::CFRunLoopTakeWaitSet(CFRunLoopRef rlr, CFStringRef mode) {
    RunLoopWaitSet set;
    auto* rl = Loop(rlr);
    if (!rl)
        return set;
    Locked L;
    uint64_t v;
    // Drained before the state is read, so a wake that comes later leaves the descriptor readable
    // and is not lost.
    ssize_t r = read(rl->fWakeFd, &v, sizeof v);
    (void)r; // nothing to read means nobody woke the loop
    set.descriptors.emplace_back(rl->fWakeFd, POLLIN);
    auto mit = rl->fModes.find(ModeName(mode));
    if (mit == rl->fModes.end())
        return set;
    set.nextTimer = EarliestTimer(mit->second);
    if (set.nextTimer <= vardo::MonotonicNow())
        set.ready = true;
    for (auto* s : mit->second.sources) {
        if (s->fIsDescriptor && s->fValid && !s->fRunning && s->fEvents)
            set.descriptors.emplace_back(s->fFd, s->fEvents);
        else if (!s->fIsDescriptor && s->fValid && s->fSignalled && !s->fRunning)
            set.ready = true;
    }
    return set;
}

// Answers -1, which PollUntil takes as no deadline, for negative times and from 1e12 seconds on. A
// time of 0 gives the present moment, so PollUntil looks once without blocking.
MonoDuration vardo::DeadlineAfter(CFTimeInterval seconds) {
    if (seconds < 0 || seconds >= 1e12)
        return MonoDuration(-1);
    return MonotonicNow() + SecondsToMono(seconds);
}

namespace {

// A descriptor that turns readable at every move of the clock, for a wait on descriptors that
// has a deadline. The listener may still run once removed, so it holds the descriptor.
class ClockWake {
public:
    ClockWake() : fFd(std::make_shared<Descriptor>()) {
        // The listener captures its own shared pointer, so the eventfd closes only when both it
        // and this object have let go.
        fToken = vardo::AddClockListener([fd = fFd] { fd->Signal(); });
    }
    ~ClockWake() { vardo::RemoveClockListener(fToken); }
    ClockWake(const ClockWake&) = delete;
    ClockWake& operator=(const ClockWake&) = delete;
    int fd() const { return fFd->fd; }
    void Drain() const {
        uint64_t v;
        ssize_t r = read(fFd->fd, &v, sizeof v);
        (void)r; // nothing to read: another pass looked at the clock already
    }

private:
    struct Descriptor {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ~Descriptor() {
            if (fd >= 0)
                close(fd);
        }
        void Signal() const {
            uint64_t one = 1;
            ssize_t n = write(fd, &one, sizeof one);
            (void)n; // a full counter is still readable
        }
    };
    std::shared_ptr<Descriptor> fFd;
    int fToken = 0;
};

} // namespace

// Answers the events of fd, 0 once the deadline has passed, or -1 with errno set when poll fails.
// A deadline already past still gets one poll, so a ready descriptor wins over the time-out.
int vardo::PollUntil(int fd, short events, MonoDuration deadline) {
    const ClockWake wake;
    for (;;) {
        int timeout = -1;
        if (deadline >= MonoDuration(0)) {
            // Worked out afresh on every pass, since a clock move, a signal or a capped time-out
            // may end poll early.
            MonoDuration left = deadline - MonotonicNow();
            timeout = left <= MonoDuration(0)
                          ? 0
                          : int(std::min<int64_t>(INT_MAX, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        pollfd p[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
        // Without a usable eventfd the second entry is left out and only fd is polled.
        int n = poll(p, wake.fd() >= 0 ? 2 : 1, timeout);
        if (n > 0 && p[0].revents)
            return p[0].revents;
        if (n > 0)
            wake.Drain();
        if (n < 0 && errno != EINTR)
            return -1;
        // Only a zero time-out proves the deadline has passed by the clock in use. After a longer
        // wait the loop goes round and asks that clock again.
        if (n == 0 && timeout == 0)
            return 0;
    }
}
