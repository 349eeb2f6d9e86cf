#include "UIInternal.h"

#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

using namespace vardo::hit;

QString Text(CFStringRef given, const char* fallback) {
    if (!given || given == reinterpret_cast<CFStringRef>(-1))
        return QString::fromLatin1(fallback);
    return QStringFromCF(given);
}

void Finish(DialogRef d, DialogItemIndex hit);

OSStatus AlertHandler(EventHandlerCallRef, EventRef e, void* data) {
    auto* d = static_cast<DialogRef>(data);
    if (GetEventClass(e) == kEventClassKeyboard) {
        UInt32 code = 0;
        GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
        if (code == 0x24 || code == 0x4C) {
            Finish(d, kAlertStdAlertOKButton);
            return noErr;
        }
        if (code == 0x35 && d->hasCancel) {
            Finish(d, kAlertStdAlertCancelButton);
            return noErr;
        }
        return eventNotHandledErr;
    }
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    if (cmd.commandID == kHICommandOK) {
        Finish(d, kAlertStdAlertOKButton);
        return noErr;
    }
    if (cmd.commandID == kHICommandCancel && d->hasCancel) {
        Finish(d, kAlertStdAlertCancelButton);
        return noErr;
    }
    return eventNotHandledErr;
}

// Closes the alert: a modal one ends its loop, a sheet hides itself and then sends its command
// to the target given at creation.
void Finish(DialogRef d, DialogItemIndex hit) {
    d->hit = hit;
    if (d->loop) {
        d->loop->quit();
        return;
    }
    if (d->sheet) {
        EventTargetRef target = d->target;
        HideSheetWindow(d->window);
        SendCommand(target ? target : GetApplicationEventTarget(),
                    hit == kAlertStdAlertOKButton ? kHICommandOK : kHICommandCancel,
                    kHICommandFromWindow);
    }
}

DialogRef Make(AlertType type, CFStringRef message, CFStringRef informative,
               const AlertStdCFStringAlertParamRec* param, bool sheet) {
    auto* d = new OpaqueDialogPtr;
    d->type = type;
    d->message = QStringFromCF(message);
    d->informative = QStringFromCF(informative);
    d->sheet = sheet;
    QString ok = Text(param ? param->defaultText : nullptr, "OK");
    // A caution alert with one text given still has both buttons.
    d->hasCancel = param && (param->cancelText || type == kAlertCautionAlert);
    QString cancel = Text(param ? param->cancelText : nullptr, "Cancel");
    Rect bounds{0, 0, 150, 420};
    CreateNewWindow(sheet ? kSheetWindowClass : kMovableAlertWindowClass, 0, &bounds, &d->window);
    Rect textBox{16, 80, 56, 404};
    ControlRef c;
    CFStringRef m = CFStringFromQ(d->message);
    CreateStaticTextControl(d->window, &textBox, m, nullptr, &c);
    CFRelease(m);
    Rect infoBox{60, 80, 100, 404};
    CFStringRef i = CFStringFromQ(d->informative);
    CreateStaticTextControl(d->window, &infoBox, i, nullptr, &c);
    CFRelease(i);
    Rect okBox{110, 320, 134, 404};
    CFStringRef okText = CFStringFromQ(ok);
    CreatePushButtonControl(d->window, &okBox, okText, &c);
    CFRelease(okText);
    SetControlCommandID(c, kHICommandOK);
    if (auto* b = qobject_cast<QPushButton*>(static_cast<QWidget*>(ControlWidget(c))))
        b->setDefault(true);
    if (d->hasCancel) {
        Rect cancelBox{110, 228, 134, 312};
        CFStringRef cancelText = CFStringFromQ(cancel);
        CreatePushButtonControl(d->window, &cancelBox, cancelText, &c);
        CFRelease(cancelText);
        SetControlCommandID(c, kHICommandCancel);
    }
    const EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess},
                                   {kEventClassKeyboard, kEventRawKeyDown}};
    InstallEventHandler(GetWindowEventTarget(d->window), AlertHandler, 2, types, d, &d->handler);
    return d;
}

std::vector<DialogRef>& SheetsOf() {
    static std::vector<DialogRef> sheets;
    return sheets;
}

} // namespace

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec* p, UInt32 version) {
    if (!p || version != kStdCFStringAlertVersionOne)
        return paramErr;
    *p = AlertStdCFStringAlertParamRec{};
    p->version = version;
    p->movable = true;
    p->defaultText = kAlertDefaultOKText;
    p->defaultButton = kAlertStdAlertOKButton;
    p->cancelButton = 0;
    return noErr;
}

OSStatus CreateStandardAlert(AlertType type, CFStringRef message, CFStringRef informative,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* out) {
    if (!out)
        return paramErr;
    *out = Make(type, message, informative, param, false);
    return noErr;
}

OSStatus RunStandardAlert(DialogRef d, void*, DialogItemIndex* outHit) {
    if (!d)
        return paramErr;
    InteractionRequest req;
    req.kind = InteractionRequest::Alert;
    req.window = d->window;
    req.message = d->message;
    req.informative = d->informative;
    req.alertType = d->type;
    SInt32 answer = AskInteractionHook(req);
    if (answer >= 0) {
        d->hit = static_cast<DialogItemIndex>(answer);
    } else {
        ShowWindow(d->window);
        auto& stack = ModalStack();
        stack.push_back(d->window);
        QEventLoop loop;
        d->loop = &loop;
        loop.exec();
        d->loop = nullptr;
        stack.erase(std::remove(stack.begin(), stack.end(), d->window), stack.end());
    }
    if (outHit)
        *outHit = d->hit;
    DisposeDialog(d);
    return noErr;
}

OSStatus CreateStandardSheet(AlertType type, CFStringRef message, CFStringRef informative,
                             const AlertStdCFStringAlertParamRec* param, EventTargetRef target,
                             DialogRef* out) {
    if (!out)
        return paramErr;
    DialogRef d = Make(type, message, informative, param, true);
    d->target = target;
    // Once shown, the hook (if any) answers it from the event loop, as a person would.
    d->window->onSheetClosed = nullptr;
    SheetsOf().push_back(d);
    *out = d;
    return noErr;
}

namespace vardo::hit {

// Called by ShowSheetWindow's caller path: a shown standard sheet asks the hook once.
void AnswerStandardSheetLater(WindowRef sheet) {
    for (DialogRef d : SheetsOf()) {
        if (d->window != sheet)
            continue;
        InteractionRequest req;
    req.kind = InteractionRequest::Sheet;
        req.window = sheet->sheetParent;
        req.message = d->message;
        req.informative = d->informative;
        req.alertType = d->type;
        SInt32 answer = AskInteractionHook(req);
        if (answer < 0)
            return;
        QTimer::singleShot(0, [d, answer] {
            auto& s = SheetsOf();
            if (std::find(s.begin(), s.end(), d) == s.end())
                return;
            Finish(d, static_cast<DialogItemIndex>(answer));
        });
        return;
    }
}

} // namespace vardo::hit

WindowRef GetDialogWindow(DialogRef d) { return d ? d->window : nullptr; }

void DisposeDialog(DialogRef d) {
    if (!d)
        return;
    auto& s = SheetsOf();
    s.erase(std::remove(s.begin(), s.end(), d), s.end());
    if (d->classic)
        ForgetClassicDialog(d);
    RemoveEventHandler(d->handler);
    DisposeWindow(d->window);
    delete d;
}
