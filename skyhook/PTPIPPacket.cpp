/*
 * Builds outgoing PTP/IP packets and cuts incoming bytes back into packets. On the way out, each
 * send function fills a builder, whose constructor puts the eight header bytes first, and Send
 * completes the length field and passes the buffer to the socket. On the way in, the cutting loop
 * trusts nothing but the length field to find the next packet, and hands each complete one to the
 * callback. The fixed lengths given to the builder must match the fields appended after them,
 * since Finish leaves a nonzero length as declared.
 */
#include "skyhook/PTPIPPacket.h"

#include "skyhook/CSimpleCFSocket.h"

#include "lookout/Common/MyLog.h"
#include "corefoundation/CFUUID.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstring>

void PTPIPGUIDToWire(const UInt8 u[16], UInt8 wire[16]) {
    // Entry i names the source byte for wire position i, so leading bytes 00 11 22 33 44 55 66 77
    // go out as 33 22 11 00 55 44 77 66.
    const UInt8 order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        wire[i] = u[order[i]];
}

bool PTPIPGUIDFromUUIDString(CFStringRef text, UInt8 wire[16]) {
    // Cleared before the checks so that both failure returns leave zeros.
    std::memset(wire, 0, 16);
    if (!text)
        return false;
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, text);
    if (!uuid)
        return false;
    CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    CFRelease(uuid);
    UInt8 bytes[16];
    std::memcpy(bytes, &b, 16);
    PTPIPGUIDToWire(bytes, wire);
    return true;
}

UInt16 PTPIPReadUInt16(const UInt8* p) { return endian::ReadLE16(p); }

UInt32 PTPIPReadUInt32(const UInt8* p) { return endian::ReadLE32(p); }

UInt64 PTPIPReadUInt64(const UInt8* p) { return endian::ReadLE64(p); }

// ---------------------------------------------------------------------------------------------

PTPIPPacketBuilder::PTPIPPacketBuilder(UInt32 packetType, UInt32 declaredLength)
    : fType(packetType), fDeclaredLength(declaredLength) {
    // With a declared length of 0 these four bytes hold the place that Finish later overwrites.
    AppendUInt32(declaredLength);
    AppendUInt32(packetType);
}

void PTPIPPacketBuilder::AppendUInt16(UInt16 v) {
    fBuffer.push_back(UInt8(v));
    fBuffer.push_back(UInt8(v >> 8));
}

void PTPIPPacketBuilder::AppendUInt32(UInt32 v) {
    AppendUInt16(UInt16(v));
    AppendUInt16(UInt16(v >> 16));
}

void PTPIPPacketBuilder::AppendUInt64(UInt64 v) {
    AppendUInt32(UInt32(v));
    AppendUInt32(UInt32(v >> 32));
}

void PTPIPPacketBuilder::AppendBytes(const void* bytes, size_t length) {
    // Returning here means a null pointer is acceptable with a zero length.
    if (length == 0)
        return;
    const auto* p = static_cast<const UInt8*>(bytes);
    fBuffer.insert(fBuffer.end(), p, p + length);
}

void PTPIPPacketBuilder::AppendFriendlyName(CFStringRef name) {
    // A null name is sent as an empty one, just the closing zero unit; the longest takes 40 units,
    // 80 bytes.
    CFIndex units = name ? std::min(CFStringGetLength(name), kPTPIPMaxFriendlyNameUnits) : 0;
    std::vector<UniChar> chars(size_t(units) + 1, 0);
    if (units > 0)
        CFStringGetCharacters(name, CFRangeMake(0, units), chars.data());
    for (UniChar c : chars)
        AppendUInt16(c);
}

const std::vector<UInt8>& PTPIPPacketBuilder::Finish() {
    // Example: an Init Command Request named "AB" has 8 + 16 + 6 + 4 = 34 bytes, so the field
    // becomes 22 00 00 00.
    if (fDeclaredLength == 0) {
        UInt32 length = UInt32(fBuffer.size());
        for (int i = 0; i < 4; ++i)
            fBuffer[size_t(i)] = UInt8(length >> (8 * i));
    }
    return fBuffer;
}

OSStatus PTPIPPacketBuilder::Send(CSimpleCFSocket& socket, CFTimeInterval timeout) {
    Finish();
    CFSocketError status = socket.send(fBuffer.data(), fBuffer.size(), timeout);
    // The swap gives up the storage, header included, so a builder serves for one Send.
    std::vector<UInt8>().swap(fBuffer);
    return status == kCFSocketSuccess ? noErr : kPTPIPSendFailed;
}

// ---------------------------------------------------------------------------------------------

