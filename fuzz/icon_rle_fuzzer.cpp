// The icon channels' run-length reader: any bytes fill the channel or are refused, never
// reading past their end or writing past the channel; what the writer packs reads back whole.
#include "toolbox/IconRunLength.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the channel's size, up to the largest member (128 x 128).
    const size_t count = (size_t(data[0]) << 8 | data[1]) % (128 * 128 + 1);
    const UInt8* p = data + 2;
    const UInt8* end = data + size;
    std::vector<UInt8> channel(count);
    if (vardo::UnpackIconChannel(p, end, channel.data(), count) && (p < data + 2 || p > end))
        std::abort();

    std::vector<UInt8> packed;
    vardo::PackIconChannel(data + 2, size - 2, &packed);
    std::vector<UInt8> back(size - 2);
    const UInt8* q = packed.data();
    if (!vardo::UnpackIconChannel(q, packed.data() + packed.size(), back.data(), back.size()) ||
        q != packed.data() + packed.size() || !std::equal(back.begin(), back.end(), data + 2))
        std::abort();
    return 0;
}
