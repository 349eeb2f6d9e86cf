// The maker's description of the whole object tree: a table of 76-byte entries indexed by
// object handle, entry 0 being the root of the one storage; siblings are linked in handle order.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace simcam {

namespace {

constexpr uint32_t kEntrySize = 76;
constexpr uint32_t kTreeVersion = 100;
// Marks a missing link in an entry. Zero can't do so, because index 0 is the root.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Stores the value low byte first whatever the host's byte order. There is no bounds check, so the
// caller keeps at + 2 within the buffer.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace

// Builds one entry from a zeroed buffer, so fields not written below read as 0. A free index
// yields 76 zero bytes rather than nothing, which keeps entry n at byte n * 76 of the table.
Bytes Camera::TreeEntry(uint32_t index) const {
    Bytes e(kEntrySize, 0);
    const Object* o = index == 0 ? nullptr : Find(index);
    if (index != 0 && !o)
        return e;  // a free index
    // The children of the entry's parent (index 0, the root, for top-level objects), in order.
    auto childrenOf = [&](uint32_t parentIndex) {
        std::vector<uint32_t> children;
        for (const auto& [h, obj] : fObjects) {
            if (obj->parent == parentIndex)
                children.push_back(h);
        }
        return children;
    };
    Put16(e, 0, 1);
    Put32(e, 8, index);
    Put32(e, 28, fDescription.storageID);
    uint32_t prev = kNone, next = kNone, parent = kNone;
    if (o) {
        parent = o->parent;
        // With handles 3, 5 and 9 under one parent, entry 5 gets prev 3 and next 9, while 3 has no
        // prev and 9 no next.
        std::vector<uint32_t> siblings = childrenOf(parent);
        auto it = std::find(siblings.begin(), siblings.end(), index);
        if (it != siblings.begin())
            prev = *(it - 1);
        // Stepping past the iterator relies on the object being listed under its own parent.
        if (it + 1 != siblings.end())
            next = *(it + 1);
    }
    Put32(e, 12, parent);
    Put32(e, 16, prev);
    Put32(e, 20, next);
    std::vector<uint32_t> children = (!o || o->isFolder) ? childrenOf(index) : std::vector<uint32_t>{};
    Put32(e, 24, children.empty() ? kNone : children.front());
    if (!o) {
        Put16(e, 2, 0);
        Put16(e, 6, 0);  // the root names itself
        return e;
    }
    Put16(e, 2, o->format);
    std::string name = fs::path(o->relativePath).filename().string();
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // "IMG_0001.JPG" fills the 12 bytes exactly; a longer name is cut and a shorter one is padded
    // by the zeros already there.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), e.begin() + 32);
    if (o->isFolder) {
        // Children 4, 5, 6 give 1 at offset 58; children 4, 6 give 0, as does an empty folder.
        bool consecutive = true;
        for (size_t i = 0; i < children.size(); ++i)
            consecutive = consecutive && children[i] == children.front() + i;
        Put16(e, 56, uint16_t(children.size()));
        Put16(e, 58, children.empty() ? 0 : consecutive);
    } else {
        std::error_code ec;
        uint64_t size = fs::file_size(fs::path(fFolder) / o->relativePath, ec);
        // A failed size query gives 0, and a file too large for 32 bits is stated as 0xFFFFFFFF.
        Put32(e, 48, ec ? 0 : uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF)));
        Put32(e, 64, ec ? 0 : uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF)));
    }
    return e;
}

std::optional<Reply> Camera::RunTreeOperation(const Operation& op) {
    // The table runs to the highest handle, not the number of objects: handles 1 and 5 give 6
    // entries, with 2 to 4 left zero. An empty card still has its root.
    uint32_t count = fObjects.empty() ? 1 : fObjects.rbegin()->first + 1;
    Reply r;
    switch (op.code) {
    case ptp::op::GetTreeInfoSpec: {
        ptp::Writer w;
        w.U32(kEntrySize);
        w.U32(count);
        w.U32(kTreeVersion);
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case ptp::op::GetTreeInfo: {
        Bytes all;
        all.reserve(size_t(count) * kEntrySize);
        for (uint32_t i = 0; i < count; ++i) {
            Bytes e = TreeEntry(i);
            all.insert(all.end(), e.begin(), e.end());
        }
        r.data = DataOut::FromBytes(std::move(all));
        return r;
    }
    case ptp::op::GetLeafInfo:
        // TreeEntry would build the root for index 0 and zeros for an unknown handle, so both are
        // refused before the call.
        if (op.params[0] == 0 || !Find(op.params[0])) {
            r.code = ptp::rc::InvalidObjectHandle;
            return r;
        }
        r.data = DataOut::FromBytes(TreeEntry(op.params[0]));
        return r;
    default:
        return std::nullopt;
    }
}

} // namespace simcam
