// Stillpick's control ids, commands, pictures and colours of the main window and its tool bar.
// Every control is {kSPQApplicationSignature, id}.
#pragma once

#include "quickdraw/QuickDraw.h"
#include "stillpick/thumbnail/ThumbnailModel.h"  // kSPQFrameColor, kSPQColorWhite
#include "toolbox/MacTypes.h"

// Gives names to the numbers by which the code addresses the window's controls, commands, pictures
// and texts, along with a few sizes and colours. Control ids, picture ids and text ids are
// separate number spaces, so one number may return in each: 1010 is the tool bar's background, a
// tab state picture and a guidance text. Within the control ids a number must stay unique, as they
// all share one signature. Several groups are spaced evenly, and a new member has to keep that
// spacing.
inline constexpr OSType kSPQApplicationSignature = 'Stpk';

// Tabs, steps and their commands.
inline constexpr UInt32 kSPQToolBarTabStep0Command = 'Stp0';
// StillpickMain puts this one into a hand-made HICommand to open the window on Step 1.
inline constexpr UInt32 kSPQToolBarTabStep1Command = 'Stp1';
inline constexpr UInt32 kSPQToolBarTabStep2Command = 'Stp2';
inline constexpr UInt32 kSPQToolBarTabStep3Command = 'Stp3';
// A tab's id is 1100 plus its step: 1103 is Step 3. The Step 0 command has no tab id beside it.
inline constexpr SInt32 kSPQToolBarTabStep1ID = 1101;
inline constexpr SInt32 kSPQToolBarTabStep2ID = 1102;
inline constexpr SInt32 kSPQToolBarTabStep3ID = 1103;
// Equal to kSPQToolBarID without a clash, since one is a picture and the other a control.
inline constexpr SInt16 kSPQToolBarTabStep1PictureID = 1000;

// Extraction types (the radio buttons' commands of Step 1).
inline constexpr OSType kSPQExtractAllCommand = 'Ext1';
// The four types differ in their last character alone, and 'Extr' below shares their first three,
// so compare whole codes.
inline constexpr OSType kSPQExtractByIntervalCommand = 'Ext2';
inline constexpr OSType kSPQExtractByNumberCommand = 'Ext3';
inline constexpr OSType kSPQExtractBySpecifyCommand = 'Ext4';

// Tool-bar commands.
inline constexpr UInt32 kSPQToolBarAddMovieCommand = 'AddM';
inline constexpr UInt32 kSPQToolBarRotateCommand = 'Rote';
inline constexpr UInt32 kSPQToolBarThumbnailSizeCommand = 'Size';
inline constexpr UInt32 kSPQToolBarCheckAllCommand = 'ChkA';
inline constexpr UInt32 kSPQToolBarClearAllCommand = 'ClrA';
inline constexpr UInt32 kSPQToolBarClearPrevCommand = 'ClrP';
inline constexpr UInt32 kSPQToolBarClearNextCommand = 'ClrN';
inline constexpr UInt32 kSPQToolBarExportImageCommand = 'Expt';
// Has no entry in the icon list of InitializeStillpick, and neither has the separator.
inline constexpr UInt32 kSPQToolBarExtractCommand = 'Extr';
inline constexpr UInt32 kSPQToolBarHelpCommand = 'ahlp';
inline constexpr UInt32 kSPQToolBarSeparatorCommand = '----';
// Serves twice: RegisterStillpickHelp hands it over with the help book, and StillpickEventHandler
// looks for it to find and disable the menu item.
inline constexpr UInt32 kSPQHelpShowHideGuidanceMessage = 'shGM';

// Panes of the window.
inline constexpr SInt32 kSPQToolBarID = 1000;
inline constexpr SInt32 kSPQToolBarBackgroundID = 1010;
inline constexpr SInt32 kSPQGuideAreaBackgroundID = 1020;
inline constexpr SInt32 kSPQGuideAreaMessageBoxID = 1400;
inline constexpr SInt32 kSPQGuideAreaPictureBoxID = 1401;
inline constexpr SInt32 kSPQToolBarStateStep1ID = 1201;
inline constexpr SInt32 kSPQToolBarStateStep2ID = 1202;
inline constexpr SInt32 kSPQToolBarStateStep3ID = 1203;
inline constexpr SInt32 kSPQToolBarPaneStep1ID = 1501;
inline constexpr SInt32 kSPQToolBarPaneStep2ID = 1502;
inline constexpr SInt32 kSPQToolBarPaneStep3ID = 1503;
inline constexpr SInt32 kSPQTaskAreaViewID = 1600;
// The movie boxes: the poster box (Steps 1 and 3, Step 2 but by hand) and the preview box.
inline constexpr SInt32 kSPQMoviePosterBoxID = 1610;
// The poster box's ids and the preview box's run in parallel, ten apart: movie box 1611 and 1621,
// arrow 1615 and 1625. The Add Frame button 1626 has no partner in the poster box.
inline constexpr SInt32 kSPQMoviePosterMovieBoxViewID = 1611;
inline constexpr SInt32 kSPQMoviePosterInfoScrollableTextID = 1612;
inline constexpr SInt32 kSPQMoviePosterInfoHScrollBarID = 1613;
inline constexpr SInt32 kSPQMoviePosterInfoVScrollBarID = 1614;
inline constexpr SInt32 kSPQMoviePosterArrowID = 1615;
inline constexpr SInt32 kSPQMoviePreviewBoxID = 1620;
inline constexpr SInt32 kSPQMoviePreviewMovieBoxViewID = 1621;
inline constexpr SInt32 kSPQMoviePreviewInfoScrollableTextID = 1622;
inline constexpr SInt32 kSPQMoviePreviewInfoHScrollBarID = 1623;
inline constexpr SInt32 kSPQMoviePreviewInfoVScrollBarID = 1624;
inline constexpr SInt32 kSPQMoviePreviewArrowID = 1625;
// The preview box's "Add Frame" button, which sends 'Extr' through the box's pane.
inline constexpr SInt32 kSPQMoviePreviewAddFrameButtonID = 1626;
inline constexpr SInt32 kSPQStep1RightViewID = 1700;
inline constexpr SInt32 kSPQStep2RightViewID = 1730;
inline constexpr SInt32 kSPQThumbnailViewID = 1731;
inline constexpr SInt32 kSPQThumbnailVScrollBarID = 1733;
// The ids of the controls for Step 3 start right above this one, at 1761, and are declared in
// Step3Controller.h.
inline constexpr SInt32 kSPQStep3RightViewID = 1760;

