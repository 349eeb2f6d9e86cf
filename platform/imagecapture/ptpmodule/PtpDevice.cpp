/*
 * Drives one camera through a PtpTransport: it opens a session, relays clients' pass-through
 * commands within it, and turns camera events into notifications. Open comes first, since it
 * stores the record that events are reported against and starts the session whose transaction
 * numbers later commands continue. A failed link sets fLost in the command paths, and from then on
 * commands fail at once while closing and cleaning up do nothing. The block-read tracker sees each
 * completed pass-through, so a read abandoned by its client can be ended. Events go into a ring
 * under a cookie, and a client fetches the bytes later with that cookie.
 */
#include "imagecapture/ptpmodule/PtpDevice.h"

#include "ptp/PTPCodes.h"
#include "ptp/PTPDeviceInfo.h"
#include "toolbox/Endian.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vardo::imagecapture {

PtpDevice::PtpDevice(std::unique_ptr<PtpTransport> transport) : fTransport(std::move(transport)) {}

PtpDevice::~PtpDevice() = default;

// After 0xFFFFFFFE the increment gives 0xFFFFFFFF, which is replaced by 1.
UInt32 PtpDevice::NextTransaction()
{
    // IDs run 1 .. 0xFFFFFFFE; 0 belongs to the operations before the session.
    if (++fTransaction == 0xFFFFFFFF)
        fTransaction = 1;
    return fTransaction;
}

// Keeps the record pointer without copying the record, so the record must outlive later calls to
// Event.
OSErr PtpDevice::Open(ICDObjectInfo* record, const char* fallbackName)
{
    fRecord = record;
    std::vector<UInt8> info(64000);
    UInt32 received = 0, rp[5], rc = 0;
    UInt16 response = 0;
    OSErr err = fTransport->Transact(0x1001, 0, nullptr, 0, 1, nullptr, 0, info.data(), UInt32(info.size()),
        &received, &response, rp, &rc);
    if (err != 0 || response != 0x2001)
        return err ? err : OSErr(kICACommunicationErr);
    ptp::DeviceInfo di;
    // Device information that cannot be parsed does not fail the open; the model stays empty and
    // the fallback name is used.
    if (ptp::ReadDeviceInfo(std::span<const UInt8>(info.data(), received), &di))
        fModel = di.model;
    err = OpenSession();
    if (err != 0)
        return err;
    record->objectType = kICADevice;
    record->objectSubtype = kICADeviceCamera;
    record->flags = 2;
    record->thumbnailSize = 0;
    record->dataSize = 0;
    // A model of 32 characters or more gives way to the fallback name instead of being cut short.
    std::string name = !fModel.empty() && fModel.size() <= 31 ? fModel : std::string(fallbackName);
    snprintf(record->name, sizeof record->name, "%s", name.c_str());
    return 0;
}

OSErr PtpDevice::OpenSession()
{
    UInt32 received = 0, rp[5], rc = 0, session = 1;
    UInt16 response = 0;
    OSErr err = fTransport->Transact(0x1002, 0, &session, 1, 2, nullptr, 0, nullptr, 0, &received, &response, rp, &rc);
    if (err != 0)
        return err;
    if (response != 0x2001 && response != 0x201E)  // SessionAlreadyOpen: ours still
        return kICACommunicationErr;
    fSessionOpen = true;
    fTransaction = 0;  // a new session numbers its transactions from 1
    return 0;
}

OSErr PtpDevice::Restart()
{
    if (!fSessionOpen || fLost)
        return 0;
    // Whatever the camera answers to the close, the session it opens next is a fresh one.
    Close();
    OSErr err = OpenSession();
    // OpenSession gives this error both for a failed link and for a refused session, so either one
    // loses the camera.
    if (err == kICACommunicationErr)
        fLost = true;
    return err;
}

