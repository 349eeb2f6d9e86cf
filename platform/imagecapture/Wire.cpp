#include "imagecapture/Wire.h"

#include "corefoundation/CFData.h"
#include "corefoundation/CFPropertyList.h"

#include <cerrno>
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

bool ReceiveFrame(int fd, Frame* frame)
{
    UInt32 header[3];
    if (!ReadAll(fd, header, sizeof header))
        return false;
    if (header[0] > kMaxPayload)
        return false;
    frame->kind = header[1];
    frame->requestID = header[2];
    frame->payload.resize(header[0]);
    return header[0] == 0 || ReadAll(fd, frame->payload.data(), header[0]);
}

} // namespace vardo::imagecapture::wire
