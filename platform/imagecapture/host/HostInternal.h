// What the host's files share: the dictionary helpers, the memory of a message's data, and the
// host's records of a client and of a reply sent in parts.
#pragma once

#include "imagecapture/host/Host.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vardo::imagecapture {

namespace hostutil {

int64_t NowMs();
std::string StringValue(CFDictionaryRef dict, CFStringRef key);
bool NumberValue(CFDictionaryRef dict, CFStringRef key, SInt32* out);
void SetString(CFMutableDictionaryRef d, const char* key, const std::string& value);
void SetNumber(CFMutableDictionaryRef d, const char* key, SInt32 value);
void Merge(CFMutableDictionaryRef into, CFDictionaryRef from);
CFMutableDictionaryRef NewDictionary();
// The executable of a module bundle; empty when the path is no bundle with one.
std::string LibraryOfBundle(const std::string& bundlePath);
// The device list's object ID: the user ID's low half, then 1.
ICAObject DeviceListID();

// A transfer's data goes to the client in frames of at most this, and goes in parts at all only
// once the module has called this much final (smaller data is one frame with its reply).
inline constexpr size_t kPartSize = size_t(1) << 20;

// What goes to a client waits in its own queue, written by its own thread, so that a client
// that stops reading holds up nobody else. A client that takes no byte for this long is dropped
// with its work (so is one past the host's bounds of what may wait, HostSettings).
inline constexpr int64_t kClientStallMs = 15000;
// The first part the host's sender makes of a transfer; each next is twice as large, up to
// kPartSize. A client that takes nothing holds the part its socket did not take whole, so the
// first ones are small (yet mapped on their own, as the host maps allocations from 256 KiB).
inline constexpr size_t kFirstPartSize = size_t(256) << 10;
// A transfer's parts are queued only while less than this waits before them.
inline constexpr size_t kPartsAhead = size_t(4) << 20;
// A read from a camera whose data goes out in parts runs no further than this ahead of what has
// been queued for its client: a client that takes nothing holds this much of the host's memory
// and of the camera's time, not the whole read.
inline constexpr size_t kReadAhead = size_t(4) << 20;
// A read whose client takes nothing gives way to the other programs waiting for its camera once
// its window is full and the client has taken no byte for this long, however many wait: an
// honest reader, at whatever pace, takes something far more often even on a loaded machine.
inline constexpr int64_t kGiveWayStallMs = 2000;
// A client whose read gave way is dropped once it has taken nothing for this long after the read
// gave way: what the host still holds for it (the part its socket did not take whole) goes soon.
inline constexpr int64_t kGaveWayStallMs = 2000;
// A frame up to this size, with nothing waiting ahead of it, is sent at once by the thread that
// made it, as far as the socket takes it without waiting: a reply does not wait for the writer
// thread to wake.
inline constexpr size_t kSendAtOnceBound = size_t(64) << 10;
// A client's requests read and not yet answered whole (their replies written to its socket) at
// the most: beyond, its requests wait unread until it takes answers, so one that asks without
// end and reads nothing holds no more of the host than these.
inline constexpr size_t kRequestsInFlight = 16;

// The memory of a message's data. Large data is mapped, not allocated, so that no page is
// written before the module writes it, and pages already sent are given back at once: the host
// never holds a whole object that goes out in parts.
class DataBuffer {
public:
    // The first `keep` bytes are never given back (the pass-through block's header).
    DataBuffer(size_t size, size_t keep) : fSize(size)
    {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        fReleased = (keep + page - 1) / page * page;
        if (size >= kPartSize) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p != MAP_FAILED) {
                fMapped = static_cast<UInt8*>(p);
                return;
            }
        }
        fHeap.resize(size);
    }
    // The bytes of a request from `at` on, taken over with no copy.
    DataBuffer(std::vector<UInt8> bytes, size_t at)
        : fSize(bytes.size() - std::min(at, bytes.size())), fReleased(0), fOffset(bytes.size() - fSize),
          fHeap(std::move(bytes))
    {
    }
    ~DataBuffer()
    {
        if (fMapped)
            munmap(fMapped, fSize);
    }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    UInt8* data() { return fMapped ? fMapped : fHeap.data() + fOffset; }
    size_t size() const { return fSize; }
    // The bytes before `end` were sent and are read no more: their whole pages go back.
    void ReleaseBefore(size_t end)
    {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t to = std::min(end, fSize) / page * page;
        if (!fMapped || to <= fReleased)
            return;
        madvise(fMapped + fReleased, to - fReleased, MADV_DONTNEED);
        fReleased = to;
    }
    // Only the first `n` bytes are read from now on: the whole pages past them go back.
    void Keep(size_t n)
    {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t from = (n + page - 1) / page * page;
        if (fMapped && from < fSize)
            madvise(fMapped + from, fSize - from, MADV_DONTNEED);
    }

private:
    size_t fSize;
    size_t fReleased;
    size_t fOffset = 0;  // where the data begin in fHeap
    UInt8* fMapped = nullptr;
    std::vector<UInt8> fHeap;
};

} // namespace hostutil

// One frame waiting for a client: its header and the start of its payload, and a tail read from
// memory that `hold` keeps (a message's data buffer), or none.
struct Outgoing {
    std::vector<UInt8> head;
    std::shared_ptr<const void> hold;
    const UInt8* tail = nullptr;
    size_t tailSize = 0;
    int64_t queuedAt = 0;  // when it was made (NowMs): it must be written whole within the bound
    size_t cost = 0;       // what it counts against the bounds while it waits
    bool answers = false;  // a request's reply: once written whole, the request is answered
    // Its bytes and the memory that holds them, the record and its allocation counted: many
    // small frames cost what they take, not their few bytes.
    size_t Cost() const { return sizeof(Outgoing) + 32 + head.capacity() + tailSize; }
};