OSStatus PTPIPSendInitCommandRequest(CSimpleCFSocket& socket, const UInt8 guid[16], CFStringRef name,
    CFTimeInterval timeout) {
    PTPIPPacketBuilder packet(InitCommandRequesstPacket);
    packet.AppendBytes(guid, 16);
    packet.AppendFriendlyName(name);
    packet.AppendUInt32(kPTPIPProtocolVersion);
    return packet.Send(socket, timeout);
}

OSStatus PTPIPSendInitEventRequest(CSimpleCFSocket& socket, UInt32 connectionNumber, CFTimeInterval timeout) {
    PTPIPPacketBuilder packet(InitEventRequesstPacket, 12);
    packet.AppendUInt32(connectionNumber);
    return packet.Send(socket, timeout);
}

OSStatus PTPIPSendOperationRequest(CSimpleCFSocket& socket, UInt32 transactionID, UInt32 dataPhase,
    UInt16 operationCode, UInt32 parameterCount, const UInt32* parameters) {
    if (parameterCount > kPTPIPMaxOperationParameters)
        return paramErr;
    // 18 is the header (8), data phase (4), operation code (2) and transaction ID (4); five
    // parameters make 38.
    PTPIPPacketBuilder packet(OperationRequestPacket, 18 + 4 * parameterCount);
    packet.AppendUInt32(dataPhase);
    packet.AppendUInt16(operationCode);
    packet.AppendUInt32(transactionID);
    for (UInt32 i = 0; i < parameterCount; ++i)
        packet.AppendUInt32(parameters[i]);
    return packet.Send(socket, kPTPIPRequestSendTimeout);
}

OSStatus PTPIPSendStartData(CSimpleCFSocket& socket, UInt32 transactionID, UInt64 totalLength) {
    PTPIPPacketBuilder packet(StartDataPacket, 20);
    packet.AppendUInt32(transactionID);
    packet.AppendUInt64(totalLength);
    return packet.Send(socket, kPTPIPRequestSendTimeout);
}

OSStatus PTPIPSendEndData(CSimpleCFSocket& socket, UInt32 transactionID, const void* payload, size_t length) {
    // Keeps 12 + length within the 32-bit field: the largest payload accepted, 0xFFFFFFF3, gives
    // exactly 0xFFFFFFFF.
    if (length > 0xFFFFFFFFu - 12)
        return paramErr;
    PTPIPPacketBuilder packet(EndDataPacket, UInt32(12 + length));
    packet.AppendUInt32(transactionID);
    packet.AppendBytes(payload, length);
    return packet.Send(socket, kPTPIPEndDataSendTimeout);
}

// ---------------------------------------------------------------------------------------------

PTPIPCutResult PTPIPCutPackets(const UInt8* data, size_t size, UInt32 maxLength, PTPIPPacketCallback callback,
    void* context, bool (*keepGoing)(void*), size_t* consumed) {
    size_t at = 0;
    PTPIPCutResult result = kPTPIPCutDone;
    while (size - at >= kPTPIPHeaderSize) {
        const UInt8* p = data + at;
        UInt32 length = PTPIPReadUInt32(p);
        UInt32 type = PTPIPReadUInt32(p + 4);
        // Tested before completeness, so an oversized packet is not waited for. The lower bound
        // also guarantees progress: a length of 0 would leave the loop on the same packet forever.
        if (length < kPTPIPHeaderSize || length > maxLength) {
            result = kPTPIPCutBroken;
            break;
        }
        // An incomplete packet stays unconsumed. With 30 bytes holding packets of 12 and 14, the
        // loop ends with 26 consumed and 4 left.
        if (length > size - at)
            break;
        // An unknown type is logged but still handed on, as its length is enough to step over it.
        if (type < InitCommandRequesstPacket || type > ProbeResponsePacket)
            MyLog(CFSTR("INFO: receive unknown packet type 0x%08X, length=%u"), unsigned(type), unsigned(length));
        if (callback)
            callback(p, length, context);
        // Advanced before keepGoing is asked, so a packet already handed on counts as consumed
        // when the answer stops the loop.
        at += length;
        if (keepGoing && !keepGoing(context)) {
            result = kPTPIPCutStopped;
            break;
        }
    }
    *consumed = result == kPTPIPCutBroken ? size : at;
    return result;
}

PTPIPCutResult PTPIPCutPackets(std::vector<UInt8>& buffer, UInt32 maxLength, PTPIPPacketCallback callback,
    void* context, bool (*keepGoing)(void*)) {
    size_t consumed = 0;
    PTPIPCutResult result = PTPIPCutPackets(buffer.data(), buffer.size(), maxLength, callback, context, keepGoing,
        &consumed);
    // Erased once after the loop, so the remainder moves once and packet pointers stay valid
    // during callbacks, which must not resize this buffer.
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(consumed));
    return result;
}
