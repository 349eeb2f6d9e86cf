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
    // The index of the interface a browse heard it on: instances of one name on two interfaces
    // are two instances, each resolved on its own interface. 0 for any interface.
    int interface = 0;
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

// A browse tells each instance once, when it appears, and its removal once it goes.
class BrowseOperation : public Operation {
public:
    // The caller dropped the instance: its removal is not told, and ListAgain tells it anew.
    virtual void Forget(const Instance& instance) = 0;
    // Tells, as appearances, the instances announced now that were forgotten (and any not yet
    // told); those gone meanwhile are told removed. Asked while one is under way, it runs once
    // more after it.
    virtual void ListAgain() = 0;
};

class Backend {
public:
    using BrowseSink = std::function<void(const Instance&, bool removed)>;
    using ResolveSink = std::function<void(const Resolution&)>;
    virtual ~Backend() = default;
    // NULL with *error set when it cannot start. Ending the operation (destroying it) stops
    // every later call of its sink.
    virtual std::unique_ptr<BrowseOperation> Browse(const std::string& type, const std::string& domain,
        BrowseSink sink, SInt32* error) = 0;
    virtual std::unique_ptr<Operation> Resolve(const Instance& instance, ResolveSink sink, SInt32* error) = 0;
};

// The calling thread's backend: the fake when $VARDO_BONJOUR_FAKE_DIR is set, else Avahi.
Backend& CurrentBackend();

std::unique_ptr<Backend> MakeFakeBackend(const std::string& folder);
std::unique_ptr<Backend> MakeAvahiBackend();

// "_ptp._tcp" and "_ptp._tcp." alike end with one '.'; "" stays "".
std::string WithDot(const std::string& s);
// A peer's text (a service name, a TXT value, a host name) as it may go into a log line: control
// characters (C0, DEL and the two-byte C1 ones), the backslash and the double quote are written
// as \xNN, so that the text can neither end the line, nor drive a terminal, nor close the quotes
// around it; text past 255 bytes is cut and "..." said.
std::string LogText(const std::string& peerText);
// Socket-address bytes of a textual IPv4 or IPv6 address and a port; empty when not an address.
std::vector<UInt8> SocketAddress(const std::string& text, UInt16 port);

} // namespace vardo::netservices
