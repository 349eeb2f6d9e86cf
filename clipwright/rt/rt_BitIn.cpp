#include "clipwright/rt/rt_BitIn.h"

#include <cassert>
#include <cstring>

namespace {
const char kReadBuffError[] = "ReadBuff() Error";
}

rt_BitIn::rt_BitIn() { Clear(); }

rt_BitIn::~rt_BitIn()
{
    if (m_Owned)
        delete[] m_Buffer;
}

int rt_BitIn::ReadBuffImpl(unsigned char*, int) { return 0; }
const char* rt_BitIn::ClassID() { return "rt_BitIn"; }
int rt_BitIn::StartFrame() { return 0; }
int rt_BitIn::EndFrame() { return 1; }

void rt_BitIn::Clear()
{
    m_Error = nullptr;
    m_Base = 0;
    m_ReadPos = 0;
    m_WritePos = 0;
    m_EOF = 0;
}

void rt_BitIn::SetMaxBitSizeMask(int bits)
{
    m_RingBits = bits;
    m_Mask = (bits > 0 && (bits & (bits - 1)) == 0) ? bits - 1 : 0;
}

int rt_BitIn::Open(int bytes)
{
    assert(m_Buffer == NULL && "m_Buffer==NULL");
    SetMaxBitSizeMask(bytes * 8);
    Clear();
    if (bytes > 0) {
        m_Buffer = new unsigned char[bytes]();
        m_Owned = true;
    }
    return 1;
}

int rt_BitIn::Close()
{
    if (m_Owned)
        delete[] m_Buffer;
    m_Buffer = nullptr;
    m_Owned = false;
    SetMaxBitSizeMask(0);
    return 1;
}

int rt_BitIn::AttachBuffer(const unsigned char* data, int bytes)
{
    if (m_Owned)
        delete[] m_Buffer;
    m_Owned = false;
    // Borrowed and only read: the refill hook of an attached ring never writes into it.
    m_Buffer = const_cast<unsigned char*>(data);
    SetMaxBitSizeMask(bytes * 8);
    m_Base += m_ReadPos;
    m_WritePos = m_RingBits;
    m_ReadPos = 0;
    return 1;
}

int rt_BitIn::DetachBuffer()
{
    int consumed = m_ReadPos;
    m_WritePos = m_ReadPos;  // nothing is readable without a buffer
    if (m_Owned)
        delete[] m_Buffer;
    m_Owned = false;
    m_Buffer = nullptr;
    SetMaxBitSizeMask(0);
    return consumed;
}

unsigned int rt_BitIn::RingByteIndex(long bitPos) const
{
    long byte = bitPos >> 3;
    long ringBytes = m_RingBits >> 3;
    if (m_Mask)
        return unsigned(byte & (m_Mask >> 3));
    byte %= ringBytes;
    if (byte < 0)
        byte += ringBytes;
    return unsigned(byte);
}

int rt_BitIn::ReadBuff()
{
    if (m_RingBits <= 0 || !m_Buffer)
        return 0;
    if (m_ReadPos >= m_RingBits) {
        int laps = m_ReadPos / m_RingBits;
        m_ReadPos -= laps * m_RingBits;
        m_WritePos -= laps * m_RingBits;
        m_Base += long(laps) * m_RingBits;
    }
    const int ringBytes = m_RingBits >> 3;
    int start = int(RingByteIndex(m_WritePos));
    int end = int(RingByteIndex(long(m_ReadPos) - m_KeepBack));
    if (end <= start)
        end = ringBytes;
    int got = ReadBuffImpl(m_Buffer + start, end - start);
    if (got > 0)
        m_WritePos += got * 8;
    return got;
}

bool rt_BitIn::Fill(int n, bool markEOF)
{
    while (m_WritePos - m_ReadPos < n) {
        int r = ReadBuff();
        if (r <= 0) {
            if (markEOF) {
                m_EOF = 1;
                if (r < 0)
                    m_Error = kReadBuffError;
            }
            return false;
        }
    }
    return true;
}

