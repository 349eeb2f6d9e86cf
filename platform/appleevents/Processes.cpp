/*
 * Tracks running programs through the signature names they own on the session bus, and passes
 * activation and launch requests between them. Process serial numbers carry a process ID in their
 * low half, so each lookup lists the bus names again and compares IDs instead of keeping a table.
 * Front-process state joins this process's own active flag with the last "Activated" signal heard.
 * Incoming activation requests are counted under a mutex and answered on the main thread through a
 * run-loop source. Launching checks the parameter block here and leaves the start itself to
 * LaunchBundle.
 */
#include "appleevents/Processes.h"

#include "appleevents/AEInternal.h"
#include "appleevents/AppleEvents.h"
#include "appleevents/LaunchServices.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/SessionBus.h"
#include "files/FileBridge.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kObjectPath = "/com/vardo/AppleEvent";
constexpr const char* kInterface = "com.vardo.AppleEvent";
// Upper limit for messageLength: 1,048,576 bytes still pass, one more gives paramErr.
constexpr size_t kMaxLaunchParameters = 1 << 20;

std::atomic<bool> gActive{false};
// The program that last announced on the bus that it became active.
std::atomic<pid_t> gAnnouncedFront{0};
std::atomic<void (*)()> gActivationHook{nullptr};

// Activation requests run the hook on the main thread, from a main-run-loop source in the common
// modes (so a modal loop answers them too).
std::mutex gActivationMutex;
// Guarded by gActivationMutex; counts requests since the source last ran.
int gActivationsPending = 0;
CFRunLoopSourceRef gActivationSource = nullptr;

// Requests collapse: three made before the source runs give n = 3 but one hook call. The count is
// taken and cleared under the lock, and the hook runs after its release, so a hook that itself
// causes an activation request does not deadlock. Without a hook the requests are dropped, not
// kept for later. Exceptions stop here rather than unwinding through the run loop that calls this.
void PerformActivation(void*) {
    int n;
    {
        std::lock_guard<std::mutex> lock(gActivationMutex);
        n = gActivationsPending;
        gActivationsPending = 0;
    }
    auto hook = gActivationHook.load();
    if (n > 0 && hook) {
        try {
            hook();
        } catch (...) {
            std::fprintf(stderr, "activation hook threw; ignored\n");
        }
    }
}

// Whichever thread calls first creates the source, but it is always attached to the main run loop.
// It is never released, so the returned pointer stays valid for the life of the process.
CFRunLoopSourceRef ActivationSource() {
    static std::once_flag once;
    std::call_once(once, [] {
        CFRunLoopSourceContext ctx{};
        ctx.perform = PerformActivation;
        gActivationSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        CFRunLoopAddSource(CFRunLoopGetMain(), gActivationSource, kCFRunLoopCommonModes);
    });
    return gActivationSource;
}

// An unreadable or zero ID leaves the previous front program in place. Returning 0 lets sd-bus go
// on to other handlers of the same message.
int OnActivated(sd_bus_message* m, void*, sd_bus_error*) {
    uint32_t pid = 0;
    if (sd_bus_message_read(m, "u", &pid) >= 0 && pid > 0)
        gAnnouncedFront = pid_t(pid);
    return 0;
}

