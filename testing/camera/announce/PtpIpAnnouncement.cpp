#include "PtpIpAnnouncement.h"

namespace simcam {

std::unique_ptr<vardo::netservices::Announcement> AnnouncePtpIp(const Camera& camera, const PtpIpDoor& door,
    const std::string& guid, std::string* error)
{
    vardo::netservices::ServiceToAnnounce s;
    s.name = camera.description().friendlyName;
    s.type = "_ptp._tcp.";
    s.port = door.port();
    if (!guid.empty())
        s.txt.push_back("InitiatorGUID=" + guid);
    s.txt.push_back("ModelName=" + camera.description().model);
    return vardo::netservices::Announce(s, error);
}

} // namespace simcam
