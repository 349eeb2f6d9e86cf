/*
 * Receives Apple events from the session bus, queues them, runs their handlers and sends events to
 * other programs. Bus events, events a program sends itself, the launch event and the quit made
 * from a signal share one queue. A source on the main run loop takes one out, calls the handler
 * registered for its class and ID, and hands the reply to a waiting sender. gMutex guards the
 * queue, the handler table and the hooks, and is released before a handler or hook is called.
 * AEStartApplication sets up the bus object and name, then queues the launch event and connects
 * the signals.
 */
#include "appleevents/AEInternal.h"
#include "appleevents/AppleEvents.h"

#include "corefoundation/CFRunLoop.h"
#include "corefoundation/SessionBus.h"
#include "files/Files.h"
#include "toolbox/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <mutex>

using vardo::ae::MakeDesc;
using vardo::ae::NodeOf;
using vardo::ae::PlainNode;

namespace {

constexpr const char* kObjectPath = "/com/vardo/AppleEvent";
constexpr const char* kInterface = "com.vardo.AppleEvent";
constexpr size_t kMaxLaunchEvent = 1 << 20;

struct Incoming {
    AENode event;
    pid_t pid = 0;
    // Answers the sender (status, serialised reply); empty for no-reply and self-sent events.
    std::function<void(int32_t, std::vector<UInt8>)> done;
};

struct ProcessSerialNumberRaw {
    UInt32 high;
    UInt32 low;
};

std::mutex gMutex;
std::map<std::pair<UInt32, UInt32>, std::pair<AEEventHandlerUPP, long>> gHandlers;
std::deque<Incoming> gQueue;
CFRunLoopSourceRef gSource = nullptr;
bool gHandling = false;
std::atomic<OSType> gSignature{0};
OSErr (*gUnhandled)(const AppleEvent*) = nullptr;
void (*gTermination)() = nullptr;

void Perform(void*) { vardo::AEProcessQueuedEvent(); }

CFRunLoopSourceRef Source() {
    static std::once_flag once;
    std::call_once(once, [] {
        CFRunLoopSourceContext ctx{};
        ctx.perform = Perform;
        gSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        CFRunLoopAddSource(CFRunLoopGetMain(), gSource, kCFRunLoopCommonModes);
    });
    return gSource;
}

// The event must be in the queue before the signal, or the source could fire, find nothing and use
// the signal up. Signalling alone does not wake a sleeping run loop, and the caller may be on
// another thread, hence the wake-up.
void Enqueue(Incoming in) {
    CFRunLoopSourceRef src = Source();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gQueue.push_back(std::move(in));
    }
    CFRunLoopSourceSignal(src);
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

UInt32 AttrCode(const AENode& event, AEKeyword key) {
    for (auto& [k, v] : event.attrs)
        if (k == key && v.data.size() == 4) {
            UInt32 c;
            std::memcpy(&c, v.data.data(), 4);
            return c;
        }
    return 0;
}

const AENode* Attr(const AENode& event, AEKeyword key) {
    for (auto& [k, v] : event.attrs)
        if (k == key)
            return &v;
    return nullptr;
}

void SetAttr(AENode& event, AEKeyword key, AENode value) {
    for (auto& [k, v] : event.attrs)
        if (k == key) {
            v = std::move(value);
            return;
        }
    event.attrs.emplace_back(key, std::move(value));
}

AENode SelfAddress() {
    ProcessSerialNumberRaw psn{0, UInt32(getpid())};
    return PlainNode(typeProcessSerialNumber, &psn, sizeof psn);
}

bool IsSelfAddressed(const AENode& event) {
    const AENode* addr = Attr(event, keyAddressAttr);
    if (!addr)
        return false;
    if (addr->type == typeProcessSerialNumber && addr->data.size() == 8) {
        ProcessSerialNumberRaw psn;
        std::memcpy(&psn, addr->data.data(), 8);
        return psn.high == 0 && (psn.low == 2 || psn.low == UInt32(getpid()));
    }
    if (addr->type == typeApplSignature && addr->data.size() == 4) {
        OSType sig;
        std::memcpy(&sig, addr->data.data(), 4);
        // An event addressed to signature 0 must not match while gSignature is still 0, so zero is
        // ruled out first.
        return sig != 0 && sig == gSignature.load();
    }
    if (addr->type == typeKernelProcessID && addr->data.size() == 4) {
        pid_t pid;
        std::memcpy(&pid, addr->data.data(), 4);
        return pid == getpid();
    }
    return false;
}

// Takes one Send call off the bus, checks it and queues it. The answer goes out later, once the
// handler has run, so the message is kept alive in done; returning 1 tells sd-bus that the call is
// taken care of.
int MethodSend(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t cls = 0, eid = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    auto answer = [m](int32_t status, const std::vector<UInt8>& reply) {
        if (!sd_bus_message_get_expect_reply(m))
            return;
        sd_bus_message* r = nullptr;
        if (sd_bus_message_new_method_return(m, &r) >= 0 && sd_bus_message_append(r, "i", status) >= 0 &&
            sd_bus_message_append_array(r, 'y', reply.data(), reply.size()) >= 0)
            sd_bus_send(nullptr, r, nullptr);
        sd_bus_message_unref(r);
    };
    if (sd_bus_message_read(m, "uu", &cls, &eid) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) {
        answer(paramErr, {});
        return 1;
    }
    // Class and ID travel twice, as plain arguments and inside the event, and the two must agree.
    // A missing attribute reads as 0, so it fails against a nonzero argument.
    auto node = vardo::ae::Parse(static_cast<const UInt8*>(bytes), size);
    if (!node || node->type != typeAppleEvent || node->kind != AENode::kRecord ||
        AttrCode(*node, keyEventClassAttr) != cls || AttrCode(*node, keyEventIDAttr) != eid) {
        std::fprintf(stderr, "Apple event: refused a malformed event\n");
        answer(paramErr, {});
        return 1;
    }
    Incoming in;
    in.event = std::move(*node);
    in.pid = vardo::SessionBus::Get()->PidOf(sd_bus_message_get_sender(m));
    // This reference is given back inside done, so done has to run exactly once. The reply goes
    // through Post because an sd-bus connection must not be used from several threads at the same
    // time, and done is called by whoever runs the handler.
    sd_bus_message_ref(m);
    in.done = [m, answer](int32_t status, std::vector<UInt8> reply) {
        vardo::SessionBus::Get()->Post([m, answer, status, reply = std::move(reply)](sd_bus*) {
            answer(status, reply);
            sd_bus_message_unref(m);
        });
    };
    Enqueue(std::move(in));
    return 1;
}

// SetFrontProcess and launches of a running program: the user-interface layer answers.
int MethodActivate(sd_bus_message* m, void*, sd_bus_error*) {
    vardo::ae::ActivationRequested();
    if (sd_bus_message_get_expect_reply(m))
        sd_bus_reply_method_return(m, "");
    return 1;
}

const sd_bus_vtable kVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Send", "uuay", "iay", MethodSend, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "", "", MethodActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Shared between the waiting sender and OnReply, which gets only a bare pointer to it. The sender
// must drop the bus slot before it lets go of this state.
struct WaitState {
    std::mutex m;
    vardo::Sleeper sleeper;  // woken by the reply
    bool done = false;
    OSErr status = noErr;
    std::vector<UInt8> reply;
};

int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* st = static_cast<WaitState*>(userdata);
    // The sleeper is woken after the state is let go: the wait looks at the state from inside
    // the sleeper's own lock.
    std::unique_lock<std::mutex> lock(st->m);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        std::string name = e && e->name ? e->name : "";
        st->status = (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) ? procNotFound
                                                                                                     : connectionInvalid;
    } else {
        int32_t status = 0;
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read(m, "i", &status) < 0 || sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) {
            st->status = connectionInvalid;
        } else {
            st->status = OSErr(status);
            st->reply.assign(static_cast<const UInt8*>(bytes), static_cast<const UInt8*>(bytes) + size);
        }
    }
    st->done = true;
    lock.unlock();
    st->sleeper.Wake();
    return 1;
}

