// The maker's direct-transfer mode of the simulated camera: the camera drives the transfer and
// the host follows. The host starts and ends the mode (InitiateHaulier, InitiateHaulierEx,
// InitiateHaulierEx2, TerminateHaulier); the camera asks for pictures with events a test
// raises (a DPS request script it put on its card with RequestObjectTransfer, or transfer
// requests naming a handle or its selection), and the host reads the selection, the sound
// memos of an image, handles by camera path, reports progress and cancels, and uploads its DPS
// scripts. Everything the host sends back is kept for the test.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"
#include "ptp/PTPObjectInfo.h"
#include "ptp/PTPString.h"
#include "ptp/SafeFileName.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace simcam {

namespace {

// Relative to the camera's folder, and written with the same slashes as the objects' relative
// paths, with which it is compared.
constexpr const char* kRequestScript = "MISC/DREQUEST.DPS";
// Event-emulate mode in which the camera keeps its events for GetEvent in direct transfer.
constexpr uint32_t kMaxEmulateMode = 7;
// At most this many top-level chunks of a movie are looked at for its thumbnail.
constexpr int kMaxChunks = 100000;

// Builds a reply without data. The parameters are stored one after another without a bounds check,
// so there must not be more than Reply has room for.
Reply Answer(uint16_t code, std::initializer_list<uint32_t> params = {}) {
    Reply r;
    r.code = code;
    for (uint32_t p : params)
        r.params[r.numParams++] = p;
    return r;
}

std::string Upper(std::string s) {
    // The cast matters because toupper is undefined for the negative values that a plain char can
    // hold.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// RIFF chunk lengths are stored with the low byte first, whatever the order of the machine running
// the test.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Either the format or the name is enough. A name that is just ".DPS" does not count, since
// something has to stand before the extension.
bool IsScript(const ptp::ObjectInfo& info) {
    std::string name = Upper(info.filename);
    return info.objectFormat == ptp::ofc::Script || (name.size() > 4 && name.ends_with(".DPS"));
}

} // namespace

// Appends a 'THUM' chunk to the end of the file and enlarges the length in the RIFF header to
// cover it. With a length of 1000 and 101 bytes of thumbnail, the new length is 1000 + 8 + 101 + 1
// = 1110. A file that is not RIFF is refused before a byte is written.
bool AddMovieThumbnailChunk(const std::string& aviPath, std::span<const uint8_t> thm) {
    std::fstream f(aviPath, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t head[12] = {};
    if (!f.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    // RIFF chunks start at even offsets, so data of odd length gets a filler byte. The chunk's own
    // length leaves it out, while the RIFF length includes it.
    uint32_t pad = thm.size() & 1;
    // Summed in 64 bits so that a total too large for the 32-bit field is noticed and not wrapped.
    uint64_t riff = uint64_t(Le32(head + 4)) + 8 + thm.size() + pad;
    if (riff > 0xFFFFFFFFu)
        return false;
    uint8_t chunk[8] = {'T', 'H', 'U', 'M'};
    PutLe32(chunk + 4, uint32_t(thm.size()));
    // Besides finding the end, a seek is required between reading and writing on the same file
    // stream.
    f.seekp(0, std::ios::end);
    f.write(reinterpret_cast<const char*>(chunk), sizeof chunk);
    f.write(reinterpret_cast<const char*>(thm.data()), std::streamsize(thm.size()));
    if (pad)
        f.put('\0');
    PutLe32(head + 4, uint32_t(riff));
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(head + 4), 4);
    return bool(f.flush());
}

// Answers with the length and file offset of the thumbnail's data, not with the data itself. A
// chunk header at 1008 gives the offset 1016. A file that cannot be read, is not RIFF or has no
// such chunk gives InvalidParameter.
std::optional<Reply> Camera::MovieThumbnailPart(const Object& o) {
    // The thumbnail of a movie is the data of its top-level chunk 'THUM'.
    fs::path full = fs::path(fFolder) / o.relativePath;
    std::ifstream in(full, std::ios::binary);
    std::error_code ec;
    uint64_t size = fs::file_size(full, ec);
    uint8_t head[12] = {};
    if (ec || !in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0)
        return Answer(ptp::rc::InvalidParameter);
    // The first chunk follows the 12 bytes of "RIFF", the length and the form type.
    uint64_t at = 12;
    for (int i = 0; i < kMaxChunks && at + 8 <= size; ++i) {
        uint8_t chunk[8] = {};
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            break;
        uint32_t length = Le32(chunk + 4);
        if (std::memcmp(chunk, "THUM", 4) == 0) {
            // A test can make the told length differ from the true one. The sum is kept in 64 bits
            // and clamped, so a large negative skew gives 0 and not a huge number.
            int64_t told = int64_t(length) + fFaults.movieThumbnailSkew;
            return Answer(ptp::rc::OK, {uint32_t(std::clamp<int64_t>(told, 0, 0xFFFFFFFF)), uint32_t(at + 8)});
        }
        // Header, data and filler: a chunk of 5 bytes moves on by 14. Even an empty chunk moves on
        // by 8, so the walk cannot stand still.
        at += 8 + uint64_t(length) + (length & 1);
    }
    return Answer(ptp::rc::InvalidParameter);
}

void Camera::AddDirectTransferProperties() {
    if (!fDescription.vendorExtension || fDescription.directTransfer == CameraDescription::DirectTransfer::None)
        return;
    // The recording sizes the host reads from the third element of the array.
    ptptest::PropDescSpec p;
    p.code = ptp::dpc::VendorProp_D048;
    p.dataType = ptp::dt::AUINT32;
    p.getSet = 0;
    p.defaultArray = p.currentArray = {3072, 2048, 1, 0};
    // A description that brings its own D048 keeps it; these values are just the default.
    if (!Property(p.code))
        fDescription.properties.push_back(p);
}

// The operations this camera offers for the mode. An empty list means it has no direct transfer,
// and RunDirectTransferOperation uses that as its test.
std::vector<uint16_t> Camera::DirectTransferOperations() const {
    using DT = CameraDescription::DirectTransfer;
    if (!fDescription.vendorExtension || fDescription.directTransfer == DT::None)
        return {};
    using namespace ptp::op;
    std::vector<uint16_t> ops = {InitiateHaulier, TerminateHaulier, GetObjectHandleByName, GetAncillaryObjectHandles,
        HL_GetTargetHandles, HL_NotifyProgress, HL_NotifyCancelAccepted};
    if (fDescription.directTransfer == DT::Ex || fDescription.directTransfer == DT::ExAndEx2)
        ops.push_back(InitiateHaulierEx);
    if (fDescription.directTransfer == DT::Ex2 || fDescription.directTransfer == DT::ExAndEx2)
        ops.push_back(InitiateHaulierEx2);
    if (fDescription.bypath) {
        ops.push_back(SendObjectInfoBypath);
        ops.push_back(SendObjectBypath);
    }
    return ops;
}

// An empty result means the operation was not dealt with here and is left to the caller, which is
// how ordinary property changes and uploads pass through.
std::optional<Reply> Camera::RunDirectTransferOperation(const Operation& op, std::span<const uint8_t> dataIn) {
    if (DirectTransferOperations().empty())
        return std::nullopt;
    using namespace ptp::op;
    switch (op.code) {
    case InitiateHaulier:
    case InitiateHaulierEx:
        // The operation code itself serves as the mode, so a test can tell which of the variants
        // the host used; 0 means that no transfer mode is on.
        fDirectMode = op.code;
        return Answer(ptp::rc::OK);
    case InitiateHaulierEx2:
        // The host names the protocol it speaks; the camera answers with what it accepted.
        if (op.numParams < 1 || op.params[0] == 0)
            return Answer(ptp::rc::InvalidParameter);
        fDirectMode = op.code;
        return Answer(ptp::rc::OK, {op.params[0]});
    case TerminateHaulier:
        fDirectMode = 0;
        return Answer(ptp::rc::OK);
    case HL_NotifyProgress:
        fProgressNotices.emplace_back(op.params[0], op.params[1]);
        return Answer(ptp::rc::OK);
    case HL_NotifyCancelAccepted:
        ++fCancelAccepted;
        return Answer(ptp::rc::OK);
    case HL_GetTargetHandles: {
        std::vector<ptptest::HandlePath> entries;
        for (uint32_t h : fSelection) {
            const Object* o = Find(h);
            // A selected handle with no object behind it is still listed, with an empty path, so a
            // test can offer the host a handle that leads nowhere.
            entries.push_back({h, o ? "/" + o->relativePath : std::string()});
        }
        Reply r;
        // The skew changes the announced count while the entries stay as they are, which gives the
        // host a list whose count does not fit.
        r.data = DataOut::FromBytes(
            ptptest::BuildHandleAndPathList(entries, int64_t(entries.size()) + fFaults.arrayCountSkew));
        return r;
    }
    case GetAncillaryObjectHandles: {
        // The sound memos of an image: the files of its folder with its name and the format asked.
        if (op.params[0] != fDescription.storageID)
            return Answer(ptp::rc::InvalidStorageID);
        const Object* image = Find(op.params[1]);
        if (!image || image->isFolder)
            return Answer(ptp::rc::InvalidObjectHandle);
        // A format of 0 asks for the usual kind of memo, WAV.
        uint16_t format = op.params[2] ? uint16_t(op.params[2]) : ptp::ofc::WAV;
        std::string stem = Upper(fs::path(image->relativePath).stem().string());
        std::vector<uint32_t> memos;
        for (const auto& [h, o] : fObjects) {
            // For IMG_0001.JPG this finds IMG_0001.WAV in the same folder, whatever the case of
            // the letters. The image itself is left out, which matters when the format asked for
            // is its own.
            if (h != image->handle && !o->isFolder && o->parent == image->parent && o->format == format &&
                Upper(fs::path(o->relativePath).stem().string()) == stem)
                memos.push_back(h);
        }
        ptp::Writer w;
        w.U32(uint32_t(int64_t(memos.size()) + fFaults.arrayCountSkew));
        for (uint32_t h : memos)
            w.U32(h);
        Reply r;
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case GetObjectHandleByName: {
        // "LABEL:\DCIM\100VARDO\IMG_0001.JPG": the volume label, then the path with backslashes.
        ptp::Reader reader(dataIn);
        std::string name;
        if (!ptp::ReadString8(reader, &name))
            return Answer(ptp::rc::InvalidParameter);
        std::string prefix = Upper(fDescription.volumeLabel) + ":";
        name = Upper(name);
        uint32_t found = 0;
        // "CARD:\DCIM\IMG_0001.JPG" on a volume labelled CARD becomes "DCIM/IMG_0001.JPG", the
        // form in which relative paths are kept. Both sides are compared in upper case.
        if (name.starts_with(prefix)) {
            std::string path = name.substr(prefix.size());
            std::replace(path.begin(), path.end(), '\\', '/');
            while (path.starts_with("/"))
                path.erase(0, 1);
            for (const auto& [h, o] : fObjects) {
                if (!o->isFolder && Upper(o->relativePath) == path)
                    found = h;
            }
        }
        // A name that matches no file, or a wrong label, is still answered with OK, and the handle
        // 0 tells the host that nothing was found.
        return Answer(ptp::rc::OK, {found});
    }
    case SetDevicePropValue:
        // EventEmulateMode sent as four bytes, as the host's wireless set-up does: the low 16 bits.
        if (op.params[0] == ptp::dpc::EventEmulateMode && dataIn.size() == 4) {
            // For example 0x00010004 is taken as 4 and accepted, while 8 is above the highest mode
            // and refused.
            uint32_t v = Le32(dataIn.data()) & 0xFFFF;
            ptptest::PropDescSpec* mode = Property(ptp::dpc::EventEmulateMode);
            if (!mode)
                return Answer(ptp::rc::DevicePropNotSupported);
            if (v > kMaxEmulateMode)
                return Answer(ptp::rc::InvalidDevicePropValue);
            mode->current = v;
            return Answer(ptp::rc::OK);
        }
        return std::nullopt;
    case SendObjectInfo:
    case SendObjectInfoBypath: {
        // The host's DPS scripts are kept for the test, not stored on the card.
        ptp::ObjectInfo info;
        // A script can be recognised only if at least the first string, the file name, was read.
        // Otherwise SendObjectInfo goes back to the caller, while the by-path form is answered
        // here with an error.
        if (!ptp::ReadObjectInfo(dataIn, &info) || info.stringsRead < 1)
            return op.code == SendObjectInfo ? std::nullopt : std::optional<Reply>(Answer(ptp::rc::GeneralError));
        if (IsScript(info)) {
            // Remembers the name and the announced size until the data arrives with the next
            // SendObject or SendObjectBypath.
            fPendingScript = PendingScript{info.filename, info.objectCompressedSize};
            // Storage, parent and handle are all 0 because no object is made on the card.
            return Answer(ptp::rc::OK, {0, 0, 0});
        }
        if (op.code == SendObjectInfo)
            return std::nullopt;
        return OnSendObjectInfo(op, dataIn);
    }
    case SendObject:
    case SendObjectBypath: {
        if (!fPendingScript)
            return op.code == SendObject ? std::nullopt : std::optional<Reply>(OnSendObject(dataIn));
        PendingScript script = *fPendingScript;
        // Cleared before the size is checked, so a transfer of the wrong length also uses up the
        // announcement and the host has to send the information again.
        fPendingScript.reset();
        if (dataIn.size() != script.size)
            return Answer(ptp::rc::IncompleteTransfer);
        fUploads.emplace_back(script.name, Bytes(dataIn.begin(), dataIn.end()));
        std::error_code ec;
        fs::path dir = fs::path(fFolder) / ".uploads";
        fs::create_directories(dir, ec);
        char prefix[16];
        // fUploads already holds this script, so the first file starts with "0001-". The number
        // keeps two uploads of the same name apart.
        std::snprintf(prefix, sizeof prefix, "%04zu-", fUploads.size());
        // The name comes from the host and is not used as a path directly; when no usable name
        // results, "SCRIPT" takes its place.
        std::optional<std::string> safe = ptp::SafeFileName(script.name, nullptr);
        std::ofstream out(dir / (prefix + safe.value_or("SCRIPT")), std::ios::binary);
        out.write(reinterpret_cast<const char*>(dataIn.data()), std::streamsize(dataIn.size()));
        return Answer(ptp::rc::OK);
    }
    default:
        return std::nullopt;
    }
}

uint16_t Camera::DirectTransferMode() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fDirectMode;
}

// Replaces the whole selection. HL_GetTargetHandles lists the handles in the order given here.
void Camera::SetSelection(std::vector<uint32_t> handles) {
    std::lock_guard<std::mutex> lock(fMutex);
    fSelection = std::move(handles);
}

// Returns a copy made under the lock, so what the test holds does not change when more scripts
// arrive. The other getters here work the same way.
std::vector<std::pair<std::string, Bytes>> Camera::Uploads() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fUploads;
}

std::vector<std::pair<uint32_t, uint32_t>> Camera::ProgressNotices() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fProgressNotices;
}

