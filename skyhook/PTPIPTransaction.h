// One running PTP transaction over PTP/IP: its response and the data that came for it. The data
// are bounded by the capacity the caller gave: what exceeds it is counted, never kept. Given the
// caller's buffer, the data land in it directly, so a whole object is held once, not twice.
// Without one, the transaction's own buffer grows as the data arrive: what the camera announces
// reserves at most kPTPIPMaxReserve.
#pragma once

#include "corefoundation/CFBase.h"

#include <memory>
#include <vector>

class CPTPIPSessionHandler;

inline constexpr UInt32 kPTPIPMaxReserve = 1u << 20;

class PTPIPTransaction {
public:
    PTPIPTransaction(CPTPIPSessionHandler& session, UInt32 transactionID, UInt32 capacity,
        UInt8* destination = nullptr);

    // From an Operation Response packet: the code at +8, the parameters from +14, as many as
    // the length holds (the first five are kept).
    void StoreResponse(const UInt8* packet, UInt32 length);
    // A Start Data packet makes a new, empty buffer; the total is only checked against the capacity.
    void StartData(UInt64 totalLength);
    // Appends a Data or End Data payload; false when no Start Data came (the bytes are dropped).
    bool AppendData(const UInt8* bytes, size_t length);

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
    std::unique_ptr<std::vector<UInt8>> m_receivedData;
};

// The transaction ID after the counter: IDs run 1 .. 0xFFFFFFFE and then 1 again.
UInt32 PTPIPNextTransactionID(UInt32 counter);
