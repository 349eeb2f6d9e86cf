// PTP over USB (still-image class: interface 6/1/1): containers on the bulk pipes, events on
// the interrupt pipe, cameras found and lost through libusb's hot-plug.
#pragma once

#include "imagecapture/ptpmodule/PtpDevice.h"

#include <libusb-1.0/libusb.h>

#include <vector>

namespace vardo::imagecapture {

// The location ID of a device: bus number in the top byte, the port path in 4-bit nibbles.
UInt32 UsbLocationID(UInt8 bus, const UInt8* ports, int count);

// The still-image interface of a device and its three endpoints; false when it has none.
struct UsbPtpInterface {
    int configuration = 0;
    int interface = -1;
    UInt8 bulkIn = 0, bulkOut = 0, interruptIn = 0;
};
bool FindPtpInterface(libusb_device* device, UsbPtpInterface* out);

class UsbTransport : public PtpTransport {
public:
    UsbTransport(libusb_device_handle* handle, UsbPtpInterface pipes);
    ~UsbTransport() override;
    OSErr Transact(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count, UInt32 mode,
        const UInt8* out, UInt32 outLength, UInt8* in, UInt32 capacity, UInt32* received, UInt16* response,
        UInt32 responseParams[5], UInt32* responseCount) override;
    // One event container from the interrupt pipe, if any arrived within the time-out.
    bool PollEvent(UInt16* code, UInt32* transactionID, UInt32 params[3], UInt32* count, unsigned timeoutMs);

private:
    bool Write(const UInt8* bytes, size_t length);
    libusb_device_handle* fHandle;
    UsbPtpInterface fPipes;
};

// Parses a response container (type 3) read from the bulk-in pipe; counts above 5 keep 5.
bool ParseResponse(const UInt8* bytes, size_t length, UInt16* code, UInt32 params[5], UInt32* count);

} // namespace vardo::imagecapture
