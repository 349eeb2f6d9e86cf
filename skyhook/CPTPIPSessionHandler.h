// A PTP/IP session with one camera: the command/data connection and the event connection with
// their handshakes, the dispatch of received packets, the shutdown, and the transactions that
// run over an established session.
#pragma once

#include "skyhook/CSimpleCFSocket.h"
#include "skyhook/PTPIPTransaction.h"

#include <map>
#include <memory>
#include <vector>

class CPTPIPHandler;

// The private mode in which the command connection is served, so that packets of the command
// connection are delivered only while a handshake or a transaction waits.
extern const CFStringRef kCFRunLoopReceivePTPIPCommandDataPortMode;

inline constexpr CFTimeInterval kPTPIPConnectTimeout = 30.0;
inline constexpr CFTimeInterval kPTPIPWaitSlice = 1.0;
inline constexpr CFTimeInterval kPTPIPResponseTimeout = 60.0;
inline constexpr UInt16 kPTPIPResponsePending = 0x2000;
inline constexpr UInt16 kPTPIPResponseOK = 0x2001;
inline constexpr UInt16 kPTPIPCloseSession = 0x1003;

class CPTPIPSessionHandler : private PTPIPPayloadSink {
public:
    enum State : UInt32 {
        kNotConnected = 0,
        kWaitingInitCommandAck = 1,
        kWaitingInitEventAck = 2,
        kEstablished = 3,
    };

    CPTPIPSessionHandler(CPTPIPHandler* owner, CFStringRef initiatorGUID);
    ~CPTPIPSessionHandler();
    CPTPIPSessionHandler(const CPTPIPSessionHandler&) = delete;
    CPTPIPSessionHandler& operator=(const CPTPIPSessionHandler&) = delete;

    bool EstablishConnection(const char* address, UInt16 port);
    bool initCommand(CFTimeInterval timeout);
    bool initEvent(CFTimeInterval timeout);
    void ShutdownConnection();

    // Data from the camera, or no data (buffer NULL, capacity 0). The report function, if any,
    // is told of the bytes of the buffer as they become final. The hand-over function, if any,
    // is given the bytes instead of the buffer, for as long as it takes them.
    OSErr ProcessGetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
        const UInt32* parameters, void* buffer, UInt32 capacity, UInt32* receivedLength, UInt16* responseCode,
        UInt32* responseParameterCount, UInt32 responseParameters[5], PTPIPDataReport report = nullptr,
        PTPIPDataHandOver handOver = nullptr);
    // Data from the camera into a buffer that grows as they arrive, up to the capacity.
    OSErr ProcessGetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
        const UInt32* parameters, std::vector<UInt8>* data, UInt32 capacity, UInt16* responseCode,
        UInt32* responseParameterCount, UInt32 responseParameters[5]);
    // Data to the camera.
    OSErr ProcessSetDataCmd(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount,
        const UInt32* parameters, const void* data, UInt32 dataLength, UInt16* responseCode,
        UInt32* responseParameterCount, UInt32 responseParameters[5]);

    // Packet filing, called by the command dispatcher.
    bool handleOperationResponse(const UInt8* packet, UInt32 length);
    bool handleStartData(const UInt8* packet, UInt32 length);
    bool handleData(const UInt8* packet, UInt32 length);
    bool handleEndData(const UInt8* packet, UInt32 length);

    // Accessors by transaction ID.
    UInt16 GetResponseCode(UInt32 transactionID) const;
    UInt32 GetResponseParameterCount(UInt32 transactionID) const;
    UInt32 GetResponseParameter(UInt32 transactionID, UInt32 index) const;
    UInt64 GetReceivedLength(UInt32 transactionID) const;
    const UInt8* GetReceivedBytes(UInt32 transactionID) const;
    // Start Data with the length, then one End Data with all of it; -50 for an unknown ID.
    OSStatus SendData(UInt32 transactionID, const void* data, UInt32 length);

    State state() const { return m_state; }
    UInt32 connectionNumber() const { return m_connectionNumber; }
    const UInt8* responderGUID() const { return m_responderGUID; }
    const UInt8* initiatorGUID() const { return m_initiatorGUID; }
    bool commandConnected() const { return m_commandConnected; }
    bool eventConnected() const { return m_eventConnected; }
    size_t transactionCount() const { return m_transactions.size(); }
    CPTPIPHandler* owner() const { return m_owner; }
    // Whether the camera answered a handshake with InitFail, and the reason it gave.
    bool initFailed() const { return m_initFailed; }
    UInt32 initFailReason() const { return m_initFailReason; }

    // Where Event packets go (the camera handler's event path); none at first.
    typedef void (*EventPacketCallback)(const UInt8* packet, UInt32 length, void* context);
    void setEventPacketCallback(EventPacketCallback callback, void* context);

    SInt32 m_shootingMode;
    SInt32 m_eventEmulateMode;

private:
    static void CommandDispatcher(const UInt8* packet, UInt32 length, void* context);
    static void EventDispatcher(const UInt8* packet, UInt32 length, void* context);
    static void Closed(void* context);
    void InitFailed(const UInt8* packet, UInt32 length);
    // A data payload for a transaction with the caller's buffer lands there from the connection.
    UInt8* PlacePayload(const UInt8* head, UInt32 left, size_t* room) override;
    void PayloadLanded(const UInt8* head, size_t length, bool whole) override;
    OSErr RunGetData(UInt16 operationCode, UInt32 transactionID, UInt32 parameterCount, const UInt32* parameters,
        void* buffer, std::vector<UInt8>* grown, UInt32 capacity, UInt32* receivedLength, UInt16* responseCode,
        UInt32* responseParameterCount, UInt32 responseParameters[5], PTPIPDataReport report,
        PTPIPDataHandOver handOver);
    PTPIPTransaction* Find(UInt32 transactionID) const;
    PTPIPTransaction* Create(UInt32 transactionID, UInt32 capacity, UInt8* destination = nullptr,
        PTPIPDataReport report = nullptr);
    void Remove(UInt32 transactionID);
    bool WaitForAck(CPTPIPPacketSocket& socket, CFAbsoluteTime start, CFTimeInterval timeout, const bool& acknowledged);

public:
    CPTPIPPacketSocket m_commandSocket;

private:
    CPTPIPPacketSocket m_eventSocket;
    bool m_commandConnected;
    bool m_eventConnected;
    State m_state;
    UInt8 m_initiatorGUID[16];
    bool m_initCommandAcknowledged;
    UInt32 m_connectionNumber;
    UInt8 m_responderGUID[16];
    bool m_initEventAcknowledged;
    std::map<UInt32, std::unique_ptr<PTPIPTransaction>> m_transactions;
    CPTPIPHandler* m_owner;
    EventPacketCallback m_eventCallback;
    void* m_eventContext;
    bool m_initFailed = false;
    UInt32 m_initFailReason = 0;
    // Handed-over bytes come through here, kept from one transaction to the next.
    std::vector<UInt8> m_handOverStaging;
};
