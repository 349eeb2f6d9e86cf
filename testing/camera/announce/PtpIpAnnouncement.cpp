/*
 * Builds the Bonjour record for a camera's PTP/IP door and passes it to the netservices announcer.
 * Both entry points start from the same name, type and port, and differ in where the initiator
 * GUID comes from and whether its TXT entry can be absent.
 */
#include "testing/camera/announce/PtpIpAnnouncement.h"

namespace simcam {

namespace {

vardo::netservices::ServiceToAnnounce Service(const Camera& camera, const PtpIpDoor& door)
{
    vardo::netservices::ServiceToAnnounce s;
    s.name = camera.description().friendlyName;
    s.type = "_ptp._tcp.";
    s.port = door.port();
    return s;
}

} // namespace

std::unique_ptr<vardo::netservices::Announcement> AnnouncePairedPtpIp(const Camera& camera, const PtpIpDoor& door,
    std::string* error)
{
    vardo::netservices::ServiceToAnnounce s = Service(camera, door);
    // Added without a test for empty, so a camera without a pairing sends "InitiatorGUID=" with
    // nothing after it.
    s.txt.push_back("InitiatorGUID=" + camera.PairedInitiatorGUID());
    s.txt.push_back("ModelName=" + camera.description().model);
    return vardo::netservices::Announce(s, error);
}

std::unique_ptr<vardo::netservices::Announcement> AnnouncePtpIp(const Camera& camera, const PtpIpDoor& door,
    const std::string& guid, std::string* error)
{
    vardo::netservices::ServiceToAnnounce s = Service(camera, door);
    if (!guid.empty())
        s.txt.push_back("InitiatorGUID=" + guid);
    s.txt.push_back("ModelName=" + camera.description().model);
    return vardo::netservices::Announce(s, error);
}

} // namespace simcam
