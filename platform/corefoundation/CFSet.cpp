#include "corefoundation/CFHashStore.h"
#include "corefoundation/CFSet.h"

const CFSetCallBacks kCFTypeSetCallBacks = {0, CFTypeRetainCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack, CFTypeHashCallBack};
const CFSetCallBacks kCFCopyStringSetCallBacks = {0, CFStringCopyCallBack, CFTypeReleaseCallBack,
    CFTypeCopyDescriptionCallBack, CFTypeEqualCallBack, CFTypeHashCallBack};

static CFKeyOps Ops(const CFSetCallBacks* cb) {
    CFKeyOps ops;
    if (cb)
        ops = {cb->retain, cb->release, cb->copyDescription, cb->equal, cb->hash};
    return ops;
}

struct __CFSet : CFRuntimeBase {
    explicit __CFSet(const CFKeyOps& ops) : CFRuntimeBase(kCFTypeIDSet), fStore(ops, CFKeyOps()) {}
    bool Equal(const CFRuntimeBase* other) const override {
        auto* o = static_cast<const __CFSet*>(other);
        if (o->fStore.Count() != fStore.Count())
            return false;
        for (const auto& e : fStore.Entries())
            if (!o->fStore.Find(e.key))
                return false;
        return true;
    }
    CFHashCode Hash() const override { return fStore.Count(); }
    std::string Describe() const override {
        std::string s = "{(";
        bool first = true;
        for (const auto& e : fStore.Entries()) {
            s += (first ? "" : ", ") + CFDescribeValue(e.key, fStore.fKeys.copyDescription);
            first = false;
        }
        return s + ")}";
    }
    CFHashStore fStore;
    bool fMutable = false;
};

static __CFSet* Impl(CFTypeRef s) { return CFCast<__CFSet>(s, kCFTypeIDSet); }
static __CFSet* MutableImpl(CFMutableSetRef s) {
    auto* impl = Impl(s);
    return impl && impl->fMutable ? impl : nullptr;
}

CFTypeID CFSetGetTypeID() { return kCFTypeIDSet; }

CFSetRef CFSetCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFSetCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && !values))
        return nullptr;
    auto* s = new __CFSet(Ops(callBacks));
    for (CFIndex i = 0; i < numValues; ++i)
        s->fStore.Put(values[i], nullptr, true, false);
    return s;
}

static __CFSet* Clone(const __CFSet* src, bool isMutable) {
    auto* s = new __CFSet(src->fStore.fKeys);
    s->fMutable = isMutable;
    for (const auto& e : src->fStore.Entries())
        s->fStore.Put(e.key, nullptr, true, false);
    return s;
}

CFSetRef CFSetCreateCopy(CFAllocatorRef, CFSetRef theSet) {
    auto* src = Impl(theSet);
    return src ? Clone(src, false) : nullptr;
}

CFMutableSetRef CFSetCreateMutable(CFAllocatorRef, CFIndex, const CFSetCallBacks* callBacks) {
    auto* s = new __CFSet(Ops(callBacks));
    s->fMutable = true;
    return s;
}

CFMutableSetRef CFSetCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFSetRef theSet) {
    auto* src = Impl(theSet);
    return src ? Clone(src, true) : CFSetCreateMutable(alloc, capacity, &kCFTypeSetCallBacks);
}

CFIndex CFSetGetCount(CFSetRef theSet) {
    auto* s = Impl(theSet);
    return s ? CFIndex(s->fStore.Count()) : 0;
}

Boolean CFSetContainsValue(CFSetRef theSet, const void* value) {
    auto* s = Impl(theSet);
    return s && s->fStore.Find(value);
}

const void* CFSetGetValue(CFSetRef theSet, const void* value) {
    auto* s = Impl(theSet);
    const auto* e = s ? s->fStore.Find(value) : nullptr;
    return e ? e->key : nullptr;
}

void CFSetGetValues(CFSetRef theSet, const void** values) {
    auto* s = Impl(theSet);
    if (!s || !values)
        return;
    size_t i = 0;
    for (const auto& e : s->fStore.Entries())
        values[i++] = e.key;
}

void CFSetApplyFunction(CFSetRef theSet, CFSetApplierFunction applier, void* context) {
    auto* s = Impl(theSet);
    if (!s || !applier)
        return;
    auto entries = s->fStore.Entries();
    for (const auto& e : entries)
        applier(e.key, context);
}

void CFSetAddValue(CFMutableSetRef theSet, const void* value) {
    if (auto* s = MutableImpl(theSet))
        s->fStore.Put(value, nullptr, true, false);
}

void CFSetSetValue(CFMutableSetRef theSet, const void* value) {
    if (auto* s = MutableImpl(theSet)) {
        s->fStore.Remove(value);
        s->fStore.Put(value, nullptr, true, false);
    }
}

void CFSetRemoveValue(CFMutableSetRef theSet, const void* value) {
    if (auto* s = MutableImpl(theSet))
        s->fStore.Remove(value);
}

void CFSetRemoveAllValues(CFMutableSetRef theSet) {
    if (auto* s = MutableImpl(theSet))
        s->fStore.Clear();
}
