// The device manager: lists the maker's cameras that Image Capture knows as device records and
// makes camera objects of them. One per process, made by StartKTLib.
#pragma once

#include "kestrel/KTLTypes.h"

#include "imagecapture/ImageCapture.h"

#include <vector>

class ktCCameraOperator;

class ktCEnumDeviceAndMngr {
public:
    virtual ~ktCEnumDeviceAndMngr() = default;
    virtual UInt32 StartKTLib() = 0;
    virtual UInt32 FinishKTLib() { return 0; }
    virtual UInt32 GetDeviceList(UInt32* size, UInt8* list) = 0;
    virtual UInt32 CreateCameraObject(const ktDeviceInfoTable* record, KTHandle* handle) = 0;
    virtual UInt32 DestroyCameraObject(KTHandle) { return 0; }
    virtual UInt32 ComMethod_StartReceive(const char* name, KTHandle* receiver) = 0;
    virtual UInt32 ComMethod_FinishReceive(KTHandle receiver) = 0;
    virtual UInt32 ComMethod_StartSend(const char* name, KTHandle* sender) = 0;
    virtual UInt32 ComMethod_FinishSend(KTHandle sender) = 0;
};

class ktCEnumDeviceAndMngrForICA : public ktCEnumDeviceAndMngr {
public:
    UInt32 StartKTLib() override { return 0; }
    UInt32 FinishKTLib() override { return 0; }
    UInt32 GetDeviceList(UInt32* size, UInt8* list) override;
    UInt32 CreateCameraObject(const ktDeviceInfoTable* record, KTHandle* handle) override;
    UInt32 ComMethod_StartReceive(const char*, KTHandle*) override { return kKTErrNotSupported; }
    UInt32 ComMethod_FinishReceive(KTHandle) override { return kKTErrNotSupported; }
    UInt32 ComMethod_StartSend(const char*, KTHandle*) override { return kKTErrNotSupported; }
    UInt32 ComMethod_FinishSend(KTHandle) override { return kKTErrNotSupported; }

private:
    std::vector<ICAObject> rescanForDevices();
    void SetDeviceInfoTable4PTP_ICA(ICAObject device, ktDeviceInfoTable* record);
};

// The version word of a DeviceVersion string ("1-2" gives 0x0102).
UInt16 KTVersionWord(const char* deviceVersion);

// Camera handles: a camera object lives for the rest of the process, and its 32-bit handle
// names it in this process-wide table (0 is never a handle).
KTHandle KTRegisterCamera(ktCCameraOperator* camera);
ktCCameraOperator* KTCameraOf(KTHandle handle);
// The highest handle given out so far.
KTHandle KTCameraCount();
