// The maker's chunked transfers: the size of an object to read, its blocks read by offset, and
// an object sent block by block after its ObjectInfo.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace simcam {

namespace {

Reply Answer(uint16_t code, std::initializer_list<uint32_t> params = {}) {
    Reply r;
    r.code = code;
    for (uint32_t p : params)
        r.params[r.numParams++] = p;
    return r;
}

} // namespace

std::optional<Reply> Camera::RunPartialTransfer(const Operation& op, std::span<const uint8_t> dataIn) {
    switch (op.code) {
    case ptp::op::GetPartialObjectInfo: {
        // Bytes to read and the offset to start at: the whole object.
        const Object* o = Find(op.params[0]);
        if (!o || o->isFolder)
            return Answer(ptp::rc::InvalidObjectHandle);
        std::error_code ec;
        uint64_t size = fs::file_size(fs::path(fFolder) / o->relativePath, ec);
        if (ec)
            return Answer(ptp::rc::GeneralError);
        return Answer(ptp::rc::OK, {uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF)), 0});
    }
    case ptp::op::GetPartialObjectEx: {
        const Object* o = Find(op.params[0]);
        if (!o || o->isFolder)
            return Answer(ptp::rc::InvalidObjectHandle);
        fs::path full = fs::path(fFolder) / o->relativePath;
        std::error_code ec;
        uint64_t size = fs::file_size(full, ec);
        uint64_t offset = op.params[1];
        if (ec)
            return Answer(ptp::rc::GeneralError);
        if (offset > size)
            return Answer(ptp::rc::InvalidParameter);
        // Phases 0 (whole), 1 (first), 2 (middle), 3 (last): a read begun with 1 must be ended
        // with 3 before another begins, as the camera keeps the object open in between.
        uint32_t phase = op.params[3];
        bool open = fPartialReadOpen;
        if (phase > 3 || ((phase == 0 || phase == 1) && open))
            return Answer(ptp::rc::DeviceBusy);
        if ((phase == 2 || phase == 3) && !open)
            return Answer(ptp::rc::InvalidParameter);
        fPartialReadOpen = phase == 1 || phase == 2;
        uint64_t length = std::min<uint64_t>(size - offset, op.params[2]);
        if (fFaults.emptyPartialBlocks)
            length = 0;
        if (fFaults.shortBlock)
            length = std::min<uint64_t>(length, *fFaults.shortBlock);
        Reply r = Answer(ptp::rc::OK, {uint32_t(length) + fFaults.blockCountExcess});
        if (length)
            r.data = DataOut::FromFile(full.string(), offset, length);
        return r;
    }
    case ptp::op::SendPartialObject: {
        // Parameters: offset, size, phase (0 whole, 1 first, 2 middle, 3 last).
        if (!fPending)
            return Answer(ptp::rc::NoValidObjectInfo);
        uint32_t phase = op.params[2];
        if (phase == 0 || phase == 1)
            fPartialIn.clear();
        if (op.params[0] != fPartialIn.size() || op.params[1] != dataIn.size())
            return Answer(ptp::rc::InvalidParameter);
        fPartialIn.insert(fPartialIn.end(), dataIn.begin(), dataIn.end());
        if (phase == 1 || phase == 2)
            return Answer(ptp::rc::OK);
        Reply r = OnSendObject(fPartialIn);
        fPartialIn.clear();
        return r;
    }
    default:
        return std::nullopt;
    }
}

} // namespace simcam
