// Controls: Qt widgets placed at their Carbon bounds, with the state (32-bit value and range,
// view size, reference, command, properties, visibility and enabling through containers,
// activation) kept by the platform and mirrored to the widget. User interaction ends in
// kEventControlHit and then the command, with the value already changed; setting a value in
// code never sends anything.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Icons.h"
#include "hitoolbox/MacWindows.h"

typedef SInt16 ControlPartCode;
typedef UInt32 ResTypeTag;
typedef void (*ControlActionProcPtr)(ControlRef control, ControlPartCode part);
typedef ControlActionProcPtr ControlActionUPP;
typedef void (*ControlUserPaneDrawProcPtr)(ControlRef control, ControlPartCode part);
typedef ControlUserPaneDrawProcPtr ControlUserPaneDrawUPP;
struct ControlBackgroundRec {
    SInt16 depth;
    Boolean colorDevice;
};
typedef void (*ControlUserPaneBackgroundProcPtr)(ControlRef control, ControlBackgroundRec* info);
typedef ControlUserPaneBackgroundProcPtr ControlUserPaneBackgroundUPP;
typedef SInt16 (*ControlKeyFilterProcPtr)(ControlRef control, SInt16* keyCode, SInt16* charCode,
                                          UInt16* modifiers);
typedef ControlKeyFilterProcPtr ControlKeyFilterUPP;
typedef ControlKeyFilterProcPtr ControlEditTextValidationUPP;

struct ControlID {
    OSType signature;
    SInt32 id;
};

struct ControlKind {
    OSType signature;
    OSType kind;
};

struct ControlEditTextSelectionRec {
    SInt16 selStart;
    SInt16 selEnd;
};

struct ControlFontStyleRec {
    SInt16 flags;
    SInt16 font;
    SInt16 size;
    SInt16 style;
    SInt16 mode;
    SInt16 just;
    RGBColor foreColor;
    RGBColor backColor;
};

enum : SInt16 {
    kControlNoPart = 0,
    kControlEditTextPart = 5,
    kControlIconPart = 7,
    kControlUpButtonPart = 20,
    kControlDownButtonPart = 21,
    kControlPageUpPart = 22,
    kControlPageDownPart = 23,
    kControlIndicatorPart = 129,
    kControlFocusNoPart = 0,
};

enum : SInt16 { kControlKeyFilterBlockKey = 0, kControlKeyFilterPassKey = 1 };

// Control font styles: which fields of the record apply, the theme fonts, the justifications
// (theme text takes the same).
enum : SInt16 { kControlUseFontMask = 0x0001, kControlUseJustMask = 0x0040 };
enum : SInt16 { kControlFontSmallSystemFont = -3, kControlFontSmallBoldSystemFont = -5 };
enum : SInt16 { teFlushDefault = 0, teCenter = 1, teFlushRight = -1, teFlushLeft = -2 };

enum : ResTypeTag {
    kControlUserPaneDrawProcTag = 'draw',
    kControlUserPaneBackgroundProcTag = 'back',
    kControlEditTextKeyFilterTag = 'fltr',
    kControlKeyFilterTag = 'fltr',
    kControlEditTextCFStringTag = 'cfst',
    kControlStaticTextCFStringTag = 'cfst',
    kControlEditTextTextTag = 'text',
    kControlStaticTextTextTag = 'text',
    kControlEditTextSelectionTag = 'sele',
    kControlEditTextLockedTag = 'lock',
    kControlPictureHandleTag = 'pich',
    kControlIconContentTag = 'cont',
    kControlIconTransformTag = 'trfm',
    kControlIconAlignmentTag = 'algn',
    kControlScrollTextBoxContentsTag = 'tres',
    kControlTabInfoTag = 'tabi',
};

// A tab's title, as the part (1-based tab) of a tab control's 'tabi' data. The caller sets
// `version` before getting; the name got is a new string the caller releases, the name set is
// copied. Icons on tabs are not shown (iconSuiteID is answered 0 and ignored).
enum : SInt16 { kControlTabInfoVersionZero = 0, kControlTabInfoVersionOne = 1 };
struct ControlTabInfoRecV1 {
    SInt16 version;
    SInt16 iconSuiteID;
    CFStringRef name;
};