volatile sig_atomic_t gSignals = 0; // signals seen; the second ends the process
std::atomic<bool> gTerminating{false}; // a signal's or the bus loss's quit has been queued
// Carries a wake-up from the signal handler to the main run loop, where an event can be built; a
// signal handler may not allocate memory or take a lock.
int gSignalPipe[2] = {-1, -1};

// The first signal asks for a quit and the second ends the process at once with 128 plus its
// number, so SIGTERM, 15, exits with 143. Only write and _exit are called, both allowed in a
// signal handler.
void OnSignal(int sig) {
    if (gSignals > 0)
        _exit(128 + sig);
    gSignals = 1;
    char c = 'q';
    ssize_t n = write(gSignalPipe[1], &c, 1);
    (void)n;
}

// The session bus is gone (the session has ended): the program ends as a termination signal
// ends it. Not counted as a signal: a TERM the session's end sends after still only quits.
void BusLost() {
    char c = 'b';
    ssize_t n = write(gSignalPipe[1], &c, 1);
    (void)n;
}

// Turns a wake-up into a quit event to this process. The bytes are only drained, up to 16 in one
// read, so several wake-ups that came close together give a single quit.
void SignalReadable(int fd, short, void*) {
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    (void)n;
    AEDesc target{typeNull, nullptr};
    AENode addr = SelfAddress();
    target = MakeDesc(addr);
    AppleEvent quit;
    AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, kAutoGenerateReturnID, kAnyTransactionID, &quit);
    AEDisposeDesc(&target);
    Incoming in;
    in.event = NodeOf(&quit);
    in.pid = getpid();
    AEDisposeDesc(&quit);
    // Set before the event is queued, so the quit handler already sees AETerminationUnderWay
    // answer true.
    gTerminating = true;
    Enqueue(std::move(in));
    void (*hook)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        hook = gTermination;
    }
    if (hook)
        hook();
}

