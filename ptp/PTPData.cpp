#include "ptp/PTPData.h"

#include "toolbox/Endian.h"

namespace ptp {

bool Reader::Need(size_t n) {
    if (!fOk || n > fSize - fPos) {
        fOk = false;
        return false;
    }
    return true;
}

uint8_t Reader::U8() {
    if (!Need(1))
        return 0;
    return fData[fPos++];
}

uint16_t Reader::U16() {
    if (!Need(2))
        return 0;
    uint16_t v = endian::ReadLE16(fData + fPos);
    fPos += 2;
    return v;
}

uint32_t Reader::U32() {
    if (!Need(4))
        return 0;
    uint32_t v = endian::ReadLE32(fData + fPos);
    fPos += 4;
    return v;
}

uint64_t Reader::U64() {
    if (!Need(8))
        return 0;
    uint64_t v = endian::ReadLE64(fData + fPos);
    fPos += 8;
    return v;
}

std::span<const uint8_t> Reader::Bytes(size_t n) {
    if (n == 0 || !Need(n))
        return {};
    std::span<const uint8_t> s(fData + fPos, n);
    fPos += n;
    return s;
}

bool Reader::Seek(size_t offset) {
    if (!fOk || offset > fSize) {
        fOk = false;
        return false;
    }
    fPos = offset;
    return true;
}

bool Reader::ArrayU16(std::vector<uint16_t>& out) {
    out.clear();
    uint32_t count = U32();
    if (!fOk || count > remaining() / 2) {
        fOk = false;
        return false;
    }
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = endian::ReadLE16(fData + fPos + 2 * size_t(i));
    fPos += 2 * size_t(count);
    return true;
}

bool Reader::ArrayU32(std::vector<uint32_t>& out) {
    out.clear();
    uint32_t count = U32();
    if (!fOk || count > remaining() / 4) {
        fOk = false;
        return false;
    }
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = endian::ReadLE32(fData + fPos + 4 * size_t(i));
    fPos += 4 * size_t(count);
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
