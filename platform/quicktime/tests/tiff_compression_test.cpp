// 'tiff' still compression, checked by ffmpeg as an independent decoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quicktime/ImageCompression.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacMemory.h"

namespace {
// Compresses offscreen pictures as 'tiff', has ffmpeg decode them to raw RGB and compares the
// result with the source pixels. Compress returns the file bytes, DecodeWithFFmpeg writes them
// into the fixture's temporary folder and starts ffmpeg through RunArgs. A failed decode comes
// back as an empty vector, so the tests assert the byte count before they index into it.
long gMaxSize = 0;

// True only when the child exits normally with status 0, so death by a signal and a program that
// cannot be started both count as failure.
bool RunArgs(std::vector<std::string> argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stream buffers that the
        // child inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture's pixels as R, G, B bytes after ffmpeg decoded the compressed file.
std::vector<UInt8> DecodeWithFFmpeg(const std::vector<UInt8>& tiff, const std::string& dir) {
    std::string in = dir + "/p.tif", out = dir + "/p.rgb";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()),
                                              std::streamsize(tiff.size()));
    if (!RunArgs({"ffmpeg", "-loglevel", "error", "-y", "-i", in, "-f", "rawvideo", "-pix_fmt",
                  "rgb24", out}))
        return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<UInt8>(std::istreambuf_iterator<char>(f), {});
}

std::vector<UInt8> Compress(GWorldPtr world, const Rect& r, CodecQ quality, short* depth) {
    PixMapHandle pm = GetGWorldPixMap(world);
    long size = 0;
    EXPECT_EQ(GetMaxCompressionSize(pm, &r, 0, quality, 'tiff', anyCodec, &size), noErr);
    std::vector<UInt8> data(static_cast<size_t>(size));
    // Four bytes are only a start: the compressor resizes the handle to the full description,
    // which the checks below read.
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(4));
    EXPECT_EQ(CompressImage(pm, &r, quality, 'tiff', desc, reinterpret_cast<Ptr>(data.data())), noErr);
    EXPECT_EQ((*desc)->cType, OSType('tiff'));
    EXPECT_EQ((*desc)->width, r.right - r.left);
    EXPECT_EQ((*desc)->height, r.bottom - r.top);
    *depth = (*desc)->depth;
    // The buffer was sized for the worst case; dataSize is what the compressor really used.
    data.resize(size_t((*desc)->dataSize));
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return data;
}

class TIFFCompression : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qt-tiff-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

} // namespace

TEST_F(TIFFCompression, ThirtyTwoBitIsLosslessAtBothQualities) {
    Rect r{0, 0, 37, 53};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 53; ++x) {
            // Rows are GetPixRowBytes apart, which may exceed 53 * 4. A pixel is an unused byte,
            // then red, green and blue.
            UInt8* p = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
            p[0] = 0xFF;
            p[1] = UInt8(x * 4);
            p[2] = UInt8(y * 6);
            p[3] = UInt8((x * y) & 0xFF);
        }
    for (CodecQ q : {codecNormalQuality, codecLosslessQuality}) {
        short depth = 0;
        std::vector<UInt8> tiff = Compress(world, r, q, &depth);
        EXPECT_EQ(depth, 24);
        std::vector<UInt8> rgb = DecodeWithFFmpeg(tiff, dir);
        ASSERT_EQ(rgb.size(), size_t(37 * 53 * 3));
        bool same = true;
        for (int y = 0; y < 37 && same; ++y)
            for (int x = 0; x < 53 && same; ++x) {
                const UInt8* p = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
                // Starts at p + 1 because the decoded data has no counterpart for the leading
                // byte.
                same = std::memcmp(p + 1, &rgb[size_t(y * 53 + x) * 3], 3) == 0;
            }
        EXPECT_TRUE(same) << "quality " << q;
    }
    // A part of the picture.
    Rect part{10, 5, 20, 25};
    short depth = 0;
    // Rect runs top, left, bottom, right, so this is 10 rows of 20 pixels whose first pixel is x =
    // 5, y = 10: red 20, green 60.
    std::vector<UInt8> rgb = DecodeWithFFmpeg(Compress(world, part, codecNormalQuality, &depth), dir);
    ASSERT_EQ(rgb.size(), size_t(10 * 20 * 3));
    EXPECT_EQ(rgb[0], UInt8(5 * 4));
    EXPECT_EQ(rgb[1], UInt8(10 * 6));
    DisposeGWorld(world);
}

TEST_F(TIFFCompression, OneBitKeepsBlackAndWhite) {
    Rect r{0, 0, 12, 21};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 1, &r, nullptr, nullptr, 0), noErr);
    CGrafPtr port;
    GDHandle device;
    GetGWorld(&port, &device);
    SetGWorld(world, nullptr);
    RGBColor black{0, 0, 0};
    // EraseRect paints in the background colour of the current port, hence the switch to the new
    // world and back.
    RGBBackColor(&black);
    Rect left{0, 0, 12, 10};
    EraseRect(&left);
    SetGWorld(port, device);
    short depth = 0;
    std::vector<UInt8> rgb = DecodeWithFFmpeg(Compress(world, r, codecNormalQuality, &depth), dir);
    EXPECT_EQ(depth, 1);
    ASSERT_EQ(rgb.size(), size_t(12 * 21 * 3));
    // Row 5, column 2 lies within the ten erased columns; column 15 below lies outside them.
    EXPECT_EQ(rgb[size_t(5 * 21 + 2) * 3], 0) << "erased black";
    EXPECT_EQ(rgb[size_t(5 * 21 + 15) * 3], 255) << "white where nothing was drawn";
    EXPECT_EQ(GetMaxCompressionSize(GetGWorldPixMap(world), &r, 0, 0x401, 'tiff', anyCodec, &gMaxSize),
              paramErr);
    DisposeGWorld(world);
}
