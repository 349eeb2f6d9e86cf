// Handler chains, propagation, the command path and the queue, without any toolkit.
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/EventRecord.h"

#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vardo::hit::TargetHooks;

namespace {

// Handlers at different targets append to one shared list, so it shows their order across the
// whole chain.
struct Log {
    std::vector<std::string> calls;
};

// A handler's behaviour is given by its user data: a name, what it answers, and whether it
// calls the next handler first.
struct Behaviour {
    Log* log;
    std::string name;
    OSStatus answer;
    bool callNextFirst = false;
    // Starts at 1, which is neither noErr nor eventNotHandledErr, so a CallNextEventHandler that
    // was not made can be told from its answers.
    OSStatus nextResult = 1;  // what CallNextEventHandler answered
};

// The name is logged after the nested call returns. A handler with callNextFirst therefore appears
// behind the handlers it let run.
OSStatus Recorder(EventHandlerCallRef call, EventRef event, void* data) {
    auto* b = static_cast<Behaviour*>(data);
    if (b->callNextFirst)
        b->nextResult = CallNextEventHandler(call, event);
    b->log->calls.push_back(b->name);
    return b->answer;
}

const EventTypeSpec kCommand = {kEventClassCommand, kEventCommandProcess};

OSStatus SendTestCommand(EventTargetRef t, UInt32 id = 'test') {
    return vardo::hit::SendCommand(t, id, 0);
}

// control -> pane -> window -> application, each a plain target of the core.
struct Tree {
    // Each target finds its parent through its first hook, which is called to get the parent
    // rather than storing it as a plain value.
    EventTargetRef window, pane, control;
    Tree() {
        window = vardo::hit::NewEventTarget({[] { return GetApplicationEventTarget(); }, nullptr,
                                             nullptr, 'wind'});
        // A local copy is captured by value, so the hook holds the parent target itself and does
        // not depend on the Tree object.
        EventTargetRef w = window;
        pane = vardo::hit::NewEventTarget({[w] { return w; }, nullptr, nullptr, 'ctrl'});
        EventTargetRef p = pane;
        control = vardo::hit::NewEventTarget({[p] { return p; }, nullptr, nullptr, 'ctrl'});
    }
    // Children go before their parents, so no live target is left with a hook that returns a
    // disposed one.
    ~Tree() {
        vardo::hit::DisposeEventTarget(control);
        vardo::hit::DisposeEventTarget(pane);
        vardo::hit::DisposeEventTarget(window);
    }
};

// Walks the same five handlers with different answers. In the third row both control handlers pass
// and the pane answers noErr, so window and application are not reached and the sender gets noErr.
TEST(EventChains, NewestFirstThenParentsAndResults) {
    // Each row: the answers of (older on control, newer on control, pane, window, application)
    // and which of them run.
    struct Row {
        OSStatus older, newer, pane, window, app;
        std::vector<std::string> expected;
        OSStatus result;
    };
    // Short for "pass": the one answer in this table that lets the walk go on.
    const OSStatus P = eventNotHandledErr;
    const std::vector<Row> rows = {
        {P, 0, P, P, P, {"newer"}, noErr},
        {0, P, P, P, P, {"newer", "older"}, noErr},
        {P, P, 0, P, P, {"newer", "older", "pane"}, noErr},
        {P, P, P, P, 0, {"newer", "older", "pane", "window", "app"}, noErr},
        {P, P, P, P, P, {"newer", "older", "pane", "window", "app"}, P},
        // Any other status stops the walk and goes back to the sender.
        {P, -50, P, P, P, {"newer"}, -50},
    };
    for (const Row& row : rows) {
        // A new tree, log and set of behaviours for each row keeps calls from one row out of the
        // next.
        Tree tree;
        Log log;
        Behaviour older{&log, "older", row.older}, newer{&log, "newer", row.newer},
            pane{&log, "pane", row.pane}, window{&log, "window", row.window},
            app{&log, "app", row.app};
        EventHandlerRef refs[5];
        // Installation order is what the test depends on: older goes in first, so newer is
        // expected to run before it.
        ASSERT_EQ(InstallEventHandler(tree.control, Recorder, 1, &kCommand, &older, &refs[0]), 0);
        InstallEventHandler(tree.control, Recorder, 1, &kCommand, &newer, &refs[1]);
        InstallEventHandler(tree.pane, Recorder, 1, &kCommand, &pane, &refs[2]);
        InstallEventHandler(tree.window, Recorder, 1, &kCommand, &window, &refs[3]);
        InstallApplicationEventHandler(Recorder, 1, &kCommand, &app, &refs[4]);
        EXPECT_EQ(SendTestCommand(tree.control), row.result);
        EXPECT_EQ(log.calls, row.expected);
        // The application target outlives the row. Its handler would otherwise run in the next row
        // with a pointer to a Behaviour that no longer exists.
        for (auto r : refs)
            RemoveEventHandler(r);
    }
}

// The layout manager's bounds handler is installed after the window's own one, which reports
// the event handled: only the newest-first order lets both work.
TEST(EventChains, LaterHandlerRunsBeforeOneThatConsumes) {
    Tree tree;
    Log log;
    const EventTypeSpec bounds = {kEventClassWindow, kEventWindowBoundsChanged};
    Behaviour windowOwn{&log, "window", noErr}, layout{&log, "layout", eventNotHandledErr};
    EventHandlerRef a, b;
    InstallEventHandler(tree.window, Recorder, 1, &bounds, &windowOwn, &a);
    InstallEventHandler(tree.window, Recorder, 1, &bounds, &layout, &b);
    EventRef e;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowBoundsChanged, 0, 0, &e);
    // The layout handler passes and the window's own one then answers noErr. In the opposite order
    // the walk would stop before layout was called.
    EXPECT_EQ(SendEventToEventTarget(e, tree.window), noErr);
    ReleaseEvent(e);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"layout", "window"}));
    RemoveEventHandler(a);
    RemoveEventHandler(b);
}

