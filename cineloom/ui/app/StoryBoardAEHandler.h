// The program's own add-items Apple event ('Cnlm'/'addI'): files received from outside (an
// open-documents event, a drop) are packed into it and sent to this process, so that they are
// added from the event loop after the receiving handler has returned.
#pragma once

#include "appleevents/AppleEvents.h"
#include "files/Files.h"

#include <string>
#include <vector>

class FoundationException;
class MainWindow;

inline constexpr AEEventClass kCNLAddItemsEventClass = 'Cnlm';
inline constexpr AEEventID kCNLAddItemsEventID = 'addI';

// What an add leaves out, of one kind: the warning's code and the files by name (a path received
// that names no file, as it was received).
struct SkippedKind {
    long code = 0;
    std::vector<std::string> names;
};

class StoryBoardAEHandler {
public:
    // The main window's storyboard stops taking drops while an add-items event is handled.
    explicit StoryBoardAEHandler(MainWindow* mainWindow);
    virtual ~StoryBoardAEHandler();
    StoryBoardAEHandler(const StoryBoardAEHandler&) = delete;
    StoryBoardAEHandler& operator=(const StoryBoardAEHandler&) = delete;

    // Installs the handler; throws CineloomException.
    virtual void Init();
    // Sends the event to this process without waiting, with the paths received that name no
    // file or no regular file, by their reason, for its warning. Throws CineloomException.
    void AddItems(const FSRef* movies, long movieCount, const FSRef* sounds, long soundCount, long movieWarning,
                  long soundWarning, long moviePosition, long soundPosition,
                  const std::vector<SkippedKind>& missing = {});

    MainWindow* fMainWindow;
    AEEventHandlerUPP fHandlerUPP = nullptr;
};

OSErr AddItemsAppleEventHandler(const AppleEvent* event, AppleEvent* reply, long refcon);

// Adds to a failure of an add the lines naming the files left out, each kind with its names
// ("Files skipped: a, b"): the failure's own kind first, then every further kind told by its own
// message and explanation. Each name is whole; past what an alert can hold the rest of a kind
// are counted ("a, b and 7 more").
void NameSkippedFiles(FoundationException& failure, const std::vector<SkippedKind>& kinds);

// The items of a list as FSRefs, in order; at most 4096 of them (a longer list is refused as of
// the wrong type). Throws CineloomException (-108 without memory).
std::vector<FSRef> CopyFSRefList(const AEDescList* list);
