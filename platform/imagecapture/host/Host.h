// The device host: owns the devices and their object IDs, runs each loaded device module on a
// thread of its own, and answers the clients of one user over a Unix-domain socket.
#pragma once

#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/Wire.h"

#include "corefoundation/CFRunLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vardo::imagecapture {

struct Outgoing;
namespace hostutil {
class DataBuffer;
}

struct HostSettings {
    std::string socketPath;
    std::vector<std::string> hotplugModules;  // bundle paths loaded at start
    std::string deviceDatabaseFolder;         // *.plist files, one dictionary per model
    std::string genericIcon;                  // "icon file" of models the database does not know
    double periodicInterval = 0.1;            // seconds between _ICD_PeriodicTask calls
    double idleExit = 30.0;                   // seconds without clients and devices before exit
    double callbackLimit = 0;                 // a callback running longer loses its device (0: none)
    int idSpace = -1;                         // high half of the first object IDs (-1: the user ID's low half)
    size_t objectBound = 1000000;             // objects listed under one device at the most
    // A frame goes to a client, or comes from it once its header has, whole within this many
    // seconds, or the client is dropped.
    double clientWithin = 60.0;
    // What may wait for one client (the frames' memory, their overhead counted), and for all
    // clients together (past it, the client with the most waiting is dropped).
    size_t clientQueueBound = size_t(64) << 20;
    size_t allClientsQueueBound = size_t(160) << 20;
    // What the frames coming from all clients together may hold while they arrive and are
    // answered (past it, the client whose frame holds the most is dropped).
    size_t allClientsIncomingBound = size_t(160) << 20;
    // A connection's first frame comes whole within this many seconds, or it is dropped.
    double firstFrameWithin = 30.0;
    size_t threadBound = 0;  // threads for clients and requests alive at once (0: the system's limit)
    // Descriptors below the host's limit that no client may take (its cameras' own).
    size_t descriptorReserve = 16;
    // How long after its start a device list waits at the most for the devices the hot-plug
    // modules found then (seconds).
    double startBound = 10.0;
};

class Host;
struct Module;

// The work waiting for a module's thread, by the program it is for (a client's process; 0 for
// the host's own work): each program's in the order it came, the programs taken in turn. So a
// program with many requests waiting (or many connections with one each, whose answers it may
// never read) holds up another program's request by one of its own at the most.
class TakenInTurn {
public:
    void Push(UInt64 program, std::function<void()> work);
    // The next in turn (none when nothing waits).
    std::function<void()> Pop();
    bool empty() const { return fTurns.empty(); }
    // How many programs other than `program` have work waiting (the host's own work is none).
    size_t Others(UInt64 program) const
    {
        return fTurns.size() - fWaiting.count(program) - (program != 0 ? fWaiting.count(0) : 0);
    }
    void clear();

private:
    std::map<UInt64, std::deque<std::function<void()>>> fWaiting;
    std::deque<UInt64> fTurns;  // the programs with work waiting, the next first
};

// One described object. The record belongs to the host; the module hangs its data in it.
struct HostObject {
    std::unique_ptr<ICDObjectInfo> record;
    ICAObject parent = 0;
    ICAObject device = 0;
    std::shared_ptr<Module> module;
    std::vector<ICAObject> children;
    bool enumerated = false;
};

struct HostDevice {
    ICAObject id = 0;
    std::shared_ptr<Module> module;
    std::string modulePath;
    bool tcpip = false;
    std::string address;
    SInt32 port = 0;
    UInt32 location = 0;
    CFDictionaryRef added[3] = {};  // the module's additions for 'icdv', 'objl', '_ddb'
    size_t objects = 0;             // objects listed under it (described or announced)
};

// A loaded module, or one lane of it: a TCP/IP device's own thread, which calls its owner's
// table for that device alone, so one slow or hanging camera never holds up another.
struct Module {
    Host* host = nullptr;
    std::shared_ptr<Module> owner;  // a lane: the module whose table it calls
    std::string bundlePath;
    std::string libraryPath;
    bool hotplug = false;
    ICDHost vtable {};
    ICDCallbackFunctions* table = nullptr;
    CFRunLoopRef runLoop = nullptr;
    CFRunLoopSourceRef source = nullptr;
    CFRunLoopTimerRef timer = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    TakenInTurn requests;  // from client threads and the host, the programs in turn
    bool ready = false;
    bool failed = false;  // could not be loaded, or lost (crashed or hung callback)
    bool lost = false;    // a callback overran the limit: nothing calls the module again
    bool stopping = false;
    bool keep = false;  // asked for a debug open: stays loaded without devices
    bool settled = false;  // what the entry queued (the devices found at start) is done
    bool ended = false;    // its thread is past its last use of the host
    // A lane: the TCP/IP open it runs ("bundle|address:port"), until the open has returned.
    std::string pendingOpen;
    // Module thread only: work queued by host services during a callback, run right after it.
    std::deque<std::function<void()>> after;
    std::vector<ICAEventNotificationPB> notes;
    std::shared_ptr<Module> self;
    // Client requests this module's thread will answer, by token: those of a module that is
    // lost (watchdog) or ends first are answered with a status instead.
    std::map<UInt64, std::function<void(OSErr)>> awaiting;
    UInt64 nextToken = 0;
    // The callback in progress (watchdog).
    std::atomic<int64_t> callbackStart {0};
};

