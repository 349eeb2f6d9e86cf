// The camera's whole object tree from the maker's tree dataset, kept in a table indexed by object
// handle so that storage lists, child lists and parents are answered without the camera. Every
// index and link in the table came from the camera: each is checked before it is followed, and
// a walk that comes back to an entry it has seen ends with kKTErrCheck.
#pragma once

#include "kestrel/KTLTypes.h"

#include <cstddef>
#include <memory>
#include <vector>

class ktCCameraOperator;

// One entry of the tree dataset in host order, laid out as the camera sends it.
struct ktTreeEntry {
    UInt16 inUse;
    UInt16 format;  // 0 for a storage's root entry, 0x3001 for a folder
    UInt16 unused;
    UInt16 rootIndex;  // a root entry's own index
    UInt32 handle;
    UInt32 parent;
    UInt32 previous;
    UInt32 next;
    UInt32 firstChild;
    UInt32 storageID;
    char name[13];
    UInt8 byte45;
    UInt8 pad[2];
    UInt32 value48;
    UInt32 value52;
    UInt16 childCount;  // folders
    UInt16 consecutive;  // folders: children at firstChild, firstChild + 1, ...
    UInt8 pad2[4];
    UInt32 other[3];  // other objects
};
static_assert(sizeof(ktTreeEntry) == 76);
static_assert(offsetof(ktTreeEntry, byte45) == 45 && offsetof(ktTreeEntry, value48) == 48);
static_assert(offsetof(ktTreeEntry, childCount) == 56 && offsetof(ktTreeEntry, other) == 64);

class CTreeInfoCache {
public:
    static constexpr UInt32 kMaxEntries = 12000;
    static constexpr UInt32 kEntrySize = 76;
    static constexpr UInt32 kNone = 0xFFFFFFFF;

    explicit CTreeInfoCache(ktCCameraOperator* camera) : fCamera(camera) {}
    ~CTreeInfoCache();

    UInt32 StartCache();
    UInt32 EndCache();
    UInt32 UpdateCache(const UInt8* list);
    UInt32 GetStorageIDsFromCache(UInt32* size, UInt8* array);
    UInt32 GetObjectInfoExFromCache(UInt32 storageID, UInt32 parent, UInt32 object, void* context,
        KTObjectInfoCallback callback, ktObjectInfo** entries);
    UInt32 GetParentObjectHandleFromCache(UInt32 object, UInt32* parent);

    bool Built() const { return fTable != nullptr; }
    UInt32 EntryCount() const { return fCount; }

private:
    UInt32 ReadTree();
    UInt32 StoreLeaf(UInt32 handle);
    void Unlink(UInt32 handle);
    // The handles of a list, in order; kKTErrCheck for a link outside the table or a cycle.
    UInt32 Walk(UInt32 first, std::vector<UInt32>* out) const;
    UInt32 Children(const ktTreeEntry& parent, std::vector<UInt32>* out) const;
    bool Valid(UInt32 index) const { return index < kMaxEntries; }

    ktCCameraOperator* fCamera;
    std::unique_ptr<ktTreeEntry[]> fTable;
    UInt32 fEntrySize = 0;
    UInt32 fReportedCount = 0;
    UInt32 fVersion = 0;
    UInt32 fCount = 0;
};
