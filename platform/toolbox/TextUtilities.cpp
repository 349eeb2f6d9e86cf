#include "toolbox/TextUtilities.h"

#include "toolbox/MacErrors.h"
#include "toolbox/PascalString.h"

#include <cerrno>
#include <clocale>
#include <ctime>
#include <locale.h>
#include <string>

namespace {

// 66 years and 17 leap days lie between 1904 and 1970.
constexpr long long kEpochDelta = 2082844800LL;
constexpr long long kMaxSeconds48 = (1LL << 48) - 1;

// The LC_TIME the environment names, opened for this call only: the texts follow the user's
// settings even when the program never called setlocale.
class TimeLocale {
public:
    TimeLocale() {
        fLocale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (!fLocale)
            fLocale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~TimeLocale() {
        if (fLocale)
            ::freelocale(fLocale);
    }
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;
    locale_t Get() const { return fLocale; }

private:
    locale_t fLocale = static_cast<locale_t>(nullptr);
};

// A local LongDateTime as broken-down time; false when the C library cannot represent it.
bool BreakDown(const LongDateTime* dateTime, std::tm* out) {
    if (!dateTime)
        return false;
    long long s = *dateTime;
    if (s < 0 || s > kMaxSeconds48)
        return false;
    const std::time_t t = static_cast<std::time_t>(s - kEpochDelta);
    // The seconds are local already: break them down without a zone.
    return ::gmtime_r(&t, out) != nullptr;
}

// The UTF-8 text as a Pascal string, cut at 255 bytes on a character boundary.
void SetUTF8Pascal(Str255 result, const std::string& text) {
    std::size_t n = std::min<std::size_t>(text.size(), 255);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    result[0] = UInt8(n);
    std::memcpy(result + 1, text.data(), n);
}

OSStatus Format(const LongDateTime* dateTime, const char* format, Str255 result) {
    if (!result)
        return paramErr;
    result[0] = 0;
    std::tm tm{};
    if (!BreakDown(dateTime, &tm))
        return kIllegalClockValueErr;
    TimeLocale locale;
    if (!locale.Get())
        return kIllegalClockValueErr;
    char buffer[512];
    const std::size_t n = ::strftime_l(buffer, sizeof buffer, format, &tm, locale.Get());
    if (n == 0)
        return kIllegalClockValueErr;
    SetUTF8Pascal(result, std::string(buffer, n));
    return noErr;
}

} // namespace

OSStatus ConvertUTCToLocalDateTime(const UTCDateTime* utc, LocalDateTime* local) {
    if (!utc || !local)
        return paramErr;
    const long long seconds = (static_cast<long long>(utc->highSeconds) << 32) | utc->lowSeconds;
    const std::time_t t = static_cast<std::time_t>(seconds - kEpochDelta);
    std::tm tm{};
    ::tzset();
    if (!::localtime_r(&t, &tm))
        return kIllegalClockValueErr;
    const long long localSeconds = seconds + tm.tm_gmtoff;
    if (localSeconds < 0)
        return kUTCUnderflowErr;
    if (localSeconds > kMaxSeconds48)
        return kUTCOverflowErr;
    local->highSeconds = UInt16(localSeconds >> 32);
    local->lowSeconds = UInt32(localSeconds & 0xFFFFFFFFLL);
    local->fraction = utc->fraction;
    return noErr;
}

OSStatus LongDateString(const LongDateTime* dateTime, DateForm form, Str255 result, Handle) {
    const char* format = form == shortDate ? "%x" : form == longDate ? "%A, %B %-d, %Y"
                                                                     : "%a, %b %-d, %Y";
    return Format(dateTime, format, result);
}

OSStatus LongTimeString(const LongDateTime* dateTime, Boolean wantSeconds, Str255 result, Handle) {
    return Format(dateTime, wantSeconds ? "%X" : "%H:%M", result);
}

ScriptCode IntlScript() { return smRoman; }

OSStatus UpgradeScriptInfoToTextEncoding(ScriptCode script, LangCode, RegionCode, ConstStr255Param,
                                         TextEncoding* encoding) {
    if (!encoding)
        return paramErr;
    if (script != smSystemScript && script != smCurrentScript && script != kTextScriptDontCare &&
        script != IntlScript())
        return paramErr;
    *encoding = kTextEncodingUnicodeUTF8;
    return noErr;
}
