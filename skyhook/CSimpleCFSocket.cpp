#include "skyhook/CSimpleCFSocket.h"

#include "lookout/Common/MyLog.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What a connection takes before any transaction says more: every handshake and response packet,
// and data packets of the sizes cameras send.
constexpr UInt32 kDefaultMaxPacketLength = 1024 * 1024 + 12;
// What one read takes at most, beyond the rest of a packet whose length is known.
constexpr size_t kReadSize = 1024 * 1024;
// A Data or End Data packet's header and transaction ID: what the payload sink is shown.
constexpr size_t kPlacedHeadSize = 12;
// Reads of a placed payload one wake takes before the run loop serves its other sources.
constexpr int kPlacedReadsPerWake = 64;

} // namespace

CSimpleCFSocket::CSimpleCFSocket() : m_socket(nullptr), m_runLoopMode(nullptr), m_waiting(false) {}

CSimpleCFSocket::~CSimpleCFSocket() {
    close();
    if (m_runLoopMode)
        CFRelease(m_runLoopMode);
}

void CSimpleCFSocket::SocketCallBack(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address,
    const void* data, void* info) {
    try {
        static_cast<CSimpleCFSocket*>(info)->handleSocketCallBack(socket, type, address, data);
    } catch (...) {
        // Nothing may cross the run loop's callout.
    }
}

void CSimpleCFSocket::handleSocketCallBack(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void* data) {
    if (type != kCFSocketDataCallBack)
        return;
    auto received = static_cast<CFDataRef>(data);
    handleReceivedData(received ? CFDataGetBytePtr(received) : nullptr, received ? CFDataGetLength(received) : 0);
}

void CSimpleCFSocket::handleReceivedData(const UInt8*, CFIndex) {}

bool CSimpleCFSocket::connect(const CFSocketSignature* signature, CFTimeInterval timeout, CFStringRef runLoopMode) {
    if (runLoopMode) {
        CFRetain(runLoopMode);
        if (m_runLoopMode)
            CFRelease(m_runLoopMode);
        m_runLoopMode = runLoopMode;
        if (!CFEqual(runLoopMode, kCFRunLoopDefaultMode))
            CFRunLoopAddCommonMode(CFRunLoopGetCurrent(), runLoopMode);
    }
    CFSocketContext context = {0, this, nullptr, nullptr, nullptr};
    // A deadline that has passed leaves no time to connect, but never an unlimited wait.
    m_socket = CFSocketCreateConnectedToSocketSignature(nullptr, signature, m_callBackType, SocketCallBack,
        &context, timeout < 0 ? 0 : timeout);
    if (!m_socket) {
        int e = errno;
        MyLog(CFSTR("ERROR: CFSocketCreateConnectedToSocketSignature returns NULL. errno=%d, %s."), e, strerror(e));
        MyLog(CFSTR("     : runLoopMode is %@."), m_runLoopMode);
        return false;
    }
    setOptions();
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, m_socket, 0);
    if (!source) {
        MyLog(CFSTR("ERROR: CFSocketCreateRunLoopSource returns NULL."));
        close();
        return false;
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, m_runLoopMode);
    CFRelease(source);
    return true;
}

void CSimpleCFSocket::setOptions() {
    int fd = CFSocketGetNative(m_socket);
    struct Option {
        int level, name;
        const char* getText;
        const char* setText;
    } options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, "CSimpleCFSocket::setOptions() : is getsockopt(SO_KEEPALIVE) error.",
            "CSimpleCFSocket::setOptions() : is setsockopt(SO_KEEPALIVE) error."},
        {IPPROTO_TCP, TCP_NODELAY, "CSimpleCFSocket::setOptions() : is getsockopt(TCP_NODELAY) error.",
            "CSimpleCFSocket::setOptions() : is setsockopt(TCP_NODELAY) error."},
    };
    for (const Option& o : options) {
        int value = 0;
        socklen_t length = sizeof value;
        if (getsockopt(fd, o.level, o.name, &value, &length) != 0) {
            MyLog(CFSTR("%s"), o.getText);
            continue;
        }
        if (value == 0) {
            value = 1;
            if (setsockopt(fd, o.level, o.name, &value, sizeof value) != 0)
                MyLog(CFSTR("%s"), o.setText);
        }
    }
}

CFSocketError CSimpleCFSocket::send(const void* bytes, size_t length, CFTimeInterval timeout) {
    if (!m_socket)
        return kCFSocketError;
    // A connection broken by the camera shows as a failed send, never as a signal.
    CUnixSignalHandler ignorePipe(SIGPIPE, SIG_IGN);
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, static_cast<const UInt8*>(bytes), CFIndex(length),
        kCFAllocatorNull);
    if (!data)
        return kCFSocketError;
    CFSocketError status = CFSocketSendData(m_socket, nullptr, data, timeout < 0 ? 0 : timeout);
    CFRelease(data);
    return status;
}

