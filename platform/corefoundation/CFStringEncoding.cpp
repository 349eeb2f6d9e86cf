#include "corefoundation/CFStringInternal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Unicode of Mac Roman bytes 0x80..0xFF (0xDB is the euro sign, 0xF0 the private-use logo).
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Windows Latin 1 differs from ISO Latin 1 only in 0x80..0x9F; 0 marks an unassigned byte.
constexpr std::array<char16_t, 32> kWinLatin1High = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

struct ReverseEntry {
    char16_t unicode;
    UInt8 byte;
};

template <size_t N>
std::array<ReverseEntry, N> MakeReverse(const std::array<char16_t, N>& table, UInt8 firstByte) {
    std::array<ReverseEntry, N> rev{};
    for (size_t i = 0; i < N; ++i)
        rev[i] = {table[i], UInt8(firstByte + i)};
    std::sort(rev.begin(), rev.end(), [](auto a, auto b) { return a.unicode < b.unicode; });
    return rev;
}

template <size_t N>
int LookUp(const std::array<ReverseEntry, N>& rev, char16_t c) {
    auto it = std::lower_bound(rev.begin(), rev.end(), c, [](auto e, char16_t v) { return e.unicode < v; });
    return (it != rev.end() && it->unicode == c && c != 0) ? it->byte : -1;
}

// One byte for one unit, or -1 when the encoding has no byte for it.
int SingleByte(char16_t c, CFStringEncoding enc) {
    switch (enc) {
    case kCFStringEncodingASCII:
        return c < 0x80 ? int(c) : -1;
    case kCFStringEncodingISOLatin1:
        return c < 0x100 ? int(c) : -1;
    case kCFStringEncodingWindowsLatin1: {
        if (c < 0x80 || (c >= 0xA0 && c < 0x100))
            return int(c);
        static const auto rev = MakeReverse(kWinLatin1High, 0x80);
        return LookUp(rev, c);
    }
    default: { // Mac Roman
        if (c < 0x80)
            return int(c);
        static const auto rev = MakeReverse(kMacRomanHigh, 0x80);
        return LookUp(rev, c);
    }
    }
}

bool IsSingleByte(CFStringEncoding enc) {
    return enc == kCFStringEncodingMacRoman || enc == kCFStringEncodingASCII ||
           enc == kCFStringEncodingISOLatin1 || enc == kCFStringEncodingWindowsLatin1;
}

bool IsUTF16(CFStringEncoding enc) {
    return enc == kCFStringEncodingUTF16 || enc == kCFStringEncodingUTF16BE || enc == kCFStringEncodingUTF16LE;
}

