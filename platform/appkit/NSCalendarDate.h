// Dates: a moment (seconds since 1 January 2001, GMT) from the injectable clock of Core
// Foundation, and the calendar date that formats it in the local time zone.
#pragma once

#include "appkit/NSValues.h"
#include "corefoundation/CFDate.h"

#include <string>

class NSDate : public NSObject {
public:
    // Now, as CFAbsoluteTimeGetCurrent tells it.
    static Ref<NSDate> date();
    static Ref<NSDate> dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTime at);
    static Ref<NSDate> dateWithTimeIntervalSince1970(double seconds);
    // Retains d.
    static Ref<NSDate> withCF(CFDateRef d);
    CFAbsoluteTime timeIntervalSinceReferenceDate() const;
    double timeIntervalSince1970() const { return timeIntervalSinceReferenceDate() + kCFAbsoluteTimeIntervalSince1970; }
    CFDateRef CF() const { return fDate; }
    void dealloc() override;
    const char* className() const override { return "NSDate"; }

protected:
    CFDateRef fDate = nullptr;
};

class NSCalendarDate : public NSDate {
public:
    // Now, in the local time zone.
    static Ref<NSCalendarDate> calendarDate();
    static Ref<NSCalendarDate> dateWithTimeIntervalSinceReferenceDate(CFAbsoluteTime at);
    // The date in the local time zone through a calendar format: %Y year, %y year in the
    // century, %m month, %d day, %e day without a leading zero, %H hour (00-23), %I hour (01-12),
    // %p AM/PM, %M minute, %S second, %F milliseconds, %j day of the year, %%. Other characters,
    // and conversions it does not know, stand as they are.
    Ref<NSString> descriptionWithCalendarFormat(const std::string& format);
    const char* className() const override { return "NSCalendarDate"; }
};
