/*
 * Checks how MjpegBlock reads AVI files: where it finds the chunks, which files it refuses, how it
 * limits a time range and how it works out the frame rate. The file tests write an AVI into a
 * temporary directory and call parseAVIFile, which fills the headers and fIndexArrays;
 * checkAVIFile then judges what was parsed. Tables flattens the index blocks into data positions
 * and sizes, which ExpectMatchesFfprobe compares with ffprobe's packets. ChunksOf and HeadersOf
 * turn a parsed file back into input for BuildOpenDML, so that the same chunks can be laid out
 * again over several RIFFs.
 */
#include "cineloom/engine/MjpegBlock.h"

#include "cineloom/engine/tests/support/AviFixtures.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <random>

using namespace avitest;

namespace {

// One chunk's data: pos is the file position of its first byte, past the 8-byte chunk header, and
// size leaves out any pad byte. The defaulted comparison lets whole vectors be compared.
struct Located {
    int64_t pos;
    int64_t size;
    bool operator==(Located const&) const = default;
};

// The reader's chunks, per stream, as data positions and sizes (ffprobe's packet positions).
void Tables(MjpegBlock const& b, std::vector<Located>& video, std::vector<Located>& audio) {
    // An offset counts from the 'movi' code, while the origin lies 4 bytes after that code. A
    // chunk's header is therefore at origin + offset - 4 and its data 8 bytes further, at origin +
    // offset + 4: the first chunk, with offset 4, has its data at origin + 8. A block without
    // video has an origin of all ones, which does no harm here because it has no entries to add to
    // it.
    for (auto const& block : b.fIndexArrays) {
        for (auto const& e : block.videoEntries)
            video.push_back({int64_t(block.videoOrigin + LE(e.dwChunkOffset) + 4), LE(e.dwChunkLength)});
        for (auto const& e : block.audioEntries)
            audio.push_back({int64_t(block.audioOrigin + LE(e.dwChunkOffset) + 4), LE(e.dwChunkLength)});
    }
}

// Stream 0 is taken as video and any other as audio, so the files passed in must have their video
// stream first. A failed ASSERT here leaves only this helper, and the calling test goes on.
void ExpectMatchesFfprobe(std::string const& path, MjpegBlock const& b) {
    std::vector<Located> video, audio, probedVideo, probedAudio;
    Tables(b, video, audio);
    for (auto const& p : FfprobePackets(path))
        (p.stream == 0 ? probedVideo : probedAudio).push_back({p.pos, p.size});
    // Without this, a probe that returned nothing would match a reader that found nothing.
    ASSERT_FALSE(probedVideo.empty());
    EXPECT_EQ(video, probedVideo);
    EXPECT_EQ(audio, probedAudio);
    EXPECT_EQ(b.fVideoFrameCount, probedVideo.size());
}

// Cuts the chunks' data out of the file at the positions the reader found, so b must have been
// parsed from this same path or from a file with the same layout.
std::vector<Chunk> ChunksOf(std::string const& path, MjpegBlock const& b) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<Located> video, audio;
    Tables(b, video, audio);
    std::vector<std::pair<int64_t, Chunk>> all;
    for (auto const& v : video)
        all.push_back({v.pos, Chunk{true, {bytes.begin() + v.pos, bytes.begin() + v.pos + v.size}}});
    for (auto const& a : audio)
        all.push_back({a.pos, Chunk{false, {bytes.begin() + a.pos, bytes.begin() + a.pos + a.size}}});
    // Tables lists the streams apart; sorting by file position brings back the interleaving of the
    // source file.
    std::sort(all.begin(), all.end(), [](auto const& x, auto const& y) { return x.first < y.first; });
    std::vector<Chunk> chunks;
    for (auto& c : all)
        chunks.push_back(std::move(c.second));
    return chunks;
}

// The parsed structures keep their fields in file byte order, which is why other code reads them
// through LE(), so their memory can be copied as it is. The five parts are matched to AviHeaders
// by position and must stay in this order.
AviHeaders HeadersOf(MjpegBlock const& b) {
    auto bytes = [](auto const& r) {
        auto p = reinterpret_cast<uint8_t const*>(&r);
        return std::vector<uint8_t>(p, p + sizeof r);
    };
    return {bytes(b.fMainHeader), bytes(b.fVideoStreamHeader), bytes(b.fBitmapInfo), bytes(b.fAudioStreamHeader),
            bytes(b.fPCMFormat)};
}

class MjpegBlockFiles : public ::testing::Test {
protected:
    TempDir dir;
};

} // namespace

