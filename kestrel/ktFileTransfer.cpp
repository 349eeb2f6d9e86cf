// The two chunked transfers: an object read from the camera block by block, and an object sent
// to it block by block after its ObjectInfo, each under the device lock as a whole, with a
// progress callback that sees every block and may stop the transfer.
#include "kestrel/ktCCameraOperator.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

enum : UInt32 { kSingle = 0, kFirst = 1, kMiddle = 2, kLast = 3 };

// Percent done after a block, in 64 bits: offsets of large objects times 100 do not fit 32.
UInt32 Percent(UInt32 offset, UInt32 block, UInt32 remainingBefore)
{
    UInt64 total = UInt64(offset) + remainingBefore;
    if (total == 0)
        return 100;
    return UInt32((UInt64(offset) + block) * 100 / total);
}

UInt32 Report(KTProgressCallback callback, KTHandle camera, UInt32 object, void* context, UInt32 kind,
    UInt32 reader, UInt32 percent = 0, UInt32 offset = 0, UInt32 size = 0, const void* data = nullptr)
{
    ktProgress record {};
    record.kind = kind;
    record.reader = reader;
    record.percent = percent;
    record.offset = offset;
    record.size = size;
    record.data = data;
    UInt32 answer = callback(camera, object, context, &record);
    return answer ? (kKTErrCallbackStop | answer) : 0;
}

// The phases of a transfer of `remaining` bytes in blocks of `blockSize`: the size and phase of
// each block, with `step` run per block. A failure in an early block ends the loop, and the last
// block is still sent, empty, so that the camera ends its side of the transfer.
template <class Step>
UInt32 RunBlocks(UInt32 blockSize, UInt32& remaining, Step step)
{
    if (blockSize >= remaining)
        return step(remaining, kSingle);
    UInt32 answer = step(blockSize, kFirst);
    while (answer == 0 && blockSize < remaining)
        answer = step(blockSize, kMiddle);
    if (answer != 0)
        remaining = 0;
    UInt32 hadBytes = remaining;
    UInt32 last = step(remaining, kLast);
    if (answer == 0 && hadBytes)
        answer = last;
    return answer;
}

// Gives the lock back however the transfer ends.
struct Unlocker {
    ktCCameraOperator* camera;
    ~Unlocker() { camera->UnlockDevice(); }
};

} // namespace

UInt32 ktCCameraOperator::GetFileData(UInt32 object, UInt32 blockSize, void* context, KTProgressCallback callback)
{
    if (blockSize == 0)
        return kKTErrBadArgument;
    if (UInt32 err = LockDevice())
        return err;
    Unlocker unlocker {this};
    UInt32 answer = 0;
    std::vector<UInt8> buffer;
    try {
        buffer.resize(blockSize);
    } catch (const std::bad_alloc&) {
        answer = kKTErrNoMemory;
    }
    UInt32 remaining = 0, offset = 0;
    if (answer == 0)
        answer = PTPGetPartialObjectInfo(object, 0, &remaining, &offset, 0);
    if (answer == 0 && callback)
        answer = Report(callback, fHandle, object, context, kKTProgressStart, 4);
    if (answer == 0) {
        answer = RunBlocks(blockSize, remaining, [&](UInt32 size, UInt32 phase) -> UInt32 {
            memset(buffer.data(), 0, buffer.size());
            UInt32 delivered = 0;
            if (UInt32 err = PTPGetPartialObjectEx(object, offset, size, phase, &delivered, buffer.data()))
                return err;
            if (remaining == 0)
                return 0;
            // A camera that delivers nothing while bytes remain would keep the loop going for ever.
            if (delivered == 0 || delivered > remaining)
                return kKTErrCheck;
            if (callback) {
                UInt32 stop = Report(callback, fHandle, object, context, kKTProgressBlock, 4,
                    Percent(offset, delivered, remaining), offset, delivered, buffer.data());
                if (stop)
                    return stop;
            }
            offset += delivered;
            remaining -= delivered;
            return 0;
        });
        if (answer == 0 && callback)
            answer = Report(callback, fHandle, object, context, kKTProgressEnd, 4);
    }
    return answer;
}

UInt32 ktCCameraOperator::SendFileData(UInt32 storageID, UInt32 parent, UInt32 objectInfoSize,
    const void* objectInfo, UInt32 blockSize, UInt32 dataSize, const void* data, void* context,
    KTProgressCallback callback, UInt32* newObject)
{
    if ((blockSize == 0 && dataSize != 0) || !newObject || (dataSize && !data))
        return kKTErrBadArgument;
    if (UInt32 err = LockDevice())
        return err;
    Unlocker unlocker {this};
    UInt32 object = 0;
    UInt32 answer = PTPSendObjectInfo(&storageID, &parent, &object, objectInfoSize, objectInfo);
    if (answer == 0) {
        *newObject = object;
        if (callback)
            answer = Report(callback, fHandle, object, context, kKTProgressStart, 0);
    }
    if (answer == 0) {
        static const UInt8 kNothing = 0;
        const UInt8* at = dataSize ? static_cast<const UInt8*>(data) : &kNothing;
        UInt32 remaining = dataSize, offset = 0;
        answer = RunBlocks(blockSize, remaining, [&](UInt32 size, UInt32 phase) -> UInt32 {
            if (UInt32 err = PTPSendPartialObject(offset, size, phase, at))
                return err;
            if (remaining == 0)
                return 0;
            if (callback) {
                UInt32 stop = Report(callback, fHandle, object, context, kKTProgressBlock, 0,
                    Percent(offset, size, remaining), offset, size, at);
                if (stop)
                    return stop;
            }
            offset += size;
            at += size;
            remaining -= size;
            return 0;
        });
        if (answer == 0 && callback)
            answer = Report(callback, fHandle, object, context, kKTProgressEnd, 0);
    }
    return answer;
}
