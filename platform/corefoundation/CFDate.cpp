#include "corefoundation/CFInternal.h"
#include "corefoundation/CFDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
std::mutex gClockMutex;
std::function<CFAbsoluteTime()> gClock;

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (long long)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}
} // namespace

struct __CFDate : CFRuntimeBase {
    explicit __CFDate(CFAbsoluteTime t) : CFRuntimeBase(kCFTypeIDDate), fTime(t) {}
    bool Equal(const CFRuntimeBase* o) const override { return fTime == static_cast<const __CFDate*>(o)->fTime; }
    CFHashCode Hash() const override { return CFHashCode((long long)fTime); }
    std::string Describe() const override {
        CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(fTime, nullptr);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", int(g.year), g.month, g.day, g.hour,
            g.minute, int(g.second));
        return buf;
    }
    CFAbsoluteTime fTime;
};

struct __CFTimeZone : CFRuntimeBase {
    __CFTimeZone(bool system, CFTimeInterval offset) : CFRuntimeBase(kCFTypeIDTimeZone), fSystem(system), fOffset(offset) {}
    bool Equal(const CFRuntimeBase* o) const override {
        auto* z = static_cast<const __CFTimeZone*>(o);
        return z->fSystem == fSystem && z->fOffset == fOffset;
    }
    std::string Describe() const override { return fSystem ? "System" : "GMT offset"; }
    bool fSystem;
    CFTimeInterval fOffset;
};

void vardo::SetAbsoluteTimeForTesting(std::function<CFAbsoluteTime()> clock) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClock = std::move(clock);
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    {
        std::lock_guard<std::mutex> lock(gClockMutex);
        if (gClock)
            return gClock();
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID() { return kCFTypeIDDate; }
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new __CFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    auto* d = CFCast<__CFDate>(theDate, kCFTypeIDDate);
    return d ? d->fTime : 0;
}

CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void*) {
    double x = CFDateGetAbsoluteTime(a), y = CFDateGetAbsoluteTime(b);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFTimeZoneGetTypeID() { return kCFTypeIDTimeZone; }
CFTimeZoneRef CFTimeZoneCopySystem() { return new __CFTimeZone(true, 0); }
CFTimeZoneRef CFTimeZoneCopyDefault() { return CFTimeZoneCopySystem(); }
CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti) { return new __CFTimeZone(false, ti); }

CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at) {
    auto* z = CFCast<__CFTimeZone>(tz, kCFTypeIDTimeZone);
    if (!z)
        return 0;
    if (!z->fSystem)
        return z->fOffset;
    time_t t = time_t(std::floor(at + kCFAbsoluteTimeIntervalSince1970));
    struct tm local;
    if (!localtime_r(&t, &local))
        return 0;
    return CFTimeInterval(local.tm_gmtoff);
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz) {
    double local = at + CFTimeZoneGetSecondsFromGMT(tz, at);
    double days = std::floor(local / 86400.0);
    double secOfDay = local - days * 86400.0;
    long long y;
    unsigned m, d;
    CivilFromDays((long long)days + 11323, y, m, d); // 2001-01-01 is day 11323 after 1970-01-01
    CFGregorianDate g;
    g.year = SInt32(y);
    g.month = SInt8(m);
    g.day = SInt8(d);
    int whole = int(std::floor(secOfDay));
    g.hour = SInt8(whole / 3600);
    g.minute = SInt8((whole % 3600) / 60);
    g.second = secOfDay - (whole / 60) * 60.0;
    return g;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate g, CFTimeZoneRef tz) {
    double local = double(DaysFromCivil(g.year, unsigned(g.month), unsigned(g.day)) - 11323) * 86400.0 +
                   g.hour * 3600.0 + g.minute * 60.0 + g.second;
    // The offset depends on the instant; one refinement settles it outside the hour of a change.
    double guess = local - CFTimeZoneGetSecondsFromGMT(tz, local);
    return local - CFTimeZoneGetSecondsFromGMT(tz, guess);
}

SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz) {
    double local = at + CFTimeZoneGetSecondsFromGMT(tz, at);
    long long days = (long long)std::floor(local / 86400.0);
    // 1 January 2001 was a Monday.
    long long dow = ((days % 7) + 7) % 7;
    return SInt32(dow + 1);
}
