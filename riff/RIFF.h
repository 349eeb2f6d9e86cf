// RIFF files (AVI, WAVE): four-character codes, little-endian fields and one bounded chunk
// walker. Records are stored exactly as they stand in a file, so they are copied in and out
// whole and their fields read through LE().
#pragma once

#include "toolbox/Endian.h"
#include "toolbox/MacTypes.h"

#include <cstring>
#include <functional>
#include <type_traits>

namespace riff {

// A RIFF code as the little-endian number its four bytes make ('LIST' -> 0x5453494C).
constexpr UInt32 RIFFCode(char const (&s)[5]) {
    return UInt32(UInt8(s[0])) | (UInt32(UInt8(s[1])) << 8) | (UInt32(UInt8(s[2])) << 16) |
           (UInt32(UInt8(s[3])) << 24);
}

// A four-character code field: its four bytes in file order. Reads as text (a pointer to
// four characters), as the platform's OSType ('MJPG') or as the little-endian RIFF code.
struct FourCC {
    char bytes[4];
    operator const char*() const { return bytes; }
    operator char*() { return bytes; }
    OSType AsOSType() const { return endian::ReadBE32(bytes); }
    bool Is(char const (&s)[5]) const { return std::memcmp(bytes, s, 4) == 0; }
    friend bool operator==(const FourCC& a, const FourCC& b) {
        return std::memcmp(a.bytes, b.bytes, 4) == 0;
    }
};
static_assert(sizeof(FourCC) == 4 && alignof(FourCC) == 1);

// The little-endian value of a stored field, whatever the host's order.
template <typename T>
inline T LE(T const& stored) {
    static_assert(std::is_integral_v<T>);
    if constexpr (sizeof(T) == 2)
        return T(endian::ReadLE16(&stored));
    else if constexpr (sizeof(T) == 4)
        return T(endian::ReadLE32(&stored));
    else if constexpr (sizeof(T) == 8)
        return T(endian::ReadLE64(&stored));
    else
        return stored;
}
inline UInt32 LE(FourCC const& stored) { return endian::ReadLE32(stored.bytes); }

// Stores a host value in a field in file order.
template <typename T>
inline void SetLE(T& field, T value) {
    static_assert(std::is_integral_v<T>);
    if constexpr (sizeof(T) == 2)
        endian::WriteLE16(&field, UInt16(value));
    else if constexpr (sizeof(T) == 4)
        endian::WriteLE32(&field, UInt32(value));
    else if constexpr (sizeof(T) == 8)
        endian::WriteLE64(&field, UInt64(value));
    else
        field = value;
}
inline void SetLE(FourCC& field, UInt32 code) { endian::WriteLE32(field.bytes, code); }

template <typename Record>
inline void ZeroRecord(Record& r) {
    std::memset(&r, 0, sizeof r);
}

// --- The chunk walker ----------------------------------------------------------------------

// Nesting deeper than this is not entered: real files nest three or four lists deep.
inline constexpr int kMaxDepth = 16;

struct Chunk {
    OSType id = 0;        // as the platform writes codes: 'LIST'
    UInt32 size = 0;      // the declared payload size
    OSType listType = 0;  // the form of a 'RIFF' or 'LIST' chunk, else 0
    UInt64 offset = 0;    // of the chunk header
    UInt64 body = 0;      // first payload byte (after the form of a list)
    UInt64 end = 0;       // end of the payload, cut to the enclosing chunk
    int depth = 0;        // 0 for chunks of the walked range itself
    bool complete = false;  // the declared payload lies inside the enclosing chunk
    bool IsList() const { return id == 'RIFF' || id == 'LIST'; }
};

enum class Step { Next, Enter, Stop };

// Reads n bytes at an offset; false when they are not all there.
using ReadAt = std::function<bool(UInt64 at, void* out, size_t n)>;
using Visit = std::function<Step(const Chunk&)>;

// Visits, depth first, every chunk whose 8-byte header lies inside [begin, end). Enter on a
// list walks its children next (lists nested deeper than maxDepth are passed over); Next goes
// on to the sibling after the padded payload; Stop ends the walk. Nothing is read outside
// [begin, end), and the walk keeps no recursion, so no file can exhaust the stack.
// Answers false when a read failed.
bool Walk(const ReadAt& read, UInt64 begin, UInt64 end, const Visit& visit,
          int maxDepth = kMaxDepth);
// The same over bytes in memory.
bool Walk(const UInt8* data, size_t size, const Visit& visit, int maxDepth = kMaxDepth);

} // namespace riff