// What an icon control shows: an icon (retained by the control while it shows it) or nothing.
typedef SInt16 ControlContentType;
enum : ControlContentType { kControlContentTextOnly = 0, kControlContentIconRef = 132 };
struct ControlButtonContentInfo {
    ControlContentType contentType;
    union {
        IconRef iconRef;
        void* reserved;
    } u;
};

enum : OSType {
    kControlKindSignatureApple = 'appl',
    kControlKindEditText = 'etxt',
    kControlKindEditUnicodeText = 'eutx',
    kControlKindStaticText = 'stxt',
    kControlKindPushButton = 'push',
    kControlKindCheckBox = 'cbox',
    kControlKindRadioButton = 'rdio',
    kControlKindRadioGroup = 'rgrp',
    kControlKindPopupButton = 'popb',
    kControlKindScrollBar = 'sbar',
    kControlKindSlider = 'sldr',
    kControlKindLittleArrows = 'larr',
    kControlKindProgressBar = 'prgb',
    kControlKindSeparator = 'sepa',
    kControlKindGroupBox = 'grpb',
    kControlKindTabs = 'tabs',
    kControlKindPicture = 'pict',
    kControlKindIcon = 'icon',
    kControlKindBevelButton = 'bevl',
    kControlKindScrollingTextBox = 'stbx',
    kControlKindUserPane = 'upan',
    kControlKindRoot = 'root',
};

inline constexpr OSStatus errUnknownControl = -30584;
inline constexpr OSStatus errInvalidPartCode = -30585;
inline constexpr OSStatus errNoRootControl = -30586;
inline constexpr OSStatus errItemNotControl = -30599;
inline constexpr OSStatus errDataNotSupported = -30583;
inline constexpr OSStatus errControlPropertyNotFoundErr = -30581;
inline constexpr OSStatus controlPropertyNotFoundErr = -5603;
inline constexpr OSStatus errCouldntSetFocus = -30585;

inline ControlActionUPP NewControlActionUPP(ControlActionProcPtr p) { return p; }
inline void DisposeControlActionUPP(ControlActionUPP) {}
inline ControlUserPaneDrawUPP NewControlUserPaneDrawUPP(ControlUserPaneDrawProcPtr p) { return p; }
inline void DisposeControlUserPaneDrawUPP(ControlUserPaneDrawUPP) {}
inline ControlUserPaneBackgroundUPP NewControlUserPaneBackgroundUPP(
    ControlUserPaneBackgroundProcPtr p) {
    return p;
}
inline void DisposeControlUserPaneBackgroundUPP(ControlUserPaneBackgroundUPP) {}
inline ControlKeyFilterUPP NewControlKeyFilterUPP(ControlKeyFilterProcPtr p) { return p; }
inline void DisposeControlKeyFilterUPP(ControlKeyFilterUPP) {}

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
OSStatus SetControlID(ControlRef control, const ControlID* id);
OSStatus GetControlID(ControlRef control, ControlID* outID);
OSStatus GetControlKind(ControlRef control, ControlKind* outKind);
WindowRef GetControlOwner(ControlRef control);
EventTargetRef GetControlEventTarget(ControlRef control);
OSStatus GetRootControl(WindowRef window, ControlRef* outControl);
OSStatus CountSubControls(ControlRef control, UInt16* outCount);
OSStatus GetIndexedSubControl(ControlRef control, UInt16 index, ControlRef* outSub);
OSStatus GetSuperControl(ControlRef control, ControlRef* outParent);
OSStatus EmbedControl(ControlRef control, ControlRef container);
// A control's place among its siblings: drawn just above or just below another one of the same
// container, and read by screen readers in that order.
typedef UInt32 HIViewZOrderOp;
enum { kHIViewZOrderAbove = 1, kHIViewZOrderBelow = 2 };
OSStatus HIViewSetZOrder(ControlRef control, HIViewZOrderOp op, ControlRef other);
void DisposeControl(ControlRef control);
ControlRef FindControlUnderMouse(Point localPoint, WindowRef window, ControlPartCode* outPart);

Rect* GetControlBounds(ControlRef control, Rect* bounds);
void SetControlBounds(ControlRef control, const Rect* bounds);
OSStatus SetControlVisibility(ControlRef control, Boolean visible, Boolean draw);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);
Boolean IsControlVisible(ControlRef control);
OSStatus EnableControl(ControlRef control);
OSStatus DisableControl(ControlRef control);
Boolean IsControlEnabled(ControlRef control);
OSStatus ActivateControl(ControlRef control);
OSStatus DeactivateControl(ControlRef control);
Boolean IsControlActive(ControlRef control);
void Draw1Control(ControlRef control);

