#include "KTLPTPTransport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The header and two spare bytes that every block carries beyond its data.
constexpr UInt32 kBlockExtra = 46;

OSErr SendPass(ICAObject device, ICAPTPPassThroughPB* block, UInt32 messageSize)
{
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.startByte = 0;
    pb.message.dataPtr = block;
    pb.message.dataSize = messageSize;
    pb.message.dataType = kICATypeData;
    return ICAObjectSendMessage(&pb, nullptr);
}

// A read or a data-less operation sent without a camera object: true when the message went.
bool DirectRead(ICAObject device, UInt16 code, const UInt32* params, UInt32 count, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered, UInt32* param1)
{
    std::vector<UInt8> bytes;
    try {
        bytes.assign(size_t(size) + kBlockExtra, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(bytes.data());
    block->commandCode = code;
    block->numOfInputParams = std::min<UInt32>(count, 4);
    block->numOfOutputParams = param1 ? 1 : 0;
    for (UInt32 i = 0; i < block->numOfInputParams; ++i)
        block->params[i] = params[i];
    block->dataUsageMode = kICACameraPassThruReceive;
    block->dataSize = size;
    OSErr err = SendPass(device, block, UInt32(bytes.size()));
    if (responseCode)
        *responseCode = UInt16(block->resultCode);
    UInt32 got = std::min(block->dataSize, size);
    if (delivered)
        *delivered = err == 0 ? got : 0;
    if (err != 0)
        return false;
    if (buffer)
        memcpy(buffer, block->data, got);
    if (param1)
        *param1 = block->params[0];
    return true;
}

} // namespace

UInt32 KTLSendPTPCommand(ICAObject device, const PTP_VENDOR_DATA_IN* request, UInt32 requestDataSize,
    PTP_VENDOR_DATA_OUT* response, UInt32 responseSize, UInt32* deliveredSize)
{
    UInt32 room = responseSize > kPTPResponseHeaderSize ? responseSize - kPTPResponseHeaderSize : 0;
    UInt32 phase = request->DataPhase;
    UInt32 dataSize = phase == kPTPDataOut ? requestDataSize : room;
    std::vector<UInt8> bytes;
    try {
        bytes.assign(size_t(dataSize) + kBlockExtra, 0);
    } catch (const std::bad_alloc&) {
        return kKTErrNoMemory;
    }
    auto* block = reinterpret_cast<ICAPTPPassThroughPB*>(bytes.data());
    block->commandCode = request->OpCode;
    block->numOfInputParams = std::min<UInt32>(request->NumParams, 4);
    block->numOfOutputParams = response ? std::min<UInt32>(response->NumParams, 4) : 0;
    for (UInt32 i = 0; i < block->numOfInputParams; ++i)
        block->params[i] = request->Params[i];
    if (phase == kPTPDataIn) {
        block->dataUsageMode = kICACameraPassThruReceive;
        block->dataSize = room;
    } else if (phase == kPTPDataOut) {
        block->dataUsageMode = kICACameraPassThruSend;
        block->dataSize = requestDataSize;
        memcpy(block->data, request->Data, requestDataSize);
    } else {
        block->dataUsageMode = kICACameraPassThruNotUsed;
        block->dataSize = room;
    }
    // The message names the whole block, header included, so the module can bound the data
    // area by what the block really holds.
    OSErr err = SendPass(device, block, UInt32(bytes.size()));
    UInt32 delivered = block->dataSize;
    if (err == 0 && response) {
        for (UInt32 i = 0; i < block->numOfOutputParams; ++i)
            response->Params[i] = block->params[i];
        if (phase == kPTPDataIn) {
            delivered = std::min(delivered, room);
            memcpy(response->Data, block->data, delivered);
        }
    }
    if (response)
        response->ResponseCode = UInt16(block->resultCode);
    if (deliveredSize)
        *deliveredSize = delivered;
    if (err != 0)
        return UInt32(SInt32(err));
    return (block->resultCode & 0xFFFF) == 0x2001 ? 0 : (block->resultCode & 0xFFFF);
}

bool ptplib_GetDeviceInfo(ICAObject device, UInt8* buffer, UInt32 size, UInt16* responseCode, UInt32* delivered)
{
    return DirectRead(device, 0x1001, nullptr, 0, buffer, size, responseCode, delivered, nullptr);
}

bool ptplib_GetDevicePropValue(ICAObject device, UInt16 property, UInt8* buffer, UInt32 size,
    UInt16* responseCode, UInt32* delivered, UInt32* param1)
{
    UInt32 p = property;
    return DirectRead(device, 0x1015, &p, 1, buffer, size, responseCode, delivered, param1);
}
