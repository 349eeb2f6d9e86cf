// A camera object: one camera that Image Capture knows, connected and disconnected, its
// DeviceInfo kept, and its PTP operations run under the cross-process lock.
#pragma once

#include "kestrel/KTLTypes.h"
#include "kestrel/ktExclusiveCtrl.h"

#include "imagecapture/ImageCapture.h"

#include <initializer_list>
#include <memory>
#include <vector>

// Declared here without their headers. Since unique_ptr members below hold the event manager and
// the tree cache, the constructor and destructor have to be defined in a source file that sees
// both types complete.
class ktCEnumDeviceAndMngr;
class ktCEventCallbackMngrForICA;
class CTreeInfoCache;

// The pure virtual calls are the part that depends on how the camera is reached; a derived class
// has to supply them before an object can exist. The PTP methods are not virtual, so one set of
// them serves whichever derived class is in use.
class ktCCameraOperator {
public:
    ktCCameraOperator();
    // The camera table holds its entries as unique_ptr to this base, so a derived camera is
    // deleted through a base pointer and needs the virtual destructor.
    virtual ~ktCCameraOperator();
    virtual UInt32 ConnectCamera() = 0;
    virtual UInt32 DisconnectCamera() = 0;
    virtual UInt32 GetDeviceInfo(UInt32* size, UInt8* buffer) = 0;
    virtual UInt32 PTPGetDeviceInfo(UInt32* size, UInt8* buffer) = 0;
    virtual UInt32 ExecuteOperation(const PTP_VENDOR_DATA_IN* request, UInt32 requestSize,
        PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* dataSize) = 0;
    virtual UInt32 InitCameraOP(const ktDeviceInfoTable* record, ktCEnumDeviceAndMngr* manager) = 0;
    virtual void EndCameraOP() = 0;
    virtual UInt32 DisconnectCameraStrictly() = 0;

    // The vendor tree datasets; the tree cache reads through these.
    virtual UInt32 PTPGetTreeInfoSpec(UInt32* size, UInt8* buffer);
    virtual UInt32 PTPGetTreeInfo(UInt32* size, UInt8* buffer);
    virtual UInt32 PTPGetLeafInfo(UInt32 object, UInt32* size, UInt8* buffer);

    // The event manager asks this before it touches the camera: a callback set while this is false
    // is only stored, and a notification that arrives while it is false is dropped.
    bool Connected() const { return fConnected; }
    KTHandle Handle() const { return fHandle; }
    // Called by CreateCameraObject straight after registration, because the number comes from the
    // camera's place in the table. Until then the handle is 0, which KTCameraOf answers with NULL.
    void SetHandle(KTHandle handle) { fHandle = handle; }
    // The device the object is connected to (0 while disconnected).
    virtual ICAObject Device() const = 0;
    // Whether the camera's DeviceInfo, once read, rules the operation out.
    virtual bool Refuses(UInt16) const { return false; }

    // The lock of the connected camera (kKTErrNotReady without one).
    UInt32 LockDevice();
    UInt32 UnlockDevice();

    // The two-step read: the data of one transaction, kept until a buffer large enough asks.
    UInt32 PTP4ReadData(UInt32* size, UInt8* buffer, const PTP_VENDOR_DATA_IN* request,
        PTP_VENDOR_DATA_OUT* response, bool lock);
    // A transaction without data from the camera, through ExecuteOperation.
    UInt32 PTP4NoReadAndWriteData(const PTP_VENDOR_DATA_IN* request, UInt32 dataSize,
        PTP_VENDOR_DATA_OUT* response, bool lock);

    // Event callbacks, the tree cache and the chunked transfers.
    UInt32 SetEventCallBack(void* context, KTEventCallback callback);
    UInt32 ClearEventCallBack();
    // The camera object keeps ownership of the event manager. The pointer can be NULL, so the
    // Image Capture callback tests it before passing a notification on.
    ktCEventCallbackMngrForICA* Events() const { return fEvents.get(); }
    UInt32 StartCache();
    UInt32 EndCache();
    UInt32 UpdateCache(const UInt8* list);
    UInt32 GetStorageIDsFromCache(UInt32* size, UInt8* array);
    UInt32 GetObjectInfoExFromCache(UInt32 storageID, UInt32 parent, UInt32 object, void* context,
        KTObjectInfoCallback callback, void* entries);
    UInt32 GetParentObjectHandleFromCache(UInt32 object, UInt32* parent);
    UInt32 GetFileData(UInt32 object, UInt32 blockSize, void* context, KTProgressCallback callback);
    UInt32 SendFileData(UInt32 storageID, UInt32 parent, UInt32 objectInfoSize, const void* objectInfo,
        UInt32 blockSize, UInt32 dataSize, const void* data, void* context, KTProgressCallback callback,
        UInt32* newObject);

