/*
 * Lets a client list the camera's customize items and sets, and read or edit the items of a set.
 * Two things are kept in the source record: the specification with its item list, and one local
 * copy per set, fetched on first use. Reads and edits work on that copy alone;
 * VKFlashMCCustomItemData sends it to the camera and then drops it. An edit that needs more room
 * lays the whole set out again in a new block, so pointers into the old one end there.
 * Enumerations are separate heap blocks, recognised by their magic and freed by their release
 * calls.
 */
#include "VKSDK_Source/VKCustomize.h"

#include "VKSDK_Source/PTPCustomize.h"
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKSource.h"

#include "ptp/PTPCodes.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The most item records the camera's list can hold in one answer.
constexpr UInt32 kMaxCustomizeItems = kPTPSharedRoom / 16;

// The source's last specification and item list, in one block.
struct SpecState {
    UInt32 spec[5];
    UInt32 response;
    UInt32 itemCount;
    // itemCount records of four words follow.
    UInt32* Item(UInt32 i) { return reinterpret_cast<UInt32*>(this + 1) + 4 * size_t(i); }
    const UInt32* Item(UInt32 i) const { return reinterpret_cast<const UInt32*>(this + 1) + 4 * size_t(i); }
};
// The items share the block with the header, so one free releases both: ten items take 160 bytes
// after the header. Zeroed memory gives unread records defined contents.
SpecState* NewSpecState(UInt32 itemCount) {
    return static_cast<SpecState*>(std::calloc(1, sizeof(SpecState) + 16 * size_t(itemCount)));
}

// A set's local copy: the header and its data in one block, so closing the source frees both.
struct SetCache {
    UInt32 customizeID;
    UInt32 zero;
    UInt32 size;
    UInt8* data;  // just after the header
    UInt32 size2;
};
// The size is recorded twice, and data points into the same block, so the copy must not be moved
// or resized with realloc without setting data again.
SetCache* NewSetCache(UInt32 customizeID, UInt32 size) {
    auto* cache = static_cast<SetCache*>(std::calloc(1, sizeof(SetCache) + std::max<size_t>(size, 1)));
    if (cache) {
        cache->customizeID = customizeID;
        cache->size = cache->size2 = size;
        cache->data = reinterpret_cast<UInt8*>(cache + 1);
    }
    return cache;
}

// The list is copied at reset, so a later reading of the source's list does not disturb a running
// enumeration.
struct CapEnum {
    OSType magic;
    UInt32 position;
    UInt32 count;
    UInt32 spec[5];
    vkHSource source;
    // The enumeration's own copy of the list follows: count records of four words.
    UInt32* Item(UInt32 i) { return reinterpret_cast<UInt32*>(this + 1) + 4 * size_t(i); }
};
// Magic, position and count must stay first and in the same order as in CapEnum, because CountOf
// reads the count of either kind through this type.
struct NumberEnum {
    OSType magic;
    UInt32 position;
    UInt32 count;
    vkHSource source;
};

// Holds the source's handle locked for a scope, so that pointers and references into its record
// stay valid while memory is allocated or the camera is called. The former state is put back
// rather than simply unlocked, which lets locks nest.
class SourceLock {
public:
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    VKSourceRecord* operator->() const { return reinterpret_cast<VKSourceRecord*>(*fSource); }
    // A source without a session of its own works on the library's shared block.
    PTPSession* Session() const { return (*this)->session ? (*this)->session : &gPTPBlock; }

private:
    vkHSource fSource;
    SInt8 fState;
};

vkResult CheckSource(vkHSource source) {
    // The handle must prove valid before it is dereferenced for the type and port test.
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    const auto* rec = reinterpret_cast<const VKSourceRecord*>(*source);
    return rec->info.SurceType == 2 && rec->info.PortType == 1 ? 0 : kVKErrNotForSource;
}

bool ValidSet(UInt16 set) { return set >= 1 && set <= 4; }

// Item records of a set copy.
UInt32 ItemCount(const SetCache* c) { return CustomizeU16(c->data + 6); }
// A record holds the identifier at byte 0, the data offset at 2, the size at 6 and the name from
// 10. The offset counts from the start of the set's data, not from the record.
UInt8* Record(const SetCache* c, UInt32 i) { return c->data + kCustomizeHeaderSize + kCustomizeRecordSize * i; }
UInt16 RecordID(const UInt8* r) { return CustomizeU16(r); }
UInt32 RecordOffset(const UInt8* r) { return CustomizeU32(r + 2); }
UInt32 RecordSize(const UInt8* r) { return CustomizeU32(r + 6); }

