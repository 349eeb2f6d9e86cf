/*
 * Serves the camera to an initiator over TCP in PTP/IP packets. Start opens the listener and its
 * thread; each accepted connection gets a thread in Serve, where its first packet makes it the
 * command connection, the event connection or a one-off probe. Commands turn into Camera::Execute
 * calls whose replies are sent back, while events go from a camera sink to the event connection.
 * fMutex guards the connection list, the command and event slots, the session epoch and the
 * initiator's identity. EndSession takes down both connections together, and Stop joins the
 * threads before it closes their sockets.
 */
#include "testing/camera/PtpIpDoor.h"

#include "ptp/PTPData.h"
#include "ptp/PTPString.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace simcam {

namespace {

// The largest packet the camera takes from an initiator (a whole object in one End Data).
constexpr uint32_t kMaxIncomingPacket = 1u << 30;

} // namespace

// One accepted socket with its thread. The descriptor is closed by Listen or Stop, after the
// thread has been joined, so the thread cannot find its number reused for another socket.
struct PtpIpDoor::Connection {
    int fd = -1;
    std::thread thread;
    std::mutex sendMutex;
    std::atomic<bool> closed{false};
    std::atomic<bool> done{false};  // its thread has left Serve

    void Shut() {
        // The exchange lets just the first caller through. Shutting down, unlike closing, wakes a
        // recv blocked in another thread and leaves the descriptor valid.
        if (!closed.exchange(true))
            ::shutdown(fd, SHUT_RDWR);
    }

    // recv may return less than was asked, so reading goes on until n bytes are in. An end of
    // stream counts as failure, even partway through.
    bool ReadExact(void* dst, size_t n) {
        auto* p = static_cast<uint8_t*>(dst);
        while (n) {
            ssize_t got = ::recv(fd, p, n, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }

    // One packet: header fields and the body after the header.
    bool ReadPacket(uint32_t* type, Bytes* body) {
        uint8_t header[8];
        if (!ReadExact(header, 8))
            return false;
        ptp::Reader r(header, 8);
        uint32_t length = r.U32();
        *type = r.U32();
        // The length counts the 8 header bytes: 12 means a body of 4, and 8 an empty one. The
        // check must come before the resize, since a length under 8 would wrap around in the
        // subtraction.
        if (length < 8 || length > kMaxIncomingPacket)
            return false;
        body->resize(length - 8);
        return body->empty() || ReadExact(body->data(), body->size());
    }

    bool SendAll(const iovec* iov, int count) {
        // A copy, because the entries are moved forward as bytes go out.
        std::vector<iovec> v(iov, iov + count);
        size_t i = 0;
        while (i < v.size()) {
            msghdr m{};
            m.msg_iov = &v[i];
            m.msg_iovlen = v.size() - i;
            // With MSG_NOSIGNAL a peer that has gone away gives an error here rather than a
            // SIGPIPE, which by default ends the process.
            ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0)
                return false;
            size_t left = size_t(sent);
            // Example: with parts of 12 and 100 bytes and 50 sent, the first part is passed, left
            // becomes 38, and the second goes on from its byte 38 with 62 to go.
            while (i < v.size() && left >= v[i].iov_len) {
                left -= v[i].iov_len;
                ++i;
            }
            if (i < v.size()) {
                v[i].iov_base = static_cast<uint8_t*>(v[i].iov_base) + left;
                v[i].iov_len -= left;
            }
        }
        return true;
    }

    // A packet of the type with the given fields, then an optional payload kept apart.
    bool Send(uint32_t type, std::span<const uint8_t> fields, std::span<const uint8_t> payload = {}) {
        ptp::Writer h;
        h.U32(uint32_t(8 + fields.size() + payload.size()));
        h.U32(type);
        h.Bytes(fields);
        // Header and payload stay in separate buffers, so the payload need not be copied. The
        // const_casts only suit iovec's type; sendmsg does not write to the buffers.
        iovec iov[2] = {{const_cast<uint8_t*>(h.bytes().data()), h.size()},
                        {const_cast<uint8_t*>(payload.data()), payload.size()}};
        // Held for the whole packet: the event sink and the connection's own thread can both send
        // here, and their bytes must not mix.
        std::lock_guard<std::mutex> lock(sendMutex);
        return SendAll(iov, payload.empty() ? 1 : 2);
    }

    // Sends the bytes as they stand; no header is added, so they must already hold whatever
    // framing is wanted.
    bool SendRaw(std::span<const uint8_t> bytes) {
        iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        std::lock_guard<std::mutex> lock(sendMutex);
        return SendAll(&iov, 1);
    }
};

PtpIpDoor::PtpIpDoor(Camera& camera, uint16_t port, const char* address)
    : fCamera(camera), fPort(port), fAddress(address) {}

PtpIpDoor::~PtpIpDoor() { Stop(); }

bool PtpIpDoor::Start() {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fListener < 0)
        return false;
    int one = 1;
    ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(fPort);
    if (::inet_pton(AF_INET, fAddress.c_str(), &addr.sin_addr) != 1) {
        ::close(fListener);
        fListener = -1;
        errno = EINVAL;
        return false;
    }
    if (::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fListener, 8) != 0) {
        // close may overwrite errno, and the caller should see why bind or listen failed.
        int e = errno;
        ::close(fListener);
        fListener = -1;
        errno = e;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the system picks a free one, so the real number is read back.
    fPort = ntohs(addr.sin_port);
    // Listen polls this pipe beside the listener; a byte written to it is how Stop ends a poll
    // that has no timeout.
    if (::pipe2(fWake, O_CLOEXEC) != 0) {
        ::close(fListener);
        fListener = -1;
        return false;
    }
    fListenThread = std::thread([this] { Listen(); });
    return true;
}

