// The maker's bundles as the program loads them, by name from its resources: which layouts
// start and which stop the start-up, and the image routines on them against exiftool and
// jpegtran (orientation, colour space, the desktop picture's turned copy, the raw preview),
// with the property-block walk fed hostile blocks.
#include "haulier/Classes/Engine/HLMakerBundles.h"
#include "testing/haulier/Pictures.h"
#include "haulier/Classes/Engine/tests/support/StandInBundles.h"

#include "files/FileBridge.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vardo::test::ReadBytes;
using vardo::test::RunCommand;
using vardo::test::TempFolder;
using vardo::test::WriteFile;

using hltest::kQMDvlp;
using hltest::kQMParse;
using hltest::kQMRawOnly;
using hltest::kQMStream;
using Program = hltest::StandInProgram;

// A failed run is recorded as a test failure with the tool's error text, but the output is still
// returned and the caller goes on.
std::string Exiftool(std::vector<std::string> args) {
    args.insert(args.begin(), "exiftool");
    vardo::test::CommandResult r = RunCommand(args);
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
}

// A picture whose sides are whole blocks (every turn is exact), with an EXIF block.
void Picture(const std::string& path, int w = 64, int h = 32) {
    std::string log;
    // A failed assertion here returns from this helper alone: the tags are not written, and the
    // calling test carries on to its own checks.
    ASSERT_TRUE(vardo::test::MakeTestPicture(path, w, h, &log)) << log;
    // With -n the orientation is given as its stored number, not as exiftool's wording for it.
    // Tests that need another value write over this 1 afterwards.
    Exiftool({"-q", "-overwrite_original", "-n", "-Orientation=1", "-Make=Vardo", path});
}

// Members are destroyed in reverse order, so the loaded bundles go before the program folder they
// were loaded from.
class MakerBundles : public ::testing::Test {
protected:
    void SetUp() override {
        program.LinkAll();
        // A fatal failure in SetUp keeps the test's body from running, so every test of this
        // fixture may take the routines as bound.
        ASSERT_EQ(bundles.load(program.Bundle()), HLBundleLoad::Loaded);
    }
    Program program;
    HLMakerBundles bundles;
    TempFolder files{"hl-images"};
};

