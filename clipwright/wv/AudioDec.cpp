/*
 * Decodes plain PCM by moving one block at a time from the input reader to the output. Open stores
 * the checked input format, and the two stream setters store pointers that this class does not
 * delete; GetFrame needs all three. Each GetFrame that gets past the stream check leaves one frame
 * on the output, empty when nothing was read.
 */
#include "clipwright/wv/AudioDec.h"

#include "clipwright/wv/WaveIn.h"
#include "clipwright/wv/WaveOut.h"
#include "clipwright/rt/rt_BitIn.h"

#include <cstdio>
#include <cstring>
#include <vector>

int AudioDec::SetInputStream(rt_BitIn* reader)
{
    m_In = reader;
    return 1;
}

int AudioDec::SetOutputStream(WaveOut* output)
{
    m_Out = output;
    return 1;
}

int AudioDec::SetVoiceSelect(int voice)
{
    m_Voice = voice;
    return 1;
}

int AudioDec::Open(rt_BitIn* reader, const char* options)
{
    if (!reader)
        return 0;
    unsigned char bytes[sizeof(WaveFormat)] = {};
    int got = reader->GetBytes(bytes, 16);
    return Open(bytes, got, options);
}

int AudioDec::Open(const unsigned char* configuration, int length, const char*)
{
    // A 24-byte WaveFormat; anything shorter or without a sample type and channels cannot
    // describe the PCM input.
    if (!configuration || length < int(sizeof(WaveFormat)))
        return 0;
    WaveFormat f;
    std::memcpy(&f, configuration, sizeof f);
    if (!IsKnownTag(f.m_SampleType) || f.GetChannelCount() < 1 || f.GetChannelCount() > 2 ||
        f.m_SamplesPerSec <= 0 || f.m_SamplesPerBlock < 0)
        return 0;
    m_Format.SetFormat(&f);
    // Without a block size, a quarter of a second is used: 11025 samples at 44100 Hz.
    if (m_Format.m_SamplesPerBlock == 0)
        m_Format.m_SamplesPerBlock = m_Format.m_SamplesPerSec / 4;
    return 1;
}

int AudioDec::PrintInfo(char* buffer, int size)
{
    int n = std::snprintf(buffer, size_t(size > 0 ? size : 0), "AudioDec\n");
    // snprintf returns the full length even when it truncates, so the format is appended only if
    // the first line fitted.
    if (n >= 0 && n < size)
        m_Format.PrintInfo(buffer + n, size - n);
    return 1;
}

int AudioDec::Close()
{
    m_Error = 0;
    return 1;
}

int AudioDec::PeekConfiguration(rt_BitIn* reader, unsigned char* bytes, int count)
{
    // The reader counts in bits here. Only the bytes actually read are rewound, so a short read
    // restores the position too.
    reader->SetKeepBack(count * 8);
    int got = reader->GetBytes(bytes, count);
    reader->rewind(got * 8);
    reader->SetKeepBack(0);
    return got;
}

void AudioDec::EmptyOutputFrame()
{
    m_Out->StartFrame(nullptr);
    m_Out->EndFrame();
}

namespace {
template <class T> int ReadAndWrite(WaveBitIn& in, WaveOut& out, int samples, int& read)
{
    std::vector<T> buf(static_cast<size_t>(samples));
    read = in.read(buf.data(), int(buf.size() * sizeof(T)));
    if (read > 0) {
        // The output serves as its own frame format, since T was chosen from its sample type.
        out.StartFrame(&out);
        out.write(buf.data(), read);
        out.EndFrame();
    }
    return read > 0 ? read / int(sizeof(T)) : 0;
}
} // namespace

int AudioDec::GetFrame()
{
    if (!m_In || !m_Out)
        return -1;
    WaveBitIn in;
    in.Open(&m_Format, m_In);
    in.StartFrame(m_Out);
    const int containerBits = GetMBits(m_Format.m_SampleType);
    // The block's byte size becomes a sample count by the input's container: 4096 bytes of 16-bit
    // samples are 2048.
    const int samples = m_Format.GetMemorySize() * 8 / containerBits;
    int read = 0;
    int produced = 0;
    switch (m_Out->m_SampleType) {
    case WAVE_UINT08: produced = ReadAndWrite<unsigned char>(in, *m_Out, samples, read); break;
    case WAVE_INT16: produced = ReadAndWrite<short>(in, *m_Out, samples, read); break;
    case WAVE_INT24P: case WAVE_INT24: produced = ReadAndWrite<int>(in, *m_Out, samples, read); break;
    case WAVE_REAL01: case WAVE_REAL16: case WAVE_REAL24:
        produced = ReadAndWrite<float>(in, *m_Out, samples, read);
        break;
    default:
        in.EndFrame();
        EmptyOutputFrame();
        return -1;
    }
    in.EndFrame();
    if (read < 1) {
        EmptyOutputFrame();
        return read;
    }
    // Measured in input bytes, not output bytes: 2048 samples from 16-bit input return 4096 even
    // if written as floats.
    return produced * containerBits / 8;
}
