#include "skyhook/PTPIPTransaction.h"

#include "skyhook/PTPIPPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

PTPIPTransaction::PTPIPTransaction(CPTPIPSessionHandler& session, UInt32 transactionID, UInt32 capacity,
    UInt8* destination, PTPIPDataReport report)
    : m_session(session), m_transactionID(transactionID), m_responseCode(0x2000), m_responseParameterCount(0),
      m_responseParameters{}, m_capacity(capacity), m_receivedLength(0), m_overflow(false), m_started(false),
      m_destination(capacity ? destination : nullptr), m_report(m_destination ? report : nullptr), m_reported(0) {}

const UInt8* PTPIPTransaction::receivedBytes() const {
    if (!m_started)
        return nullptr;
    return m_destination ? m_destination : m_receivedData->data();
}

std::vector<UInt8> PTPIPTransaction::TakeData() {
    std::vector<UInt8> out;
    if (m_receivedData)
        out.swap(*m_receivedData);
    return out;
}

void PTPIPTransaction::StoreResponse(const UInt8* packet, UInt32 length) {
    m_responseCode = PTPIPReadUInt16(packet + 8);
    // A response shorter than its fixed fields carries no parameters.
    UInt32 count = length > kPTPIPOperationResponseHeaderSize ? (length - kPTPIPOperationResponseHeaderSize) / 4 : 0;
    m_responseParameterCount = std::min<UInt32>(count, 5);
    for (UInt32 i = 0; i < m_responseParameterCount; ++i)
        m_responseParameters[i] = PTPIPReadUInt32(packet + kPTPIPOperationResponseHeaderSize + 4 * i);
}

void PTPIPTransaction::StartData(UInt64 totalLength) {
    if (m_reported) {
        // The bytes told on may already be elsewhere: a restarted data phase would mix two.
        m_overflow = true;
        m_report = nullptr;
        return;
    }
    m_started = true;
    m_receivedLength = 0;
    m_receivedData.reset();
    if (totalLength > m_capacity) {
        m_overflow = true;
        m_receivedLength = totalLength;
        return;
    }
    if (!m_destination) {
        // The announced size is the camera's word only: a small one is reserved at once, a
        // large one grows with the bytes that really come.
        m_receivedData = std::make_unique<std::vector<UInt8>>();
        m_receivedData->reserve(size_t(std::min<UInt64>(totalLength, kPTPIPMaxReserve)));
    }
}

bool PTPIPTransaction::AppendData(const UInt8* bytes, size_t length) {
    if (!m_started)
        return false;
    if (m_overflow)
        return true;
    UInt64 at = m_receivedLength;
    m_receivedLength += length;
    if (m_receivedLength > m_capacity) {
        m_overflow = true;
        m_receivedData.reset();
        return true;
    }
    if (m_destination) {
        m_receivedLength = at;
        Keep(bytes, length);
        return true;
    }
    try {
        m_receivedData->insert(m_receivedData->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        // No memory for what the camera sends: refused as more than the capacity would be.
        m_overflow = true;
        m_receivedData.reset();
    }
    return true;
}

void PTPIPTransaction::HandOverThrough(PTPIPDataHandOver handOver, UInt8* staging, size_t size) {
    if (!m_destination || !staging || !size)
        return;
    m_handOver = handOver;
    m_staging = staging;
    m_stagingSize = size;
}

UInt8* PTPIPTransaction::PlaceFor(UInt64 left, size_t* room) {
    if (!m_destination || !m_started || m_overflow || left > m_capacity - m_receivedLength)
        return nullptr;
    if (m_handOver) {
        *room = size_t(std::min<UInt64>(left, m_stagingSize));
        return m_staging;
    }
    *room = size_t(left);
    return m_destination + m_receivedLength;
}

void PTPIPTransaction::Landed(size_t length) {
    if (m_handOver)
        Keep(m_staging, length);
    else
        m_receivedLength += length;
}

void PTPIPTransaction::Keep(const UInt8* bytes, size_t length) {
    if (length == 0)
        return;  // an empty Data packet
    if (m_handOver && m_reported == m_receivedLength) {
        if (m_handOver(bytes, UInt32(length)) == noErr) {
            m_receivedLength += length;
            m_reported = m_receivedLength;
            return;
        }
        // Refused: these and the later bytes go to the caller's buffer. Once some were handed
        // over, the buffer's bytes are no longer told on from its start.
        m_handOver = nullptr;
        if (m_reported)
            m_report = nullptr;
    }
    m_handOver = nullptr;
    std::memcpy(m_destination + m_receivedLength, bytes, length);
    m_receivedLength += length;
}

void PTPIPTransaction::ReportReceived(bool end) {
    if (!m_report || m_overflow || !m_started)
        return;
    UInt64 ready = m_receivedLength - m_reported;
    if (ready == 0 || (!end && ready < kPTPIPReportStep))
        return;
    if (m_report(m_destination + m_reported, UInt32(ready)) != noErr) {
        // Refused: the bytes stay in the buffer for the caller, told on no further.
        m_report = nullptr;
        return;
    }
    m_reported += ready;
}

UInt32 PTPIPNextTransactionID(UInt32 counter) {
    UInt32 next = counter + 1;
    return next == 0xFFFFFFFF || next == 0 ? 1 : next;
}