void PtpIpDoor::Stop() {
    // Makes Stop do nothing when the door was not started or has already been stopped, as when the
    // destructor follows an explicit call.
    if (fListener < 0)
        return;
    fStopping = true;
    char b = 1;
    (void)!::write(fWake[1], &b, 1);
    // Joined first, so that no connection can be added once the list is copied below.
    fListenThread.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Working on a copy lets the joins run without fMutex. The connection threads take that
        // mutex on their way out and would deadlock against a holder waiting for them.
        connections = fConnections;
        // A thread waiting in Stall is not reading its socket, so shutting the socket would not
        // wake it; the changed epoch does.
        ++fSessionEpoch;
    }
    fWakeStall.notify_all();
    for (auto& c : connections)
        c->Shut();
    for (auto& c : connections) {
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fConnections.clear();
        fCommand.reset();
        fEvent.reset();
    }
    if (fEventSink)
        fCamera.RemoveEventSink(fEventSink);
    fEventSink = 0;
    ::close(fListener);
    ::close(fWake[0]);
    ::close(fWake[1]);
    fListener = -1;
}

void PtpIpDoor::Listen() {
    while (!fStopping) {
        pollfd p[2] = {{fListener, POLLIN, 0}, {fWake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int fd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Turns off Nagle's delay, so small packets such as responses go out at once.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++fAccepted;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        // Connections whose threads ended are reaped here, so a long run does not pile them up.
        std::list<std::shared_ptr<Connection>> finished;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            for (auto it = fConnections.begin(); it != fConnections.end();) {
                if ((*it)->done) {
                    finished.push_back(*it);
                    it = fConnections.erase(it);
                } else {
                    ++it;
                }
            }
            fConnections.push_back(c);
        }
        // Setting done is the last step of the thread's function, so these joins hardly wait; they
        // also run after fMutex is released.
        for (auto& f : finished) {
            f->thread.join();
            ::close(f->fd);
        }
        // The thread member is set and reaped on the listening thread, and Stop touches it after
        // joining that one, so it needs no lock. The lambda's copy of c keeps the connection alive
        // while it is served.
        c->thread = std::thread([this, c] {
            Serve(c);
            c->done = true;
        });
    }
}

void PtpIpDoor::Serve(std::shared_ptr<Connection> c) {
    uint32_t type = 0;
    Bytes body;
    if (!c->ReadPacket(&type, &body)) {
        c->Shut();
        return;
    }
    Faults faults = fCamera.FaultsSnapshot();
    ptp::Writer fail;
    fail.U32(faults.initFailReason);
    if (type == ptpip::kInitCommandRequest) {
        {
            // Recorded before the camera decides whether to refuse, so a rejected initiator is
            // remembered too.
            std::lock_guard<std::mutex> lock(fMutex);
            // The body starts with a 16-byte GUID, then the name in little-endian UTF-16 up to a
            // zero unit: bytes 41 00 give "A". A body under 16 bytes leaves the previous GUID in
            // place but clears the name.
            if (body.size() >= 16)
                std::copy_n(body.begin(), 16, fInitiatorGUID.begin());
            fInitiatorName.clear();
            for (size_t i = 16; i + 1 < body.size(); i += 2) {
                char16_t u = char16_t(body[i] | body[i + 1] << 8);
                if (u == 0)
                    break;
                fInitiatorName.push_back(u);
            }
        }
        if (faults.neverAnswerInitCommand) {
            // Reads and discards until the peer leaves or Stop shuts the socket, so the initiator
            // sees an open connection with no answer.
            while (c->ReadPacket(&type, &body)) {
            }
            c->Shut();
            return;
        }
        bool busy;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            busy = fCommand != nullptr;
        }
        if (faults.initFailCommand || busy) {
            c->Send(ptpip::kInitFail, fail.bytes());
            c->Shut();
            return;
        }
        ptp::Writer ack;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            // The slot is filled before the Ack goes out, because the initiator may open its event
            // connection, quoting this number, as soon as it has the Ack.
            fCommand = c;
            ack.U32(++fConnectionNumber);
        }
        ack.Bytes(fCamera.description().guid);
        std::u16string name = ptp::Utf8ToUtf16(fCamera.description().friendlyName);
        for (char16_t u : name)
            ack.U16(uint16_t(u));
        ack.U16(0);
        ack.U32(0x00010000);
        if (!c->Send(ptpip::kInitCommandAck, ack.bytes())) {
            // Frees the slot again; otherwise later initiators would be refused as if the door
            // were busy.
            EndSession(c.get());
            return;
        }
        ServeCommands(c);
        return;
    }
    if (type == ptpip::kInitEventRequest) {
        ptp::Reader r(body);
        uint32_t number = r.U32();
        bool match;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            // An event connection must quote the number of the latest Ack, while the command
            // connection is up and no event connection has joined it.
            match = r.ok() && fCommand && !fEvent && number == fConnectionNumber;
        }
        if (faults.initFailEvent || !match) {
            c->Send(ptpip::kInitFail, fail.bytes());
            c->Shut();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fEvent = c;
        }
        ServeEvents(c);
        return;
    }
    if (type == ptpip::kProbeRequest)
        c->Send(ptpip::kProbeResponse, {});
    c->Shut();
}

