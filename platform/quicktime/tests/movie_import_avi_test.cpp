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

} // namespace
