/*
 * Formats log text and writes it to standard error with the program's name and process id in
 * front.
 */
#include "appkit/NSLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

void NSLogLine(const std::string& text) {
    static std::mutex mutex;
    std::string line = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "] " + text;
    // Text that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // Held across write and flush so that lines from different threads do not mix.
    std::lock_guard<std::mutex> lock(mutex);
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

std::string vardo::ak::FormatV(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy. For "abc" the first
    // returns 3 and the buffer gets 4 bytes, one for the terminator.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(size_t(n) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), size_t(n));
    }
    va_end(again);
    return text;
}

void NSLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vardo::ak::FormatV(format, args);
    va_end(args);
    NSLogLine(text);
}