// The control's handler runs the rest of the chain from inside itself. When it then passes, the
// walk must not repeat that part, and the sender still gets the noErr that the window gave.
TEST(EventChains, CallNextRunsTheRestOnceAndAnswers) {
    Tree tree;
    Log log;
    Behaviour first{&log, "control", eventNotHandledErr, true};
    Behaviour window{&log, "window", noErr};
    EventHandlerRef a, b;
    InstallEventHandler(tree.control, Recorder, 1, &kCommand, &first, &a);
    InstallEventHandler(tree.window, Recorder, 1, &kCommand, &window, &b);
    // The control's handler lets the rest run first, then passes: the window runs once only.
    EXPECT_EQ(SendTestCommand(tree.control), noErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"window", "control"}));
    // The nested call reports the window's answer to the control's handler, which replaces the
    // starting value of 1.
    EXPECT_EQ(first.nextResult, noErr);
    RemoveEventHandler(a);
    RemoveEventHandler(b);
}

TEST(EventChains, StandardHandlerAfterOwnHandlersBeforeParent) {
    Log log;
    // The second hook is the target's standard handler. It is asked once the installed handlers
    // have passed, and its noErr keeps the command from reaching the application.
    EventTargetRef w = vardo::hit::NewEventTarget(
        {[] { return GetApplicationEventTarget(); },
         [&log](EventRef) {
             log.calls.push_back("standard");
             return OSStatus(noErr);
         },
         nullptr, 'wind'});
    Behaviour own{&log, "own", eventNotHandledErr};
    EventHandlerRef r;
    InstallEventHandler(w, Recorder, 1, &kCommand, &own, &r);
    EXPECT_EQ(SendTestCommand(w), noErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"own", "standard"}));
    vardo::hit::DisposeEventTarget(w);
}

