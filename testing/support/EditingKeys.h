// The desktop's editing keys in a program's line field, as a table walked through the X server
// (KeyboardWalk): each row puts its text in the field through the window layer (the caret at its
// end), maybe a text on the clipboard, sends its keys to the focused field and waits for the text
// the field must then hold, and for as many bells as the row's keys had edits refused (counted
// through the layer's beep). Header only: its users link the window layer and Qt already.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/KeyboardWalk.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vardo::test {

enum class FieldKind {
    Text,          // any text
    Number,        // digits, no minus sign
    SignedNumber,  // digits and a minus sign in first place
};

struct EditingKeysRow {
    std::string start;
    std::vector<std::string> keys;  // xdotool's key names
    std::string result;
    const char* clipboard = nullptr;  // put on the clipboard first, when given
    int bells = 0;                    // edits the field refuses, each with the bell
};

inline std::vector<EditingKeysRow> EditingKeysRows(FieldKind kind) {
    if (kind == FieldKind::Text)
        return {
            {"ab", {"ctrl+a", "c"}, "c"},
            {"ab", {"Home", "c"}, "cab"},
            {"ab", {"Home", "End", "c"}, "abc"},
            {"ab", {"End", "shift+Home", "c"}, "c"},
            {"ab", {"Home", "shift+End", "c"}, "c"},
            {"ab cd", {"End", "ctrl+Left", "x"}, "ab xcd"},
            {"ab cd", {"Home", "ctrl+Right", "x"}, "ab xcd"},
            {"ab", {"Home", "Delete"}, "b"},
            {"ab", {"ctrl+a", "ctrl+x", "c", "ctrl+v"}, "cab"},
            {"ab", {"ctrl+a", "ctrl+c", "End", "ctrl+v"}, "abab"},
            {"ab", {"End", "BackSpace", "ctrl+z"}, "ab"},
            // Modifiers pressed alone type nothing and ring nothing.
            {"ab", {"Control_L", "Shift_L", "End", "c"}, "abc"},
            {"ab", {"End", "shift+Left", "c"}, "ac"},
        };
    std::vector<EditingKeysRow> rows = {
        {"12", {"ctrl+a", "3"}, "3"},
        {"12", {"Home", "3"}, "312"},
        {"12", {"Home", "End", "3"}, "123"},
        {"12", {"End", "shift+Home", "3"}, "3"},
        {"12", {"Home", "shift+End", "3"}, "3"},
        {"12", {"End", "ctrl+Left", "3"}, "312"},
        {"12", {"Home", "ctrl+Right", "3"}, "123"},
        {"12", {"Home", "Delete"}, "2"},
        {"12", {"ctrl+a", "ctrl+x", "3", "ctrl+v"}, "312"},
        {"12", {"ctrl+a", "ctrl+c", "End", "ctrl+v"}, "1212"},
        {"12", {"End", "BackSpace", "ctrl+z"}, "12"},
        // A paste the field refuses a character of leaves the field as it was, with one bell.
        {"12", {"End", "ctrl+v", "3"}, "123", "4a", 1},
        {"12", {"End", "ctrl+v"}, "124", "4"},
        // Modifiers pressed alone type nothing and ring nothing; a refused character rings once.
        {"12", {"Control_L", "Shift_L", "End", "3"}, "123"},
        {"12", {"End", "shift+Left", "3"}, "13"},
        {"12", {"End", "a", "3"}, "123", nullptr, 1},
    };
    // A character refused where it stands rings once.
    if (kind == FieldKind::SignedNumber) {
        rows.push_back({"-15", {"ctrl+a", "minus", "6", "0"}, "-60"});
        rows.push_back({"-15", {"Home", "6", "End", "0"}, "-150", nullptr, 1});
        rows.push_back({"-15", {"Home", "minus", "End", "0"}, "-150", nullptr, 1});
        rows.push_back({"15", {"End", "minus", "0"}, "150", nullptr, 1});
        rows.push_back({"15", {"Home", "minus"}, "-15"});
    } else {
        rows.push_back({"12", {"Home", "minus", "End", "0"}, "120", nullptr, 1});
    }
    return rows;
}

// Walks the rows of the kind in the field (null while it is not there), which must be able to
// take the focus; `what` names it in the walk's steps.
inline void AddEditingKeysRows(KeyboardWalk& walk, const std::string& what, std::function<ControlRef()> field,
                               FieldKind kind) {
    auto line = [field] {
        ControlRef c = field();
        return c ? qobject_cast<QLineEdit*>(static_cast<QWidget*>(vardo::hit::ControlWidget(c))) : nullptr;
    };
    int n = 0;
    for (const EditingKeysRow& row : EditingKeysRows(kind)) {
        std::string name = what + ", row " + std::to_string(++n) + ": \"" + row.start + "\" +";
        for (const std::string& key : row.keys)
            name += " " + key;
        auto bellsBefore = std::make_shared<int>(0);
        walk.Add(name, [=] {
            QLineEdit* edit = line();
            if (!edit || !edit->isVisible() || !edit->isEnabled())
                return false;
            if (QApplication::focusWidget() != edit) {
                edit->activateWindow();
                edit->setFocus(Qt::OtherFocusReason);
                return false;
            }
            CFStringRef text = CFStringCreateWithCString(nullptr, row.start.c_str(), kCFStringEncodingUTF8);
            SetControlData(field(), kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text);
            CFRelease(text);
            edit->end(false);
            if (row.clipboard)
                QGuiApplication::clipboard()->setText(QString::fromUtf8(row.clipboard));
            *bellsBefore = vardo::hit::BeepCount();
            std::vector<std::string> cmd{"xdotool", "key", "--delay", "40"};
            cmd.insert(cmd.end(), row.keys.begin(), row.keys.end());
            const CommandResult r = RunCommand(cmd);
            EXPECT_TRUE(r.ok()) << r.err;
            return true;
        });
        walk.Add(name + " gives \"" + row.result + "\"", [=] {
            QLineEdit* edit = line();
            if (!edit || edit->text().toStdString() != row.result)
                return false;
            EXPECT_EQ(vardo::hit::BeepCount() - *bellsBefore, row.bells) << name << ": the bells rung";
            return true;
        }, 30000);
    }
}

}  // namespace vardo::test
