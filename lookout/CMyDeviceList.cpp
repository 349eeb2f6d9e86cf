/*
 * Keeps the cameras in a CFArray with one dictionary per camera, in the order they were added. A
 * camera enters through Add without a device object, and SetICAObject later finds it by address
 * and port and fills that in. Searches walk the array from the front and answer the first match or
 * -1, and the getters take such an index straight on because itemAt answers NULL for one out of
 * range. The array is created once, in the constructor, so after RemoveAll the list takes no more
 * cameras.
 */
#include "lookout/CMyDeviceList.h"

#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/MyLog.h"
#include "corefoundation/CFNumber.h"

CMyDeviceList::CMyDeviceList() {
    m_array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!m_array)
        MyLogReturnsNULL(__FILE__, __LINE__, "CMyDeviceList", "CFArrayCreateMutable");
}

CMyDeviceList::~CMyDeviceList() { RemoveAll(); }

// Without an array the count is -1, so the search loops below end before their first step and
// answer -1.
CFIndex CMyDeviceList::Count() const { return m_array ? CFArrayGetCount(m_array) : -1; }

void CMyDeviceList::Show() const {
    if (m_array)
        CFShow(m_array);
}

// The one bounds check for the index-based methods. The dictionary is borrowed from the array, so
// it must not be used after its item is removed or replaced.
CFDictionaryRef CMyDeviceList::itemAt(CFIndex index) const {
    if (!m_array || index < 0 || index >= CFArrayGetCount(m_array))
        return nullptr;
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(m_array, index));
}

// An index out of range, such as the -1 of a failed search, removes nothing. Later items move
// down: with three cameras, removing index 1 makes the camera at 2 the new 1, so indexes kept from
// before are stale.
void CMyDeviceList::RemoveAtIndex(CFIndex index) {
    if (itemAt(index))
        CFArrayRemoveValueAtIndex(m_array, index);
}

CFStringRef CMyDeviceList::GetIPAddressAtIndex(CFIndex index) const {
    CMyDictionary item(itemAt(index));
    CFStringRef address = nullptr;
    item.GetString(kItemIPAddress, &address);
    return address; // the list's item keeps it alive
}

SInt32 CMyDeviceList::GetPortAtIndex(CFIndex index) const {
    CMyDictionary item(itemAt(index));
    SInt32 port = 0;
    return item.GetSInt32Value(kItemPort, &port) ? port : 0;
}

// 0 stands both for no such item and for a camera whose device has not been recorded.
long CMyDeviceList::GetICAObjectAtIndex(CFIndex index) const {
    CMyDictionary item(itemAt(index));
    long object = 0;
    return item.GetLongValue(kItemICAObject, &object) ? object : 0;
}

CFIndex CMyDeviceList::IndexOfICAObject(long object) const {
    for (CFIndex i = 0; i < Count(); ++i) {
        CMyDictionary item(itemAt(i));
        long o = 0;
        // The lookup must succeed as well as match: o starts at 0, so otherwise a search for 0
        // would find a camera without a device.
        if (item.GetLongValue(kItemICAObject, &o) && o == object)
            return i;
    }
    return -1;
}

CFIndex CMyDeviceList::IndexOfServiceName(CFStringRef name) const {
    for (CFIndex i = 0; name && i < Count(); ++i) {
        CMyDictionary item(itemAt(i));
        CFStringRef s = nullptr;
        if (item.GetString(kItemServiceName, &s) && s && CFStringCompare(s, name, 0) == kCFCompareEqualTo)
            return i;
    }
    return -1;
}

CFIndex CMyDeviceList::IndexOfService(CFStringRef name, UInt32 interface) const {
    for (CFIndex i = 0; name && i < Count(); ++i) {
        CMyDictionary item(itemAt(i));
        CFStringRef s = nullptr;
        SInt32 at = 0;
        item.GetSInt32Value(kItemInterface, &at);
        // Interfaces are stored signed and cast back here, so 0xFFFFFFFF, kept as -1, still
        // compares equal.
        if (item.GetString(kItemServiceName, &s) && s && CFStringCompare(s, name, 0) == kCFCompareEqualTo &&
            UInt32(at) == interface)
            return i;
    }
    return -1;
}

CFIndex CMyDeviceList::IndexOfIPAddress(CFStringRef address) const {
    for (CFIndex i = 0; address && i < Count(); ++i) {
        CMyDictionary item(itemAt(i));
        CFStringRef s = nullptr;
        if (item.GetString(kItemIPAddress, &s) && s && CFStringCompare(s, address, 0) == kCFCompareEqualTo)
            return i;
    }
    return -1;
}

CFIndex CMyDeviceList::IndexOfIPAddressAndPort(CFStringRef address, SInt32 port) const {
    for (CFIndex i = 0; address && i < Count(); ++i) {
        CMyDictionary item(itemAt(i));
        CFStringRef s = nullptr;
        SInt32 p = 0;
        if (item.GetString(kItemIPAddress, &s) && s && CFStringCompare(s, address, 0) == kCFCompareEqualTo &&
            item.GetSInt32Value(kItemPort, &p) && p == port)
            return i;
    }
    return -1;
}

CFStringRef CMyDeviceList::GetIPAddressByICAObject(long object) const {
    return GetIPAddressAtIndex(IndexOfICAObject(object));
}

long CMyDeviceList::GetICAObjectByServiceName(CFStringRef name) const {
    return GetICAObjectAtIndex(IndexOfServiceName(name));
}

long CMyDeviceList::GetICAObjectByIPAddress(CFStringRef address) const {
    return GetICAObjectAtIndex(IndexOfIPAddress(address));
}

void CMyDeviceList::RemoveByICAObject(long object) { RemoveAtIndex(IndexOfICAObject(object)); }

// Duplicates are not checked for. A second camera with the same address and port is appended, but
// searches by those keep finding the first.
bool CMyDeviceList::Add(CFStringRef serviceName, CFStringRef address, SInt32 port, UInt32 interface) {
    if (!m_array || !serviceName || !address)
        return false;
    CMyMutableDictionary item;
    if (!item.IsValid())
        return false;
    item.AddValue(kItemServiceName, serviceName);
    item.AddValue(kItemIPAddress, address);
    item.AddSInt32(kItemPort, port);
    item.AddSInt32(kItemInterface, SInt32(interface));
    CFArrayAppendValue(m_array, item.GetDictionaryRef());
    return true;
}

bool CMyDeviceList::SetICAObject(CFStringRef address, SInt32 port, long object) {
    CFIndex index = IndexOfIPAddressAndPort(address, port);
    if (index < 0)
        return false;
    // The item is replaced by an extended copy at the same index, so the order of the cameras and
    // their indexes stay as they were.
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, itemAt(index));
    if (!copy)
        return false;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &object);
    if (n) {
        CFDictionarySetValue(copy, kItemICAObject, n);
        CFRelease(n);
    }
    CFArraySetValueAtIndex(m_array, index, copy);
    // The array holds its own reference by now, so this gives up only the one from the copy's
    // creation.
    CFRelease(copy);
    return n != nullptr;
}

void CMyDeviceList::RemoveAll() {
    if (m_array) {
        CFArrayRemoveAllValues(m_array);
        CFRelease(m_array);
        // Clearing the pointer lets the destructor call this again after an explicit call without
        // a second release.
        m_array = nullptr;
    }
}
