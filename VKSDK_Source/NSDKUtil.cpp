/*
 * Gathers helpers for C and Pascal strings, backslash-separated paths, DCF file names and dates.
 * Results go into buffers whose sizes are not passed in, so the caller must supply enough room.
 * The image format lookup combines the extension reader with the DCF name check. Date conversions
 * meet in a 32-bit count of seconds since 1904, and subtracting kMacSecondsAt1970 moves that count
 * to the other epoch.
 */
#include "VKSDK_Source/NSDKUtil.h"

#include "ptp/PTPDateTime.h"
#include "toolbox/Clock.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sched.h>

void NSDKU_DataClear(void* buffer, UInt32 length) {
    if (buffer)
        std::memset(buffer, 0, length);
}

// The target needs one byte more than the text, up to 256, and must not overlap the source.
void NSDKU_PStrToCStr(ConstStr255Param pstr, char* cstr) {
    std::memcpy(cstr, pstr + 1, pstr[0]);
    cstr[pstr[0]] = 0;
}

void NSDKU_CStrToPStr(const char* cstr, StringPtr pstr) {
    size_t n = strnlen(cstr, 255);
    // The text moves before the length byte is written, so converting in place works. Text past
    // 255 bytes is cut.
    std::memmove(pstr + 1, cstr, n);
    pstr[0] = UInt8(n);
}

UInt32 NSDKU_CStringCopy(const char* src, char* dst) {
    size_t n = std::strlen(src);
    std::memmove(dst, src, n + 1);
    return UInt32(n);
}

// Writes up to n + 1 bytes, since the terminator comes on top of the n characters.
void NSDKU_CStringCopyLength(const char* src, char* dst, UInt32 n) {
    size_t len = strnlen(src, n);
    std::memmove(dst, src, len);
    dst[len] = 0;
}

UInt32 NSDKU_GetStrLength(const char* text) { return UInt32(std::strlen(text)); }

// Texts that agree in their first 256 characters count as equal.
Boolean NSDKU_CmpString(const char* a, const char* b) { return std::strncmp(a, b, 256) == 0; }

Boolean NSDKU_CmpSmallString(const char* a, const char* b) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    for (;; ++a, ++b) {
        if (fold(*a) != fold(*b))
            return false;
        if (!*a)
            return true;
    }
}