// A handler reference may outlive its target. Using one, or the disposed target itself, has a
// defined answer: removal succeeds, sending is not handled and installing gives paramErr.
TEST(EventChains, WeakHandlerReferences) {
    Log log;
    EventTargetRef t = vardo::hit::NewEventTarget({});
    Behaviour b{&log, "h", noErr};
    EventHandlerRef r;
    InstallEventHandler(t, Recorder, 1, &kCommand, &b, &r);
    EXPECT_EQ(vardo::hit::CountEventHandlers(t), 1u);
    vardo::hit::DisposeEventTarget(t);
    // Removal after the target died does nothing and succeeds; so does a second removal.
    EXPECT_EQ(RemoveEventHandler(r), noErr);
    EXPECT_EQ(RemoveEventHandler(r), noErr);
    EXPECT_EQ(SendTestCommand(t), eventNotHandledErr);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(InstallEventHandler(t, Recorder, 1, &kCommand, &b, &r), paramErr);
}

struct Killer {
    EventHandlerRef victim;
    Log* log;
};

// Removes another handler in the middle of a dispatch and then passes, so the walk must go on over
// a list that has just changed.
OSStatus RemovesTheNext(EventHandlerCallRef, EventRef, void* data) {
    auto* k = static_cast<Killer*>(data);
    k->log->calls.push_back("killer");
    RemoveEventHandler(k->victim);
    return eventNotHandledErr;
}

TEST(EventChains, HandlerRemovedDuringDispatchIsNotCalled) {
    Log log;
    EventTargetRef t = vardo::hit::NewEventTarget({});
    Behaviour victim{&log, "victim", noErr};
    // The victim's reference is filled in later, since it exists only once that handler is
    // installed.
    Killer killer{nullptr, &log};
    EventHandlerRef v, k;
    InstallEventHandler(t, Recorder, 1, &kCommand, &victim, &v);
    killer.victim = v;
    // Installed last so that it runs first; the other way round, the victim would consume the
    // command before it could be removed.
    InstallEventHandler(t, RemovesTheNext, 1, &kCommand, &killer, &k);
    // The victim would have answered noErr, so this result also shows that it did not run.
    EXPECT_EQ(SendTestCommand(t), eventNotHandledErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"killer"}));
    vardo::hit::DisposeEventTarget(t);
}

// The event has the class the handler asked for but another kind, so matching on the class alone
// would wrongly call it.
TEST(EventChains, OnlyListedKindsReachAHandler) {
    Log log;
    EventTargetRef t = vardo::hit::NewEventTarget({});
    Behaviour b{&log, "h", noErr};
    EventHandlerRef r;
    InstallEventHandler(t, Recorder, 1, &kCommand, &b, &r);
    EventRef e;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &e);
    EXPECT_EQ(SendEventToEventTarget(e, t), eventNotHandledErr);
    ReleaseEvent(e);
    EXPECT_TRUE(log.calls.empty());
    vardo::hit::DisposeEventTarget(t);
}

// --- the command path

struct BusyWindow {
    bool busy = false;
    std::vector<UInt32> handled;
};

// Handles a command while marked busy and, for 'Outr', sends 'Innr' from inside. That nested
// command comes back to this same handler before the first call has returned.
OSStatus BusyHandler(EventHandlerCallRef, EventRef e, void* data) {
    auto* w = static_cast<BusyWindow*>(data);
    HICommand cmd;
    if (GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                          &cmd) != noErr)
        return eventNotHandledErr;
    if (w->busy)
        return eventNotHandledErr;  // a nested command while one runs is passed on
    // Must be set before the nested command is sent; without the mark, 'Innr' would be recorded
    // and reported as handled.
    w->busy = true;
    w->handled.push_back(cmd.commandID);
    if (cmd.commandID == 'Outr') {
        HICommand inner{};
        inner.commandID = 'Innr';
        EXPECT_EQ(ProcessHICommand(&inner), eventNotHandledErr);
    }
    w->busy = false;
    return noErr;
}

