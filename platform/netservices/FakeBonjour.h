// The tests' Bonjour: every file "<anything>.service" in the folder named by
// $VARDO_BONJOUR_FAKE_DIR is one announcement of a service instance, read when it appears
// (written elsewhere and renamed in) and withdrawn when it is removed. Lines, each at most once
// except address and txt:
//
//   name=<instance name>        type=_ptp._tcp.      domain=local.
//   port=<decimal>              address=<IPv4 or IPv6 text>   (any number, in order)
//   txt=<key>=<value>           (one TXT entry each, at most 255 bytes)
//   interface=<index>           (the interface it is heard on; none: 0, any)
//
// Files are read up to 64 KiB; lines that do not parse are skipped. Two files that name the
// same instance are two appearances of it (two transports of one interface), as Bonjour reports
// them; with interfaces of their own they are two instances, and a resolve of one answers from
// its own file.
#pragma once

#include <string>
#include <vector>

namespace vardo::netservices {

struct FakeAnnouncement {
    std::string name, type = "_ptp._tcp.", domain = "local.";
    int port = 15740;
    int interface = 0;
    std::vector<std::string> addresses{"127.0.0.1"};
    std::vector<std::string> txt;
};

// Writes the announcement as folder/<file>.service (work file, then rename); false on failure.
bool WriteFakeAnnouncement(const std::string& folder, const std::string& file, const FakeAnnouncement& a);
// Removes folder/<file>.service; false when it was not there.
bool WithdrawFakeAnnouncement(const std::string& folder, const std::string& file);

} // namespace vardo::netservices
