/*
 * Runs the camera side of a PTP/IP session over two sockets: one carries operations, data and
 * responses, the other carries events. EstablishConnection connects them in turn, and the first
 * handshake yields the connection number that the second one sends. After that, ProcessGetDataCmd
 * and ProcessSetDataCmd each enter a transaction in m_transactions, send the request and run the
 * run loop in slices, while the dispatchers find the transaction by its ID and store what arrives
 * in it. A dispatcher ends a wait by stopping the current run loop, so waiting and dispatching
 * have to happen on the same thread. Failures meet in ShutdownConnection, which sets m_state back
 * to kNotConnected and so also ends a transaction loop that is still running.
 */
#include "skyhook/CPTPIPSessionHandler.h"

#include "lookout/Common/MyLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

// A run loop that runs in this mode serves just the sources added to it. The command socket
// connects in this mode and the event socket in the default mode, so the two streams can be served
// apart.
const CFStringRef kCFRunLoopReceivePTPIPCommandDataPortMode = CFSTR("kCFRunLoopReceivePTPIPCommandDataPortMode");

namespace {

const CFStringRef kFriendlyName = CFSTR("Skyhook");

// Fixed sizes of the packets whose fields are read.
constexpr UInt32 kInitCommandAckMinLength = 28;
// The 8 bytes of length and type, then the 4-byte transaction ID. Data and End Data packets carry
// their payload from offset 12.
constexpr UInt32 kTransactionPacketMinLength = 12;
// The 12 bytes above plus the 64-bit total length that handleStartData reads at offset 12.
constexpr UInt32 kStartDataLength = 20;
constexpr UInt32 kEventPacketMinLength = 14;

} // namespace

// Both sockets get Closed with this object as context, so a connection that ends by itself, on
// either socket, brings down the pair through ShutdownConnection.
CPTPIPSessionHandler::CPTPIPSessionHandler(CPTPIPHandler* owner, CFStringRef initiatorGUID)
    : m_shootingMode(-1), m_eventEmulateMode(-1), m_commandSocket(Closed, this), m_eventSocket(Closed, this),
      m_commandConnected(false), m_eventConnected(false), m_state(kNotConnected), m_initiatorGUID{},
      m_initCommandAcknowledged(false), m_connectionNumber(0), m_responderGUID{}, m_initEventAcknowledged(false),
      m_owner(owner), m_eventCallback(nullptr), m_eventContext(nullptr) {
    // A text that is no UUID leaves the GUID zero; the open parameters always carry a valid one.
    PTPIPGUIDFromUUIDString(initiatorGUID, m_initiatorGUID);
}

CPTPIPSessionHandler::~CPTPIPSessionHandler() {
    // The transactions hold a reference to this session, so they go while it is still whole.
    m_transactions.clear();
    // The packet callbacks are withdrawn before the sockets close, so that no dispatcher is called
    // with a session that is being destroyed.
    m_eventSocket.setPacketCallback(nullptr, nullptr);
    m_commandSocket.setPacketCallback(nullptr, nullptr);
    m_eventSocket.close();
    m_commandSocket.close();
}

// The context is handed back unchanged with each event and is not owned here. Event packets that
// arrive while no callback is set are dropped.
void CPTPIPSessionHandler::setEventPacketCallback(EventPacketCallback callback, void* context) {
    m_eventCallback = callback;
    m_eventContext = context;
}

// ---------------------------------------------------------------------------------------------
// Connecting

bool CPTPIPSessionHandler::EstablishConnection(const char* address, UInt16 port) {
    in_addr_t addr = address ? inet_addr(address) : INADDR_NONE;
    if (addr == INADDR_NONE) {
        MyLog(CFSTR("PTPIP_Session::EstablishConnection : addr == INADDR_NONE"));
        return false;
    }
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = addr;
    CFDataRef addressData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sin), sizeof sin);
    CFSocketSignature signature = {PF_INET, SOCK_STREAM, IPPROTO_TCP, addressData};

    // One time budget covers both connects and both handshakes; each later step gets what the
    // earlier ones left. If the limit were 10 seconds and connecting took 3, initCommand would get
    // 7.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kPTPIPConnectTimeout;
    bool ok = false;
    m_commandConnected = m_commandSocket.connect(&signature, kPTPIPConnectTimeout,
        kCFRunLoopReceivePTPIPCommandDataPortMode);
    if (m_commandConnected && initCommand(deadline - CFAbsoluteTimeGetCurrent())) {
        // The event connection has to come second: its init request carries the connection number
        // that the camera assigned in InitCommandAck.
        m_eventConnected = m_eventSocket.connect(&signature, deadline - CFAbsoluteTimeGetCurrent(),
            kCFRunLoopDefaultMode);
        if (m_eventConnected && initEvent(deadline - CFAbsoluteTimeGetCurrent())) {
            m_state = kEstablished;
            ok = true;
        }
    }
    // The signature refers to this data without retaining it, so it is released after the second
    // connect has used it.
    if (addressData)
        CFRelease(addressData);
    // A half-made connection is not kept. If the camera accepts the command connection but refuses
    // the event connection, both are closed here.
    if (!ok)
        ShutdownConnection();
    return ok;
}

