/*
 * Tells live SDK records from stale or foreign ones by the magic in their first word, and gives
 * object pointers 32-bit IDs through a map.
 */
#include "VKSDK_Source/VKHandles.h"

#include "VKSDK_Source/VKErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace {

OSType FirstWord(const void* record) {
    OSType magic;
    std::memcpy(&magic, record, sizeof magic);
    return magic;
}

} // namespace

vkResult NSDKU_IsValidvkHandle(vkHandle handle, OSType magic) {
    if (!handle)
        return kVKErrNullHandle;
    return FirstWord(handle) == magic ? 0 : kVKErrInvalidArgument;
}

vkResult NSDKU_IsValidvkEnumHandle(vkEnumHandle handle, OSType magic) {
    if (!handle || !*handle)
        return kVKErrNullHandle;
    // A block too small to hold a magic is refused before anything is read from it.
    if (GetHandleSize(handle) < Size(sizeof(OSType)))
        return kVKErrInvalidArgument;
    return FirstWord(*handle) == magic ? 0 : kVKErrInvalidArgument;
}

vkResult NSDKU_IsValidvkHSource(vkHSource handle) { return NSDKU_IsValidvkEnumHandle(handle, kVKMagicSource); }

void NSDKU_ClearMagic(void* record) {
    if (record)
        std::memset(record, 0, sizeof(OSType));
}

UInt32 VKHandleTable::Register(void* object) {
    if (!object)
        return 0;
    // The counter wraps to 0 after 0xFFFFFFFF, so 0 and IDs still registered are stepped over. A
    // removed ID comes back only after such a wrap.
    while (fNext == 0 || fObjects.count(fNext))
        ++fNext;
    UInt32 id = fNext++;
    fObjects.emplace(id, object);
    return id;
}

void* VKHandleTable::Lookup(UInt32 id) const {
    auto it = fObjects.find(id);
    return it == fObjects.end() ? nullptr : it->second;
}

void VKHandleTable::Remove(UInt32 id) { fObjects.erase(id); }
