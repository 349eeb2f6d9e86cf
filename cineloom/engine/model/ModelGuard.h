// The model's error convention: an operation keeps a local code; a failure it detects itself
// stores the code and leaves, and the operation then throws MVModelException(code, its name).
// Whatever a nested operation threw passes on unchanged.
#pragma once

#include "library/Foundation/FoundationException.h"

namespace modelguard {

struct Leave {};

[[noreturn]] inline void Fail(short* code, long value) {
    *code = short(value);
    throw Leave{};
}

template <typename Body>
decltype(auto) Run(const char* name, Body&& body) {
    short code = 0;
    try {
        return body(&code);
    } catch (...) {
        if (code != 0)
            throw MVModelException(code, name);
        throw;
    }
}

// Replaces -1 in a range and tests it; false for an empty list (nothing to do).
inline bool NormalizeRange(long count, short* first, short* last, short* code) {
    if (count <= 0)
        return false;
    if (*first == -1)
        *first = 0;
    if (*last == -1)
        *last = short(count - 1);
    if (*first < 0 || *first > *last || *last > count - 1)
        Fail(code, 1003);
    return true;
}

inline void NormalizePosition(long count, short* position, short* code) {
    if (*position == -1)
        *position = short(count);
    if (*position < 0 || *position > count)
        Fail(code, 1003);
}

} // namespace modelguard
