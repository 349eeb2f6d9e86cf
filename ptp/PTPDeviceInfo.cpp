#include "ptp/PTPDeviceInfo.h"

#include "ptp/PTPData.h"
#include "ptp/PTPString.h"

namespace ptp {

bool ReadDeviceInfo(std::span<const uint8_t> data, DeviceInfo* out) {
    Reader r(data);
    DeviceInfo di;
    di.standardVersion = r.U16();
    di.vendorExtensionID = r.U32();
    di.vendorExtensionVersion = r.U16();
    ReadString8(r, &di.vendorExtensionDesc, &di.stringCounts[0]);
    di.functionalMode = r.U16();
    r.ArrayU16(di.operationsSupported);
    r.ArrayU16(di.eventsSupported);
    r.ArrayU16(di.devicePropertiesSupported);
    r.ArrayU16(di.captureFormats);
    r.ArrayU16(di.imageFormats);
    ReadString8(r, &di.manufacturer, &di.stringCounts[1]);
    ReadString8(r, &di.model, &di.stringCounts[2]);
    ReadString8(r, &di.deviceVersion, &di.stringCounts[3]);
    ReadString8(r, &di.serialNumber, &di.stringCounts[4]);
    if (!r.ok())
        return false;
    *out = std::move(di);
    return true;
}

} // namespace ptp

#include <cstdlib>
#include <cstring>

namespace ptp {

char* NewCString(const std::string& text, uint8_t count, bool* failed) {
    if (count == 0)
        return nullptr;
    char* s = static_cast<char*>(std::malloc(text.size() + 1));
    if (!s) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(s, text.c_str(), text.size() + 1);
    return s;
}

namespace {

uint16_t* NewCodes(const std::vector<uint16_t>& codes, uint32_t* len, bool* failed) {
    *len = uint32_t(codes.size());
    if (codes.empty())
        return nullptr;
    auto* a = static_cast<uint16_t*>(std::malloc(codes.size() * sizeof(uint16_t)));
    if (!a) {
        *failed = true;
        *len = 0;
        return nullptr;
    }
    std::memcpy(a, codes.data(), codes.size() * sizeof(uint16_t));
    return a;
}

} // namespace

bool FillDeviceInfoRecord(std::span<const uint8_t> data, DeviceInfoRecord* record) {
    std::memset(record, 0, sizeof *record);
    DeviceInfo di;
    if (!ReadDeviceInfo(data, &di))
        return false;
    bool failed = false;
    record->StandardVersion = di.standardVersion;
    record->VendorExtensionID = di.vendorExtensionID;
    record->VendorExtensionVersion = di.vendorExtensionVersion;
    record->VendorExtensionDesc = NewCString(di.vendorExtensionDesc, di.stringCounts[0], &failed);
    record->FunctionalMode = di.functionalMode;
    record->OperationsSupported = NewCodes(di.operationsSupported, &record->OperationsSupported_len, &failed);
    record->EventsSupported = NewCodes(di.eventsSupported, &record->EventsSupported_len, &failed);
    record->DevicePropertiesSupported =
        NewCodes(di.devicePropertiesSupported, &record->DevicePropertiesSupported_len, &failed);
    record->CaptureFormats = NewCodes(di.captureFormats, &record->CaptureFormats_len, &failed);
    record->ImageFormats = NewCodes(di.imageFormats, &record->ImageFormats_len, &failed);
    record->Manufacturer = NewCString(di.manufacturer, di.stringCounts[1], &failed);
    record->Model = NewCString(di.model, di.stringCounts[2], &failed);
    record->DeviceVersion = NewCString(di.deviceVersion, di.stringCounts[3], &failed);
    record->SerialNumber = NewCString(di.serialNumber, di.stringCounts[4], &failed);
    if (failed) {
        FreeDeviceInfoRecord(record);
        return false;
    }
    return true;
}

void FreeDeviceInfoRecord(DeviceInfoRecord* record) {
    if (!record)
        return;
    for (char* s : {record->VendorExtensionDesc, record->Manufacturer, record->Model, record->DeviceVersion,
                    record->SerialNumber})
        std::free(s);
    for (uint16_t* a : {record->OperationsSupported, record->EventsSupported, record->DevicePropertiesSupported,
                        record->CaptureFormats, record->ImageFormats})
        std::free(a);
    std::memset(record, 0, sizeof *record);
}

} // namespace ptp
