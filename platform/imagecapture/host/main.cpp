// vardo-imagecaptured: the per-user Image Capture device host. Started on demand by the client
// library; ends when no client and no loaded device needs it, or once the session it was
// started in has ended and its last client has gone.
//   --socket PATH        (default $XDG_RUNTIME_DIR/vardo/imagecapture.sock)
//   --hotplug BUNDLE     a hot-plug module to load at start (repeatable; default: the installed
//                        USB module); also VARDO_IMAGECAPTURE_HOTPLUG (paths separated by ':')
//   --devices FOLDER     the device database; --generic-icon FILE; --idle SECONDS;
//   --period SECONDS     between periodic tasks; --callback-limit SECONDS (0: no watchdog)
#include "imagecapture/host/Host.h"

#include "imagecapture/ImageCapture.h"
#include "imagecapture/host/Seams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>

#ifndef VARDO_IMAGECAPTURE_DATADIR
#define VARDO_IMAGECAPTURE_DATADIR "/usr/local/share/vardo/imagecapture"
#endif
#ifndef VARDO_IMAGECAPTURE_USB_MODULE
#define VARDO_IMAGECAPTURE_USB_MODULE "/usr/local/lib/vardo/imagecapture/PTPCamera.app"
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// Modules carry their own copies of the platform's static libraries, but their references
// resolve against this program's exported definitions; the unused duplicates are not an ODR
// fault of this program.
extern "C" const char* __asan_default_options()
{
    return "detect_odr_violation=0";
}
#endif

// The program that started the host on demand may have blocked or ignored signals of its own:
// none of that is the host's, so that TERM (a logout, a kill) ends it cleanly.
static void TakeSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            signal(s, SIG_DFL);
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction term {};
    term.sa_handler = [](int) { vardo::imagecapture::Host::RequestEnd(); };
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
}

// The host polls, never selects, so its descriptors may go far past a select's: it takes the
// hard limit for its own, which stands far beyond what a desktop's programs hold, so that many
// programs of the user with many connections each never shut another out. One program's share
// and the cameras' reserve are taken from it as each connection comes.
static void RaiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        fprintf(stderr, "vardo-imagecaptured: the descriptor limit could not be raised (%s); it serves fewer "
            "clients\n", strerror(errno));
}

using vardo::imagecapture::LowerFromEnvironment;

int main(int argc, char** argv)
{
    TakeSignals();
    RaiseDescriptorLimit();
    // Large buffers (a frame coming in, a reply's data) are mapped on their own and go back to
    // the system when freed, rather than staying with the allocator's heaps.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    vardo::imagecapture::HostSettings s;
    s.socketPath = vardo::imagecapture::HostSocketPath();
    s.deviceDatabaseFolder = VARDO_IMAGECAPTURE_DATADIR "/devices";
    s.genericIcon = VARDO_IMAGECAPTURE_DATADIR "/GenericCamera.icns";
    bool hotplugGiven = false;
    if (const char* env = getenv("VARDO_IMAGECAPTURE_HOTPLUG")) {
        hotplugGiven = true;
        std::string list = env;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!item.empty())
                s.hotplugModules.push_back(item);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    if (const char* env = getenv("VARDO_IMAGECAPTURE_DEVICES"))
        s.deviceDatabaseFolder = env;
    if (const char* env = getenv("VARDO_IMAGECAPTURE_GENERIC_ICON"))
        s.genericIcon = env;
    if (const char* env = getenv("VARDO_IMAGECAPTURE_IDLE"))
        s.idleExit = atof(env);
    if (const char* env = getenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT"))
        s.callbackLimit = atof(env);
    // A test seam: the object-ID space (0..65535) where a private host in a test starts its IDs.
    if (const char* env = getenv("VARDO_IMAGECAPTURE_ID_SPACE"))
        s.idSpace = int(strtol(env, nullptr, 10) & 0xFFFF);
    // A test seam: fewer objects a device may list than the million of the host's own, so a test
    // reaches the bound without a million objects.
    LowerFromEnvironment("VARDO_IMAGECAPTURE_OBJECT_BOUND", s.objectBound);
    // Test seams: the time a frame to or from a client may take (seconds), what may wait for one
    // client (bytes; all clients together may have two and a half times as much), and the
    // threads for clients and requests alive at once, so a test reaches each bound at once.
    LowerFromEnvironment("VARDO_IMAGECAPTURE_CLIENT_WITHIN", s.clientWithin);
    if (LowerFromEnvironment("VARDO_IMAGECAPTURE_CLIENT_QUEUE_BOUND", s.clientQueueBound))
        s.allClientsQueueBound = s.clientQueueBound * 5 / 2;
    // Test seams: what the frames coming in from all clients may hold together (bytes), and the
    // time a new connection's first frame may take (seconds).
    LowerFromEnvironment("VARDO_IMAGECAPTURE_INCOMING_BOUND", s.allClientsIncomingBound);
    LowerFromEnvironment("VARDO_IMAGECAPTURE_FIRST_FRAME_WITHIN", s.firstFrameWithin);
    if (const char* env = getenv("VARDO_IMAGECAPTURE_THREAD_BOUND"))
        s.threadBound = size_t(strtoull(env, nullptr, 10));
    // Test seams: fewer descriptors kept from the clients (0: none, so a flood of connections
    // reaches the limit itself), and a longer wait of the device list for the hot-plug modules'
    // start (seconds), so a test sees that nothing else waits for it.
    LowerFromEnvironment("VARDO_IMAGECAPTURE_DESCRIPTOR_RESERVE", s.descriptorReserve, true);
    if (const char* env = getenv("VARDO_IMAGECAPTURE_START_BOUND")) {
        const double bound = atof(env);
        if (bound > s.startBound)
            s.startBound = bound;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        const char* v = argv[i + 1];
        if (opt == "--socket")
            s.socketPath = v;
        else if (opt == "--hotplug") {
            if (!hotplugGiven)
                s.hotplugModules.clear();
            hotplugGiven = true;
            s.hotplugModules.push_back(v);
        } else if (opt == "--devices")
            s.deviceDatabaseFolder = v;
        else if (opt == "--generic-icon")
            s.genericIcon = v;
        else if (opt == "--idle")
            s.idleExit = atof(v);
        else if (opt == "--period")
            s.periodicInterval = atof(v);
        else if (opt == "--callback-limit")
            s.callbackLimit = atof(v);
        else {
            fprintf(stderr, "vardo-imagecaptured: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (!hotplugGiven)
        s.hotplugModules.push_back(VARDO_IMAGECAPTURE_USB_MODULE);
    auto host = std::make_unique<vardo::imagecapture::Host>(std::move(s));
    int rc = host->Run();
#if defined(__SANITIZE_ADDRESS__)
    // A clean end under the sanitizer: every module unloaded and its thread ended, every other
    // thread of the host ended (a client still connected is dropped), the host's own memory
    // given back, then the leak check over what is left (leaks end the host with the
    // sanitizer's status). A module a lost callback still runs in keeps what it holds.
    if (host->EndModules() && host->EndThreads()) {
        host.reset();
        __lsan_do_leak_check();
    }
#endif
    fflush(nullptr);
    _exit(rc);  // module threads may still be inside their loops
}
