/*
 * Gives transport tests control over time, over the bytes a peer sends and over the logged text.
 * TestClock replaces the absolute time source with one computed from its manual clock, and
 * ClockDriver advances that clock from a second thread. RawPeer listens on a loopback port, so a
 * test connects to that port and calls Accept before Read or Write. The byte builders at the end
 * compose little-endian packets.
 */
#include "skyhook/tests/support/SkyhookFixtures.h"

#include "corefoundation/CFBase.h"
#include "corefoundation/CFDate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skyhooktest {

TestClock::TestClock() {
    vardo::ManualClock* clock = &fClock;
    // The installed callback keeps a raw pointer to fClock, so the destructor has to remove it
    // before the member goes away. With the clock at 2.5 s it returns 300000002.5.
    vardo::SetAbsoluteTimeForTesting([clock] {
        return 3.0e8 + std::chrono::duration<double>(clock->Now()).count();
    });
}

TestClock::~TestClock() { vardo::SetAbsoluteTimeForTesting(nullptr); }

void TestClock::Advance(double seconds) {
    fClock.Advance(std::chrono::duration_cast<vardo::MonoDuration>(std::chrono::duration<double>(seconds)));
}

double TestClock::Seconds() const { return std::chrono::duration<double>(fClock.Now()).count(); }

ClockDriver::ClockDriver(TestClock& clock, double step) {
    fThread = std::thread([this, &clock, step] {
        while (fRunning) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            clock.Advance(step);
        }
    });
}

ClockDriver::~ClockDriver() { Stop(); }

// Clearing the flag first lets the loop end, otherwise join would wait forever. A second call,
// such as the destructor's, finds the thread no longer joinable. The thread uses the TestClock by
// reference, so the driver must stop before that clock is destroyed.
void ClockDriver::Stop() {
    fRunning = false;
    if (fThread.joinable())
        fThread.join();
}

RawPeer::RawPeer() {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fListener, 4);
    // The port was left at 0, so the system picked a free one, and it has to be asked for here.
    socklen_t len = sizeof addr;
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
}

RawPeer::~RawPeer() {
    Close();
    if (fListener >= 0)
        ::close(fListener);
}

bool RawPeer::Accept() {
    pollfd p{fListener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return false;
    fFd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    return fFd >= 0;
}

bool RawPeer::Read(std::vector<uint8_t>& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        pollfd p{fFd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        ssize_t r = ::recv(fFd, out.data() + got, n - got, 0);
        // Zero means the peer closed and a negative value is an error. Even then out already has n
        // elements, so its size doesn't tell how much arrived.
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool RawPeer::Write(const std::vector<uint8_t>& bytes) {
    return ::send(fFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void RawPeer::Close() {
    if (fFd >= 0)
        ::close(fFd);
    // Makes a repeated Close, including the destructor's, do nothing.
    fFd = -1;
}

LogCapture::LogCapture() { vardo::SetCFShowSinkForTesting(Sink, this); }
LogCapture::~LogCapture() { vardo::SetCFShowSinkForTesting(nullptr, nullptr); }

void LogCapture::Sink(const char* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->fMutex);
    self->fText += line;
    self->fText += "\n";
}

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fText;
}

std::vector<uint8_t> U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& fields, uint32_t length) {
    // Zero asks for the real length, so a two-byte field gives 8 + 2 = 10. Another value is
    // written as given, even if it disagrees with the bytes that follow.
    return Cat({U32(length ? length : uint32_t(8 + fields.size())), U32(type), fields});
}

} // namespace skyhooktest
