/*
 * Implements immutable and mutable arrays as one class over a vector of untyped pointers, with a
 * flag telling the two apart. How values are held, released, compared and described is left to the
 * callbacks copied in at creation, and a missing callback means plain pointer behaviour. Public
 * functions first turn the reference into the class, then check the index or range; bad arguments
 * give null, zero, kCFNotFound or no change. Values handed out are borrowed: the array keeps its
 * own hold until they are removed or it is destroyed.
 */
#include "corefoundation/CFHashStore.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFString.h"

#include <algorithm>
#include <cstdio>

const void* CFTypeRetainCallBack(CFAllocatorRef, const void* value) { return CFRetain(value); }
void CFTypeReleaseCallBack(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean CFTypeEqualCallBack(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode CFTypeHashCallBack(const void* value) { return CFHash(value); }
CFStringRef CFTypeCopyDescriptionCallBack(const void* value) { return CFCopyDescription(value); }
// Strings are copied so that a later change to a mutable string cannot alter the stored value;
// other types are retained. Either way the holder gets one reference to release.
const void* CFStringCopyCallBack(CFAllocatorRef, const void* value) {
    return CFGetTypeID(value) == CFStringGetTypeID() ? CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value))
                                                     : CFRetain(value);
}

// The description comes back as an owned reference and is released here once its text is copied.
// With no callback the value may be no object at all, so only its address is printed.
std::string CFDescribeValue(const void* value, CFStringRef (*copyDescription)(const void*)) {
    if (copyDescription) {
        CFStringRef d = copyDescription(value);
        std::string s = CFStringToUTF8(d);
        if (d)
            CFRelease(d);
        return s;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", value);
    return buf;
}

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, CFTypeRetainCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack};

struct __CFArray : CFRuntimeBase {
    explicit __CFArray(const CFArrayCallBacks* cb) : CFRuntimeBase(kCFTypeIDArray) {
        // With no callbacks given all of them stay null, and the array stores bare pointers that
        // it neither retains nor releases.
        if (cb)
            fCallBacks = *cb;
    }
    ~__CFArray() override {
        for (auto v : fValues)
            Release(v);
    }
    // `other` must already be known to be an array, as the cast does not check. Order counts, and
    // this array's equal callback decides, not the other's.
    bool Equal(const CFRuntimeBase* other) const override {
        auto* o = static_cast<const __CFArray*>(other);
        if (o->fValues.size() != fValues.size())
            return false;
        for (size_t i = 0; i < fValues.size(); ++i)
            if (!ValueEqual(fValues[i], o->fValues[i]))
                return false;
        return true;
    }
    // Equal arrays have equal counts, so the count is a valid hash. Arrays of the same length all
    // collide and are told apart by Equal.
    CFHashCode Hash() const override { return fValues.size(); }
    std::string Describe() const override {
        std::string s = "(";
        for (size_t i = 0; i < fValues.size(); ++i)
            s += (i ? ", " : "") + CFDescribeValue(fValues[i], fCallBacks.copyDescription);
        return s + ")";
    }
    const void* Retain(const void* v) const { return fCallBacks.retain ? fCallBacks.retain(nullptr, v) : v; }
    void Release(const void* v) const {
        if (fCallBacks.release)
            fCallBacks.release(nullptr, v);
    }
    // Identity is tested first, so arrays without an equal callback still find their pointers, and
    // a null value matches null without reaching the callback.
    bool ValueEqual(const void* a, const void* b) const { return a == b || (fCallBacks.equal && fCallBacks.equal(a, b)); }

    CFArrayCallBacks fCallBacks{0, nullptr, nullptr, nullptr, nullptr};
    std::vector<const void*> fValues;
    // Set only by CFArrayCreateMutable; MutableImpl reads it before any change.
    bool fMutable = false;
};

static __CFArray* Impl(CFTypeRef a) { return CFCast<__CFArray>(a, kCFTypeIDArray); }
// Gives null for an immutable array as well, which is why the changing functions below silently do
// nothing on one.
static __CFArray* MutableImpl(CFMutableArrayRef a) {
    auto* impl = Impl(a);
    return impl && impl->fMutable ? impl : nullptr;
}
// Subtracts instead of adding location and length, so huge values cannot overflow. With 5 values,
// location 3 takes a length up to 2, and location 5 only 0. The loops below rely on this when they
// add the two.
static bool RangeOK(const __CFArray* a, CFRange r) {
    return a && r.location >= 0 && r.length >= 0 && size_t(r.location) <= a->fValues.size() &&
           size_t(r.length) <= a->fValues.size() - size_t(r.location);
}

