/*
 * Runs ffmpeg, reads raw sample files back, and drives a decoder over a byte stream cut into
 * pieces. DecodeStream hangs the framer in front of the decoder and a raw output behind it, then
 * alternates between copying bytes in and decoding each unit the framer announces. The output is
 * emptied after every GetFrame, so samples gather in call order.
 */
#include "clipwright/G726/tests/support/AudioFixtures.h"

#include "clipwright/wv/AudioDec.h"
#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/GetAudioAU.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace audiotest {

bool Ffmpeg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return vardo::test::RunCommand(command).ok();
}

std::vector<short> ReadS16LE(const std::string& path)
{
    std::vector<unsigned char> b = ReadBytes(path);
    std::vector<short> s(b.size() / 2);
    // Low byte first: 34 12 gives 0x1234. An odd last byte is dropped by the halved size.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = short(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

Decoded DecodeStream(AudioDecWrapper& decoder, const std::vector<unsigned char>& configuration,
                     const std::vector<unsigned char>& stream, int chunk)
{
    Decoded result;
    GetAudioAU framer(65536);
    EXPECT_EQ(framer.Open(configuration.data(), int(configuration.size()), nullptr), 1);
    const WaveFormat* format = decoder.GetWaveFormat();
    result.channels = format->GetChannelCount();
    AudioRawHandleOut out(format->m_SamplesPerSec, result.channels);
    EXPECT_EQ(out.Open(format), 1);
    decoder.SetInputStream(&framer);
    decoder.SetOutputStream(&out);

    auto take = [&]() {
        Handle h;
        int offset, size;
        out.GetSample(&h, &offset, &size);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(*h) + offset;
        for (int i = 0; i + 1 < size; i += 2)
            result.samples.push_back(short((p[i] << 8) | p[i + 1]));  // big-endian
        out.ClearSample();
    };
    auto decodeOne = [&]() {
        int r = decoder.GetFrame();
        if (r < 0)
            ++result.failed;
        else if (out.Frames() > 0)
            ++result.frames;
        // Runs after a failed call too, so the output is cleared before the next GetFrame.
        take();
        return r;
    };
    size_t pos = 0;
    while (pos < stream.size()) {
        int n = framer.Copy(stream.data() + pos, int(std::min<size_t>(size_t(chunk), stream.size() - pos)));
        // Advances by what Copy took; any rest is offered again once the inner loop has drained
        // the finished units.
        pos += size_t(n);
        for (;;) {
            int au = framer.GetAU();
            if (au <= 0) {
                EXPECT_GE(au, 0) << "framer lost sync at byte " << pos;
                // Lost sync ends the run without the flush, returning what was decoded so far.
                if (au < 0)
                    return result;
                break;
            }
            decodeOne();
        }
    }
    // Flush a final short unit.
    while (decodeOne() > 0) {
    }
    return result;
}

} // namespace audiotest
