// The hash table behind dictionaries and sets: entries in a compact vector, found through a
// bucket index on the key's hash. Private to platform/corefoundation.
#pragma once

#include "corefoundation/CFInternal.h"

#include <unordered_map>
#include <vector>

struct CFKeyOps {
    const void* (*retain)(CFAllocatorRef, const void*) = nullptr;
    void (*release)(CFAllocatorRef, const void*) = nullptr;
    CFStringRef (*copyDescription)(const void*) = nullptr;
    Boolean (*equal)(const void*, const void*) = nullptr;
    CFHashCode (*hash)(const void*) = nullptr;
};

class CFHashStore {
public:
    struct Entry {
        const void* key;
        const void* value;
    };

    CFHashStore(const CFKeyOps& keys, const CFKeyOps& values) : fKeys(keys), fValues(values) {}
    ~CFHashStore() { Clear(); }
    CFHashStore(const CFHashStore&) = delete;
    CFHashStore& operator=(const CFHashStore&) = delete;

    const std::vector<Entry>& Entries() const { return fEntries; }
    size_t Count() const { return fEntries.size(); }

    const Entry* Find(const void* key) const {
        long i = IndexOf(key);
        return i < 0 ? nullptr : &fEntries[size_t(i)];
    }

    // Adds or replaces as the flags say; answers whether something changed.
    void Put(const void* key, const void* value, bool add, bool replace) {
        long i = IndexOf(key);
        if (i >= 0) {
            if (!replace)
                return;
            Entry& e = fEntries[size_t(i)];
            const void* newValue = Retain(fValues, value);
            Release(fValues, e.value);
            e.value = newValue;
            return;
        }
        if (!add)
            return;
        Entry e{Retain(fKeys, key), Retain(fValues, value)};
        fIndex.emplace(HashKey(e.key), fEntries.size());
        fEntries.push_back(e);
    }

    void Remove(const void* key) {
        long i = IndexOf(key);
        if (i < 0)
            return;
        size_t idx = size_t(i);
        Entry removed = fEntries[idx];
        EraseIndex(HashKey(removed.key), idx);
        size_t last = fEntries.size() - 1;
        if (idx != last) {
            EraseIndex(HashKey(fEntries[last].key), last);
            fEntries[idx] = fEntries[last];
            fIndex.emplace(HashKey(fEntries[idx].key), idx);
        }
        fEntries.pop_back();
        Release(fKeys, removed.key);
        Release(fValues, removed.value);
    }

    void Clear() {
        std::vector<Entry> old;
        old.swap(fEntries);
        fIndex.clear();
        for (auto& e : old) {
            Release(fKeys, e.key);
            Release(fValues, e.value);
        }
    }

    bool KeysEqual(const void* a, const void* b) const { return a == b || (fKeys.equal && fKeys.equal(a, b)); }
    bool ValuesEqual(const void* a, const void* b) const { return a == b || (fValues.equal && fValues.equal(a, b)); }

    const CFKeyOps fKeys;
    const CFKeyOps fValues;

private:
    static const void* Retain(const CFKeyOps& ops, const void* v) { return ops.retain ? ops.retain(nullptr, v) : v; }
    static void Release(const CFKeyOps& ops, const void* v) {
        if (ops.release)
            ops.release(nullptr, v);
    }
    CFHashCode HashKey(const void* key) const {
        return fKeys.hash ? fKeys.hash(key) : CFHashCode(reinterpret_cast<uintptr_t>(key));
    }
    long IndexOf(const void* key) const {
        auto range = fIndex.equal_range(HashKey(key));
        for (auto it = range.first; it != range.second; ++it)
            if (KeysEqual(fEntries[it->second].key, key))
                return long(it->second);
        return -1;
    }
    void EraseIndex(CFHashCode h, size_t idx) {
        auto range = fIndex.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == idx) {
                fIndex.erase(it);
                return;
            }
    }

    std::vector<Entry> fEntries;
    std::unordered_multimap<CFHashCode, size_t> fIndex;
};

// Callbacks shared by the CF-type collections.
const void* CFTypeRetainCallBack(CFAllocatorRef, const void* value);
void CFTypeReleaseCallBack(CFAllocatorRef, const void* value);
Boolean CFTypeEqualCallBack(const void* a, const void* b);
CFHashCode CFTypeHashCallBack(const void* value);
CFStringRef CFTypeCopyDescriptionCallBack(const void* value);
const void* CFStringCopyCallBack(CFAllocatorRef, const void* value);
std::string CFDescribeValue(const void* value, CFStringRef (*copyDescription)(const void*));
