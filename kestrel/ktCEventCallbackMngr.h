// The camera's events for the client's callback: the events the device module reports, fetched
// with 'mged', and a removal event of our own when Image Capture removes the camera's device.
// While events are delivered, the camera's EventEmulateMode is 2; it is restored afterwards.
#pragma once

#include "kestrel/KTLTypes.h"

#include "imagecapture/ImageCapture.h"

class ktCCameraOperator;

class ktCEventCallbackMngr {
public:
    virtual ~ktCEventCallbackMngr() = default;
    virtual UInt32 InitEventCallBack(ktCCameraOperator* camera) = 0;
    virtual UInt32 EndEventCallBack() = 0;
    virtual UInt32 StartEventCallBack() = 0;
    virtual UInt32 StopEventCallBack() = 0;

    UInt32 SetEventCallBack(void* context, KTEventCallback callback);
    UInt32 ClearEventCallBack();

protected:
    virtual bool CameraConnected() const = 0;

    KTEventCallback fCallback = nullptr;
    void* fContext = nullptr;
};

class ktCEventCallbackMngrForICA : public ktCEventCallbackMngr {
public:
    ~ktCEventCallbackMngrForICA() override;
    UInt32 InitEventCallBack(ktCCameraOperator* camera) override;
    UInt32 EndEventCallBack() override;
    UInt32 StartEventCallBack() override;
    UInt32 StopEventCallBack() override;

    // One notification from Image Capture, for whichever camera object it concerns.
    void Notify(ICAEventNotificationPB* note);

protected:
    bool CameraConnected() const override;

private:
    ktCCameraOperator* fCamera = nullptr;
    bool fInitialised = false;
    bool fStarted = false;
    UInt16 fSavedMode = 0;
};
