// Validation of SDK handles by their magic, and the table that turns the SDK's own objects
// into 32-bit IDs wherever a record that crosses the library boundary has a 32-bit field
// for them (pointers no longer fit there).
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <unordered_map>

vkResult NSDKU_IsValidvkHandle(vkHandle handle, OSType magic);
vkResult NSDKU_IsValidvkEnumHandle(vkEnumHandle handle, OSType magic);
vkResult NSDKU_IsValidvkHSource(vkHSource handle);

// Clears the magic before the record's memory goes, so a stale handle is refused.
void NSDKU_ClearMagic(void* record);

class VKHandleTable {
public:
    // A new ID, never 0, not in use; 0 when the object is null.
    UInt32 Register(void* object);
    // The object of an ID, or nullptr for 0, a removed or an unknown ID.
    void* Lookup(UInt32 id) const;
    void Remove(UInt32 id);
    size_t Count() const { return fObjects.size(); }

private:
    std::unordered_map<UInt32, void*> fObjects;
    UInt32 fNext = 1;
};
