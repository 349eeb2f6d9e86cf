#include "testing/haulier/SimBinding.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPDeviceInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace hltest {

namespace {

SimBinding* gBinding = nullptr;
std::vector<uint16_t> gListed;
std::atomic<int> gCalls{0};
int gToken;

vkResult Send(vkHSource source, const void* command, uint32_t commandSize, void* response, uint32_t responseSize,
              uint32_t* usedSize) {
    if (!source)
        return kHLErrNullHandle;
    if (source != &gToken || !gBinding || !command || !response || commandSize < kHLCommandHeader ||
        responseSize < kHLResponseHeader)
        return kHLErrInvalidArgument;
    uint16_t code = 0;
    std::memcpy(&code, command, 2);
    if (std::find(gListed.begin(), gListed.end(), code) == gListed.end())
        return kHLNotSupported;
    uint32_t raw[5];
    std::memcpy(raw, static_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, Params), sizeof raw);
    uint32_t count = 0;
    std::memcpy(&count, static_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, NumParams), 4);
    std::vector<uint32_t> params(raw, raw + std::min<uint32_t>(count, 4));
    std::span<const uint8_t> out;
    uint32_t phase = 0;
    std::memcpy(&phase, static_cast<const uint8_t*>(command) + offsetof(_IW_PTP_VENDOR_DATA_IN, DataPhase), 4);
    if (phase == kHLPhaseDataOut)
        out = {static_cast<const uint8_t*>(command) + kHLCommandHeader, commandSize - kHLCommandHeader};
    else if (phase != kHLPhaseDataIn && phase != kHLPhaseNone)
        return kHLBadPhase;
    ++gCalls;
    simcam::InProcessDoor::Result r = gBinding->Door().Transact(code, params, out);
    if (phase == kHLPhaseDataIn) {
        if (r.data.size() > responseSize - kHLResponseHeader)
            return kHLDataTooLong;
        if (!r.data.empty())
            std::memcpy(static_cast<uint8_t*>(response) + kHLResponseHeader, r.data.data(), r.data.size());
        if (usedSize)
            *usedSize = uint32_t(r.data.size()) + kHLResponseHeader;
    }
    uint16_t wanted = 0;
    std::memcpy(&wanted, response, 2);
    for (uint16_t i = 0; i < std::min<uint16_t>(wanted, 4); ++i) {
        uint32_t v = i < r.params.size() ? r.params[i] : 0;
        std::memcpy(static_cast<uint8_t*>(response) + offsetof(_IW_PTP_VENDOR_DATA_OUT, ResponseParams) + 4 * i, &v, 4);
    }
    if (r.code == ptp::rc::OK || r.code == ptp::rc::SessionAlreadyOpen)
        return 0;
    return 0x0C000000u + r.code;
}

} // namespace

SimBinding::SimBinding(simcam::Camera& camera) : fDoor(camera) {
    fDoor.Transact(ptp::op::OpenSession, {1});
    ptp::DeviceInfo info;
    gListed.clear();
    if (ptp::ReadDeviceInfo(fDoor.Transact(ptp::op::GetDeviceInfo).data, &info))
        gListed = info.operationsSupported;
    gCalls = 0;
    gBinding = this;
    pVKSendPTPCommand = Send;
}

SimBinding::~SimBinding() {
    pVKSendPTPCommand = nullptr;
    gBinding = nullptr;
}

vkHSource SimBinding::Source() const { return &gToken; }

int SimBinding::Calls() const { return gCalls; }

void OpenEngine(const std::string& card, simcam::CameraDescription::DirectTransfer kind, HLEngineHooks* hooks,
                const std::string& target, std::unique_ptr<simcam::Camera>* camera,
                std::unique_ptr<SimBinding>* binding, std::unique_ptr<LoadBundle>* lb) {
    simcam::CameraDescription d;
    d.vendorExtension = true;
    d.directTransfer = kind;
    d.downloadBlockSize = 4096;
    d.eventEmulateMode = 1;
    lb->reset();
    binding->reset();
    *camera = std::make_unique<simcam::Camera>(card, d);
    *binding = std::make_unique<SimBinding>(**camera);
    *lb = std::make_unique<LoadBundle>(hooks);
    (*lb)->sendCommand().setvkHSource((*binding)->Source());
    (*lb)->mTargetFolder = target;
    (*lb)->freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
}

bool TurnUntil(vardo::ManualClock& clock, std::chrono::milliseconds step, const std::function<bool()>& cond) {
    for (int i = 0; i < 20000; ++i) {
        if (cond())
            return true;
        clock.Advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

std::vector<std::string> UploadsNamed(const simcam::Camera& camera, const std::string& name) {
    std::vector<std::string> out;
    for (auto& [n, bytes] : camera.Uploads())
        if (n == name)
            out.emplace_back(bytes.begin(), bytes.end());
    return out;
}

} // namespace hltest
