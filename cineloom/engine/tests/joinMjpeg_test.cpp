#include "cineloom/engine/joinMjpeg.h"

#include "cineloom/engine/tests/support/AviFixtures.h"
#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"
#include "testing/support/MissingTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace avitest;

namespace {

uint32_t le32(std::vector<uint8_t> const& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Written {
    uint32_t code, flags, offset, size;
    std::vector<uint8_t> data;
};

// The chunks of a joined file, read through its 'idx1' with the layout's fixed offsets.
std::vector<Written> ChunksOfJoined(std::vector<uint8_t> const& file) {
    std::vector<Written> out;
    size_t idx1 = 2048 + 8 + le32(file, 2052);
    EXPECT_EQ(le32(file, idx1), RIFFCode("idx1"));
    uint32_t n = le32(file, idx1 + 4) / 16;
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = idx1 + 8 + 16 * i;
        Written w{le32(file, e), le32(file, e + 4), le32(file, e + 8), le32(file, e + 12), {}};
        size_t data = 2056 + w.offset + 8;
        EXPECT_EQ(le32(file, data - 8), w.code);
        w.data.assign(file.begin() + long(data), file.begin() + long(data + w.size));
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<uint32_t> FrameNumbers(std::vector<Written> const& chunks) {
    std::vector<uint32_t> frames;
    for (auto const& c : chunks)
        if (c.code == RIFFCode("00dc"))
            frames.push_back(le32(c.data, 0));
    return frames;
}

std::vector<uint32_t> AudioSampleCounts(std::vector<Written> const& chunks, uint32_t blockAlign) {
    std::vector<uint32_t> counts;
    for (auto const& c : chunks)
        if (c.code == RIFFCode("01wb"))
            counts.push_back(c.size / blockAlign);
    return counts;
}

class JoinMjpeg : public ::testing::Test {
protected:
    std::string piece(std::string const& name, SyntheticAvi const& spec) {
        std::string path = dir.Path(name);
        WriteFile(path, BuildAvi(spec));
        return path;
    }
    static SyntheticAvi at(SyntheticAvi s, uint32_t micro, uint32_t rate, uint32_t scale = 1) {
        s.microSecPerFrame = micro, s.rate = rate, s.scale = scale;
        return s;
    }
    TempDir dir;
    joinMjpeg join;
};

struct Calls {
    std::vector<std::pair<int, int>> seen;
    int stopAtCall = -1;
};

joinMjpeg::ECallbackResult Record(joinMjpeg::ECallbackMessage m, int percent, void* refCon) {
    Calls* calls = static_cast<Calls*>(refCon);
    calls->seen.push_back({m, percent});
    return int(calls->seen.size()) - 1 == calls->stopAtCall ? joinMjpeg::eCallbackStop : joinMjpeg::eCallbackContinue;
}

} // namespace

TEST_F(JoinMjpeg, OneFramePieceIsWrittenInTheExactLayout) {
    std::string in = piece("one.avi", at(RampAvi(1, 1000, 534), 33333, 30));
    ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
    std::string out = dir.Path("joined.avi");
    ASSERT_EQ(join.joinFiles(out), noErr);
    std::vector<uint8_t> file = ReadBytes(out);
    ASSERT_EQ(file.size(), 3650u);

    MjpegBlock source(in);
    ASSERT_EQ(source.parseAVIFile(), noErr);
    std::vector<uint8_t> expected(3650, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            expected[at + i] = uint8_t(v >> (8 * i));
    };
    auto record = [&](size_t at, auto const& r) { std::memcpy(&expected[at], &r, sizeof r); };
    MainAVIHeader m = source.fMainHeader;
    SetLE(m.dwMaxBytesPerSec, 1000u * 30 + 16000);
    SetLE(m.dwSuggestedBufferSize, 1000u + 16000);
    SetLE(m.dwTotalFrames, 1u);
    MiniAVIStreamHeader v = source.fVideoStreamHeader, a = source.fAudioStreamHeader;
    SetLE(v.dwLength, 1u);
    SetLE(v.dwSuggestedBufferSize, 1000u);
    SetLE(a.dwLength, 267u); // samples: 534 bytes of 16-bit mono
    SetLE(a.dwSuggestedBufferSize, 16000u);
    put(0, RIFFCode("RIFF")), put(4, 3642), put(8, RIFFCode("AVI "));
    put(12, RIFFCode("LIST")), put(16, 326), put(20, RIFFCode("hdrl")), put(24, RIFFCode("avih")), put(28, 56);
    record(32, m);
    put(88, RIFFCode("LIST")), put(92, 116), put(96, RIFFCode("strl")), put(100, RIFFCode("strh")), put(104, 56);
    record(108, v);
    put(164, RIFFCode("strf")), put(168, 40);
    record(172, source.fBitmapInfo);
    put(212, RIFFCode("LIST")), put(216, 92), put(220, RIFFCode("strl")), put(224, RIFFCode("strh")), put(228, 56);
    record(232, a);
    put(288, RIFFCode("strf")), put(292, 16);
    record(296, source.fPCMFormat);
    put(312, RIFFCode("IDIT")), put(316, 26);
    put(346, RIFFCode("LIST")), put(350, 30), put(354, RIFFCode("INFO")), put(358, RIFFCode("ISFT")), put(362, 18);
    std::memcpy(&expected[366], "JoinMjpeg1.3.0", 14);
    put(384, RIFFCode("JUNK")), put(388, 1656);
    put(2048, RIFFCode("LIST")), put(2052, 1554), put(2056, RIFFCode("movi"));
    put(2060, RIFFCode("00dc")), put(2064, 1000);
    std::vector<uint8_t> frame = ReadBytes(in);
    std::memcpy(&expected[2068], &frame[source.fIndexArrays[0].videoOrigin + 4 + 4], 1000);
    put(3068, RIFFCode("01wb")), put(3072, 534);
    std::memcpy(&expected[3076], &frame[source.fIndexArrays[0].audioOrigin + 1012 + 4], 534);
    put(3610, RIFFCode("idx1")), put(3614, 32);
    put(3618, RIFFCode("00dc")), put(3622, 0x10), put(3626, 4), put(3630, 1000);
    put(3634, RIFFCode("01wb")), put(3638, 0), put(3642, 1012), put(3646, 534);

    std::string date(file.begin() + 320, file.begin() + 346);
    // "Www Mmm dd hh:mm:ss yyyy\n": the fixed punctuation of the C library's text.
    for (size_t i : {3u, 7u, 10u, 19u})
        EXPECT_EQ(date[i], ' ') << date;
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date[16], ':');
    EXPECT_EQ(date[24], '\n');
    EXPECT_EQ(date[25], 0);
    std::copy(file.begin() + 320, file.begin() + 346, expected.begin() + 320);
    EXPECT_EQ(file, expected);
}

TEST_F(JoinMjpeg, OddFramesArePaddedAndIndexedUnpadded) {
    ASSERT_EQ(join.addFile(piece("odd.avi", at(RampAvi(2, 1001, 534), 33333, 30)), 0.0, 0.0), noErr);
    std::string out = dir.Path("joined.avi");
    ASSERT_EQ(join.joinFiles(out), noErr);
    std::vector<uint8_t> file = ReadBytes(out);
    auto chunks = ChunksOfJoined(file);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].size, 1001u);
    EXPECT_EQ(chunks[1].offset, 4u + 1010);
    EXPECT_EQ(file[2068 + 1001], 0);
    size_t videoPackets = 0;
    for (auto const& p : FfprobePackets(out))
        videoPackets += p.stream == 0 && p.size == 1001;
    EXPECT_EQ(videoPackets, 2u);
}