// Chooses the event a program starts with: a launch file named in the environment wins, then the
// arguments as an open-documents event, then a plain open-application event. A launch file that is
// refused falls through to the other two.
AENode FirstEvent(int argc, char** argv) {
    AEDesc target = MakeDesc(SelfAddress());
    AppleEvent e;
    if (const char* file = std::getenv("VARDO_LAUNCH_EVENT"); file && *file) {
        // The path is copied first because unsetenv may invalidate what getenv returned. Clearing
        // the variable keeps programs started from here from taking the same file for theirs.
        std::string path = file;
        unsetenv("VARDO_LAUNCH_EVENT");
        // Not waiting at the open: a FIFO planted at the name is refused below like any other
        // file that is not this user's own.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        std::optional<AENode> launch;
        // The checks look at the open descriptor, so they hold for the very file that is read. A
        // file of exactly 1 << 20 bytes still passes.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            size_t(st.st_size) <= kMaxLaunchEvent) {
            std::vector<UInt8> bytes(size_t(st.st_size));
            size_t got = 0;
            while (got < bytes.size()) {
                ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            // The file holds launch parameters as an event coerces to 'appa': the length of
            // the wire form, then the wire form; the length must match the bytes that follow.
            UInt32 length = 0;
            if (got == bytes.size() && got >= sizeof length) {
                std::memcpy(&length, bytes.data(), sizeof length);
                // A file of 104 bytes must begin with the length 100.
                if (length == got - sizeof length)
                    launch = vardo::ae::Parse(bytes.data() + sizeof length, length);
            }
        }
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
        if (launch && launch->type == typeAppleEvent && launch->kind == AENode::kRecord) {
            SetAttr(*launch, keyAddressAttr, SelfAddress());
            AEDisposeDesc(&target);
            return *launch;
        }
        std::fprintf(stderr, "launch event %s: unreadable or malformed; ignored\n", path.c_str());
    }
    if (argc > 1) {
        AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
        AEDescList list;
        AECreateList(nullptr, 0, false, &list);
        for (int i = 1; i < argc; ++i) {
            FSRef ref;
            // An argument that names no file stays in the list as its path, so the program can
            // tell the person which one it could not open.
            if (FSPathMakeRef(reinterpret_cast<const UInt8*>(argv[i]), &ref, nullptr) == noErr)
                AEPutPtr(&list, 0, typeFSRef, &ref, sizeof ref);
            else if (*argv[i])
                AEPutPtr(&list, 0, typeFilePath, argv[i], Size(std::strlen(argv[i])));
        }
        AEPutParamDesc(&e, keyDirectObject, &list);
        AEDisposeDesc(&list);
    } else {
        AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    }
    AEDisposeDesc(&target);
    AENode n = NodeOf(&e);
    AEDisposeDesc(&e);
    return n;
}

