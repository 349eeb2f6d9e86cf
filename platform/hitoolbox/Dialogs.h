// Standard alerts and alert sheets: one alert window class (icon by type, main and informative
// text, up to two buttons, Return = default, Escape = cancel), answered by the interaction
// hook in tests. Classic dialogs built from the current resource chain's 'DLOG', 'DITL',
// 'CNTL' and 'MENU' resources, run one event at a time by ModalDialog.
#pragma once

#include "hitoolbox/Controls.h"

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

// --- StandardAlert: the classic note, caution or stop alert with Pascal-string texts in the
// system encoding. Its buttons are OK (1, default) and, with a cancel text, Cancel (2).
struct AlertStdAlertParamRec {
    Boolean movable;
    Boolean helpButton;
    void* filterProc;
    ConstStringPtr defaultText;
    ConstStringPtr cancelText;
    ConstStringPtr otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
};
// A text pointer of -1 names the system's own button text.
#define kAlertDefaultOKPascalText ((ConstStringPtr)-1)
#define kAlertDefaultCancelPascalText ((ConstStringPtr)-1)
OSErr StandardAlert(AlertType type, ConstStr255Param message, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit);

// --- Classic dialogs. Resource layouts (all numbers big-endian):
//   'DLOG': bounds (top, left, bottom, right: 4 x int16, global), procID int16, visible int8,
//           filler int8, goAway int8, filler int8, refCon int32, items ('DITL' ID) int16,
//           title pstring.
//   'DITL': item count - 1 int16; per item: int32 0, bounds (4 x int16, local), type int8
//           (+0x80 when disabled) and its data: a pstring for a button (4), check box (5),
//           static text (8) or edit text (16), padded to an even length; for a control (7) the
//           byte 2 and the 'CNTL' ID int16.
//   'CNTL': bounds (4 x int16), value int16, visible int8, filler int8, max int16, min int16,
//           procID int16, refCon int32, title pstring. procID 1008 is a pop-up menu whose
//           'MENU' ID is min; its value becomes 1 and its maximum the item count. procID 0 is
//           a push button, 1 a check box.
//   'MENU': ID int16, width int16, height int16, procID int16, filler int16, enable flags
//           int32 (bit 0 the menu, bit n item n), title pstring, then per item its pstring and
//           four bytes (icon, key, mark, style), ended by an empty name.
// A missing or damaged resource builds nothing and answers null.
enum : SInt16 { kControlPopupButtonProc = 1008 };
enum : SInt16 { kButtonDialogItem = 4, kCheckBoxDialogItem = 5, kResourceControlDialogItem = 7,
                kStaticTextDialogItem = 8, kEditTextDialogItem = 16, kItemDisableBit = 128 };
typedef void* ModalFilterUPP;
DialogRef GetNewDialog(SInt16 dialogID, void* storage, WindowRef behind);
// Return and Enter hit the default item; Escape and command-period the cancel item.
OSErr SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item);
OSErr SetDialogCancelItem(DialogRef dialog, DialogItemIndex item);
OSErr GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* outControl);
DialogItemIndex CountDITL(DialogRef dialog);
// The classic dialog a window belongs to, or null.
DialogRef GetDialogFromWindow(WindowRef window);
// Shows the front classic dialog if needed and handles its events until one enabled item is
// hit (a button or check box clicked, a pop-up chosen, a key of the default or cancel item);
// only that dialog takes input meanwhile. The hook answers it in tests.
void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit);
