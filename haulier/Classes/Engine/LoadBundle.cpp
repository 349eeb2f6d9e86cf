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
    mQueue.create(kHLQueueEntries);
    my_analizeDpof = [this] { analyzeDpof(); };
    dpsOpe_NotifyStorageJobStatus = [this] { return notifyStorageJobStatus() != 0; };
}

LoadBundle::~LoadBundle() {
    stopPollingAndWait();
    stopTransferThreadAndWait();
}

void LoadBundle::setHooks(HLEngineHooks* hooks) { fHooks = hooks ? hooks : &fDefaultHooks; }

UInt32 LoadBundle::queueHandle(UInt32 handle, const sortFileInfo* entry) {
    std::vector<UInt32> sounds;
    if (entry) {
        UInt32 named = 0;
        std::memcpy(&named, reinterpret_cast<const UInt8*>(entry) + offsetof(sortFileInfo, ancillary), 4);
        sounds.resize(std::min<UInt32>(named, 3));
        if (!sounds.empty())
            std::memcpy(sounds.data(), reinterpret_cast<const UInt8*>(entry) + offsetof(sortFileInfo, anciHandle),
                        4 * sounds.size());
    }
    std::lock_guard<std::mutex> lock(mQueueLock);
    const UInt32 r = mQueue.dataIn(handle);
    if (r == Queue::kQueueOK)
        fQueuedSounds[handle].push_back(std::move(sounds));
    return r;
}

bool LoadBundle::takeQueuedHandle(UInt32* handle) {
    std::lock_guard<std::mutex> lock(mQueueLock);
    fSoundsInHand.clear();
    if (mQueue.dataOut(handle) != Queue::kQueueOK)
        return false;
    if (auto at = fQueuedSounds.find(*handle); at != fQueuedSounds.end()) {
        fSoundsInHand = std::move(at->second.front());
        at->second.pop_front();
        if (at->second.empty())
            fQueuedSounds.erase(at);
    }
    return true;
}

UInt32 LoadBundle::queuedCount() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueue.getNumData();
}

void LoadBundle::emptyQueue() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    mQueue.destroy();
    mQueue.create(kHLQueueEntries);
    fQueuedSounds.clear();
}