TEST_F(MjpegBlockFiles, Idx1FileMatchesFfprobeAndStartsAtMoviPlusFour) {
    std::string path = MakeFfmpegAvi(dir, "cam.avi", 2.0, 15);
    MjpegBlock b(path);
    // checkAVIFile works on what the parse has stored, so the parse has to come first.
    ASSERT_EQ(b.parseAVIFile(), noErr);
    ASSERT_EQ(b.checkAVIFile(false), noErr);
    // A file with a single 'movi' list gives a single block, whose two streams share one origin.
    ASSERT_EQ(b.fIndexArrays.size(), 1u);
    EXPECT_EQ(b.fIndexArrays[0].videoOrigin, b.fIndexArrays[0].audioOrigin);
    // 2 seconds at 15 frames per second.
    EXPECT_EQ(b.fVideoFrameCount, 30u);
    ExpectMatchesFfprobe(path, b);

    // The first chunk the index lists sits at the 'movi' code + 4.
    UInt64 first = 0;
    // The parse leaves the file closed, so it has to be opened again before seeking.
    ASSERT_EQ(b.OpenForBufferedRead(MjpegBlock::kReadBufferSize), noErr);
    ASSERT_EQ(b.seekToFirstChunkInMoviList(first), noErr);
    b.Close();
    // Either stream may own the first chunk in the file, so the smaller of the two first offsets
    // is taken.
    uint32_t firstOffset = std::min(LE(b.fIndexArrays[0].videoEntries[0].dwChunkOffset),
                                    LE(b.fIndexArrays[0].audioEntries[0].dwChunkOffset));
    EXPECT_EQ(firstOffset, 4u);
    EXPECT_EQ(b.fIndexArrays[0].videoOrigin + firstOffset - 4, first);
}

TEST_F(MjpegBlockFiles, WithoutIndexTheMoviScanFindsTheSameChunksWithFlagsZero) {
    std::string path = MakeFfmpegAvi(dir, "cam.avi", 2.0, 15);
    std::string bare = dir.Path("bare.avi");
    // Taking out the index must not move the chunks, as the positions from both files are compared
    // below.
    WriteFile(bare, StripIdx1(ReadBytes(path)));
    MjpegBlock indexed(path), scanned(bare);
    ASSERT_EQ(indexed.parseAVIFile(), noErr);
    ASSERT_EQ(scanned.parseAVIFile(), noErr);
    ExpectMatchesFfprobe(bare, scanned);
    std::vector<Located> v1, a1, v2, a2;
    Tables(indexed, v1, a1);
    Tables(scanned, v2, a2);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(a1, a2);
    // The flags come from index entries, and a scan of the chunks has none to copy.
    for (auto const& e : scanned.fIndexArrays[0].videoEntries)
        EXPECT_EQ(LE(e.dwFlags), 0u);
}

TEST_F(MjpegBlockFiles, OddChunksArePaddedInTheScan) {
    SyntheticAvi s = RampAvi(3, 1001, 534);
    // With no index to give the offsets, the reader has to step from chunk to chunk and count the
    // pad bytes itself.
    s.withIdx1 = false;
    std::string path = dir.Path("odd.avi");
    WriteFile(path, BuildAvi(s));
    MjpegBlock b(path);
    ASSERT_EQ(b.parseAVIFile(), noErr);
    ExpectMatchesFfprobe(path, b);
    ASSERT_EQ(b.fIndexArrays[0].videoEntries.size(), 3u);
    // The first chunk starts at 4 and takes 8 header bytes plus 1001 data bytes padded to 1002, so
    // the audio chunk behind it starts at 1014. Without the pad byte the scan would look for it
    // one byte too early.
    EXPECT_EQ(LE(b.fIndexArrays[0].audioEntries[0].dwChunkOffset), 4u + 8 + 1002);
}

TEST_F(MjpegBlockFiles, OpenDMLWithThreeRiffsIsParsedInOnePass) {
    std::string path = MakeFfmpegAvi(dir, "cam.avi", 3.0, 15);
    MjpegBlock source(path);
    ASSERT_EQ(source.parseAVIFile(), noErr);
    std::string odml = dir.Path("odml.avi");
    // The chunks of an ordinary file are spread over three RIFFs, which must give three super
    // index entries and three blocks.
    WriteFile(odml, BuildOpenDML(HeadersOf(source), ChunksOf(path, source), 3));

    MjpegBlock b(odml);
    ASSERT_EQ(b.parseAVIFile(), noErr);
    EXPECT_EQ(b.fOpenDML, 1u);
    EXPECT_EQ(b.fHasSuperIndex, 1u);
    EXPECT_EQ(b.fVideoSuperIndex.size(), 3u);
    EXPECT_EQ(b.fIndexArrays.size(), 3u);
    EXPECT_EQ(b.checkAVIFile(false), noErr);
    ExpectMatchesFfprobe(odml, b);
}

