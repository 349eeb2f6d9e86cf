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

// Parses an event container (type 4) from the interrupt pipe; at most three parameters, bounded
// by the bytes received and the container's own length.
bool ParseEvent(const UInt8* bytes, size_t length, UInt16* code, UInt32* transactionID, UInt32 params[3],
    UInt32* count);

// Takes what the bulk-in pipe delivers after a command, one transfer at a time: an optional
// data container (type 2) spread over transfers, then the response (type 3). Data beyond the
// capacity is read and dropped, and the transaction then answers -50.
class BulkInReader {
public:
    BulkInReader(UInt8* in, UInt32 capacity) : fIn(in), fCapacity(capacity) {}
    enum State { kMore, kDone, kFailed };
    State Feed(const UInt8* bytes, size_t length);
    // After kDone: 0 or -50 (data over the capacity), the response and the data received.
    OSErr status() const { return fOverflow ? OSErr(-50) : OSErr(0); }
    UInt16 response() const { return fResponse; }
    UInt32 responseCount() const { return fCount; }
    const UInt32* responseParams() const { return fParams; }
    UInt32 received() const { return UInt32(fGot < fCapacity ? fGot : fCapacity); }

private:
    UInt8* fIn;
    UInt32 fCapacity;
    bool fInData = false;
    bool fOverflow = false;
    UInt64 fExpected = 0, fGot = 0;
    UInt16 fResponse = 0;
    UInt32 fParams[5] = {};
    UInt32 fCount = 0;
};

} // namespace vardo::imagecapture
