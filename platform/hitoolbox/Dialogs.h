// Standard alerts and alert sheets: one alert window class (icon by type, main and informative
// text, up to two buttons, Return = default, Escape = cancel), answered by the interaction
// hook in tests.
#pragma once

#include "hitoolbox/AlertTypes.h"
#include "hitoolbox/MacWindows.h"

typedef struct OpaqueDialogPtr* DialogRef;
typedef DialogRef DialogPtr;
typedef SInt16 DialogItemIndex;

enum : SInt16 { kAlertStdAlertOKButton = 1, kAlertStdAlertCancelButton = 2 };
enum : UInt32 { kStdCFStringAlertVersionOne = 1 };
inline constexpr SInt16 kWindowAlertPositionParentWindow = 0xB00A;
inline constexpr SInt16 kWindowAlertPositionParentWindowScreen = 0x700A;

struct AlertStdCFStringAlertParamRec {
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText;
    CFStringRef cancelText;
    CFStringRef otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
    UInt32 flags;
};

// The texts the system uses when a record names none ("OK", "Cancel").
#define kAlertDefaultOKText ((CFStringRef)-1)
#define kAlertDefaultCancelText ((CFStringRef)-1)

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec* param, UInt32 version);
OSStatus CreateStandardAlert(AlertType type, CFStringRef message, CFStringRef informative,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert);
OSStatus RunStandardAlert(DialogRef alert, void* filter, DialogItemIndex* outItemHit);
OSStatus CreateStandardSheet(AlertType type, CFStringRef message, CFStringRef informative,
                             const AlertStdCFStringAlertParamRec* param, EventTargetRef target,
                             DialogRef* outSheet);
WindowRef GetDialogWindow(DialogRef dialog);
void DisposeDialog(DialogRef dialog);