OSErr PtpDevice::ClientGone(UInt32 client)
{
    const std::optional<BlockRead::Open> open = fReads.LeftOpenBy(client);
    if (!open || !fSessionOpen || fLost)
        return 0;
    UInt32 params[4];
    BlockRead::EndingBlock(*open, params);
    UInt8 scratch[64];
    UInt32 received = 0, rp[5], rc = 0;
    UInt16 response = 0;
    // An answer too large for scratch comes back as -50 and so leads to Restart, like a refusal by
    // the camera.
    OSErr err = fTransport->Transact(ptp::op::GetPartialObjectEx, NextTransaction(), params, 4, 1, nullptr, 0, scratch,
        sizeof scratch, &received, &response, rp, &rc);
    if (err == kICACommunicationErr) {
        fLost = true;
        return err;
    }
    if (err == 0 && response == ptp::rc::OK) {
        fReads.Ended();
        return 0;
    }
    return Restart();
}

OSErr PtpDevice::Close()
{
    if (!fSessionOpen || fLost)
        return 0;
    // Cleared before the transaction, so a close that fails is not sent again.
    fSessionOpen = false;
    fReads.Ended();
    UInt32 received = 0, rp[5], rc = 0;
    UInt16 response = 0;
    OSErr err = fTransport->Transact(0x1003, NextTransaction(), nullptr, 0, 2, nullptr, 0, nullptr, 0,
        &received, &response, rp, &rc);
    return err ? err : OSErr(response == 0x2001 ? 0 : kICACommunicationErr);
}

OSErr PtpDevice::SendMessage(ICAObjectSendMessagePB* pb)
{
    OSErr err;
    switch (pb->message.messageType) {
    case kICAMessagePassThrough:
        err = pb->message.dataPtr
            ? PassThrough(static_cast<ICAPTPPassThroughPB*>(pb->message.dataPtr), pb->message.dataSize,
                UInt32(pb->header.refcon))
            : -50;
        break;
    case kICAMessageGetEventData:
        err = GetEventData(pb);
        break;
    default:
        err = -50;
        break;
    }
    // Sign-extended: -50 is stored as 0xFFFFFFCE.
    pb->result = UInt32(SInt32(err));
    pb->header.err = err;
    return err;
}

// The return value tells whether the exchange took place; the camera's own verdict goes into
// resultCode. A command the camera refuses therefore still returns 0.
OSErr PtpDevice::PassThrough(ICAPTPPassThroughPB* block, UInt32 blockSize, UInt32 client)
{
    if (blockSize < kICAPTPPassThroughHeaderSize)
        return -50;
    UInt32 mode = block->dataUsageMode;
    if (mode > 2)
        return -50;
    // The data area is what the block really holds, never more than its data size says.
    UInt32 area = blockSize - kICAPTPPassThroughHeaderSize;
    if (mode != 2 && block->dataSize > area) {
        // A receiving caller must not take its requested size for bytes that arrived.
        if (mode == 1)
            block->dataSize = 0;
        return -50;
    }
    // The session is shared by all clients, so opening or closing it is answered with success here
    // and not sent to the camera.
    if (block->commandCode == 0x1002 || block->commandCode == 0x1003) {
        block->resultCode = 0x2001;
        return 0;
    }
    if (fReads.Refuse(client, block))
        return 0;
    if (fLost)
        return kICACommunicationErr;
    // A block that claims 9 input parameters sends 4.
    UInt32 count = std::min<UInt32>(block->numOfInputParams, 4);
    UInt32 received = 0, rp[5] = {}, rc = 0;
    UInt16 response = 0x2000;
    OSErr err;
    if (mode == 0)
        err = fTransport->Transact(UInt16(block->commandCode), NextTransaction(), block->params, count, 0,
            block->data, block->dataSize, nullptr, 0, &received, &response, rp, &rc);
    else if (mode == 1)
        err = fTransport->Transact(UInt16(block->commandCode), NextTransaction(), block->params, count, 1,
            nullptr, 0, block->data, block->dataSize, &received, &response, rp, &rc);
    else
        err = fTransport->Transact(UInt16(block->commandCode), NextTransaction(), block->params, count, 2,
            nullptr, 0, nullptr, 0, &received, &response, rp, &rc);
    if (err == kICACommunicationErr)
        fLost = true;
    block->resultCode = err == 0 ? response : 0x2000;
    // For a receive, dataSize changes from the room offered to the bytes received, or 0 unless the
    // camera answered 0x2001.
    if (mode == 1)
        block->dataSize = err == 0 && response == 0x2001 ? received : 0;
    // Must come before the loop below, which overwrites the request's parameters with the
    // response's.
    if (err == 0)
        fReads.Saw(client, *block, response, received);
    if (err == 0 && response == 0x2001) {
        // If the caller wants 3 values and the camera returned 1, just params[0] is written.
        UInt32 wanted = std::min<UInt32>({block->numOfOutputParams, UInt32(4), rc});
        for (UInt32 i = 0; i < wanted; ++i)
            block->params[i] = rp[i];
    }
    return err;
}