SInt32 TimeoutTicks(long ticks) {
    // The default becomes 3600 ticks, one minute at 60 ticks a second; other values are only
    // narrowed.
    if (ticks == kAEDefaultTimeout)
        return 3600;
    return SInt32(ticks);
}

} // namespace

std::string vardo::AEBusNameForSignature(OSType signature) {
    char buf[64];
    // Hex digits keep the name valid whatever characters the signature holds: 'ABCD' gives
    // com.vardo.ae.sig_41424344.
    std::snprintf(buf, sizeof buf, "com.vardo.ae.sig_%08X", unsigned(signature));
    return buf;
}

OSType vardo::AECurrentSignature() { return gSignature.load(); }

void vardo::AESetUnhandledEventHook(OSErr (*hook)(const AppleEvent*)) {
    std::lock_guard<std::mutex> lock(gMutex);
    gUnhandled = hook;
}

Boolean vardo::AETerminationUnderWay() { return gTerminating.load(); }

void vardo::AESetTerminationHook(void (*hook)()) {
    std::lock_guard<std::mutex> lock(gMutex);
    gTermination = hook;
}

// Handles at most one event and answers whether it did. The handler is copied out under the lock,
// so it may install or remove handlers, itself included, and send events while it runs.
Boolean vardo::AEProcessQueuedEvent() {
    Incoming in;
    OSErr (*unhandled)(const AppleEvent*) = nullptr;
    std::pair<AEEventHandlerUPP, long> handler{nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // One at a time: events queued while a handler runs wait until it has returned.
        if (gHandling || gQueue.empty())
            return false;
        in = std::move(gQueue.front());
        gQueue.pop_front();
        gHandling = true;
        auto it = gHandlers.find({AttrCode(in.event, keyEventClassAttr), AttrCode(in.event, keyEventIDAttr)});
        if (it != gHandlers.end())
            handler = it->second;
        unhandled = gUnhandled;
    }
    ProcessSerialNumberRaw from{0, UInt32(in.pid)};
    SetAttr(in.event, keyOriginalAddressAttr, PlainNode(typeProcessSerialNumber, &from, sizeof from));
    AppleEvent event = MakeDesc(std::move(in.event));
    AppleEvent reply;
    AEDesc none{typeNull, nullptr};
    AECreateAppleEvent(kCoreEventClass, kAEAnswer, &none, kAutoGenerateReturnID, kAnyTransactionID, &reply);
    OSErr status = noErr;
    // Two codes part here. status goes back over the bus and becomes the sender's own result;
    // result lands in the reply's keyErrorNumber. A handler that returns an error sets only the
    // second, so the sender's call gives noErr and the reply holds the error; an event nobody
    // handles sets both.
    OSErr result = noErr;
    try {
        if (handler.first)
            result = handler.first(&event, &reply, handler.second);
        else
            status = result = unhandled ? unhandled(&event) : errAEEventNotHandled;
    } catch (...) {
        std::fprintf(stderr, "Apple event handler threw; answered -50\n");
        result = paramErr;
    }
    if (result != noErr) {
        Size size = 0;
        if (AESizeOfParam(&reply, keyErrorNumber, nullptr, &size) != noErr) {
            SInt32 err = result;
            AEPutParamPtr(&reply, keyErrorNumber, typeSInt32, &err, 4);
        }
    }
    if (in.done)
        in.done(status, vardo::ae::Serialize(NodeOf(&reply)));
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    bool more;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gHandling = false;
        more = !gQueue.empty();
    }
    // The source fires once for several signals, and a signal during the handler may have been
    // used up by a nested call that returned false. Without this one the rest of the queue would
    // wait for the next event to arrive.
    if (more)
        CFRunLoopSourceSignal(Source());
    return true;
}

