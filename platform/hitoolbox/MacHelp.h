// Help: the application's help book (a folder of pages in the bundle's Resources, named by
// "CFBundleHelpBookName") opened in the desktop's viewer, and help tags shown as tool tips
// with content a control's callback supplies.
#pragma once

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "hitoolbox/Controls.h"

// Registers the help book of an application bundle; fnfErr (-43) when the information
// dictionary names none or Resources holds no folder of that name.
OSStatus AHRegisterHelpBook(const FSRef* appBundleRef);
// Opens a page of a registered book (anchor ignored); fnfErr for a book never registered.
// The interaction hook answers it in tests.
OSStatus AHGotoPage(CFStringRef bookName, CFStringRef path, CFStringRef anchor);

typedef SInt16 HMContentRequest;
typedef SInt16 HMContentProvidedType;
typedef UInt32 HMTagContentType;
typedef SInt16 HMTagDisplaySide;
enum : HMContentRequest { kHMSupplyContent = 0, kHMDisposeContent = 1 };
enum : HMContentProvidedType {
    kHMContentProvided = 0,
    kHMContentNotProvided = 1,
    kHMContentNotProvidedDontPropagate = 2,
};
enum : HMTagContentType { kHMNoContent = 'none', kHMCFStringContent = 'cfst' };
enum : HMTagDisplaySide { kHMDefaultSide = 0 };
enum : SInt32 { kMacHelpVersion = 3 };

struct HMHelpContent {
    HMTagContentType contentType;
    union {
        CFStringRef tagCFString;
        Str255 tagString;
    } u;
};
struct HMHelpContentRec {
    SInt32 version;
    Rect absHotRect;  // global
    HMTagDisplaySide tagSide;
    HMHelpContent content[2];
};
typedef OSStatus (*HMControlContentProcPtr)(ControlRef control, Point globalMouse, HMContentRequest request,
                                            HMContentProvidedType* outContentProvided,
                                            HMHelpContentRec* ioHelpContent);
typedef HMControlContentProcPtr HMControlContentUPP;

// When the mouse rests over the control the callback is asked for a tag at the global point;
// the tag stays while the mouse is inside the hot rectangle, is asked again after it leaves,
// and the callback is called to dispose of the content when the tag goes. A non-zero result,
// content not provided, or anything thrown shows nothing. A null callback removes it.
OSStatus HMInstallControlContentCallback(ControlRef control, HMControlContentUPP callback);

// The program's Help menu: the menu bar's Help menu (the nib menu named "helpMenu" or titled
// "Help"), or a menu titled "Help" appended to the bar when it has none. outFirstCustomItemIndex
// is the first item that belongs to the program: 1, as this system puts no items of its own
// there.
inline constexpr SInt16 kHMHelpMenuID = -16490;
OSStatus HMGetHelpMenu(MenuRef* outHelpMenu, MenuItemIndex* outFirstCustomItemIndex);

namespace vardo::hit {
// The text of the help tag last shown, and whether it still shows (tests).
CFStringRef LastHelpTag();
bool HelpTagShowing();
} // namespace vardo::hit
