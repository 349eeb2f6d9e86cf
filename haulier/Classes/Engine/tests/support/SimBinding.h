// The SDK's pass-through entry point bound to the simulated camera in process: the engine's
// tables run against the camera core in milliseconds. It answers as the SDK does: a null
// handle 0x0C000061, another handle 0x0C000060, an operation the camera's DeviceInfo does not
// list 7 (nothing sent), a data phase other than 3, 4, 5 96, data beyond the response's room
// 3; at most four parameters reach the camera; OK (and SessionAlreadyOpen) answer 0, other
// responses 0x0C000000 plus the code.
#pragma once

#include "HLSDKRecords.h"

#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"

namespace hltest {

// Binds pVKSendPTPCommand to the camera (session opened) for the binding's life; the handle
// to pass is Source().
class SimBinding {
public:
    explicit SimBinding(simcam::Camera& camera);
    ~SimBinding();
    SimBinding(const SimBinding&) = delete;
    SimBinding& operator=(const SimBinding&) = delete;

    vkHSource Source() const;
    simcam::InProcessDoor& Door() { return fDoor; }
    // How many calls reached the camera.
    int Calls() const;

private:
    simcam::InProcessDoor fDoor;
};

} // namespace hltest
