#include "toolbox/IconRunLength.h"

#include <cstring>

namespace vardo {

bool UnpackIconChannel(const UInt8*& p, const UInt8* end, UInt8* out, size_t count) {
    size_t n = 0;
    while (n < count) {
        if (p >= end)
            return false;
        UInt8 b = *p++;
        if (b < 0x80) {
            size_t run = size_t(b) + 1;
            if (run > size_t(end - p) || run > count - n)
                return false;
            std::memcpy(out + n, p, run);
            p += run;
            n += run;
        } else {
            size_t run = size_t(b) - 125;
            if (p >= end || run > count - n)
                return false;
            std::memset(out + n, *p++, run);
            n += run;
        }
    }
    return true;
}

void PackIconChannel(const UInt8* in, size_t count, std::vector<UInt8>* out) {
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && in[i + run] == in[i] && run < 130)
            ++run;
        if (run >= 3) {
            out->push_back(UInt8(0x80 + run - 3));
            out->push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < count && i - start < 128 && !(i + 2 < count && in[i] == in[i + 1] && in[i] == in[i + 2]))
            ++i;
        out->push_back(UInt8(i - start - 1));
        out->insert(out->end(), in + start, in + i);
    }
}

} // namespace vardo