// Answers the index of the first record with this identifier, or -1. An index is good only until a
// record is inserted.
SInt32 FindItem(const SetCache* c, UInt16 id) {
    for (UInt32 i = 0; i < ItemCount(c); ++i)
        if (RecordID(Record(c, i)) == id)
            return SInt32(i);
    return -1;
}

// The caller must hold the lock for as long as it uses the slot. Once filled, the slot is used
// without asking the camera again, so it also carries edits not yet sent.
vkResult EnsureSet(const SourceLock& rec, UInt16 set, SetCache** out) {
    void*& slot = rec->customize[set - 1];
    if (!slot) {
        UInt32 size = 0;
        UInt8* data = nullptr;
        vkResult r = GetCustomizeDataFull_Operation(rec.Session(), ConvertSetNoToCustomizeID(set), &size, &data);
        if (r)
            return r;
        SetCache* cache = NewSetCache(ConvertSetNoToCustomizeID(set), size);
        if (!cache) {
            std::free(data);
            return kVKErrMemoryFull;
        }
        // The operation's buffer belongs to this function, which copies it behind the header and
        // frees it, also when the copy cannot be allocated.
        std::memcpy(cache->data, data, size);
        std::free(data);
        slot = cache;
    }
    *out = static_cast<SetCache*>(slot);
    return 0;
}

// The set laid out again: a new record (identifier `insertID`, size 0) put before the first
// item whose identifier is greater when `insert`, the item `grow` given `grownSize` bytes, and
// every item's data placed one after the other from `start` (the end of the record table when
// a record is added, else the first item's offset).
SetCache* Rebuild(const SetCache* c, bool insert, UInt16 insertID, SInt32 grow, UInt32 grownSize) {
    struct Entry {
        const UInt8* record;  // null for the new one
        UInt32 size;
    };
    std::vector<Entry> entries;
    UInt32 n = ItemCount(c);
    bool placed = !insert;
    for (UInt32 i = 0; i < n; ++i) {
        const UInt8* r = Record(c, i);
        // Inserting 5 among 1, 3 and 7 puts it before 7. If no identifier is greater, the new
        // record goes to the end.
        if (!placed && RecordID(r) > insertID) {
            entries.push_back({nullptr, 0});
            placed = true;
        }
        entries.push_back({r, SInt32(i) == grow ? grownSize : RecordSize(r)});
    }
    if (!placed)
        entries.push_back({nullptr, 0});
    UInt64 tableEnd = kCustomizeHeaderSize + UInt64(kCustomizeRecordSize) * entries.size();
    UInt64 start = insert || n == 0 ? tableEnd : RecordOffset(Record(c, 0));
    // With data starting at 100 and items of 8 and 4 bytes, growing the first to 12 gives a total
    // of 100 + 12 + 4 = 116 and moves the second item from 108 to 112.
    UInt64 total = start;
    for (const Entry& e : entries)
        total += e.size;
    // Offsets are stored in 32 bits and the item count in 16, so a larger layout could not be
    // recorded.
    if (total > 0xFFFFFFFFu || entries.size() > 0xFFFF)
        return nullptr;
    SetCache* out = NewSetCache(c->customizeID, UInt32(total));
    if (!out)
        return nullptr;
    // The header (and, when nothing is added, whatever lies between the table and the data).
    std::memcpy(out->data, c->data, insert ? kCustomizeHeaderSize : size_t(std::min<UInt64>(start, c->size)));
    SetCustomizeU16(out->data + 6, UInt16(entries.size()));
    UInt64 at = start;
    for (size_t i = 0; i < entries.size(); ++i) {
        UInt8* r = out->data + kCustomizeHeaderSize + kCustomizeRecordSize * i;
        const Entry& e = entries[i];
        if (e.record) {
            std::memcpy(r, e.record, kCustomizeRecordSize);
            // A grown item keeps its old bytes, and the added ones stay zero from the allocation.
            UInt32 keep = std::min(e.size, RecordSize(e.record));
            std::memcpy(out->data + at, c->data + RecordOffset(e.record), keep);
        } else {
            std::memset(r, 0, kCustomizeRecordSize);
            SetCustomizeU16(r, insertID);
        }
        // Offset and size are written after the record was copied, replacing the old position
        // while the name stays.
        SetCustomizeU32(r + 2, UInt32(at));
        SetCustomizeU32(r + 6, e.size);
        at += e.size;
    }
    return out;
}

