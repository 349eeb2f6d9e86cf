#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

using namespace vardo::hit;

QString Text(CFStringRef given, const char* fallback) {
    if (!given || given == reinterpret_cast<CFStringRef>(-1))
        return QString::fromLatin1(fallback);
    return QStringFromCF(given);
}

void Finish(DialogRef d, DialogItemIndex hit);
void LayOut(DialogRef d, int height);

OSStatus AlertHandler(EventHandlerCallRef, EventRef e, void* data) {
    // Keys reach the buttons through the layer's dialog rule (Return presses the focused button,
    // else OK; Escape presses Cancel), which ends here as their commands.
    auto* d = static_cast<DialogRef>(data);
    if (GetEventClass(e) == kEventClassWindow) {
        // Given another size (a sheet shrunk to its screen): the buttons go to the new bottom.
        Rect bounds{};
        GetWindowBounds(d->window, kWindowContentRgn, &bounds);
        LayOut(d, bounds.bottom - bounds.top);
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

// The texts' width.
constexpr int kTextWidth = kTextRight - kTextLeft;

// The text with a line break allowed between any two characters of each word wider than
// `width` in `font`: a label breaks lines only between words, and a file's name with no space
// in it would run past the alert's edge, its end (what tells it from its neighbours) unseen.
QString BreakWideWords(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QString broken;
    QTextBoundaryFinder words(QTextBoundaryFinder::Line, text);
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = words.toNextBoundary();
        if (to <= from)
            to = text.size();
        const QString word = text.mid(from, to - from);
        if (metrics.horizontalAdvance(word.trimmed()) <= width) {
            broken += word;
        } else {
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
            qsizetype at = 0;
            for (qsizetype next = characters.toNextBoundary(); next > at; next = characters.toNextBoundary()) {
                if (at > 0)
                    broken += QChar(0x200B);  // zero-width space: a break, nothing drawn
                broken += word.mid(at, next - at);
                at = next;
            }
        }
        from = to;
    }
    return broken;
}

QLabel* LabelOf(ControlRef c) {
    return c ? qobject_cast<QLabel*>(static_cast<QWidget*>(ControlWidget(c))) : nullptr;
}

// A wrapped text's height at the texts' width (bounded: a text past the screen scrolls).
int TextHeight(ControlRef c) {
    QLabel* label = LabelOf(c);
    if (!label || label->text().isEmpty())
        return 0;
    label->setWordWrap(true);
    return std::clamp(label->heightForWidth(kTextWidth), 0, 8000);
}

// The tallest content an alert may have: its screen's work area less the frame the window
// manager puts around it (a title bar's worth where none is known yet).
int MostContentHeight(WindowRef alert) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const int area = screen ? screen->availableGeometry().height() : 800;
    QMargins frame = WindowFrameMargins(alert);
    if (frame.isNull())
        frame = QMargins(0, 32, 0, 8);
    return std::max(160, area - frame.top() - frame.bottom());
}

