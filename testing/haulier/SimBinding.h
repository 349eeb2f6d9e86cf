// The SDK's pass-through entry point bound to the simulated camera in process: the engine's
// tables run against the camera core in milliseconds. It answers as the SDK does: a null
// handle 0x0C000061, another handle 0x0C000060, an operation the camera's DeviceInfo does not
// list 7 (nothing sent), a data phase other than 3, 4, 5 96, data beyond the response's room
// 3; at most four parameters reach the camera; OK (and SessionAlreadyOpen) answer 0, other
// responses 0x0C000000 plus the code.
#pragma once

#include "haulier/Classes/Engine/HLSDKRecords.h"
#include "haulier/Classes/Engine/LoadBundle.h"

#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"
#include "toolbox/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// A camera of that direct-transfer protocol on the card (block size 4096, EventEmulateMode 1
// from the factory), the binding to it and an engine on it with hooks, writing below target on
// a disk that is never full. What the pointers held before goes first, the engine first.
void OpenEngine(const std::string& card, simcam::CameraDescription::DirectTransfer kind, HLEngineHooks* hooks,
                const std::string& target, std::unique_ptr<simcam::Camera>* camera,
                std::unique_ptr<SimBinding>* binding, std::unique_ptr<LoadBundle>* lb);

// The engine's calls to its hooks as a test records them, from any thread.
struct CallLog {
    std::mutex m;
    std::vector<std::string> calls;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(s);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

// Turns the test clock by step (letting the engine's threads run between turns) until cond
// holds; false when it did not within 20,000 turns.
bool TurnUntil(vardo::ManualClock& clock, std::chrono::milliseconds step, const std::function<bool()>& cond);
// The texts the engine uploaded to the camera under that name, in order.
std::vector<std::string> UploadsNamed(const simcam::Camera& camera, const std::string& name);

} // namespace hltest
