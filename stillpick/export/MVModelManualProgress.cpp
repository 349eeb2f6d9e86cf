#include "stillpick/export/MVModelManualProgress.h"

#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"

namespace {

class SilentProgressDialog : public ProgressDialog {
public:
    void SetMessageText(const std::string&) override {}
    OSErr SetBar(long, long, long) override { return noErr; }
    void Show() override {}
    void Hide() override {}
    void ProcessEvents(MVModelManualProgress*) override {}
};

} // namespace

MVModelManualProgress::~MVModelManualProgress() { delete fWindow; }

void MVModelManualProgress::Init(ProgressDialog* dialog) {
    delete fWindow;
    fWindow = dialog ? dialog : new SilentProgressDialog;
}

void MVModelManualProgress::SetMessage(long kind) {
    static const char* const kKeys[] = {"ProgressTemporary", "ProgressRender", "ProgressExport",
                                        "ProgressPreview", "ProgressProcess"};
    fMessage.clear();
    if (kind < 0 || kind > 4)
        return;
    // The texts are formats without arguments: "%%" shows as "%".
    std::string text = LocalizedText(kKeys[kind]);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%')
            ++i;
        fMessage += text[i];
    }
}

void MVModelManualProgress::Open(long kind, long maximum) {
    fRedrawStep = SInt32(maximum / 100);
    if (fRedrawStep <= 0)
        fRedrawStep = 1;
    SetMessage(kind);
    SetMaxBarLength(maximum);
    UpdateBarLength(0);
    fStopped = false;
    ShowProgressDialog();
}

OSErr MVModelManualProgress::Increase() {
    IncreaseBarLength(1);
    return fStopped ? OSErr(kUserCanceledCode) : noErr;
}

void MVModelManualProgress::Close() {
    UpdateBarLength(fMaxValue);
    HideProgressDialog();
}

void MVModelManualProgress::Stop() {
    fStopped = true;
    HideProgressDialog();
}

void MVModelManualProgress::SetMaxBarLength(long maximum) {
    fMaxValue = SInt32(maximum);
    if (fWindow)
        ThrowIfError(fWindow->SetBar(0, fMaxValue, fValue), "MVModelManualProgress::SetMaxBarLength()");
}

void MVModelManualProgress::UpdateBarLength(long value) {
    ProcessEvent();
    fValue = SInt32(value);
    if (fWindow)
        ThrowIfError(fWindow->SetBar(0, fMaxValue, fValue), "MVModelManualProgress::UpdateBarLength()");
}

void MVModelManualProgress::IncreaseBarLength(long delta) {
    ProcessEvent();
    fValue += SInt32(delta);
    if (fValue > fMaxValue)
        fValue = fMaxValue;
    if (fWindow && fValue % fRedrawStep == 0)
        ThrowIfError(fWindow->SetBar(0, fMaxValue, fValue), "MVModelManualProgress::IncreaseBarLength()");
}

void MVModelManualProgress::ShowProgressDialog() {
    if (!fWindow)
        return;
    if (!fMessage.empty())
        fWindow->SetMessageText(fMessage);
    ThrowIfError(fWindow->SetBar(0, fMaxValue, fValue), "MVModelManualProgress::ShowProgressDialog()");
    fWindow->Show();
    fShown = true;
}

void MVModelManualProgress::HideProgressDialog() {
    if (fShown && fWindow)
        fWindow->Hide();
    fShown = false;
}

void MVModelManualProgress::ProcessEvent() {
    if (fShown && fWindow)
        fWindow->ProcessEvents(this);
}

OSStatus ManualProgressDialogEventHandler(UInt32 commandID, void* userData) noexcept {
    if (commandID != 'not!' || !userData)
        return -9874;
    try {
        static_cast<MVModelManualProgress*>(userData)->Stop();
    } catch (...) {
        // The stop is recorded before the window hides: the export ends, and the window with it.
    }
    return noErr;
}
