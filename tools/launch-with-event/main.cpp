// launch-with-event: starts an application bundle as another program does, with an Apple event
// as its launch parameters, and waits until the program has ended.
//   vardo-launch-with-event BUNDLE CLASS ID INDEX [--guid GUID] [--camera-wait SECONDS]
// CLASS and ID are four-character codes; INDEX goes into the direct parameter as a 16-bit
// integer. --guid first stores the initiator GUID for any user on this host, as the install
// agent does, unless one is there already. --camera-wait first waits, at most SECONDS, until the
// Image Capture device host (started on demand) lists a camera at INDEX, as the program that
// launches the wizard has its camera before it does; without one the launch does not happen.
#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "corefoundation/CoreFoundation.h"
#include "files/Files.h"
#include "imagecapture/ImageCapture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Code(const char* text, OSType* out) {
    if (std::strlen(text) != 4)
        return false;
    *out = OSType(UInt8(text[0])) << 24 | OSType(UInt8(text[1])) << 16 | OSType(UInt8(text[2])) << 8 | UInt8(text[3]);
    return true;
}

void StoreGUID(const char* guid) {
    CFPropertyListRef existing = CFPreferencesCopyValue(CFSTR("InitiatorGUID"), CFSTR("com.vardo.Lookout"),
                                                        kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    if (existing) {
        CFRelease(existing);
        return;
    }
    CFStringRef v = CFStringCreateWithCString(nullptr, guid, kCFStringEncodingUTF8);
    if (!v)
        return;
    CFPreferencesSetValue(CFSTR("InitiatorGUID"), v, CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser,
                          kCFPreferencesCurrentHost);
    CFPreferencesSynchronize(CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    CFRelease(v);
}

// Cameras the device host lists now (0 while it is starting or has none).
UInt32 CamerasListed() {
    ICAGetDeviceListPB list{};
    if (ICAGetDeviceList(&list, nullptr) != noErr || list.object == 0)
        return 0;
    ICAGetChildCountPB count{};
    count.object = list.object;
    return ICAGetChildCount(&count, nullptr) == noErr ? count.count : 0;
}

// A host started cold loads its camera modules after it answers, and a module attaches its
// cameras after it has loaded: the first lists can be empty, more so on a busy machine.
bool WaitForCamera(long index, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool told = false;
    while (CamerasListed() <= UInt32(index)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!told) {
            std::fprintf(stderr, "launch-with-event: waiting for camera %ld on the device host\n", index);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    OSType cls = 0, id = 0;
    char* end = nullptr;
    long index = argc >= 5 ? std::strtol(argv[4], &end, 10) : 0;
    if (argc < 5 || !Code(argv[2], &cls) || !Code(argv[3], &id) || !end || *end || index < -32768 || index > 32767) {
        std::fprintf(stderr, "usage: %s BUNDLE CLASS ID INDEX [--guid GUID] [--camera-wait SECONDS]\n", argv[0]);
        return 2;
    }
    double cameraWait = -1;
    for (int i = 5; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--guid") == 0)
            StoreGUID(argv[i + 1]);
        else if (std::strcmp(argv[i], "--camera-wait") == 0)
            cameraWait = std::strtod(argv[i + 1], nullptr);
    }
    if (cameraWait >= 0 && (index < 0 || !WaitForCamera(index, cameraWait))) {
        std::fprintf(stderr, "launch-with-event: no camera %ld on the device host; nothing launched\n", index);
        return 1;
    }

    AEDesc target{};
    const OSType self = 'LnEv';
    AECreateDesc(typeApplSignature, &self, sizeof self, &target);
    AppleEvent event{};
    OSErr err = AECreateAppleEvent(cls, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEDisposeDesc(&target);
    const SInt16 value = SInt16(index);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyDirectObject, typeSInt16, &value, sizeof value);
    AEDesc parameters{};
    if (err == noErr)
        err = AECoerceDesc(&event, typeAppParameters, &parameters);
    AEDisposeDesc(&event);
    if (err != noErr) {
        std::fprintf(stderr, "launch-with-event: the event could not be made (%d)\n", err);
        return 1;
    }
    std::vector<UInt8> bytes(size_t(AEGetDescDataSize(&parameters)));
    AEGetDescData(&parameters, bytes.data(), Size(bytes.size()));
    AEDisposeDesc(&parameters);

    FSRef ref;
    FSSpec spec{};
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(argv[1]), &ref, nullptr) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr) {
        std::fprintf(stderr, "launch-with-event: no bundle at %s\n", argv[1]);
        return 1;
    }
    LaunchParamBlockRec pb{};
    pb.launchBlockID = extendedBlock;
    pb.launchEPBLength = extendedBlockLen;
    pb.launchControlFlags = launchContinue | launchNoFileFlags;
    pb.launchAppSpec = &spec;
    pb.launchAppParameters = reinterpret_cast<AppParametersPtr>(bytes.data());
    if ((err = LaunchApplication(&pb)) != noErr) {
        std::fprintf(stderr, "launch-with-event: the launch failed (%d)\n", err);
        return 1;
    }
    const pid_t pid = pid_t(pb.launchProcessSN.lowLongOfPSN);
    std::printf("%d\n", int(pid));
    std::fflush(stdout);
    // The program is our child when the launch spawned it directly; otherwise watch it.
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (kill(pid, 0) == 0 || errno == EPERM)
        usleep(100000);
    return 0;
}
