// Dates and times as text, and the system script, on the C library's time zone and LC_TIME data.
//
// Dates are seconds since midnight, January 1, 1904. The texts are defined here as:
// - the abbreviated long date: the locale's abbreviated weekday, a comma and a blank, the
//   abbreviated month name, a blank, the day of the month without a leading zero, a comma and a
//   blank, the year: strftime "%a, %b %-d, %Y" ("Tue, Dec 15, 2026" in the C locale);
// - the short and long dates: "%x" and "%A, %B %-d, %Y";
// - the time with seconds: the locale's time representation, strftime "%X"; without seconds
//   "%H:%M".
// The locale is the one the environment names for LC_TIME (LC_ALL, LC_TIME, LANG), read at each
// call, whatever the program has set with setlocale. Texts are UTF-8 Pascal strings cut at 255
// bytes (never inside a character). The system script's encoding is UTF-8.
#pragma once

#include "toolbox/MacTypes.h"

typedef SInt64 LongDateTime;
typedef UTCDateTime LocalDateTime;

typedef UInt8 DateForm;
enum : DateForm { shortDate = 0, longDate = 1, abbrevDate = 2 };

enum : OSStatus {
    kUTCUnderflowErr = -8850,
    kUTCOverflowErr = -8851,
    kIllegalClockValueErr = -8852,
};

inline constexpr ScriptCode smCurrentScript = -2;
inline constexpr LangCode kTextLanguageDontCare = -128;
inline constexpr RegionCode kTextRegionDontCare = -128;
inline constexpr ScriptCode kTextScriptDontCare = -128;
inline constexpr TextEncoding kTextEncodingUnicodeUTF8 = 0x08000100;

// UTC to the local time of the process's time zone (TZ), summer time included; the fraction is
// kept. A result outside 1904..2^48 s, or a date the C library cannot convert, is an error
// (kUTCUnderflowErr, kUTCOverflowErr, kIllegalClockValueErr) and leaves *local untouched.
OSStatus ConvertUTCToLocalDateTime(const UTCDateTime* utc, LocalDateTime* local);

// The date or time of a local LongDateTime. These answer a status where the classic calls
// answered nothing: a date the C library cannot represent gives kIllegalClockValueErr and an
// empty text, never another date. intlHandle is not used.
OSStatus LongDateString(const LongDateTime* dateTime, DateForm form, Str255 result,
                        Handle intlHandle);
OSStatus LongTimeString(const LongDateTime* dateTime, Boolean wantSeconds, Str255 result,
                        Handle intlHandle);

// The system script: smRoman, whose text encoding here is UTF-8.
ScriptCode IntlScript();
// smSystemScript, smCurrentScript, kTextScriptDontCare and the system script give UTF-8; any other script is not
// known here (paramErr, *encoding untouched). Language, region and font name are not looked at.
OSStatus UpgradeScriptInfoToTextEncoding(ScriptCode script, LangCode language, RegionCode region,
                                         ConstStr255Param fontName, TextEncoding* encoding);