// The texts in one scrolling column, for an alert whose texts are taller than its room.
QWidget* MakeScroller(DialogRef d, QWidget* host, int width) {
    auto* scroller = new QScrollArea(host);
    scroller->setObjectName(QStringLiteral("vardoAlertText"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const int textWidth = width - scroller->verticalScrollBar()->sizeHint().width();
    for (const QString* text : {&d->message, &d->informative}) {
        if (text->isEmpty())
            continue;
        auto* label = new QLabel(column);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (text == &d->message) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
        }
        label->setText(BreakWideWords(*text, label->font(), textWidth));
        label->setAccessibleName(*text);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    scroller->setWidget(column);
    return scroller;
}

// The alert laid out at a content height: the texts under each other right of the icon, the
// buttons at the bottom right. Texts taller than the room above the buttons scroll there, so
// the buttons stay on the screen whatever the texts.
void LayOut(DialogRef d, int height) {
    const int messageHeight = TextHeight(d->messageText);
    const int infoHeight = TextHeight(d->infoText);
    const int textHeight = messageHeight + (messageHeight && infoHeight ? 8 : 0) + infoHeight;
    const int buttonsTop = std::max(height - kMargin - 24, kMargin + kIconSize + 20);
    const int room = buttonsTop - 20 - kMargin;
    const bool scrolls = textHeight > room;
    if (scrolls && !d->scroller)
        d->scroller = MakeScroller(d, static_cast<QWidget*>(WindowQWidget(d->window)), kAlertWidth - kTextLeft - 4);
    if (d->scroller) {
        d->scroller->setGeometry(kTextLeft, kMargin, kAlertWidth - kTextLeft - 4, room);
        d->scroller->setVisible(scrolls);
    }
    for (ControlRef c : {d->messageText, d->infoText})
        SetControlVisibility(c, !scrolls, false);
    Rect messageBox{kMargin, kTextLeft, SInt16(kMargin + messageHeight), kTextRight};
    SetControlBounds(d->messageText, &messageBox);
    const SInt16 infoTop = SInt16(messageBox.bottom + (infoHeight ? 8 : 0));
    Rect infoBox{infoTop, kTextLeft, SInt16(infoTop + infoHeight), kTextRight};
    SetControlBounds(d->infoText, &infoBox);
    Rect okBox{SInt16(buttonsTop), 320, SInt16(buttonsTop + 24), 404};
    SetControlBounds(d->okButton, &okBox);
    if (d->cancelButton) {
        Rect cancelBox{SInt16(buttonsTop), 228, SInt16(buttonsTop + 24), 312};
        SetControlBounds(d->cancelButton, &cancelBox);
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
    // Texts wrap at their width, every word whole on the screen, and the alert grows to hold
    // them as far as the screen allows.
    Rect textBox{kMargin, kTextLeft, kMargin + 20, kTextRight};
    for (auto [text, control] : {std::pair{&d->message, &d->messageText}, std::pair{&d->informative, &d->infoText}}) {
        QFont font = QApplication::font("QLabel");
        font.setBold(control == &d->messageText);
        CFStringRef t = CFStringFromQ(BreakWideWords(*text, font, kTextWidth));
        CreateStaticTextControl(d->window, &textBox, t, nullptr, control);
        CFRelease(t);
        if (QLabel* label = LabelOf(*control)) {
            label->setFont(font);
            label->setAccessibleName(*text);
        }
    }
    CFStringRef okText = CFStringFromQ(ok);
    CreatePushButtonControl(d->window, &textBox, okText, &d->okButton);
    CFRelease(okText);
    SetControlCommandID(d->okButton, kHICommandOK);
    if (auto* b = qobject_cast<QPushButton*>(static_cast<QWidget*>(ControlWidget(d->okButton)))) {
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
        CFStringRef cancelText = CFStringFromQ(cancel);
        CreatePushButtonControl(d->window, &textBox, cancelText, &d->cancelButton);
        CFRelease(cancelText);
        SetControlCommandID(d->cancelButton, kHICommandCancel);
    }
    const int messageHeight = TextHeight(d->messageText), infoHeight = TextHeight(d->infoText);
    const int textBottom = kMargin + messageHeight + (messageHeight && infoHeight ? 8 : 0) + infoHeight;
    const int wanted = std::max(textBottom, kMargin + kIconSize) + 20 + 24 + kMargin;
    const int height = std::min(wanted, MostContentHeight(d->window));
    LayOut(d, height);
    Rect grown{0, 0, SInt16(height), kAlertWidth};
    SetWindowBounds(d->window, kWindowContentRgn, &grown);
    OrderTabStops(d->window);
    const EventTypeSpec types[] = {{kEventClassCommand, kEventCommandProcess},
                                   {kEventClassWindow, kEventWindowBoundsChanged}};
    InstallEventHandler(GetWindowEventTarget(d->window), AlertHandler, 2, types, d, &d->handler);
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

bool vardo::hit::IsStandardSheet(WindowRef sheet) {
    const auto& sheets = SheetsOf();
    return std::any_of(sheets.begin(), sheets.end(), [sheet](DialogRef d) { return d->window == sheet; });
}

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
