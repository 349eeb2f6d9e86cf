#include "clipwright/wv/WaveOut.h"

#include "clipwright/wv/SampleConvert.h"
#include "toolbox/Endian.h"

#include <bit>
#include <cstring>
#include <type_traits>

using wv::Sample;

WaveOut::~WaveOut() = default;

int WaveOut::Open(const WaveFormat* format)
{
    if (!format) {
        m_Error = "WaveOut::Open() : Illegal WaveFormat";
        return 0;
    }
    SetFormat(format);
    return 1;
}

int WaveOut::Open(int samplesPerSecond, WaveFormatTag tag, const Channels& channels)
{
    WaveFormat f(samplesPerSecond, tag, channels);
    return Open(&f);
}

int WaveOut::AttachBuffer(unsigned char* buffer, int capacity)
{
    m_Buffer = buffer;
    m_Capacity = capacity;
    m_Written = 0;
    return 1;
}

int WaveOut::DetachBuffer()
{
    int written = m_Written;
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Written = 0;
    return written;
}

int WaveOut::Write(unsigned char* data, int count)
{
    int room = m_Buffer ? m_Capacity - m_Written : 0;
    int n = count < room ? count : room;
    if (n > 0) {
        std::memcpy(m_Buffer + m_Written, data, size_t(n));
        m_Written += n;
    }
    return n == count ? count : -1;
}

const char* WaveOut::ClassID() { return "WaveOut"; }

int WaveOut::StartFrame(const WaveFormat* format)
{
    m_FrameFormat = format;
    return 1;
}

int WaveOut::EndFrame() { return 1; }

int WaveOut::Close()
{
    m_Error = nullptr;
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Written = 0;
    return 1;
}

int WaveOut::GetCalcFrameDataMember() { return 0; }

namespace {
inline Sample Normal(unsigned char u, int) { return Sample{false, 7, int32_t(u) - 128, 0}; }
inline Sample Normal(short s, int) { return Sample{false, 15, s, 0}; }
inline Sample Normal(int i, int) { return Sample{false, 23, i, 0}; }
inline Sample Normal(float f, int range) { return Sample{true, range, 0, f}; }

// One sample: the magnitude rounds half away from zero; values out of range, and not-a-number,
// saturate. The loops below run on vector registers only without branches and without float
// comparisons (which may trap, so the compiler keeps them in branches); the checks are therefore
// made on the float's bits: for a magnitude's bits the integer order is the float order, with
// every not-a-number above infinity.
inline uint16_t ToInt16(float p)
{
    constexpr int32_t kLimit = std::bit_cast<int32_t>(32768.0f), kInfinity = 0x7F800000;
    const int32_t bits = std::bit_cast<int32_t>(p);
    const int32_t mag = bits & 0x7FFFFFFF;
    // The magnitude kept at most 2^15 (so that its conversion stays defined) and rounded: at most
    // 32768, and with its sign at least -32768. Not-a-number counts as negative.
    const int32_t r = int32_t(std::bit_cast<float>(mag < kLimit ? mag : kLimit) + 0.5f);
    const int32_t negative = (bits >> 31) | -int32_t(mag > kInfinity);  // 0 or -1
    const int32_t v = (r ^ negative) - negative;
    return uint16_t(v > 32767 ? 32767 : v);
}

// The common case of the decoders: floats of a known range to 16-bit PCM. Each sample is
// stored through the byte-order writer, whose two byte stores the compiler joins into one
// 16-bit store (and a byte swap for the other order), so the loops stay on vector registers; a
// library copy per sample would be a checked call in the hardened build.
int FloatToInt16(const float* in, unsigned char* out, int n, float scale, bool littleEndian)
{
    if (littleEndian) {
        for (int k = 0; k < n; ++k)
            endian::WriteLE16(out + 2 * k, ToInt16(in[k] * scale));
    } else {
        for (int k = 0; k < n; ++k)
            endian::WriteBE16(out + 2 * k, ToInt16(in[k] * scale));
    }
    return n;
}
} // namespace

template <class T> int WaveOut::WriteConverted(const T* data, int bytes)
{
    const int outSize = (GetMBits(m_SampleType) + 7) / 8;
    if (outSize == 0 || !IsKnownTag(m_SampleType))
        return -1;
    const int total = bytes / int(sizeof(T));
    const int frameRange = m_FrameFormat ? GetRange(m_FrameFormat->m_SampleType) : GetRange(m_SampleType);
    const bool le = m_LittleEndian != 0;
    unsigned char chunk[4096];
    const int perChunk = int(sizeof(chunk)) / outSize;
    int done = 0;
    while (done < total) {
        int n = total - done < perChunk ? total - done : perChunk;
        bool fast = false;
        if constexpr (std::is_same_v<T, float>) {
            if (m_SampleType == WAVE_INT16) {
                // Rounding and saturation as in StoreSample, without the per-sample dispatch.
                FloatToInt16(data + done, chunk, n, float(wv::Pow2(15 - frameRange)), le);
                fast = true;
            }
        }
        if constexpr (std::is_same_v<T, short>) {
            if (m_SampleType == WAVE_INT16) {  // only the byte order can change
                for (int k = 0; k < n; ++k) {
                    uint16_t u = uint16_t(data[done + k]);
                    chunk[2 * k + (le ? 0 : 1)] = (unsigned char)u;
                    chunk[2 * k + (le ? 1 : 0)] = (unsigned char)(u >> 8);
                }
                fast = true;
            }
        }
        if (!fast)
            for (int k = 0; k < n; ++k)
                wv::StoreSample(chunk + k * outSize, Normal(data[done + k], frameRange), m_SampleType, le);
        int r = Write(chunk, n * outSize);
        if (r < 1)
            return r;
        done += n;
    }
    return total * int(sizeof(T));
}

int WaveOut::write(unsigned char* data, int bytes) { return WriteConverted(data, bytes); }
int WaveOut::write(short* data, int bytes) { return WriteConverted(data, bytes); }
int WaveOut::write(int* data, int bytes) { return WriteConverted(data, bytes); }
int WaveOut::write(float* data, int bytes) { return WriteConverted(data, bytes); }
