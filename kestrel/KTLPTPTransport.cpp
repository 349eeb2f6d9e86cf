/*
 * Sends PTP operations to a camera as Image Capture pass-through messages and hands back the data,
 * response code and response parameters. Every operation is packed into a zeroed temporary block,
 * sent through SendPass, and unpacked from that same block, because the reply overwrites the
 * request in place. KTLSendPTPCommand takes the operation and its data phase from caller-filled
 * structures, while the ptplib functions fix the operation code and direction and leave the work
 * to DirectRead or DirectSend. Nothing is remembered between calls, so opening a session first and
 * keeping dependent operations in order is up to the caller.
 */
#include "kestrel/KTLPTPTransport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The header and two spare bytes that every block carries beyond its data.
constexpr UInt32 kBlockExtra = 46;
// Data area given to operations that carry no data. With kBlockExtra the block comes to 65,582
// bytes.
constexpr UInt32 kNoDataRoom = 64 * 1024;

// Wraps a filled block in an Image Capture message and sends it. The block is both input and
// output: the result code, parameters, data size and data are read back from it afterwards. The
// returned error covers the delivery of the message only; the camera's own verdict is in the
// block's resultCode.
OSErr SendPass(ICAObject device, ICAPTPPassThroughPB* block, UInt32 messageSize)
{
    // Value initialisation clears the fields that are not set below.
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.startByte = 0;
    pb.message.dataPtr = block;
    pb.message.dataSize = messageSize;
    pb.message.dataType = kICATypeData;
    // With no completion callback the call is synchronous. The callers depend on this, since their
    // block lives in a local vector that is freed as soon as they return.
    return ICAObjectSendMessage(&pb, nullptr);
}

// A read or a data-less operation sent without a camera object: true when the message went.
bool DirectRead(ICAObject device, UInt16 code, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered, UInt32* param1)
{
    // The block has a variable length, so it is built in a byte vector and viewed through the
    // header type. The zero fill gives resultCode and the other unset fields a defined value
    // before the send, and the vector frees the block on every return path.
    std::vector<UInt8> bytes;
    try {
        bytes.assign(size_t(size) + kBlockExtra, 0);
    } catch (const std::bad_alloc&) {
        // Nothing has been written to the output arguments at this point, so a caller that reads
        // them after a false result should have initialised them.
        return false;
    }
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(bytes.data());
    block->commandCode = code;
    // The block has four parameter slots, so a count of 6 sends the first four and drops the rest.
    // params is not checked for null here; the callers pass a count of 0 when they have no array.
    block->numOfInputParams = std::min<UInt32>(count, 4);
    // A response parameter is requested only if the caller has somewhere to put it.
    block->numOfOutputParams = param1 ? 1 : 0;
    for (UInt32 i = 0; i < block->numOfInputParams; ++i)
        block->params[i] = params[i];
    block->dataUsageMode = kICACameraPassThruReceive;
    // On the way out this is the capacity of the data area; after the send it is read again as the
    // amount the camera delivered.
    block->dataSize = size;
    // The size passed here is the whole block, 46 bytes more than dataSize, so a 100-byte read
    // sends a 146-byte message.
    OSErr err = SendPass(device, block, UInt32(bytes.size()));
    // Stored before the error check, so it is set even when the send fails. It then holds whatever
    // is in the block, which is 0 if nothing was filled in.
    if (responseCode)
        *responseCode = UInt16(block->resultCode);
    // The reported size is capped at the capacity, which keeps the copy below inside both the
    // block and the caller's buffer. With size 100 and a reported 130, got is 100.
    UInt32 got = std::min(block->dataSize, size);
    // A failed send reports 0 bytes, because dataSize may still hold the requested capacity rather
    // than a delivered amount.
    if (delivered)
        *delivered = err == 0 ? got : 0;
    if (err != 0)
        return false;
    // A null buffer is allowed: the data is dropped, but its size and the response code are still
    // reported.
    if (buffer)
        memcpy(buffer, block->data, got);
    // Slot 0 carried the first input parameter out and is reused for the first response parameter.
    if (param1)
        *param1 = block->params[0];
    // True means the message was delivered, not that the camera accepted the operation. Callers
    // have to look at responseCode for that; 0x2001 is the PTP code for OK.
    return true;
}