// The focus is the control, which has no handler, nor has the pane, so the command climbs to the
// window. Only 'Outr' is recorded, because 'Innr' is turned away before the push.
TEST(CommandPath, ProcessHICommandFollowsTheFocusChain) {
    Tree tree;
    vardo::hit::SetUserFocusProvider([&] { return tree.control; });
    BusyWindow win;
    EventHandlerRef r;
    InstallEventHandler(tree.window, BusyHandler, 1, &kCommand, &win, &r);
    HICommand cmd{};
    cmd.commandID = 'Outr';
    EXPECT_EQ(ProcessHICommand(&cmd), noErr);
    EXPECT_EQ(win.handled, (std::vector<UInt32>{'Outr'}));
    // The provider refers to the local tree, so it has to be cleared before the tree goes out of
    // scope.
    vardo::hit::SetUserFocusProvider(nullptr);
    RemoveEventHandler(r);
}

TEST(CommandPath, HICommandReadsWholeAndTypesAreChecked) {
    EventRef e;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    HICommand in{};
    in.attributes = kHICommandFromMenu;
    in.commandID = 'Play';
    // An arbitrary pointer value, carried through the event and compared, not followed by the
    // test.
    in.menu.menuRef = reinterpret_cast<MenuRef>(0x1234);
    in.menu.menuItemIndex = 7;
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof in, &in);
    HICommand out{};
    UInt32 size = 0;
    EventParamType type = 0;
    EXPECT_EQ(GetEventParameter(e, kEventParamDirectObject, typeHICommand, &type, sizeof out,
                                &size, &out),
              noErr);
    EXPECT_EQ(size, sizeof(HICommand));
    EXPECT_EQ(type, typeHICommand);
    EXPECT_EQ(out.commandID, 'Play');
    EXPECT_EQ(out.menu.menuItemIndex, 7);
    EXPECT_EQ(out.menu.menuRef, in.menu.menuRef);
    Rect r;
    // The parameter exists but a command cannot be turned into a rectangle, which is a different
    // error from the missing parameter asked for next.
    EXPECT_EQ(GetEventParameter(e, kEventParamDirectObject, typeQDRectangle, nullptr, sizeof r,
                                nullptr, &r),
              errAECoercionFail);
    EXPECT_EQ(GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, 4, nullptr, &r),
              eventParameterNotFoundErr);
    // A small buffer gets only what fits.
    UInt32 attrs = 0;
    // The wildcard accepts whatever type is stored. With room for 4 bytes, the caller gets the
    // first field of the HICommand, its attributes.
    EXPECT_EQ(GetEventParameter(e, kEventParamDirectObject, typeWildCard, nullptr, sizeof attrs,
                                nullptr, &attrs),
              noErr);
    EXPECT_EQ(attrs, kHICommandFromMenu);
    ReleaseEvent(e);
}

// An unhandled quit command turns into an application quit event. The handler there sees it and
// passes, and after that the quit hook runs, once, while the command itself counts as handled.
TEST(CommandPath, QuitWithoutHandlerBecomesAppQuit) {
    int quits = 0;
    vardo::hit::SetApplicationQuitHook([&] { ++quits; });
    Log log;
    // Passes on purpose: the hook is expected to run when the handlers leave the event alone.
    Behaviour appQuit{&log, "appQuit", eventNotHandledErr};
    const EventTypeSpec q = {kEventClassApplication, kEventAppQuit};
    EventHandlerRef r;
    InstallApplicationEventHandler(Recorder, 1, &q, &appQuit, &r);
    HICommand cmd{};
    cmd.commandID = kHICommandQuit;
    EXPECT_EQ(ProcessHICommand(&cmd), noErr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"appQuit"}));
    EXPECT_EQ(quits, 1);
    // Other commands nobody handles stay unhandled and quit nothing.
    cmd.commandID = kHICommandOK;
    EXPECT_EQ(ProcessHICommand(&cmd), eventNotHandledErr);
    EXPECT_EQ(quits, 1);
    RemoveEventHandler(r);
    // The hook counts into a local variable, so it must not stay installed after the test.
    vardo::hit::SetApplicationQuitHook(nullptr);
}

