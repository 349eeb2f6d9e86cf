/*
 * Turns one camera operation into a command record, passes it to the SDK through pVKSendPTPCommand
 * and copies the answer's data back. The operation's row in kRows fixes its code, phase, record
 * sizes and copy rule, so only SetObjectTime needs a case of its own in Send. fCameraLock covers
 * both the source handle and the whole exchange, copy back included.
 */
#include "haulier/Classes/Engine/SendCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

VKSendPTPCommandProc pVKSendPTPCommand = nullptr;

namespace {

// Built from the same list as the enum SC, so an SC value is the index of its row.
const SCRow kRows[] = {
#define HL_SC_ROW(name, code, params, phase, wanted, cmd, resp, back) \
    {#name, code, params, phase, wanted, HLCmdSize::cmd, HLRespSize::resp, HLBack::back},
    HL_SEND_COMMANDS(HL_SC_ROW)
#undef HL_SC_ROW
};

uint32_t ResponseSize(HLRespSize r, uint32_t size) {
    switch (r) {
    case HLRespSize::Size:
        return size;
    case HLRespSize::R79:
        return 79;
    case HLRespSize::R31:
        return 31;
    case HLRespSize::R65536:
        return 65536;
    }
    return 79;
}

} // namespace

const SCRow& SCRowOf(SC which) { return kRows[size_t(which)]; }
size_t SCRowCount() { return sizeof kRows / sizeof kRows[0]; }
const SCRow& SCRowAt(size_t index) { return kRows[std::min(index, SCRowCount() - 1)]; }

void SendCommand::setvkHSource(vkHSource source) {
    std::lock_guard<std::mutex> lock(fCameraLock);
    phSource = source;
}

vkResult SendCommand::Send(SC which, const std::vector<uint32_t>& params, void* data, uint32_t size,
                           void* response, uint32_t* receivedOut) {
    const SCRow& row = SCRowOf(which);
    if (receivedOut)
        *receivedOut = 0;
    if (row.phase == 0)
        return 0;  // operations the program never sends to the camera
    // Rows that copy nothing back may pass a size without a buffer, but DataOut rows are such rows
    // too and read from data, hence the last test.
    if (!response || (size && !data && row.back != HLBack::None) || (row.command == HLCmdSize::DataOut && size && !data))
        return kHLErrInvalidArgument;
    std::lock_guard<std::mutex> lock(fCameraLock);
    if (!pVKSendPTPCommand)
        return kHLErrNullHandle;
    bool out = row.command == HLCmdSize::DataOut;
    std::vector<uint8_t> command(size_t(kHLCommandHeader) + 1 + (out ? size : 0), 0);
    auto* in = reinterpret_cast<_IW_PTP_VENDOR_DATA_IN*>(command.data());
    in->OperationCode = row.code;
    // Only the row's parameters go into the record; SetObjectTime's third is always 0.
    uint32_t p[5] = {};
    size_t i = 0;
    // Surplus parameters are dropped and absent ones stay 0.
    for (uint32_t v : params)
        if (i < size_t(std::max<int8_t>(row.params, 0)))
            p[i++] = v;
    if (which == SC::SetObjectTime)
        p[2] = 0;
    std::memcpy(in->Params, p, sizeof p);
    in->NumParams = uint32_t(std::max<int8_t>(row.params, 0));
    in->DataPhase = row.phase;
    if (out && size)
        std::memcpy(command.data() + kHLCommandHeader, data, size);
    auto* rec = static_cast<_IW_PTP_VENDOR_DATA_OUT*>(response);
    if (row.wanted >= 0)
        rec->NumResponseParams = uint16_t(row.wanted);
    // Sending 10 bytes gives 48; a command without data is always 39.
    uint32_t commandSize = out ? size + kHLCommandHeader : kHLCommandHeader + 1;
    uint32_t used = 0;
    vkResult r = pVKSendPTPCommand(phSource, command.data(), commandSize, response, ResponseSize(row.response, size),
                                   &used);
    const uint8_t* area = static_cast<const uint8_t*>(response) + kHLResponseHeader;
    // The test keeps the unsigned subtraction from wrapping when less than a header came back.
    // With size 64, used 130 gives min(100, 64) = 64.
    uint32_t received = used > kHLResponseHeader ? std::min(used - kHLResponseHeader, size) : 0;
    if (receivedOut)
        *receivedOut = received;
    auto copy = [&](uint32_t n) {
        if (data && n)
            std::memcpy(data, area, n);
    };
    switch (row.back) {
    case HLBack::None:
        break;
    case HLBack::Size:
        copy(size);
        break;
    case HLBack::SizeOnSuccess:
        if (r == 0)
            copy(size);
        break;
    case HLBack::ByteCount:
        copy(std::min(p[2], size));
        break;
    // A size of 48 or less copies nothing instead of wrapping; transferOneSound asks for length +
    // 48 and so gets length bytes.
    case HLBack::SizeLess48:
        copy(size > 48 ? size - 48 : 0);
        break;
    case HLBack::Received:
        copy(received);
        break;
    case HLBack::ReceivedOnSuccess:
        if (r == 0)
            copy(received);
        break;
    // The division drops a partial entry: 800 received bytes give 10.
    case HLBack::TreeInfo:
        copy(size);
        rec->ResponseParams[0] = received / 76;
        break;
    }
    return r;
}
