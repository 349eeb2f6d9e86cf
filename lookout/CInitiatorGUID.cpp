/*
 * Reads this computer's GUID and ping interval from the agent's preferences, and decides whether a
 * camera's TXT record is paired with this computer. The constructor leaves m_uuid NULL on failure
 * and IsEqual then answers false, so checkInitiatorGUID still works with such an object but
 * accepts just the all-ones GUID. GUID text from either source has to pass WellFormed before its
 * parsed UUID is used.
 */
#include "lookout/CInitiatorGUID.h"

#include "lookout/Common/MyLog.h"
#include "lookout/Common/TxtRecordKeys.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "netservices/CFNetServices.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Checks the 8-4-4-4-12 layout: 36 characters, dashes at indexes 8, 13, 18 and 23, hex digits of
// either case elsewhere. s must be NUL-terminated.
bool WellFormed(const char* s) {
    if (std::strlen(s) != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // isxdigit is undefined for negative values other than EOF, which a plain char above 127
        // can become, hence the cast.
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

// The caller owns the returned UUID and must release it.
CFUUIDRef AllOnes() {
    CFUUIDBytes b;
    std::memset(&b, 0xFF, sizeof b);
    return CFUUIDCreateFromUUIDBytes(nullptr, b);
}

} // namespace

CInitiatorGUID::CInitiatorGUID() {
    CFPropertyListRef value = CFPreferencesCopyAppValue(CFSTR("InitiatorGUID"), kLookoutDomain);
    if (!value) {
        MyLogReturnsNULL(__FILE__, __LINE__, "init", "CFPreferencesCopyAppValue");
        return;
    }
    if (CFGetTypeID(value) != CFStringGetTypeID()) {
        MyLog(CFSTR("ERROR: CFGetTypeID(guidValue) == ::CFStringGetTypeID()"));
        CFRelease(value);
        return;
    }
    char text[256] = {};
    auto guid = static_cast<CFStringRef>(value);
    // The conversion also fails when the string does not fit the buffer or MacRoman, so WellFormed
    // runs just on complete text.
    if (!CFStringGetCString(guid, text, sizeof text, kCFStringEncodingMacRoman) || !WellFormed(text)) {
        MyLog(CFSTR("ERROR: guidValue is invalid format string."));
        CFShow(guid);
        CFRelease(value);
        return;
    }
    m_uuid = CFUUIDCreateFromString(nullptr, guid);
    if (!m_uuid)
        MyLogReturnsNULL(__FILE__, __LINE__, "init", "CFUUIDCreateFromString");
    CFRelease(value);
}

CInitiatorGUID::~CInitiatorGUID() {
    if (m_uuid)
        CFRelease(m_uuid);
}

bool CInitiatorGUID::IsEqual(CFUUIDRef uuid) const { return m_uuid && uuid && CFEqual(m_uuid, uuid); }

bool checkInitiatorGUID(const CInitiatorGUID& mine, CFDataRef txtData, bool* namesThisComputer) {
    if (namesThisComputer)
        *namesThisComputer = false;
    CFDictionaryRef dict = txtData ? CFNetServiceCreateDictionaryWithTXTData(nullptr, txtData) : nullptr;
    if (!dict) {
        MyLogReturnsNULL(__FILE__, __LINE__, "checkInitiatorGUID", "CFNetServiceCreateDictionaryWithTXTData");
        return false;
    }
    const void* value = nullptr;
    if (!CFDictionaryGetValueIfPresent(dict, InitiatorGUIDTxtKey, &value)) {
        MyLog(CFSTR("ERROR: no guid in TXT record."));
        CFRelease(dict);
        return false;
    }
    if (!value || CFGetTypeID(value) != CFDataGetTypeID()) {
        MyLog(CFSTR("ERROR: CFDictionaryGetValueIfPresent returns TRUE but value is NULL."));
        CFRelease(dict);
        return false;
    }
    auto data = static_cast<CFDataRef>(value);
    CFIndex length = CFDataGetLength(data);
    bool accepted = false;
    if (length <= kMaxTxtValueLength) {
        // TXT values carry no terminator, so one zero byte is added: a 36-byte GUID gets a 37-byte
        // buffer. A NUL inside the value ends the text early for WellFormed and for the CFString
        // alike.
        std::vector<char> text(size_t(length) + 1, '\0');
        if (length > 0)
            std::memcpy(text.data(), CFDataGetBytePtr(data), size_t(length));
        CFStringRef s = CFStringCreateWithCString(nullptr, text.data(), kCFStringEncodingMacRoman);
        CFUUIDRef uuid = s && WellFormed(text.data()) ? CFUUIDCreateFromString(nullptr, s) : nullptr;
        if (!s)
            MyLogReturnsNULL(__FILE__, __LINE__, "checkInitiatorGUID", "CFStringCreateWithCString");
        else if (!uuid)
            MyLogReturnsNULL(__FILE__, __LINE__, "checkInitiatorGUID", "CFUUIDCreateFromString");
        if (uuid) {
            CFUUIDRef any = AllOnes();
            const bool named = mine.IsEqual(uuid);
            // The two results differ for the all-ones GUID: it is accepted, but named stays false
            // unless this computer's own GUID is all ones too.
            accepted = named || CFEqual(uuid, any);
            if (namesThisComputer)
                *namesThisComputer = named;
            CFRelease(any);
            CFRelease(uuid);
        }
        if (s)
            CFRelease(s);
    }
    CFRelease(dict);
    return accepted;
}

void ReadPingInterval(double* interval) {
    CFPropertyListRef value = CFPreferencesCopyAppValue(CFSTR("PingIntervalInSeconds"), kLookoutDomain);
    if (!value) {
        *interval = 0;
        return;
    }
    int seconds = 0;
    bool read = CFGetTypeID(value) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &seconds);
    CFRelease(value);
    if (!read)
        return;
    // Zero is tested first because the next branch would turn it into 5. Negative values do land
    // there: -10 and 3 both become 5, while 60 stays 60 and 61 becomes 5.
    if (seconds == 0) {
        *interval = 0;
    } else if (seconds <= 4) {
        MyLog(CFSTR("INFO: PING interval %dseconds is too short. changed to %dseconds."), seconds, 5);
        *interval = 5;
    } else if (seconds > 60) {
        MyLog(CFSTR("INFO: PING interval %dseconds is too long. changed to %dseconds."), seconds, 5);
        *interval = 5;
    } else {
        *interval = seconds;
    }
}