// --- queue and time

TEST(EventQueue, ReceiveFiltersByKindAndPriority) {
    EventRef a, b, c;
    CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &a);
    CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &b);
    CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyUp, 0, 0, &c);
    ASSERT_EQ(PostEventToQueue(GetMainEventQueue(), a, kEventPriorityStandard), noErr);
    PostEventToQueue(GetMainEventQueue(), b, kEventPriorityStandard);
    PostEventToQueue(GetMainEventQueue(), c, kEventPriorityHigh);
    // An event can be in the queue once. The second post is refused and the count below stays at
    // 3.
    EXPECT_EQ(PostEventToQueue(GetMainEventQueue(), c, kEventPriorityHigh), eventAlreadyPostedErr);
    // The queue keeps its own reference to a posted event, so the creator can drop its own here
    // and still receive the events later.
    ReleaseEvent(a);
    ReleaseEvent(b);
    ReleaseEvent(c);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 3u);

    const EventTypeSpec keyDown = {kEventClassKeyboard, kEventRawKeyDown};
    EventRef got = nullptr;
    // The filter wins over order and priority: the key-down comes out past the earlier mouse event
    // and the high-priority key-up. Passing true takes the event off the queue and leaves the
    // caller a reference to release.
    ASSERT_EQ(ReceiveNextEvent(1, &keyDown, kEventDurationNoWait, true, &got), noErr);
    EXPECT_EQ(GetEventKind(got), kEventRawKeyDown);
    ReleaseEvent(got);
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &got), noErr);
    EXPECT_EQ(GetEventKind(got), kEventRawKeyUp);  // high priority first
    ReleaseEvent(got);
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &got), noErr);
    EXPECT_EQ(GetEventClass(got), kEventClassMouse);
    ReleaseEvent(got);
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &got),
              eventLoopTimedOutErr);
    // got still held the last released event before this call, so a timeout must have reset it.
    EXPECT_EQ(got, nullptr);
}

TEST(EventQueue, PumpRunsBeforeLookingAndTimeoutUsesTheClock) {
    vardo::ManualClock clock;
    int pumps = 0;
    // Each pump moves the clock by 100 ms, so waiting takes no real time and the number of pumps
    // shows how long the call waited. The third pump supplies the event.
    vardo::hit::SetEventPump([&] {
        ++pumps;
        clock.Advance(std::chrono::milliseconds(100));
        if (pumps == 3) {
            EventRef e;
            CreateEvent(nullptr, kEventClassMouse, kEventMouseUp, 0, 0, &e);
            PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard);
            ReleaseEvent(e);
        }
    });
    EventRef got = nullptr;
    // Even with no wait the pump runs once, which lets fresh input be found.
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &got), eventLoopTimedOutErr);
    EXPECT_EQ(pumps, 1);
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, 1.0, true, &got), noErr);
    EXPECT_EQ(pumps, 3);
    ReleaseEvent(got);
    // A wait of 0.25 s needs three pumps: after two, 0.2 s have passed, and after three, 0.3 s.
    // Together with the three before, that makes 6.
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, 0.25, true, &got), eventLoopTimedOutErr);
    EXPECT_EQ(pumps, 6);
    vardo::hit::SetEventPump(nullptr);
}