Boolean NSDKU_CmpPString(ConstStr255Param a, ConstStr255Param b) {
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

Boolean CmpPStr(ConstStr255Param a, ConstStr255Param b) { return NSDKU_CmpPString(a, b); }

// The length bytes take no part, so both buffers must be readable for n bytes of text.
Boolean NSDKU_CmpPStringLen(ConstStr255Param a, ConstStr255Param b, UInt32 n) {
    return std::memcmp(a + 1, b + 1, std::min<UInt32>(n, 255)) == 0;
}

void NSDKU_ToLower(char* text) {
    for (; *text; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = char(*text + 32);
}

void NSDKU_ToUpper(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = char(*text - 32);
}

Boolean NSDKU_CheckColon(const char* text, UInt32, SInt32* position) {
    const char* c = std::strchr(text, ':');
    *position = c ? SInt32(c - text) : -1;
    return c != nullptr;
}

void NSDKU_ReplaceChar(char* text, char oldChar, char newChar) {
    char* c = std::strrchr(text, oldChar);
    // Just the last occurrence changes. Searching for 0 would find the terminator, and the second
    // test keeps that from being overwritten.
    if (c && oldChar)
        *c = newChar;
}

void NSDKU_ChangeDir(char* path, const char* name) {
    if (*path)
        std::strcat(path, "\\");
    std::strcat(path, name);
}

namespace {

// The last backslash that is not the first character. Texts are UTF-8 here, where a
// backslash byte never sits inside a multi-byte character, so no lead byte can hide one.
const char* LastSeparator(const char* path) {
    const char* s = std::strrchr(path, '\\');
    return (s && s != path) ? s : nullptr;
}

} // namespace

// "A\B" becomes "A"; a path without a separator past its first character, such as "A" or "\A",
// becomes empty.
void NSDKU_UpDir(char* path) {
    char* s = const_cast<char*>(LastSeparator(path));
    if (s)
        *s = 0;
    else
        *path = 0;
}

void NSDKU_PathToName(const char* path, char* name) {
    const char* s = LastSeparator(path);
    std::strcpy(name, s ? s + 1 : path);
}

// Both lengths are taken before any write, so out may be the same buffer as path. Two terminators
// follow the text, so out needs the two lengths plus 3 bytes.
void NSDKU_MakeCPath(const char* path, const char* name, char* out) {
    size_t p = std::strlen(path), n = std::strlen(name);
    std::memmove(out, path, p);
    out[p] = '\\';
    std::memmove(out + p + 1, name, n);
    out[p + 1 + n] = 0;
    out[p + 2 + n] = 0;
}

UInt32 NSDKU_WaitTick(UInt32 ticks) {
    UInt32 start = TickCount();
    UInt32 now = start;
    // The unsigned difference stays right when the tick counter wraps; a wait of 0 returns at
    // once.
    while (now - start < ticks) {
        sched_yield();
        now = TickCount();
    }
    return now;
}

void NSDKU_GetVersionString(const UInt8* v, StringPtr text) {
    char buf[32];
    int major = (v[0] >> 4) * 10 + (v[0] & 0x0F);
    int n = std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", major, v[1] >> 4, v[1] & 0x0F, v[3]);
    text[0] = UInt8(std::min(n, 31));
    std::memcpy(text + 1, buf, text[0]);
}

// The code includes the dot and is in upper case, so "a.jpg" gives '.JPG'. A name that is nothing
// but an extension gives 0.
OSType GetFileExtension(const char* name) {
    size_t n = std::strlen(name);
    if (n <= 4 || name[n - 4] != '.')
        return 0;
    OSType ext = 0;
    for (size_t i = n - 4; i < n; ++i)
        ext = (ext << 8) | UInt8(std::toupper(UInt8(name[i])));
    return ext;
}

void ChangeFileExtension(char* name, OSType extension) {
    size_t n = std::strlen(name);
    if (n <= 4 || name[n - 4] != '.')
        return;
    // The low three bytes replace the letters after the dot, so the name keeps its length and the
    // code's top byte is ignored.
    for (int i = 0; i < 3; ++i)
        name[n - 3 + i] = char(extension >> (8 * (2 - i)));
}

void NumToCStr(SInt32 number, SInt16 width, char* out) {
    // The width is a minimum: 7 at width 4 gives "0007", while 12345 keeps its five digits.
    std::sprintf(out, "%0*d", int(width), int(number));
}

namespace {

bool IsNameChar(char c) { return std::isalnum(UInt8(c)) || c == '_'; }

bool DigitsValue(const char* s, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isdigit(UInt8(s[i])))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

} // namespace

// Wants four name characters, four digits from 0001 to 9999 and four more characters that are not
// checked here: "DSC_0001.JPG" gives 1.
Boolean CheckDCFFile(const char* name, UInt16* number) {
    int v = 0;
    if (std::strlen(name) != 12 || !IsNameChar(name[0]) || !IsNameChar(name[1]) || !IsNameChar(name[2]) ||
        !IsNameChar(name[3]) || !DigitsValue(name + 4, 4, &v) || v < 1 || v > 9999)
        return false;
    if (number)
        *number = UInt16(v);
    return true;
}

// Wants a number from 100 to 999 and five name characters, so "100ABCDE" gives 100.
Boolean CheckDCFDir(const char* name, UInt16* number) {
    int v = 0;
    if (std::strlen(name) != 8 || !DigitsValue(name, 3, &v) || v < 100 || v > 999)
        return false;
    for (int i = 3; i < 8; ++i)
        if (!IsNameChar(name[i]))
            return false;
    if (number)
        *number = UInt16(v);
    return true;
}

UInt16 GetNameToImageFormat(const char* name) {
    static const struct {
        OSType ext;
        UInt16 dcf, other;
    } kTable[] = {
        {'.JPG', 2, 1}, {'.THM', 3, 0}, {'.TIF', 258, 4}, {'.QXM', 257, 257}, {'.QX2', 15, 15}, {'.WAV', 10, 10},
    };
    OSType ext = GetFileExtension(name);
    bool dcf = CheckDCFFile(name, nullptr);
    // The same extension can give two codes: "DSC_0001.JPG" gives 2 and "photo.jpg" gives 1. An
    // unlisted extension gives 0.
    for (const auto& e : kTable)
        if (e.ext == ext)
            return dcf ? e.dcf : e.other;
    return 0;
}

namespace {

// Days from 1904-01-01 to the given civil date (proleptic Gregorian).
long DaysFrom1904(long y, long m, long d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before. For 1904-01-01 the sum below is 584388 + 110973 - 719468 + 24107
    // = 0.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 24107;  // 1970 is 719468 from 0000-03-01; 1904 is 24107 days before it
}

} // namespace

UInt32 NSDKU_DateToSeconds(const NSDKU_DateTimeRec* d) {
    long days = DaysFrom1904(d->year, d->month, d->day);
    return UInt32(days * 86400L + d->hour * 3600L + d->minute * 60L + d->second);
}

void NSDKU_SecondsToDate(UInt32 seconds, NSDKU_DateTimeRec* d) {
    long days = long(seconds / 86400) - 24107;  // days since 1970-01-01
    long secs = long(seconds % 86400);
    // Runs DaysFrom1904 backwards, through 400-year eras of 146097 days and years that start in
    // March.
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the previous March-based year, so one is added back.
    d->year = SInt16(yoe + era * 400 + (month <= 2));
    d->month = SInt16(month);
    d->day = SInt16(day);
    d->hour = SInt16(secs / 3600);
    d->minute = SInt16(secs / 60 % 60);
    d->second = SInt16(secs % 60);
    // Days before 1970 are negative and so is their remainder, hence the added 7. Day 0 gives (0 +
    // 7 + 4) % 7 + 1 = 5, Thursday.
    d->dayOfWeek = SInt16((days % 7 + 7 + 4) % 7 + 1);  // 1970-01-01 was a Thursday; Sunday is 1
}

// Despite the name, no packed date is built; the count just moves by a constant. Earlier dates
// wrap in 32 bits, and the opposite function restores them.
UInt32 NSDKU_MacToDOSDateTime(UInt32 macSeconds) { return macSeconds - kMacSecondsAt1970; }
UInt32 NSDKU_DOSToMacDateTime(UInt32 cameraSeconds) { return cameraSeconds + kMacSecondsAt1970; }
UInt32 ChangeMacToQmTime(UInt32 macSeconds) { return NSDKU_MacToDOSDateTime(macSeconds); }
UInt32 ChangeQmToMacTime(UInt32 cameraSeconds) { return NSDKU_DOSToMacDateTime(cameraSeconds); }

UInt32 CaptureDateToTimeStamp(const char* captureDate) {
    ptp::DateTime dt;
    // Characters past kDateTimeLength are ignored, and a null or unreadable date gives 0.
    if (!captureDate || !ptp::ParseDateTime({captureDate, strnlen(captureDate, ptp::kDateTimeLength)}, &dt))
        return 0;
    NSDKU_DateTimeRec rec = {SInt16(dt.year), SInt16(dt.month), SInt16(dt.day), SInt16(dt.hour),
                             SInt16(dt.minute), SInt16(dt.second), 0};
    return NSDKU_DateToSeconds(&rec) - kMacSecondsAt1970;
}

void TimeRecToCaptureDate(const NSDKU_DateTimeRec* d, char* out16) {
    // A field outside its range (a negative month) prints wider than two digits; the text
    // still ends at character 15 so the 16-byte buffer always holds a terminated text.
    std::string text = ptp::FormatDateTime({d->year, d->month, d->day, d->hour, d->minute, d->second});
    size_t n = std::min<size_t>(text.size(), ptp::kDateTimeLength);
    std::memcpy(out16, text.data(), n);
    out16[n] = 0;
}
