// The camera SDK's PTP dataset readers fed what a camera could send: the first byte picks
// the dataset, the next two give a property code where one is needed, the rest is the data.
// Every record and buffer is exactly as large as the reader is told, so a write past it is
// caught.
#include "VKSDK_Source/PTPDataset.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3)
        return 0;
    const UInt8 which = input[0];
    const UInt16 code = UInt16(input[1] | input[2] << 8);
    const UInt8* data = input + 3;
    size -= 3;
    switch (which % 9) {
    case 0: {
        PTPDeviceInfo di;
        std::memset(&di, 0, sizeof di);
        if (UnpackDeviceInfo(data, size, &di) == kPTPStatusOK)
            DeleteDeviceInfo(&di);
        break;
    }
    case 1: {
        PTPStorageIDs ids = {};
        if (UnpackStorageIDs(data, size, &ids) == kPTPStatusOK)
            DeleteStorageIDs(&ids);
        break;
    }
    case 2: {
        PTPStorageInfo si;
        UnpackStorageInfo(data, size, &si);
        break;
    }
    case 3: {
        ObjectHandleArray handles = {};
        if (UnpackObjectHandles(data, size, &handles) == kPTPStatusOK)
            DeleteObjectHandles(&handles);
        break;
    }
    case 4: {
        UInt32 capacity = code % 64;
        std::vector<PTPObjectInfoExEntry> entries(capacity);
        UnpackObjectInfoEx(data, size, UInt32(input[1]), &capacity, entries.data());
        break;
    }
    case 5: {
        UInt32 storage = 0;
        PTPObjectInfoIn info;
        UnpackObjectInfo(data, size, 1, &storage, &info);
        break;
    }
    case 6: {
        std::vector<UInt8> first(sizeof(PTPPropDesc));
        auto* desc = reinterpret_cast<PTPPropDesc*>(first.data());
        if (UnpackDevicePropDesc(code, data, size, desc, 0) != kPTPStatusOK)
            break;
        UInt16 count;
        std::memcpy(&count, &desc->enumCount, sizeof count);
        std::vector<UInt8> record(sizeof(PTPPropDesc) + 80 * size_t(count));
        UnpackDevicePropDesc(code, data, size, reinterpret_cast<PTPPropDesc*>(record.data()), record.size());
        break;
    }
    case 7:
    case 8: {
        // Scalars and texts, then arrays into a buffer of the capacity given.
        PTPPropValue v = {};
        v.code = code;
        std::vector<UInt32> words(size_t(input[0] >> 4) + 1);
        v.value.array.capacity = UInt32(words.size());
        v.value.array.buffer = words.data();
        if (which % 9 == 8 && SelectDataType(code) == 0x4002) {
            v.value.array.capacity = UInt32(words.size() * 4);
        }
        if (UnpackDevicePropValue(data, size, &v) == kPTPStatusOK && !(SelectDataType(code) & 0x4000)) {
            std::vector<UInt8> out;
            PackDevicePropValue(v, &out);
        }
        break;
    }
    }
    return 0;
}