SInt32 CSimpleCFSocket::wait(CFTimeInterval timeout) {
    m_waiting = true;
    SInt32 result = CFRunLoopRunInMode(m_runLoopMode ? m_runLoopMode : kCFRunLoopDefaultMode,
        timeout < 0 ? 0 : timeout, false);
    m_waiting = false;
    return result;
}

void CSimpleCFSocket::close() {
    if (!m_socket)
        return;
    CFSocketInvalidate(m_socket);
    CFRelease(m_socket);
    m_socket = nullptr;
}

CFSocketNativeHandle CSimpleCFSocket::native() const { return m_socket ? CFSocketGetNative(m_socket) : -1; }

// ---------------------------------------------------------------------------------------------

CPTPIPPacketSocket::CPTPIPPacketSocket(PTPIPClosedCallback closedCallback, void* closedContext)
    : m_closedCallback(closedCallback), m_closedContext(closedContext), m_packetCallback(nullptr),
      m_packetContext(nullptr), m_maxPacketLength(kDefaultMaxPacketLength) {
    m_callBackType = kCFSocketReadCallBack;
}

CPTPIPPacketSocket::~CPTPIPPacketSocket() { std::vector<UInt8>().swap(m_receiveBuffer); }

void CPTPIPPacketSocket::setPacketCallback(PTPIPPacketCallback callback, void* context) {
    m_packetCallback = callback;
    m_packetContext = context;
}

namespace {
struct Forward {
    PTPIPPacketCallback callback;
    void* context;
    CPTPIPPacketSocket* socket;
    bool wasOpen;
};
void ForwardPacket(const UInt8* packet, UInt32 length, void* context) {
    auto* f = static_cast<Forward*>(context);
    if (f->callback)
        f->callback(packet, length, f->context);
}
// Stops once a packet's handling closed the connection.
bool ForwardStillOpen(void* context) {
    auto* f = static_cast<Forward*>(context);
    return f->socket->IsOpen() == f->wasOpen;
}
} // namespace

void CPTPIPPacketSocket::setPayloadSink(PTPIPPayloadSink* sink) {
    m_sink = sink;
    // A payload on its way loses its place with the sink that gave it.
    m_dropping = m_dropping || (m_placing && !sink);
}

void CPTPIPPacketSocket::Closed() {
    close();
    std::vector<UInt8>().swap(m_receiveBuffer);
    m_bufferedLength = 0;
    m_placing = false;
    m_dropping = false;
    m_placeLeft = 0;
    if (m_closedCallback)
        m_closedCallback(m_closedContext);
}

void CPTPIPPacketSocket::Reserve(size_t more) {
    if (m_receiveBuffer.size() - m_bufferedLength >= more)
        return;
    // Grown by half again at least, so a long packet does not cost a copy per read.
    size_t want = std::max(m_bufferedLength + more, m_receiveBuffer.size() + m_receiveBuffer.size() / 2);
    m_receiveBuffer.resize(want);
}

size_t CPTPIPPacketSocket::ReadSize() const {
    if (m_sink) {
        // Head first, then exactly the rest of a packet the sink did not place: the bytes after
        // it may be a payload that has a place of its own.
        if (m_bufferedLength < kPlacedHeadSize)
            return kPlacedHeadSize - m_bufferedLength;
        UInt32 length = PTPIPReadUInt32(m_receiveBuffer.data());
        return length > m_bufferedLength && length <= m_maxPacketLength ? length - m_bufferedLength : kPlacedHeadSize;
    }
    size_t more = kReadSize;
    // The rest of a packet whose header is here goes in at once, when the session can take it.
    if (m_bufferedLength >= 4) {
        UInt32 length = PTPIPReadUInt32(m_receiveBuffer.data());
        if (length > m_bufferedLength && length <= m_maxPacketLength)
            more = std::max<size_t>(more, length - m_bufferedLength);
    }
    return more;
}

bool CPTPIPPacketSocket::StartPlacing() {
    // Only a packet whose head alone is here: nothing of its payload passed the buffer yet.
    if (!m_sink || m_placing || m_bufferedLength != kPlacedHeadSize)
        return false;
    const UInt8* head = m_receiveBuffer.data();
    UInt32 length = PTPIPReadUInt32(head);
    UInt32 type = PTPIPReadUInt32(head + 4);
    // A whole packet here was cut already, a broken one closed.
    if ((type != DataPacket && type != EndDataPacket) || length <= kPlacedHeadSize || length > m_maxPacketLength)
        return false;
    size_t room = 0;
    if (!m_sink->PlacePayload(head, length - kPlacedHeadSize, &room))
        return false;
    std::memcpy(m_placedHead, head, kPlacedHeadSize);
    m_placing = true;
    m_dropping = false;
    m_placeLeft = length - kPlacedHeadSize;
    m_bufferedLength = 0;
    return true;
}

