// Hand-made AVI files whose headers are malformed in ways fuzzing found: the importer refuses
// them with an error rather than misbehaving.
#include "testing/support/TestSupport.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void PutLE32(std::vector<UInt8>& v, UInt32 x) {
    for (int i = 0; i < 4; ++i) v.push_back(UInt8(x >> (8 * i)));
}
void PutTag(std::vector<UInt8>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }
std::vector<UInt8> Chunk(const char* tag, const std::vector<UInt8>& body) {
    std::vector<UInt8> v;
    PutTag(v, tag);
    PutLE32(v, UInt32(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
    return v;
}
std::vector<UInt8> List(const char* tag, const char* type, const std::vector<UInt8>& body) {
    std::vector<UInt8> content;
    PutTag(content, type);
    content.insert(content.end(), body.begin(), body.end());
    return Chunk(tag, content);
}
std::vector<UInt8> Join(std::initializer_list<std::vector<UInt8>> parts) {
    std::vector<UInt8> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A one-stream AVI whose stream format chunk holds `format` bytes, with one frame chunk.
std::vector<UInt8> OneStreamAVI(const char* type, const std::vector<UInt8>& format) {
    std::vector<UInt8> strh;
    PutTag(strh, type);
    PutTag(strh, "MJPG");
    strh.resize(20, 0);
    PutLE32(strh, 1);   // scale
    PutLE32(strh, 10);  // rate
    strh.resize(56, 0);
    auto hdrl = List("LIST", "hdrl", List("LIST", "strl", Join({Chunk("strh", strh), Chunk("strf", format)})));
    auto movi = List("LIST", "movi", Chunk("00dc", {0xFF, 0xD8, 0xFF, 0xD9}));
    return List("RIFF", "AVI ", Join({hdrl, movi}));
}

TEST(MovieImportAVI, RefusesStreamsWithoutAUsableFormat) {
    ASSERT_EQ(EnterMovies(), noErr);
    vardo::test::TempFolder dir;
    const std::string path = dir.Path("a.avi");
    struct Row {
        const char* what;
        const char* type;
        std::vector<UInt8> format;
    };
    const Row rows[] = {
        {"empty video format", "vids", {}},
        {"empty sound format", "auds", {}},
        {"short video format", "vids", std::vector<UInt8>(7, 1)},
    };
    for (const Row& r : rows) {
        const std::vector<UInt8> file = OneStreamAVI(r.type, r.format);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        Movie movie = NewMovie(0);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(vardo::qt::movieimport::ImportAVI(path, movie), invalidMedia) << r.what;
        EXPECT_EQ(GetMovieTrackCount(movie), 0) << r.what;
        DisposeMovie(movie);
    }
    std::remove(path.c_str());
}

class AVIFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
    std::string Write(const char* leaf, const std::vector<UInt8>& bytes) {
        const std::string path = fFolder.Path(leaf);
        vardo::test::WriteFile(path, bytes);
        return path;
    }
    // Video packets ffprobe reads from the file.
    static long FFprobePackets(const std::string& path) {
        const vardo::test::CommandResult r =
            vardo::test::RunCommand({"ffprobe", "-v", "quiet", "-count_packets", "-select_streams", "v:0",
                                     "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
        return r.out.empty() ? -1 : std::atol(r.out.c_str());
    }
    // Samples of the imported movie's video track, or the import's error (negative).
    static long ImportedFrames(const std::string& path) {
        Movie movie = NewMovie(0);
        OSErr err = vardo::qt::movieimport::ImportAVI(path, movie);
        long frames = err;
        if (!err) {
            Track t = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
            frames = t ? GetMediaSampleCount(GetTrackMedia(t)) : 0;
        }
        DisposeMovie(movie);
        return frames;
    }
    vardo::test::TempFolder fFolder;
};

// The main header of a one-stream file, and the header and format of a 16x16 motion-JPEG
// stream of 10 frames a second.
struct VideoHeaders {
    std::vector<UInt8> avih, strh, strf;
    VideoHeaders() : avih(56, 0) {
        avih[24] = 1;  // one stream
        PutTag(strh, "vids");
        PutTag(strh, "MJPG");
        strh.resize(20, 0);
        PutLE32(strh, 1);   // scale
        PutLE32(strh, 10);  // rate
        strh.resize(56, 0);
        PutLE32(strf, 40);
        PutLE32(strf, 16);
        PutLE32(strf, 16);
        strf.insert(strf.end(), {1, 0, 24, 0});
        PutTag(strf, "MJPG");
        strf.resize(40, 0);
    }
};

// One video stream whose 'movi' list holds `frames` frame chunks inside `depth` nested record
// lists, written from the outside in so very deep files cost no more than their bytes.
std::vector<UInt8> NestedAVI(size_t depth, int frames) {
    const VideoHeaders v;
    auto hdrl = List("LIST", "hdrl", Join({Chunk("avih", v.avih), List("LIST", "strl", Join({Chunk("strh", v.strh), Chunk("strf", v.strf)}))}));
    std::vector<UInt8> inner;
    for (int i = 0; i < frames; ++i) {
        auto c = Chunk("00dc", {0xFF, 0xD8, UInt8(i), 0xFF, 0xD9, 0});
        inner.insert(inner.end(), c.begin(), c.end());
    }
    std::vector<UInt8> movi;
    PutTag(movi, "LIST");
    PutLE32(movi, UInt32(4 + 12 * depth + inner.size()));
    PutTag(movi, "movi");
    for (size_t level = 0; level < depth; ++level) {
        PutTag(movi, "LIST");
        PutLE32(movi, UInt32(4 + 12 * (depth - 1 - level) + inner.size()));
        PutTag(movi, "rec ");
    }
    movi.insert(movi.end(), inner.begin(), inner.end());
    std::vector<UInt8> body;
    PutTag(body, "AVI ");
    body.insert(body.end(), hdrl.begin(), hdrl.end());
    body.insert(body.end(), movi.begin(), movi.end());
    std::vector<UInt8> file;
    PutTag(file, "RIFF");
    PutLE32(file, UInt32(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Record lists as real files use them open with every frame ffprobe reads; a file nesting
// lists hundreds of thousands deep is refused instead of exhausting the stack.
TEST_F(AVIFiles, NestedRecordListsAreWalkedWithABoundedDepth) {
    for (size_t depth : {size_t(0), size_t(1), size_t(3)}) {
        SCOPED_TRACE(depth);
        const std::string path = Write("rec.avi", NestedAVI(depth, 3));
        EXPECT_EQ(FFprobePackets(path), 3);
        EXPECT_EQ(ImportedFrames(path), 3);
    }
    const std::string deep = Write("deep.avi", NestedAVI(400000, 1));
    EXPECT_EQ(ImportedFrames(deep), invalidMovie);
}

// A file with no whole chunk is refused at import; one cut inside a later frame opens with the
// frames before the cut, as ffprobe reads them.
TEST_F(AVIFiles, TruncatedFilesOpenWithTheirWholeFramesOnly) {
    const std::string clip = fFolder.Path("clip.avi");
    std::string log;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "5", "-c:v", "mjpeg"}, clip, &log))
        << log;
    const std::vector<UInt8> bytes = vardo::test::ReadBytes(clip);
    ASSERT_EQ(FFprobePackets(clip), 5);
    const std::string text(bytes.begin(), bytes.end());
    const size_t movi = text.find("movi");
    ASSERT_NE(movi, std::string::npos);
    std::vector<size_t> frames;
    for (size_t at = text.find("00dc", movi); at != std::string::npos && at < text.find("idx1");
         at = text.find("00dc", at + 4))
        frames.push_back(at);
    ASSERT_EQ(frames.size(), 5u);
    struct Row {
        const char* what;
        size_t cut;
        long frames;  // or the import's error
    } rows[] = {
        {"header only", movi + 4, eofErr},
        {"cut inside the first frame", frames[0] + 20, eofErr},
        {"cut inside the fourth frame", frames[3] + 20, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = Write("cut.avi", std::vector<UInt8>(bytes.begin(), bytes.begin() + long(r.cut)));
        EXPECT_EQ(ImportedFrames(path), r.frames);
        if (r.frames > 0) {
            // ffprobe hands out the cut frame as a short packet: its count for the file cut
            // where that frame starts is the count of whole frames.
            const std::string whole = Write("whole.avi", std::vector<UInt8>(bytes.begin(), bytes.begin() + long(frames[3])));
            EXPECT_EQ(FFprobePackets(whole), r.frames);
        }
    }
}

// A clip cut anywhere, its index gone or cut short, opens with every frame chunk that is whole
// in the bytes left: ffprobe's packets of the cut file that are as long as the same packets of
// the whole file. A chunk running past the end is no frame.
TEST_F(AVIFiles, CutFilesKeepEveryWholeFrameFfprobeReads) {
    const std::string clip = fFolder.Path("clip.avi");
    std::string log;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t", "1", "-c:v", "mjpeg"},
                                            clip, &log))
        << log;
    const std::vector<UInt8> bytes = vardo::test::ReadBytes(clip);
    auto sizes = [](const std::string& path) {
        std::vector<long> v;
        for (const std::string& line : vardo::test::FfprobeLines(path, "packet=size", "v:0"))
            v.push_back(std::atol(line.c_str()));
        return v;
    };
    const std::vector<long> full = sizes(clip);
    ASSERT_EQ(full.size(), 15u);
    const std::string text(bytes.begin(), bytes.end());
    const size_t idx1 = text.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    std::vector<size_t> starts;
    for (size_t at = text.find("00dc", text.find("movi")); at < idx1; at = text.find("00dc", at + 4))
        starts.push_back(at);
    ASSERT_EQ(starts.size(), 15u);
    auto end = [&](size_t n) { return starts[n] + 8 + size_t(full[n]); };  // of the nth frame's payload
    const struct Row {
        const char* what;
        size_t cut;
    } rows[] = {
        {"half", bytes.size() / 2},
        {"a third", bytes.size() / 3},
        {"just after the first frame", end(0)},
        {"just after the seventh frame", end(6)},
        {"just after the seventh frame's pad byte", end(6) + (full[6] & 1)},
        {"inside the tenth frame's header", starts[9] + 5},
        {"inside the tenth frame", starts[9] + 100},
        {"one byte short of the last frame", end(14) - 1},
        {"just after the last frame", end(14)},
        {"inside the index", idx1 + 8 + 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = Write("cut.avi", std::vector<UInt8>(bytes.begin(), bytes.begin() + long(r.cut)));
        const std::vector<long> read = sizes(path);
        long whole = 0;
        for (size_t i = 0; i < read.size() && i < full.size() && read[i] == full[i]; ++i) ++whole;
        ASSERT_GT(whole, 0);
        EXPECT_EQ(ImportedFrames(path), whole);
    }
}

// Clips written by another program, of shapes a camera never makes, and damaged copies: each
// opens with the picture size, frames and sound ffprobe reads from it, or is refused.
TEST_F(AVIFiles, OutsideClipsOpenAsFfprobeReadsThem) {
    auto make = [&](const char* leaf, const std::string& video, std::vector<std::string> tail) {
        std::vector<std::string> args{"-f", "lavfi", "-i", video};
        args.insert(args.end(), tail.begin(), tail.end());
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(args, fFolder.Path(leaf), &log)) << log;
        return fFolder.Path(leaf);
    };
    auto sine = [](int rate, std::vector<std::string> rest) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate)};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    const std::string base = make("base.avi", "testsrc=size=64x48:rate=15",
                                  sine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"}));
    const std::vector<UInt8> whole = vardo::test::ReadBytes(base);
    const std::string text(whole.begin(), whole.end());
    const size_t movi = text.find("movi") - 8;
    auto damaged = [&](const char* leaf, auto change) {
        std::vector<UInt8> bytes = whole;
        change(bytes);
        return Write(leaf, bytes);
    };
    auto put32 = [](std::vector<UInt8>& b, size_t at, UInt32 v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = UInt8(v >> (8 * i));
    };
    struct Row {
        const char* what;
        std::string path;
        bool opens;
    } rows[] = {
        {"641x479", make("odd.avi", "testsrc=size=641x479:rate=15", sine(8000, {"-frames:v", "3", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), true},
        {"2x2", make("tiny.avi", "testsrc=size=2x2:rate=15", sine(8000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), true},
        {"one frame", make("one.avi", "testsrc=size=64x48:rate=15", sine(8000, {"-frames:v", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), true},
        {"stereo 48 kHz", make("st48.avi", "testsrc=size=64x48:rate=30", sine(48000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"})), true},
        {"8-bit 44.1 kHz", make("u8.avi", "testsrc=size=64x48:rate=30", sine(44100, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_u8"})), true},
        {"dropped frames", make("vfr.avi", "testsrc=size=64x48:rate=30,select='not(mod(n\\,3))'", sine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-fps_mode", "vfr"})), true},
        {"no sound", make("silent.avi", "testsrc=size=64x48:rate=15", {"-t", "0.5", "-c:v", "mjpeg"}), true},
        {"zero length", Write("empty.avi", {}), false},
        {"RIFF size past the end", damaged("long.avi", [&](auto& b) { put32(b, 4, UInt32(b.size() * 3)); }), true},
        {"junk chunk in movi", damaged("junk.avi", [&](auto& b) {
             const std::vector<UInt8> junk = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 1, 2, 3, 0};
             b.insert(b.begin() + long(movi + 12), junk.begin(), junk.end());
             put32(b, movi + 4, UInt32(b[movi + 4] | b[movi + 5] << 8 | b[movi + 6] << 16 | b[movi + 7] << 24) + UInt32(junk.size()));
             put32(b, 4, UInt32(b.size() - 8));
         }), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Movie movie = NewMovie(0);
        const OSErr err = vardo::qt::movieimport::ImportAVI(r.path, movie);
        EXPECT_EQ(err == noErr, r.opens) << err;
        if (err == noErr) {
            // ffprobe's view: picture size and sound format, and every packet (none for an
            // empty chunk) with its time and size, read in one run: a stream's line starts
            // with its type, a packet's with its stream's number.
            const std::vector<std::string> probed = vardo::test::FfprobeLines(
                r.path, "stream=codec_type,width,height,sample_rate,channels,bits_per_sample:"
                        "packet=stream_index,pts_time,duration_time,size");
            std::string size;
            long rate = 0, align = 0;
            for (const std::string& line : probed) {
                long a = 0, b = 0, c = 0;
                if (line.rfind("video,", 0) == 0)
                    size = line.substr(6);
                else if (std::sscanf(line.c_str(), "audio,%ld,%ld,%ld", &a, &b, &c) == 3)
                    rate = a, align = b * c / 8;
            }
            long frames = 0, soundBytes = 0;
            double videoEnd = 0;
            for (const std::string& line : probed) {
                int stream = -1;
                double pts = 0, duration = 0;
                long bytes = 0;
                if (std::sscanf(line.c_str(), "%d,%lf,%lf,%ld", &stream, &pts, &duration, &bytes) != 4)
                    continue;
                if (stream == 0)
                    ++frames, videoEnd = pts + duration;
                else
                    soundBytes += bytes;
            }
            Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
            ASSERT_NE(video, nullptr);
            Media media = GetTrackMedia(video);
            Handle h = NewHandle(0);
            GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
            ASSERT_GE(GetHandleSize(h), Size(offsetof(ImageDescription, height) + 2));
            const ImageDescription* d = reinterpret_cast<const ImageDescription*>(*h);
            EXPECT_EQ(std::to_string(d->width) + "," + std::to_string(d->height), size);
            DisposeHandle(h);
            // An empty chunk is no sample: the frame before it lasts longer.
            EXPECT_EQ(GetMediaSampleCount(media), frames);
            EXPECT_NEAR(double(GetMediaDuration(media)) / GetMediaTimeScale(media), videoEnd, 1e-3);
            Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
            if (soundBytes == 0) {
                EXPECT_TRUE(sound == nullptr || GetMediaDuration(GetTrackMedia(sound)) == 0);
            } else {
                ASSERT_NE(sound, nullptr);
                ASSERT_GT(rate * align, 0);
                Media m = GetTrackMedia(sound);
                EXPECT_NEAR(double(GetMediaDuration(m)) / GetMediaTimeScale(m), double(soundBytes) / align / rate, 1e-3);
            }
        }
        DisposeMovie(movie);
    }
}

// Bytes this process has read from files so far.
long long BytesRead() {
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    long long rchar = -1;
    if (std::fscanf(f, "rchar: %lld", &rchar) != 1) rchar = -1;
    std::fclose(f);
    return rchar;
}

enum class Index { None, Idx1FromMovi, Idx1FromFile, Idx1Shifted, OpenDML };

// One video stream of `frames` frames of `frameBytes` (even) bytes each, indexed as asked (an
// OpenDML file spreads them over two RIFF parts); `payloads` gets where each frame's bytes are.
std::vector<UInt8> IndexedAVI(Index index, int frames, UInt32 frameBytes, std::vector<SInt64>* payloads) {
    const VideoHeaders v;
    const int parts = index == Index::OpenDML ? 2 : 1;
    std::vector<UInt64> ixAt(size_t(parts), 0);  // where the standard indexes land: a first pass finds it
    std::vector<UInt8> file;
    auto patch = [&](size_t at, size_t value) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = UInt8(value >> (8 * i));
    };
    for (int pass = 0; pass < 2; ++pass) {
        payloads->clear();
        file.clear();
        std::vector<UInt8> strl = Join({Chunk("strh", v.strh), Chunk("strf", v.strf)});
        if (index == Index::OpenDML) {
            std::vector<UInt8> indx = {4, 0, 0, 0};
            PutLE32(indx, UInt32(parts));
            PutTag(indx, "00dc");
            indx.resize(24, 0);
            for (int part = 0; part < parts; ++part) {
                PutLE32(indx, UInt32(ixAt[size_t(part)]));
                PutLE32(indx, UInt32(ixAt[size_t(part)] >> 32));
                PutLE32(indx, UInt32(8 + 24 + 8 * (frames / parts)));
                PutLE32(indx, UInt32(frames / parts));
            }
            strl = Join({strl, Chunk("indx", indx)});
        }
        const auto hdrl = List("LIST", "hdrl", Join({Chunk("avih", v.avih), List("LIST", "strl", strl)}));
        std::vector<UInt8> idx1;
        for (int part = 0; part < parts; ++part) {
            const size_t riff = file.size();
            PutTag(file, "RIFF");
            PutLE32(file, 0);
            PutTag(file, part ? "AVIX" : "AVI ");
            if (part == 0) file.insert(file.end(), hdrl.begin(), hdrl.end());
            const size_t movi = file.size();
            PutTag(file, "LIST");
            PutLE32(file, 0);
            PutTag(file, "movi");
            std::vector<UInt8> ix = {2, 0, 0, 1};
            PutLE32(ix, UInt32(frames / parts));
            PutTag(ix, "00dc");
            PutLE32(ix, UInt32(movi));
            PutLE32(ix, 0);
            PutLE32(ix, 0);
            for (int k = part * frames / parts; k < (part + 1) * frames / parts; ++k) {
                const size_t header = file.size();
                std::vector<UInt8> body(frameBytes, UInt8(k));
                body[0] = 0xFF, body[1] = 0xD8, body[frameBytes - 2] = 0xFF, body[frameBytes - 1] = 0xD9;
                const auto c = Chunk("00dc", body);
                file.insert(file.end(), c.begin(), c.end());
                payloads->push_back(SInt64(header + 8));
                PutTag(idx1, "00dc");
                PutLE32(idx1, 0x10);
                const size_t fromMovi = header - (movi + 8);
                PutLE32(idx1, UInt32(index == Index::Idx1FromFile ? header
                                     : index == Index::Idx1Shifted ? fromMovi + 12 : fromMovi));
                PutLE32(idx1, frameBytes);
                PutLE32(ix, UInt32(header + 8 - movi));
                PutLE32(ix, frameBytes);
            }
            if (index == Index::OpenDML) {
                ixAt[size_t(part)] = file.size();
                const auto c = Chunk("ix00", ix);
                file.insert(file.end(), c.begin(), c.end());
            }
            patch(movi + 4, file.size() - movi - 8);
            if (index != Index::None && index != Index::OpenDML) {
                const auto c = Chunk("idx1", idx1);
                file.insert(file.end(), c.begin(), c.end());
            }
            patch(riff + 4, file.size() - riff - 8);
        }
    }
    return file;
}

// A clip with a usable index opens from its headers and index alone, whether 'idx1' counts
// from the 'movi' list or from the file's start, or OpenDML indexes span two RIFF parts; one
// without an index, or whose index does not match its chunks, is walked. Either way every
// frame refers to its own bytes.
TEST_F(AVIFiles, AnIndexedClipOpensWithoutReadingItsMovieData) {
    constexpr int kFrames = 64;
    constexpr UInt32 kFrameBytes = 128 << 10;  // 8 MiB of movie data
    const struct Row {
        const char* what;
        Index index;
        bool walked;
    } rows[] = {
        {"idx1 counting from movi", Index::Idx1FromMovi, false},
        {"idx1 counting from the file's start", Index::Idx1FromFile, false},
        {"OpenDML in two RIFF parts", Index::OpenDML, false},
        {"no index", Index::None, true},
        {"idx1 shifted by an edit", Index::Idx1Shifted, true},
    };
    ASSERT_GE(BytesRead(), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<SInt64> payloads;
        const std::string path = Write("indexed.avi", IndexedAVI(r.index, kFrames, kFrameBytes, &payloads));
        Movie movie = NewMovie(0);
        const long long before = BytesRead();
        ASSERT_EQ(vardo::qt::movieimport::ImportAVI(path, movie), noErr);
        const long long read = BytesRead() - before;
        if (r.walked)
            EXPECT_GE(read, kFrames * SInt64(kFrameBytes));
        else
            EXPECT_LT(read, 256 << 10);
        Track t = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
        ASSERT_NE(t, nullptr);
        Media media = GetTrackMedia(t);
        ASSERT_EQ(GetMediaSampleCount(media), kFrames);
        for (int k = 0; k < kFrames; ++k) {
            SInt64 offset = 0;
            long size = 0;
            ASSERT_EQ(GetMediaSampleReference64(media, &offset, &size, TimeValue(k), nullptr, nullptr, nullptr,
                                                nullptr, 1, nullptr, nullptr),
                      noErr);
            EXPECT_EQ(offset, payloads[size_t(k)]) << k;
            EXPECT_EQ(size, long(kFrameBytes)) << k;
        }
        DisposeMovie(movie);
    }
}

} // namespace
