#include "lookout/Common/MyLog.h"

#include "corefoundation/CFDate.h"

#include <exception>
#include <mutex>
#include <unistd.h>

#ifndef MYLOG_PROGRAM_NAME
#define MYLOG_PROGRAM_NAME "Lookout"
#endif
#ifndef MYLOG_USE_LOCK
#define MYLOG_USE_LOCK 1
#endif

namespace {

#if MYLOG_USE_LOCK
// The main thread and the ping thread both log; the lock keeps their lines whole.
std::mutex& LogRegion() {
    static std::mutex region;
    return region;
}
#endif

void WriteLine(CFStringRef format, va_list args) {
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    CFStringRef message = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args);
    if (!message)
        return;
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(now, zone);
    if (zone)
        CFRelease(zone);
    CFStringRef line = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d-%02d-%02d %02d:%02d:%06.3f %s[%d] %@"),
        int(date.year), int(date.month), int(date.day), int(date.hour), int(date.minute), date.second,
        MYLOG_PROGRAM_NAME, int(getpid()), message);
    if (line) {
        CFShow(line);
        CFRelease(line);
    }
    CFRelease(message);
}

void LogLine(CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
#if MYLOG_USE_LOCK
    std::lock_guard<std::mutex> lock(LogRegion());
#endif
    WriteLine(format, args);
    va_end(args);
}

} // namespace

void MyLog(CFStringRef format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
#if MYLOG_USE_LOCK
    std::lock_guard<std::mutex> lock(LogRegion());
#endif
    WriteLine(format, args);
    va_end(args);
}

void MyLogReturnsError(const char*, int, const char* function, const char* call, OSStatus status) {
    LogLine(CFSTR("ERROR: [%s] %s returns %d."), function, call, int(status));
    LogLine(CFSTR("\terrorcode %d means %s, %s."), int(status), GetMacOSStatusErrorString(status),
        GetMacOSStatusCommentString(status));
}

void MyLogException(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        LogLine(CFSTR("ERROR: [%s] stopped an exception: %s."), where, e.what());
    } catch (...) {
        LogLine(CFSTR("ERROR: [%s] stopped an exception."), where);
    }
}

void MyLogReturnsNULL(const char*, int, const char* function, const char* call) {
    LogLine(CFSTR("ERROR: [%s] %s returns NULL."), function, call);
}

void MyLogReturnsFALSE(const char*, int, const char* function, const char* call) {
    LogLine(CFSTR("ERROR: [%s] %s returns FALSE."), function, call);
}
