// Opening an application bundle as Launch Services does: a program whose signature owns its
// bus name already is only brought forward; otherwise the bundle's executable (CFBundleExecutable
// in the bundle folder) starts detached, in a session of its own, and receives 'oapp'.
#pragma once

#include "files/Files.h"

typedef UInt32 LSLaunchFlags;

// 0; -43 when the item or its executable is missing; -50 without a reference; -10810 when the
// program cannot be started. outLaunchedRef, when given, receives the opened bundle.
OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef);