bool CPTPIPPacketSocket::ReadPlaced(int fd) {
    size_t room = 0;
    UInt8* place = nullptr;
    if (!m_dropping && m_sink)
        place = m_sink->PlacePayload(m_placedHead, UInt32(m_placeLeft), &room);
    iovec parts[2];
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 1;
    if (place) {
        room = std::min(room, m_placeLeft);
        parts[0] = {place, room};
        if (room == m_placeLeft) {
            // The payload's end and, behind it, the head of the packet after it.
            Reserve(kPlacedHeadSize);
            parts[1] = {m_receiveBuffer.data() + m_bufferedLength, kPlacedHeadSize};
            message.msg_iovlen = 2;
        }
    } else {
        m_dropping = true;
        room = std::min(m_placeLeft, kReadSize);
        Reserve(room);
        parts[0] = {m_receiveBuffer.data() + m_bufferedLength, room};
    }
    ssize_t n;
    do {
        n = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (n <= 0) {
        Closed();
        return false;
    }
    size_t placed = std::min(size_t(n), room);
    m_placeLeft -= placed;
    bool whole = m_placeLeft == 0;
    if (place) {
        m_bufferedLength += size_t(n) - placed;
        m_sink->PayloadLanded(m_placedHead, placed, whole);
    }
    if (whole) {
        m_placing = false;
        m_dropping = false;
        Cut();
    }
    return IsOpen();
}

void CPTPIPPacketSocket::handleSocketCallBack(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address,
    const void* data) {
    if (type != kCFSocketReadCallBack) {
        CSimpleCFSocket::handleSocketCallBack(socket, type, address, data);
        return;
    }
    // A payload in place is read on while the connection has bytes, a bounded number of reads
    // per wake; anything else one read a wake, as the run loop's other sources are served too.
    for (int reads = 0; reads < kPlacedReadsPerWake; ++reads) {
        int fd = m_socket ? CFSocketGetNative(m_socket) : -1;
        if (fd < 0)
            return;
        if (m_placing || StartPlacing()) {
            if (!ReadPlaced(fd))
                return;
            continue;
        }
        size_t more = ReadSize();
        Reserve(more);
        ssize_t n;
        do {
            n = recv(fd, m_receiveBuffer.data() + m_bufferedLength, more, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            Closed();
            return;
        }
        m_bufferedLength += size_t(n);
        Cut();
        if (!StartPlacing())
            return;
    }
}

void CPTPIPPacketSocket::handleReceivedData(const UInt8* bytes, CFIndex length) {
    if (length <= 0) {
        Closed();
        return;
    }
    Reserve(size_t(length));
    std::memcpy(m_receiveBuffer.data() + m_bufferedLength, bytes, size_t(length));
    m_bufferedLength += size_t(length);
    Cut();
}

void CPTPIPPacketSocket::Cut() {
    Forward forward = {m_packetCallback, m_packetContext, this, IsOpen()};
    size_t consumed = 0;
    PTPIPCutResult result = PTPIPCutPackets(m_receiveBuffer.data(), m_bufferedLength, m_maxPacketLength,
        ForwardPacket, &forward, ForwardStillOpen, &consumed);
    if (result == kPTPIPCutBroken) {
        MyLog(CFSTR("ERROR: receive broken packet length, the connection is closed."));
        Closed();
        return;
    }
    // A packet's handling may have closed the connection and emptied the buffer.
    consumed = std::min(consumed, m_bufferedLength);
    if (consumed) {
        std::memmove(m_receiveBuffer.data(), m_receiveBuffer.data() + consumed, m_bufferedLength - consumed);
        m_bufferedLength -= consumed;
    }
}

// ---------------------------------------------------------------------------------------------

CUnixSignalHandler::CUnixSignalHandler(int signalNumber, void (*handler)(int))
    : m_signal(signalNumber), m_saved(false) {
    std::memset(&m_oldAction, 0, sizeof m_oldAction);
    if (sigaction(m_signal, nullptr, &m_oldAction) != 0) {
        int e = errno;
        std::fprintf(stderr, "ERROR: CUnixSignalHandler : sigaction(%d) for get. errno=%d, %s\n", m_signal, e,
            strerror(e));
        return;
    }
    m_saved = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = m_oldAction.sa_mask;
    action.sa_flags = m_oldAction.sa_flags & ~SA_SIGINFO;
    if (sigaction(m_signal, &action, nullptr) != 0) {
        int e = errno;
        std::fprintf(stderr, "ERROR: CUnixSignalHandler : sigaction(%d) for set. errno=%d, %s\n", m_signal, e,
            strerror(e));
    }
}

CUnixSignalHandler::~CUnixSignalHandler() {
    if (!m_saved)
        return;
    if (sigaction(m_signal, &m_oldAction, nullptr) != 0) {
        int e = errno;
        std::fprintf(stderr, "ERROR: ~CUnixSignalHandler : sigaction(%d) for set. errno=%d, %s\n", m_signal, e,
            strerror(e));
    }
}
