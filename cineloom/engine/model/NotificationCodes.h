// The bits the movie editor posts on its notification centre; a post may combine them.
#pragma once

enum : unsigned long {
    kCNLNotificationChangeStoryBoard = 1,
    kCNLNotificationChangeSelection = 2,
    kCNLNotificationChangeStep = 4,
    kCNLNotificationChangeScale = 8,
    kCNLNotificationChangePreferences = 16,
    kCNLNotificationCheckAutoPreviewSize = 32,
    kCNLNotificationAll = 0xFFFFFFFFUL,
    // Part of kCNLNotificationAll, so an observer of the tick reacts to "everything" as to a tick.
    kCNLNotificationFireTimer = 0x80000000UL,
};
