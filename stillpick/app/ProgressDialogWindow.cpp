/*
 * Runs a small progress window during a long task: it shows a message and a bar, and lets commands
 * through while the task goes on. Init must come first, since the other methods work on the window
 * it loads from the nib. ProcessEvents, called from time to time, pumps events; the window's
 * commands go with the caller's progress object to ManualProgressDialogEventHandler. Show and Hide
 * also tell the pump whether the window is up.
 */
#include "stillpick/app/ProgressDialogWindow.h"

#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/StillpickException.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Nibs.h"
#include "hitoolbox/Screens.h"

namespace {

constexpr SInt32 kSPQProgressMessageBoxControlID = 4990;
constexpr SInt32 kSPQProgressBarControlID = 4991;

} // namespace

ProgressDialogWindow::~ProgressDialogWindow() {
    if (fHandler)
        RemoveEventHandler(fHandler);
    if (fWindow) {
        // The pump is told before the window is disposed of, while the reference is still valid.
        fPump.WindowHidden(fWindow);
        DisposeWindow(fWindow);
    }
}

void ProgressDialogWindow::Init() {
    IBNibRef nib = nullptr;
    OSStatus err = CreateNibReference(CFSTR("progressDialog"), &nib);
    if (!err) {
        err = CreateWindowFromNib(nib, CFSTR("ProgressDialog"), &fWindow);
        // Disposed of whether or not the window was made; the window does not need the nib
        // afterwards.
        DisposeNibReference(nib);
    }
    if (err)
        throw StillpickException(err, "MVModelManualProgress::Init()");
}

void ProgressDialogWindow::SetMessageText(const std::string& text) {
    ControlID id{kSPQApplicationSignature, kSPQProgressMessageBoxControlID};
    ControlRef control = nullptr;
    if (GetControlByID(fWindow, &id, &control) != noErr)
        return;
    CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    if (!s)
        return;
    SetControlData(control, kControlNoPart, kControlStaticTextCFStringTag, sizeof s, &s);
    CFRelease(s);
    Draw1Control(control);
}

OSErr ProgressDialogWindow::SetBar(long minimum, long maximum, long value) {
    ControlID id{kSPQApplicationSignature, kSPQProgressBarControlID};
    ControlRef bar = nullptr;
    if (OSStatus err = GetControlByID(fWindow, &id, &bar))
        return OSErr(err);
    // The range goes in before the value, because a control holds its value within its limits: 150
    // of 200 set under an old maximum of 100 would stop at 100.
    SetControl32BitMinimum(bar, SInt32(minimum));
    SetControl32BitMaximum(bar, SInt32(maximum));
    SetControl32BitValue(bar, SInt32(value));
    Draw1Control(bar);
    return noErr;
}

void ProgressDialogWindow::Place() {
    Rect parent{}, own{};
    if (!fParent || GetWindowBounds(fParent, kWindowStructureRgn, &parent) != noErr ||
        GetWindowBounds(fWindow, kWindowStructureRgn, &own) != noErr)
        return;
    const short width = short(own.right - own.left), height = short(own.bottom - own.top);
    Rect placed;
    // Centred on the parent: edges at 100 and 900 and a width of 300 give (100 + 900 - 300) / 2 =
    // 350.
    placed.left = short((parent.left + parent.right - width) / 2);
    placed.top = short((parent.top + parent.bottom - height) / 2);
    placed.right = short(placed.left + width);
    placed.bottom = short(placed.top + height);
    SetWindowBounds(fWindow, kWindowStructureRgn, &placed);
    ConstrainWindowToScreen(fWindow, kWindowStructureRgn, kWindowConstrainStandardOptions, nullptr, nullptr);
}

void ProgressDialogWindow::Show() {
    Place();
    ShowWindow(fWindow);
    SelectWindow(fWindow);
    fPump.WindowShown(fWindow);
}

void ProgressDialogWindow::Hide() {
    fPump.WindowHidden(fWindow);
    HideWindow(fWindow);
}

void ProgressDialogWindow::ProcessEvents(MVModelManualProgress* progress) {
    // The progress object is the handler's data, fixed at installation, so a different one needs a
    // new handler. Calls with the same object leave it in place.
    if (progress != fProgress) {
        if (fHandler)
            RemoveEventHandler(fHandler);
        fHandler = nullptr;
        fProgress = progress;
        const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetWindowEventTarget(fWindow), CommandHandler, 1, &command, progress, &fHandler);
    }
    // Before 10.2 only clicks and keys are taken from the queue.
    fPump.Pump(gQRDSystemVersion <= 0x101F);
}

OSStatus ProgressDialogWindow::CommandHandler(EventHandlerCallRef, EventRef event, void* progress) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command))
        return eventNotHandledErr;
    return ManualProgressDialogEventHandler(command.commandID, progress);
}
