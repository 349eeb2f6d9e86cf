// What the Avahi backend hands on from a resolve: the check of an announced address against the
// link it was heard on, and the choice among the answers of a resolve's resolvers. Kept apart
// from the daemon so that both can be tried on interfaces and answers made up for the purpose.
#pragma once

#include "netservices/Backend.h"

#include <optional>
#include <string>
#include <vector>

struct ifaddrs;
struct sockaddr;

namespace vardo::netservices {

// Whether an announced address can be a device of the link `interfaceName` (one of `interfaces`,
// as getifaddrs lists them; NULL when it was heard on none): empty when it can, else why not ("a loopback address", "the
// broadcast address of eth0", "outside the networks of eth0", ...). A broadcast address is one
// the interface names apart from its own address, or the network's all-ones host; an interface
// set up without one names its own address there, which stays a device's address.
std::string LinkRefusal(const sockaddr* address, const char* interfaceName, const ifaddrs* interfaces);

// The answers of one resolve. Its callers can only reach a device over IPv4, so an IPv4 address
// decides it (with the IPv6 one beside it when already known); an IPv6 answer alone is never
// handed on. The resolve fails once every IPv4 resolver asked has finished without a usable
// address.
class ResolveAnswers {
public:
    // A resolver was asked for the address of this family.
    void Asked(bool ipv4);
    // A resolver finished: the socket address it found, or empty (nothing found, or refused).
    void Answered(bool ipv4, const std::vector<UInt8>& address);
    // What to hand on, once it is known.
    std::optional<Resolution> Decision() const;
    // The IPv6 address found where no IPv4 one was: what a failed resolve had to offer (empty
    // when nothing).
    std::vector<UInt8> UnusableAddress() const { return fAddress4.empty() ? fAddress6 : std::vector<UInt8>(); }

private:
    int fWaiting4 = 0;
    std::vector<UInt8> fAddress4, fAddress6;
};

} // namespace vardo::netservices
