#include "ui/progress/ProgressWindow.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Nibs.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr UInt32 kStopCommand = 'not!';

ControlRef ControlOf(WindowRef window, SInt32 id) {
    const ControlID cid{'Cnlm', id};
    ControlRef control = nullptr;
    if (!window || GetControlByID(window, &cid, &control) != noErr)
        return nullptr;
    return control;
}

CFStringRef Name(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

} // namespace

OSStatus ProgressDialogEventHandler(EventHandlerCallRef, EventRef event, void* userData) {
    if (GetEventClass(event) != kEventClassCommand || GetEventKind(event) != kEventCommandProcess)
        return eventNotHandledErr;
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    try {
        return ProgressStopCommand(static_cast<MVModelProgress*>(userData), command.commandID);
    } catch (...) {
        // A handler is a C entry point: nothing may unwind into the event dispatch.
        return eventNotHandledErr;
    }
}

WindowRef ProgressWindowPresenter::CreateProgressWindow(MVModelProgress* owner) {
    IBNibRef nib = nullptr;
    CFStringRef nibName = Name("progressDialog");
    OSStatus err = CreateNibReference(nibName, &nib);
    CFRelease(nibName);
    if (err != noErr)
        return nullptr;
    WindowRef window = nullptr;
    CFStringRef windowName = Name("ProgressDialog");
    err = CreateWindowFromNib(nib, windowName, &window);
    CFRelease(windowName);
    DisposeNibReference(nib);
    if (err != noErr || !window)
        return nullptr;
    // The handler goes with the window's target when the window is disposed.
    const EventTypeSpec command = {kEventClassCommand, kEventCommandProcess};
    if (InstallEventHandler(GetWindowEventTarget(window),
                            NewEventHandlerUPP(ProgressDialogEventHandler), 1, &command, owner,
                            nullptr) != noErr) {
        DisposeWindow(window);
        return nullptr;
    }
    return window;
}

void ProgressWindowPresenter::DisposeProgressWindow(WindowRef window) {
    fShown.erase(std::remove(fShown.begin(), fShown.end(), window), fShown.end());
    DisposeWindow(window);
}

void ProgressWindowPresenter::SetMessageText(WindowRef window, CFStringRef text) {
    if (ControlRef c = ControlOf(window, kCNLProgressMessageBoxCtlID))
        SetControlData(c, 0, kControlStaticTextCFStringTag, sizeof text, &text);
}

void ProgressWindowPresenter::DrawMessage(WindowRef window) {
    if (ControlRef c = ControlOf(window, kCNLProgressMessageBoxCtlID))
        Draw1Control(c);
}

void ProgressWindowPresenter::SetBar(WindowRef window, SInt32 minimum, SInt32 maximum,
                                     SInt32 value) {
    if (ControlRef c = ControlOf(window, kCNLProgressBarCtlID)) {
        SetControl32BitMinimum(c, minimum);
        SetControl32BitMaximum(c, maximum);
        SetControl32BitValue(c, value);
    }
}

void ProgressWindowPresenter::DrawBar(WindowRef window) {
    if (ControlRef c = ControlOf(window, kCNLProgressBarCtlID))
        Draw1Control(c);
}

void ProgressWindowPresenter::ShowWindow(WindowRef window) {
    // A movable-modal window takes the program's input while it shows.
    ::ShowWindow(window);
    ::SelectWindow(window);
    if (std::find(fShown.begin(), fShown.end(), window) == fShown.end())
        fShown.push_back(window);
}

void ProgressWindowPresenter::HideWindow(WindowRef window) {
    fShown.erase(std::remove(fShown.begin(), fShown.end(), window), fShown.end());
    ::HideWindow(window);
}

bool ProgressWindowPresenter::IsWindowActive(WindowRef window) {
    return ::IsWindowActive(window);
}

// The engine counts on nothing else running while it reports progress: a click or a menu
// command served here could start another operation on the storyboard being built. What
// belongs to the progress window itself, and what is no user input (Apple events, window
// updates, timers), goes on.
bool ProgressWindowPresenter::Refused(EventRef event) const {
    if (fShown.empty())
        return false;
    auto ours = [this](WindowRef w) {
        return std::find(fShown.begin(), fShown.end(), w) != fShown.end();
    };
    switch (GetEventClass(event)) {
    case kEventClassMouse: {
        WindowRef window = nullptr;
        GetEventParameter(event, kEventParamWindowRef, typeWindowRef, nullptr, sizeof window,
                          nullptr, &window);
        return !ours(window);
    }
    case kEventClassKeyboard:
    case kEventClassTextInput:
        // Keys go to the active window; only the progress window's own are served.
        return !ours(FrontNonFloatingWindow()) || !::IsWindowActive(FrontNonFloatingWindow());
    case kEventClassCommand: {
        // The window's one command is Stop; any other comes from a menu or another window.
        HICommand command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command);
        return command.commandID != kStopCommand;
    }
    case kEventClassMenu:
        return true;
    default:
        return false;
    }
}

void ProgressWindowPresenter::PumpEvents(bool inputOnly) {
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

void UseProgressWindow() {
    static ProgressWindowPresenter presenter;
    SetProgressPresenter(&presenter);
}
