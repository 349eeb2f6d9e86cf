// Remote release of the simulated camera with the maker's vendor extension: release control
// entered and left, captures that write a new picture to the card and announce it as a released
// object (its thumbnail with 0xC009, the image with 0xC008, then CaptureComplete), the transfer
// mode the initiator chooses for released data, and the view finder, whose frames are small
// JPEGs handed out in chunks of at most 32 KB, the frame's whole size in the first response
// parameter of every chunk.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"

#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace simcam {

namespace {

constexpr uint16_t kCaptureMode = 0xD005;
constexpr uint16_t kRelTransMode = 0xD029;
constexpr uint16_t kReleasedThumbnail = 0xC009;
constexpr uint16_t kReleasedImage = 0xC008;
constexpr uint32_t kCaptureWidth = 320;
constexpr uint32_t kCaptureHeight = 240;

Reply Code(uint16_t code) {
    Reply r;
    r.code = code;
    return r;
}

} // namespace

// Fills an RGB image from a 32-bit xorshift generator and compresses it at quality 75 with 4:2:0
// subsampling. The pixels depend only on the arguments, so the same size and seed always start
// from the same image. The result is empty when the compressor cannot be created or the
// compression fails.
Bytes NoiseJpeg(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // The added 1 gives seed 0 the state 1; from a state of 0 the shifts below would yield nothing
    // but zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < rgb.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rgb[i] = uint8_t(x);
    }
    tjhandle enc = tjInitCompress();
    if (!enc)
        return {};
    // A null buffer makes tjCompress2 allocate one itself, which is why it has to be released with
    // tjFree after the copy.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    Bytes jpeg;
    if (tjCompress2(enc, rgb.data(), int(width), 0, int(height), TJPF_RGB, &out, &outSize, TJSAMP_420, 75, 0) == 0)
        jpeg.assign(out, out + outSize);
    tjFree(out);
    tjDestroy(enc);
    return jpeg;
}

// Frame 0 uses seed 0x5600 and captures start from 0xCA00, so the two series share no seed until a
// frame index reaches 29696.
Bytes ViewFinderFrame(const CameraDescription& d, uint32_t index) {
    return NoiseJpeg(d.viewFinderWidth, d.viewFinderHeight, 0x5600 + index);
}

// Capture counts from 1, so the first picture on the card has index 1; its content can be worked
// out again from that index alone.
Bytes CapturedPicture(uint32_t index) { return NoiseJpeg(kCaptureWidth, kCaptureHeight, 0xCA00 + index); }

// The remainder keeps the number at four digits: 7 gives CAP_0007.JPG, and 10001 gives
// CAP_0001.JPG again.
std::string CapturedPicturePath(uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "CAP_%04u.JPG", index % 10000);
    return std::string("DCIM/100VARDO/") + name;
}

// Appending to the description lets the general property operations and the device info serve
// these two without code of their own. The enumerations limit what can be set: a transfer mode of
// 3 is refused.
void Camera::AddReleaseProperties() {
    if (!fDescription.vendorExtension || !fDescription.releaseControl)
        return;
    ptptest::PropDescSpec transfer;
    transfer.code = kRelTransMode;
    transfer.dataType = ptp::dt::UINT16;
    transfer.getSet = 1;
    transfer.factoryDefault = transfer.current = 2;
    transfer.form = ptp::form::Enumeration;
    transfer.enumeration = {0, 1, 2, 4, 8};
    ptptest::PropDescSpec mode;
    mode.code = kCaptureMode;
    mode.dataType = ptp::dt::UINT8;
    mode.getSet = 1;
    mode.factoryDefault = mode.current = 1;
    mode.form = ptp::form::Enumeration;
    mode.enumeration = {0, 1, 2};
    fDescription.properties.push_back(transfer);
    fDescription.properties.push_back(mode);
}

// Run refuses codes that are not listed before it dispatches, so an operation added to
// RunReleaseOperation has to be added here too.
std::vector<uint16_t> Camera::ReleaseOperations() const {
    if (!fDescription.vendorExtension || !fDescription.releaseControl)
        return {};
    using namespace ptp::op;
    return {InitiateCapture, InitiateReleaseControl, TerminateReleaseControl, RC_InitiateViewFinder,
        RC_TerminateViewFinder, RC_Capture, RC_GetViewFinderData};
}

