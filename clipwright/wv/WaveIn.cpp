#include "clipwright/wv/WaveIn.h"

#include "clipwright/wv/SampleConvert.h"
#include "clipwright/rt/rt_BitIn.h"

#include <cstring>
#include <vector>

WaveIn::~WaveIn() = default;

int WaveIn::Open()
{
    m_EOF = 0;
    m_Open = 1;
    return 1;
}

int WaveIn::Close()
{
    m_Open = 0;
    return 1;
}

int WaveIn::AttachBuffer(unsigned char* buffer, int length)
{
    m_Buffer = buffer;
    m_Length = length;
    m_ReadPos = 0;
    return 1;
}

int WaveIn::DetachBuffer()
{
    int pos = m_ReadPos;
    m_Buffer = nullptr;
    m_Length = 0;
    m_ReadPos = 0;
    return pos;
}

int WaveIn::Read(unsigned char* data, int count)
{
    int left = m_Buffer ? m_Length - m_ReadPos : 0;
    int n = count < left ? count : left;
    if (n > 0) {
        std::memcpy(data, m_Buffer + m_ReadPos, size_t(n));
        m_ReadPos += n;
    }
    if (n < count)
        m_EOF = 1;
    return n;
}

const char* WaveIn::ClassID() { return "WaveIn"; }

int WaveIn::StartFrame(const WaveFormat* format)
{
    m_FrameFormat = format;
    return 0;
}

int WaveIn::EndFrame() { return 1; }

namespace {
inline void Store(unsigned char& d, const wv::Sample& s, int) { d = (unsigned char)wv::ToInteger(s, 7); }
inline void Store(short& d, const wv::Sample& s, int) { d = short(wv::ToInteger(s, 15)); }
inline void Store(int& d, const wv::Sample& s, int) { d = wv::ToInteger(s, 23); }
inline void Store(float& d, const wv::Sample& s, int range) { d = wv::ToFloat(s, range); }
} // namespace

template <class T> int WaveIn::ReadConverted(T* data, int bytes)
{
    const int inSize = (GetMBits(m_SampleType) + 7) / 8;
    if (inSize == 0 || !IsKnownTag(m_SampleType) || bytes % int(sizeof(T)) != 0)
        return -1;
    const int wanted = bytes / int(sizeof(T));
    // A float reader names its range through the frame format; without one, full scale ±1.
    const int floatRange = m_FrameFormat ? GetRange(m_FrameFormat->m_SampleType) : 0;
    std::vector<unsigned char> raw(size_t(wanted) * size_t(inSize));
    int got = Read(raw.data(), int(raw.size()));
    if (got < 1)
        return got;
    const int samples = got / inSize;
    const bool le = m_LittleEndian != 0;
    for (int k = 0; k < samples; ++k) {
        wv::Sample s{};
        wv::LoadSample(raw.data() + size_t(k) * size_t(inSize), s, m_SampleType, le);
        Store(data[k], s, floatRange);
    }
    return samples * int(sizeof(T));
}

int WaveIn::read(unsigned char* data, int bytes) { return ReadConverted(data, bytes); }
int WaveIn::read(short* data, int bytes) { return ReadConverted(data, bytes); }
int WaveIn::read(int* data, int bytes) { return ReadConverted(data, bytes); }
int WaveIn::read(float* data, int bytes) { return ReadConverted(data, bytes); }

WaveBitIn::~WaveBitIn() = default;

int WaveBitIn::Open(const WaveFormat* input, rt_BitIn* reader)
{
    if (!WaveIn::Open() || !input)
        return 0;
    SetFormat(input);
    m_Reader = reader;
    return 1;
}

int WaveBitIn::Read(unsigned char* data, int count) { return m_Reader ? m_Reader->GetBytes(data, count) : 0; }

int WaveBitIn::StartFrame(const WaveFormat* format)
{
    WaveIn::StartFrame(format);
    return m_Reader ? m_Reader->StartFrame() : 0;
}

int WaveBitIn::EndFrame() { return m_Reader ? m_Reader->EndFrame() : 0; }
