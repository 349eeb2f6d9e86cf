/*
 * Forms the library's flat C-style interface over the device manager and the camera objects.
 * StartKTLib creates the single manager in g_CMngr, which listing devices, creating and destroying
 * cameras and opening or finishing ComMethod channels need, and FinishKTLib deletes it. Calls on a
 * camera turn its handle into a ktCCameraOperator and forward to the method of the same name.
 * Forwarded calls run inside Guard, so exceptions become error codes. A client can also fetch the
 * entry points as a table through GetFunctions, whose slot order is fixed by kSlots.
 */
#include "kestrel/KTLEntry.h"

#include "kestrel/ktCCameraOperator.h"
#include "kestrel/ktCEnumDeviceAndMngr.h"

#include <cstring>
#include <new>
#include <vector>

// Set only once the manager has started, and null again after a successful FinishKTLib, so a null
// test is the test for a started library.
ktCEnumDeviceAndMngr* g_CMngr = nullptr;

namespace {

// Runs a call and turns whatever it throws into an error code, so that no C++ exception crosses
// into the caller. It is noexcept: nothing may leave it by throwing.
template <class F>
UInt32 Guard(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        // Caught ahead of the general handler, so that running out of memory keeps its own code.
        return kKTErrNoMemory;
    } catch (...) {
        return kKTErrCheck;
    }
}

// The position in this array is the interface: clients call by slot number, and GetFunctions hands
// out a prefix of it. New functions therefore go at the end, and reordering would make existing
// clients call the wrong function. The casts erase the signatures, so the compiler cannot notice a
// misplaced one.
void* const kSlots[kKTSlotCount] = {
    reinterpret_cast<void*>(&GetDllsVersion),
    reinterpret_cast<void*>(&StartKTLib),
    reinterpret_cast<void*>(&FinishKTLib),
    reinterpret_cast<void*>(&GetDevice_List),
    reinterpret_cast<void*>(&CreateCameraObject),
    reinterpret_cast<void*>(&DestroyCameraObject),
    reinterpret_cast<void*>(&ConnectCamera),
    reinterpret_cast<void*>(&DisconnectCamera),
    reinterpret_cast<void*>(&GetDeviceInfo),
    reinterpret_cast<void*>(&SetEventCallBack),
    reinterpret_cast<void*>(&ClearEventCallBack),
    reinterpret_cast<void*>(&StartCache),
    reinterpret_cast<void*>(&EndCache),
    reinterpret_cast<void*>(&UpdateCache),
    reinterpret_cast<void*>(&GetStorageIDsFromCache),
    reinterpret_cast<void*>(&GetObjectInfoExFromCache),
    reinterpret_cast<void*>(&GetParentObjectHandleFromCache),
    reinterpret_cast<void*>(&LockDevice),
    reinterpret_cast<void*>(&UnlockDevice),
    reinterpret_cast<void*>(&GetFileData),
    reinterpret_cast<void*>(&SendFileData),
    reinterpret_cast<void*>(&ExecuteOperation),
    reinterpret_cast<void*>(&PTPGetDeviceInfo),
    reinterpret_cast<void*>(&PTPGetStorageIDs),
    reinterpret_cast<void*>(&PTPGetStorageInfo),
    reinterpret_cast<void*>(&PTPGetNumObjects),
    reinterpret_cast<void*>(&PTPGetObjectInfo),
    reinterpret_cast<void*>(&PTPDeleteObject),
    reinterpret_cast<void*>(&PTPFormatStore),
    reinterpret_cast<void*>(&PTPSetObjectProtection),
    reinterpret_cast<void*>(&PTPGetDevicePropDesc),
    reinterpret_cast<void*>(&PTPGetDevicePropValue),
    reinterpret_cast<void*>(&PTPSetDevicePropValue),
    reinterpret_cast<void*>(&PTPGetPartialObjectInfo),
    reinterpret_cast<void*>(&PTPSetObjectArchive),
    reinterpret_cast<void*>(&PTPGetObjectHandleByName),
    reinterpret_cast<void*>(&PTPInitiateReleaseControl),
    reinterpret_cast<void*>(&PTPTerminateReleaseControl),
    reinterpret_cast<void*>(&PTPRC_InitiateViewFinder),
    reinterpret_cast<void*>(&PTPRC_TerminateViewFinder),
    reinterpret_cast<void*>(&PTPRC_DoAeAfAwb),
    reinterpret_cast<void*>(&PTPGetCustomizeSpec),
    reinterpret_cast<void*>(&PTPGetCustomizeItemInfo),
    reinterpret_cast<void*>(&PTPGetCustomizeData),
    reinterpret_cast<void*>(&PTPSetCustomizeData),
    reinterpret_cast<void*>(&PTPRC_FocusLock),
    reinterpret_cast<void*>(&PTPRC_FocusUnlock),
    reinterpret_cast<void*>(&PTPRC_Capture),
    reinterpret_cast<void*>(&PTPGetPartialObjectEx),
    reinterpret_cast<void*>(&PTPSetObjectTime),
    reinterpret_cast<void*>(&PTPRC_GetViewFinderData),
    reinterpret_cast<void*>(&PTPChangeUSBProtocol),
    reinterpret_cast<void*>(&PTPRC_GetChangedReleaseParamesList),
    reinterpret_cast<void*>(&PTPGetObjectInfoEx),
    reinterpret_cast<void*>(&PTPTerminateHaulier),
    reinterpret_cast<void*>(&PTPInitiateHaulierEx2),
    reinterpret_cast<void*>(&PTPHL_GetTargetHandles),
    reinterpret_cast<void*>(&PTPHL_NotifyProgress),
    reinterpret_cast<void*>(&PTPHL_NotifyCancelAccepted),
    reinterpret_cast<void*>(&PTPSetPairingInfo),
    reinterpret_cast<void*>(&PTPGetPairingInfo),
    reinterpret_cast<void*>(&PTPDeletePairingInfo),
    reinterpret_cast<void*>(&ComMethod_StartReceive),
    reinterpret_cast<void*>(&ComMethod_ReceiveData),
    reinterpret_cast<void*>(&ComMethod_CancelWaitReceive),
    reinterpret_cast<void*>(&ComMethod_FinishReceive),
    reinterpret_cast<void*>(&ComMethod_StartSend),
    reinterpret_cast<void*>(&ComMethod_SendData),
    reinterpret_cast<void*>(&ComMethod_FinishSend),
    reinterpret_cast<void*>(&PTPSetDisplayMonitor),
    reinterpret_cast<void*>(&PTPGetWirelessMAXChannel),
    reinterpret_cast<void*>(&PTPGetMACAddress),
    reinterpret_cast<void*>(&PTPPairingComplete),
    reinterpret_cast<void*>(&DisconnectCameraStrictly),
};

