/*
 * Lets a client send a raw PTP command to the camera behind an open source. VKSendPTPCommand
 * checks the client's two records, unpacks the request and locks the source while
 * PassThroughPTPCommand runs the transaction. The latter picks the transport call by data phase,
 * turns the outcome into an SDK error code and updates session state that the command may have
 * made stale. Response data is written straight into the client's buffer behind the response
 * header.
 */
#include "VKSDK_Source/VKPassThrough.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"

#include "ptp/PTPCodes.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace {
constexpr UInt32 kMaxParams = 5;
}

// Failure can come from two levels: the transport status is looked at first, and only if that is 0
// does the camera's own response code decide. The received count stays 0 unless both succeed.
vkResult PassThroughPTPCommand(PTPSession* s, const VKPTPRequest& req, VKPTPResponse* resp, UInt32 phase,
    UInt32* received) {
    *received = 0;
    if (!NSDKU_OperationListed(s, req.code))
        return 7;
    if (phase != kVKPhaseDataOut && phase != kVKPhaseDataIn && phase != kVKPhaseNone)
        return kPTPStatusBadArgument;
    PTPBuildRequest(s, req.code, req.params, req.count);
    // The transport calls are told of at most 4 parameters each way, although the entry point
    // admits 5.
    UInt32 inCount = std::min<UInt32>(req.count, 4);
    UInt32 outCount = std::min<UInt32>(resp->wanted, 4);
    UInt32 size = 0;
    SInt16 status;
    switch (phase) {
    case kVKPhaseDataOut:
        status = ConvertSetDataCmd_ICA(s, req.data, req.size, inCount, outCount);
        break;
    case kVKPhaseDataIn:
        // Goes in as the room in the client's buffer and is read afterwards as the number of bytes
        // received.
        size = resp->room;
        status = ConvertGetDataCmd_ICA(s, resp->data, &size, nullptr, inCount, outCount);
        break;
    case kVKPhaseNone:
        status = ConvertSimpleCmd_ICA(s, inCount, outCount);
        break;
    default:
        return kPTPStatusBadArgument;
    }
    if (status != 0) {
        // Image Capture no longer knows the device: every later command fails at once.
        if (status == kICADeviceGone)
            s->device = 0;
        return PTPResponseCodeToVKErrorCode(status);
    }
    // Going through UInt16 avoids sign extension: a response of 0xA001 is looked up as 40961, not
    // as a negative number.
    vkResult result = PTPResponseCodeToVKErrorCode(SInt32(UInt16(s->lastResponse)));
    if (result == 0) {
        for (UInt32 i = 0; i < outCount; ++i)
            resp->params[i] = PTPResponseParam(s, i);
        *received = size;
    }
    // Keep the caches right after what the command may have changed, whatever the answer.
    if (req.code == ptp::op::GetEvent && size >= 8) {
        UInt16 event = UInt16(resp->data[6] | resp->data[7] << 8);
        if (event == 0xC00C)
            ResetAllDeviceProp(s);
        else if (event == ptp::ev::ReleaseParamsChanged)
            RC_GetChangedReleasePramsListProcess(s);
    } else if (req.code == ptp::op::InitiateReleaseControl || req.code == ptp::op::TerminateReleaseControl) {
        // The mode changes only if the camera agreed, while the cached properties are dropped
        // either way.
        if (s->lastResponse == kPTPStatusOK)
            s->releaseControl = req.code == ptp::op::InitiateReleaseControl ? 1 : 0;
        ResetAllDeviceProp(s);
    }
    return result;
}

VK_EXPORT vkResult VKSendPTPCommand(vkHSource source, const void* command, UInt32 commandSize, void* response,
    UInt32 responseSize, UInt32* usedSize) {
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    // Set early, so every failure from here on reports just the header.
    if (usedSize)
        *usedSize = kVKResponseHeaderSize;
    // The record pointer below points into the relocatable block, so the source stays locked until
    // the single exit, which restores its earlier state.
    SInt8 state = HGetState(source);
    HLock(source);
    auto* rec = reinterpret_cast<VKSourceRecord*>(*source);
    vkResult result;
    // Counts and record sizes are checked against the headers before anything is sent or
    // copied: the records come from the client.
    const auto* in = static_cast<const UInt8*>(command);
    auto* out = static_cast<UInt8*>(response);
    UInt32 count = 0, phase = 0;
    UInt16 wanted = 0;
    if (in && commandSize >= kVKCommandHeaderSize) {
        // Copied bytewise because the client's record may not be aligned. Only the low 16 bits
        // count: 0x00010002 is taken as 2.
        std::memcpy(&count, in + offsetof(_IW_PTP_VENDOR_DATA_IN, NumParams), 4);
        std::memcpy(&phase, in + offsetof(_IW_PTP_VENDOR_DATA_IN, DataPhase), 4);
        count &= 0xFFFF;
        phase &= 0xFFFF;
    }
    if (out && responseSize >= kVKResponseHeaderSize)
        std::memcpy(&wanted, out, 2);
    // The source type is tested first, so a wrong source gives kVKErrNotForSource even when the
    // buffers are bad too.
    if (rec->info.SurceType != 2) {
        result = kVKErrNotForSource;
    } else if (!in || commandSize < kVKCommandHeaderSize || !out || responseSize < kVKResponseHeaderSize ||
               count > kMaxParams || wanted > kMaxParams) {
        result = kVKErrInvalidArgument;
    } else {
        VKPTPRequest req{};
        std::memcpy(&req.code, in, 2);
        req.count = UInt16(count);
        // The limit of kMaxParams checked above keeps this copy to 20 bytes at most.
        std::memcpy(req.params, in + offsetof(_IW_PTP_VENDOR_DATA_IN, Params), 4 * count);
        req.data = in + kVKCommandHeaderSize;
        // Cannot wrap, as the size was checked above; a command of exactly the header size sends 0
        // data bytes.
        req.size = commandSize - kVKCommandHeaderSize;
        VKPTPResponse resp{};
        resp.wanted = wanted;
        resp.data = out + kVKResponseHeaderSize;
        resp.room = responseSize - kVKResponseHeaderSize;
        UInt32 received = 0;
        result = PassThroughPTPCommand(rec->session, req, &resp, phase, &received);
        // After a failure the response parameters in the client's buffer are left as they were.
        if (result == 0) {
            std::memcpy(out + offsetof(_IW_PTP_VENDOR_DATA_OUT, ResponseParams), resp.params,
                4 * std::min<UInt32>(wanted, 4));
            if (usedSize)
                *usedSize = kVKResponseHeaderSize + received;
        }
    }
    HSetState(source, state);
    return result;
}