    // One method per PTP operation.
    UInt32 PTPGetStorageIDs(UInt32* size, UInt8* buffer);
    UInt32 PTPGetStorageInfo(UInt32 storageID, UInt32* size, UInt8* buffer);
    // PTP answers this operation with a response parameter instead of a dataset, hence a single
    // count and no size and buffer pair.
    UInt32 PTPGetNumObjects(UInt32 storageID, UInt16 format, UInt32 parent, UInt32* count);
    UInt32 PTPGetObjectInfo(UInt32 object, UInt32* size, UInt8* buffer);
    // PTP reserves the handle 0xFFFFFFFF for all objects, with the format then narrowing what is
    // deleted; another handle names one object. An unset or invalid handle must therefore not
    // reach this call as 0xFFFFFFFF.
    UInt32 PTPDeleteObject(UInt32 object, UInt16 format);
    UInt32 PTPFormatStore(UInt32 storageID, UInt32 fileSystemFormat);
    UInt32 PTPSetObjectProtection(UInt32 object, UInt32 protection);
    UInt32 PTPGetDevicePropDesc(UInt16 property, UInt32* size, UInt8* buffer);
    // *size carries the room in and the length out. The event manager passes 2 for a two-byte mode
    // and uses the bytes only when the result is 0 and *size is still 2.
    UInt32 PTPGetDevicePropValue(UInt16 property, UInt32* size, UInt8* buffer);
    // The value is given as raw bytes in PTP order, low byte first: the event manager sends mode 2
    // as {2, 0} with a valueSize of 2.
    UInt32 PTPSetDevicePropValue(UInt16 property, UInt32 valueSize, const void* value);
    // In PTP the camera answers with the storage, parent and handle it chose for the new object,
    // which is why storageID and parent are pointers here and not plain values.
    UInt32 PTPSendObjectInfo(UInt32* storageID, UInt32* parent, UInt32* object, UInt32 infoSize, const void* info);
    UInt32 PTPGetPartialObjectInfo(UInt32 object, UInt32 parameter2, UInt32* out1, UInt32* out2, UInt32 parameter3);
    UInt32 PTPSetObjectArchive(UInt32 object, UInt32 value);
    UInt32 PTPGetObjectHandleByName(const char* name, UInt32* object);
    UInt32 PTPInitiateReleaseControl();
    UInt32 PTPTerminateReleaseControl();
    UInt32 PTPRC_InitiateViewFinder();
    UInt32 PTPRC_TerminateViewFinder();
    UInt32 PTPRC_DoAeAfAwb(UInt32 which);
    UInt32 PTPGetCustomizeSpec(UInt8* buffer20, UInt32* responseParameter);
    UInt32 PTPGetCustomizeItemInfo(UInt32* size, UInt8* buffer);
    UInt32 PTPGetCustomizeData(UInt32 item, UInt32* size, UInt8* buffer);
    UInt32 PTPSetCustomizeData(UInt32 item, UInt32 size, const void* data);
    UInt32 PTPGetEvent(UInt32* size, UInt8* buffer);
    UInt32 PTPRC_FocusLock();
    UInt32 PTPRC_FocusUnlock();
    UInt32 PTPSendPartialObject(UInt32 offset, UInt32 size, UInt32 phase, const void* data);
    UInt32 PTPRC_Capture();
    UInt32 PTPGetPartialObjectEx(UInt32 object, UInt32 offset, UInt32 maximumSize, UInt32 phase,
        UInt32* delivered, UInt8* buffer);
    UInt32 PTPSetObjectTime(UInt32 parameter1, UInt32 parameter2, UInt32 parameter3);
    UInt32 PTPRC_GetViewFinderData(UInt32* size, UInt8* buffer);
    UInt32 PTPChangeUSBProtocol(UInt32 protocol);
    UInt32 PTPRC_GetChangedReleaseParamesList(UInt32* size, UInt8* buffer);
    UInt32 PTPGetObjectInfoEx(UInt32 storageID, UInt16 format, UInt32 parent, UInt32 parameter4, UInt32* size,
        UInt8* buffer, UInt32* responseParameter);
    UInt32 PTPTerminateHaulier();
    UInt32 PTPInitiateHaulierEx2(UInt32 parameter, UInt32* responseParameter);
    UInt32 PTPHL_GetTargetHandles(UInt32* size, UInt8* buffer);
    UInt32 PTPHL_NotifyProgress(UInt32 parameter1, UInt32 parameter2);
    UInt32 PTPHL_NotifyCancelAccepted();
    UInt32 PTPSetPairingInfo(UInt32 slot, UInt32 recordSize, const void* record);
    UInt32 PTPGetPairingInfo(UInt32 slot, UInt32* size, UInt8* buffer);
    UInt32 PTPDeletePairingInfo(UInt32 slot);
    // No size is passed, so the caller must bring room for a whole MAC address, 6 bytes.
    UInt32 PTPGetMACAddress(UInt8* buffer6);
    UInt32 PTPSetDisplayMonitor(UInt32 state);
    UInt32 PTPPairingComplete();
    UInt32 PTPGetWirelessMAXChannel(UInt32* size, UInt8* buffer);

protected:
    // A read through the two-step read; wanted response parameters land in *response.
    UInt32 ReadOp(UInt16 code, std::initializer_list<UInt32> params, UInt32* size, UInt8* buffer,
        PTP_VENDOR_DATA_OUT* response = nullptr, bool lock = true);
    // An operation without data, or with data to the camera when data is not NULL.
    UInt32 PlainOp(UInt16 code, std::initializer_list<UInt32> params, const void* data = nullptr,
        UInt32 dataSize = 0, PTP_VENDOR_DATA_OUT* response = nullptr, bool lock = true);
    UInt32 ReadBlock(UInt32 object, UInt32 offset, UInt32 size, UInt32 phase, UInt8* buffer, UInt32* delivered);

