#include "clipwright/G726/Layer2dec.h"

#include "clipwright/wv/WaveOut.h"

#include <cstring>

namespace {
// The largest Layer II frame (384 kbit/s at 32 kHz) is 1728 bytes; a frame whose allocation
// claims more bits than it holds reads on into zeros, never beyond this block (side information
// and samples can claim at most 38 400 bits).
constexpr int kCopyBytes = 8192;

// A grouped code word: three codes as the digits of base Levels, the first the lowest. With the
// divisor a constant the divisions become multiplications.
template <unsigned Levels> inline void Ungroup(unsigned word, int* codes)
{
    codes[0] = int(word % Levels);
    word /= Levels;
    codes[1] = int(word % Levels);
    codes[2] = int(word / Levels);
}
} // namespace

Layer2dec::Layer2dec() : m_Copy(new unsigned char[kCopyBytes]()), m_Pcm(new float[1152 * 2]) {}

Layer2dec::~Layer2dec()
{
    delete[] m_Copy;
    delete[] m_Pcm;
}

int Layer2dec::Open(rt_BitIn* reader, const char* options)
{
    if (!reader)
        return 0;
    unsigned char h[4];
    return Open(h, PeekConfiguration(reader, h, 4), options);
}

int Layer2dec::Open(const unsigned char* configuration, int length, const char*)
{
    if (!configuration || length < 4 || DecodeHeader(configuration) < 0 || layer != 2)
        return 0;
    m_Format.SetFormat(sample_rate, WAVE_REAL16, 1152, (unsigned char)stereo, 0, 0, 0);
    m_Format.m_LittleEndian = 0;
    Clear();
    return 1;
}

int Layer2dec::PrintInfo(char* buffer, int size)
{
    PrintHeader(buffer, size);
    return 1;
}

int Layer2dec::Clear()
{
    m_Window[0].Clear();
    m_Window[1].Clear();
    std::memset(m_Pcm, 0, sizeof(float) * 1152 * 2);
    m_Error = 0;
    return 1;
}

int Layer2dec::Close()
{
    m_Error = 0;
    return 1;
}

int Layer2dec::FailFrame()
{
    m_In->EndFrame();
    EmptyOutputFrame();
    return -1;
}

bool Layer2dec::ReadSideInfo()
{
    const auto& t = *table;
    const int channels = stereo;
    for (int sb = 0; sb < sblimit; ++sb) {
        if (sb < jsbound) {
            for (int ch = 0; ch < channels; ++ch)
                m_Alloc[ch][sb] = (unsigned char)m_Bits.getbits(t.nbal[sb]);
        } else {
            m_Alloc[0][sb] = m_Alloc[1][sb] = (unsigned char)m_Bits.getbits(t.nbal[sb]);
        }
    }
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            m_Scfsi[ch][sb] = m_Alloc[ch][sb] ? (unsigned char)m_Bits.getbits(2) : 0;
    if (error_protection) {
        crc.Calc(m_Copy, m_Bits.CurrentBit());
        if (crc.Get() != crc_read)
            return false;
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            unsigned char* s = &m_Scale[ch][0][sb];
            if (ch >= channels || sb >= sblimit || !m_Alloc[ch][sb]) {
                if (sb >= sblimit)
                    m_Alloc[ch][sb] = 0;
                s[0] = s[32] = s[64] = 63;
                continue;
            }
            switch (m_Scfsi[ch][sb]) {
            case 0:
                s[0] = (unsigned char)m_Bits.getbits(6);
                s[32] = (unsigned char)m_Bits.getbits(6);
                s[64] = (unsigned char)m_Bits.getbits(6);
                break;
            case 1:
                s[0] = s[32] = (unsigned char)m_Bits.getbits(6);
                s[64] = (unsigned char)m_Bits.getbits(6);
                break;
            case 2:
                s[0] = s[32] = s[64] = (unsigned char)m_Bits.getbits(6);
                break;
            default:
                s[0] = (unsigned char)m_Bits.getbits(6);
                s[32] = s[64] = (unsigned char)m_Bits.getbits(6);
                break;
            }
        }
    }
    return true;
}

