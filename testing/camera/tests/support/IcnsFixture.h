// An icon file for the device host's thumbnail tests: a 48 x 48 picture in the 32-bit
// run-length form ('ih32') with its mask ('h8mk'), each channel packed on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simcamtest {

struct Rgb {
    uint8_t r, g, b;
};

// A byte below 0x80 copies that many plus one bytes; a byte from 0x80 repeats the next byte
// (value - 125) times.
inline std::vector<uint8_t> PackIcnsChannel(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 130)
            ++run;
        if (run >= 3) {
            out.push_back(uint8_t(0x80 + run - 3));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i, n = 0;
        while (i < in.size() && n < 128) {
            if (i + 2 < in.size() && in[i] == in[i + 1] && in[i] == in[i + 2])
                break;
            ++i;
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), in.begin() + long(start), in.begin() + long(i));
    }
    return out;
}

inline void PutBE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// An .icns with an unrelated entry first, then 'ih32' and 'h8mk' for the picture.
inline std::vector<uint8_t> MakeIcns(const std::function<Rgb(int x, int y)>& pixel)
{
    std::vector<uint8_t> planes[3];
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            Rgb p = pixel(x, y);
            planes[0].push_back(p.r);
            planes[1].push_back(p.g);
            planes[2].push_back(p.b);
        }
    std::vector<uint8_t> body;
    for (auto& plane : planes) {
        auto packed = PackIcnsChannel(plane);
        body.insert(body.end(), packed.begin(), packed.end());
    }
    std::vector<uint8_t> entries;
    entries.insert(entries.end(), {'i', 'c', 'n', 'V'});
    PutBE32(entries, 12);
    PutBE32(entries, 0x42000000);
    entries.insert(entries.end(), {'i', 'h', '3', '2'});
    PutBE32(entries, uint32_t(8 + body.size()));
    entries.insert(entries.end(), body.begin(), body.end());
    entries.insert(entries.end(), {'h', '8', 'm', 'k'});
    PutBE32(entries, 8 + 48 * 48);
    entries.insert(entries.end(), 48 * 48, 0xFF);
    std::vector<uint8_t> file = {'i', 'c', 'n', 's'};
    PutBE32(file, uint32_t(8 + entries.size()));
    file.insert(file.end(), entries.begin(), entries.end());
    return file;
}

// The picture the host tests draw: red across, green down, blue constant (long runs).
inline Rgb IcnsTestPixel(int x, int y)
{
    return {uint8_t(x * 5), uint8_t(y * 5), 0x40};
}

} // namespace simcamtest
