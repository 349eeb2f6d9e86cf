#include "haulier/Classes/Engine/LoadBundle.h"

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

UInt32 LoadBundle::queueHandle(UInt32 handle) {
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueue.dataIn(handle);
}

UInt32 LoadBundle::queuedCount() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueue.getNumData();
}

void LoadBundle::emptyQueue() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    mQueue.destroy();
    mQueue.create(kHLQueueEntries);
}
