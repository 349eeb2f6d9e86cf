// The SDK's memory: the one work buffer, the address lists through which an open source owns
// its blocks, and the temporary-memory records of the transfers.
#pragma once

#include "VKSDK_Source/VKSDK.h"

inline constexpr UInt32 kSDKBufferSize = 512000;

OSErr InitSDKMemory();
void TermSDKMemory();
Ptr GetSDKBuffer(UInt32* size);

// Address lists hold one pointer-sized slot per block (a slot of 0 is free).
Handle NewSDKMemory();
void FreeNewSDKMemory(Handle list);
OSErr AddAdress(Handle list, void* address);
OSErr RemoveAdress(Handle list, void* address);
UInt32 GetAdressCount(Handle list);
void* GetAdress(Handle list, UInt32 index);

UInt8 IsHandleLock(Handle handle);

struct TempMemory {
    Handle handle;
    UInt32 size;
    UInt8 fromTemporary;
    UInt8 locked;
};

TempMemory* NewTempMemory(UInt32 minimum);
void FreeTempMemory(TempMemory* record);
void HandleLock(TempMemory* record);
void HandleUnlock(TempMemory* record);

// The free-block figures that NewTempMemory sizes its block from. A process has no single
// "largest free block" here, so they are settings: by default 17 MiB of application heap
// (a 16 MiB block) and no temporary memory.
void NSDKU_SetFreeBlockSizes(UInt32 applicationHeap, UInt32 temporaryMemory);
