// Publishing a Bonjour service instance, for programs that stand for a network device (the
// simulated camera announces its PTP/IP service). With $VARDO_BONJOUR_FAKE_DIR set the
// announcement is a file of that folder (FakeBonjour.h), else an Avahi entry group served by a
// thread of its own, so no run loop is needed. The announcement lasts while the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vardo::netservices {

class Announcement {
public:
    virtual ~Announcement() = default;
};

struct ServiceToAnnounce {
    std::string name;                   // instance name, 1 to 63 bytes
    std::string type = "_ptp._tcp.";
    int port = 0;
    std::vector<std::string> txt;       // "key=value" entries, each at most 255 bytes
    std::string address = "127.0.0.1";  // what the fake backend reports; Avahi knows its own
};

// NULL with *error set when the service cannot be published (bad name or entry, no daemon).
std::unique_ptr<Announcement> Announce(const ServiceToAnnounce& service, std::string* error);

} // namespace vardo::netservices
