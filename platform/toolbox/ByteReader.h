// Bounded reading of bytes that come from outside (a camera, another process, a file). Every
// read is checked against the bytes received, and the first read past the end makes the
// reader fail for good (later reads answer 0 or nothing), so a parser can read a whole record
// and test ok() once. Counts are checked against the bytes left before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vardo {

class ByteReader {
public:
    ByteReader(const void* data, size_t size)
        : fData(static_cast<const uint8_t*>(data)), fSize(data ? size : 0) {}

    bool ok() const { return fOk; }
    size_t offset() const { return fPos; }
    size_t size() const { return fSize; }
    size_t remaining() const { return fOk ? fSize - fPos : 0; }
    const uint8_t* data() const { return fData; }
    void Fail() { fOk = false; }

    // True when n more bytes remain; else the reader fails.
    bool Need(size_t n);

    uint8_t U8();
    uint16_t BE16();
    uint32_t BE32();
    uint16_t LE16();
    uint32_t LE32();
    uint64_t LE64();
    // The next n bytes as they stand (a number in host order when this machine wrote it);
    // zeros when fewer remain.
    bool Copy(void* dst, size_t n);
    // A view of the next n bytes (not null for n = 0), or null when fewer remain.
    const uint8_t* Take(size_t n);
    bool Skip(size_t n) { return n == 0 || Take(n) != nullptr; }
    // Moves to an absolute offset inside the data (the end itself included).
    bool Seek(size_t offset);
    // True when the bytes left could hold `count` items of at least `each` bytes; else the
    // reader fails. For a count read from the input, before anything is made for its items.
    bool CountFits(uint64_t count, size_t each);

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
    bool fOk = true;
};

} // namespace vardo