// Frees the set's old copy, so every pointer to it or its records must be taken again afterwards.
// A null cache empties the slot, and the next EnsureSet fetches the set anew.
void Replace(const SourceLock& rec, UInt16 set, SetCache* cache) {
    std::free(rec->customize[set - 1]);
    rec->customize[set - 1] = cache;
}

// Reads the specification and the item list, and makes them the source's.
vkResult ReadCapabilities(const SourceLock& rec, SpecState** out) {
    PTPSession* s = rec.Session();
    UInt32 spec[5] = {};
    UInt32 response = 0;
    vkResult r = GetCustomizeSpec_Operation(s, spec, &response);
    if (r)
        return r;
    // spec[2] is the item count. The limit is 63956 / 16 = 3997 records, what one answer can hold,
    // and it also bounds the allocation and the loop below.
    if (spec[2] > kMaxCustomizeItems)
        return kVKErrGeneral;
    SpecState* state = NewSpecState(spec[2]);
    if (!state)
        return kVKErrMemoryFull;
    std::memcpy(state->spec, spec, sizeof spec);
    state->response = response;
    state->itemCount = spec[2];
    for (UInt32 i = 0; i < spec[2]; ++i) {
        // The operation takes no index: the session's cursor moves on with each call, so the
        // records must be read in order.
        r = GetCustomizeItemInfo_Operation(s, state->Item(i));
        if (r) {
            std::free(state);
            return r;
        }
    }
    // The source's former list is given up only now, so a failure above leaves it in use.
    std::free(rec->customizeSpec);
    rec->customizeSpec = state;
    *out = state;
    return 0;
}

vkResult EnsureSpec(const SourceLock& rec, SpecState** out) {
    // Unlike ReadCapabilities, this asks the camera only when the source has no list yet.
    if (!rec->customizeSpec) {
        vkResult r = ReadCapabilities(rec, out);
        if (r)
            return r;
    }
    *out = static_cast<SpecState*>(rec->customizeSpec);
    return *out ? 0 : kVKErrMemoryFull;
}

// The magic is checked before the cast, so a handle of another kind gives null and a nonzero
// result.
template <class Record>
Record* CheckedEnum(vkHandle enumeration, OSType magic, vkResult* result) {
    *result = NSDKU_IsValidvkHandle(enumeration, magic);
    return *result ? nullptr : static_cast<Record*>(enumeration);
}

vkResult ReleaseEnum(vkHandle enumeration, OSType magic) {
    vkResult check = NSDKU_IsValidvkHandle(enumeration, magic);
    if (check)
        return check;
    // The magic is wiped before the block is freed, so that the released memory no longer carries
    // a valid mark.
    NSDKU_ClearMagic(enumeration);
    std::free(enumeration);
    return 0;
}

vkResult CountOf(vkHandle enumeration, OSType magic, UInt32* count) {
    vkResult check = NSDKU_IsValidvkHandle(enumeration, magic);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = static_cast<const NumberEnum*>(enumeration)->count;
    return 0;
}

vkResult NumberEnumReset(vkHSource source, OSType magic, vkHandle* enumeration) {
    if (!enumeration)
        return kVKErrInvalidArgument;
    *enumeration = nullptr;
    vkResult check = CheckSource(source);
    if (check)
        return check;
    SourceLock rec(source);
    SpecState* state = nullptr;
    // Any failure to get the list, not only a lack of memory, is answered with kVKErrMemoryFull.
    if (EnsureSpec(rec, &state))
        return kVKErrMemoryFull;
    // The count is fixed here: spec[3] for set numbers, the length of the item list for items.
    auto* e = static_cast<NumberEnum*>(std::calloc(1, sizeof(NumberEnum)));
    if (!e)
        return kVKErrMemoryFull;
    *e = {magic, 0, magic == kVKMagicCustomSetEnum ? state->spec[3] : state->itemCount, source};
    *enumeration = e;
    return 0;
}

} // namespace

