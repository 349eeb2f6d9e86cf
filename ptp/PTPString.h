// PTP strings: one count byte of UTF-16LE units including the terminating NUL unit (0 for
// the empty string, which then has no units), followed by the units. At most 255 units, so
// at most 254 characters.
#pragma once

#include "ptp/PTPData.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ptp {

inline constexpr size_t kMaxStringCharacters = 254;

// Bytes a PTP string with this count byte occupies.
constexpr size_t StringSize(uint8_t count) { return 1 + 2 * size_t(count); }

// Reads the string at the reader's position. The text ends at the first NUL unit (the last
// unit counts as the terminator whatever it holds). False, with the reader failed, when the
// units run past the data. The count byte is stored when asked for.
bool ReadString(Reader& reader, std::u16string* text, uint8_t* count = nullptr);
// The same, keeping the low byte of each unit (the 8-bit texts of the camera programs).
bool ReadString8(Reader& reader, std::string* text, uint8_t* count = nullptr);

// Writes the text as a PTP string; false (nothing written) when it is longer than 254 units.
bool WriteString(Writer& writer, std::u16string_view text);
// Each byte becomes the unit (byte, 0).
bool WriteString8(Writer& writer, std::string_view bytes);

// UTF-8 <-> UTF-16 for the programs that keep texts as UTF-8; ill-formed input becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace ptp

namespace ptp {

// A PTP string read from at most srcBytes bytes into a NUL-terminated 8-bit text of at most
// dstSize - 1 characters; an empty text when the string runs past its bytes.
void PTPStringToCString(const uint8_t* src, size_t srcBytes, char* dst, size_t dstSize);

// The PTP string of a NUL-terminated 8-bit text into dst; the bytes written, 0 when the text
// is null, longer than 254 characters or does not fit in dstSize.
size_t CStringToPTPString(const char* text, uint8_t* dst, size_t dstSize);

} // namespace ptp