class Host {
public:
    explicit Host(HostSettings settings);
    ~Host();
    // Binds the socket (false with a message when another host of this user runs) and serves
    // until idle.
    int Run();
    // After Run: closes the devices left (those of hot-plug modules) and unloads every module,
    // waiting for their threads. False when a module's thread cannot end (a lost callback
    // still runs in it, or it does not stop in time): its code and data must stay.
    bool EndModules();
    // After EndModules: drops the clients still connected and waits for every thread the host
    // started to end. False when one does not end in time: the host must then stay as it is,
    // for that thread still uses it.
    bool EndThreads();
    // Safe in a signal handler: a running host ends at its next look (within a tenth of a
    // second), as when idle.
    static void RequestEnd();

    // Host services (module thread).
    OSErr NewObjectInfoCreated(Module* m, const ICDObjectInfo* parent, UInt32 index, ICAObject* out);
    OSErr CreateEventDataCookie(ICAObject object, UInt32* cookie);
    OSErr InitiateNotification(Module* m, const ICAEventNotificationPB* pb);
    OSErr CopyDeviceInfoDictionary(const char* model, CFDictionaryRef* dict);
    OSErr ConnectTCPIPDevice(Module* m, CFDictionaryRef params);
    OSErr DeviceAttached(Module* m, UInt32 location);
    OSErr DeviceDetached(Module* m, UInt32 location);
    OSErr DataReceived(const void* data, UInt32 length);
    OSErr DataHandedOver(const void* bytes, UInt32 length);
    int Serve(Module* m, ICDCallbackFunctions* table);

private:
    struct Client;
    struct SendBudget;
    struct IncomingBudget;
    // The data of one reply, sent to the client in parts as the module calls them final.
    struct Transfer;
    // The transfer of the callback running on this thread, if its client takes parts.
    static thread_local std::shared_ptr<Transfer> tTransfer;
    void SendParts(std::shared_ptr<Transfer> transfer);
    // Module thread, after the callback and Claim: the data ends at `end`, then `reply` goes.
    // False when no part went yet: the caller then sends the reply with its data as one frame.
    bool FinishTransfer(const std::shared_ptr<Transfer>& transfer, size_t end, std::vector<UInt8> reply);
    void ServeClient(std::shared_ptr<Client> client);
    // Queues a frame for the client, never waiting: the head's bytes are copied, the tail is
    // written from memory `hold` keeps. False when the client is dropped, or is dropped now as
    // too much waits for it already.
    static bool Queue(Client& client, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
        std::shared_ptr<const void> hold = nullptr, const void* tail = nullptr, size_t tailLength = 0);
    static void SendAtOnce(Client& client, Outgoing o);
    // A frame was written whole (outMutex held): when it `answers` a request, the client's
    // reader may read another.
    static void Answered(Client& client, bool answers);
    // Until the client has fewer requests in flight than it may (false: it was dropped).
    static bool AwaitTurnToRead(Client& client);
    // Until little waits for the client (false: it was dropped meanwhile, or `stop` was set).
    // Bounded: a client that takes nothing is dropped by its writer.
    static bool AwaitRoom(Client& client, const std::atomic<bool>* stop = nullptr);
    // Module thread, in a read whose data goes out in parts: until `room` holds (true), the
    // client is dropped or gone, or, while other programs wait for the module, `room` has not
    // held and the client has taken no byte for the stall time (false). In the last case the
    // read gives way: it is answered with an error and nothing more of it goes.
    bool AwaitTaken(Transfer& t, const std::function<bool()>& room);
    // The bytes a read holds in its buffer for the client, not yet queued: counted against the
    // client's bound and all clients' as what waits in its queue is (`more` taken on, `less`
    // given back); a client past its bound is dropped. False when the client is dropped.
    static bool CountReading(Client& client, size_t more, size_t less);
    // Nothing more goes to the client, and its connection ends (its serving thread sees the end
    // and ends its work).
    static void Drop(Client& client, const char* why);
    // The client's writer thread.
    static void WriteToClient(std::shared_ptr<Client> client);
    // While more waits for all clients together than the budget's bound, the client with the
    // most waiting is dropped.
    static void KeepToBudget(SendBudget& budget);
    // Before the client's frame coming in takes room for `bytes` (or once it holds fewer): false
    // when it may not. A frame larger than all clients together may hold is refused; one that
    // does not fit beside the others waits for room, while they come whole or are answered, the
    // programs taking room in turn (a small frame that fits goes at once); another program's
    // client whose frame's bytes have stopped coming, or that has held its room far longer than
    // an honest frame of its size takes, gives way to it (it is dropped): of those, the one that
    // held the most over the longest time.
    static bool HoldIncoming(Client& client, size_t bytes);
    // More of the client's frame has come, or all of it (`whole`: it no longer gives way).
    static void IncomingCame(Client& client, bool whole);
    // The request's data, from `at` in its payload on, taken over by a buffer for the module with
    // no copy: its memory stays counted with what comes in until the buffer is freed.
    static std::shared_ptr<hostutil::DataBuffer> TakeOver(Client& client, std::vector<UInt8>& payload, size_t at);
    // Tells the client why its connection is refused (or dropped, `kind`), as far as the socket
    // takes it at once (the caller then ends the connection).
    static void SayRefused(int fd, const char* why, UInt32 kind = wire::kRefused);
    // The client has gone from the host's list, and from its process's count of connections.
    void Unlist(const std::shared_ptr<Client>& client);
    // Runs `work` on a thread of its own; false, with the reason on stderr, when no thread can
    // be made (the user's limit, or the host's test bound).
    bool StartThread(const char* what, std::function<void()> work);
    // Takes a connection waiting on the listener and starts serving it; at the descriptor limit
    // the connection is refused with the spare descriptor instead (atLimit said once a stretch).
    void AcceptClient(int listener, int& spare, bool& atLimit);
    // After a client has gone: the module of a device it sent messages to ends, on the device's
    // thread, what the client left under way there.
    void ClientLeft(ICAObject device, UInt32 client);
    // Answers one request by the function its kind names (an unknown kind: -50).
    void Handle(Client& client, wire::Frame& frame);
    // One request being answered: who asks, what, and the answer being written.
    struct Request;
    // The answer to each kind of request: true when the request's writer holds it, false when
    // it went already or a module thread sends it later.
    bool AnswerDeviceList(Request& q);
    bool AnswerChildren(Request& q);  // the number of children, or the nth
    bool AnswerObjectInfo(Request& q);  // an object's information, or its parent's
    bool AnswerPropertyDictionary(Request& q);
    bool AnswerSendMessage(Request& q);
    bool AnswerRegister(Request& q);
    bool AnswerLoadModule(Request& q);
    bool AnswerUnloadModule(Request& q);
    bool AnswerReadFileData(Request& q);
    bool AnswerDebugOpen(Request& q);
    // The module of a described object (false when there is none).
    bool ModuleOf(ICAObject object, std::shared_ptr<Module>* m);
    void Reply(Client& client, UInt32 requestID, wire::Writer& w);
    // The reply `out` with the first `length` bytes of the buffer the module answered into: it
    // keeps those bytes alone, never the room the request named.
    static void ReplyWithData(Client& client, UInt32 requestID, wire::Writer& out,
        const std::shared_ptr<hostutil::DataBuffer>& buffer, size_t length);

