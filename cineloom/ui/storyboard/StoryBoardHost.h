// What the storyboard view and its drag controller ask of the window that holds them: the
// main window adds files through the program's own add-items event and moves ranges of the
// storyboard and the audio lane. Tests put a small window of their own behind it.
#pragma once

#include "files/Files.h"
#include "hitoolbox/MacWindows.h"

// Insert behind the current selection, or at the end when nothing is selected.
inline constexpr SInt16 kCNLPositionIsNotSpecified = -2;

class StoryBoardHost {
public:
    virtual ~StoryBoardHost() = default;

    // The window of the storyboard pane {'Cnlm', 1600}, its scroll bars and the placard.
    virtual WindowRef GetStoryBoardWindow() const = 0;
    // Adds the files (positions: -1 appends, kCNLPositionIsNotSpecified behind the selection);
    // throws CineloomException.
    virtual void HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount,
                                long movieWarning, long soundWarning, long moviePosition,
                                long soundPosition) = 0;
    // Shift [first, end) by offset, post the storyboard change and select the moved range.
    virtual void HandleMoveMovies(short first, short end, short offset) = 0;
    virtual void HandleMoveSounds(short first, short end, short offset) = 0;
};
