#include "corefoundation/CFInternal.h"
#include "corefoundation/CFString.h"

#include <cstdio>
#include <mutex>

const CFAllocatorRef kCFAllocatorSystemDefault = nullptr;
const CFAllocatorRef kCFAllocatorMalloc = nullptr;
const CFAllocatorRef kCFAllocatorNull = nullptr;

struct __CFNull : CFRuntimeBase {
    __CFNull() : CFRuntimeBase(kCFTypeIDNull) { fImmortal = true; }
    std::string Describe() const override { return "<CFNull>"; }
};
static __CFNull gNull;
const CFNullRef kCFNull = &gNull;

std::string CFRuntimeBase::Describe() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<CFType %lu %p>", fTypeID, static_cast<const void*>(this));
    return buf;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf && !CFBase(cf)->fImmortal)
        const_cast<CFRuntimeBase*>(CFBase(cf))->fRetainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf || CFBase(cf)->fImmortal)
        return;
    auto* base = const_cast<CFRuntimeBase*>(CFBase(cf));
    if (base->fRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete base;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf)
        return 0;
    return CFBase(cf)->fImmortal ? CFIndex(0x7FFFFFFF) : CFBase(cf)->fRetainCount.load();
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? CFBase(cf)->fTypeID : 0; }
CFTypeID CFNullGetTypeID() { return kCFTypeIDNull; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b)
        return true;
    if (!a || !b || CFBase(a)->fTypeID != CFBase(b)->fTypeID)
        return false;
    return CFBase(a)->Equal(CFBase(b));
}

CFHashCode CFHash(CFTypeRef cf) { return cf ? CFBase(cf)->Hash() : 0; }

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (!cf)
        return nullptr;
    return CFStringCreateFromUTF8(CFBase(cf)->Describe());
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type) {
    static const char* const names[] = {"", "CFNull", "CFString", "CFNumber", "CFBoolean", "CFData",
        "CFArray", "CFDictionary", "CFSet", "CFDate", "CFUUID", "CFURL", "CFBundle", "CFTimeZone",
        "CFRunLoop", "CFRunLoopSource", "CFRunLoopTimer", "CFSocket", "CFMessagePort",
        "CFNotificationCenter"};
    if (type == 0 || type >= kCFTypeIDLast)
        return nullptr;
    return CFStringCreateFromUTF8(names[type]);
}

namespace {
std::mutex gShowMutex;
void (*gShowSink)(const char*, void*) = nullptr;
void* gShowContext = nullptr;
} // namespace

void vardo::SetCFShowSinkForTesting(void (*sink)(const char*, void*), void* context) {
    std::lock_guard<std::mutex> lock(gShowMutex);
    gShowSink = sink;
    gShowContext = context;
}

void CFShow(CFTypeRef obj) {
    std::string text = obj ? CFBase(obj)->Describe() : "(null)";
    std::lock_guard<std::mutex> lock(gShowMutex);
    if (gShowSink) {
        gShowSink(text.c_str(), gShowContext);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}
