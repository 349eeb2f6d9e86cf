#include "clipwright/wv/WaveFormat.h"

#include "clipwright/wv/WaveFormatEx.h"

#include <cstdio>

WaveFormatTag DefaultTag(int bits)
{
    switch (bits) {
    case 8: return WAVE_UINT08;
    case 16: return WAVE_INT16;
    case 24: return WAVE_INT24P;
    case 32: return WAVE_REAL01;
    default: return 0;
    }
}

bool IsKnownTag(WaveFormatTag tag)
{
    switch (tag) {
    case WAVE_UINT08: case WAVE_INT16: case WAVE_INT24P: case WAVE_INT24:
    case WAVE_REAL01: case WAVE_REAL16: case WAVE_REAL24:
        return true;
    default:
        return false;
    }
}

const char* TagName(WaveFormatTag tag)
{
    switch (tag) {
    case WAVE_UINT08: return "WAVE_UINT08";
    case WAVE_INT16: return "WAVE_INT16";
    case WAVE_INT24P: return "WAVE_INT24P";
    case WAVE_INT24: return "WAVE_INT24";
    case WAVE_REAL01: return "WAVE_REAL01";
    case WAVE_REAL16: return "WAVE_REAL16";
    case WAVE_REAL24: return "WAVE_REAL24";
    default: return "WAVE_UNKNOWN";
    }
}

Channels::Channels(unsigned char front, unsigned char rear, unsigned char lowFrequency, unsigned long mask,
                   unsigned char other)
{
    Set(front, rear, lowFrequency, mask, other);
}

int Channels::Set(unsigned char front, unsigned char rear, unsigned char lowFrequency, unsigned long mask,
                  unsigned char other)
{
    if (mask == 0) {
        if (front < 1 || front > 3 || rear > 2)
            return 0;
        static const uint32_t kFront[] = {0, 0x4, 0x3, 0x7};
        mask = kFront[front];
        if (rear)
            mask |= 0x30;
        if (lowFrequency)
            mask |= 0x8;
    }
    m_Front = front;
    m_Rear = rear;
    m_LowFrequency = lowFrequency;
    m_Mask = uint32_t(mask);
    m_Other = other;
    return 1;
}

int Channels::SetChannelMask(unsigned long mask)
{
    m_Front = uint8_t(((mask & 0x4) != 0) + ((mask & 0x1) != 0) + ((mask & 0x2) != 0));
    m_Rear = uint8_t(((mask & 0x10) != 0) + ((mask & 0x20) != 0));
    m_LowFrequency = uint8_t((mask & 0x8) != 0);
    m_Mask = uint32_t(mask);
    return m_Front + m_Rear + m_LowFrequency;
}

WaveFormat::WaveFormat(int samplesPerSecond, WaveFormatTag tag, const Channels& channels)
{
    SetFormat(samplesPerSecond, tag, channels);
}

WaveFormat::WaveFormat(const WAVEFORMATEXTENSIBLE* record) { SetFormat(record); }

void WaveFormat::Clear() { *this = WaveFormat(); }

int WaveFormat::SetFormat(int samplesPerSecond, WaveFormatTag tag, const Channels& channels)
{
    m_SamplesPerSec = samplesPerSecond;
    m_SampleType = tag;
    m_Channels = channels;
    m_SamplesPerBlock = 0;
    return 1;
}

int WaveFormat::SetFormat(int samplesPerSecond, WaveFormatTag tag, int samplesPerBlock, unsigned char front,
                          unsigned char rear, unsigned char lowFrequency, unsigned long mask)
{
    m_SamplesPerSec = samplesPerSecond;
    m_SampleType = tag;
    m_SamplesPerBlock = samplesPerBlock;
    return m_Channels.Set(front, rear, lowFrequency, mask, 0);
}

int WaveFormat::SetFormat(const WaveFormat* other)
{
    if (!other)
        return 0;
    *this = *other;
    return 1;
}

int WaveFormat::SetFormat(const WAVEFORMATEXTENSIBLE* record)
{
    const WAVEFORMATEX& f = record->Format;
    m_SamplesPerSec = int32_t(f.nSamplesPerSec);
    m_SamplesPerBlock = 1;
    // A record from a file may claim no or absurd channels; such a record is refused here rather
    // than letting a count of zero reach a division or an out-of-range count an assertion.
    auto plainChannels = [&]() { return f.nChannels >= 1 && f.nChannels <= 3 && m_Channels.Set(uint8_t(f.nChannels), 0, 0, 0, 0); };
    switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
        m_SampleType = DefaultTag(f.wBitsPerSample);
        m_SamplesPerBlock = 0;
        return plainChannels() && m_SampleType ? 1 : 0;
    case WAVE_FORMAT_IEEE_FLOAT:
        m_SampleType = WAVE_REAL01;
        m_SamplesPerBlock = 0;
        return plainChannels() ? 1 : 0;
    case WAVE_FORMAT_IMA_ADPCM:
        m_SampleType = DefaultTag(f.wBitsPerSample);
        m_SamplesPerBlock = record->wSamples;
        return plainChannels() ? 1 : 0;
    case WAVE_FORMAT_G726:
        m_SampleType = DefaultTag(f.wBitsPerSample);
        if (!plainChannels() || f.wBitsPerSample == 0) {
            m_SamplesPerBlock = 0;
            return 0;
        }
        m_SamplesPerBlock = f.nBlockAlign / f.nChannels * 8 / f.wBitsPerSample;
        return 1;
    case WAVE_FORMAT_EXTENSIBLE:
        m_Channels.SetChannelMask(record->dwChannelMask);
        if (f.wBitsPerSample == 0)
            m_SamplesPerBlock = record->wSamples;
        m_SampleType = record->SubFormat1 == 3 ? WAVE_REAL01 : DefaultTag(f.wBitsPerSample);
        return 1;
    default:
        return 0;
    }
}

int WaveFormat::GetBits() const
{
    switch (m_SampleType) {
    case WAVE_UINT08: return 8;
    case WAVE_INT16: return 16;
    case WAVE_INT24P: case WAVE_INT24: return 24;
    case WAVE_REAL01: case WAVE_REAL16: case WAVE_REAL24: return 32;
    default: return 0;
    }
}

int WaveFormat::PrintInfo(char* buffer, int size) const
{
    std::snprintf(buffer, size_t(size > 0 ? size : 0),
                  "\tFormatTag      =%s\n\tChannels       =%d\n\tSamplesPerSec  =%d\n\tSamplesPerBlock=%d\n\t%s\n",
                  TagName(m_SampleType), GetChannelCount(), m_SamplesPerSec, m_SamplesPerBlock,
                  m_LittleEndian ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
    return 1;
}
