// The simulated camera announcing its PTP/IP door on Bonjour as a wireless camera does: the
// service "_ptp._tcp." under its friendly name, with the TXT entries the discovery agent and
// Skyhook's debug open read (the initiator GUID the camera is paired with, its model name).
#pragma once

#include "netservices/Announcement.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"

namespace simcam {

// guid: the initiator GUID text to carry; empty leaves the entry out (a camera that takes any
// initiator). NULL with *error set when the announcement cannot be made.
std::unique_ptr<vardo::netservices::Announcement> AnnouncePtpIp(const Camera& camera, const PtpIpDoor& door,
    const std::string& guid, std::string* error);
// The camera announcing the initiator GUID of its first registered pairing slot as upper-case
// text, as a paired camera does; with no registered slot the entry is there and empty, so no
// initiator is taken for its own.
std::unique_ptr<vardo::netservices::Announcement> AnnouncePairedPtpIp(const Camera& camera, const PtpIpDoor& door,
    std::string* error);

} // namespace simcam