TEST_F(MjpegBlockFiles, AudioIndexesBeyondTheVideoOnesGetBlocksWithoutVideo) {
    SyntheticAvi s = RampAvi(4, 100, 534);
    std::vector<Chunk> chunks = s.chunks;
    // Four more audio chunks make twelve in all, and the four that end up in the last RIFF are
    // these.
    for (int i = 0; i < 4; ++i)
        chunks.push_back(Chunk{false, std::vector<uint8_t>(534, 1)});
    std::string plain = dir.Path("plain.avi");
    WriteFile(plain, BuildAvi(s));
    MjpegBlock parsedPlain(plain);
    ASSERT_EQ(parsedPlain.parseAVIFile(), noErr);
    std::string odml = dir.Path("odml.avi");
    WriteFile(odml, BuildOpenDML(HeadersOf(parsedPlain), chunks, 3)); // the third RIFF holds audio only

    MjpegBlock b(odml);
    ASSERT_EQ(b.parseAVIFile(), noErr);
    ASSERT_EQ(b.fIndexArrays.size(), 3u);
    // All ones marks a block without video. Code that uses videoOrigin has to look at videoEntries
    // first, since adding an offset to this value wraps around.
    EXPECT_EQ(b.fIndexArrays[2].videoOrigin, ~UInt64(0));
    EXPECT_TRUE(b.fIndexArrays[2].videoEntries.empty());
    EXPECT_EQ(b.fIndexArrays[2].audioEntries.size(), 4u);
    ExpectMatchesFfprobe(odml, b);
}

