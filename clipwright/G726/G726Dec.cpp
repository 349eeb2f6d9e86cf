#include "clipwright/G726/G726Dec.h"

#include "clipwright/G726/Getopt2.h"
#include "clipwright/wv/WaveOut.h"
#include "clipwright/rt/rt_BitIn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

G726Dec::~G726Dec() { Close(); }

int G726Dec::Open(const unsigned char* configuration, int length, const char* options)
{
    if (!configuration || length < 18)
        return 0;
    std::memcpy(&m_Wfx, configuration, sizeof m_Wfx);
    if (OpenHelper(options))
        return 1;
    std::memcpy(&m_Wfx, configuration, sizeof m_Wfx);
    SwapWaveFormatExFields(&m_Wfx, nullptr);
    return OpenHelper(options);
}

int G726Dec::Open(rt_BitIn* reader, const char* options)
{
    if (!reader)
        return 0;
    unsigned char bytes[40];
    return Open(bytes, PeekConfiguration(reader, bytes, 40), options);
}

int G726Dec::OpenHelper(const char* options)
{
    Close();
    if (options) {
        int samplesPerBlock = -1;
        Getopt2 opt(options, "f:c:b:w:");
        for (int c; (c = opt) != -1;) {
            const char* a = opt.Argument();
            switch (c) {
            case 'b': m_Wfx.wBitsPerSample = uint16_t(std::atoi(a)); break;
            case 'c': m_Wfx.nChannels = uint16_t(std::atoi(a)); break;
            case 'f': m_Wfx.nSamplesPerSec = uint32_t(std::atoi(a)); break;
            case 'w': samplesPerBlock = std::atoi(a) & ~7; break;
            default: break;
            }
        }
        if (samplesPerBlock < 0)
            samplesPerBlock = int(m_Wfx.nSamplesPerSec / 32 * 8);
        m_Wfx.nBlockAlign = uint16_t(samplesPerBlock * m_Wfx.wBitsPerSample * m_Wfx.nChannels / 8);
        m_Wfx.nAvgBytesPerSec = m_Wfx.wBitsPerSample * m_Wfx.nSamplesPerSec * m_Wfx.nChannels / 8;
    }
    if (m_Wfx.wFormatTag != WAVE_FORMAT_G726)
        return 0;
    // What a file claims is checked before it can divide by zero, select no code table or reach
    // more channel states than there are.
    const int channels = m_Wfx.nChannels, bits = m_Wfx.wBitsPerSample;
    if (channels < 1 || channels > 2 || bits < 2 || bits > 5 || m_Wfx.nBlockAlign == 0 || m_Wfx.nSamplesPerSec == 0)
        return 0;
    WAVEFORMATEXTENSIBLE rec;
    std::memset(&rec, 0, sizeof rec);
    rec.Format = m_Wfx;
    if (!m_Format.SetFormat(&rec) || m_Format.m_SamplesPerBlock <= 0)
        return 0;
    m_Format.m_SampleType = WAVE_INT16;
    m_Format.m_LittleEndian = 0;
    m_Codes.assign(size_t(m_Format.m_SamplesPerBlock) * size_t(channels), 0);
    for (int c = 0; c < channels; ++c)
        m_State[c] = new g726itu(kLawLinear, channels);
    return 1;
}

int G726Dec::Clear()
{
    for (g726itu* s : m_State)
        if (s)
            s->Reset();
    return 1;
}

int G726Dec::Close()
{
    for (g726itu*& s : m_State) {
        delete s;
        s = nullptr;
    }
    m_Codes.clear();
    m_Error = 0;
    return 1;
}

int G726Dec::PrintInfo(char* buffer, int size)
{
    std::snprintf(buffer, size_t(size > 0 ? size : 0),
                  "G726\n\twFormatTag      =0x%04X\n\tnChannels       =%d\n\tnSamplesPerSec  =%d\n"
                  "\twBitsPerSample  =%d\n\tnAvgBytesPerSec =%d\n\tnBlockAlign     =%d\n\twSamplesPerBlock=%d\n",
                  m_Wfx.wFormatTag, m_Wfx.nChannels, int(m_Wfx.nSamplesPerSec), m_Wfx.wBitsPerSample,
                  int(m_Wfx.nAvgBytesPerSec), m_Wfx.nBlockAlign, m_Format.m_SamplesPerBlock);
    return 1;
}

int G726Dec::GetFrame()
{
    if (!m_In || !m_Out || m_Codes.empty())
        return -1;
    m_In->StartFrame();
    const long start = m_In->Position();
    const int bits = m_Wfx.wBitsPerSample;
    const int channels = m_Wfx.nChannels;
    // The framer's unit may hold more codes than the stream's block size says (a small block
    // align); every code of the unit is decoded rather than dropped.
    const size_t available = size_t(m_In->GetBitSize()) / size_t(bits);
    if (available > m_Codes.size())
        m_Codes.resize(available);
    const int n = int(m_Codes.size()) / channels;
    int decoded = 0;  // codes per channel
    // While the unit holds them, eight codes (at most 40 bits, whole frames of either channel
    // count) come in one read; the rest one by one.
    constexpr int kGroup = 8;
    const long groupBits = long(kGroup) * bits;
    const long codeMask = (1L << bits) - 1;
    while (decoded + kGroup / channels <= n && m_In->GetBitSize() >= groupBits) {
        long word = m_In->getbits(int(groupBits));
        short* codes = m_Codes.data() + size_t(decoded) * size_t(channels);
        for (int k = kGroup - 1; k >= 0; --k, word >>= bits)
            codes[k] = short(word & codeMask);
        decoded += kGroup / channels;
    }
    if (channels == 1) {
        for (; decoded < n; ++decoded) {
            long c = m_In->getbits(bits);
            if (c < 0)
                break;
            m_Codes[size_t(decoded)] = short(c);
        }
    } else {
        // Only whole pairs decode: a unit that ends after a left code leaves that code out
        // instead of pairing it with a stale right code.
        for (; decoded < n; ++decoded) {
            long left = m_In->getbits(bits);
            if (left < 0)
                break;
            long right = m_In->getbits(bits);
            if (right < 0)
                break;
            m_Codes[2 * size_t(decoded)] = short(left);
            m_Codes[2 * size_t(decoded) + 1] = short(right);
        }
    }
    const long consumed = m_In->Position() - start;
    m_In->EndFrame();
    if (decoded == 0) {
        EmptyOutputFrame();
        return int(consumed);
    }
    for (int c = 0; c < channels; ++c)
        m_State[c]->Decode(m_Codes.data() + c, m_Codes.data() + c, decoded, short(bits));
    m_Out->StartFrame(&m_Format);
    m_Out->write(m_Codes.data(), channels * decoded * 2);
    m_Out->EndFrame();
    return int(consumed);
}