void Layer2dec::DecodeGranule(int granule)
{
    const auto& t = *table;
    const int part = granule >> 2;
    const int channels = stereo;
    const layer2::FactorTable& factors = layer2::Factors();
    // The granule's three steps of both channels, step s of channel ch as set 3 ch + s.
    static_assert(SubbandWindow::kSets >= 6);
    alignas(16) SubbandWindow::Sets samples;
    for (int sb = 0; sb < 32; ++sb) {
        float* row = samples[sb];
        for (int l = 0; l < SubbandWindow::kSets; ++l)
            row[l] = 0.0f;
        int codes[3] = {0, 0, 0};
        int offset = 0;
        for (int ch = 0; ch < 2; ++ch) {
            if (sb >= sblimit || ch >= channels || !m_Alloc[ch][sb])
                continue;
            const int cls = t.cls[sb][m_Alloc[ch][sb]];
            const layer2::QuantClass& q = layer2::kClasses[cls];
            if (ch == 1 && sb >= jsbound) {
                // Sub-bands from the bound reuse channel 1's codes (read just before), each
                // channel with its own scale factor.
            } else if (q.grouped) {
                const unsigned word = m_Bits.getbits(q.bits);
                switch (q.levels) {  // the grouped classes
                case 3: Ungroup<3>(word, codes); break;
                case 5: Ungroup<5>(word, codes); break;
                default: Ungroup<9>(word, codes); break;
                }
            } else {
                codes[0] = int(m_Bits.getbits(q.bits));
                codes[1] = int(m_Bits.getbits(q.bits));
                codes[2] = int(m_Bits.getbits(q.bits));
            }
            const float f = factors[cls][m_Scale[ch][part][sb] & 63];
            offset = (q.levels - 1) / 2;
            for (int s = 0; s < 3; ++s)
                row[3 * ch + s] = float(codes[s] - offset) * f;
        }
    }
    alignas(16) SubbandWindow::Sets transformed;
    SubbandWindow::Transform(samples, transformed);
    for (int s = 0; s < 3; ++s) {
        float* out = m_Pcm + 2 * (granule * 96 + s * 32);
        m_Window[0].Do(transformed, s, out);
        if (channels == 2)
            m_Window[1].Do(transformed, 3 + s, out + 1);
    }
}

int Layer2dec::GetFrame()
{
    if (!m_In || !m_Out)
        return -1;
    m_In->StartFrame();
    const long start = m_In->Position();
    unsigned char h[4];
    if (m_In->GetBytes(h, 4) < 4 || DecodeHeader(h) < 0 || layer != 2)
        return FailFrame();
    DecodeCRC(m_In);
    const int rest = frame_bytes - 4 - (error_protection ? 2 : 0);
    if (rest <= 0 || rest > kCopyBytes / 2)
        return FailFrame();
    int got = m_In->GetBytes(m_Copy, rest);
    // Zeros follow the frame: only what an earlier, longer frame left there needs clearing.
    if (got < m_CopyFilled)
        std::memset(m_Copy + got, 0, size_t(m_CopyFilled - got));
    m_CopyFilled = got;
    const long consumed = m_In->Position() - start;
    m_In->EndFrame();
    m_Bits.SetBuffer(m_Copy);

    pick_table();
    if (!ReadSideInfo())
        return -1;  // a damaged frame: its samples are dropped, the stream goes on
    for (int g = 0; g < 12; ++g)
        DecodeGranule(g);

    // Written in the format the decoder was opened with, whatever this frame's mode.
    const int outChannels = m_Format.GetChannelCount();
    if (outChannels == 1) {
        for (int i = 1; i < 1152; ++i)
            m_Pcm[i] = m_Pcm[2 * i];
    } else if (stereo == 1) {
        for (int i = 0; i < 1152; ++i)
            m_Pcm[2 * i + 1] = m_Pcm[2 * i];
    }
    m_Out->StartFrame(&m_Format);
    m_Out->write(m_Pcm, int(sizeof(float)) * 1152 * outChannels);
    m_Out->EndFrame();
    return int(consumed);
}
