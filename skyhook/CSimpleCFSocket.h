// The connections of a PTP/IP session: a TCP socket served by the module thread's run loop in
// one mode, the packet socket that cuts its stream into packets, and the scope that sets one
// signal's disposition.
#pragma once

#include "skyhook/PTPIPPacket.h"

#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFSocket.h"

#include <csignal>
#include <vector>

class CSimpleCFSocket {
public:
    CSimpleCFSocket();
    virtual ~CSimpleCFSocket();
    CSimpleCFSocket(const CSimpleCFSocket&) = delete;
    CSimpleCFSocket& operator=(const CSimpleCFSocket&) = delete;

    // For a data callback, hands the bytes received to handleReceivedData.
    virtual void handleSocketCallBack(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address,
        const void* data);
    virtual void handleReceivedData(const UInt8* bytes, CFIndex length);

    // Connects (IPv4, stream, TCP) within the time-out and schedules the socket in the mode of
    // the current run loop; a mode other than the default joins the common modes.
    bool connect(const CFSocketSignature* signature, CFTimeInterval timeout, CFStringRef runLoopMode);
    // 0 when all bytes went out within the time-out; -1 when closed or failed, -2 on time-out.
    CFSocketError send(const void* bytes, size_t length, CFTimeInterval timeout);
    // Runs the current run loop in the socket's mode for the time-out; the run's result.
    SInt32 wait(CFTimeInterval timeout);
    void close();
    bool IsInWaiting() const { return m_waiting; }
    bool IsOpen() const { return m_socket != nullptr; }
    CFSocketNativeHandle native() const;

protected:
    void setOptions();
    static void SocketCallBack(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address, const void* data,
        void* info);

    CFSocketRef m_socket;
    CFStringRef m_runLoopMode;
    bool m_waiting;
    // What the socket's source calls back for: the bytes read (the default), or readiness.
    CFOptionFlags m_callBackType = kCFSocketDataCallBack;
};

typedef void (*PTPIPClosedCallback)(void* context);

// Where the payload of a Data or End Data packet may land in place, never passing through the
// packet buffer.
class PTPIPPayloadSink {
public:
    // Asked once a Data or End Data packet's first 12 bytes (header and transaction ID) are here
    // and its payload is not, and again before each read of the payload: the place for the next
    // of the `left` payload bytes and its `room` (at most `left`), or nullptr. Refused at the
    // start, the packet goes as any other; refused later, the payload's rest is dropped.
    virtual UInt8* PlacePayload(const UInt8* head, UInt32 left, size_t* room) = 0;
    // `length` more bytes of that payload landed at the place last given; `whole` once all of
    // the payload is there.
    virtual void PayloadLanded(const UInt8* head, size_t length, bool whole) = 0;

protected:
    ~PTPIPPayloadSink() = default;
};

class CPTPIPPacketSocket : public CSimpleCFSocket {
public:
    CPTPIPPacketSocket(PTPIPClosedCallback closedCallback, void* closedContext);
    ~CPTPIPPacketSocket() override;

    // Reads what the connection holds straight into the packet buffer (a whole announced packet
    // in one go where it can), so the bytes are copied once before they reach their packet.
    void handleSocketCallBack(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address,
        const void* data) override;
    // Zero bytes: the peer closed the connection. Otherwise the bytes are cut into packets; a
    // packet whose length cannot be valid or exceeds the largest the session can use ends the
    // connection as a closed one would.
    void handleReceivedData(const UInt8* bytes, CFIndex length) override;

    void setPacketCallback(PTPIPPacketCallback callback, void* context);
    // While a sink is set, reads take a packet's head first, so that a payload the sink places
    // goes from the connection straight to its place. Withdrawn while a payload is on its way,
    // the rest of it is read and dropped: its place may be gone.
    void setPayloadSink(PTPIPPayloadSink* sink);
    // The largest packet accepted (header included).
    void setMaxPacketLength(UInt32 length) { m_maxPacketLength = length; }
    UInt32 maxPacketLength() const { return m_maxPacketLength; }
    size_t bufferedLength() const { return m_bufferedLength; }

private:
    void Closed();
    void Cut();
    // Room for `more` bytes after those buffered; the buffer's size is its room (filled once).
    void Reserve(size_t more);
    // How much the next read into the packet buffer takes.
    size_t ReadSize() const;
    // Begins placing the payload of the packet whose head the buffer holds, when the sink takes it.
    bool StartPlacing();
    // One read of the payload being placed (and the next packet's head after it); false when
    // nothing more can be read now or the connection closed.
    bool ReadPlaced(int fd);

    std::vector<UInt8> m_receiveBuffer;
    size_t m_bufferedLength = 0;
    PTPIPClosedCallback m_closedCallback;
    void* m_closedContext;
    PTPIPPacketCallback m_packetCallback;
    void* m_packetContext;
    UInt32 m_maxPacketLength;
    PTPIPPayloadSink* m_sink = nullptr;
    // The payload on its way to its place: the packet's head, how much of it is still to come,
    // and whether that rest is dropped (its place went).
    bool m_placing = false;
    bool m_dropping = false;
    UInt8 m_placedHead[12] = {};
    size_t m_placeLeft = 0;
};

// Holds one signal's disposition for its own lifetime and restores the previous one after.
class CUnixSignalHandler {
public:
    CUnixSignalHandler(int signalNumber, void (*handler)(int));
    ~CUnixSignalHandler();
    CUnixSignalHandler(const CUnixSignalHandler&) = delete;
    CUnixSignalHandler& operator=(const CUnixSignalHandler&) = delete;

private:
    int m_signal;
    bool m_saved;
    struct sigaction m_oldAction;
};
