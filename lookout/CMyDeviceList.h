// The cameras the agent serves: one dictionary per camera with its service name, address, port
// and, once Image Capture reported it, its device object.
#pragma once

#include "corefoundation/CFArray.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

#define kItemServiceName CFSTR("ServiceName")
#define kItemIPAddress CFSTR("IPAddress")
#define kItemPort CFSTR("Port")
#define kItemICAObject CFSTR("ICAObject")
#define kItemInterface CFSTR("Interface")

class CMyDeviceList {
public:
    CMyDeviceList();
    ~CMyDeviceList();
    CMyDeviceList(const CMyDeviceList&) = delete;
    CMyDeviceList& operator=(const CMyDeviceList&) = delete;

    bool IsValid() const { return m_array != nullptr; }
    CFIndex Count() const; // -1 without array
    void Show() const;
    void RemoveAtIndex(CFIndex index);
    // Not retained by the caller: owned by the list.
    CFStringRef GetIPAddressByICAObject(long object) const;
    long GetICAObjectByServiceName(CFStringRef name) const;
    long GetICAObjectByIPAddress(CFStringRef address) const;
    CFStringRef GetIPAddressAtIndex(CFIndex index) const;
    long GetICAObjectAtIndex(CFIndex index) const;
    SInt32 GetPortAtIndex(CFIndex index) const; // 0 when none
    CFIndex IndexOfICAObject(long object) const;
    CFIndex IndexOfServiceName(CFStringRef name) const;
    // The item of the service of this name heard on this interface (0: on any).
    CFIndex IndexOfService(CFStringRef name, UInt32 interface) const;
    CFIndex IndexOfIPAddress(CFStringRef address) const;
    CFIndex IndexOfIPAddressAndPort(CFStringRef address, SInt32 port) const;
    void RemoveByICAObject(long object);
    bool Add(CFStringRef serviceName, CFStringRef address, SInt32 port, UInt32 interface = 0);
    bool SetICAObject(CFStringRef address, SInt32 port, long object);
    void RemoveAll();

private:
    CFDictionaryRef itemAt(CFIndex index) const;
    CFMutableArrayRef m_array = nullptr;
};
