#include "quicktime/NextTask.h"

#include "toolbox/Clock.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct Installed {
    QTNextTaskNeededSoonerCallbackUPP proc;
    long scale;
    void* refcon;
};

std::mutex gMutex;
std::vector<Installed>& gCallbacks = *new std::vector<Installed>;  // never destroyed
bool gPending = false;
vardo::MonoDuration gDue{0};

long ToScale(vardo::MonoDuration d, long scale) {
    if (d <= vardo::MonoDuration(0))
        return 0;
    // Rounded up, so a pending task never reads as "nothing pending".
    double units = std::chrono::duration<double>(d).count() * double(scale);
    return std::max(1L, long(std::ceil(units)));
}

} // namespace

OSErr QTGetTimeUntilNextTask(long* duration, long scale) {
    if (!duration || scale <= 0)
        return paramErr;
    std::lock_guard<std::mutex> lock(gMutex);
    // A task that is due (or overdue) still reads as pending: 0 means nothing to do.
    *duration = gPending ? std::max(1L, ToScale(gDue - vardo::MonotonicNow(), scale)) : 0;
    return noErr;
}

OSErr QTInstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackUPP proc, long scale, unsigned long, void* refcon) {
    if (!proc || scale <= 0)
        return paramErr;
    std::lock_guard<std::mutex> lock(gMutex);
    gCallbacks.push_back({proc, scale, refcon});
    return noErr;
}

OSErr QTUninstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackUPP proc, void* refcon) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = std::find_if(gCallbacks.begin(), gCallbacks.end(),
        [&](const Installed& i) { return i.proc == proc && i.refcon == refcon; });
    if (it == gCallbacks.end())
        return paramErr;
    gCallbacks.erase(it);
    return noErr;
}

void vardo::QTAnnounceNextTask(double secondsFromNow) {
    std::vector<Installed> call;
    vardo::MonoDuration left{0};
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (secondsFromNow < 0) {
            gPending = false;
            return;
        }
        auto now = vardo::MonotonicNow();
        auto due = now + std::chrono::duration_cast<vardo::MonoDuration>(std::chrono::duration<double>(secondsFromNow));
        // A task whose time has come was the one the callers' timers were armed for: the next
        // one is news to them even when it is later, or a timer armed for "now" would wake once
        // more with nothing to do before the real time comes (twice a frame while playing).
        bool sooner = !gPending || due < gDue || gDue <= now;
        gPending = true;
        gDue = due;
        if (!sooner)
            return;
        call = gCallbacks;
        left = due - now;
    }
    for (auto& c : call) {
        try {
            c.proc(ToScale(left, c.scale), 0, c.refcon);
        } catch (...) {
            std::fprintf(stderr, "next-task callback threw; ignored\n");
        }
    }
}
