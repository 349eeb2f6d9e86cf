// What every PTP device module of the platform shares, whatever carries its transactions (the
// USB bulk pipes, the simulated camera in process): the session opened at device open, the
// pass-through message 'pass', camera events kept in a ring of 20 with their cookies and
// reported as extended notifications, and 'mged'.
#pragma once

#include "imagecapture/ICADeviceModule.h"
#include "imagecapture/ptpmodule/BlockRead.h"

#include <array>
#include <memory>
#include <string>

namespace vardo::imagecapture {

class PtpTransport {
public:
    virtual ~PtpTransport() = default;
    // One transaction. Data phase by mode: 0 sends outLength bytes of out, 1 receives at most
    // capacity bytes into in (*received), 2 none. Answers 0 when the camera responded
    // (response code and up to five parameters), -50 when its data exceeded the capacity
    // (nothing kept), -9900 when the link failed.
    virtual OSErr Transact(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count,
        UInt32 mode, const UInt8* out, UInt32 outLength, UInt8* in, UInt32 capacity, UInt32* received,
        UInt16* response, UInt32 responseParams[5], UInt32* responseCount) = 0;
};

class PtpDevice {
public:
    explicit PtpDevice(std::unique_ptr<PtpTransport> transport);
    ~PtpDevice();

    // GetDeviceInfo and OpenSession; names the record after the DeviceInfo model.
    OSErr Open(ICDObjectInfo* record, const char* fallbackName);
    OSErr Close();
    // A client has gone: the read in blocks it left open ends with its last block, or, when
    // the camera will not end it so, with a new session (a camera that cannot be given one is
    // lost). A client that left nothing open changes nothing.
    OSErr ClientGone(UInt32 client);
    // The message's header refcon names the client that sent it.
    OSErr SendMessage(ICAObjectSendMessagePB* pb);
    // A camera event (from the interrupt pipe or the simulated camera).
    OSErr Event(UInt16 code, UInt32 transactionID, const UInt32* params, UInt32 count);
    bool lost() const { return fLost; }
    void SetLost() { fLost = true; }
    const std::string& model() const { return fModel; }

private:
    OSErr PassThrough(ICAPTPPassThroughPB* block, UInt32 blockSize, UInt32 client);
    // The session is closed and a new one opened.
    OSErr Restart();
    OSErr GetEventData(ICAObjectSendMessagePB* pb);
    UInt32 NextTransaction();
    OSErr OpenSession();

    std::unique_ptr<PtpTransport> fTransport;
    ICDObjectInfo* fRecord = nullptr;
    std::string fModel;
    UInt32 fTransaction = 0;
    bool fSessionOpen = false;
    bool fLost = false;
    std::array<std::array<UInt8, 24>, 20> fRing {};
    std::array<UInt32, 20> fCookies {};
    UInt32 fPosition = 0;
    BlockRead fReads;
};

} // namespace vardo::imagecapture
