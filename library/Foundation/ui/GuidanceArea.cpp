#include "library/Foundation/ui/GuidanceArea.h"

#include "hitoolbox/ControlItems.h"

void ShowGuidanceText(WindowRef window, const ControlID& boxID, SInt16 textID) {
    ControlRef box = nullptr;
    if (GetControlByID(window, &boxID, &box) != noErr || !box || GetControl32BitValue(box) == textID)
        return;
    Rect bounds;
    GetControlBounds(box, &bounds);
    DisposeControl(box);
    ControlRef made = nullptr;
    if (CreateScrollingTextBoxControl(window, &bounds, textID, false, 0, 0, 0, &made) != noErr || !made)
        return;
    SetControlID(made, &boxID);
    SetControlAccessibleName(made, CFSTR("Guidance text"));  // the nib's box had it
    SetControlData(made, kControlNoPart, 'tres', sizeof textID, &textID);
    ControlRef root = nullptr;
    if (GetRootControl(window, &root) == noErr)
        EmbedControl(made, root);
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
