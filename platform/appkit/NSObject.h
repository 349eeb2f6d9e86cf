// The object model of the AppKit layer: reference-counted objects, interned selectors that each
// class registers with its actions and outlets, the nil-safe handle every object is held in, and
// the hand-off that carries calls from other threads to the main thread.
#pragma once

#include "corefoundation/CFBase.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

typedef signed char BOOL;
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;
typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;
inline constexpr NSInteger NSNotFound = 0x7fffffffffffffffL;

// A selector: the one interned copy of its name; equal names give the same pointer.
typedef const struct objc_selector* SEL;
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

class NSObject;

namespace vardo::ak {

// True on the process's main thread (the one that runs the application).
bool IsMainThread();
// Queues work for the main thread, in the order of the calls (all threads share one queue).
void PostToMain(std::function<void()> work);
// Runs queued work; the main thread calls it wherever it waits (run loop, locks, modal waits).
void ServeMainQueue();
// The same from a main-thread wait that keeps Qt's loop still until it ends (a lock, a join):
// work that would wait for that loop (an alert a worker asks for) runs here at once instead,
// since the thread waited for may be the one asking.
void ServeMainQueueFromWait();
// True on the main thread while it runs work that ServeMainQueueFromWait took from the queue
// (work served by a loop turned inside that work does not count).
bool ServedFromWait();
bool MainQueuePending();
// A counter that changes with every post; waits on the main thread watch it to serve the queue.
unsigned MainQueueGeneration();
// Lets a main-thread wait (see NSLock) be woken by posts: the callback runs after each post.
// Answers the waker it replaces (nested waits put it back).
std::function<void()> SetMainWaitWaker(std::function<void()> waker);

// Runs f on the main thread and answers its result: directly there, else queued behind every
// earlier post and waited for. Exceptions are caught and logged (the default value answered).
template <class F>
auto CallOnMain(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (IsMainThread())
        return f();
    auto done = std::make_shared<std::promise<R>>();
    auto future = done->get_future();
    PostToMain([done, &f] {
        if constexpr (std::is_void_v<R>) {
            f();
            done->set_value();
        } else {
            done->set_value(f());
        }
    });
    return future.get();
}

// Logs an exception that reached one of the layer's entry points (actions, delegates, timers,
// observers, thread bodies, drawing) and swallows it.
void LogEntryFault(const char* where, const std::exception_ptr& e);
template <class F>
void Guarded(const char* where, F&& f) {
    try {
        f();
    } catch (...) {
        LogEntryFault(where, std::current_exception());
    }
}

// Class registry: factories by class name, and per class the selectors of its actions and the
// outlets the nib loader fills.
using ActionFn = std::function<void(NSObject* self, NSObject* argument)>;
using OutletFn = std::function<bool(NSObject* self, NSObject* value)>;
struct ClassInfo {
    std::string name, superName;
    std::function<NSObject*()> make;
    std::map<SEL, ActionFn> actions;
    std::map<std::string, OutletFn> outlets;
};
ClassInfo* FindClass(const std::string& name);
ClassInfo& DeclareClass(const std::string& name, const std::string& superName, std::function<NSObject*()> make);
// The action of a class or its superclasses; empty when none.
ActionFn FindAction(const std::string& className, SEL sel);
OutletFn FindOutlet(const std::string& className, const std::string& outlet);

template <class T>
T* NilOf();

} // namespace vardo::ak

class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;

    // Two-step creation as the programs write it: `T::alloc()->init()`.
    virtual NSObject* init() { return this; }
    NSObject* retain();
    void release();
    NSObject* autorelease();
    NSUInteger retainCount() const { return fRefs.load(); }
    // Called when the last reference goes; the default frees the object.
    virtual void dealloc();

    virtual void awakeFromNib() {}
    // The class name the registry knows this object by ("NSObject" when not registered).
    virtual const char* className() const { return "NSObject"; }
    BOOL respondsToSelector(SEL sel) const;
    // Sends a registered action or one-argument selector; NO when the class has none.
    BOOL performSelector(SEL sel, NSObject* argument);
    void performSelectorOnMainThread(SEL sel, NSObject* argument, BOOL waitUntilDone);

    // The shared inert object that stands for nil in handles of this class.
    bool isNil() const { return fNil; }

