// Diagnostic lines on standard error: "<program>[<pid>] <text>", one whole line per call.
#pragma once

#include <cstdarg>
#include <string>

// printf-style format (objects are passed as C strings: `name->UTF8String()`).
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogLine(const std::string& text);

namespace vardo::ak {
// The text of a printf-style format with its arguments.
std::string FormatV(const char* format, va_list args);
} // namespace vardo::ak