// Signal 0 only tests for existence; EPERM means the process exists but belongs to someone else.
// The pid > 0 test matters because kill treats zero and negative values as process groups.
bool StillRuns(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

struct Running {
    pid_t pid;
    OSType signature;
};

// Programs owning a signature name now, in process-ID order.
std::vector<Running> RunningPrograms() {
    std::vector<Running> out;
    auto* bus = vardo::SessionBus::Get();
    if (!bus)
        return out;
    bus->Run([&](sd_bus* b) {
        char** names = nullptr;
        if (sd_bus_list_names(b, &names, nullptr) < 0 || !names)
            return;
        const std::string prefix = "com.vardo.ae.sig_";
        for (char** n = names; *n; ++n) {
            std::string name = *n;
            // Exactly eight characters must follow the prefix, read as hexadecimal:
            // "com.vardo.ae.sig_41424344" gives 0x41424344, which is 'ABCD'.
            if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 8) {
                OSType sig = OSType(std::strtoul(name.c_str() + prefix.size(), nullptr, 16));
                sd_bus_creds* creds = nullptr;
                pid_t pid = 0;
                // The owner may leave the bus between the listing and this query; pid then stays 0
                // and the name is skipped.
                if (sd_bus_get_name_creds(b, name.c_str(), SD_BUS_CREDS_PID, &creds) >= 0) {
                    sd_bus_creds_get_pid(creds, &pid);
                    sd_bus_creds_unref(creds);
                }
                if (pid > 0)
                    out.push_back({pid, sig});
            }
            // sd_bus_list_names hands over both the strings and the array, so each string is freed
            // here and the array after the loop.
            free(*n);
        }
        free(names);
    });
    // GetNextProcess relies on this order, as it takes the first ID above the previous one.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    return out;
}

UInt32 PidOf(const ProcessSerialNumber* psn) {
    if (psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kCurrentProcess)
        return UInt32(getpid());
    return psn->lowLongOfPSN;
}

} // namespace

void vardo::ae::WatchFrontProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* bus = vardo::SessionBus::Get();
        if (!bus)
            return;
        bus->Run([](sd_bus* b) {
            sd_bus_match_signal(b, nullptr, nullptr, kObjectPath, kInterface, "Activated", OnActivated, nullptr);
        });
    });
}

// The count must rise before the source is signalled, or PerformActivation could run, find zero
// and skip the hook. Signalling alone does not wake a sleeping loop, hence the explicit wake-up.
void vardo::ae::ActivationRequested() {
    CFRunLoopSourceRef src = ActivationSource();
    {
        std::lock_guard<std::mutex> lock(gActivationMutex);
        gActivationsPending++;
    }
    CFRunLoopSourceSignal(src);
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

void vardo::SetActivationHook(void (*hook)()) {
    ActivationSource();
    gActivationHook = hook;
}

// Only the change from inactive to active is announced; repeated calls with true and any call with
// false send nothing.
void vardo::SetApplicationActive(bool active) {
    bool was = gActive.exchange(active);
    if (!active || was)
        return;
    vardo::ae::WatchFrontProcess();
    if (auto* bus = vardo::SessionBus::Get())
        bus->Post([](sd_bus* b) {
            sd_bus_emit_signal(b, kObjectPath, kInterface, "Activated", "u", uint32_t(getpid()));
        });
}

OSErr GetFrontProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    vardo::ae::WatchFrontProcess();
    if (gActive) {
        *psn = ProcessSerialNumber{0, UInt32(getpid())};
        return noErr;
    }
    pid_t front = gAnnouncedFront.load();
    // An announcement naming this process is ignored, since gActive has just said it is not
    // active. The announced program may also have exited since.
    if (front > 0 && front != getpid() && StillRuns(front)) {
        *psn = ProcessSerialNumber{0, UInt32(front)};
        return noErr;
    }
    return procNotFound;
}

// Going through PidOf makes {0, kCurrentProcess} equal to {0, this process's ID}.
OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result) {
    if (!a || !b || !result)
        return paramErr;
    *result = a->highLongOfPSN == b->highLongOfPSN && PidOf(a) == PidOf(b);
    return noErr;
}

OSErr GetNextProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    // With programs 120 and 340 running, kNoProcess starts from 0 and yields 120, then 340, then
    // procNotFound with psn reset to kNoProcess. Comparing IDs rather than positions keeps the
    // walk going when the previous program has exited, and passes over a second signature of the
    // same program.
    UInt32 after = psn->lowLongOfPSN == kNoProcess && psn->highLongOfPSN == 0 ? 0 : PidOf(psn);
    for (auto& r : RunningPrograms())
        if (UInt32(r.pid) > after) {
            *psn = ProcessSerialNumber{0, UInt32(r.pid)};
            return noErr;
        }
    *psn = ProcessSerialNumber{0, kNoProcess};
    return procNotFound;
}

OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info) {
    if (!psn || !info)
        return paramErr;
    UInt32 pid = PidOf(psn);
    for (auto& r : RunningPrograms())
        if (UInt32(r.pid) == pid) {
            // These three fields are the caller's input, so they are saved across the memset that
            // zeroes the rest.
            UInt32 length = info->processInfoLength;
            StringPtr name = info->processName;
            FSSpecPtr spec = info->processAppSpec;
            std::memset(info, 0, sizeof *info);
            info->processInfoLength = length;
            info->processName = name;
            info->processAppSpec = spec;
            if (name)
                name[0] = 0;
            info->processNumber = ProcessSerialNumber{0, pid};
            info->processType = 'APPL';
            info->processSignature = r.signature;
            vardo::InstalledApplication app;
            // A program missing from the registry still succeeds, with type 'APPL', an empty name
            // and the caller's FSSpec untouched.
            if (vardo::LSFindApplicationBySignature(r.signature, &app)) {
                info->processType = app.processType;
                if (name) {
                    // Pascal string: a length byte, then at most 31 bytes, so the caller's buffer
                    // needs 32. A 40-byte name is cut to 31.
                    size_t n = std::min<size_t>(app.name.size(), 31);
                    name[0] = UInt8(n);
                    std::memcpy(name + 1, app.name.data(), n);
                }
                FSRef ref;
                if (spec && FSPathMakeRef(reinterpret_cast<const UInt8*>(app.bundle.c_str()), &ref, nullptr) == noErr)
                    FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
            }
            return noErr;
        }
    return procNotFound;
}

OSErr SetFrontProcess(const ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    UInt32 pid = PidOf(psn);
    // The own process is asked directly, without the bus, and so needs no signature name.
    if (psn->highLongOfPSN == 0 && pid == UInt32(getpid())) {
        vardo::ae::ActivationRequested();
        return noErr;
    }
    for (auto& r : RunningPrograms())
        if (UInt32(r.pid) == pid) {
            std::string name = vardo::AEBusNameForSignature(r.signature);
            int rc = -1;
            vardo::SessionBus::Get()->Run([&](sd_bus* b) {
                sd_bus_message* m = nullptr;
                rc = sd_bus_message_new_method_call(b, &m, name.c_str(), kObjectPath, kInterface, "Activate");
                if (rc >= 0) {
                    // No reply is awaited, so noErr means the request was sent, not that the
                    // program came forward.
                    sd_bus_message_set_expect_reply(m, 0);
                    rc = sd_bus_send(b, m, nullptr);
                }
                sd_bus_message_unref(m);
            });
            return rc < 0 ? procNotFound : noErr;
        }
    return procNotFound;
}

OSErr LaunchApplication(LaunchPBPtr pb) {
    if (!pb || !pb->launchAppSpec)
        return paramErr;
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(pb->launchAppSpec, &path))
        return err == dirNFErr ? fnfErr : err;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return fnfErr;
    std::vector<UInt8> parameters;
    if (pb->launchAppParameters) {
        UInt32 length = pb->launchAppParameters->messageLength;
        if (length == 0 || length > kMaxLaunchParameters)
            return paramErr;
        const UInt8* p = reinterpret_cast<const UInt8*>(pb->launchAppParameters);
        // The copy keeps the length header in front of the event: messageLength 100 gives 104
        // bytes. The caller must supply that many bytes in one contiguous block.
        parameters.assign(p, p + sizeof(AppParameters) + length);
    }
    return vardo::LaunchBundle(path, pb->launchAppParameters ? &parameters : nullptr, &pb->launchProcessSN);
}
