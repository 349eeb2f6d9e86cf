// Theme text, as far as it goes without windows: the system theme font (DejaVu Sans at 13
// pixels, measured with FreeType) and truncation to a width.
#pragma once

#include "corefoundation/CFString.h"
#include "toolbox/MacTypes.h"

typedef UInt16 ThemeFontID;
typedef UInt32 ThemeDrawState;
typedef SInt16 TruncCode;

enum : ThemeFontID { kThemeSystemFont = 0, kThemeSmallSystemFont = 1, kThemeSmallEmphasizedSystemFont = 2 };
enum : ThemeDrawState { kThemeStateInactive = 0, kThemeStateActive = 1 };
enum : TruncCode { truncEnd = 0, truncMiddle = 0x4000 };

// Width in whole pixels of the text on one line in a theme font; -1 when it cannot be measured.
long ThemeTextWidth(CFStringRef text, ThemeFontID font);
// Shortens the text in place with "…" (in the middle or at the end) until it fits the width;
// truncated tells whether it was shortened.
OSStatus TruncateThemeText(CFMutableStringRef text, ThemeFontID font, ThemeDrawState state,
                           SInt16 pixelWidth, TruncCode how, Boolean* truncated);

// Theme cursors. They are shown by the Qt layer (vardo_hitoolbox); without an application
// object the choice is only kept.
typedef UInt32 ThemeCursor;
enum : ThemeCursor {
    kThemeArrowCursor = 0,
    kThemeIBeamCursor = 4,
    kThemeCrossCursor = 5,
    kThemePlusCursor = 6,
    kThemeWatchCursor = 7,
    kThemeClosedHandCursor = 8,
    kThemeOpenHandCursor = 9,
    kThemePointingHandCursor = 10,
    kThemeSpinningCursor = 14,
    kThemeResizeLeftRightCursor = 17,
    kThemeNotAllowedCursor = 18,
};
inline constexpr OSStatus themeBadCursorIndexErr = -30565;
OSStatus SetThemeCursor(ThemeCursor cursor);

namespace vardo::hit {
// The theme cursor shown now, and how many times one was set (tests).
ThemeCursor CurrentThemeCursor();
int ThemeCursorChanges();
} // namespace vardo::hit