    // The module of the bundle once it serves, started if need be (nullptr when it cannot).
    std::shared_ptr<Module> LoadModule(const std::string& bundlePath, bool hotplug);
    // Starts a module's thread without waiting for its entry (nullptr when the bundle has no
    // module): its start never holds up the caller.
    std::shared_ptr<Module> StartModule(const std::string& bundlePath, bool hotplug);
    // Until the module serves (nullptr when it failed before, and it is forgotten).
    std::shared_ptr<Module> AwaitServing(const std::shared_ptr<Module>& m);
    void ModuleThread(std::shared_ptr<Module> m);
    // A new lane of the module (nullptr when the module is gone), and its thread.
    std::shared_ptr<Module> StartLane(const std::shared_ptr<Module>& owner);
    void LaneThread(std::shared_ptr<Module> lane);
    // Opens a TCP/IP device of the module on a lane of its own (takes the parameters).
    void OpenOnLane(const std::shared_ptr<Module>& m, CFDictionaryRef params, const std::string& pending);
    // The lane running on this thread when it works for the module, else the module.
    static Module* Here(Module* m);
    // Runs work on the module thread and waits for its status; -9905 when the module is gone.
    OSErr OnModule(const std::shared_ptr<Module>& m, std::function<OSErr()> work);
    // Queues work for the module's thread in the turn of `program` (0: the host's own work).
    bool Post(const std::shared_ptr<Module>& m, std::function<void()> work, UInt64 program = 0);
    // A request of a client that work on the module thread will answer; Claim before answering
    // (false: it was answered already, as the module was lost).
    UInt64 Await(Module* m, const std::shared_ptr<Client>& client, UInt32 requestID);
    bool Claim(Module* m, UInt64 token);
    static void Perform(void* info);
    static void Tick(CFRunLoopTimerRef, void* info);
    void AfterCallback(Module* m);
    OSErr Call(Module* m, const std::function<OSErr()>& callback);

