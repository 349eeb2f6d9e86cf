// The program's end from outside (a termination signal, the session bus gone): every modal run
// of the layer ends, so the quit that signal queued reaches the application loop and the
// program ends as its Quit ends it, saving what a quit saves.
#include "hitoolbox/ui/UIInternal.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace vardo::hit {
namespace {

bool gEnding = false;

std::vector<ModalRun*>& Runs() {
    static std::vector<ModalRun*> runs;
    return runs;
}

// The innermost run ends; the next one out once this one has unwound and its caller has gone
// back to a loop, so no program code runs inside a run that is still ending.
void EndInnermost() {
    if (gEnding && !Runs().empty())
        Runs().back()->End();
}

} // namespace

ModalRun::ModalRun(std::function<void()> endForQuit) : fEnd(std::move(endForQuit)) { Runs().push_back(this); }

ModalRun::~ModalRun() {
    Runs().erase(std::remove(Runs().begin(), Runs().end(), this), Runs().end());
    if (gEnding && !Runs().empty())
        QTimer::singleShot(0, qApp, EndInnermost);
}

bool ModalRun::Ending() { return gEnding; }

void ModalRun::End() {
    // A run asked twice (its end still unwinding when the next is due) ends once.
    if (fEnded)
        return;
    fEnded = true;
    std::function<void()> end = fEnd;
    end();
}

void EndModalRunsForQuit() {
    gEnding = true;
    // An open menu (the bar's or a pop-up's) closes as Escape closes it.
    for (int i = 0; i < 16; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
    }
    // Qt's own dialogs run modally (colours, printing) are cancelled.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
            dialog->reject();
    // The layer's runs, innermost first (each run gone ends the next).
    EndInnermost();
    // Sheets answer as Escape answers them: their Cancel, a standard sheet's lone OK.
    const std::vector<WindowRef> windows = WindowOrder();
    for (WindowRef w : windows)
        if (!w->disposed && w->visible && w->windowClass == kSheetWindowClass)
            PressDialogButton(w, nullptr, Qt::Key_Escape, Qt::NoModifier);
}

void ResumeModalRuns() { gEnding = false; }

} // namespace vardo::hit
