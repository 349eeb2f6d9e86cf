// Bit reader over a ring buffer, most significant bit first. A subclass refills the ring through
// ReadBuffImpl; the access-unit framer instead attaches one borrowed block at a time.
// All positions are in bits.
#pragma once

#include <cstdint>

#include "toolbox/Endian.h"

class rt_BitIn {
public:
    rt_BitIn();
    virtual ~rt_BitIn();

    virtual int ReadBuffImpl(unsigned char* destination, int count);
    virtual const char* ClassID();
    virtual int StartFrame();
    virtual int EndFrame();
    virtual int Close();

    int Open(int bytes);
    int AttachBuffer(const unsigned char* data, int bytes);
    int DetachBuffer();
    void SetMaxBitSizeMask(int bits);
    void Clear();

    int ReadBuff();
    int GetBitSize() const { return m_WritePos - m_ReadPos; }

    // Reading operations answer the end-of-data value (-1) when the data ran out; a long keeps
    // that apart from every 32-bit field.
    long getbits(int n);
    long showbits(int n);
    long get1bit() { return getbits(1); }
    int GetBit(unsigned long* value, int n);
    int GetBits(unsigned long* values, const unsigned char* widths, int count);
    long GetByte() { return getbits(8); }
    long ShowByte() { return showbits(8); }
    int GetBytes(unsigned char* destination, int count);

    long Skip(int n);
    long rewind(int n);
    int AlignR(int mode);

    int IsEOF() const { return m_EOF; }
    const char* ErrorText() const { return m_Error; }
    void SetKeepBack(int bits) { m_KeepBack = bits; }
    long Position() const { return long(m_Base) + m_ReadPos; }

protected:
    // Makes at least n bits available; false at the end of the data (flag and error text set
    // when markEOF).
    bool Fill(int n, bool markEOF);
    unsigned int RingByteIndex(long bitPos) const;
    uint64_t Peek(int n) const;

    int m_WritePos = 0;
    int m_ReadPos = 0;
    const char* m_Error = nullptr;
    int m_RingBits = 0;
    int m_KeepBack = 0;
    int m_Mask = 0;
    long m_Base = 0;
    unsigned char* m_Buffer = nullptr;
    int m_EODValue = -1;
    int m_EOF = 0;

private:
    bool m_Owned = false;
};

// Reader over a flat block with a 32-bit cache refilled 4 bytes at a time: the block needs 4
// readable bytes beyond the last bit consumed.
class rt_BitInBuffer {
public:
    virtual ~rt_BitInBuffer() = default;

    void SetBuffer(const unsigned char* data);
    unsigned int getbits_helper(int n);
    unsigned int getbits(int n)
    {
        if (n < m_Left) {
            unsigned int v = m_Cache >> (32 - n);
            m_Cache <<= n;
            m_Left -= n;
            return v;
        }
        return getbits_helper(n);
    }
    int CurrentBit() const { return int(m_Cursor - m_Start) * 8 - m_Left; }
    const unsigned char* GetBuffer() const { return m_Start; }

private:
    static uint32_t Load(const unsigned char* p)
    {
        return endian::ReadBE32(p);
    }
    const unsigned char* m_Start = nullptr;
    const unsigned char* m_Cursor = nullptr;
    int m_Left = 0;
    uint32_t m_Cache = 0;
};