TEST_F(JoinMjpeg, RangesChooseFramesWithinHalfAFrameOfTheirSum) {
    std::string in = piece("p45.avi", RampAvi(45, 64, 1066));
    struct Case {
        char const* name;
        std::vector<std::pair<double, double>> ranges;
        std::vector<uint32_t> frames;
    };
    auto run = [](uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    };
    std::vector<uint32_t> twice = run(0, 14);
    twice.insert(twice.end(), twice.begin(), twice.end());
    std::vector<uint32_t> moved = run(0, 14);
    for (uint32_t f : run(16, 44))
        moved.push_back(f);
    Case cases[] = {
        {"shares round", {{0, 0.99}, {0, 1.0}, {0, 0.02}}, twice},
        {"end snaps to the last frame", {{0, 0.97}, {1.03, 0}}, moved},
        {"whole", {{0, 0}}, run(0, 44)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        join.clearFiles();
        for (auto const& r : c.ranges)
            ASSERT_EQ(join.addFile(in, r.first, r.second), noErr);
        std::string out = dir.Path("joined.avi");
        ASSERT_EQ(join.joinFiles(out), noErr);
        EXPECT_EQ(FrameNumbers(ChunksOfJoined(ReadBytes(out))), c.frames);
    }
}

TEST_F(JoinMjpeg, AudioChunksFollowTheFrameClock) {
    struct Case {
        uint32_t micro, rate;
        double start;
        std::vector<uint32_t> firstCounts;
        uint32_t firstSample;
    } cases[] = {
        {66666, 15, 0, {533, 534, 533, 533, 534, 533}, 0},
        {33333, 30, 0, {267, 266, 267, 267, 266, 267}, 0},
        {66666, 15, 10.0 / 15, {533, 534, 533}, 5333},
    };
    for (auto const& c : cases) {
        join.clearFiles();
        std::string in = piece("ramp.avi", at(RampAvi(30, 64, 1066), c.micro, c.rate));
        ASSERT_EQ(join.addFile(in, c.start, 0.0), noErr);
        std::string out = dir.Path("joined.avi");
        ASSERT_EQ(join.joinFiles(out), noErr);
        auto chunks = ChunksOfJoined(ReadBytes(out));
        auto counts = AudioSampleCounts(chunks, 2);
        ASSERT_GE(counts.size(), c.firstCounts.size());
        EXPECT_EQ(std::vector<uint32_t>(counts.begin(), counts.begin() + long(c.firstCounts.size())), c.firstCounts)
            << c.micro;
        EXPECT_EQ(chunks[1].data[0] | chunks[1].data[1] << 8, int(c.firstSample & 0xFFFF));
        if (c.start > 0) {
            EXPECT_EQ(FrameNumbers(chunks).front(), 10u);
        }
    }
}

TEST_F(JoinMjpeg, PieceAudioThatEndsEarlyIsFollowedBySilence) {
    SyntheticAvi s = RampAvi(6, 64, 533, 8);
    for (int i = 7; i < 12; i += 2)
        s.chunks[size_t(i)].data.clear(); // the last three frames carry no sound
    ASSERT_EQ(join.addFile(piece("short.avi", s), 0.0, 0.0), noErr);
    std::string out = dir.Path("joined.avi");
    ASSERT_EQ(join.joinFiles(out), noErr);
    auto chunks = ChunksOfJoined(ReadBytes(out));
    std::vector<uint8_t> lastAudio = chunks.back().data;
    ASSERT_FALSE(lastAudio.empty());
    EXPECT_EQ(std::count(lastAudio.begin(), lastAudio.end(), 0x80), long(lastAudio.size()));
}

TEST_F(JoinMjpeg, FurtherPiecesMustMatchTheFirst) {
    struct Case {
        char const* name;
        SyntheticAvi first, further;
        SInt32 expected;
    };
    SyntheticAvi base = RampAvi(3, 64, 534);
    SyntheticAvi ntsc = at(base, 33367, 2997, 100), ntscExact = at(base, 33367, 30000, 1001);
    SyntheticAvi thirty = at(base, 33333, 30), sixtyOverTwo = at(base, 33333, 60, 2);
    SyntheticAvi camera = at(base, 33333, 1000000, 33333);
    SyntheticAvi framed = base, wide = base, stereo = base;
    framed.rcRight = 640, framed.rcBottom = 480;
    wide.width = 32;
    stereo.channels = 2;
    Case cases[] = {
        {"30000/1001 against 2997/100", ntsc, ntscExact, 1001},
        {"60/2 against 30/1", thirty, sixtyOverTwo, noErr},
        // A camera's rate in microseconds and the export's exact one, both of 33333 us a frame.
        {"30/1 against 1000000/33333", thirty, camera, noErr},
        {"1000000/33333 against 30/1", camera, thirty, noErr},
        {"empty frame rectangle", base, framed, noErr},
        {"other width", base, wide, 1001},
        {"other channels", base, stereo, 1001},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        join.clearFiles();
        ASSERT_EQ(join.addFile(piece("a.avi", c.first), 0.0, 0.0), noErr);
        EXPECT_EQ(join.addFile(piece("b.avi", c.further), 0.0, 0.0), c.expected);
    }
}

TEST_F(JoinMjpeg, FirstPieceRateLimitsAndMissingPieces) {
    EXPECT_EQ(join.addFile(piece("slow.avi", at(RampAvi(3, 64, 534), 1000, 1, 2)), 0.0, 0.0), 1000);
    EXPECT_EQ(join.addFile(piece("fast.avi", at(RampAvi(3, 64, 534), 1000, 61, 1)), 0.0, 0.0), 1000);
    EXPECT_EQ(join.addFile(dir.Path("missing.avi"), 0.0, 0.0), fnfErr);
    EXPECT_EQ(join.addFile(piece("p.avi", RampAvi(3, 64, 534)), 2.0, 1.0), paramErr);
    EXPECT_EQ(join.addFile(piece("p.avi", RampAvi(3, 64, 534)), 5.0, 0.0), paramErr);
    EXPECT_EQ(join.joinFiles(dir.Path("none.avi")), paramErr);
}

// The stream header and the main header time the frames alike, up to the rounding of the
// microseconds; a piece where they disagree is refused.
TEST_F(JoinMjpeg, StreamRateMustAgreeWithTheFrameDuration) {
    struct Case {
        char const* name;
        uint32_t micro, rate, scale;
        SInt32 expected;
    };
    const Case cases[] = {
        {"15/1 against 66666", 66666, 15, 1, noErr},
        {"1000000/66666 against 66666", 66666, 1000000, 66666, noErr},
        {"30000/1001 against 33367", 33367, 30000, 1001, noErr},
        {"4294967295/1 against 66666", 66666, 4294967295u, 1, 1000},
        {"30/1 against 66666", 66666, 30, 1, 1000},
        {"15/1 against 33333", 33333, 15, 1, 1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        join.clearFiles();
        EXPECT_EQ(join.addFile(piece("a.avi", at(RampAvi(3, 64, 534), c.micro, c.rate, c.scale)), 0.0, 0.0),
                  c.expected);
    }
}

TEST_F(JoinMjpeg, WaveFileReplacesThePiecesAudio) {
    // Two seconds of 44.1 kHz sound counting down from 30000, with an 18-byte 'fmt '.
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                                1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 0, 0,
                                'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 88200; ++i)
        wav.push_back(uint8_t((30000 - i) & 0xFF)), wav.push_back(uint8_t((30000 - i) >> 8));
    uint32_t riffSize = uint32_t(wav.size() - 8), dataSize = 2 * 88200;
    std::memcpy(&wav[4], &riffSize, 4);
    std::memcpy(&wav[42], &dataSize, 4);
    std::vector<uint8_t> shortFmt = wav;
    shortFmt[16] = 14;
    WriteFile(dir.Path("short.wav"), shortFmt);
    std::string shortPath = dir.Path("short.wav");
    EXPECT_EQ(join.setAudioFile(&shortPath), 1000);

    std::string path = dir.Path("sound.wav");
    WriteFile(path, wav);
    ASSERT_EQ(join.setAudioFile(&path), noErr);
    SyntheticAvi eightBit = RampAvi(15, 64, 533, 8);
    ASSERT_EQ(join.addFile(piece("a.avi", RampAvi(15, 64, 1066)), 0.0, 0.0), noErr);
    ASSERT_EQ(join.addFile(piece("b.avi", eightBit), 0.0, 0.0), noErr);
    std::string out = dir.Path("joined.avi");
    ASSERT_EQ(join.joinFiles(out), noErr);
    std::vector<uint8_t> file = ReadBytes(out);
    auto chunks = ChunksOfJoined(file);
    EXPECT_EQ(AudioSampleCounts(chunks, 2)[0], 2940u); // 44100 / 15
    EXPECT_EQ(chunks[1].data[0] | chunks[1].data[1] << 8, 30000);
    EXPECT_EQ(le32(file, 232 + 24), 44100u);            // audio dwRate
    EXPECT_EQ(le32(file, 296 + 4), 44100u);             // nSamplesPerSec of the written format
    EXPECT_EQ(le32(file, 232 + 32), 2940u * 30); // dwLength: the WAVE's samples
}

TEST_F(JoinMjpeg, SizeLimitIsEnforcedFromTheIndexAlone) {
    // One frame of frameSize bytes whose data the file holds as a hole: the file is
    // written sparsely, so the chunk lies within it without writing a gigabyte.
    auto bigPiece = [&](uint32_t frameSize) {
        std::vector<uint8_t> bytes = BuildAvi(RampAvi(1, 16, 1066));
        size_t movi = 0;
        for (size_t at = 12; at + 4 <= bytes.size() && !movi; ++at)
            if (le32(bytes, at) == RIFFCode("movi"))
                movi = at;
        uint32_t grow = frameSize - 16;
        auto add = [&](size_t at, uint32_t delta) {
            uint32_t v = le32(bytes, at) + delta;
            std::memcpy(&bytes[at], &v, 4);
        };
        size_t idx1 = bytes.size() - (8 + 32);
        add(4, grow);               // RIFF size
        add(movi - 4, grow);        // 'movi' list size
        add(movi + 8, grow);        // the frame chunk's size
        add(idx1 + 8 + 12, grow);   // its index entry's size
        add(idx1 + 8 + 16 + 8, grow); // the audio entry's offset
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + long(movi + 12));
        std::vector<uint8_t> tail(bytes.begin() + long(movi + 28), bytes.end());
        std::string path = dir.Path("big.avi");
        WriteFile(path, head);
        FILE* f = std::fopen(path.c_str(), "r+b");
        std::fseek(f, long(movi + 12 + frameSize), SEEK_SET);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
        return path;
    };
    // 2068 + frame + 1066 audio bytes + 48 = the planned size.
    uint32_t exact = uint32_t(joinMjpeg::kMaxFileSize - 2068 - 1066 - 48);
    struct Case {
        uint32_t frameSize;
        SInt32 expected;
    } cases[] = {{exact, fnfErr}, {exact + 2, 1002}};
    std::string out = dir.Path("joined.avi");
    WriteFile(out, {1, 2, 3});
    for (auto const& c : cases) {
        join.clearFiles();
        std::string path = bigPiece(c.frameSize);
        ASSERT_EQ(join.addFile(path, 0.0, 0.0), noErr);
        // With the piece gone, an accepted size shows as the copy's failure to open it.
        std::remove(path.c_str());
        EXPECT_EQ(join.joinFiles(out), c.expected) << c.frameSize;
        EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST_F(JoinMjpeg, StoppingNeverSpoilsAnExistingOutput) {
    std::string in = piece("p.avi", RampAvi(30, 64, 1066));
    std::string out = dir.Path("joined.avi");
    Calls all;
    ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
    join.fProgressCallback = Record;
    join.fProgressRefCon = &all;
    ASSERT_EQ(join.joinFiles(dir.Path("whole.avi")), noErr);
    int forced100 = int(all.seen.size()) - 2;
    ASSERT_EQ(all.seen[size_t(forced100)].second, 100);
    // At the start, while copying, and at the forced 100 % after the index.
    for (int stopAt : {0, 5, forced100}) {
        SCOPED_TRACE(stopAt);
        WriteFile(out, {9, 9, 9});
        join.clearFiles();
        Calls calls;
        calls.stopAtCall = stopAt;
        ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
        join.fProgressCallback = Record;
        join.fProgressRefCon = &calls;
        EXPECT_EQ(join.joinFiles(out), userCanceledErr);
        EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{9, 9, 9}));
        EXPECT_EQ(calls.seen.back().first, joinMjpeg::eCallbackEnd);
        size_t entries = 0;
        for (auto const& e : std::filesystem::directory_iterator(dir.path()))
            entries += e.path().filename().string()[0] == '.';  // a work file
        EXPECT_EQ(entries, 0u);
    }
}

// An output that is a symbolic link: the file it names is replaced and the link stays. The
// result has the replaced file's mode, or the mode a plain create gives under the umask.
TEST_F(JoinMjpeg, OutputLinkIsFollowedAndModesAreKept) {
    std::string in = piece("p.avi", RampAvi(3, 64, 1066));
    std::filesystem::create_directory(dir.Path("target"));
    std::string target = dir.Path("target/real.avi"), link = dir.Path("link.avi");
    WriteFile(target, {1, 2, 3});
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink("target/real.avi", link);
    ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
    ASSERT_EQ(join.joinFiles(link), noErr);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(ReadBytes(target).size(), 2048u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const mode_t previous = ::umask(027);
    join.clearFiles();
    ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
    std::string fresh = dir.Path("fresh.avi");
    const SInt32 err = join.joinFiles(fresh);
    ::umask(previous);
    ASSERT_EQ(err, noErr);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask
}

// A join killed half-way leaves its locked work file; the next join into that folder removes
// it, never a live one.
TEST_F(JoinMjpeg, WorkFileOfAKilledJoinIsRemovedByTheNextOne) {
    std::string in = piece("p.avi", RampAvi(30, 64, 1066));
    std::string out = dir.Path("joined.avi");
    WriteFile(out, {9, 9, 9});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        join.addFile(in, 0.0, 0.0);
        static int signal;
        signal = fds[1];
        join.fProgressCallback = [](joinMjpeg::ECallbackMessage m, int percent, void*) {
            if (percent >= 50) {
                char c = 'p';
                [[maybe_unused]] ssize_t n = ::write(signal, &c, 1);
                for (;;)
                    ::pause();
            }
            return joinMjpeg::eCallbackContinue;
        };
        join.joinFiles(out);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    auto hidden = [&] {
        size_t n = 0;
        for (auto const& e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string()[0] == '.';
        return n;
    };
    EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(hidden(), 1u);
    ASSERT_EQ(join.addFile(in, 0.0, 0.0), noErr);
    ASSERT_EQ(join.joinFiles(dir.Path("other.avi")), noErr);
    EXPECT_EQ(hidden(), 0u);
}

TEST_F(JoinMjpeg, ProgressRunsFromStartToEndThroughAHundred) {
    join.clearFiles();
    Calls calls;
    ASSERT_EQ(join.addFile(piece("p.avi", RampAvi(30, 64, 1066)), 0.0, 0.0), noErr);
    join.fProgressCallback = Record;
    join.fProgressRefCon = &calls;
    ASSERT_EQ(join.joinFiles(dir.Path("joined.avi")), noErr);
    ASSERT_GE(calls.seen.size(), 3u);
    EXPECT_EQ(calls.seen.front(), std::make_pair(0, 0));
    EXPECT_EQ(calls.seen.back(), std::make_pair(2, 100));
    int last = 0;
    for (auto const& c : calls.seen) {
        EXPECT_GE(c.second, last);
        last = c.second;
    }
}

TEST_F(JoinMjpeg, RealPiecesAreReadBackByFfprobe) {
    std::string a = MakeFfmpegAvi(dir, "a.avi", 2.0, 15);
    std::string b = MakeFfmpegAvi(dir, "b.avi", 2.0, 15);
    ASSERT_EQ(join.addFile(a, 0.0, 1.0), noErr);
    ASSERT_EQ(join.addFile(b, 0.0, 0.0), noErr);
    std::string out = dir.Path("joined.avi");
    ASSERT_EQ(join.joinFiles(out), noErr);
    EXPECT_EQ(FfprobeValue(out, "v:0", "stream=nb_read_frames", true), "45");
    EXPECT_NEAR(std::stod(FfprobeValue(out, "v:0", "stream=duration")), 3.0, 1e-6);
    int64_t audioBytes = 0;
    for (auto const& p : FfprobePackets(out))
        audioBytes += p.stream == 1 ? p.size : 0;
    EXPECT_EQ(audioBytes, 3 * 8000 * 2);
    EXPECT_EQ(FfprobeValue(out, "a:0", "stream=codec_name"), "pcm_s16le");
    // The audio header's length counts the samples of 3 s.
    EXPECT_EQ(FfprobeValue(out, "a:0", "stream=nb_frames"), "24000");
}

TEST(JoinMjpegDate, DateTextIsTheCLibraryForm) {
    struct tm t {};
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9, t.tm_isdst = -1;
    char text[26];
    joinMjpeg::DateText(mktime(&t), text);
    EXPECT_EQ(std::string(text, 26), std::string("Thu Mar  7 14:05:09 2024\n\0", 26));
}

// Pieces, the WAVE file and a destination that does not exist yet, all named by FSSpec,
// give the same file as the path forms.
TEST_F(JoinMjpeg, FileManagerNamesJoinLikePaths) {
    std::string a = piece("a.avi", RampAvi(3, 100, 1066));
    std::string b = piece("b.avi", RampAvi(2, 90, 1066));
    ASSERT_EQ(join.addFile(a, 0.0, 0.0), noErr);
    ASSERT_EQ(join.addFile(b, 600L, 0L, 0L), noErr);
    ASSERT_EQ(join.joinFiles(dir.Path("byPath.avi")), noErr);

    joinMjpeg bySpec;
    FSSpec specA = SpecIn(dir.path(), "a.avi"), specB = SpecIn(dir.path(), "b.avi");
    FSSpec out = SpecIn(dir.path(), "bySpec.avi");
    ASSERT_FALSE(FileExists(dir.Path("bySpec.avi")));
    ASSERT_EQ(bySpec.addFile(&specA, 0.0, 0.0), noErr);
    ASSERT_EQ(bySpec.addFile(&specB, 600L, 0L, 0L), noErr);
    ASSERT_EQ(bySpec.joinFiles(&out), noErr);
    std::vector<uint8_t> viaPath = ReadBytes(dir.Path("byPath.avi")), viaSpec = ReadBytes(dir.Path("bySpec.avi"));
    ASSERT_EQ(viaPath.size(), viaSpec.size());
    // The 'IDIT' date may differ by a second; the chunks and their index may not.
    EXPECT_EQ(FrameNumbers(ChunksOfJoined(viaSpec)), FrameNumbers(ChunksOfJoined(viaPath)));
    EXPECT_TRUE(std::equal(viaPath.begin() + 2048, viaPath.end(), viaSpec.begin() + 2048));

    FSSpec missing = SpecIn(dir.path(), "missing.avi");
    EXPECT_EQ(bySpec.addFile(&missing, 0.0, 0.0), fnfErr);
    EXPECT_EQ(bySpec.setAudioFile(&missing), fnfErr);
    EXPECT_EQ(bySpec.setAudioFile(nullptr), noErr);
}

namespace {

// FNV-1a over a joined file with its 'IDIT' date (the only moment-dependent bytes) zeroed.
uint64_t HashWithoutDate(std::vector<uint8_t> file) {
    EXPECT_EQ(le32(file, 312), RIFFCode("IDIT"));
    std::fill(file.begin() + 320, file.begin() + 346, uint8_t(0));
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : file)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

} // namespace

// The join's bytes are pinned: the copy road may change for speed, the file it writes may
// not (the hashes last changed with the sound header's length in samples). Frames of odd and even sizes, one larger than any output buffer, pieces cut by
// ranges, sound from the pieces and from a WAVE file.
TEST_F(JoinMjpeg, JoinedBytesStayAsTheyWere) {
    SyntheticAvi a = RampAvi(40, 64, 1066);
    for (size_t f = 0; f < 40; ++f)
        a.chunks[2 * f].data.resize(1000 + 7919 * f % 50001, uint8_t(f * 13));
    a.chunks[2 * 20].data.resize(9 << 20, 0x5A);
    SyntheticAvi b = RampAvi(25, 301, 1066);
    for (int i = 31; i < 50; i += 2)
        b.chunks[size_t(i)].data.resize(17); // sound that ends early, in odd bytes
    std::string pa = piece("a.avi", a), pb = piece("b.avi", b);

    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                                'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 8000 * 6; ++i)
        wav.push_back(uint8_t(i * 7)), wav.push_back(uint8_t(i >> 3));
    uint32_t riffSize = uint32_t(wav.size() - 8), dataSize = 2 * 8000 * 6;
    std::memcpy(&wav[4], &riffSize, 4);
    std::memcpy(&wav[40], &dataSize, 4);
    std::string wave = dir.Path("sound.wav");
    WriteFile(wave, wav);

    struct Case {
        bool withWave;
        double aStart, aEnd, bStart, bEnd;
        uint64_t hash;
    } cases[] = {
        {false, 0.0, 0.0, 0.0, 0.0, 6549434669173209649ull},
        {false, 0.4, 2.2, 0.3, 0.0, 5179760956296124257ull},
        {true, 0.0, 0.0, 0.5, 1.2, 14059725787850255789ull},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.aStart + c.bStart);
        join.clearFiles();
        if (c.withWave) {
            ASSERT_EQ(join.setAudioFile(&wave), noErr);
        }
        ASSERT_EQ(join.addFile(pa, c.aStart, c.aEnd), noErr);
        ASSERT_EQ(join.addFile(pb, c.bStart, c.bEnd), noErr);
        std::string out = dir.Path("joined.avi");
        ASSERT_EQ(join.joinFiles(out), noErr);
        EXPECT_EQ(HashWithoutDate(ReadBytes(out)), c.hash);
    }
}

namespace {

// Where the chunks of a built piece stand: the file offset of each chunk's header, read
// through its 'idx1' (offsets from the 'movi' code).
std::vector<size_t> ChunkHeaders(std::vector<uint8_t> const& file) {
    size_t at = 12, movi = 0;
    std::vector<size_t> heads;
    while (at + 8 <= file.size()) {
        uint32_t code = le32(file, at), size = le32(file, at + 4);
        if (code == RIFFCode("LIST") && le32(file, at + 8) == RIFFCode("movi"))
            movi = at + 8;
        if (code == RIFFCode("idx1"))
            for (size_t e = at + 8; e + 16 <= at + 8 + size; e += 16)
                heads.push_back(movi + le32(file, e + 8));
        at += 8 + size + (size & 1);
    }
    return heads;
}

// Write calls this process has made so far (a copy inside the kernel counts as one).
uint64_t WriteCalls() {
    std::string io(4096, '\0');
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f)
        return 0;
    io.resize(std::fread(io.data(), 1, io.size(), f));
    std::fclose(f);
    size_t at = io.find("syscw: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A camera's 12.5 fps piece with 8 kHz 16-bit sound: 640 samples to a frame, so its sound
// chunks are the sizes the joiner gives them, frames of odd and even sizes.
SyntheticAvi CameraPiece(int frames, uint32_t frameSize) {
    SyntheticAvi s = RampAvi(frames, frameSize, 1280);
    s.microSecPerFrame = 80000, s.rate = 25, s.scale = 2;
    for (int f = 0; f < frames; ++f)
        s.chunks[2 * size_t(f)].data.resize(frameSize + 7919 * size_t(f) % 997, uint8_t(f * 5));
    return s;
}

} // namespace

// Pieces whose chunks lie as the joiner writes them go over whole; what differs in a piece
// (a pad byte that is not zero, another chunk code, a chunk header that disagrees with the
// index, sound chunks of other sizes from some frame on) is written as before. The bytes
// are pinned as the joiner wrote them before it copied inside the kernel.
TEST_F(JoinMjpeg, PiecesLaidOutAsTheJoinerWritesAreCopiedUnchanged) {
    SyntheticAvi a = CameraPiece(30, 40001);
    a.chunks[2 * 7].data.resize(300001, 0x3C); // larger than the output buffer
    std::string pa = piece("a.avi", a);
    SyntheticAvi b = CameraPiece(30, 60000);
    b.chunks[2 * 25 + 1].data.resize(1278); // sound runs two bytes behind from here
    std::vector<uint8_t> bytes = BuildAvi(b);
    std::vector<size_t> heads = ChunkHeaders(bytes);
    ASSERT_EQ(heads.size(), 60u);
    size_t odd = 0;
    while (b.chunks[2 * odd].data.size() % 2 == 0 || odd < 3)
        ++odd;
    bytes[heads[2 * odd] + 8 + b.chunks[2 * odd].data.size()] = 0xEE;   // a pad byte
    std::memcpy(&bytes[heads[2 * 11]], "00db", 4);                      // another video code
    bytes[heads[2 * 15 + 1] + 4] ^= 2;                                  // a sound size unlike the index's
    std::string pb = dir.Path("b.avi");
    WriteFile(pb, bytes);
    // A piece too short for a copy of its own, also mended.
    SyntheticAvi tail = CameraPiece(6, 1001);
    bytes = BuildAvi(tail);
    std::memcpy(&bytes[ChunkHeaders(bytes)[2 * 2]], "00db", 4);
    std::string pc = dir.Path("c.avi");
    WriteFile(pc, bytes);

    struct Case {
        double aStart, aEnd, bStart, bEnd;
        uint64_t hash;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0, 8164516189215221912ull},
        {0.4, 2.0, 0.24, 0.0, 6140059313677340345ull},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.aStart + c.bStart);
        join.clearFiles();
        ASSERT_EQ(join.addFile(pa, c.aStart, c.aEnd), noErr);
        ASSERT_EQ(join.addFile(pb, c.bStart, c.bEnd), noErr);
        ASSERT_EQ(join.addFile(pc, 0.0, 0.0), noErr);
        std::string out = dir.Path("joined.avi");
        ASSERT_EQ(join.joinFiles(out), noErr);
        EXPECT_EQ(HashWithoutDate(ReadBytes(out)), c.hash);
    }
}

// Camera pieces reach the output without passing through the output buffer: far fewer
// writes than buffer loads of their size.
TEST_F(JoinMjpeg, CameraPiecesGoOverInAFewCopies) {
    std::vector<std::string> pieces;
    for (int p = 0; p < 3; ++p)
        pieces.push_back(piece("p" + std::to_string(p) + ".avi", CameraPiece(200, 40000)));
    for (auto const& p : pieces)
        ASSERT_EQ(join.addFile(p, 0.0, 0.0), noErr);
    uint64_t before = WriteCalls();
    ASSERT_EQ(join.joinFiles(dir.Path("joined.avi")), noErr);
    uint64_t writes = WriteCalls() - before;
    // 24 MB through a 256 KiB buffer would take about 90 writes.
    EXPECT_LT(writes, 30u);
    EXPECT_EQ(FrameNumbers(ChunksOfJoined(ReadBytes(dir.Path("joined.avi")))).size(), 600u);
}

namespace {

// One "size, checksum" line per stored video frame of ffmpeg's framemd5 text.
std::vector<std::string> ChecksumLines(std::string const& text) {
    std::vector<std::string> sums;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // Stream, dts, pts and duration depend on the container's timing; size and hash do not.
        size_t comma = 0;
        for (int i = 0; i < 4 && comma != std::string::npos; ++i)
            comma = line.find(',', comma + 1);
        sums.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
    }
    return sums;
}

// One "size, checksum" line per stored video frame, as ffmpeg reads the file without decoding.
std::vector<std::string> VideoChecksums(std::string const& path) {
    return ChecksumLines(vardo::test::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy",
                                                  "-f", "framemd5", "-"})
                             .out);
}