// Each row lays out a program's resources, loads them and compares the load's answer with what is
// bound afterwards. The develop and parse bundles may be absent, but one that is present without
// its calls stops the start, as a missing stream bundle does.
TEST(MakerBundlesStartUp, WhatTheResourcesHoldDecidesTheStart) {
    struct Case {
        const char* name;
        std::function<void(Program&)> lay;
        HLBundleLoad result;
        // What must be bound after the load. A refused start leaves all three false, even for a
        // bundle that is itself whole: with only the develop bundle linked the answer is
        // NotCreated and the rotation stays unbound.
        bool rotation, parse, raw;
    } cases[] = {
        {"all three", [](Program& p) { p.LinkAll(); },
         HLBundleLoad::Loaded, true, true, true},
        {"no develop or parse bundle", [](Program& p) { p.Link("qmStream", kQMStream); }, HLBundleLoad::Loaded, false,
         false, false},
        {"a parse bundle with only the raw preview",
         [](Program& p) { p.Link("qmStream", kQMStream), p.Link("qmcParse", kQMRawOnly); }, HLBundleLoad::Loaded, false,
         false, true},
        {"no stream bundle", [](Program& p) { p.Link("qmcDvlp", kQMDvlp); }, HLBundleLoad::NotCreated, false, false,
         false},
        {"a stream bundle whose code is missing", [](Program& p) { p.Fake("qmStream", "", "qmStream"); },
         HLBundleLoad::NotLoaded, false, false, false},
        {"a stream bundle without the stream calls",
         [](Program& p) { p.Fake("qmStream", kQMDvlp + "/qmcDvlp.so", "qmStream"); }, HLBundleLoad::Unbound, false,
         false, false},
        {"a develop bundle without the rotation",
         [](Program& p) { p.Link("qmStream", kQMStream), p.Fake("qmcDvlp", kQMStream + "/qmStream.so", "qmcDvlp"); },
         HLBundleLoad::Unbound, false, false, false},
        {"a parse bundle with none of its calls",
         [](Program& p) { p.Link("qmStream", kQMStream), p.Fake("qmcParse", kQMStream + "/qmStream.so", "qmcParse"); },
         HLBundleLoad::Unbound, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Program and bundles are made anew for each row, so nothing bound by an earlier row can
        // make a later one pass.
        Program p;
        c.lay(p);
        HLMakerBundles b;
        EXPECT_EQ(b.load(p.Bundle()), c.result);
        EXPECT_EQ(b.rotationBound(), c.rotation);
        EXPECT_EQ(b.parseBound(), c.parse);
        EXPECT_EQ(b.rawPreviewBound(), c.raw);
        if (c.result != HLBundleLoad::Loaded)
            continue;
        // Without a bundle its routines answer -1 and the transfer goes on without them.
        std::string jpeg = p.Folder("IMG_0001.JPG");
        Picture(jpeg);
        UInt16 degrees = 77, space = 77;
        // Success has to match the binding exactly. With the raw-only parse bundle this call and
        // the colour space one must both fail, although the raw preview is bound.
        EXPECT_EQ(b.getRuntimeTypeProperty(jpeg, &degrees) == 0, c.parse);
        EXPECT_EQ(b.getRuntimeTypeProperty_ColorMatch(jpeg, &space) == 0, c.parse);
        std::string copy;
        EXPECT_EQ(b.copyRotateFile(jpeg, &copy, 1) == 0, c.rotation);
        // The disk is checked as well as the answer: without the rotation no "_wall" copy may
        // appear.
        EXPECT_EQ(fs::exists(p.Folder("IMG_0001_wall.JPG")), c.rotation);
        std::vector<UInt8> preview;
        // No such raw file was made, so a bound routine has nothing to read either. It must then
        // answer something other than -1, which keeps -1 as the sign of an absent bundle.
        EXPECT_EQ(b.getJPEGFormQXM(p.Folder("none.QXM"), &preview) == -1, !c.raw);
    }
}

TEST_F(MakerBundles, OrientationAndColourSpaceComeFromTheImage) {
    struct Case {
        std::vector<std::string> exif;
        // Expected turn in degrees and colour space number. The profile row adds no orientation,
        // so it keeps the 1 that Picture wrote and gives 0 degrees.
        UInt16 degrees, space;
    } cases[] = {
        {{"-n", "-Orientation=1"}, 0, 1},
        {{"-n", "-Orientation=3"}, 180, 1},
        {{"-n", "-Orientation=6"}, 90, 1},
        {{"-n", "-Orientation=8", "-ColorSpace=65535", "-InteropIndex=R03"}, 270, 2},
        {{"-ICC_Profile<=/usr/share/color/icc/sRGB.icc"}, 0, 0xFF},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A new file for each row, since tags written for one row would otherwise still be there
        // in the next.
        std::string path = files.Path("IMG_" + std::to_string(++i) + ".JPG");
        SCOPED_TRACE(path);
        Picture(path);
        std::vector<std::string> args = {"-q", "-overwrite_original"};
        args.insert(args.end(), c.exif.begin(), c.exif.end());
        args.push_back(path);
        Exiftool(args);
        // 77 is no expected result in the table, so an output the routine never wrote shows up as
        // a mismatch.
        UInt16 degrees = 77, space = 77;
        EXPECT_EQ(bundles.getRuntimeTypeProperty(path, &degrees), 0);
        EXPECT_EQ(degrees, c.degrees);
        EXPECT_EQ(bundles.getRuntimeTypeProperty_ColorMatch(path, &space), 0);
        EXPECT_EQ(space, c.space);
    }
    // A file that is no picture is an error, and the values stay.
    WriteFile(files.Path("text.JPG"), "not a picture");
    UInt16 degrees = 77, space = 77;
    EXPECT_NE(bundles.getRuntimeTypeProperty(files.Path("text.JPG"), &degrees), 0);
    EXPECT_NE(bundles.getRuntimeTypeProperty_ColorMatch(files.Path("missing.JPG"), &space), 0);
    EXPECT_EQ(degrees, 77);
    EXPECT_EQ(space, 77);
}

// The property block a parse bundle hands back, for the walk's hostile cases.
Bytes gBlock;
// WriteBlock is called through a plain function pointer and can capture nothing, so the test
// passes it the bundles and the block through globals.
HLMakerBundles* gBundles = nullptr;
// Takes the place of the parse bundle's property call. It ignores the image and all other
// arguments and writes gBlock to the property stream, using the bundles' own stream calls, so the
// walk under test reads exactly the bytes the test chose.
extern "C" int32_t WriteBlock(qmStrmRef, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, qmStrmRef,
                              qmStrmRef nbsp, qmStrmRef) {
    int32_t err = 0;
    gBundles->mpStrmOpen(nbsp, 2, &err);
    gBundles->mpStrmWrite(nbsp, gBlock.data(), uint32_t(gBlock.size()), 0, &err);
    gBundles->mpStrmClose(nbsp, &err);
    return err;
}

// Builds one record: a 2-byte tag, a 4-byte length, then the payload. Rec(7, U32(90)) gives the
// ten bytes 07 00 04 00 00 00 5A 00 00 00 on a little-endian machine. A length passed as stated is
// written in place of the real one, so a record can claim more than it holds; 0xFFFFFFFF means the
// payload's own size.
Bytes Rec(uint16_t tag, const Bytes& payload, uint32_t stated = 0xFFFFFFFF) {
    uint32_t n = stated == 0xFFFFFFFF ? uint32_t(payload.size()) : stated;
    Bytes b(6);
    std::memcpy(b.data(), &tag, 2);
    std::memcpy(b.data() + 2, &n, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// Low byte first, whatever the machine: U32(180) is B4 00 00 00.
Bytes U32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes U16(uint16_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(MakerBundles, ThePropertyWalkStaysInsideTheBlock) {
    gBundles = &bundles;
    // Replaced after the load, so the stream calls stay those of the real bundle and only the
    // source of the property block changes.
    bundles.mpThumbnailFileStreamEx2 = WriteBlock;
    std::string path = files.Path("IMG.JPG");
    WriteFile(path, "x");
    struct Case {
        const char* name;
        // Tag 7 carries the rotation, 0x105 the colour space, 0x106 an image's own colour space,
        // and 0 ends the walk. In "records after another" the first record takes 6 + 9 = 15 bytes
        // and the next 6 + 2 = 8, so the walk must read headers at the odd offsets 15 and 23. The
        // record stating 1000 bytes ends the walk, and the rotation behind it is not taken.
        Bytes block;
        UInt16 degrees, space;  // 77: left as it was
    } cases[] = {
        {"empty block", {}, 77, 77},
        {"records after an end", Cat({Rec(0, {}), Rec(7, U32(90)), Rec(0x105, U16(2))}), 77, 77},
        {"a record longer than the block", Cat({Rec(0x20, {1, 2}, 1000), Rec(7, U32(90))}), 77, 77},
        {"a rotation too short to read", Rec(7, {90}), 77, 77},
        {"records after another", Cat({Rec(0x20, Bytes(9, 1)), Rec(0x105, U16(2)), Rec(7, U32(180))}), 180, 2},
        {"its own colour space", Cat({Rec(0x105, U16(2)), Rec(0x106, Bytes(40, 3)), Rec(0, {})}), 77, 1},
        {"an own colour space after the end", Cat({Rec(0x105, U16(0xFF)), Rec(0, {}), Rec(0x106, {})}), 77, 0xFF},
        {"a rotation that is no right angle", Rec(7, U32(45)), 77, 77},
        {"a cut header", Bytes{7, 0, 4}, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gBlock = c.block;
        UInt16 degrees = 77, space = 77;
        // A malformed block is no error: the routine answers 0 and leaves the value as the caller
        // set it.
        EXPECT_EQ(bundles.getRuntimeTypeProperty(path, &degrees), 0);
        EXPECT_EQ(degrees, c.degrees);
        EXPECT_EQ(bundles.getRuntimeTypeProperty_ColorMatch(path, &space), 0);
        EXPECT_EQ(space, c.space);
    }
    // An image of its own colour space after an Adobe RGB one is shown as sRGB, not Adobe RGB.
    UInt16 space = 0;
    gBlock = Rec(0x105, U16(2));
    bundles.getRuntimeTypeProperty_ColorMatch(path, &space);
    // This block has no 0x105 record, and space still holds the 2 from the call before. The 0x106
    // record alone must therefore set it to 1.
    gBlock = Rec(0x106, {});
    bundles.getRuntimeTypeProperty_ColorMatch(path, &space);
    EXPECT_EQ(space, 1);
    // The bundles die with the fixture, so the pointer must not outlive this test.
    gBundles = nullptr;
}

TEST_F(MakerBundles, TheDesktopCopyIsTurnedAsJpegtranTurnsIt) {
    struct Case {
        // Counts quarter turns clockwise: 1 is jpegtran's 90, 3 its 270.
        UInt16 code;
        const char* jpegtran;
    } cases[] = {{1, "90"}, {2, "180"}, {3, "270"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpegtran);
        std::string source = files.Path("IMG_" + std::string(c.jpegtran) + ".JPG");
        Picture(source);
        // The source says it needs a turn, so the check for orientation 1 further down proves that
        // the copy's tag was reset and not merely carried over.
        Exiftool({"-q", "-overwrite_original", "-n", "-Orientation=6", source});
        std::string expected = files.Path("expected.jpg");
        // All rows share this name; removing it keeps a row from being compared with the picture
        // of the row before.
        fs::remove(expected);
        ASSERT_TRUE(RunCommand({"jpegtran", "-rotate", c.jpegtran, "-outfile", expected, source}).ok());
        Bytes before = ReadBytes(source);
        std::string copy;
        ASSERT_EQ(bundles.copyRotateFile(source, &copy, c.code), 0);
        EXPECT_EQ(copy, files.Path("IMG_" + std::string(c.jpegtran) + "_wall.JPG"));
        int w = 0, h = 0, ew = 0, eh = 0;
        // Pixels are compared, not file bytes, because the two files may differ in their tags. The
        // 64 by 32 picture comes out as 32 by 64 for 90 and 270 degrees.
        Bytes got = hltest::DecodedPixels(copy, &w, &h), want = hltest::DecodedPixels(expected, &ew, &eh);
        EXPECT_EQ(w, ew);
        EXPECT_EQ(h, eh);
        // Two empty results would be equal, so a picture with no pixels must fail by itself.
        EXPECT_TRUE(!got.empty() && got == want) << "the pixels jpegtran turns";
        EXPECT_EQ(Exiftool({"-s3", "-n", "-Orientation", copy}), "1\n");
        EXPECT_EQ(ReadBytes(source), before) << "the camera's file stays as it came";
    }
    // No extension: "name_wall.".
    std::string bare = files.Path("PICTURE");
    Picture(files.Path("bare.jpg"));
    fs::rename(files.Path("bare.jpg"), bare);
    std::string copy;
    ASSERT_EQ(bundles.copyRotateFile(bare, &copy, 2), 0);
    EXPECT_EQ(copy, files.Path("PICTURE_wall."));
    // A file already standing under the copy's name is neither replaced nor turned.
    std::string source = files.Path("IMG_9.JPG");
    Picture(source);
    WriteFile(files.Path("IMG_9_wall.JPG"), "the person's own file");
    EXPECT_NE(bundles.copyRotateFile(source, &copy, 1), 0);
    EXPECT_EQ(vardo::test::ReadFile(files.Path("IMG_9_wall.JPG")), "the person's own file");
    // A copy that cannot be turned is not left behind.
    std::string broken = files.Path("BROKEN.JPG");
    WriteFile(broken, "not a picture");
    EXPECT_NE(bundles.copyRotateFile(broken, &copy, 1), 0);
    EXPECT_FALSE(fs::exists(files.Path("BROKEN_wall.JPG")));
    // The result is unsigned, so the error -1 arrives as 0xFFFFFFFF.
    EXPECT_EQ(bundles.rotateJPEG("", 1), UInt32(-1));
}

TEST_F(MakerBundles, TheRawPreviewIsTheJpegInsideTheFile) {
    std::string jpeg = files.Path("preview.jpg");
    Picture(jpeg);
    Bytes preview = ReadBytes(jpeg);
    // Builds a raw file: an 8-byte mark, the preview's offset at byte 8, its length at byte 12,
    // then filler up to the preview. The preview is copied whole whatever length says, so the
    // stated length can lie. The offset must be at least 16, or the preview would overwrite the
    // header.
    auto raw = [&](uint32_t offset, uint32_t length) {
        Bytes b(std::max<size_t>(size_t(offset) + preview.size(), 16), 0x5A);
        std::memcpy(b.data(), "VRDQXM01", 8);
        std::memcpy(b.data() + 8, &offset, 4);
        std::memcpy(b.data() + 12, &length, 4);
        std::memcpy(b.data() + offset, preview.data(), preview.size());
        return b;
    };
    std::string path = files.Path("IMG_0001.QXM");
    WriteFile(path, raw(100, uint32_t(preview.size())));
    std::vector<UInt8> got;
    ASSERT_EQ(bundles.getJPEGFormQXM(path, &got), 0);
    EXPECT_EQ(got, preview);
    // Its pointer beyond the file: an error and no bytes.
    WriteFile(path, raw(100, uint32_t(preview.size()) + 1000));
    EXPECT_NE(bundles.getJPEGFormQXM(path, &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(bundles.getJPEGFormQXM(files.Path("missing.QXM"), &got), 0);
}

TEST(MakerBundlesPaths, HFSPathsNameTheVolumeAndEveryFolder) {
    TempFolder dir{"hl-hfs"};
    std::string root = dir.Path("Card");
    fs::create_directories(root + "/DCIM/100VARDO");
    WriteFile(root + "/DCIM/100VARDO/IMG_0001.JPG", "x");
    // The test's paths lie under both volumes, "/" and the card's root; the expected names begin
    // with "Card:", so the nearer mount must win. The lambda holds root by reference, so the
    // source is reset at the end, before root goes out of scope.
    vardo::files::SetVolumeSource([&] {
        return std::vector<vardo::files::VolumeEntry>{{"/", "/", "ext4", false, false}, {root, "Card", "vfat", false, true}};
    });
    char buffer[256];
    EXPECT_EQ(HLMakerBundles::convertFilePath((root + "/DCIM/100VARDO/IMG_0001.JPG").c_str(), buffer), noErr);
    EXPECT_STREQ(buffer, "Card:DCIM:100VARDO:IMG_0001.JPG");
    EXPECT_EQ(HLMakerBundles::convertFilePath((root + "/DCIM").c_str(), buffer), noErr);
    // A folder's path ends in a colon, a file's does not.
    EXPECT_STREQ(buffer, "Card:DCIM:");
    EXPECT_EQ(HLMakerBundles::convertFilePath(root.c_str(), buffer), noErr);
    EXPECT_STREQ(buffer, "Card:");
    EXPECT_EQ(HLMakerBundles::convertFilePath((root + "/DCIM/none.JPG").c_str(), buffer), fnfErr);
    // A path the 256-byte buffer cannot hold is refused, not cut.
    std::string deep = root;
    // Six names of 50 letters, each with its separator, add 306 characters to the root, more than
    // the buffer's 256.
    for (int i = 0; i < 6; ++i)
        deep += "/" + std::string(50, char('a' + i));
    // The folders really exist, so the refusal can only come from the length and not from a
    // missing item.
    fs::create_directories(deep);
    EXPECT_EQ(HLMakerBundles::convertFilePath(deep.c_str(), buffer), bdNamErr);
    // An FSSpec whose item is not there yet still names it.
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((root + "/DCIM").c_str()), &folder, nullptr), noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    FSSpec spec;
    // A Pascal string: the first byte is the length, 7, and no terminator follows.
    const unsigned char name[] = {7, 'N', 'E', 'W', '.', 'J', 'P', 'G'};
    // The answer fnfErr is expected here: the parent exists and the item does not, and the spec is
    // filled in all the same for the next call.
    EXPECT_EQ(FSMakeFSSpec(info.volume, SInt32(info.nodeID), name, &spec), fnfErr);
    short length = 0;
    Handle h = nullptr;
    ASSERT_EQ(HLMakerBundles::fSpGetFullPath(&spec, &length, &h), noErr);
    // The text is taken by the returned length rather than up to a terminator; the handle is the
    // caller's to dispose of.
    EXPECT_EQ(std::string(*h, size_t(length)), "Card:DCIM:NEW.JPG");
    DisposeHandle(h);
    vardo::files::SetVolumeSource({});
}

} // namespace
