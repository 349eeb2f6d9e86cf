#include "library/Foundation/ui/GuidanceArea.h"

#include "hitoolbox/ControlItems.h"

void ShowGuidanceText(WindowRef window, const ControlID& boxID, SInt16 textID) {
    ControlRef box = nullptr;
    if (GetControlByID(window, &boxID, &box) != noErr || !box || GetControl32BitValue(box) == textID)
        return;
    Rect bounds;
    GetControlBounds(box, &bounds);
    ControlRef made = nullptr;
    if (CreateScrollingTextBoxControl(window, &bounds, textID, false, 0, 0, 0, &made) != noErr || !made) {
        DisposeControl(box);
        return;
    }
    // The new box takes the old one's place among its neighbours, where screen readers read it:
    // at the top of the window, not after everything made since.
    ControlRef container = nullptr;
    if (GetSuperControl(box, &container) == noErr && container && EmbedControl(made, container) == noErr)
        HIViewSetZOrder(made, kHIViewZOrderBelow, box);
    DisposeControl(box);
    SetControlID(made, &boxID);
    SetControlAccessibleName(made, CFSTR("Guidance text"));  // the nib's box had it
    SetControlData(made, kControlNoPart, 'tres', sizeof textID, &textID);
    EnableControl(made);
    InvalWindowRect(window, &bounds);
}

void OffsetSubControls(WindowRef window, ControlRef parent, SInt16 dv) {
    UInt16 count = 0;
    CountSubControls(parent, &count);
    for (UInt16 i = 1; i <= count; ++i) {
        ControlRef sub = nullptr;
        if (GetIndexedSubControl(parent, i, &sub) != noErr)
            continue;
        Rect r;
        GetControlBounds(sub, &r);
        InvalWindowRect(window, &r);
        OffsetRect(&r, 0, dv);
        SetControlBounds(sub, &r);
        InvalWindowRect(window, &r);
    }
}
