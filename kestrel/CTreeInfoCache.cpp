/*
 * Keeps a camera's object tree in memory and answers storage, child and parent queries from it.
 * StartCache checks that the camera offers the tree operation, reads the entry layout, allocates
 * the table and fills it through ReadTree; queries and UpdateCache answer kKTErrNotReady until
 * that has worked. An object's handle is its index in fTable, so a lookup is one array access, and
 * folders and siblings are joined by handles held in the entries. UpdateCache applies the camera's
 * change records to the same table, relinking neighbours through StoreLeaf and Unlink. EndCache
 * drops the table, after which StartCache reads afresh.
 */
#include "kestrel/CTreeInfoCache.h"

#include "kestrel/ktCCameraOperator.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr UInt16 kGetTreeInfoSpec = 0x902C;
constexpr UInt16 kAssociation = 0x3001;
// Room for one whole dataset. A full table's worth of 76-byte entries, 12000 * 76 = 912000 bytes,
// fits in it.
constexpr UInt32 kDatasetRoom = 1024 * 1024;
constexpr UInt32 kTreeVersion = 100;
constexpr UInt32 kStoreNotAvailable = 0x202013;

UInt16 Le16(const UInt8* p) { return endian::ReadLE16(p); }
UInt32 Le32(const UInt8* p) { return endian::ReadLE32(p); }

// One entry from the camera's little-endian bytes (at least 76 of them).
ktTreeEntry Convert(const UInt8* p)
{
    // Zeroed first, so a non-folder keeps childCount and consecutive at 0 and a folder keeps other
    // at 0.
    ktTreeEntry e {};
    e.inUse = Le16(p);
    e.format = Le16(p + 2);
    e.unused = Le16(p + 4);
    e.rootIndex = Le16(p + 6);
    e.handle = Le32(p + 8);
    e.parent = Le32(p + 12);
    e.previous = Le32(p + 16);
    e.next = Le32(p + 20);
    e.firstChild = Le32(p + 24);
    e.storageID = Le32(p + 28);
    memcpy(e.name, p + 32, 13);
    // The camera's thirteenth name byte is overwritten, so the name is terminated whatever was
    // sent.
    e.name[12] = 0;
    e.byte45 = p[45];
    e.value48 = Le32(p + 48);
    e.value52 = Le32(p + 52);
    if (e.format == kAssociation) {
        e.childCount = Le16(p + 56);
        e.consecutive = Le16(p + 58);
    } else {
        // The last read ends at 64 + 4 * 2 + 4 = 76, exactly the smallest entry accepted.
        for (int i = 0; i < 3; ++i)
            e.other[i] = Le32(p + 64 + 4 * i);
    }
    return e;
}

// Whether the raw DeviceInfo lists the operation; every read is bounded by the dataset.
bool ListsOperation(const UInt8* d, UInt32 size, UInt16 code)
{
    // Skips the three fixed fields ahead of the description, 8 bytes. With an empty description,
    // d[8] is 0, the operation count is then at 8 + 1 + 2 = 11 and the first code at 15.
    UInt32 at = 2 + 4 + 2;
    if (at >= size)
        return false;
    // The string is one length byte followed by that many two-byte characters.
    at += 1 + 2 * UInt32(d[at]);  // the vendor extension description
    at += 2;                      // the functional mode
    if (at + 4 > size)
        return false;
    UInt32 count = Le32(d + at);
    at += 4;
    // The count comes from the camera, so the loop also stops where the dataset ends.
    for (UInt32 i = 0; i < count && at + 2 <= size; ++i, at += 2) {
        if (Le16(d + at) == code)
            return true;
    }
    return false;
}

} // namespace

CTreeInfoCache::~CTreeInfoCache() = default;