// What one ffmpeg run reads of a joined file and its source: the complaints when it decodes
// the whole joined file (empty for a clean one) and both files' stored video frames.
struct JoinedReading {
    std::string decodeErrors;
    std::vector<std::string> joined, source;
};
JoinedReading ReadJoined(std::string const& joined, std::string const& source, std::string const& folder) {
    const std::string joinedSums = folder + "/joined.framemd5", sourceSums = folder + "/source.framemd5";
    auto r = vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", joined, "-i", source, "-map", "0", "-f",
                                      "null", "-", "-map", "0:v", "-c", "copy", "-f", "framemd5", joinedSums,
                                      "-map", "1:v", "-c", "copy", "-f", "framemd5", sourceSums});
    JoinedReading reading;
    reading.decodeErrors = r.ok() ? r.err : "status " + std::to_string(r.status) + ": " + r.err;
    reading.joined = ChecksumLines(vardo::test::ReadFile(joinedSums));
    reading.source = ChecksumLines(vardo::test::ReadFile(sourceSums));
    std::filesystem::remove(joinedSums);
    std::filesystem::remove(sourceSums);
    return reading;
}

size_t WorkFilesIn(std::string const& folder) {
    size_t n = 0;
    for (auto const& e : std::filesystem::directory_iterator(folder))
        n += e.path().filename().string()[0] == '.';
    return n;
}

} // namespace

