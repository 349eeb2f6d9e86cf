// ICMP echo to one camera: a 36-byte request with the low 16 bits of the process ID as its
// identifier and a sequence number of its own; its reply is awaited until the time-out, on the
// injectable clock. What else the socket brings meanwhile is set aside: a late reply to an
// earlier request, other processes' echo traffic, ICMP errors about other datagrams.
#pragma once

#include "corefoundation/CFString.h"

#include <netinet/in.h>

class CMyPing {
public:
    CMyPing() = default;
    ~CMyPing();
    CMyPing(const CMyPing&) = delete;
    CMyPing& operator=(const CMyPing&) = delete;

    bool Init(CFStringRef address, int timeoutSeconds);
    // One request and its reply; true when the camera answered this very request in time,
    // false on the time-out or an ICMP error about this request.
    bool Ping();
    void Close();
    CFStringRef Address() const { return m_address; }
    bool IsOpen() const { return m_socket >= 0; }

private:
    bool sendRequest();
    bool readReply();
    // What one datagram read is to the request in flight.
    enum class Reading { Ours, AboutOurs, Other };
    Reading classify(const UInt8* datagram, size_t length, const sockaddr_in& from) const;

    int m_socket = -1;
    UInt16 m_counter = 0;
    sockaddr_in m_destination{};
    int m_timeout = 30;
    CFStringRef m_address = nullptr;
};
