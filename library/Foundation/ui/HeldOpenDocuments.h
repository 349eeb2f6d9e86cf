// Open-documents events that come while a dialog is in front, held until it is gone.
#pragma once

#include "appleevents/AppleEvents.h"
#include "hitoolbox/EventLoop.h"

#include <cstddef>
#include <deque>

// Open-documents events that came while another kind of window than a document window was in
// front (a dialog, a sheet, the progress window of an export): kept, and handed to the
// program's handler once a document window is in front again, one event a turn (what one
// opens may ask first, in a sheet the next waits for) in the order the events came. What is
// still held when the object goes is named on standard error and dropped.
class HeldOpenDocuments {
public:
    // program names the log line; handler and refcon are the open-documents handler's own.
    HeldOpenDocuments(const char* program, AEEventHandlerProcPtr handler, long refcon);
    ~HeldOpenDocuments();
    HeldOpenDocuments(const HeldOpenDocuments&) = delete;
    HeldOpenDocuments& operator=(const HeldOpenDocuments&) = delete;

    // Keeps a copy of the event; the error when it cannot be copied or looked after.
    OSErr Hold(const AppleEvent* event);
    size_t Count() const { return fEvents.size(); }

private:
    static void Look(EventLoopTimerRef timer, void* self);

    const char* fProgram;
    AEEventHandlerProcPtr fHandler;
    long fRefcon;
    std::deque<AppleEvent> fEvents;
    // Looks at the window in front while events are held.
    EventLoopTimerRef fTimer = nullptr;
};
