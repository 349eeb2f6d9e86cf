// VKIsPrintMarked, VKIsSlideMarked and VKIsTransferMarked on the items of the simulated USB
// camera's card, whose MISC folder holds the owner's marks in DPOF or PRE form.
#include "VKSDK_Source/tests/camera/SdkCamera.h"

#include "VKSDK_Source/VKMarked.h"
#include "VKSDK_Source/VKTransfers.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "testing/camera/MarkFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fixture calls this before every test, but the static flag lets only the first call in the
// process do the work.
void RegisterBundle() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* dir = PTARMIGAN_BUNDLE_DIR;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir),
        CFIndex(std::strlen(dir)), true);
    // The returned bundle reference is dropped without a release, so the bundle object lasts for
    // the rest of the process; only the URL is released here.
    CFBundleCreate(nullptr, url);
    CFRelease(url);
}

// The flags start at 9, which is neither 0 nor 1, so a flag that a call leaves unwritten shows up
// as a mismatch.
struct Marks {
    UInt16 print = 9, slide = 9, transfer = 9;
    vkResult result = 0;
};

class MarkedItems : public sdkcamtest::UsbCamera {
protected:
    void SetUp() override {
        RegisterBundle();
        UsbCamera::SetUp();
    }
    // Finds an item by the name of its main file, so a sound memo joined to an image is reached
    // through the image's name. The movie option is needed because a plain listing leaves
    // MOV_0003.AVI out. Null comes back on failure, so callers must check before using the handle.
    vkHandle Item(const std::string& name) {
        vkHandle dcim = Child(Volume(), "DCIM");
        vkHandle folder = dcim ? Child(dcim, "100VARDO") : nullptr;
        if (!folder)
            return nullptr;
        for (vkHandle h : Items(folder, kVKItemMovies))
            if (Name(h) == name)
                return h;
        ADD_FAILURE() << name;
        return nullptr;
    }
    // Asks all three questions even if one fails. The result is the last nonzero code, so 0 means
    // that all three calls succeeded.
    static Marks Ask(vkHandle item) {
        Marks m;
        vkResult r[3] = {VKIsPrintMarked(item, &m.print), VKIsSlideMarked(item, &m.slide),
            VKIsTransferMarked(item, &m.transfer)};
        for (vkResult x : r)
            if (x)
                m.result = x;
        return m;
    }
};

class MarkedItemsIn : public MarkedItems, public ::testing::WithParamInterface<simcam::MarkFormat> {
protected:
    void PrepareCard(const std::string& card) override {
        simcam::Marks marks;
        marks.format = GetParam();
        marks.print = {"DCIM/100VARDO/IMG_0001.JPG"};
        // The first image's sound memo only: its item is in the slide show by its second file.
        marks.slideShow = {"DCIM/100VARDO/IMG_0002.JPG", "DCIM/100VARDO/IMG_0001.WAV"};
        marks.transfer = {"DCIM/100VARDO/IMG_0002.JPG"};
        ASSERT_TRUE(simcam::WriteMarkFiles(card, marks));
    }
};

// IMG_0001.JPG, for example, expects 1, 1, 0: it is listed for print, its WAV is listed for the
// slide show, and neither file is listed for transfer. The movie is in no list and expects three
// zeros.
TEST_P(MarkedItemsIn, EachKindNamesItsItemsAndNoOthers) {
    struct {
        const char* item;
        UInt16 print, slide, transfer;
    } cases[] = {{"IMG_0001.JPG", 1, 1, 0}, {"IMG_0002.JPG", 0, 1, 1}, {"MOV_0003.AVI", 0, 0, 0}};
    for (const auto& c : cases) {
        vkHandle item = Item(c.item);
        ASSERT_NE(item, nullptr);
        Marks m = Ask(item);
        EXPECT_EQ(m.result, 0u) << c.item;
        EXPECT_EQ(m.print, c.print) << c.item;
        EXPECT_EQ(m.slide, c.slide) << c.item;
        EXPECT_EQ(m.transfer, c.transfer) << c.item;
    }
    UInt16 flag = 0;
    EXPECT_EQ(VKIsPrintMarked(nullptr, &flag), kVKErrNullHandle);
    // A non-null pointer to something other than an item has its own error code, distinct from the
    // one for null.
    UInt32 notAnObject[4] = {'DVCP', 0, 0, 0};
    EXPECT_EQ(VKIsPrintMarked(notAnObject, &flag), kVKErrInvalidArgument);
}

// The lambda supplies the test name's suffix, so a failure shows which mark format it belongs to.
INSTANTIATE_TEST_SUITE_P(Formats, MarkedItemsIn, ::testing::Values(simcam::MarkFormat::DPOF, simcam::MarkFormat::PRE),
    [](const auto& info) { return info.param == simcam::MarkFormat::DPOF ? "DPOF" : "PRE"; });

class NoMarks : public MarkedItems {};