void PtpIpDoor::ServeEvents(std::shared_ptr<Connection> c) {
    // The sink holds a weak pointer, so its registration with the camera does not keep a finished
    // connection alive.
    std::weak_ptr<Connection> weak = c;
    int sink = fCamera.AddEventSink([weak](const Event& e) {
        auto conn = weak.lock();
        if (!conn || conn->closed)
            return;
        ptp::Writer w;
        w.U16(e.code);
        w.U32(e.transactionID);
        for (uint8_t i = 0; i < e.numParams; ++i)
            w.U32(e.params[i]);
        conn->Send(ptpip::kEvent, w.bytes());
    });
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fEventSink = sink;
    }
    // Events raised once the initiator holds the Ack must find the sink in place.
    uint32_t type = 0;
    Bytes body;
    bool acknowledged = c->Send(ptpip::kInitEventAck, {});
    // Apart from answering probes, this loop just waits for the connection to end. If the Ack
    // could not be sent, it is skipped and the cleanup runs at once.
    while (acknowledged && c->ReadPacket(&type, &body)) {
        if (type == ptpip::kProbeRequest)
            c->Send(ptpip::kProbeResponse, {});
    }
    fCamera.RemoveEventSink(sink);
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Cleared only if it is still this sink: the command side may have ended the session
        // already, and a new event connection may have stored its own.
        if (fEventSink == sink)
            fEventSink = 0;
    }
    // Losing the event connection ends the command connection as well.
    EndSession(c.get());
}