// Pieces written by another program, whole and damaged, joined whole over an existing file:
// a join that answers 0 gives a file ffmpeg decodes without a complaint whose stored frames
// are the piece's (all of them for a whole piece, a leading run for a damaged one); any other
// answer leaves the old file as it was. Neither leaves a work file behind.
TEST_F(JoinMjpeg, OutsidePiecesJoinIntactOrAreRefusedCleanly) {
    if (!vardo::test::ToolInstalled("ffmpeg"))
        VARDO_MISSING_TOOL() << "ffmpeg is not installed";
    // Made once per build and copied after (the pieces come from generated sources only).
    auto make = [&](std::string const& name, std::string const& video, std::vector<std::string> tail) {
        std::vector<std::string> args{"-f", "lavfi", "-i", video};
        args.insert(args.end(), tail.begin(), tail.end());
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(args, dir.Path(name), &log)) << log;
        return dir.Path(name);
    };
    auto withSine = [](int rate, std::vector<std::string> rest) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate)};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    std::string base = make("base.avi", "testsrc=size=160x120:rate=15",
                            withSine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"}));
    std::vector<uint8_t> whole = ReadBytes(base);
    auto damaged = [&](std::string const& name, auto change) {
        std::vector<uint8_t> bytes = whole;
        change(bytes);
        WriteFile(dir.Path(name), bytes);
        return dir.Path(name);
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    size_t movi = 0;
    for (size_t i = 12; i + 12 <= whole.size() && !movi; ++i)
        if (le32(whole, i) == RIFFCode("LIST") && le32(whole, i + 8) == RIFFCode("movi"))
            movi = i;
    ASSERT_NE(movi, 0u);

    struct Case {
        std::string what, piece, original;
        bool mustJoin;
    } cases[] = {
        {"641x479", make("odd.avi", "testsrc=size=641x479:rate=15", withSine(8000, {"-frames:v", "3", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "", true},
        {"2x2", make("tiny.avi", "testsrc=size=2x2:rate=15", withSine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "", true},
        {"one frame", make("one.avi", "testsrc=size=160x120:rate=15", withSine(8000, {"-frames:v", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "", true},
        {"stereo 48 kHz at 30 fps", make("st48.avi", "testsrc=size=160x120:rate=30", withSine(48000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"})), "", true},
        {"8-bit 44.1 kHz", make("u8.avi", "testsrc=size=160x120:rate=30", withSine(44100, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_u8"})), "", true},
        {"dropped frames as empty chunks", make("vfr.avi", "testsrc=size=160x120:rate=30,select='not(mod(n\\,3))'", withSine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-fps_mode", "vfr"})), "", true},
        {"no sound", make("silent.avi", "testsrc=size=160x120:rate=15", {"-t", "1", "-c:v", "mjpeg"}), "", false},
        {"zero length", damaged("empty.avi", [](auto& b) { b.clear(); }), "", false},
        {"cut in half", damaged("half.avi", [](auto& b) { b.resize(b.size() / 2); }), base, false},
        {"cut inside the index", damaged("noend.avi", [](auto& b) { b.resize(b.size() - 10); }), base, false},
        {"RIFF size past the end", damaged("long.avi", [&](auto& b) { put32(b, 4, uint32_t(b.size() * 3)); }), base, false},
        {"movi size past the end", damaged("movi.avi", [&](auto& b) { put32(b, movi + 4, uint32_t(b.size() * 3)); }), base, false},
        {"junk chunk in movi, no index", damaged("junk.avi", [&](auto& b) {
             b = StripIdx1(b);
             std::vector<uint8_t> junk = {'J', 'U', 'N', 'K', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
             b.insert(b.begin() + long(movi + 12), junk.begin(), junk.end());
             put32(b, movi + 4, le32(b, movi + 4) + uint32_t(junk.size()));
             put32(b, 4, uint32_t(b.size() - 8));
         }), base, false},
    };
    std::string out = dir.Path("joined.avi");
    vardo::test::TempFolder sums;  // ffmpeg's checksums, away from the folder the join writes in
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(out, {7, 7, 7});
        join.clearFiles();
        SInt32 err = join.addFile(c.piece, 0.0, 0.0);
        if (err == noErr)
            err = join.joinFiles(out);
        EXPECT_EQ(WorkFilesIn(dir.path()), 0u);
        if (c.mustJoin) {
            EXPECT_EQ(err, noErr);
        }
        if (err != noErr) {
            EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{7, 7, 7}));
            continue;
        }
        const JoinedReading read = ReadJoined(out, c.original.empty() ? c.piece : c.original, sums.path());
        EXPECT_EQ(read.decodeErrors, "");
        const std::vector<std::string>& source = read.source;
        const std::vector<std::string>& joined = read.joined;
        ASSERT_FALSE(joined.empty());
        ASSERT_FALSE(source.empty());
        if (c.original.empty()) {
            EXPECT_EQ(joined, source);
        } else {
            ASSERT_LE(joined.size(), source.size());
            EXPECT_TRUE(std::equal(joined.begin(), joined.end(), source.begin()));
        }
    }
}

// Destinations a user may name: spaces and UTF-8, a 255-byte name, a path over a thousand
// bytes long, the piece itself, and one file joined into by two processes at once. Each ends
// as a whole file with the piece's frames, and no work file stays.
TEST_F(JoinMjpeg, AnyDestinationNameEndsWhole) {
    if (!vardo::test::ToolInstalled("ffmpeg"))
        VARDO_MISSING_TOOL() << "ffmpeg is not installed";
    std::string source = MakeFfmpegAvi(dir, "clip.avi", 1.0, 15);
    std::vector<std::string> frames = VideoChecksums(source);
    ASSERT_EQ(frames.size(), 15u);
    std::string deep = dir.path();
    for (int i = 0; i < 12; ++i)
        deep += "/" + std::string(100, char('a' + i));
    std::filesystem::create_directories(deep);
    std::string self = dir.Path("self.avi");
    std::filesystem::copy_file(source, self);
    struct Case {
        std::string what, out;
    } cases[] = {
        {"spaces and UTF-8", dir.Path("my clip \xc3\xa9t\xc3\xa9 \xe6\x98\xa0\xe7\x94\xbb.avi")},
        {"255-byte name", dir.Path(std::string(251, 'n') + ".avi")},
        {"long path", deep + "/joined.avi"},
        {"the piece itself", self},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        join.clearFiles();
        ASSERT_EQ(join.addFile(c.out == self ? self : source, 0.0, 0.0), noErr);
        ASSERT_EQ(join.joinFiles(c.out), noErr);
        EXPECT_EQ(VideoChecksums(c.out), frames);
        EXPECT_EQ(WorkFilesIn(std::filesystem::path(c.out).parent_path().string()), 0u);
    }

    std::string shared = dir.Path("shared.avi");
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            joinMjpeg other;
            _exit(other.addFile(source, 0.0, 0.0) == noErr && other.joinFiles(shared) == noErr ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(VideoChecksums(shared), frames);
    EXPECT_EQ(WorkFilesIn(dir.path()), 0u);
}

namespace {

// A motion-JPEG frame's head as a camera writes it, up to its scan (APP0 "AVI1", DQT, the
// Huffman tables when `tables`, SOF0, SOS), then `coded` bytes and EOI. Its tables segment
// starts 20 bytes in, after SOI and APP0.
std::vector<uint8_t> JpegFrame(bool tables, uint8_t fill, size_t coded) {
    std::vector<uint8_t> f = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, size_t body, uint8_t value) {
        f.insert(f.end(), {0xFF, marker, uint8_t((body + 2) >> 8), uint8_t(body + 2)});
        f.insert(f.end(), body, value);
    };
    segment(0xE0, 14, 'A');
    segment(0xDB, 65, 1);
    if (tables)
        segment(0xC4, 29, 2);
    segment(0xC0, 15, 8);
    segment(0xDA, 10, 0);
    f.insert(f.end(), coded, fill);
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

} // namespace

// A decoder keeps the last Huffman tables it met: in a join of frames with tables of their
// own and frames without, each frame without gets the standard tables after its APP0, and
// frames of one kind go over as they stand. What is not a JPEG frame is copied as it is.
TEST_F(JoinMjpeg, FramesWithoutTablesGetTheStandardOnesWhereTheJoinMixesBoth) {
    std::vector<uint8_t> const& standard = vardo::qt::imagedecode::StandardHuffmanTablesSegment();
    ASSERT_EQ(standard.size(), 420u);
    EXPECT_EQ(std::vector<uint8_t>(standard.begin(), standard.begin() + 5),
              (std::vector<uint8_t>{0xFF, 0xC4, 0x01, 0xA2, 0x00}));
    struct Case {
        const char* name;
        bool aTables, bTables;
    } cases[] = {
        {"all with tables", true, true},
        {"all without", false, false},
        {"with, then without", true, false},
        {"without, then with", false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mixed = c.aTables != c.bTables;
        std::vector<std::vector<uint8_t>> sources;
        auto make = [&](std::string const& name, bool tables) {
            SyntheticAvi s = RampAvi(5, 16, 1066);
            for (size_t f = 0; f < 5; ++f) {
                s.chunks[2 * f].data = JpegFrame(tables, uint8_t(f + 1), 100 + f);
                sources.push_back(s.chunks[2 * f].data);
            }
            s.chunks[2 * 3].data.assign(301, 0x11); // not a JPEG frame
            sources[sources.size() - 2] = s.chunks[2 * 3].data;
            return piece(name, s);
        };
        join.clearFiles();
        ASSERT_EQ(join.addFile(make("a.avi", c.aTables), 0.0, 0.0), noErr);
        ASSERT_EQ(join.addFile(make("b.avi", c.bTables), 0.0, 0.0), noErr);
        std::string out = dir.Path("joined.avi");
        ASSERT_EQ(join.joinFiles(out), noErr);
        std::vector<Written> frames;
        for (Written& w : ChunksOfJoined(ReadBytes(out)))
            if (w.code == RIFFCode("00dc"))
                frames.push_back(std::move(w));
        ASSERT_EQ(frames.size(), 10u);
        for (size_t f = 0; f < frames.size(); ++f) {
            std::vector<uint8_t> expected = sources[f];
            const bool tables = f < 5 ? c.aTables : c.bTables;
            if (mixed && !tables && f % 5 != 3)
                expected.insert(expected.begin() + 20, standard.begin(), standard.end());
            EXPECT_EQ(frames[f].data, expected) << "frame " << f;
            EXPECT_EQ(frames[f].size, expected.size()) << "frame " << f;
        }
    }
}
