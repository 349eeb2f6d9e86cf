// The maker's object listing with one short entry per object: handle, format, attribute flags,
// size, time and the 8.3 name. Asked for one object by handle, or for the objects under a
// parent of a storage.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace simcam {

namespace {

constexpr uint8_t kFlagReadOnly = 0x01;
constexpr uint8_t kFlagFolder = 0x04;
constexpr uint8_t kFlagImageGroup = 0x02;
constexpr uint8_t kFlagArchived = 0x20;

} // namespace

// Each entry has a fixed 28 bytes (4 + 2 + 1 + 4 + 4 + 13), so entries can be joined without
// separators. If stat fails, size and time are 0 and the read-only flag stays clear.
Bytes Camera::ObjectInfoExEntry(const Object& o) const {
    ptp::Writer w;
    w.U32(o.handle);
    w.U16(o.format);
    fs::path full = fs::path(fFolder) / o.relativePath;
    struct stat st {};
    bool found = ::stat(full.c_str(), &st) == 0;
    uint8_t flags = o.isFolder ? kFlagFolder : 0;
    if (found && !(st.st_mode & S_IWUSR))
        flags |= kFlagReadOnly;
    if (IsImageGroupFolder(o))
        flags |= kFlagImageGroup;
    if (IsArchived(o.handle))
        flags |= kFlagArchived;
    w.U8(flags);
    w.U32(o.isFolder || !found ? 0 : uint32_t(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFF)));
    w.U32(found ? uint32_t(st.st_mtime) : 0);
    char name[13] = {};
    std::string base = fs::path(o.relativePath).filename().string();
    // At most 12 bytes are copied, so the thirteenth stays zero and ends the text:
    // longfilename.jpg becomes longfilename.
    std::memcpy(name, base.data(), std::min<size_t>(base.size(), 12));
    for (char c : name)
        w.U8(uint8_t(c));
    return w.take();
}

std::optional<Reply> Camera::RunObjectOperation(const Operation& op) {
    if (!fDescription.vendorExtension || op.code != ptp::op::GetObjectInfoEx)
        return std::nullopt;
    Reply r;
    Bytes all;
    uint32_t count = 0;
    // A nonzero fourth parameter selects a single object, and the storage, format and parent
    // parameters are then ignored.
    if (op.numParams > 3 && op.params[3] != 0) {
        const Object* o = Find(op.params[3]);
        if (!o) {
            r.code = ptp::rc::InvalidObjectHandle;
            return r;
        }
        all = ObjectInfoExEntry(*o);
        count = 1;
    } else {
        uint32_t storage = op.params[0], format = op.params[1], parent = op.params[2];
        if (storage != 0 && storage != 0xFFFFFFFF && storage != fDescription.storageID) {
            r.code = ptp::rc::InvalidStorageID;
            return r;
        }
        for (const auto& [h, o] : fObjects) {
            if (format != 0 && o->format != format)
                continue;
            // Parent 0xFFFFFFFF keeps only objects whose parent is 0, parent 0 keeps objects at
            // every depth, and another value keeps the direct children of that handle.
            if (parent == 0xFFFFFFFF ? o->parent != 0 : (parent != 0 && o->parent != parent))
                continue;
            Bytes e = ObjectInfoExEntry(*o);
            all.insert(all.end(), e.begin(), e.end());
            ++count;
        }
    }
    // The count must match the number of entries in the data. A listing without matches answers 0
    // and empty data, with no error code set.
    r.params[0] = count;
    r.numParams = 1;
    r.data = DataOut::FromBytes(std::move(all));
    return r;
}

} // namespace simcam