VK_EXPORT vkResult VKGetMCCustomCapsBaseInfo(vkHSource source, vkMCCustomBaseInfo* info) {
    try {
        vkResult check = CheckSource(source);
        if (check)
            return check;
        if (!info)
            return kVKErrInvalidArgument;
        SourceLock rec(source);
        PTPSession* s = rec.Session();
        vkResult r = kVKErrNotSupported;
        UInt32 spec[5] = {};
        UInt32 response = 0;
        if (NSDKU_OperationListed(s, ptp::op::GetCustomizeSpec))
            r = GetCustomizeSpec_Operation(s, spec, &response);
        // On failure info->size decides how much is cleared, so the client must set it before the
        // call. On success that field is left alone.
        if (r) {
            // The client's record, as long as it says it is.
            std::memset(info, 0, info->size);
            return r;
        }
        info->specWord0 = UInt16(spec[0]);
        info->setCount = UInt16(spec[3]);
        info->itemCount = UInt16(spec[2]);
        info->specWord4 = UInt16(spec[4]);
        info->nameRoom = 32;
        info->response = response;
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumMCCustomCapReset(vkHSource source, vkHandle* enumeration) {
    try {
        if (!enumeration)
            return kVKErrInvalidArgument;
        *enumeration = nullptr;
        vkResult check = CheckSource(source);
        if (check)
            return check;
        SourceLock rec(source);
        SpecState* state = nullptr;
        // The camera is asked each time, and the new list also replaces the one the source keeps.
        vkResult r = ReadCapabilities(rec, &state);
        if (r)
            return r;
        auto* e = static_cast<CapEnum*>(std::calloc(1, sizeof(CapEnum) + 16 * size_t(state->itemCount)));
        if (!e)
            return kVKErrMemoryFull;
        e->magic = kVKMagicCustomCapEnum;
        e->count = state->itemCount;
        std::memcpy(e->spec, state->spec, sizeof e->spec);
        e->source = source;
        std::memcpy(e->Item(0), state->Item(0), 16 * size_t(state->itemCount));
        *enumeration = e;
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumMCCustomCapNext(vkHandle enumeration, vkMCCustomCapEntry* entry) {
    vkResult check;
    auto* e = CheckedEnum<CapEnum>(enumeration, kVKMagicCustomCapEnum, &check);
    if (!e)
        return check;
    if (!entry)
        return kVKErrInvalidArgument;
    // Reaching the end rewinds: with two items the calls give the first, the second,
    // kVKErrEnumEnd, then the first again.
    if (e->position >= e->count) {
        e->position = 0;
        return kVKErrEnumEnd;
    }
    const UInt32* item = e->Item(e->position++);
    vkMCCustomCapEntry out{UInt16(item[0]), item[1], item[2], UInt16(item[3]), 32};
    std::memcpy(entry, &out, sizeof out);
    return 0;
}

VK_EXPORT vkResult VKGetMCCustomCapCount(vkHandle enumeration, UInt32* count) {
    return CountOf(enumeration, kVKMagicCustomCapEnum, count);
}
VK_EXPORT vkResult VKEnumMCCustomCapRelease(vkHandle enumeration) {
    return ReleaseEnum(enumeration, kVKMagicCustomCapEnum);
}

VK_EXPORT vkResult VKEnumMCCustomSetNumberReset(vkHSource source, vkHandle* enumeration) {
    try {
        return NumberEnumReset(source, kVKMagicCustomSetEnum, enumeration);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumMCCustomSetNumberNext(vkHandle enumeration, UInt16* setNumber) {
    vkResult check;
    auto* e = CheckedEnum<NumberEnum>(enumeration, kVKMagicCustomSetEnum, &check);
    if (!e)
        return check;
    if (!setNumber)
        return kVKErrInvalidArgument;
    // Numbers start at 2, so a count of 3 gives 2, 3 and 4 before the end. Set 1 is not listed,
    // though the data calls accept it.
    if (e->position >= e->count) {
        e->position = 0;
        return kVKErrEnumEnd;
    }
    *setNumber = UInt16(e->position++ + 2);
    return 0;
}

VK_EXPORT vkResult VKGetMCCustomSetNumberCount(vkHandle enumeration, UInt32* count) {
    return CountOf(enumeration, kVKMagicCustomSetEnum, count);
}
VK_EXPORT vkResult VKEnumMCCustomSetNumberRelease(vkHandle enumeration) {
    return ReleaseEnum(enumeration, kVKMagicCustomSetEnum);
}

VK_EXPORT vkResult VKEnumMCCustomItemDataReset(vkHSource source, UInt32 unused, vkHandle* enumeration) {
    (void)unused;
    try {
        return NumberEnumReset(source, kVKMagicCustomItemEnum, enumeration);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumMCCustomItemDataNext(vkHandle enumeration, UInt16* itemID) {
    vkResult check;
    auto* e = CheckedEnum<NumberEnum>(enumeration, kVKMagicCustomItemEnum, &check);
    if (!e)
        return check;
    if (!itemID)
        return kVKErrInvalidArgument;
    // The enumeration holds only the source's handle, and the source may have been closed since
    // the reset.
    check = NSDKU_IsValidvkHSource(e->source);
    if (check)
        return check;
    SourceLock rec(e->source);
    const auto* state = static_cast<const SpecState*>(rec->customizeSpec);
    // The source's list may have been read again since, and be shorter now.
    if (e->position >= e->count || !state || e->position >= state->itemCount) {
        e->position = 0;
        return kVKErrEnumEnd;
    }
    *itemID = UInt16(state->Item(e->position++)[0]);
    return 0;
}

VK_EXPORT vkResult VKGetMCCustomItemDataCount(vkHandle enumeration, UInt32* count) {
    return CountOf(enumeration, kVKMagicCustomItemEnum, count);
}
VK_EXPORT vkResult VKEnumMCCustomItemDataRelease(vkHandle enumeration) {
    return ReleaseEnum(enumeration, kVKMagicCustomItemEnum);
}

VK_EXPORT vkResult VKGetMCCustomItemData(vkHSource source, UInt16 setNumber, UInt16 itemID, UInt32* size,
    const vkStgMedium* medium, UInt32 nameRoom, char* name) {
    try {
        vkResult check = CheckSource(source);
        if (check)
            return check;
        if (!ValidSet(setNumber))
            return kVKErrInvalidArgument;
        SourceLock rec(source);
        SetCache* c = nullptr;
        vkResult r = EnsureSet(rec, setNumber, &c);
        if (r)
            return r;
        // *size is output only. Zeroing it first lets a client tell a missing item, which is
        // answered with success, from one that has data.
        if (size)
            *size = 0;
        SInt32 at = FindItem(c, itemID);
        if (at < 0)
            return 0;
        const UInt8* record = Record(c, UInt32(at));
        // A failed write to the medium does not end the call: size and name are still delivered,
        // and the error is returned at the end.
        if (medium)
            r = WriteStgMedium(c->data + RecordOffset(record), RecordSize(record), medium);
        if (size)
            *size = RecordSize(record);
        if (nameRoom && name) {
            const char* itemName = reinterpret_cast<const char*>(record + 10);
            UInt32 length = UInt32(strnlen(itemName, kCustomizeItemNameSize));
            // A name of 12 characters with room for 8 is delivered as 7 characters and a
            // terminator, with kVKErrInvalidArgument unless an earlier error stands.
            if (length < nameRoom) {
                std::memcpy(name, itemName, length);
                name[length] = 0;
            } else {
                std::memcpy(name, itemName, nameRoom - 1);
                name[nameRoom - 1] = 0;
                if (!r)
                    r = kVKErrInvalidArgument;
            }
        }
        return r;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKSetMCCustomItemData(vkHSource source, UInt16 setNumber, UInt16 itemID, UInt32 size,
    const vkStgMedium* medium, UInt32 nameLength, const char* name) {
    try {
        vkResult check = CheckSource(source);
        if (check)
            return check;
        if (!ValidSet(setNumber))
            return kVKErrInvalidArgument;
        SourceLock rec(source);
        SetCache* c = nullptr;
        vkResult r = EnsureSet(rec, setNumber, &c);
        if (r)
            return r;
        SInt32 at = FindItem(c, itemID);
        // An unknown item is added empty, in identifier order. Its index is then looked up again,
        // because the insertion decides where it lands.
        if (at < 0) {
            SetCache* grown = Rebuild(c, true, itemID, -1, 0);
            if (!grown)
                return kVKErrMemoryFull;
            Replace(rec, setNumber, grown);
            c = grown;
            at = FindItem(c, itemID);
        }
        if (size == 0) {
            SetCustomizeU32(Record(c, UInt32(at)) + 6, 0);
        } else {
            // Only growth needs a new layout. An item cut from 10 bytes to 6 stays in place, but a
            // later 8 rebuilds the set, since the recorded size is now 6.
            if (RecordSize(Record(c, UInt32(at))) < size) {
                SetCache* grown = Rebuild(c, false, 0, at, size);
                if (!grown)
                    return kVKErrInvalidArgument;
                Replace(rec, setNumber, grown);
                c = grown;
            }
            // The record is taken anew because a rebuild may have replaced the block; the index
            // still holds, as growing keeps the order.
            UInt8* record = Record(c, UInt32(at));
            r = ReadStgMedium(c->data + RecordOffset(record), size, medium);
            // After a failed read the item's bytes may be partly overwritten, so it is recorded as
            // empty.
            SetCustomizeU32(record + 6, r ? 0 : size);
            if (r)
                return r;
        }
        if (name && nameLength) {
            size_t length = std::strlen(name);
            // nameLength counts the terminator, so "ABC" needs 4. The data is already stored by
            // now, and a mismatch does not undo it.
            if (nameLength != length + 1)
                return kVKErrInvalidArgument;
            char* field = reinterpret_cast<char*>(Record(c, UInt32(at)) + 10);
            // The whole field is cleared and at most its size less one is copied, which keeps the
            // stored name terminated.
            std::memset(field, 0, kCustomizeItemNameSize);
            std::memcpy(field, name, std::min<size_t>(length, kCustomizeItemNameSize - 1));
        }
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKFlashMCCustomItemData(vkHSource source, UInt16 setNumber) {
    try {
        vkResult check = NSDKU_IsValidvkHSource(source);
        if (check)
            return check;
        if (!ValidSet(setNumber))
            return kVKErrInvalidArgument;
        SourceLock rec(source);
        auto* c = static_cast<SetCache*>(rec->customize[setNumber - 1]);
        // Only a set already loaded by a data call can be sent; this does not fetch one.
        if (!c)
            return kVKErrInvalidArgument;
        vkResult r = CheckSource(source);
        if (!r) {
            // The set goes out as a single piece: offset 0 and a piece as long as the whole.
            UInt32 offset = 0, piece = c->size;
            r = SetCustomizeData_Operation(rec.Session(), UInt8(c->customizeID), c->size, &offset, &piece, c->data);
        }
        // The copy is dropped whether or not sending worked, so after a failure the edits are gone
        // and the next data call reads the camera's set.
        Replace(rec, setNumber, nullptr);
        return r;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKGetMCCustomSetName(vkHSource source, UInt16 setNumber, UInt32 room, char* name) {
    vkResult check = CheckSource(source);
    if (check)
        return check;
    if (!ValidSet(setNumber) || !name)
        return kVKErrInvalidArgument;
    SourceLock rec(source);
    const auto* c = static_cast<const SetCache*>(rec->customize[setNumber - 1]);
    // The name comes from the local copy, so a data call must have loaded the set first.
    if (!c)
        return kVKErrInvalidArgument;
    const char* setName = reinterpret_cast<const char*>(c->data + 10);
    UInt32 length = UInt32(strnlen(setName, kCustomizeSetNameSize));
    // Unlike an item name, a set name is not shortened: five characters need room for 6.
    if (length >= room)
        return kVKErrInvalidArgument;
    std::memcpy(name, setName, length);
    name[length] = 0;
    return 0;
}

VK_EXPORT vkResult VKSetMCCustomSetName(vkHSource source, UInt16 setNumber, UInt32 length, const char* name) {
    vkResult check = CheckSource(source);
    if (check)
        return check;
    // The length is only checked against the field; how much is copied depends on the terminator
    // of name.
    if (!ValidSet(setNumber) || !name || length >= kCustomizeSetNameSize)
        return kVKErrInvalidArgument;
    SourceLock rec(source);
    auto* c = static_cast<SetCache*>(rec->customize[setNumber - 1]);
    if (!c)
        return kVKErrInvalidArgument;
    char* field = reinterpret_cast<char*>(c->data + 10);
    // This changes the local copy only, and the name reaches the camera with
    // VKFlashMCCustomItemData.
    std::memset(field, 0, kCustomizeSetNameSize);
    std::memcpy(field, name, strnlen(name, kCustomizeSetNameSize - 1));
    return 0;
}
