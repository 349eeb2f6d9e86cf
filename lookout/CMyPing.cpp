#include "lookout/CMyPing.h"

#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "netservices/ICMPFacade.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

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

bool CMyPing::readReply() {
    UInt8 buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = bsd::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 20)
        return false;
    size_t header = size_t(buffer[0] & 0x0F) * 4;
    if (header < 20 || size_t(n) < header + 36) {
        MyLog(CFSTR("ERROR: recvfrom returns %d."), int(n));
        return false;
    }
    const UInt8* icmp = buffer + header;
    if (icmp[0] != 0) {
        MyLog(CFSTR("ERROR: recvfrom returns icmp_type=%d."), int(icmp[0]));
        return false;
    }
    // The request carried only the low 16 bits of the process ID; the reply must also come from
    // the camera and answer this very request.
    UInt16 ident, seq;
    std::memcpy(&ident, icmp + 4, 2);
    std::memcpy(&seq, icmp + 6, 2);
    if (ident != OwnIdentifier()) {
        MyLog(CFSTR("ERROR: recvfrom returns icmp_id=%d, getpid()=%d."), int(ident), int(getpid()));
        return false;
    }
    if (from.sin_addr.s_addr != m_destination.sin_addr.s_addr || seq != m_counter)
        return false;
    return true;
}

void CMyPing::Close() {
    if (m_socket >= 0)
        bsd::close(m_socket);
    m_socket = -1;
    m_counter = 0;
}
