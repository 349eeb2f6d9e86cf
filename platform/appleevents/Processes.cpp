#include "appleevents/Processes.h"

#include "appleevents/AppleEvents.h"
#include "corefoundation/SessionBus.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gActive{false};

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
            if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 8) {
                OSType sig = OSType(std::strtoul(name.c_str() + prefix.size(), nullptr, 16));
                sd_bus_creds* creds = nullptr;
                pid_t pid = 0;
                if (sd_bus_get_name_creds(b, name.c_str(), SD_BUS_CREDS_PID, &creds) >= 0) {
                    sd_bus_creds_get_pid(creds, &pid);
                    sd_bus_creds_unref(creds);
                }
                if (pid > 0)
                    out.push_back({pid, sig});
            }
            free(*n);
        }
        free(names);
    });
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    return out;
}

UInt32 PidOf(const ProcessSerialNumber* psn) {
    if (psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kCurrentProcess)
        return UInt32(getpid());
    return psn->lowLongOfPSN;
}

} // namespace

void vardo::SetApplicationActive(bool active) { gActive = active; }

OSErr GetCurrentProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    *psn = ProcessSerialNumber{0, UInt32(getpid())};
    return noErr;
}

OSErr GetFrontProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
    if (gActive) {
        *psn = ProcessSerialNumber{0, UInt32(getpid())};
        return noErr;
    }
    return procNotFound;
}

OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result) {
    if (!a || !b || !result)
        return paramErr;
    *result = a->highLongOfPSN == b->highLongOfPSN && PidOf(a) == PidOf(b);
    return noErr;
}

OSErr GetNextProcess(ProcessSerialNumber* psn) {
    if (!psn)
        return paramErr;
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
            return noErr;
        }
    return procNotFound;
}
