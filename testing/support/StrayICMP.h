// ICMP messages that reach a pinger beside its own replies, sent by a test from a raw socket
// (root only): an echo reply to another request or another process, and an error about a
// datagram this machine sent somewhere else. Identifiers and sequence numbers are given as the
// bytes on the wire read in host order, as a pinger writes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vardo::test {

// A 36-byte echo reply, as a pinger's request comes back.
inline std::vector<uint8_t> EchoReply(uint16_t ident, uint16_t seq) {
    std::vector<uint8_t> m(36, 0);
    std::memcpy(m.data() + 4, &ident, 2);
    std::memcpy(m.data() + 6, &seq, 2);
    return m;
}

// "Host unreachable" from a router about a datagram from `from` to `to`: a TCP connect to port
// 15740, or the echo request given (its first 8 bytes). The error quotes the IPv4 header and the
// first 8 bytes of the datagram it is about.
inline std::vector<uint8_t> HostUnreachable(const char* from, const char* to, const std::vector<uint8_t>& echo = {}) {
    std::vector<uint8_t> m(8 + 20 + 8, 0);
    m[0] = 3;
    m[1] = 1;
    uint8_t* ip = m.data() + 8;
    ip[0] = 0x45;
    ip[3] = 60;
    ip[8] = 64;
    ip[9] = echo.empty() ? IPPROTO_TCP : IPPROTO_ICMP;
    in_addr_t source = inet_addr(from), destination = inet_addr(to);
    std::memcpy(ip + 12, &source, 4);
    std::memcpy(ip + 16, &destination, 4);
    const uint16_t ports[2] = {htons(40000), htons(15740)};
    if (echo.size() >= 8)
        std::memcpy(ip + 20, echo.data(), 8);
    else
        std::memcpy(ip + 20, ports, 4);
    return m;
}

// Sends the ICMP message to `to` from a raw socket of the calling thread's network namespace,
// its checksum filled in; empty when sent, else why not.
inline std::string SendICMP(const char* to, std::vector<uint8_t> message) {
    if (message.size() < 4)
        return "an ICMP message has at least 4 bytes";
    message[2] = message[3] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < message.size(); i += 2)
        sum += uint32_t(message[i]) << 8 | (i + 1 < message.size() ? message[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    message[2] = uint8_t(~sum >> 8);
    message[3] = uint8_t(~sum);
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return std::string("no raw socket: ") + std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(to);
    const ssize_t sent =
        ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return sent == ssize_t(message.size()) ? "" : std::string("not sent: ") + std::strerror(error);
}

} // namespace vardo::test
