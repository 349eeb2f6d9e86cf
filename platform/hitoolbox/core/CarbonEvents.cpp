/*
 * Delivers events to the handlers installed on targets and keeps one queue of posted events. A
 * send takes a snapshot of the target's matching handlers, and Walk runs them newest first, then
 * the target's standard handler, then does the same for each parent until something answers other
 * than eventNotHandledErr. Handlers live in a table under numbers, so one removed in the middle of
 * a walk is simply not found. Walk gives up its hold on the shared lock before it calls a handler,
 * which may therefore install, remove or send in turn. ReceiveNextEvent only hands out queued
 * events; sending them on is the caller's work.
 */
#include "hitoolbox/CarbonEvents.h"

#include "toolbox/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

struct OpaqueEventRef {
    // The creator holds the first reference; the queue and a running dispatch each add their own.
    std::atomic<int> refs{1};
    UInt32 eventClass = 0;
    UInt32 kind = 0;
    EventTime when = 0;
    EventAttributes attributes = 0;
    struct Param {
        EventParamType type;
        std::vector<UInt8> bytes;
    };
    std::map<EventParamName, Param> params;
    // True while the event sits in the queue, which is how a second post of the same event is
    // refused.
    bool queued = false;
};

struct OpaqueEventTargetRef {
    vardo::hit::TargetHooks hooks;
    // Numbers into the handler table rather than pointers, so an entry can vanish while a walk
    // still holds its number.
    std::vector<uint64_t> handlers;  // oldest first
    bool alive = true;
};

// One step of a dispatch: where in which target's chain the walk stands. A handler that calls
// CallNextEventHandler consumes the rest of the walk, so the outer loop must not run it again.
struct OpaqueEventHandlerCallRef {
    EventTargetRef target;
    // Fixed when the walk reaches the target: a handler installed during the dispatch does not run
    // for this event on that target.
    std::vector<uint64_t> snapshot;
    size_t next = 0;
    bool standardDone = false;
    bool consumed = false;
    // What the rest of the walk answered, used when the handler that ran it passes.
    OSStatus consumedResult = eventNotHandledErr;
};

struct OpaqueEventQueueRef {
    int unused = 0;
};

namespace {

struct HandlerEntry {
    EventTargetRef target;
    EventHandlerUPP proc;
    std::vector<EventTypeSpec> types;
    void* userData;
};

struct State {
    std::recursive_mutex lock;
    std::unordered_map<uint64_t, HandlerEntry> handlers;
    // Starts at 1 because the number itself becomes the handler reference, and 0 would look like
    // NULL. It only grows, so an old reference cannot name a newer handler.
    uint64_t nextID = 1;
    std::function<EventTargetRef()> focusProvider;
    std::function<EventTargetRef(EventRef)> router;
    std::function<void()> quitHook;
    std::function<void()> pump;
    std::function<OSStatus(EventRef)> appStandard;
    // Highest priority first. Each entry owns one reference to its event.
    std::deque<std::pair<EventPriority, EventRef>> queue;
    std::vector<EventTargetRef> disposed;  // kept so stale references stay harmless
};

State& S() {
    // Never destroyed, so calls made while the process is shutting down still find it.
    static State* s = new State;
    return *s;
}

// A handler installed with no types matches nothing.
bool Matches(const HandlerEntry& h, EventRef e) {
    for (const EventTypeSpec& t : h.types)
        if (t.eventClass == e->eventClass && t.eventKind == e->kind)
            return true;
    return false;
}

// The last resort for events that reach the application target. An installed standard handler is
// asked first, and the built-in quit behaviour below applies only when it passes.
OSStatus ApplicationStandard(EventRef e) {
    if (S().appStandard) {
        OSStatus r = S().appStandard(e);
        if (r != eventNotHandledErr)
            return r;
    }
    if (e->eventClass == kEventClassCommand && e->kind == kEventCommandProcess) {
        HICommand cmd{};
        if (GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd,
                              nullptr, &cmd) == noErr &&
            cmd.commandID == kHICommandQuit) {
            // The quit command becomes a quit event sent to the application target, so the
            // program's own quit handlers get their chance. If they all pass, the event comes back
            // to this function and reaches the branch below.
            EventRef quit = nullptr;
            CreateEvent(nullptr, kEventClassApplication, kEventAppQuit, GetCurrentEventTime(), 0,
                        &quit);
            OSStatus r = SendEventToEventTarget(quit, GetApplicationEventTarget());
            ReleaseEvent(quit);
            return r;
        }
    }
    if (e->eventClass == kEventClassApplication && e->kind == kEventAppQuit) {
        std::function<void()> hook;
        {
            std::lock_guard<std::recursive_mutex> g(S().lock);
            // Copied under the lock and called after this hold on it ends, so the hook may install
            // another one without destroying the function being run.
            hook = S().quitHook;
        }
        if (hook)
            hook();
        else
            QuitApplicationEventLoop();
        return noErr;
    }
    return eventNotHandledErr;
}

