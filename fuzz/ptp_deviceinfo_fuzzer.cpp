// The shared PTP layer and Kestrel fed what a camera could send: the container, the
// DeviceInfo walk and its C record, Kestrel's DeviceInfo and strings, and date texts.
#include "kestrel/KTPTPDataset.h"
#include "ptp/PTPContainer.h"
#include "ptp/PTPDateTime.h"
#include "ptp/PTPDeviceInfo.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t* data = input + 1;
    size -= 1;
    switch (input[0] % 5) {
    case 0: {
        ptp::Container c;
        ptp::UnpackContainer({data, size}, &c);
        break;
    }
    case 1: {
        ptp::DeviceInfo info;
        ptp::ReadDeviceInfo({data, size}, &info);
        ptp::DeviceInfoRecord record;
        if (ptp::FillDeviceInfoRecord({data, size}, &record))
            ptp::FreeDeviceInfoRecord(&record);
        break;
    }
    case 2: {
        PTPDeviceInfo di = {};
        if (ptp_unpack_DI(data, UInt32(size), &di) == 0)
            ptp_free_DI(&di);
        break;
    }
    case 3: {
        UInt8 count = 0;
        bool ok = true;
        std::free(ptp_unpack_string(data, UInt32(size), size ? data[0] : 0, &count, &ok));
        char text[32];
        twoBytePStr2CStr(data, size, text, sizeof text);
        break;
    }
    case 4: {
        ptp::DateTime dt;
        ptp::ParseDateTime(std::string_view(reinterpret_cast<const char*>(data), size), &dt);
        break;
    }
    }
    return 0;
}
