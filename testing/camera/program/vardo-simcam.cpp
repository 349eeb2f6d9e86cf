// Starts a simulated camera from a folder and serves it over PTP/IP on 127.0.0.1 until
// interrupted, for trying initiators by hand. With --announce the camera also announces its
// door on Bonjour, paired with the initiator GUID given ("any": a camera that takes any;
// "paired": the camera has four pairing slots, kept in its folder, and announces the GUID of
// its first registered one); a camera that announces itself is the maker's wireless camera,
// with the maker's vendor extension, which the camera SDK needs to list it (its block sizes and
// model name). With --direct the camera offers the maker's direct-transfer mode
// with those start operations ("plain", "ex", "ex2", "both"), so an import program can take
// pictures from it over the network.
//   vardo-simcam [--announce GUID|any|paired] [--direct plain|ex|ex2|both] FOLDER [PORT] [MODEL]
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"

#include <string>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are taken by sigwait below: blocked before any thread starts, so none
    // of the door's threads takes one, and a signal that comes early waits instead of being lost.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const char* program = argv[0];
    bool announce = false, paired = false;
    std::string guid;
    using DT = simcam::CameraDescription::DirectTransfer;
    DT direct = DT::None;
    bool badOption = false;
    while (argc > 2 && !badOption) {
        if (std::strcmp(argv[1], "--announce") == 0) {
            announce = true;
            paired = std::strcmp(argv[2], "paired") == 0;
            guid = std::strcmp(argv[2], "any") == 0 || paired ? "" : argv[2];
        } else if (std::strcmp(argv[1], "--direct") == 0) {
            const std::string v = argv[2];
            direct = v == "plain" ? DT::Plain : v == "ex" ? DT::Ex : v == "ex2" ? DT::Ex2 : v == "both" ? DT::ExAndEx2 : DT::None;
            badOption = direct == DT::None;
        } else {
            break;
        }
        argv += 2;
        argc -= 2;
    }
    argv[0] = const_cast<char*>(program);
    if (badOption || argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s [--announce GUID|any|paired] [--direct plain|ex|ex2|both] FOLDER [PORT] [MODEL]\n",
                     argv[0]);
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
    if (announce)
        description.vendorExtension = true;
    if (paired)
        description.pairingSlots = 4;
    if (direct != DT::None) {
        // The mode comes with the vendor extension it belongs to.
        description.vendorExtension = true;
        description.directTransfer = direct;
    }
    simcam::Camera camera(argv[1], description);
    simcam::PtpIpDoor door(camera, uint16_t(port));
    if (!door.Start()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%ld: %s\n", argv[0], port, std::strerror(errno));
        return 1;
    }
    std::unique_ptr<vardo::netservices::Announcement> announcement;
    if (announce) {
        std::string error;
        announcement = paired ? simcam::AnnouncePairedPtpIp(camera, door, &error)
                              : simcam::AnnouncePtpIp(camera, door, guid, &error);
        if (!announcement) {
            std::fprintf(stderr, "%s: cannot announce the camera: %s\n", argv[0], error.c_str());
            return 1;
        }
    }
    std::printf("%s: %zu objects from %s on 127.0.0.1:%u\n", argv[0], camera.Handles().size(), argv[1],
                unsigned(door.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stops, &signal);
    announcement.reset();
    door.Stop();
    return 0;
}
