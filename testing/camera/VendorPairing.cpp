// Wireless pairing on the simulated camera: a fixed number of slots (the description's
// `pairingSlots`), each holding one 256-byte registration record as the initiator sent it.
// GetPairingInfo answers a 12-byte header (size, the slot asked for, entry count) and the
// 248-byte entries (the record less its size and format words), one for a slot or one per slot
// for 0xFFFFFFFF; DeletePairingInfo frees a slot. The camera's rule for a same registration: a
// record whose bytes from the valid flag on equal those of a registered record in another slot
// is refused with 0xA00A. GetMACAddress and GetWirelessMaxChannel answer the description's
// values; PairingComplete is counted. Faults can skew the counts, cut the data and drop the
// zeros that end the entries' texts. A test refuses any operation with ForceResponse.
#include "testing/camera/SimCamera.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPData.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace simcam {

namespace {

constexpr size_t kRecordSize = 256;
constexpr size_t kEntryOffset = 8;  // where the entry begins in a record
constexpr size_t kEntrySize = kRecordSize - kEntryOffset;
constexpr size_t kValidOffset = 12;
constexpr size_t kGuidOffset = 240;
constexpr uint16_t kSameRegistration = 0xA00A;
constexpr uint32_t kAllSlots = 0xFFFFFFFF;

// The text fields of an entry: offset and width.
constexpr std::pair<size_t, size_t> kEntryTexts[] = {{8, 33}, {56, 65}, {136, 20}, {156, 20}, {192, 20}};

Reply Answer(uint16_t code) {
    Reply r;
    r.code = code;
    return r;
}

uint32_t U32At(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Each slot's record is also a hidden file of the camera's folder (.pairing-slot-N), so a test
// sees what a camera in another process holds and can give a camera records before it starts;
// PairingComplete's count is the text of .pairing-complete.
std::string SlotPath(const std::string& folder, uint32_t slot) {
    return (std::filesystem::path(folder) / (".pairing-slot-" + std::to_string(slot))).string();
}

// The slot's file is replaced only by a whole new one: written to a work file (every byte,
// flushed to the disk), then renamed over it. A write that fails anywhere (a full disk shows
// only at the flush or the close) leaves the old file as it was, the work file removed, and
// answers false so the camera can refuse the operation.
bool WriteWhole(const std::string& path, const Bytes& bytes) {
    const std::string work = path + ".new";
    int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(work.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(work.c_str());
    return ok;
}

Bytes Cut(Bytes data, const std::optional<size_t>& cut) {
    if (cut && *cut < data.size())
        data.resize(*cut);
    return data;
}

} // namespace

void Camera::LoadPairingRecords() {
    for (uint32_t slot = 0; slot < fPairingRecords.size(); ++slot) {
        std::ifstream in(SlotPath(fFolder, slot), std::ios::binary);
        Bytes record = in ? Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : Bytes();
        if (record.size() == kRecordSize)
            fPairingRecords[slot] = std::move(record);
    }
}

bool Camera::StorePairingRecord(uint32_t slot, const Bytes& record) {
    if (record.empty()) {
        std::error_code ec;
        std::filesystem::remove(SlotPath(fFolder, slot), ec);
        return !ec;
    }
    return WriteWhole(SlotPath(fFolder, slot), record);
}

std::vector<uint16_t> Camera::PairingOperations() const {
    if (fPairingRecords.empty())
        return {};
    using namespace ptp::op;
    return {SetPairingInfo, GetPairingInfo, DeletePairingInfo, GetMACAddress, PairingComplete, GetWirelessMaxChannel};
}

Bytes Camera::PairingEntry(uint32_t slot) const {
    Bytes entry(kEntrySize, 0);
    const Bytes& record = fPairingRecords[slot];
    if (record.size() == kRecordSize)
        std::copy(record.begin() + kEntryOffset, record.end(), entry.begin());
    else
        for (int i = 0; i < 4; ++i)
            entry[size_t(i)] = uint8_t(slot >> (8 * i));
    if (fFaults.pairingTextsUnterminated)
        for (auto [at, width] : kEntryTexts)
            for (size_t i = at; i < at + width; ++i)
                if (entry[i] == 0)
                    entry[i] = 'Z';
    return entry;
}

std::optional<Reply> Camera::RunPairingOperation(const Operation& op, std::span<const uint8_t> dataIn) {
    if (fPairingRecords.empty())
        return std::nullopt;
    const uint32_t slots = uint32_t(fPairingRecords.size());
    switch (op.code) {
    case ptp::op::SetPairingInfo: {
        uint32_t slot = op.params[0];
        if (slot >= slots || dataIn.size() != kRecordSize || U32At(dataIn, 0) != kRecordSize)
            return Answer(ptp::rc::InvalidParameter);
        for (uint32_t other = 0; other < slots; ++other) {
            const Bytes& held = fPairingRecords[other];
            if (other != slot && held.size() == kRecordSize && held[kValidOffset] != 0 &&
                std::equal(held.begin() + kValidOffset, held.end(), dataIn.begin() + kValidOffset))
                return Answer(kSameRegistration);
        }
        // The camera keeps a registration only once its slot holds it; a failed store leaves the
        // slot's old registration and is refused.
        Bytes record(dataIn.begin(), dataIn.end());
        if (!StorePairingRecord(slot, record))
            return Answer(ptp::rc::StoreFull);
        fPairingRecords[slot] = std::move(record);
        return Answer(ptp::rc::OK);
    }
    case ptp::op::GetPairingInfo: {
        uint32_t slot = op.params[0];
        if (slot != kAllSlots && slot >= slots)
            return Answer(ptp::rc::InvalidParameter);
        std::vector<uint32_t> which;
        if (slot == kAllSlots)
            for (uint32_t i = 0; i < slots; ++i)
                which.push_back(i);
        else
            which.push_back(slot);
        ptp::Writer w;
        w.U32(uint32_t(12 + kEntrySize * which.size()));
        w.U32(slot);
        w.U32(uint32_t(int64_t(which.size()) + fFaults.pairingCountSkew));
        for (uint32_t i : which)
            w.Bytes(PairingEntry(i));
        Reply r;
        r.params[0] = slot;
        r.numParams = 1;
        r.data = DataOut::FromBytes(Cut(w.take(), fFaults.pairingDataCut));
        return r;
    }
    case ptp::op::DeletePairingInfo: {
        uint32_t slot = op.params[0];
        if (slot >= slots)
            return Answer(ptp::rc::InvalidParameter);
        if (!StorePairingRecord(slot, {}))
            return Answer(ptp::rc::GeneralError);
        fPairingRecords[slot].clear();
        return Answer(ptp::rc::OK);
    }
    case ptp::op::GetMACAddress: {
        Reply r;
        r.data = DataOut::FromBytes(Bytes(fDescription.macAddress.begin(), fDescription.macAddress.end()));
        return r;
    }
    case ptp::op::PairingComplete: {
        ++fPairingCompleteCount;
        std::string count = std::to_string(fPairingCompleteCount);
        WriteWhole((std::filesystem::path(fFolder) / ".pairing-complete").string(), Bytes(count.begin(), count.end()));
        return Answer(ptp::rc::OK);
    }
    case ptp::op::GetWirelessMaxChannel: {
        const auto& list = fDescription.wirelessChannels;
        ptp::Writer w;
        w.U32(uint32_t(8 + 4 * list.size()));
        w.U32(uint32_t(int64_t(list.size()) + fFaults.pairingCountSkew));
        for (auto [type, value] : list) {
            w.U16(type);
            w.U16(value);
        }
        Reply r;
        r.data = DataOut::FromBytes(Cut(w.take(), fFaults.pairingDataCut));
        return r;
    }
    default:
        return std::nullopt;
    }
}

Bytes Camera::PairingRecord(uint32_t slot) const {
    std::lock_guard<std::mutex> lock(fMutex);
    return slot < fPairingRecords.size() ? fPairingRecords[slot] : Bytes();
}

bool Camera::SetPairingRecord(uint32_t slot, Bytes record) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (slot >= fPairingRecords.size() || (!record.empty() && record.size() != kRecordSize))
        return false;
    if (!StorePairingRecord(slot, record))
        return false;
    fPairingRecords[slot] = std::move(record);
    return true;
}

uint32_t Camera::PairingCompleteCount() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fPairingCompleteCount;
}

std::string Camera::PairedInitiatorGUID() const {
    std::lock_guard<std::mutex> lock(fMutex);
    for (const Bytes& record : fPairingRecords) {
        if (record.size() != kRecordSize || record[kValidOffset] == 0)
            continue;
        std::string text;
        for (size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text += '-';
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", record[kGuidOffset + i]);
            text += hex;
        }
        return text;
    }
    return {};
}

} // namespace simcam
