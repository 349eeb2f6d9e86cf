// What a host's file transfers ask of the camera beyond the chunked reads and writes of
// VendorPartial.cpp: the property part of an object (GetPartialObjectInfo with a part; part 2
// of a movie is its thumbnail, DirectTransfer.cpp), the
// cancel of a chunked upload (phase 3 without data), the object's time, archive mark and
// protection, and the format of the card. Image-group folders are folders holding a hidden ".imagegroup" file. With a
// journal path in the description every object operation is written to it, one line each,
// so a test in another process sees what the host sent.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPObjectInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/time.h>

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

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A JPEG's headers: everything before its scan (SOS), or nothing when it is no JPEG.
uint64_t JpegHeaderLength(const Bytes& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        uint8_t marker = b[at + 1];
        if (marker == 0xDA)
            return at;
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2)
            return 0;
        at += 2 + length;
    }
    return 0;
}

} // namespace

bool Camera::IsImageGroupFolder(const Object& o) const {
    std::error_code ec;
    return o.isFolder && fs::exists(fs::path(fFolder) / o.relativePath / ".imagegroup", ec);
}

bool Camera::IsArchived(uint32_t handle) const { return fArchived.count(handle) != 0; }

std::vector<uint16_t> Camera::TransferOperations() const {
    if (!fDescription.vendorExtension)
        return {};
    return {ptp::op::SetObjectProtection, ptp::op::SetObjectArchive, ptp::op::SetObjectTime, ptp::op::FormatStore};
}

void Camera::Journal(const Operation& op, std::span<const uint8_t> dataIn) const {
    if (fDescription.journal.empty())
        return;
    using namespace ptp::op;
    switch (op.code) {
    case DeleteObject:
    case SendObjectInfo:
    case SetObjectProtection:
    case GetPartialObjectInfo:
    case SetObjectArchive:
    case SendPartialObject:
    case GetPartialObjectEx:
    case SetObjectTime:
    case FormatStore:
    case GetObjectHandleByName:
    case SendObjectInfoBypath:
    case GetAncillaryObjectHandles:
    case HL_GetTargetHandles:
    case HL_NotifyProgress:
    case HL_NotifyCancelAccepted:
    case InitiateHaulier:
    case TerminateHaulier:
    case InitiateHaulierEx:
    case InitiateHaulierEx2:
        break;
    default:
        return;
    }
    std::ofstream out(fDescription.journal, std::ios::app);
    char line[160];
    std::snprintf(line, sizeof line, "%04X", op.code);
    out << line;
    for (uint8_t i = 0; i < op.numParams && i < 5; ++i)
        out << ' ' << op.params[i];
    if (op.code == SendObjectInfo) {
        ptp::ObjectInfo info;
        if (ptp::ReadObjectInfo(dataIn, &info)) {
            std::snprintf(line, sizeof line, " format=%04X thumb=%04X thumbsize=%u thumb=%ux%u image=%ux%u depth=%u size=%u",
                info.objectFormat, info.thumbFormat, info.thumbCompressedSize, info.thumbPixWidth, info.thumbPixHeight,
                info.imagePixWidth, info.imagePixHeight, info.imageBitDepth, info.objectCompressedSize);
            out << line << " name=" << info.filename << " date=" << info.captureDate;
        }
    }
    if (op.code == SendPartialObject)
        out << " data=" << dataIn.size();
    out << '\n';
}

std::optional<Reply> Camera::RunTransferOperation(const Operation& op, std::span<const uint8_t> dataIn) {
    Journal(op, dataIn);
    if (!fDescription.vendorExtension)
        return std::nullopt;
    switch (op.code) {
    case ptp::op::GetPartialObjectInfo: {
        uint32_t part = op.numParams > 1 ? op.params[1] : 0;
        const Object* o = Find(op.params[0]);
        if (part == 0 && !fFaults.partPastEnd)
            return std::nullopt;  // the whole object, as VendorPartial.cpp answers
        if (!o || o->isFolder)
            return Answer(ptp::rc::InvalidObjectHandle);
        fs::path full = fs::path(fFolder) / o->relativePath;
        if (part == 0) {
            std::error_code ec;
            return Answer(ptp::rc::OK, {uint32_t(fs::file_size(full, ec)), 16});
        }
        std::string ext = Upper(full.extension().string());
        if (part == 2 && ext == ".AVI")
            return MovieThumbnailPart(*o);  // the movie's thumbnail, inside it
        uint64_t length = 0;
        if (part == 1 && ext == ".JPG")
            length = JpegHeaderLength(JpegHeaders(FileReader(full)));
        else if (part == 3)
            length = FileReader(full).Read(0, 4096).size();  // the RAW file's leading block
        if (length == 0)
            return Answer(ptp::rc::InvalidParameter);
        return Answer(ptp::rc::OK, {uint32_t(length), 0});
    }
    case ptp::op::SendPartialObject:
        // A last block without data is the host giving up: the object is not made.
        if (op.params[2] == 3 && op.params[1] == 0 && dataIn.empty()) {
            fPartialIn.clear();
            fPending.reset();
            return Answer(ptp::rc::OK);
        }
        return std::nullopt;
    case ptp::op::SetObjectTime: {
        Object* o = Find(op.params[0]);
        if (!o)
            return Answer(ptp::rc::InvalidObjectHandle);
        struct timeval times[2] = {{time_t(op.params[1]), 0}, {time_t(op.params[1]), 0}};
        fs::path full = fs::path(fFolder) / o->relativePath;
        if (::utimes(full.c_str(), times) != 0)
            return Answer(ptp::rc::GeneralError);
        return Answer(ptp::rc::OK);
    }
    case ptp::op::SetObjectArchive: {
        if (!Find(op.params[0]))
            return Answer(ptp::rc::InvalidObjectHandle);
        if (op.params[1])
            fArchived.insert(op.params[0]);
        else
            fArchived.erase(op.params[0]);
        return Answer(ptp::rc::OK);
    }
    case ptp::op::SetObjectProtection: {
        Object* o = Find(op.params[0]);
        if (!o)
            return Answer(ptp::rc::InvalidObjectHandle);
        if (op.params[1] > 1)
            return Answer(ptp::rc::InvalidParameter);
        fs::path full = fs::path(fFolder) / o->relativePath;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0)
            return Answer(ptp::rc::GeneralError);
        mode_t mode = op.params[1] ? (st.st_mode & ~mode_t(0222)) : (st.st_mode | S_IWUSR);
        if (::chmod(full.c_str(), mode & 07777) != 0)
            return Answer(ptp::rc::GeneralError);
        return Answer(ptp::rc::OK);
    }
    case ptp::op::FormatStore: {
        // Every file goes; the folders stay, as a camera keeps its DCIM tree.
        if (op.params[0] != fDescription.storageID)
            return Answer(ptp::rc::InvalidStorageID);
        std::error_code ec;
        for (auto it = fObjects.begin(); it != fObjects.end();) {
            if (it->second->isFolder) {
                ++it;
                continue;
            }
            fs::remove(fs::path(fFolder) / it->second->relativePath, ec);
            if (!it->second->thmPath.empty())
                fs::remove(fs::path(fFolder) / it->second->thmPath, ec);
            it = fObjects.erase(it);
        }
        fArchived.clear();
        return Answer(ptp::rc::OK);
    }
    default:
        return std::nullopt;
    }
}

} // namespace simcam
