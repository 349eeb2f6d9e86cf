/*
 * Lets a caller read the same IPv4-plus-ICMP layout whichever kind of kernel socket answers.
 * socket() records each ICMP descriptor it opens in a map guarded by one mutex, sendto() stores
 * the outgoing request's identifier there, and recvfrom() uses the record to filter or rebuild
 * what arrives. Descriptors absent from the map go straight to the system call, so an ICMP socket
 * has to be opened and closed through these functions for its entry to come and go. The drop list
 * is consulted only when sending.
 */
#include "netservices/ICMPFacade.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace vardo::bsd {
namespace {

struct Facade {
    bool ping = false;        // a ping socket: replies come without the IP header
    uint8_t ident[2] = {};    // the identifier as the last request carried it
};

std::mutex gMutex;
std::map<int, Facade> gSockets;
char gLastKind = 0;

// Copies the entry out, so a caller holds no lock while it blocks in a system call.
bool Lookup(int fd, Facade* out) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gSockets.find(fd);
    if (it == gSockets.end())
        return false;
    *out = it->second;
    return true;
}

// Whether the tests' drop list names this destination (read each time, at most 4 KiB).
bool Dropped(const struct sockaddr* to, socklen_t toLength) {
    const char* list = getenv("VARDO_ICMP_DROP_FILE");
    if (!list || !*list || !to || toLength < socklen_t(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
        return false;
    int fd = ::open(list, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    // One byte is held back for the terminator that the string functions below rely on.
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    char address[INET_ADDRSTRLEN] = {};
    sockaddr_in in{};
    std::memcpy(&in, to, sizeof in);
    if (!inet_ntop(AF_INET, &in.sin_addr, address, sizeof address))
        return false;
    for (char* line = text; line && *line;) {
        char* end = std::strchr(line, '\n');
        if (end)
            *end = 0;
        if (std::strcmp(line, address) == 0)
            return true;
        line = end ? end + 1 : nullptr;
    }
    return false;
}

} // namespace

struct protoent* getprotobyname(const char* name) {
    static char icmpName[] = "icmp";
    static char* aliases[] = {nullptr};
    static struct protoent icmp = {icmpName, aliases, IPPROTO_ICMP};
    if (name && std::strcmp(name, "icmp") == 0)
        return &icmp;
    return ::getprotobyname(name);
}

int socket(int domain, int type, int protocol) {
    // The low four bits hold the socket type. Flags such as SOCK_NONBLOCK and SOCK_CLOEXEC lie
    // above them and are carried over to whichever socket is opened.
    if (domain != AF_INET || (type & 0xF) != SOCK_DGRAM || protocol != IPPROTO_ICMP)
        return ::socket(domain, type, protocol);
    int flags = type & ~0xF;
    Facade f;
    int fd = ::socket(AF_INET, SOCK_RAW | flags, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | flags, IPPROTO_ICMP);
        f.ping = true;
    }
    if (fd < 0) {
        std::lock_guard<std::mutex> lock(gMutex);
        gLastKind = 0;
        errno = EPERM;
        return -1;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    gSockets[fd] = f;
    gLastKind = f.ping ? 'p' : 'r';
    return fd;
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to, socklen_t toLength) {
    Facade f;
    // The identifier occupies bytes 4 and 5 of the eight-byte ICMP echo header; anything shorter
    // leaves the stored one as it was.
    if (Lookup(fd, &f) && buffer && length >= 8) {
        std::lock_guard<std::mutex> lock(gMutex);
        std::memcpy(gSockets[fd].ident, static_cast<const uint8_t*>(buffer) + 4, 2);
    }
    if (Lookup(fd, &f) && Dropped(to, toLength))
        return ssize_t(length);
    return ::sendto(fd, buffer, length, flags | MSG_NOSIGNAL, to, toLength);
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength) {
    Facade f;
    if (!Lookup(fd, &f))
        return ::recvfrom(fd, buffer, length, flags, from, fromLength);
    std::vector<uint8_t> data(65536);
    for (;;) {
        sockaddr_in src{};
        socklen_t srcLength = sizeof src;
        ssize_t n = ::recvfrom(fd, data.data(), data.size(), flags, reinterpret_cast<sockaddr*>(&src), &srcLength);
        if (n < 0)
            return n;
        size_t header = 0;
        if (!f.ping) {
            if (n < 20)
                continue;
            // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24. One
            // byte beyond the header must exist, since the ICMP type is read from there.
            header = size_t(data[0] & 0x0F) * 4;
            if (header < 20 || size_t(n) < header + 1)
                continue;
        } else if (n < 1) {
            continue;
        }
        if (data[header] == 8) // an echo request seen on the way out
            continue;
        std::vector<uint8_t> out;
        if (f.ping) {
            uint8_t ip[20] = {0x45, 0};
            // The total length covers the added header and is written high byte first: a 64-byte
            // message gives 84, stored as 0 and 84.
            uint16_t total = uint16_t(std::min<size_t>(size_t(n) + 20, 0xFFFF));
            ip[2] = uint8_t(total >> 8);
            ip[3] = uint8_t(total);
            ip[8] = 64;
            ip[9] = IPPROTO_ICMP;
            std::memcpy(ip + 12, &src.sin_addr, 4);
            out.assign(ip, ip + 20);
            out.insert(out.end(), data.begin(), data.begin() + n);
            // Behind the 20-byte header, byte 20 is the ICMP type (0 for an echo reply) and bytes
            // 24 and 25 are the identifier.
            if (n >= 8 && out[20] == 0)
                std::memcpy(out.data() + 24, f.ident, 2);
        } else {
            out.assign(data.begin(), data.begin() + n);
        }
        size_t copy = std::min(out.size(), length);
        std::memcpy(buffer, out.data(), copy);
        if (from && fromLength) {
            socklen_t give = std::min<socklen_t>(*fromLength, sizeof src);
            std::memcpy(from, &src, give);
            *fromLength = sizeof src;
        }
        return ssize_t(copy);
    }
}

int close(int fd) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The entry goes before the descriptor is closed: afterwards another thread could be given
        // the same number, and its new entry would be erased.
        gSockets.erase(fd);
    }
    return ::close(fd);
}

char LastICMPSocketKind() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLastKind;
}

} // namespace vardo::bsd
