// ICMP echo to one camera: a 36-byte request with the low 16 bits of the process ID as its
// identifier, one reply read back with a receive time-out.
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
    // One request and its reply; true when the reply is ours.
    bool Ping();
    void Close();
    CFStringRef Address() const { return m_address; }
    bool IsOpen() const { return m_socket >= 0; }

private:
    bool sendRequest();
    bool readReply();

    int m_socket = -1;
    UInt16 m_counter = 0;
    sockaddr_in m_destination{};
    int m_timeout = 30;
    CFStringRef m_address = nullptr;
};
