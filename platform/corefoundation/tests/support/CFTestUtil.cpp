/*
 * Turns a CFString into UTF-8 text that tests can compare and print, with "<null>" for a null
 * reference.
 */
#include "corefoundation/tests/support/CFTestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string ToStd(CFStringRef s) {
    if (!s)
        return "<null>";
    CFIndex n = CFStringGetLength(s);
    // One UTF-16 unit needs at most three UTF-8 bytes, so four per unit is enough.
    std::string out(size_t(n) * 4 + 1, '\0');
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, n), kCFStringEncodingUTF8, '?', false,
        reinterpret_cast<UInt8*>(out.data()), CFIndex(out.size()), &used);
    out.resize(size_t(used));
    return out;
}