// One record of GetDllsVersion: a 1024-byte name field, then 64 bytes for the version text.
constexpr UInt32 kVersionEntrySize = 1088;

// Widens each byte to a 16-bit unit in host order and writes no terminator; the field must be
// zeroed beforehand and long enough. The 14 characters of the bundle name take 28 bytes.
void PutUnits(UInt8* field, const char* text)
{
    for (size_t i = 0; text[i]; ++i) {
        // Going through UInt8 avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        UInt16 unit = UInt8(text[i]);
        memcpy(field + 2 * i, &unit, 2);
    }
}

} // namespace

// The caller sets Version before the call to tell how many slots its table has. Slots past that
// version's share are left untouched.
UInt32 GetFunctions(KTL_FUNCTION_TABLE* table)
{
    if (!table)
        return kKTErrBadArgument;
    UInt32 version = table->Version;
    // The counts match the growth of kSlots: version 1 ends with ComMethod_FinishSend, 2 adds
    // PTPSetDisplayMonitor, 3 adds the wireless channel and MAC address calls, 4 adds
    // PTPPairingComplete and 6 adds DisconnectCameraStrictly. Version 5 gets the same 73 as 4, and
    // version 0 gets none.
    int filled = version >= 6 ? 74 : version >= 4 ? 73 : version >= 3 ? 72 : version >= 2 ? 70 : version >= 1 ? 69 : 0;
    for (int i = 0; i < filled; ++i)
        table->Slot[i] = kSlots[i];
    // An older table is still filled as far as it goes, so kKTErrOldVersion does not mean that the
    // slots are empty.
    return version >= 6 ? UInt32(0) : UInt32(kKTErrOldVersion);
}

