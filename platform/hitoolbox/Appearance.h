// The Appearance Manager on ports: theme text in fixed faces (the system theme font is DejaVu
// Sans at 13 pixels, the small ones 11 pixels, small emphasised in bold), measured and drawn
// with FreeType without anti-aliasing so layouts and pixels repeat on every machine; the
// theme drawing state and background brushes; the placard and the small slider track.
#pragma once

#include "corefoundation/CFString.h"
#include "quickdraw/QuickDraw.h"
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

// Size of the text: ioBounds->h the width of its widest line, ioBounds->v the height of its
// lines (ascent plus descent of the face, per line) and *outBaseline the descent, negative.
// With wrap, ioBounds->h on entry is the width to wrap to (0 or less: one line per paragraph).
OSStatus GetThemeTextDimensions(CFStringRef text, ThemeFontID font, ThemeDrawState state,
                                Boolean wrap, Point* ioBounds, SInt16* outBaseline);
// Draws the text into the current port from the box's top: in the port's fore colour when
// active, halfway between its fore and back colours when inactive; on one line (paragraph
// breaks still break it) or wrapped at spaces to the box's width, a word wider than the box
// broken between characters. Only pixels inside the box and the port's clip are touched.
// Justification: the text-edit values (Controls.h): 1 centred, -1 flush right, 0 and -2 left.
OSStatus DrawThemeTextBox(CFStringRef text, ThemeFontID font, ThemeDrawState state, Boolean wrap,
                          const Rect* box, SInt16 just, void* context);

// The current port's text font, size and face become the theme font's (the application font
// at 13 pixels, or 11, bold for the small emphasised one), so QuickDraw's DrawString draws in
// it. Another font ID answers paramErr and leaves the port as it was.
OSStatus UseThemeFont(ThemeFontID font, ScriptCode script);

// The port's drawing state as a theme call leaves it: colours and pen.
typedef struct OpaqueThemeDrawingState* ThemeDrawingState;
OSStatus GetThemeDrawingState(ThemeDrawingState* state);
// Black fore colour, white back colour, the normal pen.
OSStatus NormalizeThemeDrawingState();
// Puts the state back into the current port; with disposeNow it is disposed as well.
OSStatus SetThemeDrawingState(ThemeDrawingState state, Boolean disposeNow);
OSStatus DisposeThemeDrawingState(ThemeDrawingState state);

typedef SInt16 ThemeBrush;
enum : ThemeBrush {
    kThemeBrushBlack = -1,
    kThemeBrushWhite = -2,
    kThemeBrushDialogBackgroundActive = 1,
    kThemeBrushDialogBackgroundInactive = 2,
    kThemeBrushMovableModalBackground = 49,
};
inline constexpr OSStatus themeInvalidBrushErr = -30563;
// The colour a brush paints with; false for a brush this system does not know.
bool ThemeBrushColor(ThemeBrush brush, RGBColor* color);
// The current port's back colour becomes the brush's colour.
OSStatus SetThemeBackground(ThemeBrush brush, SInt16 depth, Boolean isColorDevice);

// The placard: a light grey face with a one-pixel bevel, greyer when inactive.
OSStatus DrawThemePlacard(const Rect* bounds, ThemeDrawState state);

// The small horizontal slider track. Its thumb is an 11 x 11 square centred vertically in the
// bounds, whose horizontal centre sits at left + 5 + (value - min) x (width - 11) / (max - min)
// (the left end when max = min); the thumb travels in the bounds inset by 5 horizontally, a
// band 5 pixels high centred vertically; the track is a 4-pixel groove, grey when active and
// light grey when disabled.
typedef UInt16 ThemeTrackKind;
typedef UInt8 ThemeTrackEnableState;
typedef UInt8 ThemeTrackPressState;
typedef UInt16 ThemeTrackAttributes;
enum : ThemeTrackKind { kThemeSmallSlider = 6 };
enum : ThemeTrackEnableState { kThemeTrackActive = 0, kThemeTrackDisabled = 1, kThemeTrackInactive = 3 };
enum : ThemeTrackAttributes { kThemeTrackHorizontal = 1 << 0, kThemeTrackShowThumb = 1 << 2 };
struct SliderTrackInfo {
    UInt8 thumbDir;
    ThemeTrackPressState pressState;
};
struct ThemeTrackDrawInfo {
    ThemeTrackKind kind;
    Rect bounds;
    SInt32 min;
    SInt32 max;
    SInt32 value;
    UInt32 reserved;
    ThemeTrackAttributes attributes;
    ThemeTrackEnableState enableState;
    UInt8 filler1;
    union {
        SliderTrackInfo slider;
    } trackInfo;
};
typedef void* ThemeEraseUPP;
OSStatus DrawThemeTrack(const ThemeTrackDrawInfo* info, RgnHandle rgnGhost, ThemeEraseUPP eraseProc,
                        UInt32 eraseData);
OSStatus GetThemeTrackThumbRgn(const ThemeTrackDrawInfo* info, RgnHandle thumbRgn);
OSStatus GetThemeTrackDragRect(const ThemeTrackDrawInfo* info, Rect* dragRect);

// 'PICT' resources carry PNG bytes: the resource of that ID along the resource chain, decoded
// once; null when it is missing or no PNG. The picture stays loaded: do not dispose it.
PicHandle GetPicture(SInt16 pictureID);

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
