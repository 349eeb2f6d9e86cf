#include "corefoundation/CFInternal.h"
#include "corefoundation/CFData.h"

#include <cstdlib>
#include <cstring>
#include <vector>

struct __CFData : CFRuntimeBase {
    __CFData() : CFRuntimeBase(kCFTypeIDData) {}
    bool Equal(const CFRuntimeBase* other) const override { return fBytes == static_cast<const __CFData*>(other)->fBytes; }
    CFHashCode Hash() const override {
        CFHashCode h = fBytes.size();
        for (size_t i = 0; i < fBytes.size() && i < 64; ++i)
            h = h * 31 + fBytes[i];
        return h;
    }
    std::string Describe() const override {
        static const char hex[] = "0123456789abcdef";
        std::string s = "<";
        for (size_t i = 0; i < fBytes.size(); ++i) {
            if (i && i % 4 == 0)
                s += ' ';
            s += hex[fBytes[i] >> 4];
            s += hex[fBytes[i] & 15];
        }
        return s + ">";
    }
    std::vector<UInt8> fBytes;
    bool fMutable = false;
};

static __CFData* Impl(CFTypeRef d) { return CFCast<__CFData>(d, kCFTypeIDData); }
static __CFData* MutableImpl(CFMutableDataRef d) {
    auto* impl = Impl(d);
    return impl && impl->fMutable ? impl : nullptr;
}
static bool RangeOK(const __CFData* d, CFRange r) {
    return r.location >= 0 && r.length >= 0 && size_t(r.location) <= d->fBytes.size() &&
           size_t(r.length) <= d->fBytes.size() - size_t(r.location);
}

CFTypeID CFDataGetTypeID() { return kCFTypeIDData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    auto* d = new __CFData();
    d->fBytes.assign(bytes, bytes + length);
    return d;
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length, CFAllocatorRef dealloc) {
    CFDataRef d = CFDataCreate(alloc, bytes, length);
    if (d && dealloc != kCFAllocatorNull)
        std::free(const_cast<UInt8*>(bytes));
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef alloc, CFDataRef theData) {
    auto* src = Impl(theData);
    if (!src)
        return nullptr;
    if (!src->fMutable)
        return static_cast<CFDataRef>(CFRetain(theData));
    return CFDataCreate(alloc, src->fBytes.data(), CFIndex(src->fBytes.size()));
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    auto* d = new __CFData();
    d->fMutable = true;
    if (capacity > 0)
        d->fBytes.reserve(size_t(capacity));
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFDataRef theData) {
    auto* d = CFDataCreateMutable(alloc, capacity);
    if (auto* src = Impl(theData))
        d->fBytes = src->fBytes;
    return d;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    auto* d = Impl(theData);
    return d ? CFIndex(d->fBytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    auto* d = Impl(theData);
    return d ? d->fBytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    auto* d = MutableImpl(theData);
    return d ? d->fBytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    auto* d = Impl(theData);
    if (d && buffer && RangeOK(d, range) && range.length > 0)
        std::memcpy(buffer, d->fBytes.data() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    if (auto* d = MutableImpl(theData); d && length >= 0)
        d->fBytes.resize(size_t(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extra) {
    if (auto* d = MutableImpl(theData); d && extra > 0)
        d->fBytes.resize(d->fBytes.size() + size_t(extra), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    if (auto* d = MutableImpl(theData); d && bytes && length > 0)
        d->fBytes.insert(d->fBytes.end(), bytes, bytes + length);
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength) {
    auto* d = MutableImpl(theData);
    if (!d || !RangeOK(d, range) || newLength < 0 || (newLength > 0 && !newBytes))
        return;
    std::vector<UInt8> copy(newBytes, newBytes + newLength); // the new bytes may point into the data itself
    d->fBytes.erase(d->fBytes.begin() + range.location, d->fBytes.begin() + range.location + range.length);
    d->fBytes.insert(d->fBytes.begin() + range.location, copy.begin(), copy.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) { CFDataReplaceBytes(theData, range, nullptr, 0); }