// An installed router decides alone, and even its null answer is final. Without one, keyboard,
// text, command and menu events go to the user focus and the rest to the application.
EventTargetRef RouteFromDispatcher(EventRef e) {
    if (S().router)
        return S().router(e);
    switch (e->eventClass) {
    case kEventClassKeyboard:
    case kEventClassTextInput:
    case kEventClassCommand:
    case kEventClassMenu:
        return GetUserFocusEventTarget();
    default:
        return GetApplicationEventTarget();
    }
}

OSStatus DispatcherStandard(EventRef e) {
    EventTargetRef to = RouteFromDispatcher(e);
    // A route back to the dispatcher would send the event round without end, so it counts as
    // unhandled.
    if (!to || to == GetEventDispatcherTarget())
        return eventNotHandledErr;
    return SendEventToEventTarget(e, to);
}

EventTargetRef MakeStatic(vardo::hit::TargetHooks hooks) {
    auto* t = new OpaqueEventTargetRef;
    t->hooks = std::move(hooks);
    return t;
}

std::vector<uint64_t> Snapshot(EventTargetRef t, EventRef e) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    std::vector<uint64_t> ids;
    // The list is oldest first, so reading it backwards puts the latest handler in front: with 3,
    // 5 and 8 installed and 5 not matching, the result is 8, 3.
    for (auto it = t->handlers.rbegin(); it != t->handlers.rend(); ++it) {
        auto h = S().handlers.find(*it);
        if (h != S().handlers.end() && Matches(h->second, e))
            ids.push_back(*it);
    }
    return ids;
}

// Runs the rest of the walk from `call`: the remaining handlers of its target, the target's
// standard handler, then each parent target in turn.
OSStatus Walk(OpaqueEventHandlerCallRef& call, EventRef e) {
    for (;;) {
        while (call.next < call.snapshot.size()) {
            // The position moves on before the call. CallNextEventHandler copies this record from
            // inside the handler, and its copy must start at the following handler, not at the
            // same one again.
            uint64_t id = call.snapshot[call.next++];
            HandlerEntry entry;
            {
                std::lock_guard<std::recursive_mutex> g(S().lock);
                auto h = S().handlers.find(id);
                if (h == S().handlers.end())
                    continue;  // removed, or its target died, since the walk began
                // A copy, because the handler may remove itself or dispose its target, which
                // erases the table entry while it is still running.
                entry = h->second;
            }
            // Cleared for each handler, so the flag speaks only of the one about to run.
            call.consumed = false;
            OSStatus r = entry.proc(&call, e, entry.userData);
            if (call.consumed) {
                // The handler ran the rest itself; its own answer wins unless it passed.
                return r != eventNotHandledErr ? r : call.consumedResult;
            }
            if (r != eventNotHandledErr)
                return r;
        }
        if (!call.standardDone) {
            call.standardDone = true;
            std::function<OSStatus(EventRef)> standard;
            // Copied for the same reason as the handler entry: disposing the target clears its
            // hooks, and that must not destroy a function that is running.
            if (call.target->alive)
                standard = call.target->hooks.standard;
            if (standard) {
                OSStatus r = standard(e);
                if (r != eventNotHandledErr)
                    return r;
            }
        }
        // Asked only after the target's own handlers have run, so a parent changed by them counts.
        // A target disposed meanwhile has no hooks left and the walk ends there. Parents must not
        // form a loop, since only an answer or the lack of a live parent ends the climb.
        EventTargetRef parent = nullptr;
        if (call.target->alive && call.target->hooks.parent)
            parent = call.target->hooks.parent();
        if (!parent || !parent->alive)
            return eventNotHandledErr;
        call.target = parent;
        // Matching is done afresh for each target, so the parent's list reflects what is installed
        // at this moment.
        call.snapshot = Snapshot(parent, e);
        call.next = 0;
        call.standardDone = false;
    }
}

} // namespace

