#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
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
    // Keys reach the buttons through the layer's dialog rule (Return presses the focused button,
    // else OK; Escape presses Cancel), which ends here as their commands.
    auto* d = static_cast<DialogRef>(data);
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

// The alert's geometry: the kind's icon in the left margin, the texts right of it wrapped to
// their width, the buttons at the bottom right.
constexpr SInt16 kAlertWidth = 420, kTextLeft = 80, kTextRight = 404, kMargin = 16, kIconSize = 48;

QIcon KindIcon(AlertType type) {
    QStyle* style = QApplication::style();
    switch (type) {
    case kAlertStopAlert:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case kAlertCautionAlert:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

// A wrapped text's height at the texts' width.
SInt16 TextHeight(ControlRef c) {
    auto* label = qobject_cast<QLabel*>(static_cast<QWidget*>(ControlWidget(c)));
    if (!label || label->text().isEmpty())
        return 0;
    label->setWordWrap(true);
    return static_cast<SInt16>(std::clamp(label->heightForWidth(kTextRight - kTextLeft), 0, 2000));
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
    Rect bounds{0, 0, 150, kAlertWidth};
    CreateNewWindow(sheet ? kSheetWindowClass : kMovableAlertWindowClass, 0, &bounds, &d->window);
    auto* host = static_cast<QWidget*>(WindowQWidget(d->window));
    // Titled with the program's name; the screen reader reads what it says.
    host->setWindowTitle(ApplicationName());
    host->setAccessibleName(d->message);
    host->setAccessibleDescription(d->informative);
    auto* icon = new QLabel(host);
    icon->setObjectName(QStringLiteral("vardoAlertIcon"));
    icon->setPixmap(KindIcon(type).pixmap(kIconSize, kIconSize));
    icon->setGeometry(kMargin + (kTextLeft - 2 * kMargin - kIconSize) / 2, kMargin, kIconSize, kIconSize);
    icon->setAccessibleName(type == kAlertStopAlert ? QStringLiteral("Stop")
                            : type == kAlertCautionAlert ? QStringLiteral("Caution")
                                                         : QStringLiteral("Note"));
    // Texts wrap at their width and the alert grows to hold them.
    Rect textBox{kMargin, kTextLeft, kMargin + 20, kTextRight};
    ControlRef messageText, infoText;
    CFStringRef m = CFStringFromQ(d->message);
    CreateStaticTextControl(d->window, &textBox, m, nullptr, &messageText);
    CFRelease(m);
    if (auto* label = qobject_cast<QLabel*>(static_cast<QWidget*>(ControlWidget(messageText)))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    CFStringRef i = CFStringFromQ(d->informative);
    CreateStaticTextControl(d->window, &textBox, i, nullptr, &infoText);
    CFRelease(i);
    const SInt16 messageHeight = TextHeight(messageText);
    const SInt16 infoHeight = TextHeight(infoText);
    Rect messageBox{kMargin, kTextLeft, SInt16(kMargin + messageHeight), kTextRight};
    SetControlBounds(messageText, &messageBox);
    const SInt16 infoTop = SInt16(messageBox.bottom + (infoHeight ? 8 : 0));
    Rect infoBox{infoTop, kTextLeft, SInt16(infoTop + infoHeight), kTextRight};
    SetControlBounds(infoText, &infoBox);
    const SInt16 buttonsTop = SInt16(std::max<int>(infoBox.bottom, kMargin + kIconSize) + 20);
    ControlRef c;
    Rect okBox{buttonsTop, 320, SInt16(buttonsTop + 24), 404};
    CFStringRef okText = CFStringFromQ(ok);
    CreatePushButtonControl(d->window, &okBox, okText, &c);
    CFRelease(okText);
    SetControlCommandID(c, kHICommandOK);
    if (auto* b = qobject_cast<QPushButton*>(static_cast<QWidget*>(ControlWidget(c)))) {
        // The default button looks default and starts with the focus, so Return presses it
        // until the person moves the focus.
        b->setDefault(true);
        b->setFocus(Qt::OtherFocusReason);
        // With no Cancel, Escape, Ctrl+. and Ctrl+W dismiss the alert through its one button,
        // as on the rest of the desktop.
        if (!d->hasCancel)
            b->setProperty("vardoCancel", true);
    }
    if (d->hasCancel) {
        Rect cancelBox{buttonsTop, 228, SInt16(buttonsTop + 24), 312};
        CFStringRef cancelText = CFStringFromQ(cancel);
        CreatePushButtonControl(d->window, &cancelBox, cancelText, &c);
        CFRelease(cancelText);
        SetControlCommandID(c, kHICommandCancel);
    }
    Rect grown{0, 0, SInt16(buttonsTop + 24 + kMargin), kAlertWidth};
    SetWindowBounds(d->window, kWindowContentRgn, &grown);
    OrderTabStops(d->window);
    const EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess}};
    InstallEventHandler(GetWindowEventTarget(d->window), AlertHandler, 1, types, d, &d->handler);
    return d;
}

// A modal alert opens over the window it speaks for: centred on it, in its upper third, and
// inside the screen; with no window, so on the screen.
void PlaceOverParent(WindowRef alert) {
    const int width = alert->content.right - alert->content.left;
    const int height = alert->content.bottom - alert->content.top;
    QRect screen(0, 0, 1280, 800);
    if (QScreen* s = QGuiApplication::primaryScreen())
        screen = s->availableGeometry();
    QRect over = screen;
    WindowRef parent = FrontNonFloatingWindow();
    if (parent && parent != alert && parent->widget) {
        over = QRect(parent->content.left, parent->content.top, parent->content.right - parent->content.left,
                     parent->content.bottom - parent->content.top);
        if (QScreen* s = parent->widget->screen())
            screen = s->availableGeometry();
    }
    int left = over.left() + (over.width() - width) / 2;
    int top = over.top() + std::max(0, (over.height() - height) / 3);
    left = std::clamp(left, screen.left(), std::max(screen.left(), screen.right() + 1 - width));
    top = std::clamp(top, screen.top(), std::max(screen.top(), screen.bottom() + 1 - height));
    const Rect r{SInt16(top), SInt16(left), SInt16(top + height), SInt16(left + width)};
    SetWindowBounds(alert, kWindowContentRgn, &r);
}

// The alert stands in front of the window it speaks for (the modal window while one runs,
// which came to the front): as that window's transient the window manager keeps it above the
// window and gives it the keyboard, and it is modal to that window alone rather than caught
// behind whatever Qt still counts as modal.
void StandInFrontOfParent(WindowRef alert) {
    WindowRef parent = FrontNonFloatingWindow();
    if (!alert->widget || !parent || parent == alert || !parent->widget || !parent->widget->isVisible())
        return;
    alert->widget->winId();
    parent->widget->winId();
    if (alert->widget->windowHandle() && parent->widget->windowHandle())
        alert->widget->windowHandle()->setTransientParent(parent->widget->windowHandle());
    alert->widget->setWindowModality(Qt::WindowModal);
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

namespace {

std::vector<DialogRef>& RunningAlerts() {
    static std::vector<DialogRef> alerts;
    return alerts;
}

// How an alert answers when the program ends from outside: as Escape answers it.
DialogItemIndex QuitAnswer(DialogRef d) {
    return d->hasCancel ? kAlertStdAlertCancelButton : kAlertStdAlertOKButton;
}

} // namespace

OSStatus RunStandardAlert(DialogRef d, void*, DialogItemIndex* outHit) {
    if (!d)
        return paramErr;
    if (ModalRun::Ending()) {
        if (outHit)
            *outHit = QuitAnswer(d);
        DisposeDialog(d);
        return noErr;
    }
    EndHeldPresses();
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
        PlaceOverParent(d->window);
        StandInFrontOfParent(d->window);
        ShowWindow(d->window);
        auto& stack = ModalStack();
        stack.push_back(d->window);
        QEventLoop loop;
        d->loop = &loop;
        RunningAlerts().push_back(d);
        ModalRun run([d] { Finish(d, QuitAnswer(d)); });
        // A click on a window behind gives that window the keyboard (the window manager does);
        // the running alert, the last one shown, takes it back: a modal alert keeps the keys.
        QWindow* own = d->window->widget ? d->window->widget->windowHandle() : nullptr;
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &loop, [d, own](QWindow* now) {
            if (!own || !now || now == own || RunningAlerts().empty() || RunningAlerts().back() != d)
                return;
            QTimer::singleShot(0, d->loop, [d, own] {
                if (d->window->widget && d->window->widget->isVisible()) {
                    d->window->widget->raise();
                    own->requestActivate();
                }
            });
        });
        loop.exec();
        RunningAlerts().erase(std::remove(RunningAlerts().begin(), RunningAlerts().end(), d), RunningAlerts().end());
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