    std::unique_ptr<ktDeviceInfoTable> fRecord;
    ICAObject fDeviceObject = 0;
    // Its destructor stops event delivery, and that can still write the saved mode back through
    // this camera. Members are destroyed in reverse order, so the lock and the response block
    // below go first; delivery has to be ended before destruction gets this far.
    std::unique_ptr<ktCEventCallbackMngrForICA> fEvents;
    std::unique_ptr<CTreeInfoCache> fCache;
    std::unique_ptr<ktExclusiveCtrl> fLock;
    SInt32 fLockKey = 0;
    std::vector<UInt8> fResponse;  // the response block of the two-step read, empty while disconnected
    UInt8 fSavedRequest[43] = {};
    UInt32 fKeptLength = 0;
    // A flag of its own lets a kept answer of zero bytes be told from no kept answer, which
    // fKeptLength alone cannot do.
    bool fKept = false;
    bool fConnected = false;
    // Passed to the client's event callback as its first argument, so the client can tell which
    // camera an event came from.
    KTHandle fHandle = 0;
};

// The camera reached through Image Capture. CreateCameraObject makes it on the heap, initialises
// it and gives it up to the camera table.
class ktCCameraOperatorForICA : public ktCCameraOperator {
public:
    ~ktCCameraOperatorForICA() override;
    UInt32 ConnectCamera() override;
    UInt32 DisconnectCamera() override;
    UInt32 GetDeviceInfo(UInt32* size, UInt8* buffer) override;
    UInt32 PTPGetDeviceInfo(UInt32* size, UInt8* buffer) override;
    UInt32 ExecuteOperation(const PTP_VENDOR_DATA_IN* request, UInt32 requestSize,
        PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* dataSize) override;
    // Has to return 0 before the camera gets a handle. On an error CreateCameraObject deletes the
    // object at once, so the destructor must also cope with a camera whose initialisation stopped
    // halfway.
    UInt32 InitCameraOP(const ktDeviceInfoTable* record, ktCEnumDeviceAndMngr* manager) override;
    void EndCameraOP() override;
    UInt32 DisconnectCameraStrictly() override;

    bool SupportedOperation(UInt16 code) const;
    ICAObject Device() const override { return fConnectedDevice; }
    // Replaces the base answer, which refuses nothing.
    bool Refuses(UInt16 code) const override;

private:
    // Returned by Device(), so the event manager compares it with the object of a notification.
    // Each notification is offered to the registered cameras in turn, and this comparison keeps
    // one camera's events from another's callback.
    ICAObject fConnectedDevice = 0;
    // A plain pointer without ownership: destroying the camera leaves the manager alone, and the
    // manager has to outlive any use made of it here.
    ktCEnumDeviceAndMngr* fManager = nullptr;
    std::vector<UInt8> fDeviceInfo;
    bool fHasDeviceInfo = false;
};
