// The movie editor's command codes, control IDs and window sizes: the codes its nibs carry.
#pragma once

#include "toolbox/MacTypes.h"

inline constexpr OSType kCNLApplicationSignature = 'Cnlm';

// Tool-bar, menu and contextual-menu commands.
enum : UInt32 {
    kCNLPlayCommand = 'Play',
    kCNLAddMovieCommand = 'AddM',
    kCNLAddSoundCommand = 'AddS',
    kCNLTrimCommand = 'Trim',
    kCNLTurnCommand = 'Turn',
    kCNLMoveLeftCommand = 'Left',
    kCNLMoveRightCommand = 'Rght',
    kCNLPropertyCommand = 'Prop',
    kCNLDeleteCommand = 'DelM',
    kCNLZoomInCommand = 'ZmIn',
    kCNLZoomOutCommand = 'ZmOt',
    kCNLTextCommand = 'Text',
    kCNLEffectCommand = 'Efct',
    kCNLZoomCommand = 'Zoom',
    kCNLTransitionCommand = 'Tran',
    kCNLAudioInfoCommand = 'aInf',
    kCNLExportCommand = 'Expt',
    kCNLHelpCommand = 'ahlp',
    kCNLSeparatorCommand = '----',
    // The tool bar's button for the items a narrow window has no room for.
    kCNLMoreToolsCommand = 'More',
    kCNLStep1Command = 'Stp1',
    kCNLStep2Command = 'Stp2',
    kCNLStep3Command = 'Stp3',
    kCNLStep4Command = 'Stp4',
    kCNLDuplicateCommand = 'DupM',
    kCNLSelectAllCommand = 'sall',
    kCNLDeselectCommand = 'dSel',
    kCNLSizeAutoCommand = 'PSzA',
    kCNLSize320Command = 'PSzM',
    kCNLSize640Command = 'PSzL',
    kCNLSize1024Command = 'PSzX',
    kCNLSize352Command = 'PSzP',
    kCNLSize240Command = 'PSzR',
    kCNLSizeOtherCommand = 'PSz+',
    kCNLAboutCommand = 'abou',
    kCNLPreferencesCommand = 'pref',
    kCNLQuitCommand = 'quit',
    kCNLShowGuidanceCommand = 'shGM',
    kCNLOkCommand = 'ok  ',
    kCNLCancelCommand = 'not!',
    kCNLOpenCommand = 'open',
    kCNLSaveCommand = 'save',
    kCNLSaveAsCommand = 'svas',
};

// Controls of the main window, all {'Cnlm', id}.
enum : SInt32 {
    kCNLToolBarID = 1000,
    kCNLToolBarBackgroundID = 1010,
    kCNLGuideAreaID = 1020,
    kCNLTab1ID = 1101,
    kCNLTabBackground1ID = 1201,
    kCNLGuidanceTextID = 1400,
    kCNLGuidePictureID = 1401,
    kCNLToolPane1ID = 1501,
    kCNLStoryBoardPaneID = 1600,
    kCNLStoryBoardHScrollID = 1601,
    kCNLStoryBoardVScrollID = 1602,
    kCNLPlacardID = 1603,
    kCNLExportContentsID = 1650,
    kCNLStoryBoardAreaID = 1700,
    kCNLExportPaneID = 1701,
};

// Pictures and texts of the bundle.
enum : SInt16 {
    kCNLTabPictureID = 1000,       // 1000..1003, the step captions drawn into them
    kCNLGuidePictureBaseID = 1050, // 1050..1053
    kCNLGuideStep1EmptyTextID = 1010,
    kCNLGuideStep1ItemsTextID = 1011,
    kCNLGuideStep2TextID = 1020,
    kCNLGuideStep3TextID = 1030,
    kCNLGuideStep4TextID = 1040,
};

inline constexpr SInt16 kCNLMainWindowMinWidth = 800;
inline constexpr SInt16 kCNLMainWindowMinHeight = 430;
inline constexpr SInt16 kCNLMainWindowDeltaWidth = 85;
inline constexpr SInt16 kCNLMainWindowDeltaHeight = 30;
inline constexpr short kCNLMaxItems = 99;
