// The lock that keeps the transactions of every process using one camera from interleaving:
// a System V segment named by the camera's device object that counts the attached processes,
// and a named semaphore (the key in decimal) that is the lock itself. Both are private to the
// user (0600). The segment's first word records the process that holds the lock, so that a
// holder that died is found out and its lock taken over instead of waited for.
#pragma once

#include "toolbox/MacTypes.h"

#include <semaphore.h>

class ktExclusiveCtrl {
public:
    ktExclusiveCtrl() = default;
    ~ktExclusiveCtrl();
    ktExclusiveCtrl(const ktExclusiveCtrl&) = delete;
    ktExclusiveCtrl& operator=(const ktExclusiveCtrl&) = delete;

    // 0, or kKTErrNotReady when the segment or the semaphore could not be made or joined.
    UInt32 Start_ECtrl(SInt32 key);
    void End_ECtrl();
    // Waits without limit while a live process holds the lock, turning the caller's run loop.
    UInt32 Lock_ECtrl(UInt32 timeout);
    UInt32 UnLock_ECtrl();

private:
    bool TakeFromDeadHolder();

    int fShmID = -1;
    void* fShm = nullptr;
    sem_t* fSem = nullptr;
};