protected:
    // A setter carried to the main thread in call order (directly on it). Nothing for nil.
    template <class F>
    void Tell(F&& f) const {
        if (fNil)
            return;
        if (vardo::ak::IsMainThread()) {
            f();
            return;
        }
        auto* self = const_cast<NSObject*>(this);
        self->retain();
        vardo::ak::PostToMain([self, f = std::forward<F>(f)]() mutable {
            f();
            self->release();
        });
    }
    // A getter or an ordering call, run on the main thread while the caller waits; nil answers
    // the default value (0, NO, nil).
    template <class F>
    auto Ask(F&& f) const -> decltype(f()) {
        using R = decltype(f());
        if (fNil) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return vardo::ak::CallOnMain(std::forward<F>(f));
    }

private:
    template <class T>
    friend T* vardo::ak::NilOf();
    std::atomic<NSUInteger> fRefs{1};
    bool fNil = false;
};

namespace vardo::ak {
template <class T>
T* NilOf() {
    static T* nil = [] {
        T* n = new T;
        n->fNil = true;
        return n;
    }();
    return nil;
}
} // namespace vardo::ak

// The one handle objects are held in. It keeps a reference; a message through an empty handle
// reaches the class's inert nil object, so it does nothing and answers 0, NO or nil.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes a new reference to p.
    Ref(T* p) : fPtr(p) {
        if (fPtr)
            fPtr->retain();
    }
    template <class U, class = std::enable_if_t<std::is_base_of_v<T, U>>>
    Ref(const Ref<U>& o) : Ref(o.get()) {}
    Ref(const Ref& o) : Ref(o.fPtr) {}
    Ref(Ref&& o) noexcept : fPtr(std::exchange(o.fPtr, nullptr)) {}
    ~Ref() {
        if (fPtr)
            fPtr->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(fPtr, o.fPtr);
        return *this;
    }
    // Takes over the reference of a freshly made object (alloc/init, copy).
    static Ref adopt(T* p) {
        Ref r;
        r.fPtr = p;
        return r;
    }
    T* operator->() const { return fPtr ? fPtr : vardo::ak::NilOf<T>(); }
    T& operator*() const { return *operator->(); }
    T* get() const { return fPtr; }
    explicit operator bool() const { return fPtr != nullptr; }
    bool operator==(const Ref& o) const { return fPtr == o.fPtr; }
    bool operator==(std::nullptr_t) const { return fPtr == nullptr; }

private:
    T* fPtr = nullptr;
};

template <class T, class U>
Ref<T> ref_cast(const Ref<U>& r) {
    return Ref<T>(dynamic_cast<T*>(r.get()));
}

// Makes an object of class T and sends it init, as `[[T alloc] init]`.
template <class T>
Ref<T> New() {
    T* t = new T;
    t->init();
    return Ref<T>::adopt(t);
}

// Registers class T under its name, with its actions and outlets, for nibs and selectors.
template <class T>
class RegisterClass {
public:
    RegisterClass(const char* name, const char* superName = "NSObject")
        : fInfo(vardo::ak::DeclareClass(name, superName, [] { return static_cast<NSObject*>(new T); })) {}
    RegisterClass& action(const char* selector, void (T::*method)(NSObject* sender)) {
        fInfo.actions[sel_registerName(selector)] = [method](NSObject* self, NSObject* arg) {
            (static_cast<T*>(self)->*method)(arg);
        };
        return *this;
    }
    RegisterClass& action(const char* selector, void (T::*method)()) {
        fInfo.actions[sel_registerName(selector)] = [method](NSObject* self, NSObject*) {
            (static_cast<T*>(self)->*method)();
        };
        return *this;
    }
    template <class U>
    RegisterClass& outlet(const char* name, Ref<U> T::*field) {
        fInfo.outlets[name] = [field](NSObject* self, NSObject* value) {
            U* u = dynamic_cast<U*>(value);
            if (value && !u)
                return false;
            static_cast<T*>(self)->*field = Ref<U>(u);
            return true;
        };
        return *this;
    }

private:
    vardo::ak::ClassInfo& fInfo;
};

// Each thread's pool; objects autoreleased on a thread without one are released at once by
// the next pool's end or leak as they would on the original (a warning is logged).
class NSAutoreleasePool : public NSObject {
public:
    NSAutoreleasePool* init() override;
    void dealloc() override;
    static void addObject(NSObject* object);
    const char* className() const override { return "NSAutoreleasePool"; }

private:
    NSAutoreleasePool* fOuter = nullptr;
    std::vector<NSObject*> fObjects;
};
