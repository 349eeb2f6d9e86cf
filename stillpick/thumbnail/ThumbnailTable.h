// The thumbnail cache: a direct-mapped table of thumbnail pictures keyed by still index
// modulo the cache size. A later store evicts what shared its slot; nothing else evicts.
#pragma once

#include "quickdraw/QDOffscreen.h"

#include <unordered_map>

class ThumbnailTable {
public:
    ThumbnailTable() = default;
    ~ThumbnailTable();
    ThumbnailTable(const ThumbnailTable&) = delete;
    ThumbnailTable& operator=(const ThumbnailTable&) = delete;

    void Init(long maxSize);
    // The table owns the picture from now on.
    void SetThumbnail(long index, GWorldPtr gworld);
    GWorldPtr GetThumbnail(long index) const;
    long GetKeyValueFromIndex(long index) const;
    // At least one slot (a size of 0 would leave no slot to map to), at most the maximum.
    void SetCacheSize(long size);
    long GetCacheSize() const { return fCacheSize; }
    long GetMaxSize() const { return fMaxSize; }
    void ClearAllThumbnails();
    long GetEntryCount() const { return long(fEntries.size()); }

private:
    struct ThumbnailEntry {
        long index;
        GWorldPtr gworld;
    };
    bool fInitialized = false;
    std::unordered_map<long, ThumbnailEntry> fEntries;
    long fMaxSize = 0;
    long fCacheSize = 0;
};

void ThumbnailTableNotificationCallback(const void* owner, unsigned long code);