    // Module thread.
    void Enumerate(ICAObject parent, UInt32 reservedIndex = UINT32_MAX, ICAObject reservedID = 0);
    void OpenTCPIP(std::shared_ptr<Module> m, CFDictionaryRef params);
    void OpenUSB(std::shared_ptr<Module> m, UInt32 location);
    void Opened(std::shared_ptr<Module> m, std::unique_ptr<ICDObjectInfo> record, HostDevice device);
    OSErr CloseDevice(ICAObject device);
    void Forget(ICAObject object, bool callCleanup);
    void UnloadIfUnused(const std::shared_ptr<Module>& m);
    void LoseModule(const std::shared_ptr<Module>& m);
    // Tells the module of a lost lane, on its own thread, that the lane's devices were given
    // up (their records stay allocated for the host's life).
    void GiveUp(const std::shared_ptr<Module>& lane, std::vector<ICDObjectInfo*> records);

    // 0 when every ID of the host's space is taken (mutex held).
    ICAObject NewID();
    // Whether the device has as many objects listed as it may (mutex held).
    bool Full(ICAObject device);
    // Counts a newly listed object against its device, or one forgotten (mutex held).
    void CountListed(ICAObject device, ICAObject object, int change);
    // A listing that stops at the device's bound: the number of the parent's children from
    // index `from` on is found (module thread), said on stderr and told to the clients.
    void ListingCut(Module* m, ICAObject parentID, ICDObjectInfo* parent, ICAObject device, UInt32 from);
    void Broadcast(const ICAEventNotificationPB& note);
    void BroadcastOpenFailed(OSErr err);
    void DeviceEvent(OSType type, ICAObject device);
    CFDictionaryRef CopyProperties(ICAObject object);
    void FillInfo(const ICDObjectInfo& r, wire::Writer& w);
    void Watchdog();
    // Until the hot-plug modules have opened the devices they found at start, at most until
    // the bound after the host's start (a client's thread: the main loop goes on meanwhile).
    void AwaitStart();
    // Whether a hot-plug module is still starting, within that bound.
    bool Starting();

    HostSettings fSettings;
    std::mutex fMutex;  // objects, devices, modules, clients
    std::map<ICAObject, HostObject> fObjects;
    std::vector<ICAObject> fDeviceList;
    std::map<ICAObject, HostDevice> fDevices;
    std::map<std::string, std::shared_ptr<Module>> fModules;
    std::set<std::shared_ptr<Module>> fLanes;
    std::set<std::string> fPendingOpens;  // "address:port" of TCP/IP opens under way
    std::set<std::shared_ptr<Client>> fClients;
    std::shared_ptr<SendBudget> fSendBudget;
    std::shared_ptr<IncomingBudget> fIncomingBudget;
    // The connections each process holds (its pid on the connection), and the processes told
    // they hold their share of them, until one of theirs has gone.
    std::map<pid_t, size_t> fConnectionsOf;
    std::set<pid_t> fToldShare;
    // Threads made by StartThread and not yet ended.
    std::shared_ptr<std::atomic<size_t>> fThreads = std::make_shared<std::atomic<size_t>>(0);
    std::mutex fBroadcastMutex;
    UInt32 fCounter = 0;  // the last ID handed out (set from the space at start)
    UInt32 fClientNumbers = 0;
    UInt32 fCookie = 0;
    std::map<std::string, CFDictionaryRef> fLoadDatabases;  // "deviceDatabase" dictionaries by model
    bool fQuit = false;
    // The hot-plug modules started with the host (set before any client is served), and until
    // when the first device list waits for the devices they found at start.
    std::vector<std::shared_ptr<Module>> fHotplug;
    std::chrono::steady_clock::time_point fStartUntil;
    std::atomic<bool> fStartTold {false};
    std::vector<std::shared_ptr<Module>> lostModules;
    // The objects of lost modules' devices: a callback that still runs may hold their records,
    // so they stay allocated (and their IDs taken) for the host's life.
    std::map<ICAObject, HostObject> fLostObjects;
};

extern const CFStringRef kICDHostMode;

} // namespace vardo::imagecapture
