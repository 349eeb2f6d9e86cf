#include "netservices/ResolveAnswers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace vardo::netservices {
namespace {

in_addr_t V4(const sockaddr* sa) { return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr; }

// What an IPv4 address is on the network of one entry of the interface: empty when a device's,
// "broadcast" when the network's broadcast address, "outside" when of another network.
std::string OnNetwork(in_addr_t a, const ifaddrs& entry) {
    in_addr_t mine = V4(entry.ifa_addr);
    in_addr_t mask = V4(entry.ifa_netmask);
    // The address the entry names besides its own: the far end of a point-to-point address (on
    // an interface flagged so, or on any where the address was given a peer, which then lies
    // outside the address's network), else the broadcast address of an interface that has one.
    // Without either it names its own address.
    if (entry.ifa_broadaddr && entry.ifa_broadaddr->sa_family == AF_INET && V4(entry.ifa_broadaddr) == a && a != mine) {
        if ((entry.ifa_flags & IFF_POINTOPOINT) || (a & mask) != (mine & mask))
            return "";
        if (entry.ifa_flags & IFF_BROADCAST)
            return "broadcast";
    }
    if ((a & mask) != (mine & mask))
        return "outside";
    // The network's own broadcast address, whether or not the interface names it (/31 and /32
    // have none).
    if (a != mine && ntohl(mask) < 0xFFFFFFFEu && (a | mask) == INADDR_BROADCAST)
        return "broadcast";
    return "";
}

bool OnNetwork6(const sockaddr* sa, const ifaddrs& entry) {
    const UInt8* a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    const UInt8* mine = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr.s6_addr;
    const UInt8* mask = reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask)->sin6_addr.s6_addr;
    for (int k = 0; k < 16; ++k)
        if ((a[k] & mask[k]) != (mine[k] & mask[k]))
            return false;
    return true;
}

} // namespace

std::string LinkRefusal(const sockaddr* sa, const char* interfaceName, const ifaddrs* interfaces) {
    if (sa->sa_family == AF_INET) {
        in_addr_t a = ntohl(V4(sa));
        if (a == INADDR_ANY)
            return "the unspecified address";
        if ((a >> 24) == 127)
            return "a loopback address";
        if (IN_MULTICAST(a))
            return "a multicast address";
        if (a == INADDR_BROADCAST)
            return "the broadcast address";
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&a))
            return "the unspecified address";
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return "a loopback address";
        if (IN6_IS_ADDR_MULTICAST(&a))
            return "a multicast address";
    } else {
        return "not an IP address";
    }
    if (!interfaceName)
        return "heard on no interface of this computer";
    const std::string name = interfaceName;
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || name != i->ifa_name || i->ifa_addr->sa_family != sa->sa_family)
            continue;
        if (sa->sa_family == AF_INET6) {
            if (OnNetwork6(sa, *i))
                return "";
            continue;
        }
        std::string what = OnNetwork(V4(sa), *i);
        if (what.empty())
            return "";
        if (what == "broadcast")
            return "the broadcast address of " + name;
    }
    return "outside the networks of " + name;
}

void ResolveAnswers::Asked(bool ipv4) {
    if (ipv4)
        ++fWaiting4;
}

void ResolveAnswers::Answered(bool ipv4, const std::vector<UInt8>& address) {
    if (ipv4 && fWaiting4 > 0)
        --fWaiting4;
    std::vector<UInt8>& kept = ipv4 ? fAddress4 : fAddress6;
    if (kept.empty())
        kept = address;
}

std::optional<Resolution> ResolveAnswers::Decision() const {
    Resolution res;
    if (!fAddress4.empty()) {
        res.addresses.push_back(fAddress4);
        if (!fAddress6.empty())
            res.addresses.push_back(fAddress6);
        return res;
    }
    if (fWaiting4 > 0)
        return std::nullopt;
    res.error = -72000;
    return res;
}

} // namespace vardo::netservices
