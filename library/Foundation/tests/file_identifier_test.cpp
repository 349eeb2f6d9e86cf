// What FileIdentifier makes of files, by extension, Finder type and content.
#include "testing/support/TestSupport.h"
#include "library/Foundation/FileIdentifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The backslashes don't change the value: \? is a plain question mark, written so that no pair of
// them can begin a trigraph.
constexpr OSType kUnknownType = FOUR_CHAR_CODE("?\?\?\?");

// Gives each test a folder of its own and an initialized identifier. The files are real ones on
// disk, because the identifier is asked through an FSRef.
class FileIdentifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path the files would be made at the root ("/a.MOV"), so stop here.
        ASSERT_FALSE(fTemp.path().empty());
        fDir = fTemp.path();
        fIdentifier.Init();
    }
    // The default content "x" is neither an image nor a movie, so tests that rely on names and
    // Finder types get no help from the content.
    FSRef Make(const std::string& name, const std::string& bytes = "x") {
        std::string p = fDir + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the reference is made.
        std::ofstream(p, std::ios::binary) << bytes;
        FSRef ref{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr);
        return ref;
    }
    // Writes the whole Finder info block, so flags and the other fields besides type and creator
    // become zero.
    void SetType(const FSRef& ref, OSType type, OSType creator) {
        FSCatalogInfo info{};
        FInfo f{};
        f.fdType = type;
        f.fdCreator = creator;
        std::memcpy(info.finderInfo, &f, sizeof f);
        ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    }
    vardo::test::TempFolder fTemp{"vardo-test"};
    std::string fDir;
    FileIdentifier fIdentifier;
};

TEST_F(FileIdentifierTest, MovieAndRawFilesByExtension) {
    // The content is the same in every row, so the name alone decides, in either case of letters
    // (a.MOV, j.QXM). No name counts as both movie and raw file.
    struct Case {
        const char* name;
        bool movie, raw;
    } cases[] = {
        {"a.MOV", true, false},  {"b.Mp4", true, false}, {"c.avi", true, false},
        {"d.asf", true, false},  {"e.3gp", true, false}, {"f.dv", true, false},
        {"g.mpg", false, false}, {"h.mts", false, false}, {"noextension", false, false},
        {"i.qx2", false, true},  {"j.QXM", false, true},  {"k.jpg", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FSRef ref = Make(c.name);
        EXPECT_EQ(bool(fIdentifier.IsMovieFile(&ref)), c.movie);
        EXPECT_EQ(bool(fIdentifier.IsRawFile(&ref)), c.raw);
    }
}

TEST_F(FileIdentifierTest, AudioFilesByFinderTypeThenExtension) {
    // The set holds the type codes themselves cast to pointers, not objects, so a lookup needs the
    // same cast.
    EXPECT_TRUE(CFSetContainsValue(fIdentifier.fExcludedFileTypes, reinterpret_cast<const void*>(uintptr_t('MPEG'))));
    // 'WAVE' makes g audio without an extension, and 'AIFF' outweighs .txt. In j, k and l the type
    // says nothing useful, so .wav decides. The rows e and n show that an extension must match as
    // a whole: mp3x and wave don't count.
    struct Case {
        const char* name;
        OSType type, creator;
        bool audio;
    } cases[] = {
        {"a.wav", 0, 0, true},          {"b.AIF", 0, 0, true},
        {"c.aiff", 0, 0, true},         {"d.aifc", 0, 0, true},
        {"e.mp3x", 0, 0, false},        {"f.mov", 0, 0, false},
        {"g", 'WAVE', 'TVOD', true},    {"h.txt", 'AIFF', 0, true},
        {"i.wav", 'MooV', 'TVOD', false},  // a meaningful type wins over the extension
        {"j.wav", 'TEXT', kUnknownType, true}, {"k.wav", 'TEXT', 'LMAN', true},
        {"l.wav", kUnknownType, 0, true},     {"m.mpg", 'MPEG', 0, false},
        {"n.wave", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FSRef ref = Make(c.name);
        // Rows with two zeros keep the Finder info the new file has; one value other than zero is
        // enough to set both.
        if (c.type || c.creator) SetType(ref, c.type, c.creator);
        EXPECT_EQ(bool(fIdentifier.IsAudioFile(&ref)), c.audio);
    }
}

TEST_F(FileIdentifierTest, QuickTimeFilesByContent) {
    // The length is given because the text contains zero bytes: without it the string would end
    // after five bytes instead of 16.
    std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    // The name plays no part: f.mov holds plain text and fails all three questions. The b.mov row
    // is a single empty moov atom of size 8, and d.wav passes as a QuickTime file though it is
    // neither image nor movie.
    struct Case {
        const char* name;
        std::string bytes;
        bool quickTime, imageOrMovie, quickTimeMovie;
    } cases[] = {
        {"a.jpg", "\xFF\xD8\xFF\xE0", true, true, false},
        {"b.mov", std::string("\0\0\0\x08moov", 8), true, true, true},
        {"c.avi", std::string("RIFF\0\0\0\0AVI LIST", 16), true, true, true},
        {"d.wav", wave, true, false, false},
        {"e.txt", "hello", false, false, false},
        {"f.mov", "not a movie", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FSRef ref = Make(c.name, c.bytes);
        EXPECT_EQ(bool(fIdentifier.IsQuickTimeFile(&ref)), c.quickTime);
        EXPECT_EQ(bool(fIdentifier.IsImageOrMovieFile(&ref)), c.imageOrMovie);
        EXPECT_EQ(bool(fIdentifier.IsQuickTimeMovieFile(&ref)), c.quickTimeMovie);
    }
}

TEST(FileIdentifierUtilities, NumbersAndPaths) {
    EXPECT_EQ(Maximum(-3, 2), 2);
    EXPECT_EQ(Minimum(-3, 2), -3);
    // These pairs bracket the tolerances: IsEqual accepts a difference of 0.0005 but not 0.002,
    // IsEqual4 accepts 0.00009 but not 0.0002.
    EXPECT_TRUE(IsEqual(14.985, 14.9855));
    EXPECT_FALSE(IsEqual(14.985, 14.987));
    EXPECT_TRUE(IsEqual4(1.0, 1.00009));
    EXPECT_FALSE(IsEqual4(1.0, 1.0002));
    FSRef tmp{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/tmp"), &tmp, nullptr), noErr);
    CFStringRef name = CFStringCreateWithCString(nullptr, "clip.mov", kCFStringEncodingUTF8);
    CFStringRef path = CreateFullPathName(&tmp, name, kCFURLPOSIXPathStyle);
    ASSERT_NE(path, nullptr);
    char buffer[64];
    ASSERT_TRUE(CFStringGetCString(path, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "/tmp/clip.mov");
    // The path came from a Create function, so it is owned here and released like the name.
    CFRelease(path);
    CFRelease(name);
}

} // namespace
