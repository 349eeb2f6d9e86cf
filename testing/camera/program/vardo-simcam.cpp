// Starts a simulated camera from a folder and serves it over PTP/IP on 127.0.0.1 until
// interrupted, for trying initiators by hand. With --announce the camera also announces its
// door on Bonjour, paired with the initiator GUID given ("any": a camera that takes any).
//   vardo-simcam [--announce GUID|any] FOLDER [PORT] [MODEL]
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"

#include <string>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
} // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    bool announce = false;
    std::string guid;
    if (argc > 2 && std::strcmp(argv[1], "--announce") == 0) {
        announce = true;
        guid = std::strcmp(argv[2], "any") == 0 ? "" : argv[2];
        argv += 2;
        argc -= 2;
    }
    argv[0] = const_cast<char*>(program);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s [--announce GUID|any] FOLDER [PORT] [MODEL]\n", argv[0]);
        return 2;
    }
    long port = argc > 2 ? std::strtol(argv[2], nullptr, 10) : simcam::ptpip::kDefaultPort;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "%s: bad port %s\n", argv[0], argv[2]);
        return 2;
    }
    simcam::CameraDescription description;
    if (argc > 3)
        description.model = argv[3];
    simcam::Camera camera(argv[1], description);
    simcam::PtpIpDoor door(camera, uint16_t(port));
    if (!door.Start()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%ld: %s\n", argv[0], port, std::strerror(errno));
        return 1;
    }
    std::unique_ptr<vardo::netservices::Announcement> announcement;
    if (announce) {
        std::string error;
        announcement = simcam::AnnouncePtpIp(camera, door, guid, &error);
        if (!announcement) {
            std::fprintf(stderr, "%s: cannot announce the camera: %s\n", argv[0], error.c_str());
            return 1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("%s: %zu objects from %s on 127.0.0.1:%u\n", argv[0], camera.Handles().size(), argv[1],
                unsigned(door.port()));
    std::fflush(stdout);
    while (!gStop)
        pause();
    announcement.reset();
    door.Stop();
    return 0;
}
