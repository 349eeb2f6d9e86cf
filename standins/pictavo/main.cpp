// Stand-in for the camera hub ('Pctv'). It records every Apple event it receives (one line
// "class ID pid=N", the first being its 'oapp'; the hub's 'GLYM' events with " param=..." after)
// in the file named by the setting "RecordFile" of domain com.vardo.Pictavo, and ends on 'quit'.
// Launched for a camera, it takes the camera's source record from the camera SDK's enumeration
// (the camera named by the setting "Camera", else the maker's first) and starts the import
// program through Launch Services (unless "StartHaulier" is false); it answers the program's
// 'HLCR' with 'VKSI' carrying the record as 'appa'. SIGUSR1 sends 'HLFN' (the program ends),
// SIGUSR2 'KTLA' (the program's alert is dismissed). "CameraWait" (seconds) lets it wait for a
// camera that is not listed yet.
#include "appleevents/AppleEvents.h"
#include "appleevents/LaunchServices.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "hitoolbox/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kSourceInfoSize = 156;
constexpr OSType kProgram = 'HlAp';
std::vector<UInt8> gSourceInfo;  // empty: no camera

std::string Code(OSType c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

std::string Setting(CFStringRef key) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, CFSTR("com.vardo.Pictavo"));
    std::string out;
    if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
        std::vector<char> buf(size_t(CFStringGetLength(static_cast<CFStringRef>(v))) * 4 + 1);
        if (CFStringGetCString(static_cast<CFStringRef>(v), buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8))
            out = buf.data();
    }
    if (v)
        CFRelease(v);
    return out;
}

// A number setting, or `otherwise` when it is missing or not a number.
double SettingNumber(CFStringRef key, double otherwise) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, CFSTR("com.vardo.Pictavo"));
    double out = otherwise;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &out);
    if (v)
        CFRelease(v);
    return out;
}

bool SettingIsFalse(CFStringRef key) {
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, CFSTR("com.vardo.Pictavo"));
    bool no = v && CFGetTypeID(v) == CFBooleanGetTypeID() && !CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    if (v)
        CFRelease(v);
    return no;
}

void RecordLine(const std::string& text) {
    std::string file = Setting(CFSTR("RecordFile"));
    if (file.empty())
        return;
    std::string line = text + "\n";
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t w = write(fd, line.data(), line.size());
        (void)w;
        close(fd);
    }
}

// The direct parameter as the hub's record shows it: a signature as its four characters, a
// short as its number, else its type and size.
std::string ParamText(const AppleEvent* e) {
    DescType type = 0;
    Size size = 0;
    if (AESizeOfParam(e, keyDirectObject, &type, &size) != noErr)
        return "none";
    if (type == typeApplSignature && size == 4) {
        OSType sig = 0;
        AEGetParamPtr(e, keyDirectObject, typeApplSignature, nullptr, &sig, 4, nullptr);
        return Code(sig);
    }
    if (type == typeSInt16 && size == 2) {
        SInt16 n = 0;
        AEGetParamPtr(e, keyDirectObject, typeSInt16, nullptr, &n, 2, nullptr);
        return std::to_string(n);
    }
    return Code(type) + ":" + std::to_string(size);
}

OSErr SendToProgram(AEEventID id, const std::vector<UInt8>* record) {
    OSType sig = kProgram;
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    OSErr err = AECreateDesc(typeApplSignature, &sig, sizeof sig, &target);
    if (err == noErr)
        err = AECreateAppleEvent('GLYM', id, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr && record)
        err = AEPutParamPtr(&event, keyDirectObject, typeAppParameters, record->data(), Size(record->size()));
    if (err == noErr)
        err = AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
    RecordLine("sent GLYM " + Code(id) + " err=" + std::to_string(err));
    return err;
}

