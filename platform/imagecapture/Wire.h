// The protocol between the client library and the device host: frames {u32 payload length,
// u32 kind, u32 request ID, payload} on a Unix-domain stream socket, host byte order (both ends
// are on one machine). Dictionaries travel as binary property lists.
#pragma once

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFPropertyList.h"
#include "toolbox/ByteReader.h"
#include "toolbox/MacTypes.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vardo::imagecapture::wire {

enum Kind : UInt32 {
    kDeviceList = 1,
    kChildCount,
    kNthChild,
    kObjectInfo,
    kParent,
    kPropertyDictionary,
    kSendMessage,
    kRegister,
    kLoadModule,
    kUnloadModule,
    kReadFileData,
    kDebugOpen,
    kNotification = 100,  // host to client, request ID 0
    kReply = 200,
    // Host to client: the next bytes of a reply's data, sent while the module still produces
    // the rest; the reply itself follows them, without them. Only to a request that ends in
    // kAcceptsParts.
    kReplyPart = 201,
    // Host to client, request ID 0: the connection is refused, for the reason its text says;
    // the host then ends it.
    kRefused = 202,
    // Host to client, request ID 0: the connection is dropped with its requests, for the reason
    // its text says; the host then ends it.
    kDropped = 203,
};

// The last word of a 'pass' or file-data request from a client that takes its data in parts
// (hosts that do not know it ignore it, as the fields of a request are read from its start).
inline constexpr UInt32 kAcceptsParts = 1;

// The largest frame either side accepts: a 'pass' block of a 100 MB object and then some.
inline constexpr UInt32 kMaxPayload = 256u * 1024 * 1024;

class Writer {
public:
    // Room for a message's fixed fields from the start: the first field written never grows an
    // empty vector.
    Writer() { fBytes.reserve(64); }
    void U32(UInt32 v) { Raw(&v, 4); }
    void I32(SInt32 v) { Raw(&v, 4); }
    void Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const UInt8*>(p);
        fBytes.insert(fBytes.end(), b, b + n);
    }
    void Blob(const void* p, UInt32 n)
    {
        U32(n);
        Raw(p, n);
    }
    void Text(const std::string& s) { Blob(s.data(), UInt32(s.size())); }
    void Plist(CFPropertyListRef plist);  // empty blob for NULL
    std::vector<UInt8>& bytes() { return fBytes; }

private:
    std::vector<UInt8> fBytes;
};

// Every read is bounded by the bytes received; a short payload sets failed() and reads zeros.
class Reader : public ByteReader {
public:
    Reader(const UInt8* p, size_t n) : ByteReader(p, n) {}
    UInt32 U32()
    {
        UInt32 v = 0;
        Copy(&v, 4);
        return v;
    }
    SInt32 I32() { return SInt32(U32()); }
    bool Raw(void* dst, size_t n) { return Copy(dst, n); }
    // A view of the next blob inside the payload (no copy).
    const UInt8* Blob(UInt32* length)
    {
        const UInt32 n = U32();
        const UInt8* p = Take(n);
        *length = p ? n : 0;
        return p;
    }
    std::string Text()
    {
        UInt32 n = 0;
        const UInt8* p = Blob(&n);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
    CFPropertyListRef Plist();  // NULL for an empty or bad blob
    bool failed() const { return !ok(); }
    size_t left() const { return remaining(); }
};

struct Frame {
    UInt32 kind = 0;
    UInt32 requestID = 0;
    std::vector<UInt8> payload;
};

// Whole-frame I/O on a blocking socket; false when the peer went away or the frame is too long.
bool SendFrame(int fd, UInt32 kind, UInt32 requestID, const void* payload, size_t length);
bool SendFrame2(int fd, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
    const void* tail, size_t tailLength);
bool SendFrame3(int fd, UInt32 kind, UInt32 requestID, const void* head, size_t headLength,
    const void* tail, size_t tailLength, const void* trailer, size_t trailerLength);
// A frame whose payload does not arrive whole within `payloadMs` of its header is not received
// (false, and `late` set when given), and the payload's memory grows only with its bytes as they
// arrive.
bool ReceiveFrame(int fd, Frame* frame, int64_t payloadMs, bool* late = nullptr);
// How a receiver bounds what it takes in: the time a frame may take, and the memory its payload
// may hold. What is not taken leaves the frame's payload empty, its memory given back.
struct Receiving {
    // The payload whole within this many milliseconds of its being taken,
    int64_t payloadMs = 60000;
    // and the whole frame, its header too, by this time (a connection's first frame).
    std::chrono::steady_clock::time_point frameBy = std::chrono::steady_clock::time_point::max();
    // Asked, once a header has come, whether its payload may take room for `bytes` (false: the
    // frame is not taken), which it may wait for; and told when the frame holds less (its answer
    // is then not heeded). The payload is read into that room with no copy, its memory touched
    // only as its bytes come.
    std::function<bool(size_t bytes)> hold;
    // Told each time more of the payload has come.
    std::function<void()> came;
    bool late = false;     // set when the frame did not come in time
    bool refused = false;  // set when `hold` refused the payload's room
};
bool ReceiveFrame(int fd, Frame* frame, Receiving& how);
// The same in steps, so that a reader can put part of a payload straight where it belongs:
// the header {payload length, kind, request ID} (false at the end or for an oversized frame),
// then the payload's bytes a part at a time.
bool ReceiveHeader(int fd, UInt32 header[3]);
bool ReceiveBytes(int fd, void* dst, size_t n);
bool DiscardBytes(int fd, size_t n);

} // namespace vardo::imagecapture::wire