// Answers with a count and one record, 4 + 1088 = 1092 bytes. A call with a null buffer returns
// kKTErrBufferTooSmall and sets *size to 1092, so a caller can ask for the size first and then
// call again.
UInt32 GetDllsVersion(UInt32 flags, UInt32* size, void* buffer)
{
    // At least one of the two low flag bits must be set; which one makes no difference to the
    // answer.
    if ((flags & 3) == 0 || !size)
        return kKTErrBadArgument;
    return Guard([&] {
        const UInt32 count = 1;
        // The zero fill ends both texts, as PutUnits does not.
        std::vector<UInt8> record(4 + kVersionEntrySize * count, 0);
        memcpy(record.data(), &count, 4);
        PutUnits(record.data() + 4, "Kestrel.bundle");
        // The version text goes after the count and the 1024-byte name field, at byte 1028.
        PutUnits(record.data() + 4 + 1024, "8.1.0.0");
        UInt32 need = UInt32(record.size());
        UInt32 answer = kKTErrBufferTooSmall;
        // Copied whole or not at all; a short buffer is left untouched.
        if (buffer && *size >= need) {
            memcpy(buffer, record.data(), need);
            answer = 0;
        }
        *size = need;
        return answer;
    });
}

// Starts are not counted: a repeated call returns 0 at once, and a single FinishKTLib ends the
// library however often it was started.
UInt32 StartKTLib(void)
{
    if (g_CMngr)
        return 0;
    auto* manager = new (std::nothrow) ktCEnumDeviceAndMngrForICA;
    if (!manager)
        return kKTErrNoMemory;
    // Started before it is published in g_CMngr, so a manager that failed to start is deleted here
    // and never seen by the other entry points.
    if (UInt32 err = manager->StartKTLib()) {
        delete manager;
        return err;
    }
    g_CMngr = manager;
    return 0;
}

// If the manager refuses to finish, it stays in place and the library remains usable for another
// try. After success a second call answers kKTErrNotReady.
UInt32 FinishKTLib(void)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    if (UInt32 err = g_CMngr->FinishKTLib())
        return err;
    delete g_CMngr;
    g_CMngr = nullptr;
    return 0;
}

// Like the other manager calls, this needs StartKTLib first. The list goes to the manager as plain
// bytes, with size both passed in and available for the answer.
UInt32 GetDevice_List(UInt32* size, void* list)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->GetDeviceList(size, static_cast<UInt8*>(list)); });
}

// The record is handed over as a ktDeviceInfoTable with no length beside it, so it must point to a
// whole one. The new camera's handle comes back through the last argument, for use in the calls
// below.
UInt32 CreateCameraObject(const void* record, KTHandle* handle)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->CreateCameraObject(static_cast<const ktDeviceInfoTable*>(record), handle); });
}

// The handle goes to the manager as it came, without KTCameraOf, because it is the manager that
// made the object and has to give it up.
UInt32 DestroyCameraObject(KTHandle camera)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->DestroyCameraObject(camera); });
}

// The pattern for the camera calls below: KTCameraOf finds the object, a handle it cannot resolve
// gives kKTErrBadHandle without reaching the camera, and the method's own code is returned
// unchanged. g_CMngr is not tested here.
UInt32 ConnectCamera(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->ConnectCamera(); });
}

UInt32 DisconnectCamera(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->DisconnectCamera(); });
}

// Distinct from PTPGetDeviceInfo further down: the two forward to different operator methods, and
// each has its own slot, so they must not be swapped.
UInt32 GetDeviceInfo(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->GetDeviceInfo(size, static_cast<UInt8*>(buffer)); });
}

// The context is passed on unread, next to the callback, so what it points to must outlive the
// registration if the callback uses it. ClearEventCallBack takes no context: it names only the
// camera.
UInt32 SetEventCallBack(KTHandle camera, void* context, KTEventCallback callback)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->SetEventCallBack(context, callback); });
}

UInt32 ClearEventCallBack(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->ClearEventCallBack(); });
}

UInt32 StartCache(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->StartCache(); });
}

UInt32 EndCache(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->EndCache(); });
}

// No length comes with updateInfo, so the data itself has to say how much there is. The cast to
// const shows that it is only read.
UInt32 UpdateCache(KTHandle camera, void* updateInfo)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->UpdateCache(static_cast<const UInt8*>(updateInfo)); });
}

