#include "clipwright/G726/GetAudioAU.h"

#include "clipwright/G726/Getopt2.h"
#include "clipwright/G726/MPEGAudioTables.h"
#include "clipwright/wv/WaveFormat.h"
#include "clipwright/wv/WaveFormatEx.h"

#include <cstdlib>
#include <cstring>

namespace {

// ISO/IEC 13818-7 Table "sampling_frequency_index".
const int kRateAAC[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// ATSC A/52 Table 5.18 nominal bit rates (kbit/s) per pair of frame-size codes.
const int kAC3BitRate[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// ATSC A/52 Table 5.18, words per sync frame: 2 x kbit/s at 48 kHz, 3 x kbit/s at 32 kHz, and at
// 44.1 kHz the truncated kbit/s x 1536 / 44.1 / 16, one word more for the odd code of a pair.
int AC3FrameWords(int rateCode, int sizeCode)
{
    int kbps = kAC3BitRate[sizeCode >> 1];
    switch (rateCode) {
    case 0: return 2 * kbps;
    case 1: return kbps * 1536000 / 44100 / 16 + (sizeCode & 1);
    case 2: return 3 * kbps;
    default: return -1;
    }
}

// Options common to the block codecs; `extra` handles the others and answers false to refuse.
template <class Extra>
bool ParseBlockOptions(const char* options, const char* spec, int& rate, int& channels, int& bits, int& perBlock,
                       Extra extra)
{
    Getopt2 opt(options, spec);
    for (int c; (c = opt) != -1;) {
        const char* a = opt.Argument();
        switch (c) {
        case 'f': rate = std::atoi(a); break;
        case 'c': channels = std::atoi(a); break;
        case 'b': bits = std::atoi(a); break;
        case 'w': perBlock = std::atoi(a); break;
        default:
            if (!extra(c, a))
                return false;
        }
    }
    return true;
}

uint16_t Rd16(const unsigned char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

GetAudioAU::GetAudioAU(int capacity) : m_Capacity(capacity > 0 ? capacity : 0)
{
    m_AUBuffer = new unsigned char[size_t(m_Capacity) + 1];
}

GetAudioAU::~GetAudioAU()
{
    DetachBuffer();
    delete[] m_AUBuffer;
}

int GetAudioAU::MPEGAudioFrameLength(const unsigned char* h, int* codec, int* rate, int* samples)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return -1;
    int layerBits = (h[1] >> 1) & 3;
    if (layerBits == 0)
        return -1;
    int layer = 4 - layerBits;  // 1..3
    bool mpeg1 = (h[1] & 0x08) != 0;
    int bitRateIndex = h[2] >> 4;
    int rateCode = (h[2] >> 2) & 3;
    if (rateCode == 3 || bitRateIndex == 0 || bitRateIndex == 15)
        return -1;
    int kbps = mpegaudio::BitRate(mpeg1, layer, bitRateIndex);
    int hz = mpegaudio::kSampleRate[(mpeg1 ? 3 : 0) + rateCode];
    int n = layer == 1 ? 384 : (layer == 2 || mpeg1 ? 1152 : 576);
    int slotBits = layer == 1 ? 32 : 8;
    int padding = (h[2] >> 1) & 1;
    int slots = int(float(n) * float(kbps) / (float(hz) / 1000.0f) / float(slotBits));
    if (codec)
        *codec = kCodecMPEGLayer1 + layer - 1;
    if (rate)
        *rate = hz;
    if (samples)
        *samples = n;
    return (slots + padding) * (slotBits / 8);
}

int GetAudioAU::HeaderFrameLength(const unsigned char* h)
{
    switch (m_CodecID) {
    case kCodecMPEGLayer1: case kCodecMPEGLayer2: case kCodecMPEGLayer3:
        return MPEGAudioFrameLength(h, &m_CodecID, &m_SampleRate, &m_SamplesPerAU);
    case kCodecAAC: {
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || (h[1] & 0x08) == 0)
            return -1;
        int rate = kRateAAC[(h[2] >> 2) & 15];
        if (rate == 0)
            return -1;
        m_SampleRate = rate;
        m_SamplesPerAU = 1024;
        int len = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        return len >= 7 ? len : -1;
    }
    case kCodecAC3: {
        if (h[0] != 0x0B || h[1] != 0x77)
            return -1;
        int rateCode = h[4] >> 6;
        int sizeCode = h[4] & 0x3F;
        if (rateCode == 3 || sizeCode >= 38)
            return -1;
        static const int kAC3Rate[3] = {48000, 44100, 32000};
        m_SampleRate = kAC3Rate[rateCode];
        m_SamplesPerAU = 1536;
        return 2 * AC3FrameWords(rateCode, sizeCode);
    }
    default:
        return -1;
    }
}

bool GetAudioAU::OpenWaveFormatEx(const unsigned char* configuration, int length, const char* options)
{
    WAVEFORMATEX w;
    uint16_t samplesWord = 0;
    std::memcpy(&w, configuration, sizeof w);
    if (length >= 20)
        samplesWord = Rd16(configuration + 18);
    if (w.wFormatTag != WAVE_FORMAT_IMA_ADPCM && w.wFormatTag != WAVE_FORMAT_G726)
        SwapWaveFormatExFields(&w, &samplesWord);
    int rate = int(w.nSamplesPerSec), channels = w.nChannels, bits = w.wBitsPerSample;
    int samplesPerBlock = samplesWord;
    if (w.wFormatTag == WAVE_FORMAT_IMA_ADPCM) {
        bool packets = false;
        auto packing = [&](int c, const char* a) {
            if (c != 'p')
                return false;
            packets = a && (a[0] == 'A' || a[0] == 'a');
            return true;
        };
        if (!ParseBlockOptions(options, "f:c:b:w:p:", rate, channels, bits, samplesPerBlock, packing))
            return false;
        if (channels < 1 || bits < 1 || rate < 1)
            return false;
        m_CodecID = kCodecIMAADPCM;
        if (packets) {
            if (!options || !std::strstr(options, "-w"))
                samplesPerBlock = (rate / 2) & ~63;
            if (samplesPerBlock <= 0 || samplesPerBlock % 64)
                return false;
            m_FixedSize = samplesPerBlock * 34 / 64 * channels;
        } else {
            if (samplesPerBlock < 1 || samplesPerBlock % 4 != 1)
                return false;
            m_FixedSize = ((samplesPerBlock - 1) * bits / 8 + 4) * channels;
        }
        m_SampleRate = rate;
        m_SamplesPerAU = samplesPerBlock;
        return m_FixedSize > 0;
    }
    if (w.wFormatTag == WAVE_FORMAT_G726) {
        int codes = -1;
        ParseBlockOptions(options, "f:c:b:w:", rate, channels, bits, codes, [](int, const char*) { return true; });
        // No channels or bits would divide by zero below and select no code table later.
        if (channels < 1 || channels > 2 || bits < 2 || bits > 5 || rate < 8)
            return false;
        if (codes < 0)
            codes = (rate / 4) & ~7;
        m_CodecID = kCodecG726;
        m_SampleRate = rate;
        m_FixedSize = codes * bits * channels / 8;
        m_SamplesPerAU = w.nBlockAlign / channels * 8 / bits;
        return m_FixedSize > 0;
    }
    return false;
}

int GetAudioAU::Open(const unsigned char* configuration, int length, const char* options)
{
    m_CodecID = kCodecNone;
    m_AULength = 0;
    m_Buffered = 0;
    m_Start = 0;
    m_FixedSize = 0;
    if (!configuration || length <= 0)
        return 0;
    if (length >= int(sizeof(WaveFormat))) {
        uint32_t tag;
        std::memcpy(&tag, configuration, 4);
        if (IsKnownTag(tag)) {
            WaveFormat f;
            std::memcpy(&f, configuration, sizeof f);
            if (f.GetChannelCount() < 1 || f.m_SamplesPerSec <= 0)
                return 0;
            if (f.m_SamplesPerBlock == 0)
                f.m_SamplesPerBlock = f.m_SamplesPerSec / 4;
            m_CodecID = kCodecPCM;
            m_SampleRate = f.m_SamplesPerSec;
            m_SamplesPerAU = f.m_SamplesPerBlock;
            m_FixedSize = f.GetMemorySize();
            return m_FixedSize > 0 ? 1 : 0;
        }
    }
    if (length >= 18 && OpenWaveFormatEx(configuration, length, options))
        return 1;
    m_CodecID = kCodecNone;
    m_FixedSize = 0;
    if (length < 7)
        return 0;
    unsigned top = unsigned(configuration[0]) << 8 | configuration[1];
    if ((top & 0xFFF6) == 0xFFF0)
        m_CodecID = kCodecAAC;
    else if ((top & 0xFFE0) == 0xFFE0)
        m_CodecID = kCodecMPEGLayer2;
    else if (top == 0x0B77)
        m_CodecID = kCodecAC3;
    else
        return 0;
    if (HeaderFrameLength(configuration) < 0) {
        m_CodecID = kCodecNone;
        return 0;
    }
    return 1;
}

int GetAudioAU::Copy(const unsigned char* source, int length)
{
    if (m_Buffered == 0)
        m_Start = 0;
    // Units are taken from the front by moving a read offset; the few bytes left behind move
    // to the front only when the new ones would not fit after them.
    if (m_Start > 0 && m_Capacity - m_Start - m_Buffered < length) {
        std::memmove(m_AUBuffer, m_AUBuffer + m_Start, size_t(m_Buffered));
        m_Start = 0;
    }
    int room = m_Capacity - m_Start - m_Buffered;
    int n = length < room ? length : room;
    if (n <= 0)
        return 0;
    std::memcpy(m_AUBuffer + m_Start + m_Buffered, source, size_t(n));
    m_Buffered += n;
    return n;
}

int GetAudioAU::GetAU()
{
    if (m_AULength > 0) {
        m_Start += m_AULength;
        m_Buffered -= m_AULength;
        m_AULength = 0;
    }
    if (m_Buffered < 7)
        return 0;
    int length;
    switch (m_CodecID) {
    case kCodecPCM: case kCodecG726: case kCodecIMAADPCM: length = m_FixedSize; break;
    case kCodecNone: return -1;
    default: length = HeaderFrameLength(m_AUBuffer + m_Start); break;
    }
    if (length <= 0)
        return -1;
    if (m_Buffered < length)
        return 0;
    m_AULength = length;
    return length;
}

int GetAudioAU::StartFrame()
{
    if (m_AULength > 0) {
        AttachBuffer(m_AUBuffer + m_Start, m_AULength);
    } else if (m_CodecID == kCodecPCM || m_CodecID == kCodecG726 || m_CodecID == kCodecIMAADPCM) {
        // The last bytes of a stream that do not fill a block still decode as a short unit.
        AttachBuffer(m_AUBuffer + m_Start, m_Buffered);
        m_Buffered = 0;
    } else {
        AttachBuffer(m_AUBuffer + m_Start, 0);
    }
    return 0;
}

int GetAudioAU::EndFrame()
{
    DetachBuffer();
    return 1;
}

int GetAudioAU::ReadBuffImpl(unsigned char*, int) { return -1; }

int GetAudioAU::Close() { return 1; }
