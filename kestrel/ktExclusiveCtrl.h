// The lock that keeps the transactions of every process using one camera from interleaving:
// a lock file named by the camera's device object ("<key>.lock") in the user's private runtime
// folder, locked with flock. Only this user can reach the folder (it is refused when another
// user made it or others may enter it, and the file is opened without following links), so no
// other user can hold the lock or break it. A holder that dies releases it with its descriptor;
// within a process the object itself keeps a second taker waiting. Waits are bounded.
#pragma once

#include "toolbox/MacTypes.h"

#include <mutex>
#include <string>

class ktExclusiveCtrl {
public:
    ktExclusiveCtrl() = default;
    ~ktExclusiveCtrl();
    ktExclusiveCtrl(const ktExclusiveCtrl&) = delete;
    ktExclusiveCtrl& operator=(const ktExclusiveCtrl&) = delete;

    // 0, or kKTErrNotReady when the lock file could not be made or opened as this user's own.
    UInt32 Start_ECtrl(SInt32 key);
    void End_ECtrl();
    // Waits while another holds the lock, turning the caller's run loop, for at most
    // kLockWaitSeconds (the longest a camera transaction may take): kKTErrNotReady then.
    UInt32 Lock_ECtrl(UInt32 timeout);
    UInt32 UnLock_ECtrl();

    static constexpr double kLockWaitSeconds = 60.0;
    // Where the lock of a key lives; empty when the private folder cannot be had.
    static std::string LockPath(SInt32 key);

private:
    bool TryLock();

    int fFd = -1;
    std::mutex fMutex;
    bool fHeld = false;
};
