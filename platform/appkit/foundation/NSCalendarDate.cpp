/*
 * Wraps Core Foundation dates as objects and formats them as text in the system time zone. The
 * factories store a CFDate that the object owns until dealloc releases it, and the other methods
 * read the time back through timeIntervalSinceReferenceDate. Formatting splits that time into
 * calendar fields once, then walks the format string and replaces the percent codes it knows.
 */
#include "appkit/NSCalendarDate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Ref<NSDate> NSDate::date() { return dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTimeGetCurrent()); }

Ref<NSDate> NSDate::dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTime at) {
    auto r = New<NSDate>();
    r->fDate = CFDateCreate(nullptr, at);
    return r;
}

Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(double seconds) {
    // The two epochs lie 978307200 seconds apart, so that input becomes 0, the start of 2001 in
    // GMT.
    return dateWithTimeIntervalSinceReferenceDate(seconds - kCFAbsoluteTimeIntervalSince1970);
}

Ref<NSDate> NSDate::withCF(CFDateRef d) {
    if (!d || CFGetTypeID(d) != CFDateGetTypeID())
        return nullptr;
    auto r = New<NSDate>();
    // This retain is the reference that dealloc gives back; the caller keeps its own.
    r->fDate = static_cast<CFDateRef>(CFRetain(d));
    return r;
}

CFAbsoluteTime NSDate::timeIntervalSinceReferenceDate() const {
    // A nil object or one without a date reads as 0, which is also the valid time of the reference
    // date itself.
    return isNil() || !fDate ? 0 : CFDateGetAbsoluteTime(fDate);
}

void NSDate::dealloc() {
    if (fDate)
        CFRelease(fDate);
    NSObject::dealloc();
}

Ref<NSCalendarDate> NSCalendarDate::calendarDate() { return dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTimeGetCurrent()); }

Ref<NSCalendarDate> NSCalendarDate::dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTime at) {
    auto r = New<NSCalendarDate>();
    r->fDate = CFDateCreate(nullptr, at);
    return r;
}

Ref<NSString> NSCalendarDate::descriptionWithCalendarFormat(const std::string& format) {
    if (isNil())
        return nullptr;
    const CFAbsoluteTime at = timeIntervalSinceReferenceDate();
    CFTimeZoneRef zone = CFTimeZoneCopySystem();
    const CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(at, zone);
    // The day of the year: days since the first of January of the same year, in the same zone.
    const CFAbsoluteTime newYear = CFGregorianDateGetAbsoluteTime(CFGregorianDate{g.year, 1, 1, 0, 0, 0}, zone);
    const CFAbsoluteTime midnight = CFGregorianDateGetAbsoluteTime(CFGregorianDate{g.year, g.month, g.day, 0, 0, 0}, zone);
    if (zone)
        CFRelease(zone);
    // Rounding absorbs a change of clock between the two midnights. On 1 July of a common year
    // with summer time the difference is about 180.96 days, which rounds to 181 and gives day 182;
    // truncating would give 181.
    const int dayOfYear = 1 + int(std::lround((midnight - newYear) / 86400.0));
    const int second = int(std::floor(g.second));
    // A second value of 12.345 splits into 12 and about 345 thousandths. The clamp keeps the field
    // at three digits.
    const int millis = std::clamp(int((g.second - second) * 1000), 0, 999);

    std::string out;
    char buf[16];
    auto put = [&](const char* f, int v) {
        std::snprintf(buf, sizeof buf, f, v);
        out += buf;
    };
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone percent sign at the end has no code after it and is copied as it stands.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (char c = format[++i]) {
        case 'Y': put("%d", int(g.year)); break;
        // The second remainder keeps years before zero positive: -5 gives 95, while 2004 gives 04.
        case 'y': put("%02d", int(((g.year % 100) + 100) % 100)); break;
        case 'm': put("%02d", g.month); break;
        case 'd': put("%02d", g.day); break;
        case 'e': put("%d", g.day); break;
        case 'H': put("%02d", g.hour); break;
        // Hours 0 and 12 both print as 12, and 15 prints as 03.
        case 'I': put("%02d", g.hour % 12 == 0 ? 12 : g.hour % 12); break;
        case 'p': out += g.hour < 12 ? "AM" : "PM"; break;
        case 'M': put("%02d", g.minute); break;
        case 'S': put("%02d", second); break;
        case 'F': put("%03d", millis); break;
        case 'j': put("%03d", dayOfYear); break;
        case '%': out += '%'; break;
        // An unknown code comes out unchanged, percent sign included, so the text shows what was
        // not understood.
        default:
            out += '%';
            out += c;
        }
    }
    return NSString::stringWithString(out);
}
