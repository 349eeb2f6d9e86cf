#include "corefoundation/CFInternal.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFUUID.h"

#include <cstring>
#include <random>
#include <sys/random.h>

struct __CFUUID : CFRuntimeBase {
    __CFUUID() : CFRuntimeBase(kCFTypeIDUUID) {}
    bool Equal(const CFRuntimeBase* o) const override {
        return std::memcmp(fBytes, static_cast<const __CFUUID*>(o)->fBytes, 16) == 0;
    }
    CFHashCode Hash() const override {
        CFHashCode h;
        std::memcpy(&h, fBytes, sizeof h);
        return h;
    }
    std::string Describe() const override {
        static const char hex[] = "0123456789ABCDEF";
        std::string s;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                s += '-';
            s += hex[fBytes[i] >> 4];
            s += hex[fBytes[i] & 15];
        }
        return s;
    }
    UInt8 fBytes[16] = {};
};

CFTypeID CFUUIDGetTypeID() { return kCFTypeIDUUID; }

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
    auto* u = new __CFUUID();
    if (getrandom(u->fBytes, 16, 0) != 16) {
        std::random_device rd;
        for (auto& b : u->fBytes)
            b = UInt8(rd());
    }
    u->fBytes[6] = UInt8((u->fBytes[6] & 0x0F) | 0x40); // version 4 (random)
    u->fBytes[8] = UInt8((u->fBytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return u;
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) {
    if (CFStringGetLength(uuidStr) != 36)
        return nullptr;
    UniChar c[36];
    CFStringGetCharacters(uuidStr, CFRangeMake(0, 36), c);
    auto* u = new __CFUUID();
    int nibble = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c[i] != '-') {
                CFRelease(u);
                return nullptr;
            }
            continue;
        }
        int v;
        if (c[i] >= '0' && c[i] <= '9') v = c[i] - '0';
        else if (c[i] >= 'a' && c[i] <= 'f') v = c[i] - 'a' + 10;
        else if (c[i] >= 'A' && c[i] <= 'F') v = c[i] - 'A' + 10;
        else {
            CFRelease(u);
            return nullptr;
        }
        u->fBytes[nibble / 2] = UInt8(u->fBytes[nibble / 2] | (nibble % 2 ? v : v << 4));
        ++nibble;
    }
    return u;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    auto* u = new __CFUUID();
    std::memcpy(u->fBytes, &bytes, 16);
    return u;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    auto* u = CFCast<__CFUUID>(uuid, kCFTypeIDUUID);
    return u ? CFStringCreateFromUTF8(u->Describe()) : nullptr;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    CFUUIDBytes b{};
    if (auto* u = CFCast<__CFUUID>(uuid, kCFTypeIDUUID))
        std::memcpy(&b, u->fBytes, 16);
    return b;
}
