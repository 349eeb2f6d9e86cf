// The maker's customize settings on the simulated camera: a specification (items and sets),
// the item list, and three sets of numbered items with data and names. The camera keeps each
// set in a hidden file of its folder (.customize-set-N for customize identifier N), so a set
// written by the initiator can be looked at afterwards and a test can give the camera a set of
// its own before it starts; without a file the camera has the sets built here.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace simcam {

namespace {

constexpr uint32_t kSetCount = 3;
constexpr size_t kHeaderSize = 42;
constexpr size_t kRecordSize = 26;

struct ItemSpec {
    uint16_t id;
    uint32_t words[3];  // what GetCustomizeItemInfo tells of the item
};
constexpr ItemSpec kItems[] = {{2, {1, 1024, 0x10}}, {4, {2, 2048, 0x20}}, {7, {3, 512, 0x30}}};

struct SetItem {
    uint16_t id;
    std::string name;
    Bytes data;
};

void Text(ptp::Writer& w, const std::string& text, size_t width) {
    std::string field = text.substr(0, width - 1);
    field.resize(width, '\0');
    w.Bytes({reinterpret_cast<const uint8_t*>(field.data()), width});
}

// A set laid out as the camera sends it; with `chained`, every item after the first says
// offset 0: right after the previous item's data.
Bytes BuildSet(const std::string& name, const std::vector<SetItem>& items, bool chained) {
    ptp::Writer w;
    w.U16(1);
    w.U32(0);
    w.U16(uint16_t(items.size()));
    w.U16(0);
    Text(w, name, 32);
    uint32_t offset = uint32_t(kHeaderSize + kRecordSize * items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        w.U16(items[i].id);
        w.U32(chained && i > 0 ? 0 : offset);
        w.U32(uint32_t(items[i].data.size()));
        Text(w, items[i].name, 16);
        offset += uint32_t(items[i].data.size());
    }
    for (const SetItem& item : items)
        w.Bytes(item.data);
    return w.take();
}

Bytes DefaultSet(uint32_t id) {
    switch (id) {
    case 0:
        return BuildSet("Portrait",
            {{2, "Start image", {'S', 'T', 'R', 'T'}}, {4, "Shutter sound", {1, 2, 3, 4, 5, 6, 7, 8}},
                {7, "Frame", {'F', 'R', 'M'}}},
            false);
    case 1:
        return BuildSet("Travel", {{2, "Start image", {'T', 'R', 'V', 'L', '!'}}, {4, "Shutter sound", {9, 9}}},
            true);
    default:
        return BuildSet("Empty", {}, false);
    }
}

// Whether a set's header, records and item data lie inside it.
bool HoldsTogether(std::span<const uint8_t> set) {
    ptp::Reader r(set);
    r.U16();
    r.U32();
    uint32_t n = r.U16();
    if (!r.ok() || set.size() < kHeaderSize + kRecordSize * n)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        ptp::Reader rec(set.subspan(kHeaderSize + kRecordSize * i, kRecordSize));
        rec.U16();
        uint64_t offset = rec.U32(), size = rec.U32();
        if (offset + size > set.size())
            return false;
    }
    return true;
}

Reply Answer(uint16_t code) {
    Reply r;
    r.code = code;
    return r;
}

} // namespace

std::vector<uint16_t> Camera::CustomizeOperations() const {
    if (!fDescription.vendorExtension)
        return {};
    using namespace ptp::op;
    return {GetCustomizeSpec, GetCustomizeItemInfo, GetCustomizeData, SetCustomizeData};
}

std::string Camera::CustomizeSetPath(uint32_t id) const {
    return (fs::path(fFolder) / (".customize-set-" + std::to_string(id))).string();
}

std::optional<Reply> Camera::RunCustomizeOperation(const Operation& op, std::span<const uint8_t> dataIn) {
    if (!fDescription.vendorExtension)
        return std::nullopt;
    switch (op.code) {
    case ptp::op::GetCustomizeSpec: {
        ptp::Writer w;
        for (uint32_t v : {1u, 0u, uint32_t(std::size(kItems)), kSetCount, 0u})
            w.U32(v);
        Reply r;
        r.params[0] = 0x1234;
        r.numParams = 1;
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case ptp::op::GetCustomizeItemInfo: {
        ptp::Writer w;
        for (const ItemSpec& item : kItems) {
            w.U32(item.id);
            for (uint32_t v : item.words)
                w.U32(v);
        }
        Reply r;
        r.data = DataOut::FromBytes(w.take());
        return r;
    }
    case ptp::op::GetCustomizeData: {
        uint32_t id = op.params[0];
        if (id >= kSetCount)
            return Answer(ptp::rc::InvalidParameter);
        std::ifstream in(CustomizeSetPath(id), std::ios::binary);
        Bytes set = in ? Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : DefaultSet(id);
        Reply r;
        r.data = DataOut::FromBytes(std::move(set));
        return r;
    }
    case ptp::op::SetCustomizeData: {
        uint32_t id = op.params[0];
        if (id >= kSetCount || !HoldsTogether(dataIn))
            return Answer(ptp::rc::InvalidParameter);
        std::string path = CustomizeSetPath(id);
        std::string work = path + ".new";
        {
            std::ofstream out(work, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(dataIn.data()), std::streamsize(dataIn.size()));
            if (!out)
                return Answer(ptp::rc::StoreFull);
        }
        if (std::rename(work.c_str(), path.c_str()) != 0)
            return Answer(ptp::rc::GeneralError);
        return Answer(ptp::rc::OK);
    }
    default:
        return std::nullopt;
    }
}

} // namespace simcam