uint64_t rt_BitIn::Peek(int n) const
{
    if (n <= 0)
        return 0;
    int offset = m_ReadPos & 7;
    int bytes = (offset + n + 7) >> 3;
    uint64_t acc = 0;
    long pos = m_ReadPos;
    unsigned idx = RingByteIndex(pos);
    if (idx + unsigned(bytes) <= unsigned(m_RingBits >> 3)) {
        // The bytes lie in one piece before the ring's end: no index to wrap.
        const unsigned char* p = m_Buffer + idx;
        for (int i = 0; i < bytes; ++i)
            acc = (acc << 8) | p[i];
    } else if (m_Mask) {
        unsigned byteMask = unsigned(m_Mask) >> 3;
        for (int i = 0; i < bytes; ++i)
            acc = (acc << 8) | m_Buffer[(idx + i) & byteMask];
    } else {
        for (int i = 0; i < bytes; ++i)
            acc = (acc << 8) | m_Buffer[RingByteIndex(pos + 8 * i)];
    }
    acc >>= (bytes * 8 - offset - n);
    return acc & ((uint64_t(1) << n) - 1);
}

long rt_BitIn::getbits(int n)
{
    if (!Fill(n, true))
        return m_EODValue;
    uint64_t v = Peek(n);
    m_ReadPos += n;
    return long(v);
}

long rt_BitIn::showbits(int n)
{
    if (!Fill(n, false))
        return m_EODValue;
    return long(Peek(n));
}

int rt_BitIn::GetBit(unsigned long* value, int n)
{
    if (!Fill(n, true)) {
        *value = (unsigned long)(long)m_EODValue;
        return 0;
    }
    *value = (unsigned long)Peek(n);
    m_ReadPos += n;
    return 1;
}

int rt_BitIn::GetBits(unsigned long* values, const unsigned char* widths, int count)
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += widths[i];
    if (!Fill(total, true))
        return 0;
    for (int i = 0; i < count; ++i) {
        values[i] = (unsigned long)Peek(widths[i]);
        m_ReadPos += widths[i];
    }
    return 1;
}

int rt_BitIn::GetBytes(unsigned char* destination, int count)
{
    int delivered = 0;
    while (delivered < count) {
        int wanted = count - delivered;
        int avail = m_WritePos - m_ReadPos;
        if (avail >= 8 && (m_ReadPos & 7) == 0 && m_Buffer) {
            int ringBytes = m_RingBits >> 3;
            int idx = int(RingByteIndex(m_ReadPos));
            int n = ringBytes - idx;
            if (n > (avail >> 3))
                n = avail >> 3;
            if (n > wanted)
                n = wanted;
            std::memcpy(destination + delivered, m_Buffer + idx, size_t(n));
            m_ReadPos += n * 8;
            delivered += n;
        } else if (avail == 0 && wanted > (m_KeepBack >> 3) && m_RingBits > 0) {
            int direct = wanted - (m_KeepBack >> 3);
            int got = ReadBuffImpl(destination + delivered, direct);
            if (got <= 0) {
                if (m_KeepBack == 0 || got < 0) {
                    m_EOF = 1;
                    if (got < 0)
                        m_Error = kReadBuffError;
                    break;
                }
                // Nothing straight away: let the ring try for the kept-back tail.
                unsigned long v;
                if (!GetBit(&v, 8))
                    break;
                destination[delivered++] = (unsigned char)v;
                continue;
            }
            m_Base += m_ReadPos + long(got) * 8;
            m_ReadPos = 0;
            m_WritePos = 0;
            delivered += got;
        } else {
            unsigned long v;
            if (!GetBit(&v, 8))
                break;
            destination[delivered++] = (unsigned char)v;
        }
    }
    return delivered;
}

long rt_BitIn::Skip(int n)
{
    if (!Fill(n, true))
        n = m_WritePos - m_ReadPos;
    m_ReadPos += n;
    return m_Base + m_ReadPos;
}

long rt_BitIn::rewind(int n)
{
    m_ReadPos -= n;
    while (m_ReadPos < 0 && m_RingBits > 0) {
        m_ReadPos += m_RingBits;
        m_WritePos += m_RingBits;
        m_Base -= m_RingBits;
    }
    return m_Base + m_ReadPos;
}

int rt_BitIn::AlignR(int mode)
{
    if (mode == 1)
        m_ReadPos = (m_ReadPos + 7) & ~7;
    else
        m_ReadPos &= ~7;
    return 1;
}
