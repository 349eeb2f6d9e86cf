// The export's progress window from the nib "progressDialog": message, bar and Stop button,
// shown app-modal while the export runs on the main thread, its events served by the shared
// progress pump.
#pragma once

#include "Foundation/ui/ProgressEventPump.h"
#include "export/MVModelManualProgress.h"

#include "hitoolbox/MacWindows.h"

class ProgressDialogWindow : public ProgressDialog {
public:
    ProgressDialogWindow() = default;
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

    WindowRef fWindow = nullptr;
    EventHandlerRef fHandler = nullptr;
    MVModelManualProgress* fProgress = nullptr;
    ProgressEventPump fPump{'not!'};
};
