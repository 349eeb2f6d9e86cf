// The tool-bar icon list registered from a bundle made by the test.
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/IconRefUtility.h"
#include "corefoundation/CFBundle.h"
#include "quickdraw/PNGPixels.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An icon family of one 32-pixel PNG member.
std::vector<UInt8> IconFamily() {
    // Each pixel is four bytes with alpha first, here opaque, so the image takes 32 * 32 * 4 =
    // 4096 bytes.
    std::vector<UInt8> argb;
    for (int i = 0; i < 32 * 32; ++i)
        argb.insert(argb.end(), {0xFF, 0x10, 0x20, 0x30});
    std::vector<UInt8> png;
    EXPECT_EQ(vardo::qd::EncodePNG(argb.data(), 32 * 4, 32, 32, &png), noErr);
    // The family's lengths are stored with the high byte first. The shift runs 24, 16, 8, 0, so
    // 300 is written as 00 00 01 2C.
    auto be32 = [](std::vector<UInt8>* b, size_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b->push_back(UInt8(v >> s));
    };
    std::vector<UInt8> family{'i', 'c', 'n', 's'};
    // Both lengths count their own headers: the whole is the PNG plus 8 bytes for the file's
    // header and 8 for the member's, and the member is the PNG plus 8. A PNG of 100 bytes gives
    // 116 here and 108 below.
    be32(&family, png.size() + 16);
    family.insert(family.end(), {'i', 'c', 'p', '5'});
    be32(&family, png.size() + 8);
    family.insert(family.end(), png.begin(), png.end());
    return family;
}

class IconLoading : public ::testing::Test {
protected:
    void SetUp() override {
        fTraits.signature = 'Stpk';
        SetCurrentProgram(&fTraits);
        const fs::path bundle = fFolder.Path("Stillpick.app");
        fs::create_directories(bundle / "Resources");
        std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                                "<dict><key>CFBundleIdentifier</key><string>test.icons</string></dict></plist>\n";
        const std::vector<UInt8> family = IconFamily();
        // The three files hold the same image, since the tests ask which types are registered and
        // not what they look like.
        for (const char* name : {"rotate.icns", "zoom.icns", "crop.icns"})
            std::ofstream(bundle / "Resources" / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(family.data()), long(family.size()));
        // The path is set last, when the dictionary and the icon files are already on disk.
        vardo::SetMainBundlePathForTesting(bundle.c_str());
    }
    void TearDown() override { SetCurrentProgram(nullptr); }
    static bool Registered(OSType type) {
        IconRef icon = nullptr;
        if (GetIconRef(kOnSystemDisk, 'Stpk', type, &icon) != noErr)
            return false;
        // A successful lookup gives the caller a reference of its own. Without this release the
        // count of live icons at the end of the first test wouldn't return to its start.
        ReleaseIconRef(icon);
        return true;
    }

    vardo::test::TempFolder fFolder;
    ProgramTraits fTraits;
};

} // namespace

// A second Load replaces the first list instead of adding to it: after the 'crop' list, 'rott' and
// 'zoom' are no longer registered.
TEST_F(IconLoading, ListsRegisterAndReplaceEachOther) {
    // The count is taken before the loader exists, so the last check compares against whatever
    // icons were already live.
    const int live = vardo::hit::LiveIconCount();
    const IconRefLoaderInformation first[] = {{'rott', CFSTR("rotate.icns")}, {'zoom', CFSTR("zoom.icns")}, {0, nullptr}};
    const IconRefLoaderInformation second[] = {{'crop', CFSTR("crop.icns")}, {0, nullptr}};
    // The type 0 ends a list even when its row has a file name, so the 'rott' row behind it is
    // never reached and the loader ends up with no icons.
    const IconRefLoaderInformation empty[] = {{0, CFSTR("rotate.icns")}, {'rott', CFSTR("rotate.icns")}};
    {
        IconRefLoader loader;
        loader.Load(first);
        EXPECT_EQ(loader.GetCount(), 2u);
        EXPECT_TRUE(Registered('rott'));
        EXPECT_TRUE(Registered('zoom'));
        loader.Load(second);
        EXPECT_FALSE(Registered('rott'));
        EXPECT_FALSE(Registered('zoom'));
        EXPECT_TRUE(Registered('crop'));
        loader.Load(empty);
        EXPECT_EQ(loader.GetCount(), 0u);
        EXPECT_FALSE(Registered('crop'));
        EXPECT_FALSE(Registered('rott'));
        // The first list is loaded once more so that the loader still holds two icons when the
        // scope ends and its destructor has something to undo.
        loader.Load(first);
    }
    // The loader's end unregisters and releases everything.
    EXPECT_FALSE(Registered('rott'));
    EXPECT_EQ(vardo::hit::LiveIconCount(), live);
}

// Rows are registered in order, so the failure at the second leaves 'rott' in place and never gets
// to 'zoom'. Nothing is rolled back by the exception; the rows before it stay until Unload or the
// loader's end.
TEST_F(IconLoading, AMissingFileStopsTheListAndKeepsTheRowsBefore) {
    const IconRefLoaderInformation list[] = {
        {'rott', CFSTR("rotate.icns")}, {'gone', CFSTR("missing.icns")}, {'zoom', CFSTR("zoom.icns")}, {0, nullptr}};
    IconRefLoader loader;
    try {
        loader.Load(list);
        FAIL() << "no exception";
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), fnfErr);
        // The explanation is optional, so its presence is checked fatally before it is read.
        ASSERT_TRUE(e.GetExplanation().has_value());
        EXPECT_EQ(*e.GetExplanation(), "SetIconRefFromAppResoIcnsFile");
    }
    EXPECT_TRUE(Registered('rott'));
    EXPECT_FALSE(Registered('gone'));
    EXPECT_FALSE(Registered('zoom'));
    loader.Unload();
    EXPECT_FALSE(Registered('rott'));

    // An empty name and a damaged file are refused as well.
    IconRefUtility one;
    // The file has the right four-letter start but ends one byte into the length that should
    // follow, so it can't be read as a family.
    std::ofstream(fs::path(fFolder.Path("Stillpick.app")) / "Resources" / "bad.icns") << "icns\x7f";
    for (CFStringRef name : {CFSTR(""), CFSTR("bad.icns")}) {
        try {
            one.SetIconRefFromAppResoIcnsFile('Stpk', 'badd', name);
            FAIL() << "no exception";
        } catch (const FoundationException& e) {
            // An empty name and a damaged file both give paramErr, while the file that wasn't
            // there gave fnfErr above.
            EXPECT_EQ(e.GetCode(), paramErr);
        }
        // A refused file leaves the object empty and nothing registered, so the same object can be
        // used for the good file below.
        EXPECT_EQ(one.GetIconRef(), nullptr);
        EXPECT_FALSE(Registered('badd'));
    }
    one.SetIconRefFromAppResoIcnsFile('Stpk', 'rott', CFSTR("rotate.icns"));
    EXPECT_NE(one.GetIconRef(), nullptr);
    EXPECT_EQ(one.GetCreator(), OSType('Stpk'));
    // Resetting also removes the registration, so the type can no longer be looked up.
    one.ResetIconRef();
    EXPECT_FALSE(Registered('rott'));
}
