#include "imagecapture/Wire.h"

#include "corefoundation/CFData.h"
#include "corefoundation/CFPropertyList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vardo::imagecapture::wire {

void Writer::Plist(CFPropertyListRef plist)
{
    if (!plist) {
        U32(0);
        return;
    }
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (!data) {
        U32(0);
        return;
    }
    Blob(CFDataGetBytePtr(data), UInt32(CFDataGetLength(data)));
    CFRelease(data);
}

CFPropertyListRef Reader::Plist()
{
    UInt32 n = 0;
    const UInt8* p = Blob(&n);
    if (!p || n == 0)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, p, CFIndex(n));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    return plist;
}

namespace {

bool WriteAll(int fd, iovec* iov, int count)
{
    while (count > 0) {
        msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t left = size_t(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool ReadAll(int fd, void* dst, size_t n)
{
    auto* p = static_cast<UInt8*>(dst);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

} // namespace

bool SendFrame3(int fd, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
    const void* tail, size_t tailLength, const void* trailer, size_t trailerLength)
{
    if (headLength > kMaxPayload || tailLength > kMaxPayload || trailerLength > kMaxPayload
        || headLength + tailLength + trailerLength > kMaxPayload)
        return false;
    UInt32 header[3] = {UInt32(headLength + tailLength + trailerLength), kind, requestID};
    iovec iov[4] = {{header, sizeof header}, {const_cast<void*>(head), headLength},
        {const_cast<void*>(tail), tailLength}, {const_cast<void*>(trailer), trailerLength}};
    return WriteAll(fd, iov, 4);
}

bool SendFrame2(int fd, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
    const void* tail, size_t tailLength)
{
    return SendFrame3(fd, kind, requestID, head, headLength, tail, tailLength, nullptr, 0);
}

bool SendFrame(int fd, UInt32 kind, UInt32 requestID, const void* payload, size_t length)
{
    return SendFrame2(fd, kind, requestID, payload, length, nullptr, 0);
}

bool ReceiveHeader(int fd, UInt32 header[3])
{
    return ReadAll(fd, header, 3 * sizeof(UInt32)) && header[0] <= kMaxPayload;
}

bool ReceiveBytes(int fd, void* dst, size_t n)
{
    return ReadAll(fd, dst, n);
}

bool DiscardBytes(int fd, size_t n)
{
    UInt8 sink[16384];
    while (n > 0) {
        size_t step = n < sizeof sink ? n : sizeof sink;
        if (!ReadAll(fd, sink, step))
            return false;
        n -= step;
    }
    return true;
}

namespace {

// Fills dst with n bytes that arrive before `deadline`: false at the end, on an error, or when
// nothing more has come once the deadline has passed.
bool ReadBefore(int fd, UInt8* dst, size_t n, std::chrono::steady_clock::time_point deadline)
{
    while (n > 0) {
        // Past the deadline, what has come already is still taken.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p {fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::clamp<int64_t>(left.count() + 1, 0, 60000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && left.count() <= 0)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t r = read(fd, dst, n);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        dst += r;
        n -= size_t(r);
    }
    return true;
}

// A payload's room is taken at its whole size once its header has come, but its memory is
// touched only a step at a time as its bytes come, each step as large as what came before it
// (this much at first, and at most a megabyte): its memory grows with the bytes that came, never
// with what its header announced, and no byte is copied to a larger room.
constexpr size_t kFirstReceiveStep = size_t(64) << 10;
constexpr size_t kLargestReceiveStep = size_t(1) << 20;

} // namespace

bool ReceiveFrame(int fd, Frame* frame, int64_t payloadMs, bool* late)
{
    Receiving how;
    how.payloadMs = payloadMs;
    const bool received = ReceiveFrame(fd, frame, how);
    if (late)
        *late = how.late;
    return received;
}

bool ReceiveFrame(int fd, Frame* frame, Receiving& how)
{
    const auto hold = [&](size_t bytes) { return !how.hold || how.hold(bytes); };
    // The memory of an earlier large frame is not kept while the next is awaited.
    if (frame->payload.capacity() > kFirstReceiveStep)
        std::vector<UInt8>().swap(frame->payload);
    frame->payload.clear();
    hold(frame->payload.capacity());
    const auto given = [&](bool late) {
        how.late = late;
        std::vector<UInt8>().swap(frame->payload);
        hold(0);
        return false;
    };
    UInt32 header[3];
    if (!ReadBefore(fd, reinterpret_cast<UInt8*>(header), sizeof header, how.frameBy))
        return given(std::chrono::steady_clock::now() >= how.frameBy);
    if (header[0] > kMaxPayload)
        return given(false);
    frame->kind = header[1];
    frame->requestID = header[2];
    const size_t length = header[0];
    if (!hold(std::max(length, frame->payload.capacity()))) {
        how.refused = true;
        return given(false);
    }
    // The room of the whole payload: its pages are the system's until its bytes are read in.
    frame->payload.reserve(length);
    // The payload's time runs from when it may be taken.
    const auto deadline = std::min(how.frameBy, std::chrono::steady_clock::now() + std::chrono::milliseconds(how.payloadMs));
    for (size_t have = 0; have < length;) {
        const size_t step = std::min(length - have, std::clamp(have, kFirstReceiveStep, kLargestReceiveStep));
        frame->payload.resize(have + step);
        if (!ReadBefore(fd, frame->payload.data() + have, step, deadline))
            return given(std::chrono::steady_clock::now() >= deadline);
        have += step;
        if (how.came)
            how.came();
    }
    return true;
}

} // namespace vardo::imagecapture::wire
