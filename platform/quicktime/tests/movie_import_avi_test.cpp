// Hand-made AVI files whose headers are malformed in ways fuzzing found: the importer refuses
// them with an error rather than misbehaving.
#include "testing/support/TestSupport.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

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

// One video stream whose 'movi' list holds `frames` frame chunks inside `depth` nested record
// lists, written from the outside in so very deep files cost no more than their bytes.
std::vector<UInt8> NestedAVI(size_t depth, int frames) {
    std::vector<UInt8> avih(56, 0);
    avih[24] = 1;  // one stream
    std::vector<UInt8> strh;
    PutTag(strh, "vids");
    PutTag(strh, "MJPG");
    strh.resize(20, 0);
    PutLE32(strh, 1);   // scale
    PutLE32(strh, 10);  // rate
    strh.resize(56, 0);
    std::vector<UInt8> strf;
    PutLE32(strf, 40);
    PutLE32(strf, 16);
    PutLE32(strf, 16);
    strf.insert(strf.end(), {1, 0, 24, 0});
    PutTag(strf, "MJPG");
    strf.resize(40, 0);
    auto hdrl = List("LIST", "hdrl", Join({Chunk("avih", avih), List("LIST", "strl", Join({Chunk("strh", strh), Chunk("strf", strf)}))}));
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
    const vardo::test::CommandResult made =
        vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=64x48:rate=10", "-frames:v", "5", "-c:v", "mjpeg", clip});
    ASSERT_TRUE(made.ok()) << made.err;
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

} // namespace
