/*
 * Supplies the object model the rest of the layer stands on: interned selectors, a class registry,
 * reference counts, autorelease pools and the hand-off of work to the main thread. Posted work
 * goes into one locked queue, drained in order either by a run loop source or by a main thread
 * blocked in a wait. Selector calls look up an action by class name, climb the superclass names,
 * and run it through Guarded. Pools form a chain per thread through init and dealloc, so the
 * innermost must be deallocated first.
 */
#include "appkit/NSObject.h"

#include "appkit/NSLog.h"
#include "corefoundation/CFRunLoop.h"

#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <typeinfo>
#include <unistd.h>

struct objc_selector {};

// Equal names give the same pointer, so selectors can be compared and used as map keys by address.
// The pointer is that of the stored characters, which is why sel_getName needs no more than a
// cast. A null name is registered as the empty string.
SEL sel_registerName(const char* name) {
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    // The set's node keeps the string's address for the life of the process.
    return reinterpret_cast<SEL>(names.insert(name ? name : "").first->c_str());
}

const char* sel_getName(SEL sel) { return sel ? reinterpret_cast<const char*>(sel) : ""; }

namespace vardo::ak {

namespace {

// The mutex guards the work, the waker and the making of the source; generation is atomic so that
// a waiter can read it without this lock.
struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    // Counts posts and is not lowered by draining, so a waiter that remembers the number notices a
    // post even if the queue has been emptied since.
    std::atomic<unsigned> generation{0};
    std::function<void()> waker;
    CFRunLoopSourceRef source = nullptr;
    CFRunLoopRef loop = nullptr;
};

// Allocated once and never deleted, so a thread that posts while static destructors run still
// finds a live queue.
MainQueue& Queue() {
    static MainQueue* q = new MainQueue;
    return *q;
}

// The queue's source in the main run loop's common modes: every loop the main thread runs
// (Qt's, which serves the run loop, modal sessions, nested runs) serves the hand-off.
void EnsureSource() {
    static std::atomic<bool> made{false};
    if (made.load(std::memory_order_acquire))
        return;
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // Two threads can both pass the unlocked test above; the second to get the lock finds the
    // source here and must not add another.
    if (q.source)
        return;
    CFRunLoopSourceContext context{};
    context.perform = [](void*) { ServeMainQueue(); };
    q.source = CFRunLoopSourceCreate(nullptr, 0, &context);
    q.loop = CFRunLoopGetMain();
    CFRunLoopAddSource(q.loop, q.source, kCFRunLoopCommonModes);
    // Pairs with the acquire load at the top: a thread that reads true also sees source and loop,
    // which PostToMain reads without the lock.
    made.store(true, std::memory_order_release);
}

} // namespace

// On Linux the process id is also the thread id of the initial thread, so equality picks out that
// one thread.
bool IsMainThread() {
    // Asked by every facade call: the answer never changes for a thread, so ask the kernel once.
    thread_local const bool main = syscall(SYS_gettid) == getpid();
    return main;
}

void PostToMain(std::function<void()> work) {
    EnsureSource();
    MainQueue& q = Queue();
    std::function<void()> waker;
    bool first;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        // Work being run has already left the queue, so a post made from inside it can count as
        // first. The extra signal then at worst finds an empty queue.
        first = q.work.empty();
        q.work.push_back(std::move(work));
        ++q.generation;
        // Copied under the lock but called after it is released. The waker NSLock::lock installs
        // takes that lock's mutex, which the waiting main thread holds while it asks
        // MainQueuePending for this one; a call made here could deadlock the two.
        if (first)
            waker = q.waker;
    }
    // The main thread drains the whole queue once woken, so only the post that finds it empty
    // needs to wake it.
    if (!first)
        return;
    // The signal must come before the wake-up: a loop woken with no source signalled could go
    // straight back to sleep.
    CFRunLoopSourceSignal(q.source);
    CFRunLoopWakeUp(q.loop);
    if (waker)
        waker();
}

namespace {

thread_local bool tServedFromWait = false;

// Runs work until the queue is empty, including what is posted meanwhile. Each piece is taken out
// before it runs and runs without the lock, so it may post or turn a nested loop, and that loop
// cannot run the same piece again.
void Serve(bool fromWait) {
    MainQueue& q = Queue();
    // Nested serves (a loop turned by the work) say where their own work came from, then give
    // the outer work its answer back.
    const bool outer = std::exchange(tServedFromWait, fromWait);
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.work.empty())
                break;
            next = std::move(q.work.front());
            q.work.pop_front();
        }
        Guarded("main-thread hand-off", next);
    }
    tServedFromWait = outer;
}

} // namespace

void ServeMainQueue() { Serve(false); }

void ServeMainQueueFromWait() { Serve(true); }

bool ServedFromWait() { return tServedFromWait; }

// A momentary answer: work that has been taken out but is still running no longer counts.
bool MainQueuePending() {
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return !q.work.empty();
}

unsigned MainQueueGeneration() { return Queue().generation.load(); }

// Returns the previous waker so that nested waits can restore the outer one. A post may have
// copied the old waker just before the exchange and call it afterwards, so a waker must own what
// it touches, as NSLock's does by sharing its state.
std::function<void()> SetMainWaitWaker(std::function<void()> waker) {
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return std::exchange(q.waker, std::move(waker));
}

