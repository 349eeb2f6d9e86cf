#include "ptp/PTPObjectInfo.h"

#include "ptp/PTPData.h"
#include "ptp/PTPString.h"

namespace ptp {

bool ReadStorageInfo(std::span<const uint8_t> data, StorageInfo* out) {
    Reader r(data);
    StorageInfo si;
    si.storageType = r.U16();
    si.filesystemType = r.U16();
    si.accessCapability = r.U16();
    si.maxCapacity = r.U64();
    si.freeSpaceInBytes = r.U64();
    si.freeSpaceInImages = r.U32();
    if (!r.ok() || !ReadString8(r, &si.storageDescription, &si.stringCounts[0]) ||
        !ReadString8(r, &si.volumeLabel, &si.stringCounts[1]))
        return false;
    *out = std::move(si);
    return true;
}

bool ReadObjectInfo(std::span<const uint8_t> data, ObjectInfo* out) {
    Reader r(data);
    ObjectInfo oi;
    oi.storageID = r.U32();
    oi.objectFormat = r.U16();
    oi.protectionStatus = r.U16();
    oi.objectCompressedSize = r.U32();
    oi.thumbFormat = r.U16();
    oi.thumbCompressedSize = r.U32();
    oi.thumbPixWidth = r.U32();
    oi.thumbPixHeight = r.U32();
    oi.imagePixWidth = r.U32();
    oi.imagePixHeight = r.U32();
    oi.imageBitDepth = r.U32();
    oi.parentObject = r.U32();
    oi.associationType = r.U16();
    oi.associationDesc = r.U32();
    oi.sequenceNumber = r.U32();
    if (!r.ok())
        return false;
    std::string* strings[] = {&oi.filename, &oi.captureDate, &oi.modificationDate, &oi.keywords};
    for (std::string* s : strings) {
        if (!ReadString8(r, s, &oi.stringCounts[oi.stringsRead])) {
            s->clear();  // a string cut short is not kept in part
            oi.stringCounts[oi.stringsRead] = 0;
            break;
        }
        ++oi.stringsRead;
    }
    *out = std::move(oi);
    return true;
}

} // namespace ptp
