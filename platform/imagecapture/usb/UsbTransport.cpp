/*
 * Runs PTP transactions over libusb bulk pipes and reads events from an interrupt pipe.
 * FindPtpInterface picks the endpoints a UsbTransport is built with, and the transport then owns
 * the open handle until it is destroyed. Transact writes a command and, in mode 0, a data
 * container, then reads the bulk-in pipe and hands what arrives to a BulkInReader until that
 * reports done or failed. The reader keeps its place inside a data container between transfers, so
 * Feed must see them in arrival order. The parsers bound their reads by the bytes received as well
 * as by the length a container declares.
 */
#include "imagecapture/usb/UsbTransport.h"
#include "toolbox/Endian.h"

#include <cstring>

namespace vardo::imagecapture {

namespace {
// Limits a single libusb transfer, not a whole transaction, so a long one that keeps moving may
// run well past 60 seconds.
constexpr unsigned kTimeoutMs = 60000;
constexpr size_t kChunk = 512 * 1024;

// The containers on the pipes are little-endian, whatever the host's order.
void Put16(UInt8* p, UInt16 v) { endian::WriteLE16(p, v); }
void Put32(UInt8* p, UInt32 v) { endian::WriteLE32(p, v); }
UInt32 Get32(const UInt8* p) { return endian::ReadLE32(p); }
UInt16 Get16(const UInt8* p) { return endian::ReadLE16(p); }
} // namespace

UInt32 UsbLocationID(UInt8 bus, const UInt8* ports, int count)
{
    // Bus 1 with the port path 2, 3 gives 0x01000000 | 0x00200000 | 0x00030000 = 0x01230000. Six
    // nibbles fill the low 24 bits, so deeper ports are left out.
    UInt32 id = UInt32(bus) << 24;
    for (int i = 0; i < count && i < 6; ++i)
        id |= UInt32(ports[i] & 0xF) << (20 - 4 * i);
    return id;
}

bool FindPtpInterface(libusb_device* device, UsbPtpInterface* out)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
        return false;
    bool found = false;
    // The loops end through found rather than a return, so that the descriptor is still freed
    // below.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& d = config->interface[i].altsetting[a];
            if (d.bInterfaceClass != 6 || d.bInterfaceSubClass != 1 || d.bInterfaceProtocol != 1)
                continue;
            UsbPtpInterface p;
            p.configuration = config->bConfigurationValue;
            p.interface = d.bInterfaceNumber;
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = d.endpoint[e];
                int type = ep.bmAttributes & 3;
                bool in = ep.bEndpointAddress & 0x80;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in)
                    p.bulkIn = ep.bEndpointAddress;
                else if (type == LIBUSB_TRANSFER_TYPE_BULK)
                    p.bulkOut = ep.bEndpointAddress;
                else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in)
                    p.interruptIn = ep.bEndpointAddress;
            }
            // Zero stands for an endpoint that was not seen. Both bulk pipes are required; without
            // an interrupt pipe the interface is still accepted, and PollEvent then returns false.
            if (p.bulkIn && p.bulkOut) {
                *out = p;
                found = true;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

bool ParseResponse(const UInt8* bytes, size_t length, UInt16* code, UInt32 params[5], UInt32* count)
{
    if (length < 12 || Get16(bytes + 4) != 3)
        return false;
    UInt32 declared = Get32(bytes);
    // The smaller of the two lengths bounds the parameters: 20 bytes declared and received give
    // (20 - 12) / 4 = 2, and a trailing partial word is dropped.
    size_t usable = std::min<size_t>(declared, length);
    if (usable < 12)
        return false;
    *code = Get16(bytes + 6);
    *count = UInt32(std::min<size_t>((usable - 12) / 4, 5));
    for (UInt32 i = 0; i < *count; ++i)
        params[i] = Get32(bytes + 12 + 4 * i);
    return true;
}

UsbTransport::UsbTransport(libusb_device_handle* handle, UsbPtpInterface pipes) : fHandle(handle), fPipes(pipes) {}

UsbTransport::~UsbTransport()
{
    if (fHandle) {
        // The interface can only be released through an open handle, so closing comes last.
        libusb_release_interface(fHandle, fPipes.interface);
        libusb_close(fHandle);
    }
}

bool UsbTransport::Write(const UInt8* bytes, size_t length)
{
    while (length > 0) {
        int done = 0;
        int n = int(std::min(length, kChunk));
        if (libusb_bulk_transfer(fHandle, fPipes.bulkOut, const_cast<UInt8*>(bytes), n, &done, kTimeoutMs) != 0)
            return false;
        // A transfer may move fewer bytes than asked, so the position advances by what was really
        // sent.
        bytes += done;
        length -= size_t(done);
    }
    return true;
}

OSErr UsbTransport::Transact(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count, UInt32 mode,
    const UInt8* out, UInt32 outLength, UInt8* in, UInt32 capacity, UInt32* received, UInt16* response,
    UInt32 responseParams[5], UInt32* responseCount)
{
    *received = 0;
    count = std::min<UInt32>(count, 5);
    // A 12-byte header and five 4-byte parameters make 32 bytes, which is why count is capped
    // first.
    UInt8 command[32] = {};
    Put32(command, 12 + 4 * count);
    Put16(command + 4, 1);
    Put16(command + 6, code);
    Put32(command + 8, transactionID);
    for (UInt32 i = 0; i < count; ++i)
        Put32(command + 12 + 4 * i, params[i]);
    if (!Write(command, 12 + 4 * count))
        return kICACommunicationErr;
    if (mode == 0) {
        UInt8 head[12];
        Put32(head, 12 + outLength);
        Put16(head + 4, 2);
        Put16(head + 6, code);
        Put32(head + 8, transactionID);
        // With outLength 0 the header still goes out, and the second Write succeeds without a
        // transfer.
        if (!Write(head, 12) || !Write(out, outLength))
            return kICACommunicationErr;
    }
    // Data (type 2) then the response (type 3); the data never goes past the capacity.
    std::vector<UInt8> chunk(kChunk);
    // Transfers land in chunk first, because a data container starts with a header that must not
    // reach the caller's buffer and may hold more than the capacity.
    BulkInReader reader(in, capacity);
    UInt32 reported = 0;
    for (;;) {
        int n = 0;
        if (libusb_bulk_transfer(fHandle, fPipes.bulkIn, chunk.data(), int(chunk.size()), &n, kTimeoutMs) != 0)
            return kICACommunicationErr;
        switch (reader.Feed(chunk.data(), size_t(n))) {
        case BulkInReader::kMore:
            // What arrived is final: the host may send it on while the rest comes.
            if (reader.status() == 0 && reader.received() > reported) {
                // Passes on only the bytes added since the last call. After an overflow nothing is
                // reported, as the status is no longer 0.
                ICDDataReceived(in + reported, reader.received() - reported);
                reported = reader.received();
            }
            continue;
        case BulkInReader::kFailed:
            return kICACommunicationErr;
        case BulkInReader::kDone:
            *response = reader.response();
            *responseCount = reader.responseCount();
            // The response outputs are written only here, so a caller must not read them after a
            // communication error.
            for (UInt32 i = 0; i < *responseCount; ++i)
                responseParams[i] = reader.responseParams()[i];
            *received = reader.received();
            return reader.status();
        }
    }
}

BulkInReader::State BulkInReader::Feed(const UInt8* p, size_t length)
{
    if (!fInData) {
        if (length < 12)
            return kFailed;
        UInt16 type = Get16(p + 4);
        if (type == 3)
            return ParseResponse(p, length, &fResponse, fParams, &fCount) ? kDone : kFailed;
        if (type != 2)
            return kFailed;
        UInt32 total = Get32(p);
        // A declared total of 1012 leaves 1000 payload bytes; a total below 12 counts as an empty
        // container instead of wrapping around.
        fExpected = total >= 12 ? total - 12 : 0;
        fGot = 0;
        // Decided from the declared length before any copy, so an oversized container stores
        // nothing, yet its bytes are still counted to find where it ends.
        fOverflow = fOverflow || fExpected > fCapacity;
        fInData = fExpected > 0;
        p += 12;
        length -= 12;
    }
    size_t take = size_t(std::min<UInt64>(length, fExpected - fGot));
    if (!fOverflow && take)
        memcpy(fIn + fGot, p, take);
    fGot += take;
    if (fGot >= fExpected)
        fInData = false;
    return kMore;
}

bool ParseEvent(const UInt8* bytes, size_t length, UInt16* code, UInt32* transactionID, UInt32 params[3],
    UInt32* count)
{
    if (length < 12 || Get16(bytes + 4) != 4)
        return false;
    size_t usable = std::min<size_t>(length, Get32(bytes));
    *code = Get16(bytes + 6);
    *transactionID = Get32(bytes + 8);
    *count = usable < 12 ? 0 : UInt32(std::min<size_t>((usable - 12) / 4, 3));
    for (UInt32 i = 0; i < *count; ++i)
        params[i] = Get32(bytes + 12 + 4 * i);
    return true;
}

bool UsbTransport::PollEvent(UInt16* code, UInt32* transactionID, UInt32 params[3], UInt32* count, unsigned timeoutMs)
{
    // Address 0 means that FindPtpInterface saw no interrupt endpoint.
    if (!fPipes.interruptIn)
        return false;
    UInt8 buf[64];
    int n = 0;
    // A time-out and a transfer error both end as false. In libusb a timeoutMs of 0 waits without
    // limit.
    if (libusb_interrupt_transfer(fHandle, fPipes.interruptIn, buf, sizeof buf, &n, timeoutMs) != 0)
        return false;
    return ParseEvent(buf, size_t(n), code, transactionID, params, count);
}

} // namespace vardo::imagecapture
