// The storyboard's enumerations. Each is stored as a 32-bit integer in the value objects and
// property records.
#pragma once

#include "toolbox/MacTypes.h"

// The numbers are stored in records, so existing values must keep their meaning and new ones need
// unused numbers.
enum MVMMovieType : SInt32 {
    kMVMMovieTypeNone = 0,
    kMVMMovieTypeMovie = 1,
    kMVMMovieTypeStill = 2,
    kMVMMovieTypeAudio = 3,
};

enum MVMAudioType : SInt32 {
    kMVMAudioTypeNone = 0,
    kMVMAudioTypeSound = 1,
    kMVMAudioTypeASF = 2,
    kMVMAudioTypeMPEG2PS = 3,
    kMVMAudioTypeOther = 4,
};

// 1-9 fixed places, 10-15 scrolling, 16-19 balloons.
enum MVMTextKind : SInt32 {
    kMVMTextNone = 0,
    // The nine places run row by row from the top left. Kind minus 1, divided by 3, gives the row
    // and the remainder the column: 6 gives row 1, column 2, the right edge of the middle row.
    kMVMTextLeftUp = 1,
    kMVMTextUp = 2,
    kMVMTextRightUp = 3,
    kMVMTextLeft = 4,
    kMVMTextCenter = 5,
    kMVMTextRight = 6,
    kMVMTextLeftDown = 7,
    kMVMTextDown = 8,
    kMVMTextRightDown = 9,
    // 10 to 12 move left at three heights; 13 to 15 move up at three horizontal positions.
    kMVMTextUpLeftScroll = 10,
    kMVMTextCenterLeftScroll = 11,
    kMVMTextDownLeftScroll = 12,
    kMVMTextLeftUpScroll = 13,
    kMVMTextCenterUpScroll = 14,
    kMVMTextRightUpScroll = 15,
    kMVMTextBalloon1 = 16,
    kMVMTextBalloon2 = 17,
    kMVMTextBalloon3 = 18,
    kMVMTextBalloon4 = 19,
};

// 180 degrees comes after the two mirrors.
enum MVMRotationType : SInt32 {
    kMVMRotationNone = 0,
    kMVMRotationRight90 = 1,
    kMVMRotationLeft90 = 2,
    kMVMRotationMirrorUpDown = 3,
    kMVMRotationMirrorRightLeft = 4,
    kMVMRotation180 = 5,
};

enum MVMZoomType : SInt32 {
    kMVMZoomNone = 0,
    kMVMZoom120 = 1,
    kMVMZoom150 = 2,
    kMVMZoom200 = 3,
    kMVMZoom300 = 4,
    // Follows the fixed factors in number only, so it must not be read as larger than 300 percent.
    kMVMZoomAuto = 5,
};

enum MVMEffectType : SInt32 {
    kMVMEffectNone = 0,
    kMVMEffectRGBColorBalance = 1,
    kMVMEffectSepia = 2,
    kMVMEffectBlackWhite = 3,
    kMVMEffectEmboss = 4,
    kMVMEffectFilmNoise = 5,
    kMVMEffectBrightnessContrast = 6,
};

enum MVMTransitionType : SInt32 {
    kMVMTransitionNone = 0,
    kMVMTransitionWipeDown = 1,
    kMVMTransitionWipeRight = 2,
    kMVMTransitionRotate = 3,
    kMVMTransitionCrossFade = 4,
    kMVMTransitionSpiral = 5,
    kMVMTransitionPushLeft = 6,
    kMVMTransitionPushRight = 7,
    kMVMTransitionZoom = 8,
    kMVMTransitionPage = 9,
};

enum MVMProcessType : SInt32 {
    kMVMProcessTransitionPreview = 0,
    kMVMProcessPreview = 1,
    kMVMProcessExport = 2,
};

// Bits of the composition steps.
enum MVMEditType : SInt32 {
    // Each step has its own bit, so a set of steps is built with a bitwise or.
    kMVMEditTrim = 0x001,
    kMVMEditAudio = 0x002,
    kMVMEditGeometry = 0x004,
    kMVMEditEffectText = 0x008,
    kMVMEditZoom = 0x010,
    kMVMEditTransitionSource = 0x020,
    kMVMEditTransition = 0x040,
    kMVMEditTruncate = 0x080,
    kMVMEditAudioLane = 0x100,
};

inline constexpr SInt32 kMVMEditAll = 0x1FF;
// Leaves out effects with text (0x008), truncation (0x080) and the audio lane (0x100).
inline constexpr SInt32 kMVMEditTransitionPreview = 0x77;
// All steps except the transition (0x040) and truncation (0x080).
inline constexpr SInt32 kMVMEditExportFirst = 0x13F;
// Transition source, transition and truncation. Together with the first export set it covers all
// nine bits; the transition source, 0x020, is in both.
inline constexpr SInt32 kMVMEditExportSecond = 0xE0;
