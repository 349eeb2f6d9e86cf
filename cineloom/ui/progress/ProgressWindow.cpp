/*
 * Puts the engine's progress display on a Carbon window loaded from a nib. UseProgressWindow
 * registers one shared presenter, and the engine then drives it by window reference: create, set
 * message and bar, show, pump, hide, dispose. The presenter keeps no window of its own and looks
 * controls up by ID on each call. Stop travels the other way, as a command event whose handler
 * passes the owning progress object to ProgressStopCommand. Showing and hiding are also reported
 * to the event pump.
 */
#include "cineloom/ui/progress/ProgressWindow.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Nibs.h"

#include "toolbox/MacErrors.h"

namespace {

// Yields null for a null window or a missing control, and the setters and draw methods below then
// do nothing.
ControlRef ControlOf(WindowRef window, SInt32 id) {
    const ControlID cid{'Cnlm', id};
    ControlRef control = nullptr;
    if (!window || GetControlByID(window, &cid, &control) != noErr)
        return nullptr;
    return control;
}

// The caller owns the string and must release it.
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
        // userData is used as a live progress object here, so the owner has to outlive the window.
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
        // Without its handler the window would ignore Stop, so it is given up and the caller gets
        // the same null as for a missing nib.
        DisposeWindow(window);
        return nullptr;
    }
    return window;
}

void ProgressWindowPresenter::DisposeProgressWindow(WindowRef window) {
    // The pump is told first, while the reference is still valid.
    fPump.WindowHidden(window);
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
        // Range before value, since a control pins its value to the range it holds: 50 set under
        // an old 0..10 would be kept as 10.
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
    fPump.WindowShown(window);
}

void ProgressWindowPresenter::HideWindow(WindowRef window) {
    fPump.WindowHidden(window);
    ::HideWindow(window);
}

bool ProgressWindowPresenter::IsWindowActive(WindowRef window) {
    return ::IsWindowActive(window);
}

void ProgressWindowPresenter::PumpEvents(bool inputOnly) { fPump.Pump(inputOnly); }

void UseProgressWindow() {
    // Static, so the pointer handed out stays valid after the return; a repeated call registers
    // the same object again.
    static ProgressWindowPresenter presenter;
    SetProgressPresenter(&presenter);
}
