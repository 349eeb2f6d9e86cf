// Bounded little-endian reading and writing of PTP datasets and containers.
// A camera is outside input: every read is checked against the bytes received, and the
// first read past the end makes the reader fail for good (later reads answer 0), so a
// parser can read a whole record and test ok() once.
#pragma once

#include "toolbox/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ptp {

class Reader : public vardo::ByteReader {
public:
    Reader(const void* data, size_t size) : ByteReader(data, size) {}
    explicit Reader(std::span<const uint8_t> bytes) : Reader(bytes.data(), bytes.size()) {}

    uint16_t U16() { return LE16(); }
    uint32_t U32() { return LE32(); }
    uint64_t U64() { return LE64(); }

    // The next n bytes, or an empty span (and failure) when fewer remain.
    std::span<const uint8_t> Bytes(size_t n);

    // A PTP array: u32 element count, then the elements. The count is checked against
    // the bytes left before anything is allocated.
    bool ArrayU16(std::vector<uint16_t>& out);
    bool ArrayU32(std::vector<uint32_t>& out);
};

class Writer {
public:
    Writer() = default;

    void U8(uint8_t v) { fBytes.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Bytes(std::span<const uint8_t> bytes) { fBytes.insert(fBytes.end(), bytes.begin(), bytes.end()); }
    void Zeros(size_t n) { fBytes.insert(fBytes.end(), n, 0); }
    void ArrayU16(std::span<const uint16_t> values);
    void ArrayU32(std::span<const uint32_t> values);
    // Overwrites a u32 already written (a length or count known only at the end).
    void PatchU32(size_t offset, uint32_t v);

    size_t size() const { return fBytes.size(); }
    const std::vector<uint8_t>& bytes() const { return fBytes; }
    std::vector<uint8_t> take() { return std::move(fBytes); }

private:
    std::vector<uint8_t> fBytes;
};

} // namespace ptp