// Runs with fMutex held by Execute, so it queues its events instead of raising them.
Reply Camera::Capture() {
    // Only remote release shoots; the camera's own shutter is not simulated.
    if (!fReleaseControl)
        return Code(ptp::rc::DeviceBusy);
    uint32_t index = ++fCaptures;
    std::string relative = CapturedPicturePath(index);
    fs::path full = fs::path(fFolder) / relative;
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    // A card without the capture folder gets it, as folder objects, before the picture.
    fs::path folder;
    // Goes from the outside in, first DCIM and then DCIM/100VARDO, because AddObject finds a
    // parent only among folders already listed.
    for (const fs::path& part : fs::path(relative).parent_path()) {
        folder /= part;
        bool known = false;
        for (const auto& [h, o] : fObjects)
            known = known || (o->isFolder && o->relativePath == folder.string());
        if (!known)
            AddObject(folder.string(), true);
    }
    Bytes picture = CapturedPicture(index);
    {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
        if (!out)
            return Code(ptp::rc::StoreFull);
    }
    uint32_t h = AddObject(relative, false);
    Event added;
    added.code = ptp::ev::ObjectAdded;
    added.params[0] = h;
    added.numParams = 1;
    Event thumb = added;
    thumb.code = kReleasedThumbnail;
    Event image = added;
    image.code = kReleasedImage;
    Event complete;
    complete.code = ptp::ev::CaptureComplete;
    // Execute takes this queue and delivers it in this order once the lock is released.
    fRaiseAfterReply.insert(fRaiseAfterReply.end(), {added, thumb, image, complete});
    return Code(ptp::rc::OK);
}

// An empty result means the operation is not handled here, and Run goes on to its next handler.
std::optional<Reply> Camera::RunReleaseOperation(const Operation& op) {
    if (!fDescription.vendorExtension || !fDescription.releaseControl)
        return std::nullopt;
    switch (op.code) {
    case ptp::op::InitiateReleaseControl:
        fReleaseControl = true;
        return Code(ptp::rc::OK);
    case ptp::op::TerminateReleaseControl:
        fReleaseControl = false;
        // Frame requests check only fViewFinderOn, so leaving release control has to clear it as
        // well.
        fViewFinderOn = false;
        return Code(ptp::rc::OK);
    case ptp::op::InitiateCapture:
    case ptp::op::RC_Capture:
        return Capture();
    case ptp::op::RC_InitiateViewFinder:
        if (!fReleaseControl)
            return Code(ptp::rc::DeviceBusy);
        fViewFinderOn = true;
        fViewFinderFrames = 0;
        // An empty frame with nothing sent makes the next data request build frame 0.
        fViewFinderFrame.clear();
        fViewFinderSent = 0;
        return Code(ptp::rc::OK);
    case ptp::op::RC_TerminateViewFinder:
        fViewFinderOn = false;
        return Code(ptp::rc::OK);
    case ptp::op::RC_GetViewFinderData: {
        if (!fViewFinderOn)
            return Code(ptp::rc::DeviceBusy);
        // A new frame is made only when the last one has been handed out in full. With 32 KB
        // chunks, a frame of 70000 bytes goes out as 32768, 32768 and 4464 bytes, and the fourth
        // request starts the next frame.
        if (fViewFinderSent >= fViewFinderFrame.size()) {
            fViewFinderFrame = ViewFinderFrame(fDescription, fViewFinderFrames++);
            fViewFinderSent = 0;
        }
        size_t n = std::min(kViewFinderChunk, fViewFinderFrame.size() - fViewFinderSent);
        Reply r;
        r.data = DataOut::FromBytes(Bytes(fViewFinderFrame.begin() + std::ptrdiff_t(fViewFinderSent),
            fViewFinderFrame.begin() + std::ptrdiff_t(fViewFinderSent + n)));
        // The skew changes only the stated total, not the bytes sent; the sum is signed so that a
        // negative skew works.
        r.params[0] = uint32_t(int64_t(fViewFinderFrame.size()) + fFaults.viewFinderTotalSkew);
        r.numParams = 1;
        fViewFinderSent += n;
        return r;
    }
    default:
        return std::nullopt;
    }
}

} // namespace simcam
