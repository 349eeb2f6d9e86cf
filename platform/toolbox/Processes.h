// Process Manager: the serial number of the running process, and the clock in seconds since
// 1904 the classic date routines count from.
#pragma once

#include "toolbox/MacTypes.h"

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};

enum : UInt32 { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

// The current process: high word 0, low word the process ID (the numbering the Apple-event layer's
// Process Manager uses for every program; a user program's ID is never one of the reserved 0 to 2).
OSErr GetCurrentProcess(ProcessSerialNumber* psn);
// Seconds since midnight, January 1, 1904, local time.
void GetDateTime(unsigned long* secs);
