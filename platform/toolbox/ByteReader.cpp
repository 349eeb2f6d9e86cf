#include "toolbox/ByteReader.h"

#include "toolbox/Endian.h"

#include <cstring>

namespace vardo {

bool ByteReader::Need(size_t n) {
    if (!fOk || n > fSize - fPos) {
        fOk = false;
        return false;
    }
    return true;
}

uint8_t ByteReader::U8() { return Need(1) ? fData[fPos++] : 0; }

uint16_t ByteReader::BE16() {
    const uint8_t* p = Take(2);
    return p ? endian::ReadBE16(p) : 0;
}

uint32_t ByteReader::BE32() {
    const uint8_t* p = Take(4);
    return p ? endian::ReadBE32(p) : 0;
}

uint16_t ByteReader::LE16() {
    const uint8_t* p = Take(2);
    return p ? endian::ReadLE16(p) : 0;
}

uint32_t ByteReader::LE32() {
    const uint8_t* p = Take(4);
    return p ? endian::ReadLE32(p) : 0;
}

uint64_t ByteReader::LE64() {
    const uint8_t* p = Take(8);
    return p ? endian::ReadLE64(p) : 0;
}

bool ByteReader::Copy(void* dst, size_t n) {
    const uint8_t* p = Take(n);
    if (n == 0)
        return p != nullptr || fOk;
    if (!p) {
        std::memset(dst, 0, n);
        return false;
    }
    std::memcpy(dst, p, n);
    return true;
}

const uint8_t* ByteReader::Take(size_t n) {
    if (!Need(n))
        return nullptr;
    const uint8_t* p = fData + fPos;
    fPos += n;
    return p;
}

bool ByteReader::Seek(size_t offset) {
    if (!fOk || offset > fSize) {
        fOk = false;
        return false;
    }
    fPos = offset;
    return true;
}

bool ByteReader::CountFits(uint64_t count, size_t each) {
    if (!fOk || count > remaining() / each) {
        fOk = false;
        return false;
    }
    return true;
}

} // namespace vardo