// An operation without data (a block of 64 KiB) or with data to the camera (its size plus 46).
bool DirectSend(ICAObject device, UInt16 code, const UInt32* params, UInt32 count, UInt32 mode, const UInt8* data,
    UInt32 size, UInt16* responseCode, UInt32* responseParams)
{
    // A non-zero size without data is refused before anything is sent or any output is written. A
    // size of 0 is accepted with a null pointer and sends an empty data phase.
    if (mode == kICACameraPassThruSend && size && !data)
        return false;
    // size counts only when sending; for an operation without data it is ignored and the fixed
    // room is used.
    UInt32 room = mode == kICACameraPassThruSend ? size : kNoDataRoom;
    std::vector<UInt8> bytes;
    try {
        bytes.assign(size_t(room) + kBlockExtra, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(bytes.data());
    block->commandCode = code;
    // Unlike DirectRead, this accepts a null params with any count and sends no parameters, so the
    // wrappers can pass both straight through.
    block->numOfInputParams = params ? std::min<UInt32>(count, 4) : 0;
    // Response parameters are requested all four or not at all.
    block->numOfOutputParams = responseParams ? 4 : 0;
    for (UInt32 i = 0; i < block->numOfInputParams; ++i)
        block->params[i] = params[i];
    block->dataUsageMode = mode;
    // An operation without data declares 0 bytes although its block has 64 KiB of room: the
    // message size describes the allocation, dataSize the bytes in use.
    block->dataSize = mode == kICACameraPassThruSend ? size : 0;
    // The size test keeps memcpy from being called with a null pointer when there is nothing to
    // send.
    if (mode == kICACameraPassThruSend && size)
        memcpy(block->data, data, size);
    OSErr err = SendPass(device, block, UInt32(bytes.size()));
    // Written on failure as well, as in DirectRead.
    if (responseCode)
        *responseCode = UInt16(block->resultCode);
    if (err != 0)
        return false;
    // Copies the whole parameter array whatever number the camera returned, so responseParams must
    // have room for four UInt32 values. It is left untouched when the send fails.
    if (responseParams)
        memcpy(responseParams, block->params, sizeof block->params);
    return true;
}

} // namespace

// Runs one operation described by a request structure and fills the response structure.
// requestDataSize counts the payload bytes in request->Data without the header, whereas
// responseSize covers the entire response structure, header included. request must not be null;
// response and deliveredSize may be. Returns 0 on success, otherwise an Image Capture error, a PTP
// response code or kKTErrNoMemory.
UInt32 KTLSendPTPCommand(ICAObject device, const PTP_VENDOR_DATA_IN* request, UInt32 requestDataSize,
    PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* deliveredSize)
{
    // The comparison prevents an unsigned wrap: a response no larger than its header gives 0 bytes
    // of room, not a value near 4 GB.
    UInt32 room = responseSize > kPTPResponseHeaderSize ? responseSize - kPTPResponseHeaderSize : 0;
    UInt32 phase = request->DataPhase;
    // Only the data-out phase sizes the block by the request. The other phases size it by what the
    // response can hold.
    UInt32 dataSize = phase == kPTPDataOut ? requestDataSize : room;
    std::vector<UInt8> bytes;
    try {
        bytes.assign(size_t(dataSize) + kBlockExtra, 0);
    } catch (const std::bad_alloc&) {
        // Returned before response or deliveredSize is touched.
        return kKTErrNoMemory;
    }
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(bytes.data());
    block->commandCode = request->OpCode;
    block->numOfInputParams = std::min<UInt32>(request->NumParams, 4);
    // response->NumParams is an input here: the caller sets how many response parameters it wants,
    // up to four, and it is not updated with the number received.
    block->numOfOutputParams = response ? std::min<UInt32>(response->NumParams, 4) : 0;
    for (UInt32 i = 0; i < block->numOfInputParams; ++i)
        block->params[i] = request->Params[i];
    if (phase == kPTPDataIn) {
        block->dataUsageMode = kICACameraPassThruReceive;
        block->dataSize = room;
    } else if (phase == kPTPDataOut) {
        block->dataUsageMode = kICACameraPassThruSend;
        // The block was allocated with exactly this many data bytes plus the extra 46, so the copy
        // below fits. The two sizes have to stay equal.
        block->dataSize = requestDataSize;
        memcpy(block->data, request->Data, requestDataSize);
    } else {
        // The mode, not the size, marks the operation as having no data phase; dataSize still
        // states the room that was allocated.
        block->dataUsageMode = kICACameraPassThruNotUsed;
        block->dataSize = room;
    }
    // The message names the whole block, header included, so the module can bound the data
    // area by what the block really holds.
    OSErr err = SendPass(device, block, UInt32(bytes.size()));
    // Read after the send, when the field may have been changed from the value set above.
    UInt32 delivered = block->dataSize;
    // Parameters and data are copied only after a successful send, so on an error the caller's
    // Params and Data keep their earlier contents.
    if (err == 0 && response) {
        for (UInt32 i = 0; i < block->numOfOutputParams; ++i)
            response->Params[i] = block->params[i];
        if (phase == kPTPDataIn) {
            // Limits the copy to the space behind the response header. With room for 512 bytes and
            // a reported 600, 512 are copied and 512 are reported as delivered.
            delivered = std::min(delivered, room);
            memcpy(response->Data, block->data, delivered);
        }
    }
    // Outside the success branch on purpose of order: the response code is stored even when the
    // send returned an error.
    if (response)
        response->ResponseCode = UInt16(block->resultCode);
    if (deliveredSize)
        *deliveredSize = delivered;
    // OSErr is a signed 16-bit value, and widening it through SInt32 keeps the sign. An error of
    // -1 becomes 0xFFFFFFFF, so negative errors stay above the 16-bit range of PTP response codes
    // and the caller can tell them apart.
    if (err != 0)
        return UInt32(SInt32(err));
    // The PTP code for OK, 0x2001, is turned into 0. Other codes are returned as they are, so
    // device busy comes back as 0x2019.
    return (block->resultCode & 0xFFFF) == 0x2001 ? 0 : (block->resultCode & 0xFFFF);
}

// Takes no parameters, and PTP allows this operation before a session is open, so it can be used
// to identify a camera first.
bool ptplib_GetDeviceInfo(ICAObject device, UInt8* buffer, UInt32 size, UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1001, nullptr, 0, buffer, size, responseCode, delivered, nullptr);
}