// What waits for all clients together, and the clients that hold it (each registered while it
// lives), so that the one with the most waiting can be dropped once all pass the bound.
struct Host::SendBudget {
    std::mutex mutex;  // the set; taken before a client's outMutex
    std::set<Host::Client*> clients;
    std::atomic<size_t> waiting {0};
    size_t bound = 0;
};

// What the frames coming in from all clients hold together (and the data of their requests
// handed to the modules), and the clients (each registered while it lives), so that one that
// holds much for long without its frame coming whole can be dropped for another.
struct Host::IncomingBudget {
    std::mutex mutex;  // all below and each client's `incoming`; taken before a client's outMutex
    std::condition_variable released;
    std::set<Host::Client*> clients;
    std::deque<Host::Client*> waiting;  // for room, in the order they came
    // When each program last took room, counted in the room taken by all.
    std::map<UInt64, UInt64> lastTurn;
    UInt64 turns = 0;
    size_t holding = 0;
    size_t bound = 0;
};

struct Host::Client {
    int fd = -1;
    pid_t pid = 0;  // the process that connected
    // Its first frame must have come whole by then.
    std::chrono::steady_clock::time_point firstFrameBy;
    UInt32 number = 0;  // names it to the modules (the messages' refcon), never 0
    // The program it is of: the process at the other end of the connection, as found when it
    // was taken, or the connection alone without one.
    UInt64 Program() const { return pid > 0 ? UInt64(pid) : UInt64(1) << 32 | number; }
    // What waits to be written to it, in order (its writer thread takes it).
    std::mutex outMutex;
    std::condition_variable outChanged;
    std::deque<Outgoing> out;
    size_t outBytes = 0;  // the cost of what waits in `out` or is being written by the writer
    // Its requests read whose replies are not yet written whole (kRequestsInFlight at the most).
    size_t inFlight = 0;
    // What reads hold for it in their buffers, not yet queued (counted in the budget until it
    // is dropped).
    size_t reading = 0;
    // When its socket last took a byte (NowMs), a part of a frame counted.
    std::atomic<int64_t> takenAt {0};
    // How long it may take no byte before it is dropped: shorter once a read of it gave way,
    // until a frame is written to it whole.
    std::atomic<int64_t> stallMs {hostutil::kClientStallMs};
    // The host's bounds of what waits for it, and what waits for all clients.
    size_t queueBound = 0;
    int64_t withinMs = 0;
    std::shared_ptr<SendBudget> budget;
    // What its frame coming in holds, and whether it was dropped for holding the most when
    // all clients together held too much (the incoming budget's lock).
    std::shared_ptr<IncomingBudget> incomingBudget;
    size_t incoming = 0;
    bool incomingRefused = false;
    // Its frame's room was taken then, its bytes last came then, and the frame has not come
    // whole: it is one that may give way to another waiting for room.
    bool receiving = false;
    std::chrono::steady_clock::time_point incomingSince, incomingCame;
    // A thread is writing to the socket outside the lock (the writer, or a small frame sent
    // straight away): nothing else is written until it has put back what the socket did not take.
    bool writing = false;
    // Past its bounds, or its connection ended: nothing more is queued or written.
    bool dropped = false;
    bool subscribed = false;
    // The connection has ended: nothing more of this client's work runs, and data under way
    // for it stops where the module allows.
    std::atomic<bool> gone {false};
    // The devices it sent messages to (its serving thread only).
    std::set<ICAObject> messaged;
    ~Client()
    {
        if (budget) {
            std::lock_guard<std::mutex> lock(budget->mutex);
            budget->clients.erase(this);
        }
        if (incomingBudget) {
            std::lock_guard<std::mutex> lock(incomingBudget->mutex);
            incomingBudget->clients.erase(this);
            incomingBudget->holding -= incoming;
            incomingBudget->released.notify_all();
        }
        if (fd >= 0)
            close(fd);
    }
};

struct Host::Transfer {
    Transfer(std::shared_ptr<Client> c, std::shared_ptr<Module> m, UInt32 request, UInt64 whose,
        std::shared_ptr<hostutil::DataBuffer> b, size_t at, size_t size, bool inParts)
        : client(std::move(c)), module(std::move(m)), requestID(request), program(whose), buffer(std::move(b)),
          start(at), room(size), parts(inParts)
    {
    }
    ~Transfer() { CountReading(*client, 0, held); }
    std::shared_ptr<Client> client;
    std::shared_ptr<Module> module;
    UInt32 requestID;
    UInt64 program;  // whose turn at the module it was
    std::shared_ptr<hostutil::DataBuffer> buffer;
    size_t start;  // where the data begins in the buffer
    size_t room;   // how much of it there may be
    // The client takes the data in parts; else it goes whole with the reply, and the transfer
    // only counts what the module reads for it meanwhile.
    bool parts;
    std::mutex mutex;
    std::condition_variable changed;
    size_t ready = 0;      // bytes the module called final (or handed over)
    size_t queued = 0;     // of them, queued for the client by the sender
    size_t held = 0;       // of them, counted against the client's bounds as held for it
    std::atomic<bool> stopped {false};  // the read gave way: the sender stops
    size_t handed = 0;     // of them, handed over from the module's memory and sent at once
    bool sending = false;  // parts have begun (a sender runs or ran)
    // No sender could be made, or the read gave way: the request is answered with an error.
    bool refused = false;
    bool done = false;     // the callback returned: `end` and `reply` are set
    size_t end = 0;
    std::vector<UInt8> reply;
};

} // namespace vardo::imagecapture
