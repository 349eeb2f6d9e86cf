// The PTP/IP door (CIPA DC-005): a listener (on 127.0.0.1 unless told) that serves one session at a time
// over a command/data connection and an event connection. The door is a test fixture and
// uses plain blocking sockets on its own threads.
#pragma once

#include "testing/camera/SimCamera.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace simcam {

namespace ptpip {
inline constexpr uint32_t kInitCommandRequest = 1;
inline constexpr uint32_t kInitCommandAck = 2;
inline constexpr uint32_t kInitEventRequest = 3;
inline constexpr uint32_t kInitEventAck = 4;
inline constexpr uint32_t kInitFail = 5;
inline constexpr uint32_t kOperationRequest = 6;
inline constexpr uint32_t kOperationResponse = 7;
inline constexpr uint32_t kEvent = 8;
inline constexpr uint32_t kStartData = 9;
inline constexpr uint32_t kData = 10;
inline constexpr uint32_t kCancel = 11;
inline constexpr uint32_t kEndData = 12;
inline constexpr uint32_t kProbeRequest = 13;
inline constexpr uint32_t kProbeResponse = 14;
inline constexpr uint16_t kDefaultPort = 15740;
} // namespace ptpip

class PtpIpDoor {
public:
    // Port 0 takes any free port (see port()); the door listens on the IPv4 address given.
    explicit PtpIpDoor(Camera& camera, uint16_t port = ptpip::kDefaultPort, const char* address = "127.0.0.1");
    ~PtpIpDoor();
    PtpIpDoor(const PtpIpDoor&) = delete;
    PtpIpDoor& operator=(const PtpIpDoor&) = delete;

    // Listens on its address; false (errno set) when the port cannot be bound.
    bool Start();
    void Stop();
    uint16_t port() const { return fPort; }

    // Closes the session's connections now, as a camera that was switched off.
    void DropSession();
    // Whether a session (command connection past its handshake) is up.
    bool SessionActive() const;
    // The initiator GUID and name of the last Init Command Request, as they came.
    std::array<uint8_t, 16> LastInitiatorGUID() const;
    std::u16string LastInitiatorName() const;
    uint32_t ConnectionsAccepted() const { return fAccepted.load(); }

private:
    struct Connection;
    void Listen();
    void Serve(std::shared_ptr<Connection> c);
    void ServeCommands(std::shared_ptr<Connection> c);
    void ServeEvents(std::shared_ptr<Connection> c);
    bool SendDataPhase(Connection& c, const Operation& op, const DataOut& data);
    bool Stall(std::chrono::milliseconds* duration);
    // Ends the session the connection belongs to (nullptr: the current one); a connection of
    // a session that already ended touches nothing.
    void EndSession(const Connection* c);

    Camera& fCamera;
    uint16_t fPort;
    std::string fAddress;
    int fListener = -1;
    int fWake[2] = {-1, -1};
    std::thread fListenThread;
    std::atomic<bool> fStopping{false};
    std::atomic<uint32_t> fAccepted{0};

    mutable std::mutex fMutex;
    std::condition_variable fWakeStall;
    uint64_t fSessionEpoch = 0;
    std::list<std::shared_ptr<Connection>> fConnections;
    std::shared_ptr<Connection> fCommand;
    std::shared_ptr<Connection> fEvent;
    uint32_t fConnectionNumber = 0;
    int fEventSink = 0;
    std::array<uint8_t, 16> fInitiatorGUID = {};
    std::u16string fInitiatorName;
};

} // namespace simcam