OSErr PtpDevice::Event(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count)
{
    if (!fRecord)
        return -50;
    // Three parameters make 12 + 4 * 3 = 24 bytes, exactly one ring slot.
    count = std::min<UInt32>(count, 3);
    // A PTP event container, little-endian as on the wire, whatever the host's order.
    UInt8 container[24] = {};
    const UInt32 length = 12 + 4 * count;
    endian::WriteLE32(container, length);
    // Container type 4 is an event; the high byte of this 16-bit field is already zero.
    container[4] = 4;
    endian::WriteLE16(container + 6, code);
    endian::WriteLE32(container + 8, transactionID);
    for (UInt32 i = 0; i < count; ++i)
        endian::WriteLE32(container + 12 + 4 * i, params[i]);
    UInt32 cookie = 0;
    // The cookie is obtained before the ring is touched, so a failure here leaves the stored
    // events intact.
    OSErr err = ICDCreateEventDataCookie(fRecord->icaObject, &cookie);
    if (err != 0)
        return err;
    // The 21st event overwrites the first, whose cookie then finds nothing.
    memcpy(fRing[fPosition].data(), container, 24);
    fCookies[fPosition] = cookie;
    fPosition = (fPosition + 1) % 20;
    static const OSType kStandard[] = {'ecnt', 'eoba', 'eobr', 'esta', 'estr', 'edpc', 'eoic', 'edic',
        'erot', 'estf', 'edvr', 'esic', 'ecpc', 'eurs'};
    OSType type;
    if (code >= 0x4001 && code <= 0x400E) {
        // Code 0x4002 gives index 1, 'eoba'; 0x400E gives index 13, the last entry.
        type = kStandard[code - 0x4001];
    } else {
        char hex[5];
        // Other codes become their four lower-case hex digits, so 0xC101 is reported as 'c101'.
        snprintf(hex, sizeof hex, "%04x", code);
        type = OSType(UInt8(hex[0])) << 24 | OSType(UInt8(hex[1])) << 16 | OSType(UInt8(hex[2])) << 8 | UInt8(hex[3]);
    }
    ICAEventNotificationPB note {};
    note.object = fRecord->icaObject;
    note.eventType = kICANotificationTypeExtended;
    note.rawEventType = code;
    note.extendedEventType = type;
    note.eventClass = code < 0x8000 ? kICAEventClassPTPStandard : kICAEventClassPTPVendor;
    note.eventDataSize = length;
    note.eventDataCookie = cookie;
    return ICDInitiateNotificationCallback(&note);
}

// The message's dataType carries the cookie. The event stays in its slot after the copy, so it can
// be fetched again until it is overwritten.
OSErr PtpDevice::GetEventData(ICAObjectSendMessagePB* pb)
{
    for (UInt32 i = 0; i < 20; ++i) {
        // Zero marks a slot not yet used, so a request with cookie 0 matches nothing.
        if (fCookies[i] == 0 || fCookies[i] != pb->message.dataType)
            continue;
        // The container's first field is its own length, 20 for an event with two parameters, so
        // unused slot bytes are not copied.
        UInt32 length = endian::ReadLE32(fRing[i].data());
        if (length > pb->message.dataSize || !pb->message.dataPtr)
            return -50;
        memcpy(pb->message.dataPtr, fRing[i].data(), length);
        return 0;
    }
    return -50;
}

} // namespace vardo::imagecapture