// Handles one operation at a time, in a fixed order: request, data to the camera if any, Execute,
// data from the camera if any, response. A failed read or a malformed request ends the session.
void PtpIpDoor::ServeCommands(std::shared_ptr<Connection> c) {
    uint32_t type = 0;
    Bytes body;
    while (c->ReadPacket(&type, &body)) {
        if (type != ptpip::kOperationRequest)
            continue;  // Cancel and strays have nothing to act on between transactions
        ptp::Reader r(body);
        uint32_t dataPhase = r.U32();
        Operation op;
        op.code = r.U16();
        op.transactionID = r.U32();
        // At most five parameters are taken; further ones, or a tail under 4 bytes, are ignored.
        while (r.ok() && r.remaining() >= 4 && op.numParams < 5)
            op.params[op.numParams++] = r.U32();
        if (!r.ok())
            break;
        Bytes dataIn;
        if (dataPhase == 2) {
            // Start Data, then Data packets until End Data.
            bool started = false, ended = false;
            uint64_t total = 0;
            while (!ended) {
                if (!c->ReadPacket(&type, &body)) {
                    EndSession(c.get());
                    return;
                }
                ptp::Reader d(body);
                uint32_t tid = d.U32();
                // Packets of another transaction are skipped, not counted as part of this
                // transfer.
                if (!d.ok() || tid != op.transactionID)
                    continue;
                if (type == ptpip::kStartData) {
                    total = d.U64();
                    if (total > kMaxIncomingPacket)
                        break;
                    dataIn.reserve(size_t(total));
                    started = true;
                } else if (started && (type == ptpip::kData || type == ptpip::kEndData)) {
                    std::span<const uint8_t> chunk = d.Bytes(d.remaining());
                    dataIn.insert(dataIn.end(), chunk.begin(), chunk.end());
                    ended = type == ptpip::kEndData;
                }
            }
            // Example: 10 bytes announced and 8 received means Execute is not called, but the
            // session goes on. Data packets still arriving after an oversized announcement are
            // dropped at the top of the outer loop, since they are not requests.
            if (!ended || dataIn.size() != total) {
                ptp::Writer w;
                w.U16(0x2007);  // IncompleteTransfer
                w.U32(op.transactionID);
                c->Send(ptpip::kOperationResponse, w.bytes());
                continue;
            }
        }
        Reply reply = fCamera.Execute(op, dataIn);
        // The operation has already run by now; both its data phase and its response are withheld.
        if (fCamera.TakeSwallowNextResponse())
            continue;
        if (reply.data && !SendDataPhase(*c, op, *reply.data)) {
            EndSession(c.get());
            return;
        }
        // These go out as raw bytes between the data phase and the response.
        for (const Bytes& raw : fCamera.TakePacketsBeforeResponse())
            c->SendRaw(raw);
        ptp::Writer w;
        w.U16(reply.code);
        w.U32(op.transactionID);
        for (uint8_t i = 0; i < reply.numParams; ++i)
            w.U32(reply.params[i]);
        if (!c->Send(ptpip::kOperationResponse, w.bytes()))
            break;
    }
    EndSession(c.get());
}

// Waits for the given time, or without limit when duration is null. True means the time ran out
// with the session still going; false tells the caller to give up. The epoch is noted under the
// lock, so a session ending at any later point is noticed, even if another has begun since.
bool PtpIpDoor::Stall(std::chrono::milliseconds* duration) {
    std::unique_lock<std::mutex> lock(fMutex);
    uint64_t epoch = fSessionEpoch;
    auto ended = [&] { return fSessionEpoch != epoch || fStopping; };
    if (duration)
        fWakeStall.wait_for(lock, *duration, ended);
    else
        fWakeStall.wait(lock, ended);
    return !ended();
}