// Differs from the other reads in taking the property code directly and in offering the first
// response parameter through param1, which may be null.
bool ptplib_GetDevicePropValue(ICAObject device, UInt16 property, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered, UInt32* param1)
{
    // The block holds 32-bit parameters, so the 16-bit code is widened into a local that
    // DirectRead can point to.
    UInt32 p = property;
    return DirectRead(device, 0x1015, &p, 1, buffer, size, responseCode, delivered, param1);
}

// As in the reads that follow, a null params turns the count into 0, because DirectRead would
// otherwise index the null array.
bool ptplib_GetStorageIDs(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1004, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetStorageInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1005, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetObjectHandles(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1007, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetObjectInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1008, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

// The object passes through a temporary block as large as the buffer plus 46 bytes, so memory for
// two copies is needed during the call. For large objects, reading in pieces with
// ptplib_GetPartialObject keeps that down.
bool ptplib_GetObject(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1009, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetThumb(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x100A, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetDevicePropDesc(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1014, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

// In PTP the parameters are the object handle, the offset and the maximum byte count. size should
// be at least that byte count, since anything beyond it is cut off; delivered tells how far to
// advance the offset.
bool ptplib_GetPartialObject(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x101B, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetCustomizeSpec(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x900E, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetCustomizeItemInfo(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x900F, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetCustomizeData(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x9010, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

// Event data arrives through an ordinary read, so this returns only what the camera answers to
// this one request; a caller that wants later events has to call again.
bool ptplib_GetEvent(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x9013, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetPartialObjectEx(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x901B, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_RC_GetViewFinderData(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x901D, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_RC_GetChangedReleaseParamsList(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x9020, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetObjectInfoEx(ICAObject device, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x9021, params, params ? count : 0, buffer, size, responseCode, delivered, nullptr);
}

// PTP expects the session ID as the first parameter, and it must not be zero. Most other
// operations are refused by the camera until this one has succeeded, so check responseCode as well
// as the return value.
bool ptplib_OpenSession(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1002, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_CloseSession(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1003, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

// The count comes back as the first response parameter, not as data, so passing a null
// responseParams loses the answer.
bool ptplib_GetNumObjects(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1006, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_DeleteObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x100B, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

// An OK response means that the capture was started, not that the picture is finished; PTP
// announces new objects and completion by events.
bool ptplib_InitiateCapture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x100E, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_FormatStore(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x100F, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_ResetDevice(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1010, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_SelfTest(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1011, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_SetObjectProtection(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1012, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_PowerDown(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1013, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_ResetDevicePropValue(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1017, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_TerminateOpenCapture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1018, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_MoveObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1019, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_CopyObject(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x101A, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

// Despite its name this has no data phase: whatever the camera returns can reach the caller only
// through the four responseParams.
bool ptplib_GetPartialObjectInfo(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9001, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_SetObjectArchive(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9002, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_KeepDeviceOn(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9003, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_InitiateReleaseControl(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9008, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_TerminateReleaseControl(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9009, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_InitiateViewFinder(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x900B, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_TerminateViewFinder(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x900C, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_DoAeAfAwb(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x900D, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_GetCaptureStatus(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9012, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_FocusLock(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9014, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_FocusUnlock(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9015, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_AskAboutPcEvf(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9018, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_RC_Capture(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x901A, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_SetObjectTime(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x901C, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

// Also a query without a data phase, so its result has to be taken from responseParams.
bool ptplib_GetObjectAttributes(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x901E, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

bool ptplib_ChangeUSBProtocol(ICAObject device, const UInt32* params, UInt32 count, UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x901F, params, count, kICACameraPassThruNotUsed, nullptr, 0, responseCode, responseParams);
}

// Sends the description of a new object. In PTP this must come right before ptplib_SendObject, and
// the response parameters give the storage, parent and handle assigned to it.
bool ptplib_SendObjectInfo(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x100C, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

// Carries the object's bytes. It has no handle parameter of its own in PTP, as the camera ties the
// data to the preceding ptplib_SendObjectInfo in the same session. The data is copied into the
// block, so the caller keeps ownership of its buffer.
bool ptplib_SendObject(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x100D, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

// The property code goes in the first parameter and the new value in data, already in the
// property's own PTP encoding; nothing here converts it.
bool ptplib_SetDevicePropValue(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x1016, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

// A query that sends data to the camera instead of receiving it, so the search input goes in data
// and the answer can come back only in responseParams.
bool ptplib_GetObjectHandleByName(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9006, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

bool ptplib_SetCustomizeData(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9011, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

// data and size describe just the piece being sent, and each call allocates a block for that piece
// alone.
bool ptplib_SendPartialObject(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9019, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

bool ptplib_SendObjectInfoBypath(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9024, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}

// Follows the same rules as the other sends: data may be null only when size is 0, and
// responseParams, if given, must hold four values.
bool ptplib_SendObjectBypath(ICAObject device, const UInt32* params, UInt32 count, const UInt8* data, UInt32 size,
    UInt16* responseCode, UInt32* responseParams)
{
    return DirectSend(device, 0x9025, params, count, kICACameraPassThruSend, data, size, responseCode, responseParams);
}
