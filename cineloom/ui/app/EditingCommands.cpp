// The commands of the editing dialogs built apart from the main window: trimming ('Trim',
// 'aInf'), transitions ('Tran'), filter effects ('Efct'), text ('Text'), and the preferences
// dialog ('pref').
//
// MINIMAL VERSION: until those dialogs are joined in, every such command answers "not handled"
// (the tool-bar items stay, and the event goes on to the next handler). Joining them replaces
// this function with the rows of the command table: 'Trim' by the item's movie type (1 movie,
// 2 still, else -50), 'Text' and 'aInf' with the one-item error, 'Efct' and 'Tran' on their
// ranges, 'pref' showing the preferences dialog.
#include "MainWindow.h"

bool MainWindow::DispatchEditingDialogCommand(const HICommand& command) {
    (void)command;
    return false;
}
