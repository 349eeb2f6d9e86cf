// The maker's vendor extension of the simulated camera: the vendor operations the SDK calls,
// the vendor device properties with their descriptions, and event-emulate mode 7, in which the
// camera keeps its events in a queue that the initiator drains with GetEvent instead of
// sending them on the event pipe.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <utility>

namespace simcam {

namespace {

constexpr uint16_t kNullPacket = 0xD04A;
constexpr uint16_t kUploadBlockSize = 0xD02F;
constexpr uint16_t kModelName = 0xD032;
constexpr uint16_t kModelID = 0xD049;
constexpr uint16_t kBatteryLevel = 0xD002;
constexpr uint16_t kBatteryKind = 0xD003;
constexpr uint16_t kImageSizes = 0xD02C;
constexpr uint16_t kThumbValidArea = 0xD02D;
constexpr uint16_t kFirmwareVersion = 0xD031;
constexpr uint16_t kOwnerName = 0xD033;
constexpr uint16_t kCameraTime = 0xD034;
constexpr uint16_t kDPOFCap = 0xD046;
constexpr uint16_t kSlideShowCap = 0xD047;
constexpr uint16_t kEmulateQueued = 7;
constexpr uint16_t kEmulateDirect = 4;

ptptest::PropDescSpec Prop(uint16_t code, uint16_t type, uint8_t getSet, uint32_t value) {
    ptptest::PropDescSpec p;
    p.code = code;
    p.dataType = type;
    p.getSet = getSet;
    p.factoryDefault = value;
    p.current = value;
    return p;
}

ptptest::PropDescSpec Array(uint16_t code, uint16_t type, uint8_t getSet, std::vector<uint32_t> value) {
    ptptest::PropDescSpec p = Prop(code, type, getSet, 0);
    p.defaultArray = p.currentArray = std::move(value);
    return p;
}

ptptest::PropDescSpec Ranged(ptptest::PropDescSpec p, uint32_t min, uint32_t max) {
    p.form = ptp::form::Range;
    p.rangeMin = min;
    p.rangeMax = max;
    p.rangeStep = 1;
    return p;
}

} // namespace

void Camera::AddVendorProperties() {
    const CameraDescription& d = fDescription;
    std::vector<ptptest::PropDescSpec> vendor = {
        Prop(ptp::dpc::DownloadBlockSize, ptp::dt::UINT32, 0, d.downloadBlockSize),
        Prop(kUploadBlockSize, ptp::dt::UINT32, 0, d.uploadBlockSize),
        Prop(kModelID, ptp::dt::UINT32, 0, d.modelID),
        Ranged(Prop(ptp::dpc::EventEmulateMode, ptp::dt::UINT16, 1, d.eventEmulateMode), 0, 7),
        Ranged(Prop(kNullPacket, ptp::dt::UINT8, 1, 0), 0, 1),
        Prop(ptp::dpc::RapPapModeStatus, ptp::dt::UINT8, 0, d.rapPapMode),
    };
    // What the camera tells about itself: battery, firmware, owner, clock, its print and
    // slide-show abilities, the picture's valid area in a thumbnail, and the image sizes it
    // records, each {width, height, size code} (codes 1 and 6 both mean the largest size).
    ptptest::PropDescSpec level = Ranged(Prop(kBatteryLevel, ptp::dt::UINT16, 0, d.batteryLevel), 0, 5);
    ptptest::PropDescSpec kind = Prop(kBatteryKind, ptp::dt::UINT32, 0, d.batteryKind);
    kind.form = ptp::form::Enumeration;
    kind.enumeration = {1, 2, 3};
    ptptest::PropDescSpec sizes = Array(kImageSizes, ptp::dt::AUINT32, 1, d.imageSizes.front());
    sizes.form = ptp::form::Enumeration;
    sizes.enumerationArrays = d.imageSizes;
    std::vector<uint32_t> owner(d.ownerName.begin(), d.ownerName.end());
    owner.push_back(0);
    vendor.insert(vendor.end(), {level, kind, sizes, Array(kThumbValidArea, ptp::dt::AUINT32, 0, {0, 8, 160, 104}),
        Prop(kFirmwareVersion, ptp::dt::UINT32, 0, d.firmwareVersion), Array(kOwnerName, ptp::dt::AUINT8, 1, owner),
        Prop(kCameraTime, ptp::dt::UINT32, 1, d.cameraTime), Prop(kDPOFCap, ptp::dt::UINT16, 0, 0x0101),
        Prop(kSlideShowCap, ptp::dt::UINT16, 0, 2)});
    ptptest::PropDescSpec model = Prop(kModelName, ptp::dt::STR, 0, 0);
    model.defaultText = model.currentText = d.model;
    vendor.push_back(model);
    // The extension's own descriptions take the place of plainer ones the camera may list.
    for (const auto& v : vendor) {
        if (ptptest::PropDescSpec* existing = Property(v.code))
            *existing = v;
        else
            fDescription.properties.push_back(v);
    }
}

std::vector<uint16_t> Camera::VendorOperations() const {
    if (!fDescription.vendorExtension)
        return {};
    using namespace ptp::op;
    return {KeepDeviceOn, GetEvent, RC_GetChangedReleaseParamsList, GetObjectInfoEx};
}

std::optional<Reply> Camera::RunVendor(const Operation& op) {
    if (!fDescription.vendorExtension)
        return std::nullopt;
    Reply r;
    switch (op.code) {
    case ptp::op::KeepDeviceOn:
        ++fKeepDeviceOnCount;
        return r;
    case ptp::op::RC_GetChangedReleaseParamsList: {
        // Nothing of the release parameters changes by itself here.
        ptp::Writer w;
        w.U32(0);
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case ptp::op::GetEvent: {
        if (!fRawEventQueue.empty()) {
            r.data = DataOut::FromBytes(fRawEventQueue.front());
            fRawEventQueue.erase(fRawEventQueue.begin());
            return r;
        }
        // No queued event: OK without data.
        if (fEventQueue.empty())
            return r;
        Event e = fEventQueue.front();
        fEventQueue.erase(fEventQueue.begin());
        ptp::Writer w;
        w.U32(12 + 4u * e.numParams);
        w.U16(4);
        w.U16(e.code);
        w.U32(e.transactionID);
        for (uint8_t i = 0; i < e.numParams; ++i)
            w.U32(e.params[i]);
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    default:
        return std::nullopt;
    }
}

std::optional<Reply> Camera::ForcedReply(const Operation& op) {
    if (fDescription.vendorExtension)
        fVendorLog.push_back(op);
    auto it = fForcedResponses.find(op.code);
    if (it == fForcedResponses.end())
        return std::nullopt;
    Reply r;
    r.code = it->second;
    return r;
}

void Camera::QueueRawGetEventData(Bytes bytes) {
    std::lock_guard<std::mutex> lock(fMutex);
    fRawEventQueue.push_back(std::move(bytes));
}

void Camera::ForceResponse(uint16_t operation, uint16_t response) {
    std::lock_guard<std::mutex> lock(fMutex);
    fForcedResponses[operation] = response;
}

std::vector<Operation> Camera::TakeOperationLog() {
    std::lock_guard<std::mutex> lock(fMutex);
    return std::exchange(fVendorLog, {});
}

bool Camera::QueueForGetEvent(const Event& e) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fDescription.vendorExtension)
        return false;
    const ptptest::PropDescSpec* mode = Property(ptp::dpc::EventEmulateMode);
    // Mode 4 is the direct-transfer mode: its events wait for GetEvent too.
    if (!mode || (mode->current != kEmulateQueued && mode->current != kEmulateDirect))
        return false;
    fEventQueue.push_back(e);
    return true;
}

size_t Camera::QueuedEventCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fEventQueue.size();
}

uint32_t Camera::KeepDeviceOnCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fKeepDeviceOnCount;
}

uint16_t Camera::EventEmulateMode() const {
    std::lock_guard<std::mutex> lock(fMutex);
    for (const auto& p : fDescription.properties) {
        if (p.code == ptp::dpc::EventEmulateMode)
            return uint16_t(p.current);
    }
    return 0;
}

} // namespace simcam
