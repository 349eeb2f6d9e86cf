// Arbitrary bytes through the access-unit framer and the audio decoders. The first byte picks
// the decoder: even for Layer II (the stream's first header configures framer and decoder),
// odd for G.726 with a format record made from its bits (code size, channels, block
// alignment, record byte order). The rest arrives in chunks as demultiplexed audio would.
#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/G726Dec.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/G726/Layer2dec.h"
#include "clipwright/wv/WaveFormatEx.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> G726Record(uint8_t pick) {
    WAVEFORMATEX w{};
    int bits = 2 + ((pick >> 1) & 3);
    int channels = 1 + ((pick >> 3) & 1);
    static const int aligns[] = {0, 1, 3, 256};
    w.wFormatTag = 0x45;
    w.nChannels = uint16_t(channels);
    w.nSamplesPerSec = 8000;
    w.nAvgBytesPerSec = uint32_t(1000 * bits * channels);
    int align = aligns[(pick >> 4) & 3];
    w.nBlockAlign = uint16_t(align ? align * bits * channels : 0);
    w.wBitsPerSample = uint16_t(bits);
    bool littleEndianRecord = pick & 0x40;
    if (littleEndianRecord != (std::endian::native == std::endian::little))
        SwapWaveFormatExFields(&w, nullptr);
    std::vector<unsigned char> record(18);
    std::memcpy(record.data(), &w, 18);
    return record;
}

void Decode(AudioDecWrapper& decoder, const std::vector<unsigned char>& framing,
            const uint8_t* data, size_t size) {
    GetAudioAU framer(65536);
    if (framer.Open(framing.data(), int(framing.size()), nullptr) != 1)
        return;
    const WaveFormat* format = decoder.GetWaveFormat();
    AudioRawHandleOut out(format->m_SamplesPerSec, format->GetChannelCount());
    if (out.Open(format) != 1)
        return;
    decoder.SetInputStream(&framer);
    decoder.SetOutputStream(&out);
    auto decodeOne = [&] {
        int r = decoder.GetFrame();
        Handle h = nullptr;
        int offset = 0, bytes = 0;
        out.GetSample(&h, &offset, &bytes);
        out.ClearSample();
        return r;
    };
    size_t pos = 0;
    while (pos < size) {
        int n = framer.Copy(data + pos, int(std::min<size_t>(997, size - pos)));
        if (n <= 0)
            break;
        pos += size_t(n);
        for (int units = 0; units < 4096 && framer.GetAU() > 0; ++units)
            decodeOne();
    }
    for (int flush = 0; flush < 64 && decodeOne() > 0; ++flush) {
    }
    decoder.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint8_t pick = data[0];
    ++data;
    --size;
    if ((pick & 1) == 0) {
        if (size < 4)
            return 0;
        Layer2decWrapper decoder;
        if (decoder.Open(data, 4, nullptr) != 1)
            return 0;
        Decode(decoder, std::vector<unsigned char>(data, data + std::min<size_t>(7, size)), data,
               size);
    } else {
        std::vector<unsigned char> record = G726Record(pick);
        G726DecWrapper decoder;
        if (decoder.Open(record.data(), int(record.size()), nullptr) != 1)
            return 0;
        Decode(decoder, record, data, size);
    }
    return 0;
}