UInt32 CTreeInfoCache::StartCache()
{
    if (!fCamera)
        return kKTErrBadArgument;
    // A built table is kept and not read again; call EndCache first to force a new read.
    if (fTable)
        return 0;
    std::vector<UInt8> info(kDatasetRoom);
    UInt32 size = kDatasetRoom;
    if (UInt32 err = fCamera->GetDeviceInfo(&size, info.data()))
        return err;
    // The returned size is capped at the buffer's, since the scan trusts it as its bound.
    if (!ListsOperation(info.data(), std::min(size, kDatasetRoom), kGetTreeInfoSpec))
        return kKTErrNotSupported;
    UInt8 shape[12] = {};
    size = sizeof shape;
    if (UInt32 err = fCamera->PTPGetTreeInfoSpec(&size, shape))
        return err;
    if (size < sizeof shape)
        return kKTErrCheck;
    fEntrySize = Le32(shape);
    fReportedCount = Le32(shape + 4);
    fVersion = Le32(shape + 8);
    if (fVersion != kTreeVersion)
        return kKTErrNoMemory;
    // Entries are read as 76-byte records: a camera's larger entries are read by their first
    // 76 bytes, smaller ones (or none at all) cannot be read.
    if (fEntrySize < kEntrySize || fEntrySize > kDatasetRoom)
        return kKTErrCheck;
    fTable.reset(new (std::nothrow) ktTreeEntry[kMaxEntries]());
    if (!fTable)
        return kKTErrNoMemory;
    UInt32 err = ReadTree();
    // Without a table Built() stays false, and a later StartCache begins again instead of
    // returning early.
    if (err)
        fTable.reset();
    return err;
}

// Fills the table from one dataset. Needs fTable allocated and fEntrySize already checked, as it
// divides by it. The camera is asked before anything is cleared, so a failed read leaves the old
// entries as they were.
UInt32 CTreeInfoCache::ReadTree()
{
    std::vector<UInt8> tree(kDatasetRoom);
    UInt32 size = kDatasetRoom;
    if (UInt32 err = fCamera->PTPGetTreeInfo(&size, tree.data()))
        return err;
    size = std::min(size, kDatasetRoom);
    memset(fTable.get(), 0, sizeof(ktTreeEntry) * kMaxEntries);
    // Only whole entries count: 1000 bytes of 80-byte entries give 12. A full 1 MiB of 76-byte
    // entries would give 13797 and is capped at 12000. Records are counted whether or not they are
    // in use.
    fCount = std::min(size / fEntrySize, kMaxEntries);
    // The step is the camera's entry size, not 76, so with 80-byte entries the third one starts at
    // byte 160.
    for (UInt32 i = 0; i < fCount; ++i)
        fTable[i] = Convert(tree.data() + size_t(i) * fEntrySize);
    return 0;
}

UInt32 CTreeInfoCache::EndCache()
{
    fTable.reset();
    fCount = 0;
    return 0;
}

// Replaces one entry with the camera's current record. The caller must have checked the handle and
// the table; on failure the old entry stays.
UInt32 CTreeInfoCache::StoreLeaf(UInt32 handle)
{
    UInt8 leaf[kEntrySize] = {};
    UInt32 size = sizeof leaf;
    if (UInt32 err = fCamera->PTPGetLeafInfo(handle, &size, leaf))
        return err;
    if (size < kEntrySize)
        return kKTErrCheck;
    fTable[handle] = Convert(leaf);
    return 0;
}

// Takes an entry out of its sibling list and its parent's count. The entry's own links stay in
// place, but inUse 0 hides it from lookups.
void CTreeInfoCache::Unlink(UInt32 h)
{
    ktTreeEntry& e = fTable[h];
    e.inUse = 0;
    if (fCount)
        --fCount;
    ktTreeEntry* parent = Valid(e.parent) ? &fTable[e.parent] : nullptr;
    ktTreeEntry* previous = Valid(e.previous) ? &fTable[e.previous] : nullptr;
    ktTreeEntry* next = Valid(e.next) ? &fTable[e.next] : nullptr;
    if (parent) {
        if (parent->childCount)
            --parent->childCount;
        // The children no longer fill an unbroken run of handles, so Children must follow the
        // links from now on.
        parent->consecutive = 0;
    }
    if (!previous && !next) {
        if (parent)
            parent->firstChild = kNone;
    } else if (previous && !next) {
        previous->next = kNone;
    } else if (!previous && next) {
        if (parent)
            parent->firstChild = e.next;
        next->previous = kNone;
    } else {
        // Removing 11 from 10, 11, 12 sets the next of 10 to 12 and the previous of 12 to 10.
        previous->next = e.next;
        next->previous = e.previous;
    }
}

