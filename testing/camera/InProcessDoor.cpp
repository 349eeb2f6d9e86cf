/*
 * Runs single transactions straight on a Camera, with no packets or threads of its own, and queues
 * the events the camera raises until a test collects them. The constructor hooks a sink into the
 * camera and the destructor unhooks it, so the camera must outlive the door.
 */
#include "testing/camera/InProcessDoor.h"

#include "ptp/PTPCodes.h"

#include <utility>

namespace simcam {

InProcessDoor::InProcessDoor(Camera& camera) : fCamera(camera) {
    fSink = fCamera.AddEventSink([this](const Event& e) {
        std::lock_guard<std::mutex> lock(fMutex);
        fEvents.push_back(e);
    });
}

InProcessDoor::~InProcessDoor() { fCamera.RemoveEventSink(fSink); }

InProcessDoor::Result InProcessDoor::Transact(uint16_t code, std::vector<uint32_t> params,
                                              std::span<const uint8_t> dataToCamera) {
    Operation op;
    op.code = code;
    bool beforeSession = !fCamera.SessionOpen() && (code == ptp::op::OpenSession || code == ptp::op::GetDeviceInfo);
    op.transactionID = beforeSession ? 0 : fNextTransaction++;
    for (uint32_t p : params) {
        // Parameters past the fifth are dropped without an error.
        if (op.numParams < 5)
            op.params[op.numParams++] = p;
    }
    Reply reply = fCamera.Execute(op, dataToCamera);
    Result result;
    result.code = reply.code;
    result.params.assign(reply.params, reply.params + reply.numParams);
    if (reply.data)
        result.data = reply.data->All();
    return result;
}

std::vector<Event> InProcessDoor::TakeEvents() {
    std::lock_guard<std::mutex> lock(fMutex);
    // Swapping under the lock empties the queue without losing an event raised meanwhile.
    return std::exchange(fEvents, {});
}

} // namespace simcam
