#include "library/Foundation/ui/ProgressEventPump.h"

#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"

#include <algorithm>
#include <iterator>

void ProgressEventPump::WindowShown(WindowRef window) {
    if (window && !Ours(window))
        fShown.push_back(window);
}

void ProgressEventPump::WindowHidden(WindowRef window) {
    fShown.erase(std::remove(fShown.begin(), fShown.end(), window), fShown.end());
}

bool ProgressEventPump::Ours(WindowRef window) const {
    return std::find(fShown.begin(), fShown.end(), window) != fShown.end();
}

// The programs count on nothing else running while they report progress: a click or a menu
// command served here could start another operation on the document being worked on. What
// belongs to the progress window itself, and what is no user input (Apple events, window
// updates, timers), goes on.
bool ProgressEventPump::Refused(EventRef event) const {
    if (fShown.empty())
        return false;
    switch (GetEventClass(event)) {
    case kEventClassMouse: {
        WindowRef window = nullptr;
        GetEventParameter(event, kEventParamWindowRef, typeWindowRef, nullptr, sizeof window,
                          nullptr, &window);
        return !Ours(window);
    }
    case kEventClassKeyboard:
    case kEventClassTextInput:
        // Keys go to the active window; only the progress window's own are served.
        return !Ours(FrontNonFloatingWindow()) || !::IsWindowActive(FrontNonFloatingWindow());
    case kEventClassCommand: {
        // The window's one command is its stop; any other comes from a menu or another window.
        HICommand command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command);
        return command.commandID != fStopCommand;
    }
    case kEventClassMenu:
        return true;
    default:
        return false;
    }
}

void ProgressEventPump::Pump(bool inputOnly) {
    static const EventTypeSpec kInput[] = {{kEventClassMouse, kEventMouseDown},
                                           {kEventClassMouse, kEventMouseUp},
                                           {kEventClassKeyboard, kEventRawKeyDown},
                                           {kEventClassKeyboard, kEventRawKeyUp}};
    const ItemCount count = inputOnly ? ItemCount(std::size(kInput)) : 0;
    EventRef event = nullptr;
    while (ReceiveNextEvent(count, inputOnly ? kInput : nullptr, kEventDurationNoWait, true,
                            &event) == noErr) {
        if (Refused(event))
            SysBeep(1);
        else
            SendEventToEventTarget(event, GetEventDispatcherTarget());
        ReleaseEvent(event);
    }
}