// The flag is taken by reference because a dispatcher sets it while the wait runs; a copy would
// still hold the value from before. The result of the wait is ignored, since the flag alone tells
// an acknowledgement from a timeout, a refusal or a closed connection. The wait gets what remains
// of the timeout after sending the request.
bool CPTPIPSessionHandler::WaitForAck(CPTPIPPacketSocket& socket, CFAbsoluteTime start, CFTimeInterval timeout,
    const bool& acknowledged) {
    socket.wait(start + timeout - CFAbsoluteTimeGetCurrent());
    return acknowledged;
}

bool CPTPIPSessionHandler::initCommand(CFTimeInterval timeout) {
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    if (PTPIPSendInitCommandRequest(m_commandSocket, m_initiatorGUID, kFriendlyName, timeout) != noErr) {
        MyLog(CFSTR("CPTPIPSessionHandler::initCommand send InitCommandRequesstPacket error"));
        return false;
    }
    // The state must be set before the wait, because CommandDispatcher drops an InitCommandAck
    // that arrives in another state.
    m_state = kWaitingInitCommandAck;
    m_commandSocket.setPacketCallback(CommandDispatcher, this);
    if (WaitForAck(m_commandSocket, start, timeout, m_initCommandAcknowledged))
        return true;
    MyLog(CFSTR("CPTPIPSessionHandler::initCommand receive InitCommandAckPacket error"));
    return false;
}

bool CPTPIPSessionHandler::initEvent(CFTimeInterval timeout) {
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    if (PTPIPSendInitEventRequest(m_eventSocket, m_connectionNumber, timeout) != noErr) {
        MyLog(CFSTR("CPTPIPSessionHandler::initEvent send InitEventRequesstPacket error"));
        return false;
    }
    // As in initCommand, the state comes before the wait; EventDispatcher would otherwise ignore
    // the acknowledgement and the wait would run to its timeout.
    m_state = kWaitingInitEventAck;
    m_eventSocket.setPacketCallback(EventDispatcher, this);
    if (WaitForAck(m_eventSocket, start, timeout, m_initEventAcknowledged))
        return true;
    MyLog(CFSTR("CPTPIPSessionHandler::initEvent receive InitEventAckPacket error"));
    return false;
}

