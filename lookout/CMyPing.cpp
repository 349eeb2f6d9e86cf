#include "lookout/CMyPing.h"

#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "netservices/ICMPFacade.h"
#include "toolbox/Clock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace bsd = vardo::bsd;

namespace {

UInt16 InternetChecksum(const UInt8* p, size_t n) {
    UInt32 sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        UInt16 word;
        std::memcpy(&word, p + i, 2);
        sum += word;
    }
    if (n & 1)
        sum += p[n - 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return UInt16(~sum);
}

UInt16 OwnIdentifier() { return UInt16(getpid() & 0xFFFF); }

} // namespace

CMyPing::~CMyPing() {
    Close();
    if (m_address)
        CFRelease(m_address);
}

bool CMyPing::Init(CFStringRef address, int timeoutSeconds) {
    Close();
    if (m_address)
        CFRelease(m_address);
    m_address = address ? static_cast<CFStringRef>(CFRetain(address)) : nullptr;
    char text[256];
    if (!m_address || !GetCStringFromCFString(m_address, text, sizeof text))
        return false;
    m_counter = 0;
    m_timeout = timeoutSeconds;
    m_destination = {};
    m_destination.sin_family = AF_INET;
    m_destination.sin_addr.s_addr = inet_addr(text);
    if (m_destination.sin_addr.s_addr == INADDR_NONE) {
        MyLog(CFSTR("ERROR: inet_addr(%s) returns INADDR_NONE."), text);
        return false;
    }
    struct protoent* proto = bsd::getprotobyname("icmp");
    if (!proto) {
        MyLog(CFSTR("ERROR: getprotobyname returns NULL."));
        return false;
    }
    m_socket = bsd::socket(AF_INET, SOCK_DGRAM, proto->p_proto);
    if (m_socket < 0) {
        MyLog(CFSTR("ERROR: socket returns NULL, errno=%d."), errno);
        return false;
    }
    int size = 0xC800;
    bsd::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{m_timeout, 0};
    int r = bsd::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (r != 0) {
        MyLog(CFSTR("ERROR: setsockopt for timeout returns %d."), r);
        Close();
        return false;
    }
    return true;
}

bool CMyPing::Ping() {
    bool ok = m_socket >= 0 && sendRequest() && readReply();
    ++m_counter;
    return ok;
}

bool CMyPing::sendRequest() {
    UInt8 request[36] = {};
    request[0] = 8;
    UInt16 ident = OwnIdentifier(), seq = m_counter;
    std::memcpy(request + 4, &ident, 2);
    std::memcpy(request + 6, &seq, 2);
    timeval now;
    int r = gettimeofday(&now, nullptr);
    if (r != 0) {
        MyLog(CFSTR("ERROR: gettimeofday returns %d."), r);
        return false;
    }
    UInt32 sec = UInt32(now.tv_sec), usec = UInt32(now.tv_usec);
    std::memcpy(request + 28, &sec, 4);
    std::memcpy(request + 32, &usec, 4);
    UInt16 sum = InternetChecksum(request, sizeof request);
    std::memcpy(request + 2, &sum, 2);
    ssize_t sent = bsd::sendto(m_socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&m_destination),
        sizeof m_destination);
    if (sent != ssize_t(sizeof request)) {
        int e = errno;
        MyLog(CFSTR("ERROR: sendTo returns %d, errno=%d, %s."), int(sent), e, strerror(e));
        return false;
    }
    return true;
}

// Reads until this request's reply, an ICMP error about it, or the time-out. Each read waits
// for what is left of the time-out, so a stream of other datagrams cannot hold the ping longer.
bool CMyPing::readReply() {
    const vardo::MonoDuration deadline = vardo::MonotonicAfter(m_timeout);
    for (;;) {
        const vardo::MonoDuration left = deadline - vardo::MonotonicNow();
        if (left <= vardo::MonoDuration::zero())
            return false;
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        timeval wait{time_t(micro / 1000000), suseconds_t(micro % 1000000)};
        if (wait.tv_sec == 0 && wait.tv_usec == 0)
            wait.tv_usec = 1;
        bsd::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        UInt8 buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = bsd::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        switch (classify(buffer, size_t(n), from)) {
        case Reading::Ours:
            return true;
        case Reading::AboutOurs:
            return false;
        case Reading::Other:
            break;
        }
    }
}

// A datagram is the IPv4 header, then the ICMP message. An echo reply is ours when it comes from
// the camera with our identifier and this request's sequence; an ICMP error is about ours when
// the datagram it quotes is this request to the camera.
CMyPing::Reading CMyPing::classify(const UInt8* datagram, size_t n, const sockaddr_in& from) const {
    if (n < 20)
        return Reading::Other;
    const size_t header = size_t(datagram[0] & 0x0F) * 4;
    if (header < 20 || n < header + 8)
        return Reading::Other;
    const UInt8* icmp = datagram + header;
    UInt16 ident, seq;
    if (icmp[0] == 0) {
        if (n < header + 36)
            return Reading::Other;
        std::memcpy(&ident, icmp + 4, 2);
        std::memcpy(&seq, icmp + 6, 2);
        return ident == OwnIdentifier() && seq == m_counter && from.sin_addr.s_addr == m_destination.sin_addr.s_addr
                   ? Reading::Ours
                   : Reading::Other;
    }
    // Destination unreachable, source quench, time exceeded, parameter problem: the request was
    // lost on the way. The quoted IPv4 header and the first 8 bytes of what it carried follow the
    // 8-byte ICMP header. (A redirect says the request went on by another road.)
    if (icmp[0] != 3 && icmp[0] != 4 && icmp[0] != 11 && icmp[0] != 12)
        return Reading::Other;
    const UInt8* quoted = icmp + 8;
    const size_t quotedHeader = n >= header + 8 + 20 ? size_t(quoted[0] & 0x0F) * 4 : 0;
    if (quotedHeader < 20 || n < header + 8 + quotedHeader + 8 || quoted[9] != IPPROTO_ICMP ||
        std::memcmp(quoted + 16, &m_destination.sin_addr.s_addr, 4) != 0)
        return Reading::Other;
    const UInt8* request = quoted + quotedHeader;
    std::memcpy(&ident, request + 4, 2);
    std::memcpy(&seq, request + 6, 2);
    if (request[0] != 8 || ident != OwnIdentifier() || seq != m_counter)
        return Reading::Other;
    MyLog(CFSTR("ERROR: recvfrom returns icmp_type=%d."), int(icmp[0]));
    return Reading::AboutOurs;
}

void CMyPing::Close() {
    if (m_socket >= 0)
        bsd::close(m_socket);
    m_socket = -1;
    m_counter = 0;
}
