// A camera object: one camera that Image Capture knows, connected and disconnected, its
// DeviceInfo kept, and its PTP operations run under the cross-process lock.
#pragma once

#include "KTLTypes.h"
#include "ktExclusiveCtrl.h"

#include "imagecapture/ImageCapture.h"

#include <memory>
#include <vector>

class ktCEnumDeviceAndMngr;

class ktCCameraOperator {
public:
    virtual ~ktCCameraOperator() = default;
    virtual UInt32 ConnectCamera() = 0;
    virtual UInt32 DisconnectCamera() = 0;
    virtual UInt32 GetDeviceInfo(UInt32* size, UInt8* buffer) = 0;
    virtual UInt32 PTPGetDeviceInfo(UInt32* size, UInt8* buffer) = 0;
    virtual UInt32 ExecuteOperation(const PTP_VENDOR_DATA_IN* request, UInt32 requestSize,
        PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* dataSize) = 0;
    virtual UInt32 InitCameraOP(const ktDeviceInfoTable* record, ktCEnumDeviceAndMngr* manager) = 0;
    virtual void EndCameraOP() = 0;

    // The lock of the connected camera (kKTErrNotReady without one).
    UInt32 LockDevice();
    UInt32 UnlockDevice();

    // The two-step read: the data of one transaction, kept until a buffer large enough asks.
    UInt32 PTP4ReadData(UInt32* size, UInt8* buffer, const PTP_VENDOR_DATA_IN* request,
        PTP_VENDOR_DATA_OUT* response, bool lock);
    // A transaction without data from the camera, through ExecuteOperation.
    UInt32 PTP4NoReadAndWriteData(const PTP_VENDOR_DATA_IN* request, UInt32 dataSize,
        PTP_VENDOR_DATA_OUT* response, bool lock);

protected:
    virtual ICAObject Device() const = 0;

    std::unique_ptr<ktDeviceInfoTable> fRecord;
    ICAObject fDeviceObject = 0;
    std::unique_ptr<ktExclusiveCtrl> fLock;
    SInt32 fLockKey = 0;
    std::vector<UInt8> fResponse;  // the response block of the two-step read, empty while disconnected
    UInt8 fSavedRequest[43] = {};
    UInt32 fKeptLength = 0;
    bool fKept = false;
    bool fConnected = false;
};

class ktCCameraOperatorForICA : public ktCCameraOperator {
public:
    ~ktCCameraOperatorForICA() override;
    UInt32 ConnectCamera() override;
    UInt32 DisconnectCamera() override;
    UInt32 GetDeviceInfo(UInt32* size, UInt8* buffer) override;
    UInt32 PTPGetDeviceInfo(UInt32* size, UInt8* buffer) override;
    UInt32 ExecuteOperation(const PTP_VENDOR_DATA_IN* request, UInt32 requestSize,
        PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* dataSize) override;
    UInt32 InitCameraOP(const ktDeviceInfoTable* record, ktCEnumDeviceAndMngr* manager) override;
    void EndCameraOP() override;

    bool SupportedOperation(UInt16 code) const;

    // Reads of one dataset through the two-step read, under the lock.
    UInt32 PTPGetStorageIDs(UInt32* size, UInt8* buffer);
    UInt32 PTPGetDevicePropValue(UInt16 property, UInt32* size, UInt8* buffer);

protected:
    ICAObject Device() const override { return fConnectedDevice; }

private:
    ICAObject fConnectedDevice = 0;
    ktCEnumDeviceAndMngr* fManager = nullptr;
    std::vector<UInt8> fDeviceInfo;
    bool fHasDeviceInfo = false;
};