UInt32 GetStorageIDsFromCache(KTHandle camera, UInt32* size, void* storageIDs)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->GetStorageIDsFromCache(size, static_cast<UInt8*>(storageIDs)); });
}

// The callback is handed through Guard along with the query. An exception that it lets out during
// this call ends up as an error code here instead of reaching the client.
UInt32 GetObjectInfoExFromCache(KTHandle camera, UInt32 storageID, UInt32 parent, UInt32 object, void* context, KTObjectInfoCallback callback, void* info)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->GetObjectInfoExFromCache(storageID, parent, object, context, callback, info); });
}

UInt32 GetParentObjectHandleFromCache(KTHandle camera, UInt32 object, UInt32* parent)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->GetParentObjectHandleFromCache(object, parent); });
}

// For a client that wants several calls to run under one lock. Each success has to be paired with
// UnlockDevice, since nothing at this level releases it.
UInt32 LockDevice(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->LockDevice(); });
}

UInt32 UnlockDevice(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->UnlockDevice(); });
}

// Data goes to the callback in the operator's hands rather than to a buffer here, so this call has
// no size argument besides the block size.
UInt32 GetFileData(KTHandle camera, UInt32 object, UInt32 blockSize, void* context, KTProgressCallback callback)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->GetFileData(object, blockSize, context, callback); });
}

// Two separate blocks are sent, each with its own length: objectInfoSize goes with objectInfo and
// dataSize with data. They are passed positionally, and the sizes are all UInt32, so a swapped
// pair would compile.
UInt32 SendFileData(KTHandle camera, UInt32 storageID, UInt32 parent, UInt32 objectInfoSize, const void* objectInfo, UInt32 blockSize, UInt32 dataSize, const void* data, void* context, KTProgressCallback callback, UInt32* newObject)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->SendFileData(storageID, parent, objectInfoSize, objectInfo, blockSize, dataSize, data, context, callback, newObject); });
}

// The one entry point here that takes the device lock itself, so that the raw request and its
// response are one unit. The request and response are reinterpreted as vendor structures, with
// their sizes passed alongside for the operator.
UInt32 ExecuteOperation(KTHandle camera, const void* request, UInt32 requestSize, void* response, UInt32 responseSize, UInt32* dataSize)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] {
        // The guard object is made only after the lock is held; a failed lock returns before it
        // and so nothing is unlocked.
        if (UInt32 err = c->LockDevice())
            return err;
        struct Unlocker {
            ktCCameraOperator* camera;
            // Runs on return and during unwinding from an exception, before Guard's handler makes
            // it an error code, so the device is not left locked. UnlockDevice's own answer is
            // dropped; the caller sees the operation's result.
            ~Unlocker() { camera->UnlockDevice(); }
        } unlocker {c};
        return c->ExecuteOperation(static_cast<const PTP_VENDOR_DATA_IN*>(request), requestSize,
            static_cast<PTP_VENDOR_DATA_OUT*>(response), responseSize, dataSize);
    });
}

UInt32 PTPGetDeviceInfo(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetDeviceInfo(size, static_cast<UInt8*>(buffer)); });
}

// Unlike GetStorageIDsFromCache, this goes to the operator's PTP method. The buffer is treated as
// bytes with its size passed by pointer, the convention of the dataset reads below.
UInt32 PTPGetStorageIDs(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetStorageIDs(size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPGetStorageInfo(KTHandle camera, UInt32 storageID, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetStorageInfo(storageID, size, static_cast<UInt8*>(buffer)); });
}

// The answer is a single number in *count, so there is no buffer and no size to agree on.
UInt32 PTPGetNumObjects(KTHandle camera, UInt32 storageID, UInt16 format, UInt32 parent, UInt32* count)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetNumObjects(storageID, format, parent, count); });
}

UInt32 PTPGetObjectInfo(KTHandle camera, UInt32 object, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetObjectInfo(object, size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPDeleteObject(KTHandle camera, UInt32 object, UInt16 format)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPDeleteObject(object, format); });
}

UInt32 PTPFormatStore(KTHandle camera, UInt32 storageID, UInt32 fileSystemFormat)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPFormatStore(storageID, fileSystemFormat); });
}