OSErr AEInstallEventHandler(AEEventClass cls, AEEventID eid, AEEventHandlerUPP handler, long refcon, Boolean isSys) {
    // There is no system-wide table, so a request for one is refused. Installing for a class and
    // ID that already have a handler replaces it.
    if (isSys || !handler)
        return paramErr;
    Source();
    std::lock_guard<std::mutex> lock(gMutex);
    gHandlers[{cls, eid}] = {handler, refcon};
    return noErr;
}

OSErr AERemoveEventHandler(AEEventClass cls, AEEventID eid, AEEventHandlerUPP handler, Boolean isSys) {
    if (isSys)
        return paramErr;
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gHandlers.find({cls, eid});
    if (it == gHandlers.end() || (handler && it->second.first != handler))
        return errAEHandlerNotFound;
    gHandlers.erase(it);
    return noErr;
}

OSErr AEGetEventHandler(AEEventClass cls, AEEventID eid, AEEventHandlerUPP* handler, long* refcon, Boolean isSys) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gHandlers.find({cls, eid});
    if (isSys || it == gHandlers.end())
        return errAEHandlerNotFound;
    if (handler)
        *handler = it->second.first;
    if (refcon)
        *refcon = it->second.second;
    return noErr;
}

Boolean vardo::AEEventIsFromThisProcess(const AppleEvent* event) { return AEEventSenderPID(event) == getpid(); }

pid_t vardo::AEEventSenderPID(const AppleEvent* event) {
    // Reads the attribute set by AEProcessQueuedEvent; without it, as in an event just created,
    // the answer is 0.
    const AENode* from = Attr(NodeOf(event), keyOriginalAddressAttr);
    if (!from || from->data.size() != 8)
        return 0;
    ProcessSerialNumberRaw psn;
    std::memcpy(&psn, from->data.data(), 8);
    return pid_t(psn.low);
}

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, AESendPriority, SInt32 timeOutInTicks,
    AEIdleUPP, AEFilterUPP) {
    return OSErr(AESendMessage(theAppleEvent, reply, sendMode, timeOutInTicks));
}

OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, long timeOutInTicks) {
    if (reply)
        AEInitializeDesc(reply);
    const AENode& n = NodeOf(event);
    if (n.type != typeAppleEvent || n.kind != AENode::kRecord)
        return paramErr;
    // A program's event to itself returns noErr at once even when a reply was asked for, and reply
    // stays null.
    if (IsSelfAddressed(n)) {
        // Never on the bus: queued, handled after the current handler returns.
        Incoming in;
        in.event = n;
        in.pid = getpid();
        Enqueue(std::move(in));
        return noErr;
    }
    const AENode* addr = Attr(n, keyAddressAttr);
    // Only a signature can be turned into a bus name; another process given by serial number or
    // process ID is answered with procNotFound.
    if (!addr || addr->type != typeApplSignature || addr->data.size() != 4)
        return procNotFound;
    OSType sig;
    std::memcpy(&sig, addr->data.data(), 4);
    auto* bus = vardo::SessionBus::Get();
    if (!bus)
        return procNotFound;
    std::string name = vardo::AEBusNameForSignature(sig);
    std::vector<UInt8> bytes = vardo::ae::Serialize(n);
    UInt32 cls = AttrCode(n, keyEventClassAttr), eid = AttrCode(n, keyEventIDAttr);
    bool wait = (sendMode & 3) == kAEWaitReply;
    auto state = std::make_shared<WaitState>();
    sd_bus_slot* slot = nullptr;
    OSErr result = noErr;
    bus->Run([&](sd_bus* b) {
        // A no-reply send resolves the target first (nothing is sent to nobody); a wait-reply
        // send learns the same from the bus's error, without a round trip of its own.
        std::string destination = name;
        if (!wait) {
            destination = bus->OwnerOf(name);
            if (destination.empty()) {
                result = procNotFound;
                return;
            }
        }
        sd_bus_message* m = nullptr;
        // Auto-start is turned off below, so sending to a program that is not running does not
        // make the bus launch it.
        int r = sd_bus_message_new_method_call(b, &m, destination.c_str(), kObjectPath, kInterface, "Send");
        if (r >= 0)
            r = sd_bus_message_set_auto_start(m, 0);
        if (r >= 0)
            r = sd_bus_message_append(m, "uu", cls, eid);
        if (r >= 0)
            r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
        if (r >= 0 && !wait) {
            sd_bus_message_set_expect_reply(m, 0);
            r = sd_bus_send(b, m, nullptr);
        } else if (r >= 0) {
            // The bus's own time-out is out of the way; ours runs on the injectable clock.
            r = sd_bus_call_async(b, &slot, m, OnReply, state.get(), UINT64_MAX - 1);
        }
        sd_bus_message_unref(m);
        if (r < 0)
            result = connectionInvalid;
    });
    if (result != noErr || !wait)
        return result;
    SInt32 ticks = TimeoutTicks(timeOutInTicks);
    // Sixty ticks make a second, so 30 ticks become 500,000,000 nanoseconds from now; the product
    // is taken in 64 bits, as the default of 3600 ticks would overflow 32. A negative time-out
    // waits without end.
    vardo::MonoDuration deadline = ticks == kNoTimeOut || ticks < 0
        ? vardo::MonoDuration::max()
        : vardo::MonotonicNow() + vardo::MonoDuration(int64_t(ticks) * 1000000000LL / 60);
    state->sleeper.SleepUntil(deadline, [&] {
        std::lock_guard<std::mutex> lock(state->m);
        return state->done;
    });
    {
        // The state is looked at once more under the lock, so a reply that came in right at the
        // deadline still counts.
        std::lock_guard<std::mutex> lock(state->m);
        result = state->done ? state->status : errAETimeout;
    }
    // Dropping the slot cancels a call still pending, so a late reply cannot reach OnReply after
    // state is gone.
    bus->Run([&](sd_bus*) { sd_bus_slot_unref(slot); });
    if (result == errAETimeout || result == connectionInvalid || result == procNotFound)
        return result;
    auto parsed = vardo::ae::Parse(state->reply.data(), state->reply.size());
    if (reply && parsed)
        *reply = MakeDesc(std::move(*parsed));
    return result;
}

