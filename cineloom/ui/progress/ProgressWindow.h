// The progress window of the engine's long operations, on the user-interface layer: the nib
// "progressDialog" of the program bundle, its Stop button, and the event pump the movie
// progress procedure runs while the main thread is busy.
#pragma once

#include "cineloom/engine/model/MVModelProgress.h"

#include "library/Foundation/ui/ProgressEventPump.h"
#include "hitoolbox/CarbonEvents.h"

// The window's command handler; userData is the MVModelProgress. 'not!' stops the operation.
OSStatus ProgressDialogEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData);

class ProgressWindowPresenter : public ProgressPresenter {
public:
    WindowRef CreateProgressWindow(MVModelProgress* owner) override;
    void DisposeProgressWindow(WindowRef window) override;
    void SetMessageText(WindowRef window, CFStringRef text) override;
    void DrawMessage(WindowRef window) override;
    void SetBar(WindowRef window, SInt32 minimum, SInt32 maximum, SInt32 value) override;
    void DrawBar(WindowRef window) override;
    void ShowWindow(WindowRef window) override;
    void HideWindow(WindowRef window) override;
    bool IsWindowActive(WindowRef window) override;
    // While a progress window shows it is app-modal: queued clicks, keys and menu commands
    // meant for other windows are taken and dropped; everything else is dispatched.
    void PumpEvents(bool inputOnly) override;

private:
    ProgressEventPump fPump{'not!'};
};

// Makes every progress object of the program use the window (once, at start-up).
void UseProgressWindow();
