#include "imagecapture/ptpmodule/BlockRead.h"

#include "ptp/PTPCodes.h"

namespace vardo::imagecapture {

void BlockRead::Saw(UInt32 client, const ICAPTPPassThroughPB& block, UInt16 response, UInt32 received)
{
    if (block.commandCode != ptp::op::GetPartialObjectEx || block.numOfInputParams < 4 || response != ptp::rc::OK)
        return;
    // Phases: 0 the whole object, 1 the first block, 2 a middle one, 3 the last.
    const UInt32 phase = block.params[3];
    // A middle block carries the read on for its opener alone (another's is refused before it
    // reaches the camera).
    if (phase == 1 || (phase == 2 && client == fHolder)) {
        fHolder = client;
        fOpen.handle = block.params[0];
        const UInt64 next = UInt64(block.params[1]) + received;
        fOpen.offset = next > 0xFFFFFFFFu ? 0xFFFFFFFFu : UInt32(next);
    } else if (phase == 0 || (phase == 3 && client == fHolder)) {
        fHolder = 0;
    }
}

bool BlockRead::Refuse(UInt32 client, ICAPTPPassThroughPB* block) const
{
    if (block->commandCode != ptp::op::GetPartialObjectEx || block->numOfInputParams < 4)
        return false;
    const UInt32 phase = block->params[3];
    if ((phase != 2 && phase != 3) || fHolder == 0 || fHolder == client)
        return false;
    block->resultCode = ptp::rc::DeviceBusy;
    if (block->dataUsageMode == 1)
        block->dataSize = 0;
    return true;
}

std::optional<BlockRead::Open> BlockRead::LeftOpenBy(UInt32 client) const
{
    if (fHolder == 0 || fHolder != client)
        return std::nullopt;
    return fOpen;
}

void BlockRead::EndingBlock(const Open& open, UInt32 params[4])
{
    params[0] = open.handle;
    params[1] = open.offset;
    params[2] = 0;
    params[3] = 3;
}

} // namespace vardo::imagecapture