// Tool-bar buttons.
inline constexpr SInt32 kSPQToolSelectMovieButtonID = 1511;
inline constexpr SInt32 kSPQToolBarRoteteButtonID = 1512;
inline constexpr SInt32 kSPQToolBarThumbnailSizeButtonID = 1513;
inline constexpr SInt32 kSPQToolBarCheckAllButtonID = 1514;
inline constexpr SInt32 kSPQToolBarClearAllButtonID = 1515;
inline constexpr SInt32 kSPQToolBarClearPreviousButtonID = 1516;
inline constexpr SInt32 kSPQToolBarClearNextButtonID = 1517;
inline constexpr SInt32 kSPQToolBarSaveButtonID = 1519;

// Step 1's controls.
inline constexpr SInt32 kSPQExtractAllRadioButtonID = 1701;
// The pictures 1711 to 1714 follow the order of the extraction types 'Ext1' to 'Ext4'.
inline constexpr SInt32 kSPQExtractAllPictureID = 1711;
inline constexpr SInt32 kSPQExtractByIntervalPictureID = 1712;
inline constexpr SInt32 kSPQExtractByNumberPictureID = 1713;
inline constexpr SInt32 kSPQExtractBySpecifyPictureID = 1714;
inline constexpr SInt32 kSPQExtractByIntervalEditTextID = 1725;
inline constexpr SInt32 kSPQExtractByIntervalPupupButtonID = 1726;
inline constexpr SInt32 kSPQExtractByNumberEditTextID = 1727;

// Pictures: tab states (even: step not shown, odd: shown) and guide pictures.
inline constexpr SInt16 kSPQToolBarStateStep1PictureID = 1010;
// Just the even number of each pair is named. The picture for a shown step is one higher, so 1012
// becomes 1013.
inline constexpr SInt16 kSPQToolBarStateOtherStepPictureID = 1012;
inline constexpr SInt16 kSPQGuideStep1NotSelectedPictureID = 1050;
inline constexpr SInt16 kSPQGuideStep1SelectedPictureID = 1051;
// 1052 to 1055 again follow the order of the four extraction types.
inline constexpr SInt16 kSPQGuideStep2AllPictureID = 1052;
inline constexpr SInt16 kSPQGuideStep2IntervalPictureID = 1053;
inline constexpr SInt16 kSPQGuideStep2NumberPictureID = 1054;
inline constexpr SInt16 kSPQGuideStep2SpecifyPictureID = 1055;
inline constexpr SInt16 kSPQGuideStep3PictureID = 1056;

// Step 1's type pictures: active and enabled, and deactivated.
inline constexpr SInt16 kSPQStep1AllOnPictureID = 2200;
// A disabled picture is its active one plus 2, and the types are 3 apart: 2200 and 2202, then 2203
// and 2205.
inline constexpr SInt16 kSPQStep1AllDisabledPictureID = 2202;
inline constexpr SInt16 kSPQStep1IntervalOnPictureID = 2203;
inline constexpr SInt16 kSPQStep1IntervalDisabledPictureID = 2205;
inline constexpr SInt16 kSPQStep1NumberOnPictureID = 2206;
inline constexpr SInt16 kSPQStep1NumberDisabledPictureID = 2208;
inline constexpr SInt16 kSPQStep1SpecifyOnPictureID = 2209;
inline constexpr SInt16 kSPQStep1SpecifyDisabledPictureID = 2211;

// Guidance texts ('TEXT' resources).
inline constexpr SInt16 kSPQGuideStep1AddTextID = 1010;
// Each step's texts start at their own ten: 1010, 1020 and 1030.
inline constexpr SInt16 kSPQGuideStep1ArrangeTextID = 1011;
inline constexpr SInt16 kSPQGuideStep2PreviewTextID = 1020;
inline constexpr SInt16 kSPQGuideStep2SelectTextID = 1021;
inline constexpr SInt16 kSPQGuideStep3TextID = 1030;

// The first start's window: the nib's content plus these, at least the minimum.
inline constexpr short kSPQMainWindowDeltaWidth = 85;
inline constexpr short kSPQMainWindowDeltaHeight = 30;
// With a nib content 700 wide, 700 + 85 = 785 is raised to 800; with 760 the sum of 845 stands.
inline constexpr short kSPQMainWindowMinWidth = 800;
inline constexpr short kSPQMainWindowMinHeight = 580;

// QuickDraw channels have 16 bits, so the familiar 8-bit value sits in the upper byte: 0xEE00 is
// 238. Views take this colour by address.
inline constexpr RGBColor kSPQTaskAreaBackColor = {0xEE00, 0xF000, 0xDC00};
inline constexpr RGBColor kSPQColorBlack = {0, 0, 0};