// Sends Start Data with the total size, then the data in chunks, the last one as End Data. False
// means the transfer was cut off, and the caller then ends the session.
bool PtpIpDoor::SendDataPhase(Connection& c, const Operation& op, const DataOut& data) {
    Faults faults = fCamera.FaultsSnapshot();
    ptp::Writer start;
    start.U32(op.transactionID);
    start.U64(data.size());
    if (!c.Send(ptpip::kStartData, start.bytes()))
        return false;
    // At least 1, since a chunk size of 0 would keep the loop from advancing.
    size_t chunkSize = std::max<size_t>(1, faults.dataPacketSize);
    Bytes buffer(size_t(std::min<uint64_t>(chunkSize, data.size())));
    ptp::Writer tid;
    tid.U32(op.transactionID);
    uint64_t sent = 0;
    bool stalled = false;
    // The body runs at least once, so empty data still gets its End Data packet, carrying just the
    // transaction ID.
    do {
        if (faults.closeAfterDataBytes && sent >= *faults.closeAfterDataBytes)
            return false;
        // The flag makes the stall happen once; sent stays at or above the threshold from then on.
        if (faults.stallAfterDataBytes && sent >= *faults.stallAfterDataBytes && !stalled) {
            stalled = true;
            std::chrono::milliseconds d = faults.stallFor.value_or(std::chrono::milliseconds(0));
            if (!Stall(faults.stallFor ? &d : nullptr))
                return false;
        }
        uint64_t n = std::min<uint64_t>(chunkSize, data.size() - sent);
        // Shortens the chunk to stop exactly at a threshold. With chunks of 1000 and a stall after
        // 2500, the packets hold 1000, 1000 and 500 bytes, and after the stall sending goes on
        // from 2500. A threshold of 0 acts right after Start Data.
        for (std::optional<uint64_t> at : {faults.closeAfterDataBytes, faults.stallAfterDataBytes}) {
            if (at && *at > sent)
                n = std::min(n, *at - sent);
        }
        // Called before the chunk is read, with the count of bytes already sent. It runs on the
        // connection's thread without fMutex held.
        if (faults.onDataChunk)
            faults.onDataChunk(DataProgress{op.code, op.transactionID, sent, data.size()});
        if (n && !data.Read(sent, buffer.data(), size_t(n)))
            return false;
        bool last = sent + n == data.size();
        if (!c.Send(last ? ptpip::kEndData : ptpip::kData, tid.bytes(), std::span(buffer.data(), size_t(n))))
            return false;
        sent += n;
        if (last)
            break;
    } while (true);
    return true;
}

void PtpIpDoor::EndSession(const Connection* c) {
    std::shared_ptr<Connection> command, event;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // A thread that finishes late must not take down a newer session, so a connection in
        // neither slot is ignored. Null stands for whichever session is current.
        if (c && c != fCommand.get() && c != fEvent.get())
            return;
        // Emptying both slots under the lock means that when the two threads end together, just
        // one finds the pair and tells the camera; the other returns above.
        command = std::move(fCommand);
        event = std::move(fEvent);
        ++fSessionEpoch;
    }
    fWakeStall.notify_all();
    if (command)
        command->Shut();
    if (event)
        event->Shut();
    if (command || event)
        fCamera.EndSession();
}

// Returns without waiting for the connection threads, which end on their own once their sockets
// are shut.
void PtpIpDoor::DropSession() { EndSession(nullptr); }

bool PtpIpDoor::SessionActive() const {
    std::lock_guard<std::mutex> lock(fMutex);
    // True from the moment the command connection is accepted, before the initiator has sent any
    // operation.
    return fCommand != nullptr;
}

std::array<uint8_t, 16> PtpIpDoor::LastInitiatorGUID() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fInitiatorGUID;
}

std::u16string PtpIpDoor::LastInitiatorName() const {
    std::lock_guard<std::mutex> lock(fMutex);
    // Ending a session does not clear it, so it can still be read afterwards.
    return fInitiatorName;
}

} // namespace simcam
