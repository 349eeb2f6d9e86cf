#include "clipwright/rt/rt_BitIn.h"

void rt_BitInBuffer::SetBuffer(const unsigned char* data)
{
    m_Start = data;
    m_Cache = Load(data);
    m_Cursor = data + 4;
    m_Left = 32;
}

unsigned int rt_BitInBuffer::getbits_helper(int n)
{
    // The bits left in the cache, then the leading bits of the next 4 bytes, which become the
    // new cache.
    uint64_t top = m_Left ? uint64_t(m_Cache >> (32 - m_Left)) : 0;
    uint32_t next = Load(m_Cursor);
    m_Cursor += 4;
    int fromNext = n - m_Left;
    uint64_t v = (top << fromNext) | (fromNext ? (next >> (32 - fromNext)) : 0);
    m_Cache = fromNext >= 32 ? 0 : next << fromNext;
    m_Left = 32 - fromNext;
    return unsigned(v);
}
