/*
 * Shows alerts in two steps: CreateAlert builds one and holds it in fPending, and PresentAlert
 * takes it out and runs it. Without a parent it runs modally and is finished on return; with a
 * parent it becomes a sheet that stays up after the call. Shown sheets are kept in fSheets, and
 * closed ones are disposed at the next CreateAlert, the rest by the destructor.
 */
#include "library/Foundation/ui/StandardAlertPresenter.h"

#include <algorithm>
#include <string>

namespace {

// Owns one CFString made from UTF-8 text for the length of a call.
class Text {
public:
    explicit Text(const std::string& text)
        : fRef(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8)) {}
    // A copy would release the same string twice.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() {
        if (fRef)
            CFRelease(fRef);
    }
    CFStringRef get() const { return fRef; }

private:
    CFStringRef fRef;
};

} // namespace

StandardAlertPresenter::~StandardAlertPresenter() {
    if (fPending)
        DisposeDialog(fPending);
    for (DialogRef sheet : fSheets)
        DisposeDialog(sheet);
}

bool StandardAlertPresenter::IsSheetWindow(WindowRef window) {
    WindowClass windowClass = 0;
    return window && GetWindowClass(window, &windowClass) == noErr && windowClass == kSheetWindowClass;
}

bool StandardAlertPresenter::CreateAlert(const AlertRequest& request) {
    DisposeClosedSheets();
    // An alert that was created but not presented is replaced by the new one.
    if (fPending) {
        DisposeDialog(fPending);
        fPending = nullptr;
    }
    Text message(request.message);
    std::optional<Text> informative;
    if (request.informative)
        informative.emplace(*request.informative);
    // These live to the end of the function because param holds their bare references, which the
    // create calls below read.
    std::optional<Text> ok, cancel;
    AlertStdCFStringAlertParamRec param{};
    if (request.hasButtons) {
        if (request.okText)
            ok.emplace(*request.okText);
        if (request.cancelText)
            cancel.emplace(*request.cancelText);
        param.version = kStdCFStringAlertVersionOne;
        param.movable = true;
        param.helpButton = false;
        param.defaultText = ok ? ok->get() : kAlertDefaultOKText;
        param.cancelText = cancel ? cancel->get() : kAlertDefaultCancelText;
        param.otherText = nullptr;
        param.defaultButton = kAlertStdAlertOKButton;
        param.cancelButton = kAlertStdAlertCancelButton;
        param.position = static_cast<UInt16>(kWindowAlertPositionParentWindow);
        param.flags = 0;
    }
    // A null record gives the platform's standard alert with its single OK button.
    const AlertStdCFStringAlertParamRec* record = request.hasButtons ? &param : nullptr;
    CFStringRef info = informative ? informative->get() : nullptr;
    DialogRef dialog = nullptr;
    OSStatus err;
    if (request.parent) {
        // Button commands of a sheet arrive at this target after PresentAlert has returned.
        EventTargetRef target = request.commandTarget == AlertCommandTarget::ParentWindow
                                    ? GetWindowEventTarget(request.parent)
                                    : GetApplicationEventTarget();
        err = CreateStandardSheet(request.alertType, message.get(), info, record, target, &dialog);
    } else {
        err = CreateStandardAlert(request.alertType, message.get(), info, record, &dialog);
    }
    // fPending is still null here, so a PresentAlert after a failure does nothing.
    if (err != noErr || !dialog)
        return false;
    fPending = dialog;
    fPendingParent = request.parent;
    return true;
}

void StandardAlertPresenter::PresentAlert() {
    DialogRef dialog = fPending;
    // Cleared before the modal loop, so a CreateAlert served during it cannot dispose the alert
    // being shown.
    fPending = nullptr;
    if (!dialog)
        return;
    if (!fPendingParent) {
        DialogItemIndex hit = 0;
        // Runs the modal loop and disposes the alert.
        RunStandardAlert(dialog, nullptr, &hit);
        return;
    }
    if (ShowSheetWindow(GetDialogWindow(dialog), fPendingParent) != noErr) {
        // The sheet has not entered fSheets yet, so it must be disposed here.
        DisposeDialog(dialog);
        return;
    }
    fSheets.push_back(dialog);
}

void StandardAlertPresenter::DisposeClosedSheets() {
    std::vector<DialogRef> open;
    for (DialogRef sheet : fSheets) {
        // An invisible window counts as closed; visible sheets keep their order.
        if (IsWindowVisible(GetDialogWindow(sheet)))
            open.push_back(sheet);
        else
            DisposeDialog(sheet);
    }
    fSheets.swap(open);
}
