// The colour picker: a modal colour dialog starting on a 16-bit RGB colour.
#pragma once

#include "toolbox/MacTypes.h"

struct CMRGBColor {
    UInt16 red;
    UInt16 green;
    UInt16 blue;
};
union CMColor {
    CMRGBColor rgb;
    UInt16 components[5];
};
struct PMColor {
    void* profile;
    CMColor color;
};
typedef SInt16 DialogPlacementSpec;
enum : DialogPlacementSpec { kAtSpecifiedOrigin = 0, kDeepestColorScreen = 1, kCenterOnMainScreen = 2 };
struct PickerMenuItemInfo {
    SInt16 editMenuID;
    SInt16 cutItem;
    SInt16 copyItem;
    SInt16 pasteItem;
    SInt16 clearItem;
    SInt16 undoItem;
};
struct ColorPickerInfo {
    PMColor theColor;
    void* dstProfile;
    UInt32 flags;
    DialogPlacementSpec placeWhere;
    Point dialogOrigin;
    OSType pickerType;
    void* eventProc;
    void* colorProc;
    UInt32 colorProcData;
    Str255 prompt;
    PickerMenuItemInfo mInfo;
    Boolean newColorChosen;
    SInt8 filler;
};

// Runs the picker app-modally on theColor; answers noErr, with newColorChosen true and the
// colour replaced only when the user chose one (Cancel leaves both).
OSErr PickColor(ColorPickerInfo* theColorInfo);