bool DecodeUTF8(const UInt8* b, size_t n, std::u16string& out) {
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        UInt8 c = b[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            UInt8 cc = b[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return true;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

struct Sink {
    UInt8* buffer;
    size_t max;
    size_t used = 0;
    bool Put(const UInt8* bytes, size_t n) {
        if (buffer) {
            if (used + n > max)
                return false;
            std::memcpy(buffer + used, bytes, n);
        }
        used += n;
        return true;
    }
};

} // namespace

namespace cfenc {

bool Available(CFStringEncoding enc) {
    return IsSingleByte(enc) || IsUTF16(enc) || enc == kCFStringEncodingUTF8;
}

bool Decode(const UInt8* b, size_t n, CFStringEncoding enc, std::u16string& out) {
    if (n > 0 && !b)
        return false;
    if (enc == kCFStringEncodingUTF8) {
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            b += 3;
            n -= 3;
        }
        return DecodeUTF8(b, n, out);
    }
    if (IsUTF16(enc)) {
        if (n % 2)
            return false;
        bool big = enc == kCFStringEncodingUTF16BE;
        if (enc == kCFStringEncodingUTF16 && n >= 2) {
            if (b[0] == 0xFE && b[1] == 0xFF) { big = true; b += 2; n -= 2; }
            else if (b[0] == 0xFF && b[1] == 0xFE) { big = false; b += 2; n -= 2; }
        }
        out.reserve(out.size() + n / 2);
        for (size_t i = 0; i < n; i += 2)
            out.push_back(big ? char16_t((b[i] << 8) | b[i + 1]) : char16_t(b[i] | (b[i + 1] << 8)));
        return true;
    }
    if (!IsSingleByte(enc))
        return false;
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        UInt8 c = b[i];
        if (c < 0x80) {
            out.push_back(c);
        } else if (enc == kCFStringEncodingASCII) {
            return false;
        } else if (enc == kCFStringEncodingISOLatin1) {
            out.push_back(c);
        } else if (enc == kCFStringEncodingWindowsLatin1) {
            char16_t u = c < 0xA0 ? kWinLatin1High[c - 0x80] : char16_t(c);
            if (!u)
                return false;
            out.push_back(u);
        } else {
            out.push_back(kMacRomanHigh[c - 0x80]);
        }
    }
    return true;
}

size_t Encode(const char16_t* chars, size_t numChars, CFStringEncoding enc, UInt8 lossByte, bool external,
    UInt8* buffer, size_t maxBufLen, size_t* usedBufLen) {
    Sink sink{buffer, maxBufLen};
    size_t i = 0;
    if (IsUTF16(enc)) {
        bool big = enc == kCFStringEncodingUTF16BE;
        if (enc == kCFStringEncodingUTF16 && external) {
            // Byte-order mark in host order (little-endian on every Linux target we build for).
            const UInt8 bom[2] = {0xFF, 0xFE};
            if (!sink.Put(bom, 2))
                numChars = 0;
        }
        for (; i < numChars; ++i) {
            char16_t c = chars[i];
            UInt8 two[2] = {UInt8(big ? c >> 8 : c & 0xFF), UInt8(big ? c & 0xFF : c >> 8)};
            if (!sink.Put(two, 2))
                break;
        }
    } else if (enc == kCFStringEncodingUTF8) {
        while (i < numChars) {
            char16_t c = chars[i];
            UInt8 out[4];
            size_t len, units = 1;
            if (c < 0x80) {
                out[0] = UInt8(c);
                len = 1;
            } else if (c < 0x800) {
                out[0] = UInt8(0xC0 | (c >> 6));
                out[1] = UInt8(0x80 | (c & 0x3F));
                len = 2;
            } else if (IsHigh(c) && i + 1 < numChars && IsLow(chars[i + 1])) {
                char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
                out[0] = UInt8(0xF0 | (cp >> 18));
                out[1] = UInt8(0x80 | ((cp >> 12) & 0x3F));
                out[2] = UInt8(0x80 | ((cp >> 6) & 0x3F));
                out[3] = UInt8(0x80 | (cp & 0x3F));
                len = 4;
                units = 2;
            } else if (IsHigh(c) || IsLow(c)) {
                if (!lossByte)
                    break;
                out[0] = lossByte;
                len = 1;
            } else {
                out[0] = UInt8(0xE0 | (c >> 12));
                out[1] = UInt8(0x80 | ((c >> 6) & 0x3F));
                out[2] = UInt8(0x80 | (c & 0x3F));
                len = 3;
            }
            if (!sink.Put(out, len))
                break;
            i += units;
        }
    } else if (IsSingleByte(enc)) {
        while (i < numChars) {
            char16_t c = chars[i];
            size_t units = (IsHigh(c) && i + 1 < numChars && IsLow(chars[i + 1])) ? 2 : 1;
            int b = units == 1 ? SingleByte(c, enc) : -1;
            if (b < 0) {
                if (!lossByte)
                    break;
                b = lossByte;
            }
            UInt8 one = UInt8(b);
            if (!sink.Put(&one, 1))
                break;
            i += units;
        }
    }
    if (usedBufLen)
        *usedBufLen = sink.used;
    return i;
}

std::u16string FromUTF8OrMacRoman(const char* bytes, size_t n) {
    std::u16string out;
    if (DecodeUTF8(reinterpret_cast<const UInt8*>(bytes), n, out))
        return out;
    out.clear();
    Decode(reinterpret_cast<const UInt8*>(bytes), n, kCFStringEncodingMacRoman, out);
    return out;
}

std::string ToUTF8(const std::u16string& chars) {
    std::string out;
    size_t used = 0;
    Encode(chars.data(), chars.size(), kCFStringEncodingUTF8, '?', false, nullptr, 0, &used);
    out.resize(used);
    Encode(chars.data(), chars.size(), kCFStringEncodingUTF8, '?', false,
        reinterpret_cast<UInt8*>(out.data()), used, &used);
    return out;
}

std::u16string FromFileSystemBytes(const char* bytes, size_t n) {
    std::u16string out;
    size_t i = 0;
    const auto* b = reinterpret_cast<const UInt8*>(bytes);
    while (i < n) {
        // The longest valid UTF-8 sequence at i, else one byte escaped.
        size_t len = b[i] < 0x80 ? 1 : (b[i] & 0xE0) == 0xC0 ? 2 : (b[i] & 0xF0) == 0xE0 ? 3 : (b[i] & 0xF8) == 0xF0 ? 4 : 0;
        std::u16string piece;
        if (len && i + len <= n && DecodeUTF8(b + i, len, piece) &&
            !(piece.size() == 1 && piece[0] >= 0xD800 && piece[0] <= 0xDFFF) &&
            std::string(bytes + i, len) == ToUTF8(piece)) {
            out += piece;
            i += len;
        } else {
            out.push_back(char16_t(0xDC00 + b[i]));
            ++i;
        }
    }
    return out;
}

std::string ToFileSystemBytes(const std::u16string& chars) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= chars.size(); ++i) {
        const bool escaped = i < chars.size() && chars[i] >= 0xDC80 && chars[i] <= 0xDCFF &&
                             (i == 0 || chars[i - 1] < 0xD800 || chars[i - 1] > 0xDBFF);
        if (i == chars.size() || escaped) {
            out += ToUTF8(chars.substr(start, i - start));
            if (escaped)
                out.push_back(char(chars[i] - 0xDC00));
            start = i + 1;
        }
    }
    return out;
}

} // namespace cfenc
