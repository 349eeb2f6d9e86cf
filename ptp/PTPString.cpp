#include "ptp/PTPString.h"

namespace ptp {

namespace {

template <typename Emit>
bool ReadUnits(Reader& reader, uint8_t* countOut, Emit emit) {
    uint8_t count = reader.U8();
    if (!reader.ok())
        return false;
    if (countOut)
        *countOut = count;
    if (count == 0)
        return true;
    std::span<const uint8_t> units = reader.Bytes(2 * size_t(count));
    if (units.empty())
        return false;
    for (size_t i = 0; i + 1 < count; ++i) {
        char16_t u = char16_t(units[2 * i] | (units[2 * i + 1] << 8));
        if (u == 0)
            break;
        emit(u);
    }
    return true;
}

} // namespace

bool ReadString(Reader& reader, std::u16string* text, uint8_t* count) {
    text->clear();
    return ReadUnits(reader, count, [&](char16_t u) { text->push_back(u); });
}

bool ReadString8(Reader& reader, std::string* text, uint8_t* count) {
    text->clear();
    return ReadUnits(reader, count, [&](char16_t u) { text->push_back(char(u & 0xFF)); });
}

bool WriteString(Writer& writer, std::u16string_view text) {
    if (text.size() > kMaxStringCharacters)
        return false;
    if (text.empty()) {
        writer.U8(0);
        return true;
    }
    writer.U8(uint8_t(text.size() + 1));
    for (char16_t u : text)
        writer.U16(u);
    writer.U16(0);
    return true;
}

bool WriteString8(Writer& writer, std::string_view bytes) {
    if (bytes.size() > kMaxStringCharacters)
        return false;
    if (bytes.empty()) {
        writer.U8(0);
        return true;
    }
    writer.U8(uint8_t(bytes.size() + 1));
    for (char c : bytes)
        writer.U16(uint8_t(c));
    writer.U16(0);
    return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = uint8_t(text[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            bool good = i + len <= text.size();
            uint32_t v = b & (0x7F >> len);
            for (size_t k = 1; good && k < len; ++k) {
                uint8_t t = uint8_t(text[i + k]);
                if ((t & 0xC0) != 0x80)
                    good = false;
                v = (v << 6) | (t & 0x3F);
            }
            static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (good && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                c = v;
            } else {
                len = 1;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += len;
    }
    return out;
}

} // namespace ptp

#include <algorithm>
#include <cstring>

namespace ptp {

void PTPStringToCString(const uint8_t* src, size_t srcBytes, char* dst, size_t dstSize) {
    if (!dst || dstSize == 0)
        return;
    dst[0] = 0;
    Reader r(src, srcBytes);
    std::string text;
    if (!ReadString8(r, &text))
        return;
    size_t n = std::min(std::strlen(text.c_str()), dstSize - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

size_t CStringToPTPString(const char* text, uint8_t* dst, size_t dstSize) {
    Writer w;
    if (!text || !WriteString8(w, text) || w.size() > dstSize)
        return 0;
    std::memcpy(dst, w.bytes().data(), w.size());
    return w.size();
}

} // namespace ptp
