/*
 * Queues copies of open-documents events and replays them from a repeating timer. Hold starts the
 * timer with the first event, and Look stops it when it takes the last, so the timer runs only
 * while something waits. The timer holds a plain pointer to the object, which is why the
 * destructor removes it first.
 */
#include "library/Foundation/ui/HeldOpenDocuments.h"

#include "library/Foundation/ui/ApplicationEvents.h"
#include "appleevents/AEDataModel.h"

#include <cstdio>

namespace {
// How often the window in front is looked at while events wait.
constexpr EventTimerInterval kLookInterval = 0.1;
} // namespace

HeldOpenDocuments::HeldOpenDocuments(const char* program, AEEventHandlerProcPtr handler, long refcon)
    : fProgram(program), fHandler(handler), fRefcon(refcon) {}

HeldOpenDocuments::~HeldOpenDocuments() {
    if (fTimer)
        RemoveEventLoopTimer(fTimer);
    for (AppleEvent& event : fEvents) {
        // The window goes (the program is ending) before the one in front let the files in.
        std::fprintf(stderr, "%s: files handed over were not opened before the end: %s\n", fProgram,
                     DescribeEventFiles(&event, "?").c_str());
        AEDisposeDesc(&event);
    }
}

OSErr HeldOpenDocuments::Hold(const AppleEvent* event) {
    AppleEvent copy{};
    if (OSErr err = AEDuplicateDesc(event, &copy))
        return err;
    fEvents.push_back(copy);
    if (fTimer)
        return noErr;
    // Without a timer nothing would ever deliver the copy, so it is taken back out and the caller
    // gets the error.
    if (OSStatus err = InstallEventLoopTimer(GetMainEventLoop(), kLookInterval, kLookInterval, Look, this, &fTimer)) {
        AEDisposeDesc(&fEvents.back());
        fEvents.pop_back();
        return OSErr(err);
    }
    return noErr;
}

void HeldOpenDocuments::Look(EventLoopTimerRef, void* data) {
    auto* self = static_cast<HeldOpenDocuments*>(data);
    if (FrontIsNonDocumentWindow() || self->fEvents.empty())
        return;
    // The event leaves the queue, and the timer is settled, before the handler runs. A Hold called
    // during the handler then finds consistent state and can start a new timer.
    AppleEvent event = self->fEvents.front();
    self->fEvents.pop_front();
    if (self->fEvents.empty()) {
        RemoveEventLoopTimer(self->fTimer);
        self->fTimer = nullptr;
    }
    AppleEvent reply{};
    self->fHandler(&event, &reply, self->fRefcon);
    AEDisposeDesc(&event);
}
