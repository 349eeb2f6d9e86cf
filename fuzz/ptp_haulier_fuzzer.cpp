// Haulier's PTP dataset readers fed what a camera could send; the first byte picks one.
#include "haulier/Classes/PTP/PtpCmd.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

// The return is 0 whatever the reader answers; a fault shows as a crash or a sanitizer report, not
// as a result code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1)
        return 0;
    // A one-byte input leaves size 0, so the readers meet an empty dataset too.
    const uint8_t* data = input + 1;
    size -= 1;
    PtpCmd cmd;
    // A first byte of 7 gives 7 % 6 = 1, the storage ID list.
    switch (input[0] % 6) {
    case 0: {
        _PTPStorageInfo si = {};
        // The strings are released only after a result of 0, when they belong to the caller.
        if (cmd.ptp_unpack_SI(data, size, &si) == 0) {
            std::free(si.StorageDescription);
            std::free(si.VolumeLabel);
        }
        break;
    }
    case 1: {
        _PTPStorageIDs ids = {};
        cmd.ptp_unpack_SIDs(data, size, &ids);
        break;
    }
    case 2: {
        auto list = std::make_unique<objectHandleAndPathList>();
        cmd.ptp_unpack_HaP(data, size, list.get());
        break;
    }
    case 3: {
        _PTPObjectInfo oi = {};
        if (cmd.ptp_unpack_OI(data, size, &oi) == 0) {
            std::free(oi.Filename);
            std::free(oi.CaptureDate);
            std::free(oi.Keywords);
        }
        break;
    }
    case 4: {
        _PTPDeviceInfo di = {};
        if (cmd.ptp_unpack_DI(data, size, &di) == 0)
            ptp::FreeDeviceInfoRecord(&di);
        break;
    }
    case 5: {
        UInt8 count = 0;
        bool ok = true;
        // The data's own first byte serves as the third argument; with size 0 there is no such
        // byte to read, hence the 0.
        std::free(cmd.ptp_unpack_string(data, size, size ? data[0] : 0, &count, &ok));
        char text[64];
        cmd.twoBytePStr2CStr(data, size, text, sizeof text);
        break;
    }
    }
    return 0;
}
