// The progress of the still export: opened with a message kind and a maximum, advanced once
// per file, closed at the end. Each step lets pending events through, so the window is drawn
// and its stop button works while the export runs on the main thread.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

class MVModelManualProgress;

// The window side: the user-interface layer supplies it; without one the progress is silent.
class ProgressDialog {
public:
    virtual ~ProgressDialog() = default;
    // The message control may be missing (no error); a missing bar answers its lookup error.
    virtual void SetMessageText(const std::string& text) = 0;
    virtual OSErr SetBar(long minimum, long maximum, long value) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Hands pending events to the dispatcher without waiting; a stop button's Cancel command
    // reaches ManualProgressDialogEventHandler with the progress object.
    virtual void ProcessEvents(MVModelManualProgress* progress) = 0;
};

class MVModelManualProgress {
public:
    MVModelManualProgress() = default;
    virtual ~MVModelManualProgress();
    MVModelManualProgress(const MVModelManualProgress&) = delete;
    MVModelManualProgress& operator=(const MVModelManualProgress&) = delete;

    // Takes the window (owned); null keeps a silent one.
    void Init(ProgressDialog* dialog = nullptr);
    void Open(long kind, long maximum);
    // 0, or -2019 once the user chose stop since Open.
    OSErr Increase();
    void Close();
    void SetMessage(long kind);
    const std::string& GetMessage() const { return fMessage; }
    long GetValue() const { return fValue; }
    long GetMaxValue() const { return fMaxValue; }
    long GetRedrawStep() const { return fRedrawStep; }
    bool IsShown() const { return fShown; }
    // What the Cancel command does: stop and hide at once.
    void Stop();

private:
    void SetMaxBarLength(long maximum);
    void UpdateBarLength(long value);
    void IncreaseBarLength(long delta);
    void ShowProgressDialog();
    void HideProgressDialog();
    void ProcessEvent();

    ProgressDialog* fWindow = nullptr;
    bool fShown = false;
    bool fStopped = false;
    std::string fMessage;
    SInt32 fMaxValue = 0;
    SInt32 fValue = 0;
    SInt32 fRedrawStep = 0;
};

// The window's command handler: the Cancel command 'not!' stops the progress in userData and
// is handled (0); everything else is left to the next handler (-9874). Never throws.
OSStatus ManualProgressDialogEventHandler(UInt32 commandID, void* userData) noexcept;
