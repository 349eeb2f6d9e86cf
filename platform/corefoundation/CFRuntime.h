// The object model behind the opaque references, for the platform areas that make objects of
// their own on this layer (CFRetain, CFRelease, CFGetTypeID, CFEqual and CFShow work on them).
// Each such area takes its type IDs from the enumeration below.
#pragma once

#include "corefoundation/CFBase.h"

#include <atomic>
#include <string>

struct CFRuntimeBase {
    explicit CFRuntimeBase(CFTypeID type) : fTypeID(type) {}
    virtual ~CFRuntimeBase() = default;
    CFRuntimeBase(const CFRuntimeBase&) = delete;
    CFRuntimeBase& operator=(const CFRuntimeBase&) = delete;

    virtual bool Equal(const CFRuntimeBase* other) const { return this == other; }
    virtual CFHashCode Hash() const { return CFHashCode(reinterpret_cast<uintptr_t>(this) >> 4); }
    // UTF-8 text that %@ and CFShow print.
    virtual std::string Describe() const;

    CFTypeID fTypeID;
    // Objects made immortal (constants, interned strings) ignore retain and release.
    std::atomic<long> fRetainCount{1};
    bool fImmortal = false;
};

// Type IDs of this layer, stable for the process.
enum : CFTypeID {
    kCFTypeIDNull = 1,
    kCFTypeIDString,
    kCFTypeIDNumber,
    kCFTypeIDBoolean,
    kCFTypeIDData,
    kCFTypeIDArray,
    kCFTypeIDDictionary,
    kCFTypeIDSet,
    kCFTypeIDDate,
    kCFTypeIDUUID,
    kCFTypeIDURL,
    kCFTypeIDBundle,
    kCFTypeIDTimeZone,
    kCFTypeIDRunLoop,
    kCFTypeIDRunLoopSource,
    kCFTypeIDRunLoopTimer,
    kCFTypeIDSocket,
    kCFTypeIDMessagePort,
    kCFTypeIDNotificationCenter,
    // platform/netservices builds its objects on this layer's object model.
    kCFTypeIDNetService,
    kCFTypeIDNetServiceBrowser,
    kCFTypeIDLast
};

inline const CFRuntimeBase* CFBase(CFTypeRef cf) { return static_cast<const CFRuntimeBase*>(cf); }

// Answers the object as T when it is of that type, else nullptr.
template <class T>
inline T* CFCast(CFTypeRef cf, CFTypeID type) {
    if (!cf || CFBase(cf)->fTypeID != type)
        return nullptr;
    return const_cast<T*>(static_cast<const T*>(CFBase(cf)));
}

