// One log line per call, "<date> <time> <program>[<pid>] <message>", on standard error (CFShow),
// and the three reporters of a failed call. The source file and line are taken but not printed.
#pragma once

#include "corefoundation/CFString.h"

void MyLog(CFStringRef format, ...);
void MyLogReturnsError(const char* file, int line, const char* function, const char* call, OSStatus status);
void MyLogReturnsNULL(const char* file, int line, const char* function, const char* call);
void MyLogReturnsFALSE(const char* file, int line, const char* function, const char* call);
// Inside a catch only: logs the exception being handled as one that reached `where` (a callback
// of the system's, which nothing may unwind into) and was stopped there.
void MyLogException(const char* where) noexcept;

// The status tables behind MyLogReturnsError: a short name and a sentence for each status code
// the system's programs report; "unknown status" and "no description" for others.
const char* GetMacOSStatusErrorString(OSStatus status);
const char* GetMacOSStatusCommentString(OSStatus status);