// --- events

OSStatus CreateEvent(void*, UInt32 eventClass, UInt32 kind, EventTime when, EventAttributes flags,
                     EventRef* outEvent) {
    if (!outEvent)
        return paramErr;
    auto* e = new OpaqueEventRef;
    e->eventClass = eventClass;
    e->kind = kind;
    // A time of 0 stands for now.
    e->when = when == 0 ? GetCurrentEventTime() : when;
    e->attributes = flags;
    *outEvent = e;
    return noErr;
}

EventRef RetainEvent(EventRef event) {
    if (event)
        event->refs.fetch_add(1);
    return event;
}

void ReleaseEvent(EventRef event) {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    if (event && event->refs.fetch_sub(1) == 1)
        delete event;
}

UInt32 GetEventClass(EventRef event) { return event ? event->eventClass : 0; }
UInt32 GetEventKind(EventRef event) { return event ? event->kind : 0; }
EventTime GetEventTime(EventRef event) { return event ? event->when : 0; }

OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, UInt32 size,
                           const void* data) {
    // A size of 0 is allowed with null data and stores a parameter that exists but is empty.
    if (!event || (size && !data))
        return paramErr;
    // Setting a name again replaces both its type and its bytes. The data is copied as plain
    // bytes: the caller's buffer may go away, but a reference stored in it is not retained and
    // must outlive its use through the event.
    auto& p = event->params[name];
    p.type = type;
    p.bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, UInt32 bufferSize, UInt32* outActualSize,
                           void* outData) {
    if (!event)
        return paramErr;
    auto it = event->params.find(name);
    if (it == event->params.end())
        return eventParameterNotFoundErr;
    const auto& p = it->second;
    // Same-size integer types read each other; any other pair cannot be coerced.
    auto integral = [](EventParamType t) {
        return t == typeUInt32 || t == typeSInt32;
    };
    // The wildcard accepts whatever is stored. On a mismatch nothing is written to the outputs.
    if (desiredType != typeWildCard && desiredType != p.type &&
        !(integral(desiredType) && integral(p.type)))
        return errAECoercionFail;
    if (outActualType)
        *outActualType = p.type;
    // The full stored size, even when the buffer is smaller: a 12-byte parameter read into 8 bytes
    // copies 8, reports 12 and still answers noErr. Passing no buffer is the way to ask for the
    // size first.
    if (outActualSize)
        *outActualSize = static_cast<UInt32>(p.bytes.size());
    if (outData && bufferSize)
        std::memcpy(outData, p.bytes.data(), std::min<size_t>(bufferSize, p.bytes.size()));
    return noErr;
}

// Seconds, from the same clock that ReceiveNextEvent times its waiting by.
EventTime GetCurrentEventTime() {
    return std::chrono::duration<double>(vardo::MonotonicNow()).count();
}

// --- targets

EventTargetRef GetApplicationEventTarget() {
    // Has no parent, so a walk that climbs to it ends with ApplicationStandard.
    static EventTargetRef app = MakeStatic({nullptr, ApplicationStandard, nullptr, 'appl'});
    return app;
}

EventTargetRef GetEventDispatcherTarget() {
    // Handlers installed on the dispatcher see an event before it is routed; only when they pass
    // does DispatcherStandard send it on to the focus or the application.
    static EventTargetRef dispatcher = MakeStatic({nullptr, DispatcherStandard, nullptr, 'disp'});
    return dispatcher;
}

