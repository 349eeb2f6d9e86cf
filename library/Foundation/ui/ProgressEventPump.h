// The event pump of a progress window shown while the main thread works: pending events are
// served without waiting, except user input meant for anything but the progress window itself.
// Both movie programs' progress windows use it.
#pragma once

#include "hitoolbox/CarbonEvents.h"

#include <vector>

class ProgressEventPump {
public:
    // stopCommand: the one command the progress window sends (its Stop or Cancel button).
    explicit ProgressEventPump(UInt32 stopCommand = 'not!') : fStopCommand(stopCommand) {}

    // While a window is shown through here the program is app-modal to it.
    void WindowShown(WindowRef window);
    void WindowHidden(WindowRef window);
    bool AnyShown() const { return !fShown.empty(); }

    // Serves what is queued now. inputOnly (systems before 10.2) takes only clicks and keys,
    // leaving every other event queued; otherwise every kind is taken. A refused event beeps.
    void Pump(bool inputOnly);
    // Whether the event would be refused: a click outside the shown windows, a key while none
    // of them is active, a command other than the stop command, any menu event.
    bool Refused(EventRef event) const;

private:
    bool Ours(WindowRef window) const;

    UInt32 fStopCommand;
    std::vector<WindowRef> fShown;
};
