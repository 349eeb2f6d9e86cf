// The in-process door: unit tests run transactions on the camera core directly, with the
// events the camera raised collected for them.
#pragma once

#include "testing/camera/SimCamera.h"

#include <mutex>
#include <vector>

namespace simcam {

class InProcessDoor {
public:
    explicit InProcessDoor(Camera& camera);
    ~InProcessDoor();
    InProcessDoor(const InProcessDoor&) = delete;
    InProcessDoor& operator=(const InProcessDoor&) = delete;

    struct Result {
        uint16_t code = 0;
        std::vector<uint32_t> params;
        Bytes data;
    };
    // One transaction; OpenSession and GetDeviceInfo before a session take transaction ID 0,
    // later ones count up from 1.
    Result Transact(uint16_t code, std::vector<uint32_t> params = {}, std::span<const uint8_t> dataToCamera = {});
    // The events raised since the last call, oldest first.
    std::vector<Event> TakeEvents();

private:
    Camera& fCamera;
    int fSink;
    uint32_t fNextTransaction = 1;
    std::mutex fMutex;
    std::vector<Event> fEvents;
};

} // namespace simcam