SInt32 GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, SInt32 value);
SInt32 GetControl32BitMinimum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, SInt32 value);
SInt32 GetControl32BitMaximum(ControlRef control);
void SetControl32BitMaximum(ControlRef control, SInt32 value);
SInt32 GetControlViewSize(ControlRef control);
void SetControlViewSize(ControlRef control, SInt32 size);
SInt16 GetControlValue(ControlRef control);
void SetControlValue(ControlRef control, SInt16 value);
void SetControlAction(ControlRef control, ControlActionUPP action);
ControlActionUPP GetControlAction(ControlRef control);
SInt32 GetControlReference(ControlRef control);
void SetControlReference(ControlRef control, SInt32 data);
// The reference is pointer-sized here; these keep the whole pointer.
void* GetControlReferencePtr(ControlRef control);
void SetControlReferencePtr(ControlRef control, void* data);
OSStatus GetControlCommandID(ControlRef control, UInt32* outCommandID);
OSStatus SetControlCommandID(ControlRef control, UInt32 commandID);
OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 bufferSize,
                            UInt32* actualSize, void* buffer);
OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, UInt32 size,
                            const void* data);
OSStatus GetControlData(ControlRef control, ControlPartCode part, ResTypeTag tag, Size bufferSize,
                        void* buffer, Size* actualSize);
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResTypeTag tag, Size size,
                        const void* data);
OSStatus GetControlDataSize(ControlRef control, ControlPartCode part, ResTypeTag tag,
                            Size* outSize);
OSStatus SetControlFontStyle(ControlRef control, const ControlFontStyleRec* style);

OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlPartCode part);
OSStatus ClearKeyboardFocus(WindowRef window);
OSStatus GetKeyboardFocus(WindowRef window, ControlRef* outControl);

OSStatus CreateUserPaneControl(WindowRef window, const Rect* bounds, UInt32 features,
                               ControlRef* outControl);
OSStatus CreatePushButtonControl(WindowRef window, const Rect* bounds, CFStringRef title,
                                 ControlRef* outControl);
OSStatus CreateSeparatorControl(WindowRef window, const Rect* bounds, ControlRef* outControl);
OSStatus CreateStaticTextControl(WindowRef window, const Rect* bounds, CFStringRef text,
                                 const ControlFontStyleRec* style, ControlRef* outControl);
OSStatus CreateEditUnicodeTextControl(WindowRef window, const Rect* bounds, CFStringRef text,
                                      Boolean isPassword, const ControlFontStyleRec* style,
                                      ControlRef* outControl);
OSStatus CreateScrollBarControl(WindowRef window, const Rect* bounds, SInt32 value, SInt32 minimum,
                                SInt32 maximum, SInt32 viewSize, Boolean liveTracking,
                                ControlActionUPP action, ControlRef* outControl);
// A read-only box scrolling the text of a 'TEXT' resource (Mac Roman, CR line ends) from the
// resource chain; its value and its 'tres' data (16 bits) are that resource's ID. A missing
// resource shows nothing. Scrolling is the user's (wheel, bar): auto-scrolling is not built.
OSStatus CreateScrollingTextBoxControl(WindowRef window, const Rect* bounds, SInt16 contentResID,
                                       Boolean autoScroll, UInt32 delayBeforeAutoScroll,
                                       UInt32 delayBetweenAutoScroll, UInt16 autoScrollAmount,
                                       ControlRef* outControl);

// A button showing an icon at 32 x 32 (darkened with the selected transform); a click sends its
// command unless dontTrack.
OSStatus CreateIconControl(WindowRef window, const Rect* bounds, const ControlButtonContentInfo* content,
                           Boolean dontTrack, ControlRef* outControl);

namespace vardo::hit {

// The Qt widget of a control (tests drive it with QTest).
void* ControlWidget(ControlRef control);
// Makes a control of a kind in code (the nib loader and the Create calls use it).
ControlRef NewControlOfKind(WindowRef window, OSType kind, const Rect& bounds);

} // namespace vardo::hit