uint32_t Camera::CancelAcceptedCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fCancelAccepted;
}

std::set<uint32_t> Camera::ArchivedHandles() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fArchived;
}

// Writes the script to the card's folder, makes sure it has a handle, and then raises the event
// that names it. If the file cannot be written the result is empty and no event is raised.
std::optional<uint32_t> Camera::PutRequestScript(const std::string& text) {
    uint32_t handle = 0;
    {
        // The lock covers just this block and is released before RaiseEvent is called.
        std::lock_guard<std::mutex> lock(fMutex);
        fs::path full = fs::path(fFolder) / kRequestScript;
        std::error_code ec;
        fs::create_directories(full.parent_path(), ec);
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return std::nullopt;
        std::string folder = fs::path(kRequestScript).parent_path().string();
        bool haveFolder = false;
        // One pass answers two questions: whether the script already has a handle, which is then
        // used again for the new text, and whether its folder is listed.
        for (const auto& [h, o] : fObjects) {
            if (o->relativePath == kRequestScript)
                handle = h;
            haveFolder = haveFolder || (o->isFolder && o->relativePath == folder);
        }
        // The folder is added before the script that lies in it.
        if (!haveFolder)
            AddObject(folder, true);
        if (!handle)
            handle = AddObject(kRequestScript, false);
    }
    // By now the file is on disk and its handle exists, so a host that reacts at once can fetch
    // it.
    RaiseEvent(ptp::ev::RequestObjectTransfer, {handle});
    return handle;
}

} // namespace simcam
