// Where the preferences window's work area may lie and how it is named: the volume chooser's
// test of an offered item, the temporary-items folder of a chosen volume, and the colon-style
// path the window shows.
#pragma once

#include "appleevents/AEDataModel.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"

// True for a fixed volume that keeps long names, reached through alias files (resolved without
// asking the user); false for anything else and whenever that cannot be told.
bool IsWorkAreaVolume(const AEDesc* item);

// The temporary-items folder of the volume holding `chosen`, made when missing.
OSStatus WorkAreaOfVolume(const FSRef& chosen, FSRef* folder);

// The folder's colon-style path ("Volume:folder:folder"), which the caller releases; null when
// it has none.
CFStringRef CopyColonPathOf(const FSRef& folder);
