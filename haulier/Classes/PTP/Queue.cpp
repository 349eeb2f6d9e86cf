#include "haulier/Classes/PTP/Queue.h"

#include "toolbox/Endian.h"

#include <new>

char Queue::create(UInt32 n) {
    destroy();
    if (n < 1 || n == 0xFFFFFFFFu)
        return 0;
    mQueue.reset(new (std::nothrow) UInt32[size_t(n) + 1]);
    if (!mQueue)
        return 0;
    mHead = mTail = 0;
    mNum = n + 1;
    return 1;
}

void Queue::destroy() {
    mQueue.reset();
    mNum = 0;
    mHead = mTail = 0;
}

UInt32 Queue::dataIn(UInt32 handle) {
    if (mNum == 0 || (mTail + 1) % mNum == mHead)
        return kQueueFull;
    mQueue[mTail] = handle;
    mTail = (mTail + 1) % mNum;
    return kQueueOK;
}

UInt32 Queue::dataTblIn(const UInt32* words, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 r = dataIn(endian::ReadLE32(&words[i]));
        if (r != kQueueOK)
            return r;
    }
    return kQueueOK;
}

UInt32 Queue::dataOut(UInt32* handle) {
    if (mNum == 0 || mHead == mTail)
        return kQueueEmpty;
    *handle = mQueue[mHead];
    mHead = (mHead + 1) % mNum;
    return kQueueOK;
}

UInt32 Queue::getNumData() const {
    if (mNum == 0)
        return 0;
    return (mTail + mNum - mHead) % mNum;
}
