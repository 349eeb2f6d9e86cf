// The WAVEFORMATEX family of records (host byte order) that ASF files and codec configurations use.
#pragma once

#include "clipwright/wv/WaveFormat.h"

#include <cstdint>

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    uint16_t wSamples;  // valid bits per sample, or samples per block when bits are 0
    uint32_t dwChannelMask;
    uint32_t SubFormat1;
    uint16_t SubFormat2;
    uint16_t SubFormat3;
    uint8_t SubFormat4[8];
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;
inline constexpr uint16_t WAVE_FORMAT_G726 = 0x45;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x50;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Reverses the byte order of every field of the base record and of the first extra word.
void SwapWaveFormatExFields(WAVEFORMATEX* record, uint16_t* samplesWord);

class WaveFormatEx : public WAVEFORMATEXTENSIBLE {
public:
    WaveFormatEx();
    int SetFormat(int samplesPerSecond, int bits, const Channels& channels);
    int SetFormat(const WaveFormat* format);
    // 0 for a tag without a channel mask.
    unsigned long GetChannelMask() const;
    int GetWaveFormatSize() const { return GetWaveFormatSize(&Format); }
    static int GetWaveFormatSize(const WAVEFORMATEX* record);
    int PrintInfo(char* buffer, int size) const;
};