UInt32 PTPSetObjectProtection(KTHandle camera, UInt32 object, UInt32 protection)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetObjectProtection(object, protection); });
}

UInt32 PTPGetDevicePropDesc(KTHandle camera, UInt16 property, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetDevicePropDesc(property, size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPGetDevicePropValue(KTHandle camera, UInt16 property, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetDevicePropValue(property, size, static_cast<UInt8*>(buffer)); });
}

// Writers take the size by value and a const pointer, where the matching readers take a pointer to
// the size so that it can be changed.
UInt32 PTPSetDevicePropValue(KTHandle camera, UInt16 property, UInt32 valueSize, const void* value)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetDevicePropValue(property, valueSize, value); });
}

// The two outputs stand in the middle, before parameter3. The operator method has the same order,
// which has to be kept in the table's signature too.
UInt32 PTPGetPartialObjectInfo(KTHandle camera, UInt32 object, UInt32 parameter2, UInt32* out1, UInt32* out2, UInt32 parameter3)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetPartialObjectInfo(object, parameter2, out1, out2, parameter3); });
}

UInt32 PTPSetObjectArchive(KTHandle camera, UInt32 object, UInt32 value)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetObjectArchive(object, value); });
}

UInt32 PTPGetObjectHandleByName(KTHandle camera, const char* name, UInt32* object)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetObjectHandleByName(name, object); });
}

UInt32 PTPInitiateReleaseControl(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPInitiateReleaseControl(); });
}

UInt32 PTPTerminateReleaseControl(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPTerminateReleaseControl(); });
}

UInt32 PTPRC_InitiateViewFinder(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_InitiateViewFinder(); });
}

UInt32 PTPRC_TerminateViewFinder(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_TerminateViewFinder(); });
}

UInt32 PTPRC_DoAeAfAwb(KTHandle camera, UInt32 which)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_DoAeAfAwb(which); });
}

// No size is passed, so the caller must provide all the room the operator fills; a short buffer
// cannot be reported.
UInt32 PTPGetCustomizeSpec(KTHandle camera, void* buffer20, UInt32* responseParameter)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetCustomizeSpec(static_cast<UInt8*>(buffer20), responseParameter); });
}

UInt32 PTPGetCustomizeItemInfo(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetCustomizeItemInfo(size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPGetCustomizeData(KTHandle camera, UInt32 item, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetCustomizeData(item, size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPSetCustomizeData(KTHandle camera, UInt32 item, UInt32 size, const void* data)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetCustomizeData(item, size, data); });
}

UInt32 PTPRC_FocusLock(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_FocusLock(); });
}

UInt32 PTPRC_FocusUnlock(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_FocusUnlock(); });
}

UInt32 PTPRC_Capture(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_Capture(); });
}

// The limit and the result are separate here: maximumSize goes in by value and the number of bytes
// comes back through delivered. Other reads use one size pointer for both. Repeated calls with a
// growing offset read an object piece by piece.
UInt32 PTPGetPartialObjectEx(KTHandle camera, UInt32 object, UInt32 offset, UInt32 maximumSize, UInt32 phase, UInt32* delivered, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetPartialObjectEx(object, offset, maximumSize, phase, delivered, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPSetObjectTime(KTHandle camera, UInt32 parameter1, UInt32 parameter2, UInt32 parameter3)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetObjectTime(parameter1, parameter2, parameter3); });
}

UInt32 PTPRC_GetViewFinderData(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_GetViewFinderData(size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPChangeUSBProtocol(KTHandle camera, UInt32 protocol)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPChangeUSBProtocol(protocol); });
}

UInt32 PTPRC_GetChangedReleaseParamesList(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPRC_GetChangedReleaseParamesList(size, static_cast<UInt8*>(buffer)); });
}

// Besides the dataset, a value from the response comes back through responseParameter, separate
// from *size.
UInt32 PTPGetObjectInfoEx(KTHandle camera, UInt32 storageID, UInt16 format, UInt32 parent, UInt32 parameter4, UInt32* size, void* buffer, UInt32* responseParameter)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetObjectInfoEx(storageID, format, parent, parameter4, size, static_cast<UInt8*>(buffer), responseParameter); });
}

