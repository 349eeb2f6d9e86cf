#include "clipwright/wv/WaveFormatEx.h"

#include <cstdio>
#include <cstring>

namespace {
uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share everything but the first field.
const uint8_t kSubFormatTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
} // namespace

void SwapWaveFormatExFields(WAVEFORMATEX* r, uint16_t* samplesWord)
{
    r->wFormatTag = Swap16(r->wFormatTag);
    r->nChannels = Swap16(r->nChannels);
    r->nSamplesPerSec = Swap32(r->nSamplesPerSec);
    r->nAvgBytesPerSec = Swap32(r->nAvgBytesPerSec);
    r->nBlockAlign = Swap16(r->nBlockAlign);
    r->wBitsPerSample = Swap16(r->wBitsPerSample);
    r->cbSize = Swap16(r->cbSize);
    if (samplesWord)
        *samplesWord = Swap16(*samplesWord);
}

WaveFormatEx::WaveFormatEx() { std::memset(static_cast<WAVEFORMATEXTENSIBLE*>(this), 0, sizeof(WAVEFORMATEXTENSIBLE)); }

int WaveFormatEx::SetFormat(int samplesPerSecond, int bits, const Channels& channels)
{
    std::memset(static_cast<WAVEFORMATEXTENSIBLE*>(this), 0, sizeof(WAVEFORMATEXTENSIBLE));
    int count = channels.GetChannelCount();
    int bytesPerSample = (bits + 7) / 8;
    int containerBits = bytesPerSample * 8;
    Format.nChannels = uint16_t(count);
    Format.nSamplesPerSec = uint32_t(samplesPerSecond);
    Format.nBlockAlign = uint16_t(count * bytesPerSample);
    if (bits <= 24 && count <= 2) {
        Format.wFormatTag = WAVE_FORMAT_PCM;
        Format.wBitsPerSample = uint16_t(containerBits);
    } else if (bits == 32 && count <= 2) {
        Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        Format.wBitsPerSample = 32;
        Format.nBlockAlign = uint16_t(count * 4);
    } else {
        Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        Format.cbSize = 22;
        Format.wBitsPerSample = uint16_t(containerBits);
        wSamples = uint16_t(bits);
        dwChannelMask = channels.GetMask();
        SubFormat1 = containerBits == 32 ? 3 : 1;
        SubFormat2 = 0;
        SubFormat3 = 0x10;
        std::memcpy(SubFormat4, kSubFormatTail, 8);
    }
    Format.nAvgBytesPerSec = uint32_t(Format.nBlockAlign) * uint32_t(samplesPerSecond);
    return 1;
}

int WaveFormatEx::SetFormat(const WaveFormat* format)
{
    return SetFormat(format->m_SamplesPerSec, format->GetBits(), format->m_Channels);
}

unsigned long WaveFormatEx::GetChannelMask() const
{
    if (Format.wFormatTag == WAVE_FORMAT_PCM)
        return Format.nChannels == 1 ? 0x4 : 0x3;
    if (Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return dwChannelMask;
    return 0;
}

int WaveFormatEx::GetWaveFormatSize(const WAVEFORMATEX* record)
{
    return record->wFormatTag == WAVE_FORMAT_PCM ? 16 : record->cbSize + 18;
}

int WaveFormatEx::PrintInfo(char* buffer, int size) const
{
    std::snprintf(buffer, size_t(size > 0 ? size : 0),
                  "wFormatTag     =0x%04X\nnChannels      =%d\nnSamplesPerSec =%d\nwBitsPerSample =%d\n"
                  "nAvgBytesPerSec=%d\nnBlockAlign    =%d\n",
                  Format.wFormatTag, Format.nChannels, int(Format.nSamplesPerSec), Format.wBitsPerSample,
                  int(Format.nAvgBytesPerSec), Format.nBlockAlign);
    return 1;
}
