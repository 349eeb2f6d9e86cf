/*
 * Drives COpenDMLAVIFile and DataWriter with fake frame sources, sound sources and write targets,
 * then checks the bytes that come out. Settings atoms are read into a COpenDMLAtom, the movie file
 * pulls frames and sound from the fakes, and a DataWriter passes the chunks to a target kept in
 * memory, merely counted, or on disk. The header area is filled in after the media data, so a
 * failed export is recognised by zeros where "RIFF" would be. Later tests cover sound chunk sizes,
 * the size limit, failures and early ends, and one has ffprobe and ffmpeg read real files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "clipwright/src/OpenDMLAVIFile.h"
#include "clipwright/src/OpenDMLMJPEG.h"
#include "clipwright/tests/support/TestSupport.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

// Keeps every byte written (for small files).
class MemoryTarget : public DataHandlerWriteTarget {
public:
    OSErr OpenForWrite() override { return noErr; }
    OSErr CloseForWrite() override {
        ++closes;
        return noErr;
    }
    OSErr Write64(const void* data, SInt64 offset, long size) override {
        // The check comes before the count, so failAfter = 4 lets four writes through and fails
        // the fifth and later ones with ioErr. A refused write leaves both the bytes and the count
        // alone.
        if (failAfter >= 0 && writes >= failAfter)
            return ioErr;
        ++writes;
        // The vector only ever grows: a write back into earlier data, such as the header, must not
        // cut off what follows it.
        if (bytes.size() < size_t(offset + size))
            bytes.resize(size_t(offset + size));
        std::memcpy(bytes.data() + offset, data, size_t(size));
        return noErr;
    }
    std::vector<UInt8> bytes;
    long writes = 0;
    // Number of writes to accept before failing; negative means never fail.
    long failAfter = -1;
    long closes = 0;
};

// Runs out of memory on its second frame.
class ExhaustedFrames : public FrameSource {
public:
    OSErr GetFrame(TimeValue, Ptr* data, long* size) override {
        if (++calls > 1)
            throw std::bad_alloc();
        *size = 4;
        *data = NewPtrClear(4);
        return noErr;
    }
    TimeScale GetTimeScale() const override { return 600; }
    int calls = 0;
};

// Counts bytes and keeps only the header area and the index, so a 1 GiB export writes nothing.
class CountingTarget : public DataHandlerWriteTarget {
public:
    OSErr OpenForWrite() override { return noErr; }
    OSErr CloseForWrite() override { return noErr; }
    OSErr Write64(const void* data, SInt64 offset, long size) override {
        furthest = std::max(furthest, offset + size);
        written += size;
        // Only the part of a write that falls below offset 4096 is kept. A write of 100 bytes at
        // 4050 stores 46 of them; one starting at 4096 or later stores none.
        if (offset < 4096) {
            if (head.size() < size_t(std::min<SInt64>(offset + size, 4096)))
                head.resize(size_t(std::min<SInt64>(offset + size, 4096)));
            std::memcpy(head.data() + offset, data, size_t(std::min<SInt64>(size, 4096 - offset)));
        }
        // The index is captured in two steps: a write that begins with "idx1" fixes its position,
        // and the write starting exactly 8 bytes later, past the id and size, is taken as the
        // entries. This needs the entries to arrive as one separate write, so the tests using this
        // target give the DataWriter a capacity of 0.
        if (size >= 8 && std::memcmp(data, "idx1", 4) == 0)
            indexAt = offset;
        if (indexAt >= 0 && offset == indexAt + 8)
            index.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
        return noErr;
    }
    // furthest is the end of the file as written, while written adds up every byte sent, so
    // rewritten areas count twice. indexAt stays -1 until an index header has been seen.
    SInt64 furthest = 0, written = 0, indexAt = -1;
    std::vector<UInt8> head, index;
};

// Frames of given sizes, each filled with its number.
class ListFrames : public FrameSource {
public:
    ListFrames(std::vector<long> sizes, TimeScale scale) : sizes_(std::move(sizes)), scale_(scale) {}
    // Once the list is used up, the source signals its end with a null pointer, size 0 and noErr,
    // not with an error code. Otherwise each call allocates a new block and keeps no pointer to
    // it, so disposing of it is up to the caller.
    OSErr GetFrame(TimeValue t, Ptr* data, long* size) override {
        // Recorded before the end check, so a request made after the last frame shows up here too.
        times.push_back(t);
        if (next_ >= sizes_.size()) {
            *data = nullptr;
            *size = 0;
            return noErr;
        }
        *size = sizes_[next_];
        *data = NewPtr(*size);
        std::memset(*data, int(0xA0 + next_), size_t(*size));
        ++next_;
        return noErr;
    }
    TimeScale GetTimeScale() const override { return scale_; }
    std::vector<TimeValue> times;

private:
    std::vector<long> sizes_;
    size_t next_ = 0;
    TimeScale scale_;
};

// The same frame size forever.
class SameFrames : public FrameSource {
public:
    explicit SameFrames(long size) : size_(size) {}
    // The block is not filled in, since the test using it looks only at sizes and positions.
    OSErr GetFrame(TimeValue, Ptr* data, long* size) override {
        *size = size_;
        *data = NewPtr(size_);
        return *data ? noErr : memFullErr;
    }
    TimeScale GetTimeScale() const override { return 600; }

private:
    long size_;
};

// Real frames of a moving picture.
class PictureFrames : public FrameSource {
public:
    // The picture is made once here, so each GetFrame compresses the same pixels whatever time is
    // asked for. The world belongs to this object and is disposed of with it.
    PictureFrames(const COpenDMLAtom& settings, short w, short h) : builder_(settings) {
        world_ = MakePicture(32, w, h);
    }
    ~PictureFrames() override { DisposeGWorld(world_); }
    OSErr GetFrame(TimeValue, Ptr* data, long* size) override {
        return builder_.CreateOpenDMLMJPEG(GetGWorldPixMap(world_), data, size);
    }
    TimeScale GetTimeScale() const override { return 600; }

private:
    COpenDMLMJPEG builder_;
    GWorldPtr world_ = nullptr;
};

// Hands out 0, 1, 2 ... 255, 0 ... without restarting between reads, so a skipped or repeated
// stretch of sound shows up as a jump in the bytes. After a first chunk of 735 bytes the next one
// starts with 735 mod 256 = 223.
class CountingAudio : public AudioSource {
public:
    OSErr Read(void* buffer, long size) override {
        auto* p = static_cast<UInt8*>(buffer);
        for (long i = 0; i < size; ++i)
            p[i] = UInt8(next_++);
        return noErr;
    }

private:
    UInt32 next_ = 0;
};

// Neither helper checks its range: the caller must pass an offset whose bytes lie inside the
// vector.
UInt32 LE32(const std::vector<UInt8>& b, size_t at) { return endian::ReadLE32(b.data() + at); }
// The length is given explicitly so that zero bytes stay in the string; the date and ISFT checks
// compare their trailing NUL as well.
std::string Text(const std::vector<UInt8>& b, size_t at, size_t n = 4) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// The IDIT text is a calendar time, so the expected string holds only in a fixed zone. tzset makes
// the C library take up the changed variable.
struct UTCZone {
    UTCZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Pins each header field and chunk of a three-frame file to its exact offset. The offsets build on
// one another: a change in the length of any header chunk moves everything after it up to the JUNK
// filler, which absorbs the difference.
TEST(AVIWriter, GoldenLayoutOfATinyExport) {
    UTCZone utc;
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 11024, 8, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    // Odd, even and odd sizes, so that chunks both with and without a pad byte occur. The largest,
    // 8, is what the header's buffer and data rate fields are derived from.
    ListFrames frames({5, 8, 7}, 600);
    CountingAudio audio;
    COpenDMLAVIFile file(reader, &frames, &audio);
    MemoryTarget target;
    DataWriter writer(&target, 0);
    // 120 units at 600 per second are 0.2 s, or three frames of 40 units at 15 per second. The
    // creation time is two days, one hour, one minute and one second after the 1970 epoch.
    ASSERT_EQ(file.WriteDMLAVIFile(writer, 0, 120, {}, 86400 * 2 + 3661), noErr);
    const std::vector<UInt8>& b = target.bytes;
    EXPECT_EQ(frames.times, (std::vector<TimeValue>{0, 40, 80}));

    // Header area.
    EXPECT_EQ(Text(b, 0), "RIFF");
    EXPECT_EQ(LE32(b, 4), b.size() - 8);
    EXPECT_EQ(Text(b, 8), "AVI ");
    EXPECT_EQ(Text(b, 12), "LIST");
    // The list runs from "hdrl" at 20 up to 346, so it takes in the IDIT chunk, while the INFO
    // list stands outside it.
    EXPECT_EQ(LE32(b, 16), 326u);
    EXPECT_EQ(Text(b, 20), "hdrl");
    EXPECT_EQ(Text(b, 24), "avih");
    EXPECT_EQ(LE32(b, 28), 56u);
    // 1000000 / 15 = 66666.67, cut off rather than rounded.
    EXPECT_EQ(LE32(b, 32), 66666u);                 // microseconds per frame
    // Largest frame times frame rate plus one second of sound: 8 x 15 + 11024 = 11144.
    EXPECT_EQ(LE32(b, 36), 8u * 15 + 11024);        // max bytes per second
    EXPECT_EQ(LE32(b, 32 + 16), 3u);                // total frames
    // One largest frame plus a whole second of sound, 11032 bytes, although each sound chunk here
    // holds only 735.
    EXPECT_EQ(LE32(b, 32 + 28), 8u + 11024);        // suggested buffer
    EXPECT_EQ(Text(b, 88), "LIST");
    EXPECT_EQ(LE32(b, 92), 116u);
    EXPECT_EQ(Text(b, 96), "strl");
    EXPECT_EQ(Text(b, 100), "strh");
    EXPECT_EQ(Text(b, 108), "vids");
    EXPECT_EQ(LE32(b, 108 + 32), 3u);               // video length
    EXPECT_EQ(LE32(b, 108 + 36), 8u);               // largest frame
    EXPECT_EQ(Text(b, 164), "strf");
    EXPECT_EQ(LE32(b, 168), 40u);
    EXPECT_EQ(Text(b, 172 + 16), "MJPG");
    EXPECT_EQ(Text(b, 212), "LIST");
    EXPECT_EQ(LE32(b, 216), 92u);
    EXPECT_EQ(Text(b, 232), "auds");
    // 11024 / 15 = 734.93, rounded to 735 samples a frame; at 8 bits mono a sample is one byte.
    EXPECT_EQ(LE32(b, 232 + 32), 3u * 735);         // audio samples
    EXPECT_EQ(Text(b, 288), "strf");
    EXPECT_EQ(endian::ReadLE16(b.data() + 296), 1);
    EXPECT_EQ(LE32(b, 300), 11024u);
    EXPECT_EQ(Text(b, 312), "IDIT");
    // 24 characters of date and time, a newline and a NUL.
    EXPECT_EQ(LE32(b, 316), 26u);
    EXPECT_EQ(Text(b, 320, 26), std::string("Sat Jan  3 01:01:01 1970\n\0", 26));
    EXPECT_EQ(Text(b, 346), "LIST");
    EXPECT_EQ(LE32(b, 350), 36u);
    EXPECT_EQ(Text(b, 354), "INFO");
    EXPECT_EQ(Text(b, 358), "ISFT");
    EXPECT_EQ(LE32(b, 362), 24u);
    EXPECT_EQ(Text(b, 366, 24), std::string("ClipwrightExporter1.4.0\0", 24));
    EXPECT_EQ(Text(b, 390), "JUNK");
    // The filler's data starts at 398, and 398 + 1650 = 2048, where the movi list must begin.
    EXPECT_EQ(LE32(b, 394), 1650u);
    for (size_t i = 398; i < 2048; ++i)
        ASSERT_EQ(b[i], 0) << i;

    // movi list: chunks with pad bytes.
    EXPECT_EQ(Text(b, 2048), "LIST");
    EXPECT_EQ(Text(b, 2056), "movi");
    // Expected chunks in file order: each frame is followed by its own sound. Flag 0x10 marks a
    // key frame in idx1, which every motion-JPEG frame is; sound chunks carry 0.
    struct Chunk {
        const char* id;
        UInt32 size;
        UInt32 flags;
    } chunks[] = {{"00dc", 5, 0x10}, {"01wb", 735, 0}, {"00dc", 8, 0x10},
                  {"01wb", 735, 0},  {"00dc", 7, 0x10}, {"01wb", 735, 0}};
    size_t at = 2060;
    std::vector<UInt32> offsets;
    for (const Chunk& c : chunks) {
        // Index offsets count from the "movi" id at 2056, not from the start of the file, so the
        // first chunk at 2060 has offset 4.
        offsets.push_back(UInt32(at - 2056));
        EXPECT_EQ(Text(b, at), c.id) << at;
        EXPECT_EQ(LE32(b, at + 4), c.size) << at;
        at += 8 + c.size;
        if (c.size & 1) {
            EXPECT_EQ(b[at], 0) << "pad byte at " << at;
            ++at;
        }
    }
    EXPECT_EQ(offsets[0], 4u);
    EXPECT_EQ(offsets[1], 4u + 8 + 5 + 1);  // the pad counts for the offset, not the size
    EXPECT_EQ(LE32(b, 2052), at - 2056);    // movi size
    // Audio bytes run on across chunks.
    EXPECT_EQ(b[2060 + 14 + 8], 0);
    EXPECT_EQ(b[2060 + 14 + 8 + 1], 1);

    // idx1.
    EXPECT_EQ(Text(b, at), "idx1");
    EXPECT_EQ(LE32(b, at + 4), 6u * 16);
    for (size_t i = 0; i < 6; ++i) {
        const size_t e = at + 8 + i * 16;
        EXPECT_EQ(Text(b, e), chunks[i].id);
        EXPECT_EQ(LE32(b, e + 4), chunks[i].flags);
        EXPECT_EQ(LE32(b, e + 8), offsets[i]);
        EXPECT_EQ(LE32(b, e + 12), chunks[i].size);
    }
    // Six entries of 16 bytes end the file; nothing may follow the index.
    EXPECT_EQ(b.size(), at + 8 + 96);
    QTDisposeAtomContainer(settings);
}

// With the JUNK setting at 0 the movi list starts at 384 instead of 2048. The ISFT text starts at
// 366, so at most 18 bytes fit; the 16 used here end at 382 and leave the two zero bytes checked
// below.
TEST(AVIWriter, WithoutJunkTheHeaderAreaIs384Bytes) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    const UInt8 noJunk = 0;
    ASSERT_EQ(WriteSettingsAtom(settings, kODMLAtom, kJUNKAtom, &noJunk, 1), noErr);
    ASSERT_EQ(WriteSettingsAtom(settings, kODMLAtom, kISFTAtom, "Sixteen chars!!!", 16), noErr);
    COpenDMLAtom reader;
    reader.initialize(settings);
    ListFrames frames({4}, 600);
    COpenDMLAVIFile file(reader, &frames, nullptr);
    MemoryTarget target;
    DataWriter writer(&target, 0);
    ASSERT_EQ(file.WriteDMLAVIFile(writer, 0, 40, {}, 0), noErr);
    EXPECT_EQ(Text(target.bytes, 384), "LIST");
    EXPECT_EQ(Text(target.bytes, 392), "movi");
    EXPECT_EQ(LE32(target.bytes, 362), 16u);
    for (size_t i = 382; i < 384; ++i)
        EXPECT_EQ(target.bytes[i], 0);
    // 16-bit silence without a sound source.
    EXPECT_EQ(Text(target.bytes, 396 + 12), "01wb");
    // 22050 / 15 = 1470 samples of two bytes. The first frame takes 8 + 4 bytes from 396 on, which
    // puts the sound chunk at 408.
    EXPECT_EQ(LE32(target.bytes, 396 + 16), 2940u);
    EXPECT_EQ(target.bytes[396 + 20], 0);
    QTDisposeAtomContainer(settings);
}

// Each case spoils one aspect of otherwise valid settings and expects paramErr with no write at
// all, so a bad setting never leaves a partly written file behind.
TEST(AVIWriter, SettingsThatCannotMakeAValidFileAreRefusedBeforeWriting) {
    struct Case {
        const char* what;
        std::function<void(QTAtomContainer)> spoil;
    } cases[] = {
        {"rate 0",
         [](QTAtomContainer c) {
             const UInt8 tprl[12] = {};
             WriteSettingsAtom(c, kVideAtom, kTprlAtom, tprl, 12);
         }},
        {"640x640",
         [](QTAtomContainer c) {
             // A big-endian Fixed: 0x0280 is 640 and the fraction is zero. The same four bytes
             // serve for height and width.
             const UInt8 w[4] = {0x02, 0x80, 0, 0};
             WriteSettingsAtom(c, kVideAtom, kHegtAtom, w, 4);
             WriteSettingsAtom(c, kVideAtom, kWdthAtom, w, 4);
         }},
        {"ISFT too long for 384 bytes",
         [](QTAtomContainer c) {
             const UInt8 zero = 0;
             WriteSettingsAtom(c, kODMLAtom, kJUNKAtom, &zero, 1);
             // 366 + 23 = 389, past the 384 bytes available without JUNK.
             WriteSettingsAtom(c, kODMLAtom, kISFTAtom, "ClipwrightExporter1.4.0", 23);
         }},
        {"ISFT too long for 2048 bytes",
         [](QTAtomContainer c) {
             // 366 + 1680 = 2046, which leaves two bytes before 2048, fewer than the 8 a JUNK
             // chunk header takes.
             std::vector<char> text(1680, 'x');
             WriteSettingsAtom(c, kODMLAtom, kISFTAtom, text.data(), long(text.size()));
         }},
        {"sample rate 0",
         [](QTAtomContainer c) {
             const UInt8 rate[4] = {};
             WriteSettingsAtom(c, kSounAtom, kSsrtAtom, rate, 4);
         }},
        {"Huffman tables under a marker that is neither APP2 nor DHT",
         [](QTAtomContainer c) {
             // 0xFFD9 is the JPEG end-of-image marker, a well-formed marker but not one that may
             // carry tables.
             const UInt8 marker[2] = {0xFF, 0xD9};
             WriteSettingsAtom(c, kMJPGAtom, kDHTAtom, marker, 2);
         }},
        {"no channels",
         [](QTAtomContainer c) {
             // The current format is read back first, so that only the channel count differs from
             // a valid one.
             pcmwaveformat_tag f{};
             COpenDMLAtom r;
             r.initialize(c);
             r.getAStF(&f);
             f.nChannels = 0;
             WriteSettingsAtom(c, kODMLAtom, kAStFAtom, &f, sizeof f);
         }},
    };
    for (const Case& c : cases) {
        QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
        c.spoil(settings);
        COpenDMLAtom reader;
        reader.initialize(settings);
        ListFrames frames({4, 4}, 600);
        COpenDMLAVIFile file(reader, &frames, nullptr);
        MemoryTarget target;
        DataWriter writer(&target, 0);
        EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 80, {}, 0), paramErr) << c.what;
        EXPECT_EQ(target.writes, 0) << c.what;
        QTDisposeAtomContainer(settings);
    }
}

TEST(AVIWriter, AudioChunkSizesFollowTheFrameRate) {
    const AudioChunkRule at15(22050, 2, kRate15);
    for (SInt64 k = 0; k < 300; ++k)
        ASSERT_EQ(at15.BytesForFrame(k), 2940) << k;
    // A frame lasts 22050 x 1001 / 15000 = 1471.47 samples. Each chunk is the difference of two
    // rounded running totals: 1471, 2943, 4414, 5886 give 1471, 1472, 1471, 1472. Rounding each
    // chunk by itself would give 1471 every time and let the sound drift behind the picture.
    const AudioChunkRule at14985(22050, 2, kRate14_985);
    const long first[] = {1471, 1472, 1471, 1472, 1471, 1472};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(at14985.BytesForFrame(k) / 2, first[k]) << k;
    SInt64 samples = 0;
    for (SInt64 k = 0; k < 100000; ++k) {
        const long n = at14985.BytesForFrame(k) / 2;
        ASSERT_TRUE(n == 1471 || n == 1472) << k;
        samples += n;
        // T(k + 1) stays within half a sample of (k + 1) x 1001 / 15000 s.
        ASSERT_LE(std::fabs(double(samples) - 22050.0 * double(k + 1) * 1001 / 15000), 0.5) << k;
    }
    // Stereo 16-bit at 44100 and 8-bit at 11024 keep whole sample frames.
    EXPECT_EQ(AudioChunkRule(44100, 4, kRate30).BytesForFrame(7), 1470 * 4);
    // 11024 / 10 = 1102.4, rounded down to 1102.
    EXPECT_EQ(AudioChunkRule(11024, 1, kRate10).BytesForFrame(0), 1102);
}

TEST(AVIWriter, TenSecondsAt15FramesPerSecond) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    ListFrames frames(std::vector<long>(150, 12), 600);
    COpenDMLAVIFile file(reader, &frames, nullptr);
    CountingTarget target;
    DataWriter writer(&target, 0);
    ASSERT_EQ(file.WriteDMLAVIFile(writer, 0, 6000, {}, 0), noErr);
    // 6000 units at 600 per second are ten seconds, so 150 frames, each with one index entry for
    // picture and one for sound.
    EXPECT_EQ(file.getVideoFrames(), 150);
    EXPECT_EQ(file.index().size(), 300u);
    EXPECT_EQ(file.getAudioTotalDataSize(), 150 * 2940);
    EXPECT_EQ(LE32(target.head, 232 + 32), 150u * 2940 / 2);  // 16-bit samples
    QTDisposeAtomContainer(settings);
}

// Chunk lengths depend on the frame's number in the movie, not on its place in the export.
// Counting from zero at the start time would give 1471 first.
TEST(AVIWriter, StartTimeLaterInTheMovieKeepsFrameNumberedAudio) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate14_985, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    ListFrames frames(std::vector<long>(10, 12), 600);
    COpenDMLAVIFile file(reader, &frames, nullptr);
    MemoryTarget target;
    DataWriter writer(&target, 0);
    // Start at frame 1 (600 x 1001 / 15000 = 40.04 -> 40): chunks begin with frame 1's 1472.
    ASSERT_EQ(file.WriteDMLAVIFile(writer, 40, 120, {}, 0), noErr);
    ASSERT_GE(file.index().size(), 2u);
    EXPECT_EQ(file.index()[1].dwChunkLength, 1472u * 2);
    // Odd entries of the index are sound: entry 3 belongs to frame 2, whose share is 4414 - 2943 =
    // 1471.
    EXPECT_EQ(file.index()[3].dwChunkLength, 1471u * 2);
    QTDisposeAtomContainer(settings);
}

TEST(AVIWriter, StopsBeforeOneGibibyteWithACompleteFile) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate30, 44100, 16, 2);
    COpenDMLAtom reader;
    reader.initialize(settings);
    // The extra byte makes every frame need a pad. With headers and 5880 bytes of sound, one frame
    // takes 16783114 bytes: 63 of them come to 1057336182, while 64 would be 1074119296, above
    // 0x3FFFFFFF.
    SameFrames frames(16 * 1024 * 1024 + 1);
    COpenDMLAVIFile file(reader, &frames, nullptr);
    CountingTarget target;
    DataWriter writer(&target, 0);
    // An hour would be far beyond the limit.
    EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 600 * 3600, {}, 0), fsDataTooBigErr);
    EXPECT_LE(target.furthest, kMaxAVIFileSize);
    const long n = file.getVideoFrames();
    EXPECT_EQ(n, 63);  // 64 frames of 16 MiB + sound would cross 0x3FFFFFFF
    EXPECT_EQ(LE32(target.head, 4), UInt32(target.furthest - 8));
    EXPECT_EQ(LE32(target.head, 48), UInt32(n));
    EXPECT_EQ(target.index.size(), size_t(n) * 2 * 16);
    EXPECT_LT(target.written, target.furthest + 8192);  // nothing written twice but headers
    QTDisposeAtomContainer(settings);
}

TEST(AVIWriter, ErrorsLeaveTheFileUnfinished) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    {
        ListFrames frames({4, 4, 4}, 600);
        COpenDMLAVIFile file(reader, &frames, nullptr);
        MemoryTarget target;
        // Lets some media data through before the failure, so the target has already grown past
        // the header area and the zeros checked below really are unwritten bytes.
        target.failAfter = 4;
        DataWriter writer(&target, 0);
        EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 120, {}, 0), ioErr);
        for (size_t i = 0; i < 2048; ++i)
            ASSERT_EQ(target.bytes[i], 0);  // header area never written
    }
    {
        ListFrames frames({4, 4, 4}, 600);
        COpenDMLAVIFile file(reader, &frames, nullptr);
        MemoryTarget target;
        DataWriter writer(&target, 0);
        // The progress callback is a plain function pointer, so its lambda cannot capture
        // anything; a static is reachable without a capture. It is set back to 0 because it
        // outlives a single run of the test.
        static int reports = 0;
        reports = 0;
        WriterProgress progress;
        progress.proc = [](Movie, short message, short operation, Fixed, long refcon) -> OSErr {
            EXPECT_EQ(message, 1);
            EXPECT_EQ(operation, 12);
            EXPECT_EQ(refcon, 9);
            return ++reports == 1 ? noErr : OSErr(-2019);
        };
        progress.refcon = 9;
        // The second report returns -2019, and the writer must stop there and hand back that same
        // code, not one of its own.
        EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 120, progress, 0), -2019);
        EXPECT_EQ(reports, 2);
        EXPECT_EQ(Text(target.bytes, 0), std::string(4, '\0'));
    }
    {
        ExhaustedFrames frames;
        COpenDMLAVIFile file(reader, &frames, nullptr);
        MemoryTarget target;
        DataWriter writer(&target, 0);
        EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 120, {}, 0), memFullErr);
        // The target is closed exactly once even when a frame source throws.
        EXPECT_EQ(target.closes, 1);
        EXPECT_EQ(Text(target.bytes, 0), std::string(4, '\0'));
    }
    QTDisposeAtomContainer(settings);
}

TEST(AVIWriter, RunningOutOfFramesFinishesTheFileAndSaysSo) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    ListFrames frames({4, 4}, 600);  // five were asked for
    COpenDMLAVIFile file(reader, &frames, nullptr);
    MemoryTarget target;
    DataWriter writer(&target, 0);
    // 200 units ask for five frames, but the source ends after two. As at the size limit, the
    // result is a complete file together with an error, and the header must count the two frames
    // present, not the five requested.
    EXPECT_EQ(file.WriteDMLAVIFile(writer, 0, 200, {}, 0), fsDataTooBigErr);
    EXPECT_EQ(Text(target.bytes, 0), "RIFF");
    EXPECT_EQ(LE32(target.bytes, 4), target.bytes.size() - 8);
    EXPECT_EQ(LE32(target.bytes, 48), 2u);
    QTDisposeAtomContainer(settings);
}

// ffprobe, as an independent reader, sees the streams as written.
TEST(AVIWriter, FFprobeReadsTheWrittenFile) {
    // The cases differ in frame rate, picture size, sample size and channel count together, so
    // that mono and stereo as well as 8-bit and 16-bit sound each reach the independent reader.
    struct Case {
        Fixed rate;
        const char* rateText;
        UInt32 sampleRate;
        short bits, channels;
        const char* audioCodec;
        short width, height;
    } cases[] = {{kRate15, "15/1", 22050, 16, 1, "pcm_s16le", 320, 240},
                 {kRate14_985, "15000/1001", 44100, 16, 2, "pcm_s16le", 640, 480},
                 {kRate12_5, "25/2", 11024, 8, 1, "pcm_u8", 160, 120}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateText);
        QTAtomContainer settings =
            MakeSettings(c.width, c.height, c.rate, c.sampleRate, c.bits, c.channels);
        COpenDMLAtom reader;
        reader.initialize(settings);
        PictureFrames frames(reader, c.width, c.height);
        CountingAudio audio;
        COpenDMLAVIFile file(reader, &frames, &audio);
        const std::string path = dir.Path("out.avi");
        FileWriteTarget target(path);
        DataWriter writer(&target, 0);
        ASSERT_EQ(file.WriteDMLAVIFile(writer, 0, 600, {}, 0), noErr);  // one second
        const vardo::test::CommandResult probe = vardo::test::RunCommand(
            {"ffprobe", "-v", "error", "-show_entries",
             "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,nb_frames",
             "-of", "default=nw=1", path});
        // Error output is joined in so that a failing check prints ffprobe's own complaint.
        const std::string out = probe.out + probe.err;
        ASSERT_EQ(probe.status, 0) << out;
        EXPECT_NE(out.find("codec_name=mjpeg"), std::string::npos) << out;
        EXPECT_NE(out.find("width=" + std::to_string(c.width)), std::string::npos) << out;
        EXPECT_NE(out.find("height=" + std::to_string(c.height)), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("r_frame_rate=") + c.rateText), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("codec_name=") + c.audioCodec), std::string::npos) << out;
        EXPECT_NE(out.find("sample_rate=" + std::to_string(c.sampleRate)), std::string::npos) << out;
        EXPECT_NE(out.find("channels=" + std::to_string(c.channels)), std::string::npos) << out;
        EXPECT_NE(out.find("nb_frames=" + std::to_string(file.getVideoFrames())), std::string::npos)
            << out;
        // The sound's length counts samples of every channel together, whatever their size.
        EXPECT_EQ(vardo::test::FfprobeValue(path, "a:0", "stream=nb_frames"),
                  std::to_string(file.getAudioTotalDataSize() / (c.bits / 8 * c.channels)));
        // Every frame decodes.
        const vardo::test::CommandResult decode =
            vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        // At this log level ffmpeg prints only errors, and the null format produces no data. Empty
        // output is therefore the stricter check, as ffmpeg can exit with 0 after frames that
        // failed to decode.
        const std::string decoded = decode.out + decode.err;
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decoded, "");
        QTDisposeAtomContainer(settings);
    }
}

// Runs the same writes without a buffer and with one of 8 bytes; the target must end up identical,
// whatever was held back in between.
TEST(DataWriterTest, BufferedAndUnbufferedWritesLandAtTheirOffsets) {
    for (long capacity : {0L, 8L}) {
        MemoryTarget target;
        DataWriter w(&target, capacity);
        ASSERT_EQ(w.Open(), noErr);
        // Opening a writer that is already open is refused, and the writer stays usable.
        EXPECT_EQ(w.Open(), paramErr);
        ASSERT_EQ(w.PutBytes("abcd", 4), noErr);
        ASSERT_EQ(w.SetCurrentOffset(10), noErr);
        ASSERT_EQ(w.PutBytes("0123456789AB", 12), noErr);  // longer than the buffer
        // Goes back into data written earlier, so a buffer still holding bytes for another
        // position must reach the target at its own offset.
        ASSERT_EQ(w.SetCurrentOffset(1), noErr);
        ASSERT_EQ(w.PutBytes("XY", 2), noErr);
        SInt64 total = 0, offset = 0;
        w.GetTotalDataSize(&total);
        w.GetCurrentOffset(&offset);
        // The total is the furthest end reached, 10 + 12 = 22, and does not shrink on going back;
        // the current offset is 1 + 2 = 3.
        EXPECT_EQ(total, 22);
        EXPECT_EQ(offset, 3);
        // The bytes are compared only after closing, since a buffered writer may hold the last
        // ones until then. The gap from 4 to 9 is the target's own zero fill.
        ASSERT_EQ(w.Close(), noErr);
        EXPECT_EQ(std::string(target.bytes.begin(), target.bytes.end()),
                  std::string("aXYd\0\0\0\0\0\0" "0123456789AB", 22))
            << capacity;
    }
}

} // namespace