EventTargetRef GetUserFocusEventTarget() {
    std::function<EventTargetRef()> provider;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        provider = S().focusProvider;
    }
    EventTargetRef t = provider ? provider() : nullptr;
    // With no provider, or none that names a focus, the application target stands in, so the
    // answer is never null.
    return t ? t : GetApplicationEventTarget();
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData,
                             EventHandlerRef* outRef) {
    if (!target || !handler || numTypes < 0 || (numTypes > 0 && !list))
        return paramErr;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    // A disposed target takes no new handlers, since its disposal has already cleared the table of
    // them.
    if (!target->alive)
        return paramErr;
    uint64_t id = S().nextID++;
    // The type list is copied, so the caller's array need not last. The user data is kept as the
    // bare pointer and must stay valid until the handler is removed.
    HandlerEntry h{target, handler, std::vector<EventTypeSpec>(list, list + numTypes), userData};
    S().handlers.emplace(id, std::move(h));
    target->handlers.push_back(id);
    if (outRef)
        *outRef = reinterpret_cast<EventHandlerRef>(static_cast<uintptr_t>(id));
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
    uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
    std::lock_guard<std::recursive_mutex> g(S().lock);
    auto it = S().handlers.find(id);
    if (it == S().handlers.end())
        return noErr;  // its target is gone, or it was removed before
    // The target's record can be reached even late, because targets are not freed. Both places
    // must drop the number: the target's list and the table.
    auto& list = it->second.target->handlers;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
    S().handlers.erase(it);
    return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event) {
    if (!callRef || !event)
        return paramErr;
    // Runs the rest on a copy and then records the outcome in the original, where the outer Walk
    // finds it once the handler returns.
    OpaqueEventHandlerCallRef rest = *callRef;
    OSStatus r = Walk(rest, event);
    callRef->consumed = true;
    callRef->consumedResult = r;
    return r;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
    if (!event || !target)
        return paramErr;
    if (!target->alive)
        return eventNotHandledErr;
    // Keeps the event alive through the walk even if a handler releases the sender's reference.
    RetainEvent(event);
    OpaqueEventHandlerCallRef call;
    call.target = target;
    call.snapshot = Snapshot(target, event);
    OSStatus r;
    try {
        r = Walk(call, event);
    } catch (...) {
        // Handlers are C entry points; one that throws anyway must not unwind the sender.
        r = eventInternalErr;
    }
    ReleaseEvent(event);
    return r;
}

// Sends the command at once to the user focus instead of queueing it, so the answer is that of
// whoever handled it, or eventNotHandledErr when nobody did.
OSStatus ProcessHICommand(const HICommand* command) {
    if (!command)
        return paramErr;
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof *command, command);
    OSStatus r = SendEventToEventTarget(e, GetUserFocusEventTarget());
    ReleaseEvent(e);
    return r;
}

// --- queue

EventQueueRef GetMainEventQueue() {
    // Only a handle: the events themselves are in the shared state, and the calls below work on
    // that one queue whichever handle they are given.
    static OpaqueEventQueueRef q;
    return &q;
}

EventQueueRef GetCurrentEventQueue() { return GetMainEventQueue(); }

OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority) {
    if (!queue || !event)
        return paramErr;
    std::lock_guard<std::recursive_mutex> g(S().lock);
    if (event->queued)
        return eventAlreadyPostedErr;
    event->queued = true;
    // The queue takes its own reference, so the poster still releases the one it holds.
    RetainEvent(event);
    auto& q = S().queue;
    // Higher priorities go before lower ones; equal ones keep their order.
    auto pos = std::find_if(q.begin(), q.end(), [&](auto& p) { return p.first < priority; });
    // With priorities 2, 1, 1 queued, another 2 goes in second place and another 1 at the end.
    q.insert(pos, {priority, event});
    return noErr;
}

UInt32 GetNumEventsInQueue(EventQueueRef) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    return static_cast<UInt32>(S().queue.size());
}

OSStatus FlushEventQueue(EventQueueRef) {
    std::deque<std::pair<EventPriority, EventRef>> q;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        // Emptied in one step, so the events are released, and perhaps deleted, after the lock is
        // given up.
        q.swap(S().queue);
    }
    for (auto& p : q) {
        p.second->queued = false;
        ReleaseEvent(p.second);
    }
    return noErr;
}

