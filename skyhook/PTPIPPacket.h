// PTP/IP packets (CIPA DC-005) as this module sends and accepts them: the header, the packet
// types, the initiator GUID in wire order, the friendly name, the packet builder, and the cutting
// of a connection's byte stream back into packets. Every integer on the wire is little-endian.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFString.h"
#include "toolbox/MacErrors.h"

#include <cstddef>
#include <vector>

class CSimpleCFSocket;

struct PTPIPPacketHeader {
    UInt32 length;      // the whole packet, header included
    UInt32 packetType;
};

enum : UInt32 {
    InitCommandRequesstPacket = 1,
    InitCommandAckPacket = 2,
    InitEventRequesstPacket = 3,
    InitEventAckPacket = 4,
    InitFailPacket = 5,
    OperationRequestPacket = 6,
    OperationResponsePacket = 7,
    EventPacket = 8,
    StartDataPacket = 9,
    DataPacket = 10,
    CancelPacket = 11,
    EndDataPacket = 12,
    ProbeRequestPacket = 13,
    ProbeResponsePacket = 14,
};

inline constexpr UInt32 kPTPIPHeaderSize = 8;
inline constexpr UInt32 kPTPIPProtocolVersion = 0x00010000;
inline constexpr CFIndex kPTPIPMaxFriendlyNameUnits = 39;
inline constexpr UInt32 kPTPIPMaxOperationParameters = 5;
inline constexpr UInt32 kPTPIPOperationResponseHeaderSize = 14;

// Data phases of an Operation Request.
inline constexpr UInt32 kPTPIPDataPhaseNoneOrIn = 1;
inline constexpr UInt32 kPTPIPDataPhaseOut = 2;

// Time-outs of the sends, in seconds.
inline constexpr CFTimeInterval kPTPIPRequestSendTimeout = 0.1;
inline constexpr CFTimeInterval kPTPIPEndDataSendTimeout = 5.0;

inline constexpr OSStatus kPTPIPSendFailed = -9900;

// The UUID's 16 bytes (big-endian order) as they go on the wire: the three leading fields
// little-endian, the last eight bytes unchanged.
void PTPIPGUIDToWire(const UInt8 uuidBytes[16], UInt8 wire[16]);
// The same from a UUID string; false (wire left zero) when the text is no UUID.
bool PTPIPGUIDFromUUIDString(CFStringRef uuid, UInt8 wire[16]);

class PTPIPPacketBuilder {
public:
    // Writes the header; a declared length of 0 is replaced by the buffer's length on sending.
    explicit PTPIPPacketBuilder(UInt32 packetType, UInt32 declaredLength = 0);

    void AppendUInt16(UInt16 value);
    void AppendUInt32(UInt32 value);
    void AppendUInt64(UInt64 value);
    void AppendBytes(const void* bytes, size_t length);
    // At most the first 39 UTF-16 units of the name, then one zero unit.
    void AppendFriendlyName(CFStringRef name);

    const std::vector<UInt8>& bytes() const { return fBuffer; }
    // The packet with its length field filled in (when it was declared 0).
    const std::vector<UInt8>& Finish();
    // Hands the whole packet to the connection: 0, or -9900 when it was not all accepted within
    // the time-out. The buffer is released either way.
    OSStatus Send(CSimpleCFSocket& socket, CFTimeInterval timeout);

private:
    std::vector<UInt8> fBuffer;
    UInt32 fType;
    UInt32 fDeclaredLength;
};

// The build-and-send operations of the session and its transactions (0, -9900, or -50 for an
// Operation Request with more than 5 parameters, which sends nothing).
OSStatus PTPIPSendInitCommandRequest(CSimpleCFSocket& socket, const UInt8 guid[16], CFStringRef name,
    CFTimeInterval timeout);
OSStatus PTPIPSendInitEventRequest(CSimpleCFSocket& socket, UInt32 connectionNumber, CFTimeInterval timeout);
OSStatus PTPIPSendOperationRequest(CSimpleCFSocket& socket, UInt32 transactionID, UInt32 dataPhase,
    UInt16 operationCode, UInt32 parameterCount, const UInt32* parameters);
OSStatus PTPIPSendStartData(CSimpleCFSocket& socket, UInt32 transactionID, UInt64 totalLength);
OSStatus PTPIPSendEndData(CSimpleCFSocket& socket, UInt32 transactionID, const void* payload, size_t length);

// Reading fields of a received packet (the caller has checked the length covers them).
UInt16 PTPIPReadUInt16(const UInt8* p);
UInt32 PTPIPReadUInt32(const UInt8* p);
UInt64 PTPIPReadUInt64(const UInt8* p);

typedef void (*PTPIPPacketCallback)(const UInt8* packet, UInt32 length, void* context);

enum PTPIPCutResult {
    kPTPIPCutDone,    // every complete packet was handed on; the rest waits for more bytes
    kPTPIPCutStopped, // keepGoing answered false after a packet
    kPTPIPCutBroken,  // a length below 8 or above maxLength: the stream cannot be trusted
};

// Cuts the complete packets from the front of buffer and hands each (start, length) to the
// callback (when one is set), removing them. A packet whose length field is below the header or
// above maxLength is refused as soon as its header is there, before its bytes are collected.
// keepGoing, when given, is asked after each packet (the callback may have closed the
// connection).
PTPIPCutResult PTPIPCutPackets(std::vector<UInt8>& buffer, UInt32 maxLength, PTPIPPacketCallback callback,
    void* context, bool (*keepGoing)(void* context) = nullptr);
// The same over `size` bytes from `data`, which stay where they are: `consumed` says how many
// the packets handed on took (all of them when the stream is broken).
PTPIPCutResult PTPIPCutPackets(const UInt8* data, size_t size, UInt32 maxLength, PTPIPPacketCallback callback,
    void* context, bool (*keepGoing)(void* context), size_t* consumed);
