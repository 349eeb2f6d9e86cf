// The computer's wireless state as the I/O registry and the system-configuration preferences
// show it, read from NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
//
// Registry: the services of class "IOEthernetInterface" are NetworkManager's network devices;
// each has one parent in the "IOService" plane, the device's controller, whose "IOClass" is
// "AirPortDriver" for a Wi-Fi device (else "IONetworkController"). A Wi-Fi controller answers
// "APCurrentSSID" (string) and "APCurrentChannel" (number) from the device's active access
// point; not associated, it answers none.
//
// Preferences: only "com.apple.airport.preferences.plist" has values: "AllowEnable" (number,
// 1 when wireless is enabled) and "List of known networks" (the saved Wi-Fi connections, each a
// dictionary of "name", "isIBSS", "isWPA", "authMode", "cipherMode"; see README.md for how
// security settings map). The preferences are a snapshot taken when the object is made; release
// it with CFRelease. Secrets are never asked for.
//
// Without a system bus or without NetworkManager every call answers none (or an error code).
#pragma once

#include "corefoundation/CoreFoundation.h"

#include <cstdint>

typedef int kern_return_t;
typedef UInt32 mach_port_t;
typedef UInt32 io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef UInt32 IOOptionBits;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t kIOReturnError = int(0xE00002BC);
inline constexpr kern_return_t kIOReturnBadArgument = int(0xE00002C2);
inline constexpr kern_return_t kIOReturnNotFound = int(0xE00002F0);
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;
#define kIOServicePlane "IOService"

// A matching dictionary {"IOProviderClass": name}; consumed by IOServiceGetMatchingServices.
CFMutableDictionaryRef IOServiceMatching(const char* name);
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The next service, retained for the caller (release it); IO_OBJECT_NULL at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane,
                                            io_registry_entry_t* parent);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IOObjectRelease(io_object_t object);

typedef const struct __CFDictionary* SCPreferencesRef;
SCPreferencesRef SCPreferencesCreate(CFAllocatorRef allocator, CFStringRef name, CFStringRef prefsID);
CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key);

namespace vardo::airport {
// The Wi-Fi channel of a frequency in MHz: 2412-2472 give 1-13, 2484 gives 14, 5 GHz
// (5000-5925) gives (f - 5000) / 5; anything else 0 (none).
int ChannelOfFrequency(uint32_t mhz);
// How many registry objects are held (tests check that every one was released).
size_t LiveObjectCount();
} // namespace vardo::airport
