/*
 * Opens a lock file for a key and takes, waits for and gives back an flock on it. Start_ECtrl has
 * to succeed before Lock_ECtrl or UnLock_ECtrl answers anything but kKTErrNotReady, and End_ECtrl
 * closes the file again. The descriptor and the held flag share one mutex, which is taken for
 * short steps and is not held while Lock_ECtrl waits.
 */
#include "kestrel/ktExclusiveCtrl.h"

#include "kestrel/KTLTypes.h"

#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFRunLoop.h"
#include "toolbox/Clock.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

ktExclusiveCtrl::~ktExclusiveCtrl()
{
    End_ECtrl();
}

std::string ktExclusiveCtrl::LockPath(SInt32 key)
{
    std::string folder = vardo::PrivateRuntimeFolder("vardo-kestrel");
    return folder.empty() ? folder : folder + "/" + std::to_string(key) + ".lock";
}

UInt32 ktExclusiveCtrl::Start_ECtrl(SInt32 key)
{
    End_ECtrl();
    std::string path = LockPath(key);
    if (path.empty())
        return kKTErrNotReady;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return kKTErrNotReady;
    struct stat st {};
    // Tested on the open descriptor, not the path, so the file that passes is the very one locked
    // later.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        close(fd);
        return kKTErrNotReady;
    }
    std::lock_guard<std::mutex> lock(fMutex);
    fFd = fd;
    fHeld = false;
    return 0;
}

// The lock file stays, free, for the next user of the camera (as an unlinked file could be
// locked by one process while another makes a new one under the same name).
void ktExclusiveCtrl::End_ECtrl()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFd >= 0)
        close(fFd);  // releases a lock still held
    fFd = -1;
    fHeld = false;
}

bool ktExclusiveCtrl::TryLock()
{
    std::lock_guard<std::mutex> lock(fMutex);
    // flock succeeds again on a descriptor that already has the lock, so fHeld is what turns away
    // a second taker in this process.
    if (fFd < 0 || fHeld || flock(fFd, LOCK_EX | LOCK_NB) != 0)
        return false;
    fHeld = true;
    return true;
}

UInt32 ktExclusiveCtrl::Lock_ECtrl(UInt32)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fFd < 0)
            return kKTErrNotReady;
    }
    const auto limit = std::chrono::duration_cast<vardo::MonoDuration>(std::chrono::duration<double>(kLockWaitSeconds));
    const vardo::MonoDuration deadline = vardo::MonotonicNow() + limit;
    for (;;) {
        if (TryLock())
            return 0;
        if (vardo::MonotonicNow() >= deadline)
            return kKTErrNotReady;
        // A run loop mode with no sources or timers returns at once; the sleep keeps this loop
        // from spinning.
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false) == kCFRunLoopRunFinished)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

UInt32 ktExclusiveCtrl::UnLock_ECtrl()
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFd < 0)
        return kKTErrNotReady;
    if (fHeld)
        flock(fFd, LOCK_UN);
    fHeld = false;
    return 0;
}
