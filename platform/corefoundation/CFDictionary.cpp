#include "corefoundation/CFHashStore.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, CFTypeRetainCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack, CFTypeHashCallBack};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0, CFStringCopyCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack, CFTypeHashCallBack};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, CFTypeRetainCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack};

static CFKeyOps KeyOps(const CFDictionaryKeyCallBacks* cb) {
    CFKeyOps ops;
    if (cb)
        ops = {cb->retain, cb->release, cb->copyDescription, cb->equal, cb->hash};
    return ops;
}

static CFKeyOps ValueOps(const CFDictionaryValueCallBacks* cb) {
    CFKeyOps ops;
    if (cb)
        ops = {cb->retain, cb->release, cb->copyDescription, cb->equal, nullptr};
    return ops;
}

struct __CFDictionary : CFRuntimeBase {
    __CFDictionary(const CFKeyOps& keys, const CFKeyOps& values) : CFRuntimeBase(kCFTypeIDDictionary), fStore(keys, values) {}
    bool Equal(const CFRuntimeBase* other) const override {
        auto* o = static_cast<const __CFDictionary*>(other);
        if (o->fStore.Count() != fStore.Count())
            return false;
        for (const auto& e : fStore.Entries()) {
            const auto* found = o->fStore.Find(e.key);
            if (!found || !fStore.ValuesEqual(e.value, found->value))
                return false;
        }
        return true;
    }
    CFHashCode Hash() const override { return fStore.Count(); }
    std::string Describe() const override {
        std::string s = "{";
        bool first = true;
        for (const auto& e : fStore.Entries()) {
            s += first ? "" : "; ";
            s += CFDescribeValue(e.key, fStore.fKeys.copyDescription) + " = " +
                 CFDescribeValue(e.value, fStore.fValues.copyDescription);
            first = false;
        }
        return s + "}";
    }
    CFHashStore fStore;
    bool fMutable = false;
};

static __CFDictionary* Impl(CFTypeRef d) { return CFCast<__CFDictionary>(d, kCFTypeIDDictionary); }
static __CFDictionary* MutableImpl(CFMutableDictionaryRef d) {
    auto* impl = Impl(d);
    return impl && impl->fMutable ? impl : nullptr;
}

CFTypeID CFDictionaryGetTypeID() { return kCFTypeIDDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
    const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (!keys || !values)))
        return nullptr;
    auto* d = new __CFDictionary(KeyOps(keyCallBacks), ValueOps(valueCallBacks));
    for (CFIndex i = 0; i < numValues; ++i)
        d->fStore.Put(keys[i], values[i], true, true);
    return d;
}

static __CFDictionary* Clone(const __CFDictionary* src, bool isMutable) {
    auto* d = new __CFDictionary(src->fStore.fKeys, src->fStore.fValues);
    d->fMutable = isMutable;
    for (const auto& e : src->fStore.Entries())
        d->fStore.Put(e.key, e.value, true, true);
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    auto* src = Impl(theDict);
    return src ? Clone(src, false) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks) {
    auto* d = new __CFDictionary(KeyOps(keyCallBacks), ValueOps(valueCallBacks));
    d->fMutable = true;
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFDictionaryRef theDict) {
    auto* src = Impl(theDict);
    if (!src)
        return CFDictionaryCreateMutable(alloc, capacity, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    return Clone(src, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    auto* d = Impl(theDict);
    return d ? CFIndex(d->fStore.Count()) : 0;
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    auto* d = Impl(theDict);
    CFIndex n = 0;
    if (d)
        for (const auto& e : d->fStore.Entries())
            n += d->fStore.ValuesEqual(e.value, value) ? 1 : 0;
    return n;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    auto* d = Impl(theDict);
    return d && d->fStore.Find(key);
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    auto* d = Impl(theDict);
    const auto* e = d ? d->fStore.Find(key) : nullptr;
    return e ? e->value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    auto* d = Impl(theDict);
    const auto* e = d ? d->fStore.Find(key) : nullptr;
    if (value)
        *value = e ? e->value : nullptr;
    return e != nullptr;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    auto* d = Impl(theDict);
    if (!d)
        return;
    size_t i = 0;
    for (const auto& e : d->fStore.Entries()) {
        if (keys)
            keys[i] = e.key;
        if (values)
            values[i] = e.value;
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    auto* d = Impl(theDict);
    if (!d || !applier)
        return;
    auto entries = d->fStore.Entries(); // the applier may not change the dictionary, but be safe
    for (const auto& e : entries)
        applier(e.key, e.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableImpl(theDict))
        d->fStore.Put(key, value, true, false);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableImpl(theDict))
        d->fStore.Put(key, value, true, true);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (auto* d = MutableImpl(theDict))
        d->fStore.Put(key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    if (auto* d = MutableImpl(theDict))
        d->fStore.Remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    if (auto* d = MutableImpl(theDict))
        d->fStore.Clear();
}