// Must run on the thread that serves the camera, since it stops the current run loop to end a
// pending wait. It can be called again on a connection that is already shut: closed sockets are
// skipped and the flags are simply cleared once more.
void CPTPIPSessionHandler::ShutdownConnection() {
    // A connection that closed itself (the camera closed it, or its stream broke) is already
    // shut; its flag goes all the same, and a transaction waiting on it is stopped.
    if (m_eventSocket.IsOpen())
        m_eventSocket.close();
    m_eventConnected = false;
    if (m_commandSocket.IsOpen())
        m_commandSocket.close();
    m_commandConnected = false;
    if (m_commandSocket.IsInWaiting()) {
        MyLog(CFSTR("CPTPIPSessionHandler::ShutdownConnection m_commandSocket.IsInWaiting"));
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
    // The transaction loops test this state after each wait, so leaving kEstablished ends them
    // even when no response came.
    m_state = kNotConnected;
}

void CPTPIPSessionHandler::InitFailed(const UInt8* packet, UInt32 length) {
    m_initFailed = true;
    // The reason is the 4 bytes after length and type, so it needs a packet of 12 bytes. A shorter
    // one still counts as a refusal, with reason 0.
    m_initFailReason = length >= 12 ? PTPIPReadUInt32(packet + 8) : 0;
    MyLog(CFSTR("CPTPIPSessionHandler: the camera refused the connection: InitFail reason 0x%04lX"),
        (unsigned long)m_initFailReason);
}

void CPTPIPSessionHandler::Closed(void* context) { static_cast<CPTPIPSessionHandler*>(context)->ShutdownConnection(); }

// ---------------------------------------------------------------------------------------------
// Dispatch

void CPTPIPSessionHandler::CommandDispatcher(const UInt8* packet, UInt32 length, void* context) {
    // The type is read without a length check, so the socket has to deliver packets of at least 8
    // bytes.
    auto* self = static_cast<CPTPIPSessionHandler*>(context);
    UInt32 type = PTPIPReadUInt32(packet + 4);
    switch (type) {
    case InitCommandAckPacket:
        // The packet must hold 8 bytes of length and type, 4 of connection number and 16 of
        // responder GUID, 28 in all. A stray or short acknowledgement is dropped without stopping
        // the run loop, so the wait goes on.
        if (self->m_state != kWaitingInitCommandAck || length < kInitCommandAckMinLength)
            return;
        self->m_initCommandAcknowledged = true;
        self->m_connectionNumber = PTPIPReadUInt32(packet + 8);
        std::memcpy(self->m_responderGUID, packet + 12, 16);
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    case InitFailPacket:
        // Stopping the loop ends the handshake at once instead of at its timeout. The acknowledged
        // flag stays false, so WaitForAck reports failure.
        if (self->m_state == kWaitingInitCommandAck || self->m_state == kWaitingInitEventAck) {
            self->InitFailed(packet, length);
            CFRunLoopStop(CFRunLoopGetCurrent());
        }
        return;
    case OperationResponsePacket:
        // The loop stops just for a response that completes a known transaction. A repeated
        // response, or one for an ID no longer in the dictionary, leaves the current wait alone.
        if (self->handleOperationResponse(packet, length))
            CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    case StartDataPacket:
        self->handleStartData(packet, length);
        return;
    case DataPacket:
        self->handleData(packet, length);
        return;
    case EndDataPacket:
        self->handleEndData(packet, length);
        return;
    default:
        MyLog(CFSTR("Receive unhandle packet : type=0x%lX"), (unsigned long)type);
        return;
    }
}

void CPTPIPSessionHandler::EventDispatcher(const UInt8* packet, UInt32 length, void* context) {
    auto* self = static_cast<CPTPIPSessionHandler*>(context);
    UInt32 type = PTPIPReadUInt32(packet + 4);
    switch (type) {
    case InitEventAckPacket:
        // Outside the event handshake an acknowledgement is ignored, so it cannot stop a run loop
        // that is waiting for something else.
        if (self->m_state != kWaitingInitEventAck)
            return;
        self->m_initEventAcknowledged = true;
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    case InitFailPacket:
        if (self->m_state == kWaitingInitCommandAck || self->m_state == kWaitingInitEventAck) {
            self->InitFailed(packet, length);
            CFRunLoopStop(CFRunLoopGetCurrent());
        }
        return;
    case EventPacket:
        // Shorter than its fixed fields, an event cannot be read.
        if (length >= kEventPacketMinLength && self->m_eventCallback)
            self->m_eventCallback(packet, length, self->m_eventContext);
        return;
    case ProbeRequestPacket:
    case ProbeResponsePacket:
        return;
    default:
        MyLog(CFSTR("Receive unhandle packet : type=0x%lX"), (unsigned long)type);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// The transaction dictionary

PTPIPTransaction* CPTPIPSessionHandler::Find(UInt32 transactionID) const {
    // The pointer stays owned by the dictionary. It is good until Remove is called for the ID or
    // Create is called with the same ID again.
    auto it = m_transactions.find(transactionID);
    return it == m_transactions.end() ? nullptr : it->second.get();
}

PTPIPTransaction* CPTPIPSessionHandler::Create(UInt32 transactionID, UInt32 capacity, UInt8* destination,
    PTPIPDataReport report) {
    // An ID already in use has its transaction replaced and the old one destroyed, so pointers to
    // the old one must be gone by then.
    auto& slot = m_transactions[transactionID];
    slot = std::make_unique<PTPIPTransaction>(*this, transactionID, capacity, destination, report);
    return slot.get();
}

void CPTPIPSessionHandler::Remove(UInt32 transactionID) { m_transactions.erase(transactionID); }

bool CPTPIPSessionHandler::handleOperationResponse(const UInt8* packet, UInt32 length) {
    // The ID sits at offset 10, not 8 as in the data packets, because the 2-byte response code
    // comes first. The length is tested before the ID is read, and a packet that is too short is
    // treated like one with an unknown ID.
    PTPIPTransaction* t = length >= kPTPIPOperationResponseHeaderSize ? Find(PTPIPReadUInt32(packet + 10)) : nullptr;
    if (!t) {
        MyLog(CFSTR("CPTPIPSessionHandler::handleOperationResponse : transactionData is NULL"));
        return false;
    }
    // The first response ends the transaction; a second one for it changes nothing.
    if (t->m_responseCode != kPTPIPResponsePending)
        return false;
    t->StoreResponse(packet, length);
    return true;
}

bool CPTPIPSessionHandler::handleStartData(const UInt8* packet, UInt32 length) {
    PTPIPTransaction* t = length >= kStartDataLength ? Find(PTPIPReadUInt32(packet + 8)) : nullptr;
    if (!t) {
        MyLog(CFSTR("CPTPIPSessionHandler::handleStartData : transactionData is NULL"));
        return false;
    }
    t->StartData(PTPIPReadUInt64(packet + 12));
    // More than the caller can take: the waiting transaction ends now, not after the data.
    if (t->overflowed() && m_commandSocket.IsInWaiting())
        CFRunLoopStop(CFRunLoopGetCurrent());
    return true;
}

bool CPTPIPSessionHandler::handleData(const UInt8* packet, UInt32 length) {
    // A found transaction implies at least 12 bytes, so the subtraction of 12 below cannot wrap
    // around. Data for a transaction that has been removed are logged and dropped here.
    PTPIPTransaction* t = length >= kTransactionPacketMinLength ? Find(PTPIPReadUInt32(packet + 8)) : nullptr;
    if (!t) {
        MyLog(CFSTR("CPTPIPSessionHandler::handleData : transactionData is NULL"));
        return false;
    }
    if (!t->AppendData(packet + 12, length - 12))
        return false;  // no Start Data came: nowhere to put it
    t->ReportReceived(false);
    if (t->overflowed() && m_commandSocket.IsInWaiting())
        CFRunLoopStop(CFRunLoopGetCurrent());
    return true;
}

// Gives the socket a place to write payload directly, which saves a copy. The head must hold at
// least the 12 bytes up to the end of the transaction ID. An unknown ID yields null, and room is
// then left unset.
UInt8* CPTPIPSessionHandler::PlacePayload(const UInt8* head, UInt32 left, size_t* room) {
    PTPIPTransaction* t = Find(PTPIPReadUInt32(head + 8));
    return t ? t->PlaceFor(left, room) : nullptr;
}

// Counterpart of PlacePayload: it accounts for bytes that are already in place, so nothing is
// copied here.
void CPTPIPSessionHandler::PayloadLanded(const UInt8* head, size_t length, bool whole) {
    // The sink is withdrawn before a transaction goes, so the place is still its buffer.
    PTPIPTransaction* t = Find(PTPIPReadUInt32(head + 8));
    if (!t)
        return;
    t->Landed(length);
    // The report is marked final just when the End Data packet is complete. If its payload lands
    // in two pieces, the first reports false and the second true.
    t->ReportReceived(whole && PTPIPReadUInt32(head + 4) == EndDataPacket);
}

bool CPTPIPSessionHandler::handleEndData(const UInt8* packet, UInt32 length) {
    PTPIPTransaction* t = length >= kTransactionPacketMinLength ? Find(PTPIPReadUInt32(packet + 8)) : nullptr;
    if (!t) {
        MyLog(CFSTR("CPTPIPSessionHandler::handleEndData : transactionData is NULL"));
        return false;
    }
    // End Data may carry the last piece of payload or none. At exactly 12 bytes there is nothing
    // to append, and the packet just marks the end of the data.
    if (length > 12 && !t->AppendData(packet + 12, length - 12))
        return false;
    t->ReportReceived(true);
    if (t->overflowed() && m_commandSocket.IsInWaiting())
        CFRunLoopStop(CFRunLoopGetCurrent());
    return true;
}

// An unknown ID reads as still pending, so a caller cannot tell it from a transaction that has not
// been answered.
UInt16 CPTPIPSessionHandler::GetResponseCode(UInt32 id) const {
    PTPIPTransaction* t = Find(id);
    return t ? t->m_responseCode : kPTPIPResponsePending;
}

UInt32 CPTPIPSessionHandler::GetResponseParameterCount(UInt32 id) const {
    PTPIPTransaction* t = Find(id);
    return t ? t->m_responseParameterCount : 0;
}

UInt32 CPTPIPSessionHandler::GetResponseParameter(UInt32 id, UInt32 index) const {
    PTPIPTransaction* t = Find(id);
    // There are five parameter slots. An index of 5 or more gives 0, as an unknown ID does;
    // GetResponseParameterCount tells an absent parameter from a real zero.
    return t && index < 5 ? t->m_responseParameters[index] : 0;
}

UInt64 CPTPIPSessionHandler::GetReceivedLength(UInt32 id) const {
    PTPIPTransaction* t = Find(id);
    return t && t->hasData() ? t->receivedLength() : 0;
}

const UInt8* CPTPIPSessionHandler::GetReceivedBytes(UInt32 id) const {
    PTPIPTransaction* t = Find(id);
    return t ? t->receivedBytes() : nullptr;
}

OSStatus CPTPIPSessionHandler::SendData(UInt32 transactionID, const void* data, UInt32 length) {
    // The transaction must have been created first, because the camera's response is matched to it
    // by ID.
    if (!Find(transactionID))
        return paramErr;
    // Start Data announces the total length, then End Data carries the whole block in a single
    // packet, with no Data packets between.
    OSStatus status = PTPIPSendStartData(m_commandSocket, transactionID, length);
    if (status == noErr)
        status = PTPIPSendEndData(m_commandSocket, transactionID, data, length);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Transactions

OSErr CPTPIPSessionHandler::ProcessGetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
    const UInt32* parameters, void* buffer, UInt32 capacity, UInt32* receivedLength, UInt16* responseCode,
    UInt32* responseParameterCount, UInt32 responseParameters[5], PTPIPDataReport report, PTPIPDataHandOver handOver) {
    // Without a buffer the capacity counts as 0, whatever the caller passed, so data sent by the
    // camera in that case end in paramErr.
    return RunGetData(operationCode, transactionID, parameterCount, parameters, buffer, nullptr, buffer ? capacity : 0,
        receivedLength, responseCode, responseParameterCount, responseParameters, report, handOver);
}

OSErr CPTPIPSessionHandler::ProcessGetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
    const UInt32* parameters, std::vector<UInt8>* data, UInt32 capacity, UInt16* responseCode,
    UInt32* responseParameterCount, UInt32 responseParameters[5]) {
    // Emptied first, so that after a failure or a response other than OK the caller does not find
    // old bytes. The vector's size is the received length.
    data->clear();
    UInt32 received = 0;
    return RunGetData(operationCode, transactionID, parameterCount, parameters, nullptr, data, capacity, &received,
        responseCode, responseParameterCount, responseParameters, nullptr, nullptr);
}

// Returns noErr as soon as the camera answered and the data fitted, even if the answer is an error
// code, so callers must check responseCode as well. paramErr means more data than the capacity,
// and kPTPIPSendFailed means no response was obtained. The received length and response parameters
// are filled in for an OK response and are otherwise 0.
OSErr CPTPIPSessionHandler::RunGetData(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
    const UInt32* parameters, void* buffer, std::vector<UInt8>* grown, UInt32 capacity, UInt32* receivedLength,
    UInt16* responseCode, UInt32* responseParameterCount, UInt32 responseParameters[5], PTPIPDataReport report,
    PTPIPDataHandOver handOver) {
    *receivedLength = 0;
    *responseCode = kPTPIPResponsePending;
    *responseParameterCount = 0;
    std::fill(responseParameters, responseParameters + 5, 0);

    // The data land in the caller's buffer as they come: one copy from the connection. Without
    // one they go to the transaction's buffer, which grows with them.
    PTPIPTransaction* t = Create(transactionID, capacity, static_cast<UInt8*>(buffer), report);
    if (buffer && capacity) {
        if (handOver) {
            // The staging buffer is allocated on first use and kept for later transactions.
            if (m_handOverStaging.empty())
                m_handOverStaging.resize(kPTPIPHandOverSize);
            t->HandOverThrough(handOver, m_handOverStaging.data(), m_handOverStaging.size());
        }
        m_commandSocket.setPayloadSink(this);
    }
    // The largest packet this transaction can use; anything longer breaks the connection.
    UInt32 savedMax = m_commandSocket.maxPacketLength();
    // The 12 covers the header in front of the payload. The sum is made in 64 bits and capped: a
    // capacity of 0xFFFFFFFF plus 12 would wrap to 11 in 32 bits. The old limit is the lower
    // bound, so a small capacity does not shut out responses that were allowed before.
    m_commandSocket.setMaxPacketLength(UInt32(std::min<UInt64>(0xFFFFFFFFu, std::max<UInt64>(savedMax, UInt64(capacity) + 12))));
    OSStatus status = PTPIPSendOperationRequest(m_commandSocket, transactionID, kPTPIPDataPhaseNoneOrIn, operationCode,
        parameterCount, parameters);
    bool refused = false;
    if (status != noErr) {
        MyLog(CFSTR("  ERROR: ProcessGetDataCmd: sendOperationRequest - macErr = %d"), int(status));
    } else {
        CFAbsoluteTime t0 = CFAbsoluteTimeGetCurrent();
        UInt64 lastLength = 0;
        for (;;) {
            SInt32 result = m_commandSocket.wait(kPTPIPWaitSlice);
            // Stopped and timed out are the normal ends of a slice. Another result, such as
            // finished when the mode has no sources left, means that nothing more can arrive.
            if (result != kCFRunLoopRunStopped && result != kCFRunLoopRunTimedOut) {
                MyLog(CFSTR("INFO: ProcessGetDataCmd: CFRunLoopRunInMode returns %d."), int(result));
                status = kPTPIPSendFailed;
                break;
            }
            // Tested before the response, so that too much data is refused even if the response
            // came in the same slice.
            if (t->overflowed()) {
                refused = true;
                break;
            }
            if (t->m_responseCode != kPTPIPResponsePending)
                break;
            // CloseSession gets one slice for its answer, not the full response timeout. With no
            // response by then, the connection is shut down below.
            if (operationCode == kPTPIPCloseSession) {
                MyLog(CFSTR("ERROR: ProcessGetDataCmd: receiving OperationResponse for CloseSession Timeout."));
                status = kPTPIPSendFailed;
                break;
            }
            CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
            // The timeout measures silence, not total time: it starts again whenever the received
            // length has grown. A long transfer can therefore run well past kPTPIPResponseTimeout
            // as long as data keep coming.
            if (t->receivedLength() != lastLength) {
                t0 = now;
                lastLength = t->receivedLength();
            } else if (now - t0 > kPTPIPResponseTimeout) {
                MyLog(CFSTR("ERROR: ProcessGetDataCmd: receiving OperationResponse Timeout."));
                MyLog(CFSTR("     : receive %ubytes."), unsigned(t->receivedLength()));
                status = kPTPIPSendFailed;
                break;
            }
            // Comes after the response test, so a response stored just before the connection
            // closed still counts. The status stays noErr here; the pending response code becomes
            // kPTPIPSendFailed at the end.
            if (m_state != kEstablished)
                break;
        }
        if (refused || (status == noErr && t->m_responseCode != kPTPIPResponsePending)) {
            *responseCode = t->m_responseCode;
            // With a capacity of 100, a transaction that received 101 bytes gives paramErr, and
            // receivedLength stays 0 although part of the data may already be in the caller's
            // buffer.
            if (refused || t->receivedLength() > capacity) {
                MyLog(CFSTR("  ERROR: ProcessGetDataCmd: Buffer overflow on transaction %d"), int(transactionID));
                MyLog(CFSTR("    bufferSize=%u, dataSize=%u"), unsigned(capacity), unsigned(t->receivedLength()));
                status = paramErr;
            } else if (t->m_responseCode == kPTPIPResponseOK) {
                *responseParameterCount = t->m_responseParameterCount;
                std::copy_n(t->m_responseParameters, 5, responseParameters);
                *receivedLength = UInt32(t->receivedLength());
                // The growing buffer is handed over to the caller's vector. Otherwise a copy is
                // made just when the bytes did not land in the caller's buffer. That buffer cannot
                // be null at this point: received bytes within the capacity mean a capacity above
                // 0, which requires a buffer.
                if (grown)
                    *grown = t->TakeData();
                else if (*receivedLength && t->receivedBytes() != buffer)
                    std::memcpy(buffer, t->receivedBytes(), *receivedLength);
            }
        }
    }
    // From here on the socket must not write into the caller's buffer, which may be gone once this
    // method returns.
    m_commandSocket.setPayloadSink(nullptr);
    // This destroys t, so its results had to be copied out above. Packets that still arrive for a
    // refused transaction find no entry and are dropped by the handlers.
    Remove(transactionID);
    m_commandSocket.setMaxPacketLength(savedMax);
    // After a lost response the connection is given up, so a late answer cannot reach a following
    // transaction. A refusal for size has status paramErr and leaves the connection open.
    if (status == kPTPIPSendFailed)
        ShutdownConnection();
    // A refused transaction often has no response yet, and the line below would then report it as
    // a failed connection.
    if (refused)
        return paramErr;
    return *responseCode == kPTPIPResponsePending ? kPTPIPSendFailed : OSErr(status);
}

// Sends a data block to the camera and waits for the response. As with ProcessGetDataCmd, noErr
// means that the camera answered, not that it accepted the data, so responseCode must be checked
// too.
OSErr CPTPIPSessionHandler::ProcessSetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
    const UInt32* parameters, const void* data, UInt32 dataLength, UInt16* responseCode,
    UInt32* responseParameterCount, UInt32 responseParameters[5]) {
    *responseCode = kPTPIPResponsePending;
    *responseParameterCount = 0;
    std::fill(responseParameters, responseParameters + 5, 0);

    // Created before anything is sent, because SendData refuses an ID that it cannot find. The
    // capacity is 0 since this transaction is there to receive a response, not data.
    PTPIPTransaction* t = Create(transactionID, 0);
    OSStatus status = PTPIPSendOperationRequest(m_commandSocket, transactionID, kPTPIPDataPhaseOut, operationCode,
        parameterCount, parameters);
    if (status != noErr) {
        MyLog(CFSTR("  ERROR: ProcessSetDataCmd: sendOperationRequest - macErr = %d"), int(status));
    } else if ((status = SendData(transactionID, data, dataLength)) != noErr) {
        MyLog(CFSTR("  ERROR: ProcessSetDataCmd: sendData - macErr = %d"), int(status));
    } else {
        // The clock starts once the data have been sent and is not restarted, because no incoming
        // data show progress here. It is read after each slice, so the timeout can be noticed up
        // to one slice late.
        CFAbsoluteTime t0 = CFAbsoluteTimeGetCurrent();
        for (;;) {
            SInt32 result = m_commandSocket.wait(kPTPIPWaitSlice);
            if (result != kCFRunLoopRunStopped && result != kCFRunLoopRunTimedOut) {
                MyLog(CFSTR("ERROR: ProcessSetDataCmd: CFRunLoopRunInMode returns %d."), int(result));
                status = kPTPIPSendFailed;
                break;
            }
            if (t->m_responseCode != kPTPIPResponsePending)
                break;
            if (CFAbsoluteTimeGetCurrent() - t0 > kPTPIPResponseTimeout) {
                MyLog(CFSTR("ERROR: ProcessSetDataCmd: receiving OperationResponse Timeout."));
                status = kPTPIPSendFailed;
                break;
            }
            if (m_state != kEstablished)
                break;
        }
        // The parameters are passed on for an OK response alone; with another code the caller gets
        // that code, a count of 0 and zeroed parameters.
        if (status == noErr && t->m_responseCode != kPTPIPResponsePending) {
            *responseCode = t->m_responseCode;
            if (t->m_responseCode == kPTPIPResponseOK) {
                *responseParameterCount = t->m_responseParameterCount;
                std::copy_n(t->m_responseParameters, 5, responseParameters);
            }
        }
    }
    Remove(transactionID);
    if (status == kPTPIPSendFailed)
        ShutdownConnection();
    // A send error of whatever kind leaves the response pending and is reported as
    // kPTPIPSendFailed; the original status appears just in the log.
    return *responseCode == kPTPIPResponsePending ? kPTPIPSendFailed : OSErr(status);
}
