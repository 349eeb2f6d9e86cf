#include "ktExclusiveCtrl.h"

#include "KTLTypes.h"

#include "corefoundation/CFRunLoop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kSegmentSize = 32;
constexpr int kPrivate = 0600;

std::atomic_ref<SInt32> HolderOf(void* segment)
{
    return std::atomic_ref<SInt32>(*static_cast<SInt32*>(segment));
}

bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

ktExclusiveCtrl::~ktExclusiveCtrl()
{
    End_ECtrl();
    if (fSem)
        sem_close(fSem);
}

UInt32 ktExclusiveCtrl::Start_ECtrl(SInt32 key)
{
    End_ECtrl();
    fShmID = shmget(key_t(key), kSegmentSize, IPC_CREAT | kPrivate);
    if (fShmID < 0)
        return kKTErrNotReady;
    void* at = shmat(fShmID, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        fShmID = -1;
        return kKTErrNotReady;
    }
    fShm = at;
    if (fSem) {
        sem_close(fSem);
        fSem = nullptr;
    }
    char name[16];
    snprintf(name, sizeof name, "%d", int(key));
    sem_t* sem = sem_open(name, O_CREAT, kPrivate, 1);
    if (sem == SEM_FAILED) {
        End_ECtrl();
        return kKTErrNotReady;
    }
    fSem = sem;
    return 0;
}

void ktExclusiveCtrl::End_ECtrl()
{
    if (!fShm)
        return;
    shmdt(fShm);
    fShm = nullptr;
    shmid_ds ds {};
    if (shmctl(fShmID, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0)
        shmctl(fShmID, IPC_RMID, nullptr);
    fShmID = -1;
}

// The semaphore stays taken: the lock passes from the dead holder to this process. Only one
// waiter wins the exchange of the recorded holder.
bool ktExclusiveCtrl::TakeFromDeadHolder()
{
    SInt32 holder = HolderOf(fShm).load();
    if (holder <= 0 || holder == getpid() || Alive(holder))
        return false;
    return HolderOf(fShm).compare_exchange_strong(holder, SInt32(getpid()));
}

UInt32 ktExclusiveCtrl::Lock_ECtrl(UInt32)
{
    if (!fSem || !fShm)
        return kKTErrNotReady;
    for (;;) {
        if (sem_trywait(fSem) == 0) {
            HolderOf(fShm).store(SInt32(getpid()));
            return 0;
        }
        if (TakeFromDeadHolder())
            return 0;
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false) == kCFRunLoopRunFinished)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

UInt32 ktExclusiveCtrl::UnLock_ECtrl()
{
    if (!fSem || !fShm)
        return kKTErrNotReady;
    HolderOf(fShm).store(0);
    sem_post(fSem);
    return 0;
}
