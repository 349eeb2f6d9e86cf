/*
 * Stores thumbnail pictures in slots found by taking the still index modulo the cache size, and
 * owns what it stores. A lookup compares the full index, because several stills share a slot. Once
 * initialised the table also listens for changes of movie, size or rotation and empties itself.
 */
#include "stillpick/thumbnail/ThumbnailTable.h"

#include "library/Foundation/NotificationCenter.h"
#include "stillpick/model/StillpickNotifications.h"

ThumbnailTable::~ThumbnailTable() {
    if (fInitialized)
        gNotificationCenter.RemoveObserver(this);
    ClearAllThumbnails();
}

void ThumbnailTable::Init(long maxSize) {
    fMaxSize = maxSize > 0 ? maxSize : 1;
    fEntries.reserve(size_t(fMaxSize));
    if (!fInitialized)
        gNotificationCenter.AddObserver(this, ThumbnailTableNotificationCallback);
    fInitialized = true;
}

// Until a cache size is set, everything maps to slot 0. A negative index is brought into range: -1
// with 253 slots gives 252.
long ThumbnailTable::GetKeyValueFromIndex(long index) const {
    long size = fCacheSize > 0 ? fCacheSize : 1;
    long key = index % size;
    return key < 0 ? key + size : key;
}

void ThumbnailTable::SetCacheSize(long size) {
    if (size > fMaxSize)
        size = fMaxSize;
    fCacheSize = size < 1 ? 1 : size;
}

void ThumbnailTable::SetThumbnail(long index, GWorldPtr gworld) {
    long key = GetKeyValueFromIndex(index);
    auto found = fEntries.find(key);
    if (found != fEntries.end()) {
        // Storing the same picture again must not dispose of it.
        if (found->second.gworld != gworld)
            DisposeGWorld(found->second.gworld);
        found->second = {index, gworld};
    } else {
        fEntries.emplace(key, ThumbnailEntry{index, gworld});
    }
}

GWorldPtr ThumbnailTable::GetThumbnail(long index) const {
    if (!fInitialized)
        return nullptr;
    auto found = fEntries.find(GetKeyValueFromIndex(index));
    // With 142 slots, stills 0 and 142 share slot 0, so the stored index decides whose picture it
    // is.
    if (found == fEntries.end() || found->second.index != index)
        return nullptr;
    return found->second.gworld;
}

void ThumbnailTable::ClearAllThumbnails() {
    for (auto& [key, entry] : fEntries)
        DisposeGWorld(entry.gworld);
    fEntries.clear();
}

void ThumbnailTableNotificationCallback(const void* owner, unsigned long code) {
    if (code & (kSPQNotificationChangeMovie | kSPQNotificationChangeSize |
                kSPQNotificationChangeRotation))
        const_cast<ThumbnailTable*>(static_cast<const ThumbnailTable*>(owner))->ClearAllThumbnails();
}