// The list is a 4-byte count, then 6-byte records of handle (4) and code (2); record 1 has its
// handle at byte 10 and its code at 14. Fields are copied out because they need not be aligned.
// Records are applied in order, and those before a failing one stay applied.
UInt32 CTreeInfoCache::UpdateCache(const UInt8* list)
{
    if (!list)
        return kKTErrBadArgument;
    if (!fTable)
        return kKTErrNotReady;
    UInt32 count;
    memcpy(&count, list, 4);
    UInt32 answer = 0;
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 handle;
        UInt16 code;
        memcpy(&handle, list + 4 + 6 * size_t(i), 4);
        memcpy(&code, list + 8 + 6 * size_t(i), 2);
        if (!Valid(handle))
            return kKTErrBadHandle;
        switch (code) {
        case 0x4002: {
            // An object already in the table is not linked or counted twice.
            if (fTable[handle].inUse)
                break;
            if (UInt32 err = StoreLeaf(handle))
                return err;
            ktTreeEntry& e = fTable[handle];
            ktTreeEntry* parent = Valid(e.parent) ? &fTable[e.parent] : nullptr;
            if (parent) {
                parent->consecutive = 0;
                ++parent->childCount;
            }
            // Linked only to neighbours the table holds; without a previous one the object is
            // its parent's first child (the folder may have been empty).
            if (Valid(e.previous) && e.previous != handle && fTable[e.previous].inUse)
                fTable[e.previous].next = handle;
            else if (parent && e.parent != handle)
                parent->firstChild = handle;
            if (Valid(e.next) && e.next != handle && fTable[e.next].inUse)
                fTable[e.next].previous = handle;
            ++fCount;
            answer = 0;
            break;
        }
        case 0x4003:
            if (fTable[handle].inUse)
                Unlink(handle);
            break;
        case 0x4004:
            // Rereads the whole tree, replacing whatever the earlier records changed.
            answer = ReadTree();
            break;
        case 0x4005:
            memset(fTable.get(), 0, sizeof(ktTreeEntry) * kMaxEntries);
            fCount = 0;
            break;
        case 0x4007:
            // Refreshes the entry; if the camera fails to give it, the old one stays and the
            // update goes on.
            StoreLeaf(handle);
            break;
        default:
            break;
        }
    }
    return answer;
}

// Writes a count followed by the storage IDs, at most two, so the array needs up to 12 bytes;
// *size is only written. One storage gives count 1 and size 8.
UInt32 CTreeInfoCache::GetStorageIDsFromCache(UInt32* size, UInt8* array)
{
    if (!fTable)
        return kKTErrNotReady;
    if (!array || !size)
        return kKTErrBadArgument;
    UInt32 count = 0;
    for (UInt32 i = 0; i < 2; ++i) {
        const ktTreeEntry& e = fTable[i];
        // Roots are expected at the front, so the first entry that is not one ends the list.
        if (e.inUse != 1 || e.format != 0)
            break;
        memcpy(array + 4 + 4 * count, &e.storageID, 4);
        ++count;
    }
    memcpy(array, &count, 4);
    *size = 4 + 4 * count;
    return count ? 0 : kStoreNotAvailable;
}

