// The camera lock: taken in turns, given up by a holder that dies, a bounded wait, and out of
// reach of other users.
#include "kestrel/KTLTypes.h"
#include "kestrel/ktExclusiveCtrl.h"

#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class DeviceLock : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", fRuntime.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    vardo::test::TempFolder fRuntime;
};

TEST_F(DeviceLock, AWaitEndsAtItsLimitOnTheTestClock)
{
    ktExclusiveCtrl holder, waiter;
    ASSERT_EQ(holder.Start_ECtrl(77), 0u);
    ASSERT_EQ(waiter.Start_ECtrl(77), 0u);
    ASSERT_EQ(holder.Lock_ECtrl(0), 0u);
    vardo::ManualClock clock;
    // Waits for one Lock_ECtrl on another thread, moving the test clock on until it answers.
    auto lockWhileTimePasses = [&clock](ktExclusiveCtrl& c) {
        std::atomic<bool> done {false};
        UInt32 result = 0;
        std::thread t([&] {
            result = c.Lock_ECtrl(0);
            done = true;
        });
        while (!done) {
            clock.Advance(std::chrono::milliseconds(250));
            std::this_thread::yield();
        }
        t.join();
        return result;
    };
    EXPECT_EQ(lockWhileTimePasses(waiter), kKTErrNotReady);
    EXPECT_GE(clock.Now(), std::chrono::seconds(60));
    // The same object does not take its own lock twice either.
    EXPECT_EQ(lockWhileTimePasses(holder), kKTErrNotReady);
    EXPECT_EQ(holder.UnLock_ECtrl(), 0u);
    EXPECT_EQ(waiter.Lock_ECtrl(0), 0u);
    EXPECT_EQ(waiter.UnLock_ECtrl(), 0u);
}

TEST_F(DeviceLock, AHolderThatDiesGivesTheLockUp)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ktExclusiveCtrl c;
        _exit(c.Start_ECtrl(78) == 0 && c.Lock_ECtrl(0) == 0 ? 0 : 1);  // dies holding it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ktExclusiveCtrl c;
    ASSERT_EQ(c.Start_ECtrl(78), 0u);
    vardo::ManualClock clock;  // no time passes: the lock is free at once
    EXPECT_EQ(c.Lock_ECtrl(0), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(ktExclusiveCtrl::LockPath(78).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another user gets in first: the shared folder's name made open to all with the lock file
// held in it, and a named semaphore of the key taken at 0. The user's lock neither waits for
// them nor uses their folder: it is taken in the user's own cache, where every program of the
// user finds it the same way.
constexpr unsigned kUser = 4242, kOther = 4343;
constexpr SInt32 kKey = 5;

TEST(DeviceLockOtherUser, AnotherUsersObjectsNeitherHoldNorServeTheLock)
{
    std::string why;
    int result = vardo::test::RunInUserNamespace([&] {
        int ready[2], stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0)
            return 20;
        pid_t other = fork();
        if (other == 0) {
            if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
                _exit(21);
            umask(0);  // everything it makes is open to all
            std::string folder = "/tmp/vardo-kestrel-" + std::to_string(kUser);
            mkdir(folder.c_str(), 0777);
            chmod(folder.c_str(), 0777);
            int fd = open((folder + "/" + std::to_string(kKey) + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
            sem_t* sem = sem_open(std::to_string(kKey).c_str(), O_CREAT, 0666, 0);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || fchmod(fd, 0666) != 0 || sem == SEM_FAILED)
                _exit(22);
            char c = 'r';
            if (write(ready[1], &c, 1) != 1)
                _exit(23);
            (void)!read(stop[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        if (other < 0 || read(ready[0], &c, 1) != 1)
            return 24;
        const std::string home = "/tmp/home-" + std::to_string(kUser);
        if (mkdir(home.c_str(), 0700) != 0 || chown(home.c_str(), kUser, kUser) != 0)
            return 25;
        int user = vardo::test::RunAsUser(kUser, [home] {
            unsetenv("XDG_RUNTIME_DIR");
            unsetenv("XDG_CACHE_HOME");
            setenv("HOME", home.c_str(), 1);
            alarm(120);  // a lock that waits for the other user would never end
            ktExclusiveCtrl lock;
            if (lock.Start_ECtrl(kKey) != 0)
                return 3;  // no place for the lock at all
            if (ktExclusiveCtrl::LockPath(kKey) != home + "/.cache/vardo-run/vardo-kestrel/" + std::to_string(kKey) + ".lock")
                return 1;  // somewhere else: the other user's folder
            struct stat st {};
            if (stat((home + "/.cache/vardo-run").c_str(), &st) != 0 || (st.st_mode & 0777) != 0700)
                return 4;
            if (lock.Lock_ECtrl(0) != 0)
                return 2;
            // Another program of the user finds the same place and the lock held there.
            int other = open(ktExclusiveCtrl::LockPath(kKey).c_str(), O_RDWR | O_CLOEXEC);
            if (other < 0 || flock(other, LOCK_EX | LOCK_NB) == 0)
                return 5;
            close(other);
            return 0;
        });
        c = 's';
        (void)!write(stop[1], &c, 1);
        waitpid(other, nullptr, 0);
        return user;
    }, &why);
    if (result < 0)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0) << "1: used the other user's folder; 2: not taken; 3: refused with nowhere to go; "
                            "4: the cache folder open to others; 5: the lock not found held; "
                            "142: waited for the other user";
}

} // namespace