namespace {

// Looks from the front, so the match is the oldest event of the highest matching priority. No
// types at all means any event. Whether it is pulled or left in place, the caller receives a
// reference it must release.
EventRef TakeQueued(ItemCount numTypes, const EventTypeSpec* list, bool pull) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    auto& q = S().queue;
    for (auto it = q.begin(); it != q.end(); ++it) {
        EventRef e = it->second;
        bool ok = numTypes == 0;
        for (ItemCount i = 0; i < numTypes && !ok; ++i)
            ok = list[i].eventClass == e->eventClass && list[i].eventKind == e->kind;
        if (!ok)
            continue;
        if (pull) {
            q.erase(it);
            e->queued = false;
            return e;  // the queue's reference goes to the caller
        }
        return RetainEvent(e);
    }
    return nullptr;
}

} // namespace

OSStatus ReceiveNextEvent(ItemCount numTypes, const EventTypeSpec* list, EventTimeout timeout,
                          Boolean pullEvent, EventRef* outEvent) {
    if (!outEvent || numTypes < 0 || (numTypes > 0 && !list))
        return paramErr;
    *outEvent = nullptr;
    auto start = vardo::MonotonicNow();
    for (;;) {
        std::function<void()> pump;
        {
            std::lock_guard<std::recursive_mutex> g(S().lock);
            // Fetched again on each turn, so a pump replaced while waiting takes effect.
            pump = S().pump;
        }
        // Runs before the first look at the queue, so even a timeout of 0 picks up events the pump
        // has just posted.
        if (pump)
            pump();
        if (EventRef e = TakeQueued(numTypes, list, pullEvent)) {
            *outEvent = e;
            return noErr;
        }
        // A negative timeout waits without limit as long as there is a pump. A timeout of 0 makes
        // exactly one round.
        if (timeout >= 0) {
            double waited = std::chrono::duration<double>(vardo::MonotonicNow() - start).count();
            if (waited >= timeout)
                return eventLoopTimedOutErr;
        }
        if (!pump)
            return eventLoopTimedOutErr;  // nothing could ever arrive
    }
}

namespace vardo::hit {

EventTargetRef NewEventTarget(TargetHooks hooks) { return MakeStatic(std::move(hooks)); }

void DisposeEventTarget(EventTargetRef target) {
    if (!target)
        return;
    {
        std::lock_guard<std::recursive_mutex> g(S().lock);
        // Erasing the entries is what stops a walk in progress: the numbers in its snapshot no
        // longer lead to anything.
        for (uint64_t id : target->handlers)
            S().handlers.erase(id);
        target->handlers.clear();
        target->alive = false;
        S().disposed.push_back(target);
    }
    // A dispatch may still stand on this target; it reads only `alive` from now on. The
    // record itself is kept small and never reused, so stale references stay harmless.
    target->hooks = TargetHooks{};
}

// Points into the target itself, so changes apply from the next time a walk reads the hooks.
// Disposal resets them to empty.
TargetHooks* GetTargetHooks(EventTargetRef target) { return target ? &target->hooks : nullptr; }

// An empty function takes the provider away and makes the application target the focus again.
void SetUserFocusProvider(std::function<EventTargetRef()> provider) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().focusProvider = std::move(provider);
}

void SetDispatcherRouter(std::function<EventTargetRef(EventRef)> router) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().router = std::move(router);
}

void SetApplicationQuitHook(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().quitHook = std::move(hook);
}

// The pump is what lets ReceiveNextEvent wait; with an empty one that call looks at the queue once
// and gives up.
void SetEventPump(std::function<void()> pump) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().pump = std::move(pump);
}

// The handler should answer eventNotHandledErr for what it does not want, or the built-in handling
// of quit is not reached.
void SetApplicationStandardHandler(std::function<OSStatus(EventRef)> handler) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().appStandard = std::move(handler);
}

// Counts handlers of every event type; a null or disposed target has 0.
size_t CountEventHandlers(EventTargetRef target) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    return target ? target->handlers.size() : 0;
}

// Like ProcessHICommand, but to a target of the caller's choice and with the menu item the command
// came from. A null target answers paramErr, and the event is released all the same.
OSStatus SendCommand(EventTargetRef target, UInt32 commandID, UInt32 attributes, MenuRef menu,
                     MenuItemIndex item) {
    HICommand cmd{};
    cmd.attributes = attributes;
    cmd.commandID = commandID;
    cmd.menu.menuRef = menu;
    cmd.menu.menuItemIndex = item;
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof cmd, &cmd);
    OSStatus r = SendEventToEventTarget(e, target);
    ReleaseEvent(e);
    return r;
}

} // namespace vardo::hit
