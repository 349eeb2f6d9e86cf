// The export's progress window from the nib "progressDialog": message, bar and Stop button,
// shown app-modal while the export runs on the main thread, its events served by the shared
// progress pump. It stands centred in front of the window whose export it shows.
#pragma once

#include "library/Foundation/ui/ProgressEventPump.h"
#include "stillpick/export/MVModelManualProgress.h"

#include "hitoolbox/MacWindows.h"

class ProgressDialogWindow : public ProgressDialog {
public:
    explicit ProgressDialogWindow(WindowRef parent) : fParent(parent) {}
    ~ProgressDialogWindow() override;
    ProgressDialogWindow(const ProgressDialogWindow&) = delete;
    ProgressDialogWindow& operator=(const ProgressDialogWindow&) = delete;

    // Creates the window; throws StillpickException with "MVModelManualProgress::Init()".
    void Init();
    void SetMessageText(const std::string& text) override;
    OSErr SetBar(long minimum, long maximum, long value) override;
    void Show() override;
    void Hide() override;
    void ProcessEvents(MVModelManualProgress* progress) override;
    WindowRef GetWindow() const { return fWindow; }

private:
    static OSStatus CommandHandler(EventHandlerCallRef call, EventRef event, void* progress);

    // Centred on the parent window, then moved wholly onto the screen.
    void Place();

    WindowRef fParent;
    WindowRef fWindow = nullptr;
    EventHandlerRef fHandler = nullptr;
    MVModelManualProgress* fProgress = nullptr;
    ProgressEventPump fPump{'not!'};
};