TEST_F(NoMarks, ACardWithoutMarkFilesMarksNothing) {
    vkHandle item = Item("IMG_0001.JPG");
    ASSERT_NE(item, nullptr);
    Marks m = Ask(item);
    EXPECT_EQ(m.result, 0u);
    // The flags are unsigned and began at 9, so a sum of 0 proves that each one was written as 0.
    EXPECT_EQ(m.print + m.slide + m.transfer, 0);
}

// Each question meets a different defect: print a newer version, slide show foreign text, transfer
// a cut line.
class BrokenMarks : public MarkedItems {
protected:
    void PrepareCard(const std::string& card) override {
        simcam::Marks marks;
        marks.print = {"DCIM/100VARDO/IMG_0001.JPG"};
        marks.version = "01.20";
        ASSERT_TRUE(simcam::WriteMarkFiles(card, marks));
        // The last of the slide-show files, whose answer is the slide-show question's.
        simcamtest::WriteAll(card + "/MISC/AUTPLAY2.MRK", simcamtest::Bytes{'n', 'o', 't', '\r', '\n'});
        // A transfer job whose image source line ends without its closing quote.
        std::string cut = simcam::TransferMarkText({"DCIM/100VARDO/IMG_0001.JPG"}, simcam::MarkFormat::DPOF, "01.10");
        // Drops the last quote and everything after it; the line end is then put back, so only the
        // quote is missing. The text carries version 01.10, not the 01.20 above, so that the cut
        // is what gets tested.
        cut.resize(cut.rfind('"'));
        cut += "\r\n";
        simcamtest::WriteAll(card + "/MISC/AUTXFER.MRK", simcamtest::Bytes(cut.begin(), cut.end()));
    }
};

TEST_F(BrokenMarks, NewerForeignAndCutFilesAreRefused) {
    vkHandle item = Item("IMG_0001.JPG");
    ASSERT_NE(item, nullptr);
    // Starting from 9 shows that a refused file still gets the flag cleared.
    UInt16 flag = 9;
    EXPECT_EQ(VKIsPrintMarked(item, &flag), kVKErrMarkFileVersion);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(VKIsSlideMarked(item, &flag), kVKErrFileNotFound);
    EXPECT_EQ(flag, 0);
    vkResult cut = VKIsTransferMarked(item, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(cut, vkResult(kMarkNotFound));
}

class LongMarks : public MarkedItems {
protected:
    void PrepareCard(const std::string& card) override {
        // Far more than one block: the first image at the start, the second at the end.
        std::vector<std::string> pictures = {"DCIM/100VARDO/IMG_0001.JPG"};
        // Adds IMG_5000 to IMG_6999. With the two real images that makes 2002 paths of 26
        // characters, over 52,000 bytes before any other text in the file.
        for (int i = 0; i < 2000; ++i)
            pictures.push_back("DCIM/100VARDO/IMG_" + std::to_string(5000 + i) + ".JPG");
        pictures.push_back("DCIM/100VARDO/IMG_0002.JPG");
        simcam::Marks marks;
        marks.print = pictures;
        ASSERT_TRUE(simcam::WriteMarkFiles(card, marks));
    }
};

TEST_F(LongMarks, OnlyTheFirstBlockIsSearchedAndTheCameraIsLeftReady) {
    vkHandle first = Item("IMG_0001.JPG");
    vkHandle second = Item("IMG_0002.JPG");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    UInt16 flag = 0;
    EXPECT_EQ(VKIsPrintMarked(first, &flag), 0u);
    EXPECT_EQ(flag, 1);
    // The flag is still 1 from the first image, so the 0 below must come from this call. A mark
    // beyond the first block counts as unmarked, not as an error.
    EXPECT_EQ(VKIsPrintMarked(second, &flag), 0u);
    EXPECT_EQ(flag, 0);

    // The read of one block was ended, so a download starts afresh.
    vkEnumHandle files = nullptr;
    ASSERT_EQ(VKEnumFileInItemReset(second, &files), 0u);
    vkHandle file = nullptr;
    ASSERT_EQ(VKEnumFileInItemNext(files, &file), 0u);
    vkStream stream{};
    ASSERT_EQ(VKCreateMemStream(16, 0, &stream), 0u);
    vkStgMedium medium{kVKMediumStream, &stream};
    EXPECT_EQ(VKGetFile(file, &medium, nullptr, 0, 0), 0u);
    UInt32 length = 0;
    void* data = nullptr;
    EXPECT_EQ(VKGetStreamInfo(&stream, &length, &data), 0u);
    // The length must match the whole picture on the card; a transfer continuing the earlier
    // mark-file read would not give it.
    EXPECT_EQ(length, simcamtest::ReadAll(cardDir + "/DCIM/100VARDO/IMG_0002.JPG").size());
    VKDestroyMemStream(&stream);
    VKEnumFileInItemRelease(files);
}

} // namespace