TEST_F(MjpegBlockFiles, ForeignIndexEntriesAndVideoOnlyFilesAreRefused) {
    struct Case {
        char const* name;
        std::vector<uint32_t> foreign;
        bool audioStream;
        SInt32 expected;
    } cases[] = {
        {"02wb", {RIFFCode("02wb")}, true, 1000},
        {"ix00", {RIFFCode("ix00")}, true, 1000},
        {"plain", {}, true, noErr},
        {"video only", {}, false, 1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticAvi s = RampAvi(2, 100, 534);
        s.foreignIndexCodes = c.foreign;
        s.withAudioStream = c.audioStream;
        std::string path = dir.Path("f.avi");
        WriteFile(path, BuildAvi(s));
        // Each round needs a new MjpegBlock, as one that has been parsed does not read the file
        // again.
        MjpegBlock b(path);
        EXPECT_EQ(b.parseAVIFile(), c.expected);
        // A refused file must not count as parsed, and the file is closed after success and
        // failure alike.
        EXPECT_EQ(b.fParsed, c.expected == noErr ? 1u : 0u);
        EXPECT_FALSE(b.IsOpen());
    }
}

TEST_F(MjpegBlockFiles, AcceptanceChecks) {
    struct Case {
        char const* name;
        // Changes one RampAvi file before it is built; lambdas without captures convert to this
        // plain function pointer.
        void (*change)(SyntheticAvi&);
        // When set, the audio format is not judged: the file that is refused as not PCM passes as
        // video only.
        bool videoOnly;
        SInt32 expected;
    } cases[] = {
        {"camera file", [](SyntheticAvi&) {}, false, noErr},
        {"48000 Hz", [](SyntheticAvi& s) { s.sampleRate = 48000; }, false, noErr},
        {"8000 Hz", [](SyntheticAvi& s) { s.sampleRate = 8000; }, false, noErr},
        {"48001 Hz", [](SyntheticAvi& s) { s.sampleRate = 48001; }, false, 1000},
        {"7999 Hz", [](SyntheticAvi& s) { s.sampleRate = 7999; }, false, 1000},
        {"16-bit stereo align 2", [](SyntheticAvi& s) { s.channels = 2, s.blockAlign = 2; }, false, 1000},
        {"16-bit stereo", [](SyntheticAvi& s) { s.channels = 2; }, false, noErr},
        {"three channels", [](SyntheticAvi& s) { s.channels = 3; }, false, 1000},
        {"12-bit", [](SyntheticAvi& s) { s.bits = 12; }, false, 1000},
        {"wrong average", [](SyntheticAvi& s) { s.avgBytes = 1234; }, false, 1000},
        {"not PCM", [](SyntheticAvi& s) { s.formatTag = 0x55; }, false, 1000},
        {"not PCM, video only", [](SyntheticAvi& s) { s.formatTag = 0x55; }, true, noErr},
        {"codec mjpx", [](SyntheticAvi& s) { s.handler = RIFFCode("mjpx"); }, false, noErr},
        {"codec mjpg", [](SyntheticAvi& s) { s.handler = RIFFCode("mjpg"); }, false, noErr},
        {"codec H264", [](SyntheticAvi& s) { s.handler = RIFFCode("H264"); }, false, 1000},
        {"zero scale", [](SyntheticAvi& s) { s.microSecPerFrame = 1000, s.scale = 0; }, false, 1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticAvi s = RampAvi(3, 100, 534);
        c.change(s);
        std::string path = dir.Path("a.avi");
        WriteFile(path, BuildAvi(s));
        MjpegBlock b(path);
        // The parse accepts all of these files; refusing a format is left to checkAVIFile. The
        // sample rate limits are inclusive, 8000 and 48000 pass while 7999 and 48001 fail, and
        // 16-bit stereo needs 2 * 2 = 4 bytes per block, so an alignment of 2 is refused.
        ASSERT_EQ(b.parseAVIFile(), noErr);
        EXPECT_EQ(b.checkAVIFile(c.videoOnly), c.expected);
    }
}

TEST_F(MjpegBlockFiles, RangeIsCheckedAgainstTheFramesAndClamped) {
    SyntheticAvi s = RampAvi(150, 10, 534); // 10 s at 15 frames per second
    std::string path = dir.Path("ten.avi");
    WriteFile(path, BuildAvi(s));
    // An end of 0 means up to the end of the file. With 10 seconds of video, an end of 12 is
    // turned into 0 and an end of 5 is kept, while a start of 10 or more leaves no frame and is
    // refused.
    struct Case {
        double start, end;
        SInt32 expected;
        double endAfter;
    } cases[] = {{0, 0, noErr, 0}, {10.0, 0, paramErr, 0}, {2.0, 12.0, noErr, 0}, {2.0, 5.0, noErr, 5.0},
                 {11.0, 0, paramErr, 0}};
    for (auto const& c : cases) {
        MjpegBlock b(path);
        // SetTime accepts even a start of 11, because the length is not known before the parse;
        // checkAVIFile makes that comparison.
        ASSERT_EQ(b.SetTime(c.start, c.end), noErr);
        ASSERT_EQ(b.parseAVIFile(), noErr);
        EXPECT_EQ(b.checkAVIFile(false), c.expected) << c.start << " " << c.end;
        if (c.expected == noErr) {
            EXPECT_EQ(b.fStartTime, c.start);
            EXPECT_EQ(b.fEndTime, c.endAfter);
        }
    }
}

TEST(MjpegBlock, SetTimeRefusesRangesOutOfOrder) {
    // The missing file only sets LastError; the object can still be used for work that needs no
    // file.
    MjpegBlock b("/nonexistent/x.avi");
    EXPECT_EQ(b.LastError(), fnfErr);
    // An end of 0 is open, so {1, 0} is accepted. Any other end has to lie after the start, which
    // refuses {1, 1} as well as {2, 1}.
    struct Case {
        double start, end;
        SInt32 expected;
    } cases[] = {{0, 0, noErr}, {1, 0, noErr}, {1, 2, noErr}, {-1, 0, paramErr}, {0, -1, paramErr},
                 {2, 1, paramErr}, {1, 1, paramErr}};
    for (auto const& c : cases)
        EXPECT_EQ(b.SetTime(c.start, c.end), c.expected) << c.start << " " << c.end;
    // The first argument is the number of units per second: 300 / 600 = 0.5 and 1200 / 600 = 2.0.
    // A scale of 0 cannot be divided by and is refused.
    EXPECT_EQ(b.SetTime(600L, 300L, 1200L), noErr);
    EXPECT_DOUBLE_EQ(b.fStartTime, 0.5);
    EXPECT_DOUBLE_EQ(b.fEndTime, 2.0);
    EXPECT_EQ(b.SetTime(0L, 0L, 0L), paramErr);
    EXPECT_EQ(b.SetTime(600L, -1L, 0L), paramErr);
}

TEST(MjpegBlock, FrameRates) {
    // The frame period can override rate and scale: 66733 gives 15000/1001, about 14.985, though
    // the stream header says 30/1. The whole rate is not cut down, so 12.5 becomes 13 and 59.94
    // becomes 60.
    struct Case {
        uint32_t micro, rate, scale;
        double fps;
        uint32_t whole;
    } cases[] = {
        {16683, 1, 1, 59.94005994005994, 60}, {33333, 1, 1, 30, 30}, {66666, 1, 1, 15, 15},
        {66733, 30, 1, 14.985014985014985, 15}, {80000, 1, 1, 12.5, 13}, {33367, 30000, 1001, 30000.0 / 1001, 30},
        {40000, 25, 1, 25, 25},
    };
    for (auto const& c : cases) {
        MjpegBlock b("/nonexistent/x.avi");
        SetLE(b.fMainHeader.dwMicroSecPerFrame, c.micro);
        SetLE(b.fVideoStreamHeader.dwRate, c.rate);
        SetLE(b.fVideoStreamHeader.dwScale, c.scale);
        // The comparison is exact, so the rate has to come from the right fraction: 16683 must
        // give 60000/1001, while 1000000/16683 would be about 59.9413.
        EXPECT_EQ(b.getActualVideoFramesPerSecond(), c.fps) << c.micro;
        EXPECT_EQ(MjpegBlock::getMaxVideoFramesPerSecond(c.rate, c.scale, c.micro), c.whole) << c.micro;
    }
    // A scale of 0 with a period of 1234 yields no rate, and the answer is 0 instead of a division
    // by zero.
    EXPECT_EQ(MjpegBlock::getMaxVideoFramesPerSecond(30, 0, 1234), 0u);
}

TEST_F(MjpegBlockFiles, ASecondParseDoesNotReadTheFile) {
    std::string path = dir.Path("p.avi");
    WriteFile(path, BuildAvi(RampAvi(2, 100, 534)));
    MjpegBlock b(path);
    ASSERT_EQ(b.parseAVIFile(), noErr);
    // With the file gone, the second parse can only succeed from what the first one kept. The
    // count must stay 2 and not grow to 4.
    std::remove(path.c_str());
    EXPECT_EQ(b.parseAVIFile(), noErr);
    EXPECT_EQ(b.fVideoFrameCount, 2u);
}

// Every cut and a few thousand flipped bytes of a real file: the reader answers a code
// and never reads outside its buffers (the sanitizers watch) or hangs.
TEST_F(MjpegBlockFiles, TruncatedAndDamagedFilesNeverCrash) {
    std::string path = MakeFfmpegAvi(dir, "cam.avi", 0.5, 15);
    std::vector<uint8_t> good = ReadBytes(path);
    MjpegBlock source(path);
    ASSERT_EQ(source.parseAVIFile(), noErr);
    std::vector<uint8_t> odml = BuildOpenDML(HeadersOf(source), ChunksOf(path, source), 2);
    std::string work = dir.Path("damaged.avi");
    for (auto const* original : {&good, &odml}) {
        // Starts with an empty file and tries about 200 lengths, all shorter than the whole file.
        for (size_t cut = 0; cut < original->size(); cut += std::max<size_t>(1, original->size() / 200)) {
            WriteFile(work, std::vector<uint8_t>(original->begin(), original->begin() + long(cut)));
            MjpegBlock b(work);
            // A shortened file may still parse, but then checkAVIFile has to refuse it. The ||
            // runs that check only after a successful parse.
            EXPECT_TRUE(b.parseAVIFile() != noErr || b.checkAVIFile(false) != noErr) << cut;
        }
        // The fixed seed gives the same damage in every run, so a failure can be repeated.
        std::mt19937 random(7);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = *original;
            for (int i = 0; i < 8; ++i)
                bytes[random() % std::min<size_t>(bytes.size(), 4096)] = uint8_t(random());
            WriteFile(work, bytes);
            MjpegBlock b(work);
            if (b.parseAVIFile() == noErr)
                b.checkAVIFile(false);
        }
    }
}

TEST_F(MjpegBlockFiles, HostileCountsAreRefusedWithoutHugeTables) {
    SyntheticAvi s = RampAvi(2, 100, 534);
    std::vector<uint8_t> bytes = BuildAvi(s);
    // The 'idx1' claims far more entries than the file holds.
    size_t idx1 = bytes.size() - (8 + 16 * 4);
    // The index is the last chunk: an 8-byte header and four entries of 16 bytes, one for each
    // video and audio chunk of the two frames. This makes sure that the computed place is right
    // before a byte is changed there.
    ASSERT_EQ(std::memcmp(&bytes[idx1], "idx1", 4), 0);
    // The highest byte of the little-endian size: 64 becomes 0x7F000040, a claim of 133169156
    // entries in place of 4.
    bytes[idx1 + 7] = 0x7F;
    std::string path = dir.Path("h.avi");
    WriteFile(path, bytes);
    MjpegBlock b(path);
    EXPECT_EQ(b.parseAVIFile(), 1000);
}
