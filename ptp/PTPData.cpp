#include "ptp/PTPData.h"

#include "toolbox/Endian.h"

namespace ptp {

std::span<const uint8_t> Reader::Bytes(size_t n) {
    const uint8_t* p = n ? Take(n) : nullptr;
    return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>();
}

bool Reader::ArrayU16(std::vector<uint16_t>& out) {
    out.clear();
    const uint32_t count = U32();
    if (!CountFits(count, 2))
        return false;
    const uint8_t* p = Take(2 * size_t(count));
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = endian::ReadLE16(p + 2 * size_t(i));
    return true;
}

bool Reader::ArrayU32(std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t count = U32();
    if (!CountFits(count, 4))
        return false;
    const uint8_t* p = Take(4 * size_t(count));
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = endian::ReadLE32(p + 4 * size_t(i));
    return true;
}

void Writer::U16(uint16_t v) {
    uint8_t b[2];
    endian::WriteLE16(b, v);
    fBytes.insert(fBytes.end(), b, b + 2);
}

void Writer::U32(uint32_t v) {
    uint8_t b[4];
    endian::WriteLE32(b, v);
    fBytes.insert(fBytes.end(), b, b + 4);
}

void Writer::U64(uint64_t v) {
    uint8_t b[8];
    endian::WriteLE64(b, v);
    fBytes.insert(fBytes.end(), b, b + 8);
}

void Writer::ArrayU16(std::span<const uint16_t> values) {
    U32(uint32_t(values.size()));
    for (uint16_t v : values)
        U16(v);
}

void Writer::ArrayU32(std::span<const uint32_t> values) {
    U32(uint32_t(values.size()));
    for (uint32_t v : values)
        U32(v);
}

void Writer::PatchU32(size_t offset, uint32_t v) {
    if (offset + 4 <= fBytes.size())
        endian::WriteLE32(fBytes.data() + offset, v);
}

} // namespace ptp