OSErr vardo::AEStartApplication(OSType signature, int argc, char** argv) {
    AENode first = FirstEvent(argc, argv);
    // With either of these signatures the program claims no bus name: it gets its launch event and
    // its own events but none from others.
    if (signature != 0 && signature != 0x3F3F3F3F) {
        auto* bus = vardo::SessionBus::Get();
        if (!bus)
            return procNotFound;
        int r = 0;
        std::string name = AEBusNameForSignature(signature);
        bus->Run([&](sd_bus* b) {
            // The object is exported before the name is requested, so a sender that finds the name
            // also finds the object behind it.
            r = sd_bus_add_object_vtable(b, nullptr, kObjectPath, kInterface, kVTable, nullptr);
            if (r >= 0)
                r = sd_bus_request_name(b, name.c_str(), 0);
        });
        if (r == -EEXIST || r == -EALREADY) {
            // A second instance: the running one gets the event and this one ends.
            SetAttr(first, keyAddressAttr, PlainNode(typeApplSignature, &signature, 4));
            AppleEvent e = MakeDesc(first);
            // On a first start gSignature is still 0 here, so the event does not count as
            // self-addressed and really goes over the bus. The flush afterwards matters because
            // exit would drop a message still waiting to be written.
            AESendMessage(&e, nullptr, kAENoReply, kAEDefaultTimeout);
            AEDisposeDesc(&e);
            bus->Run([](sd_bus* b) { sd_bus_flush(b); });
            std::exit(0);
        }
        if (r < 0)
            return connectionInvalid;
        gSignature = signature;
        vardo::ae::WatchFrontProcess();
    }
    Incoming in;
    in.event = std::move(first);
    in.pid = getpid();
    Enqueue(std::move(in));
    // The pipe is made once and connected to the main run loop before the handlers are installed,
    // so a signal finds it ready. It does not block, so a full pipe cannot stall the signal
    // handler.
    if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        CFRunLoopSourceRef src = vardo::CFRunLoopSourceCreateForDescriptor(gSignalPipe[0], POLLIN, SignalReadable, nullptr);
        CFRunLoopAddSource(CFRunLoopGetMain(), src, kCFRunLoopCommonModes);
        CFRelease(src);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        vardo::SessionBus::SetConnectionLostHook(BusLost);
    }
    return noErr;
}