TEST(EventQueue, DispatcherRoutesKeysToFocusAndTimeIsTheClock) {
    vardo::ManualClock clock;
    clock.Advance(std::chrono::milliseconds(2500));
    EXPECT_DOUBLE_EQ(GetCurrentEventTime(), 2.5);
    Tree tree;
    vardo::hit::SetUserFocusProvider([&] { return tree.control; });
    Log log;
    Behaviour onControl{&log, "control", noErr};
    const EventTypeSpec key = {kEventClassKeyboard, kEventRawKeyDown};
    EventHandlerRef r;
    InstallEventHandler(tree.control, Recorder, 1, &key, &onControl, &r);
    EventRef e;
    // A time of 0 asks for the current time, so the event is stamped with 2.5 s from the clock.
    CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &e);
    EXPECT_DOUBLE_EQ(GetEventTime(e), 2.5);
    // The dispatcher has no handler for the key here; it passes the event to the target that the
    // focus provider returns.
    EXPECT_EQ(SendEventToEventTarget(e, GetEventDispatcherTarget()), noErr);
    ReleaseEvent(e);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"control"}));
    vardo::hit::SetUserFocusProvider(nullptr);
    RemoveEventHandler(r);
}

} // namespace

// Times become ticks of 1/60 s, rounded to the nearest: 1/120 s and a hair more is just over half
// a tick and gives 1, while 10.49 ticks give 10. Key messages hold the key code above the
// character, so code 0x31 and 'a' (0x61) give 0x3161.
TEST(EventRecordTest, ClassicRecordsOfMouseAndKeyEvents) {
    struct Row {
        const char* what;
        UInt32 eventClass, kind;
        EventTime time;
        bool keyParams, mouseParams;
        Boolean converted;
        UInt16 expectWhat;
        UInt32 message, ticks;
    } rows[] = {
        {"mouse-down", kEventClassMouse, kEventMouseDown, 2.0, false, true, true, mouseDown, 0, 120},
        {"mouse-up", kEventClassMouse, kEventMouseUp, 0.0, false, true, true, mouseUp, 0, 0},
        {"key-down", kEventClassKeyboard, kEventRawKeyDown, 1.0 / 120 + 1e-9, true, false, true, keyDown, 0x3161, 1},
        {"auto-key", kEventClassKeyboard, kEventRawKeyRepeat, 10.49 / 60, true, false, true, autoKey, 0x3161, 10},
        {"key-up", kEventClassKeyboard, kEventRawKeyUp, 3.0, true, false, true, keyUp, 0x3161, 180},
        {"mouse moved is none", kEventClassMouse, kEventMouseMoved, 1.0, false, true, false, nullEvent, 0, 0},
        {"a command is none", kEventClassCommand, kEventCommandProcess, 1.0, false, false, false, nullEvent, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EventRef e = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, r.eventClass, r.kind, r.time, 0, &e), noErr);
        const UInt32 modifiers = cmdKey | shiftKey | 0x10000;  // bits past 16 are dropped
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        if (r.keyParams) {
            const UInt32 code = 0x31;  // space bar's key code
            const char ch = 'a';
            SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof code, &code);
            SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, sizeof ch, &ch);
        }
        // Point takes v first, so this is v 300 and h 200.
        const Point global{300, 200};
        if (r.mouseParams)
            SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof global, &global);
        EventRecord rec;
        // Filling the record with a pattern exposes fields the conversion leaves unwritten. Even
        // for an event it cannot convert, what must become nullEvent.
        std::memset(&rec, 0xAB, sizeof rec);
        EXPECT_EQ(ConvertEventRefToEventRecord(e, &rec), r.converted);
        EXPECT_EQ(rec.what, r.expectWhat);
        if (r.converted) {
            EXPECT_EQ(rec.message, r.message);
            EXPECT_EQ(rec.when, r.ticks);
            EXPECT_EQ(rec.modifiers, UInt16(cmdKey | shiftKey));
            // Key events were given no mouse location, and their record is expected to hold 0,0
            // rather than the fill pattern.
            EXPECT_EQ(rec.where.v, r.mouseParams ? 300 : 0);
            EXPECT_EQ(rec.where.h, r.mouseParams ? 200 : 0);
        }
        ReleaseEvent(e);
    }
    // A null event is answered with false, and the null record beside it must not be written to.
    EXPECT_FALSE(ConvertEventRefToEventRecord(nullptr, nullptr));
}