// The camera's source record through the SDK bundle's own enumeration (the bundle in the import
// program's resources, or the folder of the setting "SDKBundle").
void FindCamera() {
    std::string path = Setting(CFSTR("SDKBundle"));
    vardo::InstalledApplication program;
    if (path.empty() && vardo::LSFindApplicationBySignature(kProgram, &program))
        path = program.bundle + "/Resources/PtarmiganBundle.bundle";
    if (path.empty())
        return;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), true);
    CFBundleRef sdk = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (!sdk || !CFBundleLoadExecutable(sdk)) {
        RecordLine("no SDK at " + path);
        return;
    }
    typedef UInt32 (*StartFn)(void*, UInt32);
    typedef UInt32 (*FinishFn)();
    typedef UInt32 (*ResetFn)(UInt32, void**);
    typedef UInt32 (*NextFn)(void*, void*);
    typedef UInt32 (*ReleaseFn)(void*);
    auto start = reinterpret_cast<StartFn>(CFBundleGetFunctionPointerForName(sdk, CFSTR("VKStartSDK")));
    auto finish = reinterpret_cast<FinishFn>(CFBundleGetFunctionPointerForName(sdk, CFSTR("VKFinishSDK")));
    auto reset = reinterpret_cast<ResetFn>(CFBundleGetFunctionPointerForName(sdk, CFSTR("VKEnumDeviceReset")));
    auto next = reinterpret_cast<NextFn>(CFBundleGetFunctionPointerForName(sdk, CFSTR("VKEnumDeviceNext")));
    auto release = reinterpret_cast<ReleaseFn>(CFBundleGetFunctionPointerForName(sdk, CFSTR("VKEnumDeviceRelease")));
    if (!start || !finish || !reset || !next || !release || start(nullptr, 0) != 0)
        return;
    const std::string wanted = Setting(CFSTR("Camera"));
    // The hub is launched for a camera that has just appeared: with "CameraWait" (seconds) it
    // looks again until the camera is listed or that time has passed.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(SettingNumber(CFSTR("CameraWait"), 0) * 1000));
    for (;;) {
        void* e = nullptr;
        if (reset(1, &e) == 0) {
            std::vector<UInt8> info(kSourceInfoSize, 0);
            while (next(e, info.data()) == 0) {
                // The name: 64 characters after two 32-bit words.
                std::string name(reinterpret_cast<const char*>(info.data() + 8), strnlen(reinterpret_cast<const char*>(info.data() + 8), 64));
                if (wanted.empty() ? name.find("Vardo") != std::string::npos : name == wanted) {
                    gSourceInfo = info;
                    RecordLine("camera " + name);
                    break;
                }
            }
        }
        if (e)
            release(e);
        if (!gSourceInfo.empty() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    finish();
}

void StartProgram() {
    vardo::InstalledApplication program;
    if (!vardo::LSFindApplicationBySignature(kProgram, &program)) {
        RecordLine("no import program");
        return;
    }
    OSErr err = vardo::LaunchBundle(program.bundle, nullptr, nullptr);
    RecordLine("launched " + program.bundle + " err=" + std::to_string(err));
}

OSErr Record(const AppleEvent* e, AppleEvent*, long) {
    try {
        OSType cls = 0, id = 0;
        AEGetAttributePtr(e, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
        AEGetAttributePtr(e, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
        std::string line = Code(cls) + " " + Code(id) + " pid=" + std::to_string(getpid());
        if (cls == 'GLYM')
            line += " param=" + ParamText(e);
        RecordLine(line);
        if (cls == kCoreEventClass && id == kAEOpenApplication) {
            FindCamera();
            if (!gSourceInfo.empty() && !SettingIsFalse(CFSTR("StartHaulier")))
                StartProgram();
        }
        if (cls == 'GLYM' && id == 'HLCR' && !gSourceInfo.empty())
            SendToProgram('VKSI', &gSourceInfo);
        if (cls == kCoreEventClass && id == kAEQuitApplication)
            QuitApplicationEventLoop();
    } catch (...) {
        std::fprintf(stderr, "Pictavo: an event was not handled\n");
    }
    return noErr;
}

void OnSignal(int fd, short, void*) {
    signalfd_siginfo info;
    if (read(fd, &info, sizeof info) != ssize_t(sizeof info))
        return;
    if (info.ssi_signo == SIGUSR1)
        SendToProgram('HLFN', nullptr);
    else if (info.ssi_signo == SIGUSR2)
        SendToProgram('KTLA', nullptr);
    else
        QuitApplicationEventLoop();
}

} // namespace

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) {
        std::perror("Pictavo: signalfd");
        return 1;
    }
    CFRunLoopSourceRef source = vardo::CFRunLoopSourceCreateForDescriptor(fd, POLLIN, OnSignal, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    for (AEEventID id : {kAEOpenApplication, kAEQuitApplication})
        AEInstallEventHandler(kCoreEventClass, id, NewAEEventHandlerUPP(Record), 0, false);
    for (AEEventID id : {'HLCR', 'DIWI', 'CPVS', 'end '})
        AEInstallEventHandler('GLYM', id, NewAEEventHandlerUPP(Record), 0, false);
    if (vardo::AEStartApplication('Pctv', argc, argv) != noErr) {
        std::fprintf(stderr, "Pictavo: no session bus\n");
        return 1;
    }
    RunApplicationEventLoop();
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    close(fd);
    return 0;
}