CFTypeID CFArrayGetTypeID() { return kCFTypeIDArray; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && !values))
        return nullptr;
    auto* a = new __CFArray(callBacks);
    a->fValues.reserve(size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i)
        a->fValues.push_back(a->Retain(values[i]));
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef theArray) {
    auto* src = Impl(theArray);
    if (!src)
        return nullptr;
    // Goes through the source's own callbacks, so each value gains a hold of the copy's own, and
    // the result is immutable even if the source was not.
    return CFArrayCreate(alloc, const_cast<const void**>(src->fValues.data()), CFIndex(src->fValues.size()), &src->fCallBacks);
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) {
    auto* a = new __CFArray(callBacks);
    a->fMutable = true;
    // The capacity only reserves memory; the array can grow past it.
    if (capacity > 0)
        a->fValues.reserve(size_t(capacity));
    return a;
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFArrayRef theArray) {
    auto* src = Impl(theArray);
    // A source that is no array gives an empty mutable array with the standard object callbacks,
    // not null.
    auto* a = CFArrayCreateMutable(alloc, capacity, src ? &src->fCallBacks : &kCFTypeArrayCallBacks);
    if (src)
        for (auto v : src->fValues)
            a->fValues.push_back(a->Retain(v));
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    auto* a = Impl(theArray);
    return a ? CFIndex(a->fValues.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    auto* a = Impl(theArray);
    return (a && idx >= 0 && size_t(idx) < a->fValues.size()) ? a->fValues[size_t(idx)] : nullptr;
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    auto* a = Impl(theArray);
    // Copies bare pointers without retaining them; `values` needs room for range.length entries.
    if (values && RangeOK(a, range))
        std::copy_n(a->fValues.begin() + range.location, range.length, values);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = Impl(theArray);
    if (!RangeOK(a, range))
        return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (a->ValueEqual(a->fValues[size_t(i)], value))
            return i;
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = Impl(theArray);
    if (!RangeOK(a, range))
        return 0;
    CFIndex n = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        n += a->ValueEqual(a->fValues[size_t(i)], value) ? 1 : 0;
    return n;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context) {
    auto* a = Impl(theArray);
    if (!applier || !RangeOK(a, range))
        return;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(a->fValues[size_t(i)], context);
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    if (auto* a = MutableImpl(theArray))
        a->fValues.push_back(a->Retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    // An index equal to the count is accepted and appends.
    if (auto* a = MutableImpl(theArray); a && idx >= 0 && size_t(idx) <= a->fValues.size())
        a->fValues.insert(a->fValues.begin() + idx, a->Retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    auto* a = MutableImpl(theArray);
    if (!a || idx < 0 || size_t(idx) > a->fValues.size())
        return;
    // Setting the position just past the end appends; anything further was refused above.
    if (size_t(idx) == a->fValues.size()) {
        a->fValues.push_back(a->Retain(value));
        return;
    }
    // The new value is retained before the old one is released: if both are the same object and
    // the array has the last reference, the other order would free it first.
    const void* newValue = a->Retain(value);
    a->Release(a->fValues[size_t(idx)]);
    a->fValues[size_t(idx)] = newValue;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    if (auto* a = MutableImpl(theArray); a && idx >= 0 && size_t(idx) < a->fValues.size()) {
        // The value leaves the vector before it is released, so a release callback that looks at
        // the array does not find a dying entry.
        const void* v = a->fValues[size_t(idx)];
        a->fValues.erase(a->fValues.begin() + idx);
        a->Release(v);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    if (auto* a = MutableImpl(theArray)) {
        // The array is already empty when the first release runs, for the same reason as in single
        // removal.
        std::vector<const void*> old;
        old.swap(a->fValues);
        for (auto v : old)
            a->Release(v);
    }
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    auto* a = MutableImpl(theArray);
    auto* o = Impl(otherArray);
    if (!a || !RangeOK(o, otherRange))
        return;
    // Both arguments may be the same array, and appending can move its storage, so the range is
    // copied out before anything is added.
    std::vector<const void*> copy(o->fValues.begin() + otherRange.location,
        o->fValues.begin() + otherRange.location + otherRange.length);
    for (auto v : copy)
        a->fValues.push_back(a->Retain(v));
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex i, CFIndex j) {
    auto* a = MutableImpl(theArray);
    // The array's holds do not change, so nothing is retained or released.
    if (a && i >= 0 && j >= 0 && size_t(i) < a->fValues.size() && size_t(j) < a->fValues.size())
        std::swap(a->fValues[size_t(i)], a->fValues[size_t(j)]);
}

void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator, void* context) {
    auto* a = MutableImpl(theArray);
    if (!a || !comparator || !RangeOK(a, range))
        return;
    // A negative comparator result puts x before y. The sort is stable, so values that compare
    // equal keep their order, and those outside the range stay where they are.
    std::stable_sort(a->fValues.begin() + range.location, a->fValues.begin() + range.location + range.length,
        [&](const void* x, const void* y) { return comparator(x, y, context) < 0; });
}
