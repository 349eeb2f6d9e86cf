// The one place where everything that asks the user something can be answered by a test:
// alerts, sheets, modal dialogs, pop-up and contextual menus, the colour picker, Navigation
// sheets. Without a hook the real Qt windows run.
#pragma once

#include "hitoolbox/CarbonEvents.h"

#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>

namespace vardo::hit {

// A Navigation sheet as the hook sees it. The hook may look at what the sheet lists, then
// fills in its choice and answers 1 (Open, Save, Choose) or 0 (Cancel).
struct NavigationQuestion {
    enum Kind { GetFile, PutFile, ChooseFolder, ChooseVolume };
    Kind kind = GetFile;
    bool multiple = false;
    // Shows a folder in the sheet and answers the names it then lists, after the object
    // filter. The choose-volume sheet answers its volumes' roots, whatever the folder.
    std::function<QStringList(const QString& folder)> list;
    // The choice, as absolute paths: the files opened, the folder or volume chosen, or for
    // put-file the folder saved in (empty: the folder shown).
    QStringList chosen;
    // Put-file: the name proposed, which the hook may overtype.
    QString saveName;
};

struct InteractionRequest {
    // HelpPage: a help book page to open, its file URL in `message`; any answer of 0 or more
    // stands for the viewer.
    enum Kind { Alert, Sheet, ModalDialog, Menu, ColorPicker, HelpPage, Navigation };
    Kind kind = Alert;
    WindowRef window = nullptr;  // the alert's or dialog's own window, or the sheet's parent
    MenuRef menu = nullptr;
    QString message;
    QString informative;
    SInt16 alertType = 0;
    // The colour picker's colour: the starting one, which a hook answering 1 (chosen) may
    // replace; 0 is Cancel.
    RGBColor* color = nullptr;
    // Navigation: the sheet's question, `window` its parent.
    NavigationQuestion* navigation = nullptr;
};

// Answers the request: an alert's button (1 default, 2 cancel), a menu item (0 dismissed), a
// dialog's item, the picker's choice (1 chosen, 0 cancelled).
// Answering std::nullopt-like -1 lets the real window run.
using InteractionHook = std::function<SInt32(const InteractionRequest&)>;
void SetInteractionHook(InteractionHook hook);
// -1 when no hook is installed or the hook lets the real window run.
SInt32 AskInteractionHook(const InteractionRequest& request);

// Mac virtual key and character codes and modifier bits of a Qt key (Ctrl is command, Alt
// option, Meta control): the one table of the input translation.
struct MacKey {
    UInt32 keyCode;
    UInt8 charCode;
    UInt32 modifiers;
};
MacKey TranslateKey(int qtKey, Qt::KeyboardModifiers mods, const QString& text);
UInt32 TranslateModifiers(Qt::KeyboardModifiers mods);

} // namespace vardo::hit
