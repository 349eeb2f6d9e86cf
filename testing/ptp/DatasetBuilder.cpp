#include "testing/ptp/DatasetBuilder.h"

#include "ptp/PTPData.h"
#include "ptp/PTPString.h"

#include <algorithm>

namespace ptptest {

Bytes BuildDeviceInfo(const DeviceInfoSpec& s) {
    ptp::Writer w;
    w.U16(s.standardVersion);
    w.U32(s.vendorExtensionID);
    w.U16(s.vendorExtensionVersion);
    ptp::WriteString8(w, s.vendorExtensionDesc);
    w.U16(s.functionalMode);
    w.ArrayU16(s.operations);
    w.ArrayU16(s.events);
    w.ArrayU16(s.properties);
    w.ArrayU16(s.captureFormats);
    w.ArrayU16(s.imageFormats);
    ptp::WriteString8(w, s.manufacturer);
    ptp::WriteString8(w, s.model);
    ptp::WriteString8(w, s.deviceVersion);
    ptp::WriteString8(w, s.serialNumber);
    return w.take();
}

Bytes BuildStorageInfo(const StorageInfoSpec& s) {
    ptp::Writer w;
    w.U16(s.storageType);
    w.U16(s.filesystemType);
    w.U16(s.accessCapability);
    w.U64(s.maxCapacity);
    w.U64(s.freeSpaceInBytes);
    w.U32(s.freeSpaceInImages);
    ptp::WriteString8(w, s.storageDescription);
    ptp::WriteString8(w, s.volumeLabel);
    return w.take();
}

Bytes BuildU32Array(const std::vector<uint32_t>& values) {
    ptp::Writer w;
    w.ArrayU32(values);
    return w.take();
}

Bytes BuildObjectInfo(const ObjectInfoSpec& s) {
    ptp::Writer w;
    w.U32(s.storageID);
    w.U16(s.objectFormat);
    w.U16(s.protectionStatus);
    w.U32(s.objectCompressedSize);
    w.U16(s.thumbFormat);
    w.U32(s.thumbCompressedSize);
    w.U32(s.thumbPixWidth);
    w.U32(s.thumbPixHeight);
    w.U32(s.imagePixWidth);
    w.U32(s.imagePixHeight);
    w.U32(s.imageBitDepth);
    w.U32(s.parentObject);
    w.U16(s.associationType);
    w.U32(s.associationDesc);
    w.U32(s.sequenceNumber);
    ptp::WriteString8(w, s.filename);
    ptp::WriteString8(w, s.captureDate);
    ptp::WriteString8(w, s.modificationDate);
    ptp::WriteString8(w, s.keywords);
    return w.take();
}

Bytes BuildHandleAndPathList(const std::vector<HandlePath>& entries, int64_t count) {
    ptp::Writer w;
    w.U32(uint32_t(count < 0 ? int64_t(entries.size()) : count));
    for (const HandlePath& e : entries) {
        w.U32(e.handle);
        ptp::Writer field;
        ptp::WriteString8(field, e.path);
        Bytes f = field.take();
        f.resize(kHandlePathFieldSize, 0);  // longer paths are cut at the field, as a camera would
        w.Bytes(f);
    }
    return w.take();
}

Bytes BuildObjectInfoEx(const std::vector<ObjectInfoExEntry>& entries) {
    ptp::Writer w;
    for (const ObjectInfoExEntry& e : entries) {
        w.U32(e.handle);
        w.U16(e.format);
        w.U8(e.flags);
        w.U32(e.size);
        w.U32(e.time);
        uint8_t name[13] = {};
        std::copy_n(e.name.begin(), std::min<size_t>(e.name.size(), 12), name);
        w.Bytes(name);
    }
    return w.take();
}

namespace {

void IntValue(ptp::Writer& w, uint16_t type, uint32_t v) {
    switch (type) {
    case 1:
    case 2:
        w.U8(uint8_t(v));
        break;
    case 3:
    case 4:
        w.U16(uint16_t(v));
        break;
    default:
        w.U32(v);
        break;
    }
}

void ArrayValue(ptp::Writer& w, uint16_t type, const std::vector<uint32_t>& v) {
    w.U32(uint32_t(v.size()));
    for (uint32_t x : v) {
        if (type == 0x4001 || type == 0x4002)
            w.U8(uint8_t(x));
        else
            w.U32(x);
    }
}

} // namespace

Bytes BuildDevicePropDesc(const PropDescSpec& s) {
    ptp::Writer w;
    w.U16(s.code);
    w.U16(s.dataType);
    w.U8(s.getSet);
    bool isArray = (s.dataType & 0x4000) != 0 && s.dataType != 0xFFFF;
    if (s.dataType == 0xFFFF) {
        ptp::WriteString8(w, s.defaultText);
        ptp::WriteString8(w, s.currentText);
    } else if (isArray) {
        ArrayValue(w, s.dataType, s.defaultArray);
        ArrayValue(w, s.dataType, s.currentArray);
    } else {
        IntValue(w, s.dataType, s.factoryDefault);
        IntValue(w, s.dataType, s.current);
    }
    w.U8(s.form);
    if (s.form == 1) {
        for (uint32_t v : {s.rangeMin, s.rangeMax, s.rangeStep})
            IntValue(w, s.dataType, v);
    } else if (s.form == 2) {
        if (s.dataType == 0xFFFF) {
            w.U16(uint16_t(s.enumerationTexts.size()));
            for (const auto& t : s.enumerationTexts)
                ptp::WriteString8(w, t);
        } else if (isArray) {
            w.U16(uint16_t(s.enumerationArrays.size()));
            for (const auto& a : s.enumerationArrays)
                ArrayValue(w, s.dataType, a);
        } else {
            w.U16(uint16_t(s.enumeration.size()));
            for (uint32_t v : s.enumeration)
                IntValue(w, s.dataType, v);
        }
    }
    return w.take();
}

Bytes BuildString(const std::string& text) {
    ptp::Writer w;
    ptp::WriteString8(w, text);
    return w.take();
}

} // namespace ptptest
