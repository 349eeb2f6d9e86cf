#include "ptp/PTPDateTime.h"

#include <cstdio>

namespace ptp {

namespace {

bool Digits(std::string_view text, size_t at, size_t n, int* out) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

} // namespace

bool ParseDateTime(std::string_view text, DateTime* out) {
    if (text.size() < kDateTimeLength)
        return false;
    DateTime dt;
    if (!Digits(text, 0, 4, &dt.year) || !Digits(text, 4, 2, &dt.month) || !Digits(text, 6, 2, &dt.day) ||
        !Digits(text, 9, 2, &dt.hour) || !Digits(text, 11, 2, &dt.minute) || !Digits(text, 13, 2, &dt.second))
        return false;
    *out = dt;
    return true;
}

std::string FormatDateTime(const DateTime& dt) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", dt.year % 10000, dt.month % 100, dt.day % 100,
                  dt.hour % 100, dt.minute % 100, dt.second % 100);
    return buf;
}

} // namespace ptp
