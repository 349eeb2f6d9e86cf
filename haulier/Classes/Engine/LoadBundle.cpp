/*
 * Sets up and tears down the transfer object and keeps its queue of pictures to fetch.
 * queuePictures copies records in, takeQueuedPicture moves the oldest into fInHand, and emptyQueue
 * drops what is left together with the waiting count. They work under mQueueLock, so other threads
 * see queue and count change in one step.
 */
#include "haulier/Classes/Engine/LoadBundle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

HLDispParams gDisp_Params[kDispParamsCount];
std::mutex gViewlock;
std::atomic<UInt32> gPathCount{0};

LoadBundle::LoadBundle(HLEngineHooks* hooks)
    : freeSpaceInDirectry(hlengine::FreeSpaceOfFolder), fHooks(hooks ? hooks : &fDefaultHooks),
      fHandleAndPath(std::make_unique<objectHandleAndPathList>()) {
    mHandleAndPath = fHandleAndPath.get();
    *mHandleAndPath = {};
    my_analizeDpof = [this] { analyzeDpof(); };
    dpsOpe_NotifyStorageJobStatus = [this] { return notifyStorageJobStatus() != 0; };
}

LoadBundle::~LoadBundle() {
    // Both threads work on this object, so they must have ended before its members are destroyed.
    stopPollingAndWait();
    stopTransferThreadAndWait();
}

void LoadBundle::setHooks(HLEngineHooks* hooks) { fHooks = hooks ? hooks : &fDefaultHooks; }

HLQueuedPicture HLQueuedPicture::Of(UInt32 handle, const sortFileInfo* entry, UInt32 type) {
    HLQueuedPicture p;
    p.handle = handle;
    p.type = type;
    if (entry) {
        UInt32 named = 0;
        std::memcpy(&named, reinterpret_cast<const UInt8*>(entry) + offsetof(sortFileInfo, ancillary), 4);
        // The cap keeps the copy below inside sounds: an entry naming 7 memos gives 3, or 12
        // bytes.
        p.soundCount = std::min<UInt32>(named, 3);
        std::memcpy(p.sounds, reinterpret_cast<const UInt8*>(entry) + offsetof(sortFileInfo, anciHandle),
                    4 * size_t(p.soundCount));
    }
    return p;
}

UInt32 LoadBundle::queuePictures(const std::vector<HLQueuedPicture>& pictures, bool counted) {
    std::lock_guard<std::mutex> lock(mQueueLock);
    // With 3098 queued and 5 offered, room is 2 and the last three are left out; the caller learns
    // this from the result.
    const size_t room = kHLQueueEntries - std::min<size_t>(fQueued.size(), kHLQueueEntries);
    const UInt32 queued = UInt32(std::min(room, pictures.size()));
    fQueued.insert(fQueued.end(), pictures.begin(), pictures.begin() + queued);
    if (counted)
        mHdlNum += queued;
    return queued;
}

bool LoadBundle::queueHandle(UInt32 handle, const sortFileInfo* entry, UInt32 type) {
    return queuePictures({HLQueuedPicture::Of(handle, entry, type)}, false) == 1;
}

bool LoadBundle::takeQueuedPicture() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    // Cleared before the empty test, so a failed take leaves no earlier picture in hand.
    fInHand = {};
    if (fQueued.empty())
        return false;
    fInHand = fQueued.front();
    fQueued.pop_front();
    return true;
}

UInt32 LoadBundle::queuedCount() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    return UInt32(fQueued.size());
}

UInt32 LoadBundle::emptyQueue() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    const UInt32 queued = UInt32(fQueued.size());
    fQueued.clear();
    clearWaitingLocked();
    return queued;
}
