// One running PTP transaction over PTP/IP: its response and the data that came for it. The data
// are bounded by the capacity the caller gave: what exceeds it is counted, never kept. Given the
// caller's buffer, the data land in it directly, so a whole object is held once, not twice.
// Without one, the transaction's own buffer grows as the data arrive: what the camera announces
// reserves at most kPTPIPMaxReserve. Given a report function too, the bytes that landed in the
// caller's buffer are told on as they come (a step at a time and at the end of the data), so a
// reader of that buffer can pass them on while the rest arrives.
#pragma once

#include "corefoundation/CFBase.h"

#include <memory>
#include <vector>

class CPTPIPSessionHandler;

inline constexpr UInt32 kPTPIPMaxReserve = 1u << 20;
// Bytes gathered before they are told on; the end of the data tells the rest. Telling costs the
// reader a wake-up, so a step holds several of the host's parts.
inline constexpr UInt32 kPTPIPReportStep = 4u << 20;

// Told that `length` bytes from `data` on are final, in order from the start of the caller's
// buffer; anything but noErr refuses them, and nothing more is told for that transaction.
typedef OSErr (*PTPIPDataReport)(const void* data, UInt32 length);
// Given the next `length` bytes of the data, in order from the start, instead of the caller's
// buffer; noErr once they are taken (the memory is free again), anything else refuses them,
// and they and every later byte go to the caller's buffer.
typedef OSErr (*PTPIPDataHandOver)(const void* bytes, UInt32 length);
// The staging memory through which handed-over bytes come from the connection.
inline constexpr size_t kPTPIPHandOverSize = size_t(1) << 20;

class PTPIPTransaction {
public:
    PTPIPTransaction(CPTPIPSessionHandler& session, UInt32 transactionID, UInt32 capacity,
        UInt8* destination = nullptr, PTPIPDataReport report = nullptr);

    // From an Operation Response packet: the code at +8, the parameters from +14, as many as
    // the length holds (the first five are kept).
    void StoreResponse(const UInt8* packet, UInt32 length);
    // A Start Data packet makes a new, empty buffer; the total is only checked against the capacity.
    // Once bytes were told on, a second one is refused as an overflow: they cannot be taken back.
    void StartData(UInt64 totalLength);
    // Appends a Data or End Data payload; false when no Start Data came (the bytes are dropped).
    bool AppendData(const UInt8* bytes, size_t length);
    // With a buffer of the caller's, the bytes may instead be handed over as they come, through
    // `size` bytes of staging memory; the caller's buffer then stays untouched.
    void HandOverThrough(PTPIPDataHandOver handOver, UInt8* staging, size_t size);
    // Where the next of `left` bytes of the data can land directly, and `room` for how many:
    // the staging memory when handing over, else the caller's buffer. nullptr when there is no
    // such buffer, no Start Data came, the data were refused, or they would run past the
    // capacity (those go through AppendData, which says so).
    UInt8* PlaceFor(UInt64 left, size_t* room);
    // `length` bytes landed where PlaceFor said: handed over, and they count as received.
    void Landed(size_t length);
    // Tells on what landed in the caller's buffer: a step's worth, or all of it at the data's end.
    void ReportReceived(bool end);
    // The bytes told on and taken.
    UInt64 reportedLength() const { return m_reported; }

    // More data announced or arrived than the capacity holds.
    bool overflowed() const { return m_overflow; }
    bool hasData() const { return m_started; }
    // The bytes received so far, counted also when they are not kept.
    UInt64 receivedLength() const { return m_receivedLength; }
    const UInt8* receivedBytes() const;
    // The transaction's own buffer, handed over (empty when the data went to the caller's).
    std::vector<UInt8> TakeData();

    CPTPIPSessionHandler& m_session;
    UInt32 m_transactionID;
    UInt16 m_responseCode;
    UInt32 m_responseParameterCount;
    UInt32 m_responseParameters[5];

private:
    UInt32 m_capacity;
    UInt64 m_receivedLength;
    bool m_overflow;
    bool m_started;
    UInt8* m_destination;
    PTPIPDataReport m_report;
    UInt64 m_reported;
    PTPIPDataHandOver m_handOver = nullptr;
    UInt8* m_staging = nullptr;
    size_t m_stagingSize = 0;

    // Hands the bytes over, or, refused or not handing over, puts them in the caller's buffer.
    void Keep(const UInt8* bytes, size_t length);
    std::unique_ptr<std::vector<UInt8>> m_receivedData;
};

// The transaction ID after the counter: IDs run 1 .. 0xFFFFFFFE and then 1 again.
UInt32 PTPIPNextTransactionID(UInt32 counter);