UInt32 PTPTerminateHaulier(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPTerminateHaulier(); });
}

UInt32 PTPInitiateHaulierEx2(KTHandle camera, UInt32 parameter, UInt32* responseParameter)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPInitiateHaulierEx2(parameter, responseParameter); });
}

UInt32 PTPHL_GetTargetHandles(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPHL_GetTargetHandles(size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPHL_NotifyProgress(KTHandle camera, UInt32 parameter1, UInt32 parameter2)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPHL_NotifyProgress(parameter1, parameter2); });
}

UInt32 PTPHL_NotifyCancelAccepted(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPHL_NotifyCancelAccepted(); });
}

// The length precedes the record, and both follow the slot; PTPGetPairingInfo and
// PTPDeletePairingInfo address a record by the same slot argument.
UInt32 PTPSetPairingInfo(KTHandle camera, UInt32 slot, UInt32 recordSize, const void* record)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetPairingInfo(slot, recordSize, record); });
}

UInt32 PTPGetPairingInfo(KTHandle camera, UInt32 slot, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetPairingInfo(slot, size, static_cast<UInt8*>(buffer)); });
}

UInt32 PTPDeletePairingInfo(KTHandle camera, UInt32 slot)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPDeletePairingInfo(slot); });
}

// The channel calls belong to the manager, not to a camera, so they test g_CMngr and need no
// camera handle. The receiver handle returned here is given back with ComMethod_FinishReceive.
UInt32 ComMethod_StartReceive(const char* name, KTHandle* receiver)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->ComMethod_StartReceive(name, receiver); });
}

// Carries no data: a zero handle is a bad handle and a nonzero one gets kKTErrNotSupported, with
// size and buffer left untouched. The function still fills its place in kSlots, so the later slots
// keep their numbers. It needs neither the manager nor Guard, as nothing in it can throw.
UInt32 ComMethod_ReceiveData(KTHandle receiver, UInt32* size, void* buffer, UInt32 value)
{
    return receiver == 0 ? kKTErrBadHandle : kKTErrNotSupported;
}

UInt32 ComMethod_CancelWaitReceive(KTHandle receiver)
{
    return receiver == 0 ? kKTErrBadHandle : kKTErrNotSupported;
}

UInt32 ComMethod_FinishReceive(KTHandle receiver)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->ComMethod_FinishReceive(receiver); });
}

// Mirrors ComMethod_StartReceive for the sending side; the sender handle is given back with
// ComMethod_FinishSend.
UInt32 ComMethod_StartSend(const char* name, KTHandle* sender)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->ComMethod_StartSend(name, sender); });
}

// Answers as ComMethod_ReceiveData does, and *out is not written, so a caller must not read it
// afterwards.
UInt32 ComMethod_SendData(KTHandle sender, UInt32 value, const void* buffer, UInt32* out)
{
    return sender == 0 ? kKTErrBadHandle : kKTErrNotSupported;
}

// The last function that a version 1 table receives; those below reach a client through
// GetFunctions only from version 2 on.
UInt32 ComMethod_FinishSend(KTHandle sender)
{
    if (!g_CMngr)
        return kKTErrNotReady;
    return Guard([&] { return g_CMngr->ComMethod_FinishSend(sender); });
}

UInt32 PTPSetDisplayMonitor(KTHandle camera, UInt32 state)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPSetDisplayMonitor(state); });
}

UInt32 PTPGetWirelessMAXChannel(KTHandle camera, UInt32* size, void* buffer)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetWirelessMAXChannel(size, static_cast<UInt8*>(buffer)); });
}

// Takes no size, so the caller has to supply the full room for the address; a null or short buffer
// is not caught at this level.
UInt32 PTPGetMACAddress(KTHandle camera, void* buffer6)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPGetMACAddress(static_cast<UInt8*>(buffer6)); });
}

UInt32 PTPPairingComplete(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->PTPPairingComplete(); });
}

// Separate from DisconnectCamera, with its own operator method, and handed out only to tables of
// version 6 or later.
UInt32 DisconnectCameraStrictly(KTHandle camera)
{
    ktCCameraOperator* c = KTCameraOf(camera);
    if (!c)
        return kKTErrBadHandle;
    return Guard([&] { return c->DisconnectCameraStrictly(); });
}