// Follows the next links from first. On an error, out keeps the handles gathered so far.
UInt32 CTreeInfoCache::Walk(UInt32 first, std::vector<UInt32>* out) const
{
    std::vector<bool> seen(kMaxEntries, false);
    for (UInt32 at = first; at != kNone; at = fTable[at].next) {
        if (!Valid(at) || seen[at])
            return kKTErrCheck;
        seen[at] = true;
        out->push_back(at);
    }
    return 0;
}

UInt32 CTreeInfoCache::Children(const ktTreeEntry& parent, std::vector<UInt32>* out) const
{
    if (parent.consecutive && parent.firstChild != kNone) {
        // Subtracting from the limit cannot wrap, as an addition could. From firstChild 11998, two
        // children fit and three do not.
        if (!Valid(parent.firstChild) || UInt32(parent.childCount) > kMaxEntries - parent.firstChild)
            return kKTErrCheck;
        for (UInt32 i = 0; i < parent.childCount; ++i)
            out->push_back(parent.firstChild + i);
        return 0;
    }
    return Walk(parent.firstChild, out);
}

// Lists one object, a folder's children or a storage's top level: object wins over parent, and
// parent over storageID. With all three 0 the list is empty.
UInt32 CTreeInfoCache::GetObjectInfoExFromCache(UInt32 storageID, UInt32 parent, UInt32 object, void* context,
    KTObjectInfoCallback callback, ktObjectInfo** entries)
{
    if (!fTable)
        return kKTErrNotReady;
    if (!callback || !entries)
        return kKTErrBadArgument;
    if ((parent != 0 && !Valid(parent)) || (object != 0 && !Valid(object)))
        return kKTErrBadHandle;
    // An entry answers for a handle only if it is in use and carries that same handle.
    auto named = [&](UInt32 h) { return fTable[h].inUse && fTable[h].handle == h; };
    std::vector<UInt32> list;
    if (object) {
        if (!named(object))
            return kKTErrBadHandle;
        list.push_back(object);
    } else if (parent) {
        if (!named(parent))
            return kKTErrBadHandle;
        if (UInt32 err = Children(fTable[parent], &list))
            return err;
    } else if (storageID) {
        UInt32 root = 0;
        for (UInt32 i = 0; i < 5; ++i) {
            if (fTable[i].storageID == storageID) {
                root = fTable[i].rootIndex;
                break;
            }
        }
        if (!Valid(root))
            return kKTErrCheck;
        if (UInt32 err = Walk(fTable[root].firstChild, &list))
            return err;
    }
    UInt32 count = UInt32(list.size());
    UInt32 unused = 0;
    // Told the count before *entries is read, so the callback can allocate the array and set the
    // pointer. A nonzero answer stops the call and is returned.
    if (UInt32 answer = callback(context, count, &unused))
        return answer;
    if (count == 0)
        return 0;
    ktObjectInfo* out = *entries;
    if (!out)
        return kKTErrBadArgument;
    for (UInt32 i = 0; i < count; ++i) {
        const ktTreeEntry& e = fTable[list[i]];
        ktObjectInfo info {};
        // Only the first record carries the total; the rest hold 0.
        info.count = i == 0 ? count : 0;
        info.handle = e.handle;
        info.format = e.format;
        info.byte45 = e.byte45;
        info.value48 = e.value48;
        info.value52 = e.value52;
        // Names longer than the nine characters that fit are cut there.
        memcpy(info.name, e.name, strnlen(e.name, sizeof info.name - 1));
        memcpy(&out[i], &info, sizeof info);
    }
    return 0;
}

UInt32 CTreeInfoCache::GetParentObjectHandleFromCache(UInt32 object, UInt32* parent)
{
    if (!fTable)
        return kKTErrNotReady;
    if (!parent)
        return kKTErrBadArgument;
    // A top entry whose parent is kNone has no parent to give and is refused like an unknown
    // handle.
    if (!Valid(object) || !fTable[object].inUse || fTable[object].handle != object || fTable[object].parent == kNone)
        return kKTErrBadHandle;
    *parent = fTable[object].parent;
    return 0;
}
