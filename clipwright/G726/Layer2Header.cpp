#include "clipwright/G726/Layer2Header.h"

#include "clipwright/G726/MPEGAudioTables.h"
#include "clipwright/rt/rt_BitIn.h"

#include <cstdio>


int frame_params::BitRate() const
{
    if (layer < 1 || layer > 3)
        return 0;
    return mpegaudio::BitRate(version != 0, layer, bitrate_index);
}

int frame_params::DecodeHeader(const unsigned char* h)
{
    crc_bits = 0xFFFF;
    crc.Set(0xFFFF);
    if (h[0] != 0xFF || h[1] <= 0xDF)
        return -1;
    version = (h[1] >> 3) & 1;
    layer = (4 - ((h[1] >> 1) & 3)) % 4;
    error_protection = (h[1] & 1) == 0;
    bitrate_index = h[2] >> 4;
    int rateCode = (h[2] >> 2) & 3;
    padding = (h[2] >> 1) & 1;
    extension = h[2] & 1;
    mode = h[3] >> 6;
    mode_ext = (h[3] >> 4) & 3;
    copyright = (h[3] >> 3) & 1;
    original = (h[3] >> 2) & 1;
    emphasis = h[3] & 3;
    // Layer 00, the reserved rate code and the forbidden bit-rate index are not headers; free
    // format (index 0) gives no frame length, so it cannot be decoded either.
    if (layer == 0 || rateCode == 3 || bitrate_index == 0 || bitrate_index == 15)
        return -1;
    sample_rate_index = version * 3 + rateCode;
    if (error_protection) {
        update_CRC(unsigned(h[2]) << 8 | h[3], 16);
        crc.Calc(h + 2, 16);
    }
    actual_mode = mode;
    stereo = mode == 3 ? 1 : 2;
    granules = version ? 2 : 1;
    jsbound = js_bound();
    sblimit = 32;
    sample_rate = mpegaudio::kSampleRate[sample_rate_index];
    samples_per_frame = layer == 1 ? 384 : (layer == 2 || version ? 1152 : 576);
    slot_bits = layer == 1 ? 32 : 8;
    frame_bytes = CalcBytesPerFrame();
    return 32;
}

int frame_params::CalcBytesPerFrame() const
{
    if (bitrate_index == 0 || sample_rate == 0)
        return 0;
    long slots = long(samples_per_frame) * BitRate() * 1000 / (long(sample_rate) * slot_bits);
    return int((padding + slots) * slot_bits / 8);
}

int frame_params::DecodeCRC(rt_BitIn* in)
{
    if (!error_protection)
        return 0;
    long v = in->getbits(16);
    crc_read = v < 0 ? 0 : unsigned(v);
    return int(crc_read);
}

void frame_params::update_CRC(unsigned value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        unsigned bit = (value >> i) & 1;
        unsigned top = (crc_bits >> 15) & 1;
        crc_bits = (unsigned short)(crc_bits << 1);
        if (top != bit)
            crc_bits ^= 0x8005;
    }
}

void frame_params::PrintHeader(char* buffer, int size) const
{
    static const char* kLayer[] = {"?", "I", "II", "III"};
    static const char* kMode[] = {"stereo", "j-stereo", "dual-ch", "single-ch", "multi-ch"};
    std::snprintf(buffer, size_t(size > 0 ? size : 0), "layer=%s\n%dkbps\n%dHz\nmode=%s\n%dch\nerror protection=%s\n",
                  kLayer[layer & 3], BitRate(), sample_rate, kMode[mode & 3], stereo, error_protection ? "on" : "off");
}

const layer2::AllocTable* frame_params2::pick_table()
{
    if (version == 0) {
        table = &layer2::kTableLSF;
    } else {
        int b = BitRate() / stereo;
        int f = sample_rate;
        if ((f == 48000 && b >= 56) || (b >= 56 && b <= 80))
            table = &layer2::kTable27;
        else if (f == 48000 || b < 96)
            table = (f == 32000 || b > 48) ? &layer2::kTable12 : &layer2::kTable8;
        else
            table = &layer2::kTable30;
    }
    sblimit = table->sblimit;
    // At low rates the joint-stereo bound (up to 16) lies beyond the table's last sub-band.
    if (jsbound > sblimit)
        jsbound = sblimit;
    return table;
}
