// MPEG audio frame header and the choice of the Layer II allocation table.
#pragma once

#include "clipwright/rt/CRC16.h"
#include "clipwright/G726/Layer2Tables.h"

class rt_BitIn;

class frame_params {
public:
    // 32 for a valid header, -1 otherwise (no sync, layer 00, bit-rate index 0 or 15, rate 3).
    int DecodeHeader(const unsigned char* header);
    int CalcBytesPerFrame() const;
    int DecodeCRC(rt_BitIn* in);
    int js_bound() const { return mode == 1 ? 4 * mode_ext + 4 : 32; }
    void update_CRC(unsigned value, int bits);
    void PrintHeader(char* buffer, int size) const;
    int BitRate() const;  // kbit/s

    int version = 0;
    int layer = 0;
    int error_protection = 0;
    int bitrate_index = 0;
    int sample_rate_index = 0;
    int padding = 0;
    int extension = 0;
    int mode = 0;
    int mode_ext = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    unsigned crc_read = 0;
    unsigned short crc_bits = 0;
    CRC16 crc{0x8005};
    int actual_mode = 0;
    int stereo = 0;
    int granules = 0;
    int jsbound = 32;
    int sblimit = 32;
    int sample_rate = 0;
    int samples_per_frame = 0;
    int slot_bits = 8;
    int frame_bytes = 0;
};

class frame_params2 : public frame_params {
public:
    const layer2::AllocTable* pick_table();
    const layer2::AllocTable* table = nullptr;
};
