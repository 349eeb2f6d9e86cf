// What the keyboard and screen readers need from panes that draw their own items, and the names
// of controls that show no words of their own. Additions of the Linux layer: the desktop's
// keyboard and screen readers reach only what a widget tells them.
#pragma once

#include "hitoolbox/Controls.h"

#include <string>
#include <vector>

// One item a user pane draws (a storyboard's box or joint, a grid's thumbnail) as it is now.
struct ControlItem {
    std::string name;  // what a listener hears, UTF-8: "3 clip.avi 0:04.2"
    Rect bounds{0, 0, 0, 0};  // window-local, as drawn now
    bool selected = false;
    bool checkable = false;
    bool checked = false;
    // A value the arrows change (a slider's thumb), told with its value as words: "0:01.5", and
    // as a number within its range (a time in seconds).
    bool adjustable = false;
    std::string value;
    double number = 0, minimum = 0, maximum = 0;
};

// The pane's owner answers for its items. Called on the main thread, from key events and from
// the screen reader's requests; what it throws is caught.
class ControlItemSource {
public:
    virtual ~ControlItemSource() = default;
    virtual std::vector<ControlItem> Items() = 0;
    // The keyboard moved to this item or a screen reader selected it; extend: Shift was held.
    virtual void SelectItem(size_t index, bool extend) = 0;
    // Space on a checkable item.
    virtual void ToggleItem(size_t) {}
    // Return on an item: what a double click on it does.
    virtual void OpenItem(size_t) {}
    // Left or Right on an adjustable item: steps (negative: down), ten with Shift.
    virtual void StepItem(size_t, int) {}
};

// Gives a user pane its items: the pane becomes one Tab stop; while it has the focus the
// arrows (Home, End) move the current item, which is selected as a click would (Shift extends),
// space toggles a checkable item or selects it, Return opens it; on an adjustable item Left and
// Right step its value and Up and Down go to the item before or after; the current item wears the
// focus ring; each item is an accessible child of the pane (a list) with its name and its
// selected and checked states. A null source takes them away. The source must outlive the
// pane or be taken away first.
OSStatus SetControlItemSource(ControlRef pane, ControlItemSource* source);
// The items changed (added, removed, renamed, selected, checked): screen readers are told and
// the current item stays in range.
void ControlItemsChanged(ControlRef pane);

// The name a screen reader gives a control (or, with a null control, the window) when what it
// shows is a picture or a value, not its name: "Zoom in" for an arrow, "Font size" for a
// pop-up showing "28".
OSStatus SetControlAccessibleName(ControlRef control, CFStringRef name);
// The text a user pane draws itself, one entry a line, UTF-8 (a time strip, a box of facts):
// screen readers hear each line as a label showing it, as they hear a static text. Told again
// whenever what the pane draws changes; an empty list: it shows no text.
OSStatus SetControlDrawnText(ControlRef pane, const std::vector<std::string>& lines);
OSStatus SetWindowAccessibleName(WindowRef window, CFStringRef name);
