// What CFNetServices asks of a Bonjour backend (Avahi, or the folder of the tests' fake).
// Backends run on the calling thread's run loop and call their sinks there.
#pragma once

#include "toolbox/MacTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vardo::netservices {

struct Instance {
    std::string name, type, domain; // type and domain end with '.'
};

struct Resolution {
    SInt32 error = 0;                          // 0, or a kCFNetServicesError code
    std::vector<std::vector<UInt8>> addresses; // sockaddr_in / sockaddr_in6, IPv4 first
    std::vector<UInt8> txt;                    // the raw TXT record
};

class Operation {
public:
    virtual ~Operation() = default;
};

class Backend {
public:
    using BrowseSink = std::function<void(const Instance&, bool removed)>;
    using ResolveSink = std::function<void(const Resolution&)>;
    virtual ~Backend() = default;
    // NULL with *error set when it cannot start. Ending the operation (destroying it) stops
    // every later call of its sink.
    virtual std::unique_ptr<Operation> Browse(const std::string& type, const std::string& domain, BrowseSink sink,
        SInt32* error) = 0;
    virtual std::unique_ptr<Operation> Resolve(const Instance& instance, ResolveSink sink, SInt32* error) = 0;
};

// The calling thread's backend: the fake when $VARDO_BONJOUR_FAKE_DIR is set, else Avahi.
Backend& CurrentBackend();

std::unique_ptr<Backend> MakeFakeBackend(const std::string& folder);
std::unique_ptr<Backend> MakeAvahiBackend();

// "_ptp._tcp" and "_ptp._tcp." alike end with one '.'; "" stays "".
std::string WithDot(const std::string& s);
// Socket-address bytes of a textual IPv4 or IPv6 address and a port; empty when not an address.
std::vector<UInt8> SocketAddress(const std::string& text, UInt16 port);

} // namespace vardo::netservices