// Rethrows to recover the type, so the pointer must not be null. A std::runtime_error saying "x"
// from a timer is logged as "exception in timer ignored (type name: x)", the type name in the
// implementation's own spelling.
void LogEntryFault(const char* where, const std::exception_ptr& e) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        what = std::string(typeid(x).name()) + ": " + x.what();
    } catch (...) {
        // Not a standard exception: the line below says so with "unknown exception".
    }
    NSLogLine(std::string("exception in ") + where + " ignored (" + what + ")");
}

namespace {
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
// Built on first use, so classes declared by static initializers of other files find it ready
// whatever the initialization order.
std::map<std::string, ClassInfo>& Registry() {
    static auto* r = new std::map<std::string, ClassInfo>;
    return *r;
}
} // namespace

// The pointer outlives the lock because map nodes do not move and no entry is removed here.
ClassInfo* FindClass(const std::string& name) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : &it->second;
}

// Declaring a name again replaces its superclass and maker in place and keeps the actions and
// outlets already added.
ClassInfo& DeclareClass(const std::string& name, const std::string& superName, std::function<NSObject*()> make) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    ClassInfo& info = Registry()[name];
    info.name = name;
    info.superName = superName;
    info.make = std::move(make);
    return info;
}

// The nearest class wins, so a subclass's action hides its superclass's. An undeclared class, an
// empty superclass name or a class naming itself ends the search with an empty function. The limit
// of 32 lookups stops a cycle such as A naming B and B naming A.
ActionFn FindAction(const std::string& className, SEL sel) {
    std::string name = className;
    for (int depth = 0; depth < 32 && !name.empty(); ++depth) {
        ClassInfo* info = FindClass(name);
        if (!info)
            return {};
        auto it = info->actions.find(sel);
        if (it != info->actions.end())
            return it->second;
        if (name == info->superName)
            break;
        name = info->superName;
    }
    return {};
}

OutletFn FindOutlet(const std::string& className, const std::string& outlet) {
    std::string name = className;
    for (int depth = 0; depth < 32 && !name.empty(); ++depth) {
        ClassInfo* info = FindClass(name);
        if (!info)
            return {};
        auto it = info->outlets.find(outlet);
        if (it != info->outlets.end())
            return it->second;
        if (name == info->superName)
            break;
        name = info->superName;
    }
    return {};
}

} // namespace vardo::ak

NSObject* NSObject::retain() {
    if (!fNil)
        fRefs.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void NSObject::release() {
    if (fNil)
        return;
    // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
    // order makes the other threads' writes to the object visible before it is destroyed.
    if (fRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        dealloc();
}

NSObject* NSObject::autorelease() {
    if (!fNil)
        NSAutoreleasePool::addObject(this);
    return this;
}

void NSObject::dealloc() { delete this; }

BOOL NSObject::respondsToSelector(SEL sel) const {
    return !fNil && vardo::ak::FindAction(className(), sel) ? YES : NO;
}

// YES says that an action was found and called, not that it succeeded.
BOOL NSObject::performSelector(SEL sel, NSObject* argument) {
    if (fNil)
        return NO;
    vardo::ak::ActionFn fn = vardo::ak::FindAction(className(), sel);
    if (!fn)
        return NO;
    vardo::ak::Guarded(sel_getName(sel), [&] { fn(this, argument); });
    return YES;
}

void NSObject::performSelectorOnMainThread(SEL sel, NSObject* argument, BOOL waitUntilDone) {
    if (fNil)
        return;
    if (waitUntilDone) {
        vardo::ak::CallOnMain([&] { performSelector(sel, argument); });
        return;
    }
    // These references keep both objects alive until the queued work has run; the work gives them
    // back on the main thread.
    retain();
    if (argument)
        argument->retain();
    vardo::ak::PostToMain([this, sel, argument] {
        performSelector(sel, argument);
        if (argument)
            argument->release();
        release();
    });
}

namespace {
thread_local NSAutoreleasePool* tCurrentPool = nullptr;
// Objects autoreleased with no pool in place live until their thread ends.
struct Orphans {
    std::vector<NSObject*> objects;
    ~Orphans() {
        for (NSObject* o : objects)
            o->release();
    }
};
thread_local Orphans tOrphans;
} // namespace

NSAutoreleasePool* NSAutoreleasePool::init() {
    fOuter = tCurrentPool;
    tCurrentPool = this;
    return this;
}

void NSAutoreleasePool::dealloc() {
    // The pool leaves the chain before its objects are released, so anything their dealloc
    // autoreleases goes to the outer pool and not into the list being walked.
    if (tCurrentPool == this)
        tCurrentPool = fOuter;
    for (NSObject* o : fObjects)
        o->release();
    delete this;
}

// An object added twice is listed twice and released twice, matching one reference given up for
// each autorelease.
void NSAutoreleasePool::addObject(NSObject* object) {
    if (!tCurrentPool) {
        NSLogLine("an object was autoreleased with no pool in place; it lives until its thread ends");
        tOrphans.objects.push_back(object);
        return;
    }
    tCurrentPool->fObjects.push_back(object);
}
