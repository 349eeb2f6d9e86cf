// The time of the programs a test starts, kept by the test: the processes started with
// VARDO_SHARED_CLOCK naming the file follow it instead of the real clock. It runs at a rate of
// the real time's pace (slower lets a window that stands two seconds of the program's time be
// seen on a busy machine) and stands still while held, so a test looks at the screen as long as
// it needs while the program goes on drawing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vardo::test {

class SharedClock {
public:
    // The file is made (0600) at path; the time starts at a second.
    SharedClock(const std::string& path, double rate) : fPath(path), fRate(rate) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(int64_t)) != 0) {
            if (fd >= 0)
                close(fd);
            throw std::runtime_error("cannot make the shared clock " + path);
        }
        void* mapped = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped == MAP_FAILED)
            throw std::runtime_error("cannot map the shared clock " + path);
        fTime = static_cast<int64_t*>(mapped);
        Store(std::chrono::seconds(1));
        fPump = std::thread([this] { Pump(); });
    }
    ~SharedClock() {
        fDone = true;
        fPump.join();
        munmap(fTime, sizeof(int64_t));
        unlink(fPath.c_str());
    }
    SharedClock(const SharedClock&) = delete;
    SharedClock& operator=(const SharedClock&) = delete;

    const std::string& path() const { return fPath; }
    // Once Hold returns the time stands still: no move of the pump lands after it.
    void Hold() {
        std::lock_guard<std::mutex> lock(fMoving);
        fHeld = true;
    }
    // Puts the time at t (held, it stays there).
    void Set(std::chrono::nanoseconds t) {
        std::lock_guard<std::mutex> lock(fMoving);
        Store(t);
    }
    void Release() { fHeld = false; }
    std::chrono::nanoseconds Now() const { return std::chrono::nanoseconds(__atomic_load_n(fTime, __ATOMIC_ACQUIRE)); }

    // Held while in scope.
    class Held {
    public:
        explicit Held(SharedClock& clock) : fClock(clock) { fClock.Hold(); }
        ~Held() { fClock.Release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        SharedClock& fClock;
    };

private:
    void Store(std::chrono::nanoseconds t) { __atomic_store_n(fTime, int64_t(t.count()), __ATOMIC_RELEASE); }
    void Pump() {
        using namespace std::chrono;
        auto last = steady_clock::now();
        double owed = 0;  // nanoseconds not yet moved, below one
        while (!fDone) {
            std::this_thread::sleep_for(milliseconds(2));
            const auto now = steady_clock::now();
            const double passed = double(duration_cast<nanoseconds>(now - last).count());
            last = now;
            std::lock_guard<std::mutex> lock(fMoving);
            if (fHeld)
                continue;
            owed += passed * fRate;
            const auto step = int64_t(owed);
            owed -= double(step);
            Store(Now() + nanoseconds(step));
        }
    }

    std::string fPath;
    double fRate;
    int64_t* fTime = nullptr;
    std::mutex fMoving;  // a move of the pump against a hold or a setting
    std::atomic<bool> fHeld{false}, fDone{false};
    std::thread fPump;
};

} // namespace vardo::test
