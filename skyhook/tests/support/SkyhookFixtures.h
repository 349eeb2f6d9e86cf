// Test helpers of the PTP/IP transport: the test clock behind both run-loop waits and
// CFAbsoluteTime, a thread that moves it while the module's thread waits, a raw TCP peer for
// byte-level checks, and the log lines the module wrote.
#pragma once

#include "toolbox/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyhooktest {

// Installs a manual clock for the run loop and CFAbsoluteTimeGetCurrent alike.
class TestClock {
public:
    TestClock();
    ~TestClock();
    void Advance(double seconds);
    double Seconds() const;
    vardo::ManualClock& manual() { return fClock; }

private:
    vardo::ManualClock fClock;
};

// Moves the clock by step every real millisecond until stopped, so that waits of the module's
// thread run out in a few real milliseconds per simulated second.
class ClockDriver {
public:
    ClockDriver(TestClock& clock, double step);
    ~ClockDriver();
    void Stop();

private:
    std::atomic<bool> fRunning{true};
    std::thread fThread;
};

// A listener on 127.0.0.1 that accepts one connection and exchanges raw bytes with it.
class RawPeer {
public:
    RawPeer();
    ~RawPeer();
    uint16_t port() const { return fPort; }
    // Waits (real time) for the connection.
    bool Accept();
    // Reads exactly n bytes (false on end or after 5 s of real time).
    bool Read(std::vector<uint8_t>& out, size_t n);
    bool Write(const std::vector<uint8_t>& bytes);
    void Close();

private:
    int fListener = -1;
    int fFd = -1;
    uint16_t fPort = 0;
};

// Collects what CFShow writes (the module's log lines) while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    bool Contains(const std::string& chunk) const { return Text().find(chunk) != std::string::npos; }

private:
    static void Sink(const char* line, void* context);
    mutable std::mutex fMutex;
    std::string fText;
};

// A packet as the camera would send it: header, then the given fields.
std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& fields, uint32_t length = 0);
std::vector<uint8_t> U16(uint16_t v);
std::vector<uint8_t> U32(uint32_t v);
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

} // namespace skyhooktest
