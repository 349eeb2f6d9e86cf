// The files of items and the transfers against the simulated USB camera's card: downloads in
// blocks with progress and cancel, uploads, deletes, attributes, property parts, the DCIM path
// and the format of the card. The camera writes every object operation it receives to a
// journal, so the tests see the phases, cancels and ObjectInfo fields that went out.
#include "VKSDK_Source/tests/camera/SdkCamera.h"
#include "VKSDK_Source/VKTransfers.h"

#include "VKSDK_Source/NSDKUtil.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/PTPObjects.h"
#include "files/Files.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vardo::test::RunLoopUntil;
using sdkcamtest::SpecOf;

constexpr UInt32 kBlock = 0x8000;  // the simulated camera's download block size


// Builds the same bytes for the same length and seed, so a test can call it again for the expected
// content instead of keeping a copy, as the stopped-upload test does. For seed 1, byte 1 is (131 +
// 1) >> 3 = 16; larger values are cut down to one char.
std::string Pattern(size_t n, unsigned seed) {
    std::string out(n, 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = char((i * 131 + seed) >> 3);
    return out;
}

// Takes in the direct entries of the folder, hidden names and subfolders included, without
// descending. The iterator gives no defined order, so the names are sorted before tests compare
// whole lists.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Progress {
    std::vector<UInt32> percents;
    // The default lies above 100, so a record that leaves it alone never stops a transfer.
    UInt32 stopAt = 1000;  // answer non-zero from this percentage on
};
// Points at the running test's own record and is set before OnProgress is handed to a transfer,
// because the callback dereferences it without a check.
Progress* gProgress = nullptr;

// Records the percentage before deciding, so the value that stops a transfer is also the last one
// in the list: with stopAt 50 the list ends 0, 40, 80. The transfer call hands the 0x77 back as
// its own result, which is how the tests recognise a client's stop.
UInt32 OnProgress(vkEventParam* p) {
    auto* info = static_cast<vkProgressInfo*>(p->data);
    gProgress->percents.push_back(info->percent);
    return info->percent >= gProgress->stopAt ? 0x77 : 0;
}

// Fixture with a prepared card, a journal read back by line count and a control channel into the
// simulated camera. A test calls ForgetJournal just before the step it examines and then reads
// what was sent with Sent or ReadPhases.
class Transfers : public sdkcamtest::UsbCamera {
protected:
    void PrepareCard(const std::string& card) override {
        folder = card + "/DCIM/100VARDO";
        simcamtest::WriteAll(folder + "/ZZZZ.TXT", simcamtest::Bytes(20, 'z'));
        oneBlock = Pattern(kBlock, 1);
        // 32768 * 5 / 2 gives 81920 bytes: two full blocks and a last one of 16384, the smallest
        // shape here that has a first, a middle and a last block.
        twoAndAHalf = Pattern(kBlock * 5 / 2, 2);
        vardo::test::WriteFile(folder + "/BLK_0010.DAT", oneBlock);
        vardo::test::WriteFile(folder + "/BLK_0011.DAT", twoAndAHalf);
        // An image-group folder: a picture, its sound and an unrelated file.
        group = folder + "/IMG_0005";
        fs::create_directories(group);
        // The marker file is not counted as an object of the group: the tests expect three files
        // there, the picture, the sound and ZZZZ.TXT.
        vardo::test::WriteFile(group + "/.imagegroup", "");
        fs::copy_file(folder + "/IMG_0002.JPG", group + "/IMG_0005.JPG");
        fs::copy_file(folder + "/IMG_0001.WAV", group + "/IMG_0005.WAV");
        simcamtest::WriteAll(group + "/ZZZZ.TXT", simcamtest::Bytes(20, 'y'));
        // Starts empty and is where the upload tests write, so a listing of it holds nothing but
        // what they sent.
        fs::create_directories(card + "/DCIM/101VARDO");
        journal = dir / "journal";
        control = dir / "control";
        // The environment belongs to the whole process, so TearDown takes both variables out again
        // and a later fixture does not inherit these paths.
        setenv("VARDO_SIMCAM_JOURNAL", journal.c_str(), 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        // Comes last so that a derived fixture finds the card complete; FullCard adds up the file
        // sizes at this point.
        PrepareMore(card);
    }
    virtual void PrepareMore(const std::string&) {}

    // The base class shuts down first, while the variables and the progress record are still in
    // place.
    void TearDown() override {
        UsbCamera::TearDown();
        unsetenv("VARDO_SIMCAM_JOURNAL");
        unsetenv("VARDO_SIMCAM_CONTROL");
        gProgress = nullptr;
    }

    // Returning from here does not mean the camera has acted on the line. A test that depends on
    // the effect has to wait until it can be observed.
    void Control(const std::string& line) { simcamtest::SendControl(control, line); }

    // The journal lines of one operation since the last call, as their words.
    std::vector<std::vector<std::string>> Sent(const std::string& code) {
        // Does not move journalSeen, so several operations can be looked up over the same stretch
        // of the journal and one can be asked for twice. The stretch starts where ForgetJournal
        // last left it.
        std::vector<std::vector<std::string>> out;
        std::ifstream in(journal);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < journalSeen)
                continue;
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;)
                w.push_back(x);
            if (!w.empty() && w[0] == code)
                out.push_back(w);
        }
        return out;
    }
    // Leaves the journal file itself alone and only notes how many lines it has now. A journal
    // that does not exist yet counts as zero lines.
    void ForgetJournal() {
        std::ifstream in(journal);
        std::string line;
        journalSeen = 0;
        while (std::getline(in, line))
            ++journalSeen;
    }
    // The phases of the GetPartialObjectEx blocks sent since the journal was last forgotten.
    std::vector<std::string> ReadPhases() {
        // The tests see phase 0 for an object that fits one block, and 1, 2 and 3 for the first,
        // middle and last block of a longer one. Phase 3 also goes out when a download is broken
        // off.
        std::vector<std::string> out;
        // The phase is the fifth word of a read line. Using at() turns a shorter line into a test
        // failure instead of a read past the vector.
        for (const auto& w : Sent("901B"))
            out.push_back(w.at(4));
        return out;
    }

    // A download into a memory stream, for waiting until a fault reached the camera.
    static vkResult MemoryDownload(vkHandle file) {
        // Each attempt gets a fresh stream and drops it again, so repeated polling leaves neither
        // data nor files behind; only the result code matters to the callers.
        vkStream mem{};
        VKCreateMemStream(0, 0, &mem);
        vkStgMedium client{kVKMediumStream, &mem};
        vkResult r = VKGetFile(file, &client, nullptr, 0, 0);
        VKDestroyMemStream(&mem);
        return r;
    }

    vkHandle Folder() { return Child(Child(Volume(), "DCIM"), "100VARDO"); }
    // Walks the enumeration until the first non-zero result. The handles are used after the
    // enumerator is released, which works because the file objects are kept by the item and not by
    // the enumerator.
    std::vector<vkHandle> Files(vkHandle item) {
        vkEnumHandle e = nullptr;
        EXPECT_EQ(VKEnumFileInItemReset(item, &e), 0u);
        std::vector<vkHandle> out;
        vkHandle f = nullptr;
        while (VKEnumFileInItemNext(e, &f) == 0)
            out.push_back(f);
        VKEnumFileInItemRelease(e);
        return out;
    }
    vkHandle OnlyFile(vkHandle item) {
        std::vector<vkHandle> files = Files(item);
        // An EXPECT rather than an ASSERT, since ASSERT macros can only be used in functions
        // returning void. A wrong count is recorded and the caller still gets the first file, or
        // null when there is none.
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? nullptr : files[0];
    }
    // The hidden image-group folder as an item record of the test's own.
    vkHandle GroupItem() {
        auto* folderItem = static_cast<vkObjectRecord*>(Folder());
        // Copying the parent folder's record fills in the storage and the other fields; only the
        // main handle is then changed to that of the group.
        groupRecord = *folderItem;
        // The copy must not share the parent's file list, or the group would appear to have the
        // parent's files. Starting with none makes the library fetch the group's own.
        groupRecord.fileList = nullptr;
        groupRecord.fileCount = 0;
        ObjectHandleArray handles{};
        // Limits the search to objects of the same storage that lie under the parent folder's
        // handle.
        PTPObjectFilter filter{folderItem->storageID, 0, folderItem->mainHandle};
        EXPECT_EQ(GetObjectHandles(&gPTPBlock, &filter, &handles), SInt16(kPTPStatusOK));
        for (UInt32 i = 0; i < handles.count; ++i) {
            PTPObjectInfoExEntry e{};
            GetOneObjectInfoExProcess(&gPTPBlock, handles.handles[i], &e);
            if (std::string(e.name) == "IMG_0005")
                groupRecord.mainHandle = handles.handles[i];
        }
        // Gives back the handle array, not the objects on the card. The chosen handle was already
        // copied into the record.
        DeleteObjectHandles(&handles);
        EXPECT_NE(groupRecord.mainHandle, 0u);
        // Each call returns the same member, filled in anew, so a handle from an earlier call
        // refers to whatever the latest call put there.
        return &groupRecord;
    }

    std::string folder, group, journal, control;
    std::string oneBlock, twoAndAHalf;
    size_t journalSeen = 0;
    // A member so that the pointer given out as an item handle stays valid for the whole test.
    vkObjectRecord groupRecord{};
};

TEST_F(Transfers, FilesOfItemsAndTheirInformation) {
    vkHandle dir100 = Folder();
    // The sound beside the picture belongs to the picture's item, so one item yields two files,
    // the image first.
    std::vector<vkHandle> pair = Files(Child(dir100, "IMG_0001.JPG"));
    ASSERT_EQ(pair.size(), 2u);
    const char* expected[] = {"IMG_0001.JPG", "IMG_0001.WAV"};
    for (size_t i = 0; i < 2; ++i) {
        vkFileInfo info{};
        ASSERT_EQ(VKGetFileInItemInfo(pair[i], &info), 0u);
        EXPECT_STREQ(info.name, expected[i]);
        // The EXPECT macros take their arguments by reference, and a reference cannot bind to a
        // packed field, so the values are copied to locals first.
        UInt16 format = info.format;
        UInt32 size = info.size, attributes = info.attributes;  // packed fields
        EXPECT_EQ(format, GetNameToImageFormat(expected[i]));
        EXPECT_EQ(size, fs::file_size(folder + "/" + expected[i]));
        EXPECT_EQ(attributes, 3u);
    }
    // The file objects are made once and kept by the item.
    EXPECT_EQ(Files(Child(dir100, "IMG_0001.JPG")).size(), 2u);
    vkEnumHandle e = nullptr;
    ASSERT_EQ(VKEnumFileInItemReset(Child(dir100, "ZZZZ.TXT"), &e), 0u);
    UInt32 count = 0;
    EXPECT_EQ(VKGetFileInItemCount(e, &count), 0u);
    EXPECT_EQ(count, 1u);
    vkHandle f = nullptr;
    EXPECT_EQ(VKEnumFileInItemNext(e, &f), 0u);
    EXPECT_EQ(VKEnumFileInItemNext(e, &f), kVKErrEnumEnd);
    EXPECT_EQ(VKEnumFileInItemNext(e, &f), 0u);  // starts again
    EXPECT_EQ(VKEnumFileInItemRelease(e), 0u);

    // An image-group folder's files are its objects; an ordinary folder has none.
    EXPECT_EQ(Files(GroupItem()).size(), 3u);
    EXPECT_EQ(Files(dir100).size(), 0u);
    // With both arguments null, it is the missing handle that is reported.
    EXPECT_EQ(VKGetFileInItemInfo(nullptr, nullptr), kVKErrNullHandle);
}

TEST_F(Transfers, DownloadsInBlocksAreByteIdenticalWithProgress) {
    vkHandle dir100 = Folder();
    // The percentages follow from the block size: the larger file reports 0 before any data, then
    // 32768 / 81920 = 40 %, 65536 / 81920 = 80 % and 100 % at the end. The smaller one is done
    // after a single block and reports only 0 and 100.
    struct {
        const char* name;
        const std::string* bytes;
        std::vector<std::string> phases;
        std::vector<UInt32> percents;
    } cases[] = {
        {"BLK_0010.DAT", &oneBlock, {"0"}, {0, 100}},
        {"BLK_0011.DAT", &twoAndAHalf, {"1", "2", "3"}, {0, 40, 80, 100}},
    };
    vardo::test::TempFolder out;
    for (const auto& c : cases) {
        vkHandle file = OnlyFile(Child(dir100, c.name));
        // Into a file.
        ForgetJournal();
        Progress progress;
        gProgress = &progress;
        std::string path = out.Path(c.name);
        FSSpec spec = SpecOf(path);
        vkStgMedium medium{kVKMediumFile, &spec};
        ASSERT_EQ(VKGetFile(file, &medium, OnProgress, 5, 0), 0u) << c.name;
        EXPECT_EQ(vardo::test::ReadFile(path), *c.bytes) << c.name;
        EXPECT_EQ(ReadPhases(), c.phases) << c.name;
        EXPECT_EQ(progress.percents, c.percents) << c.name;
        FInfo finfo{};
        ASSERT_EQ(FSpGetFInfo(&spec, &finfo), noErr);
        EXPECT_EQ(finfo.fdType, OSType(0x3F3F3F3F));

        // Into a memory stream, reporting only the end.
        vkStream mem{};
        ASSERT_EQ(VKCreateMemStream(0, 0, &mem), 0u);
        vkStgMedium client{kVKMediumStream, &mem};
        Progress atEnd;
        gProgress = &atEnd;
        ASSERT_EQ(VKGetFile(file, &client, OnProgress, 5, kVKProgressAtEnd), 0u);
        UInt32 length = 0;
        void* data = nullptr;
        ASSERT_EQ(VKGetStreamInfo(&mem, &length, &data), 0u);
        // The string is built from the reported length because the pattern contains zero bytes.
        // The comparison comes before the stream is destroyed, since the data pointer refers to
        // the stream's memory.
        EXPECT_EQ(std::string(static_cast<char*>(data), length), *c.bytes);
        EXPECT_EQ(atEnd.percents, std::vector<UInt32>{100});
        VKDestroyMemStream(&mem);
    }
    // A file that was there is replaced whole.
    std::string path = out.Path("BLK_0010.DAT");
    // The old file is three blocks long and the download only one, so any tail left over from the
    // old content would show in the comparison.
    vardo::test::WriteFile(path, std::string(3 * kBlock, 'o'));
    FSSpec spec = SpecOf(path);
    vkStgMedium medium{kVKMediumFile, &spec};
    ASSERT_EQ(VKGetFile(OnlyFile(Child(dir100, "BLK_0010.DAT")), &medium, nullptr, 0, 0), 0u);
    EXPECT_EQ(vardo::test::ReadFile(path), oneBlock);

    // A locked file stays as it is.
    vardo::test::WriteFile(path, "locked");
    ASSERT_EQ(FSpSetFLock(&spec), noErr);
    EXPECT_EQ(VKGetFile(OnlyFile(Child(dir100, "BLK_0010.DAT")), &medium, nullptr, 0, 0), kVKErrPermission);
    EXPECT_EQ(vardo::test::ReadFile(path), "locked");

    // The pointer is a valid one, so the refusal can come only from the medium kind.
    vkStgMedium other{2, &spec};
    EXPECT_EQ(VKGetFile(OnlyFile(Child(dir100, "BLK_0010.DAT")), &other, nullptr, 0, 0), kVKErrNotSupported);
    // The parent folder does not exist, so the destination cannot be created.
    FSSpec nowhere = SpecOf(out.Path("missing/x.dat"));
    vkStgMedium lost{kVKMediumFile, &nowhere};
    EXPECT_EQ(VKGetFile(OnlyFile(Child(dir100, "BLK_0010.DAT")), &lost, nullptr, 0, 0), kVKErrFileOpen);
}

// A download the client stops at 50 % tells the camera with the phase-3 cancel and leaves the
// client's folder as it was: no new file, and a file that was there keeps its bytes.
TEST_F(Transfers, CancelAtHalfLeavesNothingAndTellsTheCamera) {
    vkHandle file = OnlyFile(Child(Folder(), "BLK_0011.DAT"));
    vardo::test::TempFolder out;
    vardo::test::WriteFile(out.Path("OLD.DAT"), "the user's own file");
    for (const char* name : {"NEW.DAT", "OLD.DAT"}) {
        ForgetJournal();
        Progress progress;
        // No block ends at exactly 50 %, so the stop takes effect at the next report: 0 and 40 let
        // the download go on and 80, after two blocks, ends it.
        progress.stopAt = 50;
        gProgress = &progress;
        FSSpec spec = SpecOf(out.Path(name));
        vkStgMedium medium{kVKMediumFile, &spec};
        EXPECT_EQ(VKGetFile(file, &medium, OnProgress, 0, 0), 0x77u);
        EXPECT_EQ(progress.percents, (std::vector<UInt32>{0, 40, 80}));
        std::vector<std::vector<std::string>> blocks = Sent("901B");
        ASSERT_EQ(blocks.size(), 3u);
        // Two blocks, then the cancel at the offset reached.
        EXPECT_EQ(blocks[2][2], std::to_string(2 * kBlock));
        EXPECT_EQ(blocks[2][3], "1024");
        EXPECT_EQ(blocks[2][4], "3");
        // Also shows that no temporary file stays behind, whether the name was new or already
        // taken.
        EXPECT_EQ(Listing(out.path()), (std::vector<std::string>{"OLD.DAT"}));
        EXPECT_EQ(vardo::test::ReadFile(out.Path("OLD.DAT")), "the user's own file");
    }
    // The camera's sequence was ended: the next download goes through.
    FSSpec spec = SpecOf(out.Path("NEW.DAT"));
    vkStgMedium medium{kVKMediumFile, &spec};
    ASSERT_EQ(VKGetFile(file, &medium, nullptr, 0, 0), 0u);
    EXPECT_EQ(vardo::test::ReadFile(out.Path("NEW.DAT")), twoAndAHalf);
}

// A camera whose blocks carry no bytes would be asked for the same bytes forever: the download
// ends with an error, the camera's sequence is ended and nothing is left behind.
TEST_F(Transfers, EmptyBlocksFromTheCameraEndTheDownload) {
    vkHandle file = OnlyFile(Child(Folder(), "BLK_0011.DAT"));
    // The fault reaches the camera with a delay, so downloads into memory are repeated until one
    // fails with the expected error; only then is the download into a file examined.
    Control("fault 1 empty-blocks");
    // The control datagram is read by the camera's host in its own time.
    ASSERT_TRUE(RunLoopUntil([&] { return MemoryDownload(file) == kVKErrGeneral; }));
    vardo::test::TempFolder out;
    FSSpec spec = SpecOf(out.Path("E.DAT"));
    vkStgMedium medium{kVKMediumFile, &spec};
    // Drops the lines of the polling downloads, so the phases below belong to the one download
    // that follows.
    ForgetJournal();
    EXPECT_EQ(VKGetFile(file, &medium, nullptr, 0, 0), kVKErrGeneral);
    EXPECT_EQ(ReadPhases(), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(Listing(out.path()).empty());
}

// A part the camera places past the object's end is not read at all.
TEST_F(Transfers, APartPastTheObjectsEndIsRefused) {
    vkHandle file = OnlyFile(Child(Folder(), "BLK_0011.DAT"));
    Control("fault 1 part-past-end");
    ASSERT_TRUE(RunLoopUntil([&] { return MemoryDownload(file) == kVKErrGeneral; }));
    vardo::test::TempFolder out;
    FSSpec spec = SpecOf(out.Path("P.DAT"));
    vkStgMedium medium{kVKMediumFile, &spec};
    ForgetJournal();
    EXPECT_EQ(VKGetFile(file, &medium, nullptr, 0, 0), kVKErrGeneral);
    // The camera is asked once where the part lies, and no block is requested after that answer.
    EXPECT_EQ(Sent("9001").size(), 1u);
    EXPECT_TRUE(Sent("901B").empty());
    EXPECT_TRUE(Listing(out.path()).empty());
}

TEST_F(Transfers, UploadsAppearOnTheCameraWithTheirObjectInfo) {
    vkHandle dir101 = Child(Child(Volume(), "DCIM"), "101VARDO");
    ASSERT_NE(dir101, nullptr);
    std::string jpeg = vardo::test::ReadFile(folder + "/IMG_0001.JPG");
    vardo::test::TempFolder in;
    vardo::test::WriteFile(in.Path("src.jpg"), jpeg);
    FSSpec spec = SpecOf(in.Path("src.jpg"));
    vkStgMedium medium{kVKMediumFile, &spec};
    Progress progress;
    gProgress = &progress;
    ForgetJournal();
    ASSERT_EQ(VKPutFile(dir101, "IMG_0001.JPG", &medium, OnProgress, 0, 0), 0u);
    EXPECT_EQ(vardo::test::ReadFile(cardDir + "/DCIM/101VARDO/IMG_0001.JPG"), jpeg);
    EXPECT_TRUE(vardo::test::FileExists(in.Path("src.jpg")));  // the source stays
    auto info = Sent("100C");
    ASSERT_EQ(info.size(), 1u);
    // The words are joined again with single spaces, so that a run of neighbouring fields can be
    // searched for as one text.
    std::string line;
    for (const auto& w : info[0])
        line += w + " ";
    EXPECT_NE(line.find("format=3801 thumb=3801 thumbsize=1024 thumb=160x120 image=160x120 depth=1 size=" +
                  std::to_string(jpeg.size())),
        std::string::npos)
        << line;
    EXPECT_NE(line.find("name=IMG_0001.JPG"), std::string::npos) << line;
    // Blocks of the upload block size, first to last, then the object's time.
    auto blocks = Sent("9019");
    // Rounds up to whole blocks of 8192 bytes: 8192 bytes make one block, 8193 make two.
    ASSERT_EQ(blocks.size(), (jpeg.size() + 0x1FFF) / 0x2000);
    // In an upload line the phase is the fourth word, one place earlier than in a download line.
    EXPECT_EQ(blocks.front()[3], "1");
    EXPECT_EQ(blocks.back()[3], "3");
    EXPECT_EQ(Sent("901C").size(), 1u);
    EXPECT_EQ(progress.percents.back(), 100u);

    // From a memory stream: the size is what was written, not the stream's capacity.
    vkStream mem{};
    // The capacity of 4096 is far more than the 12 bytes written, so a size taken from the
    // capacity would show up in the uploaded file.
    ASSERT_EQ(VKCreateMemStream(4096, 0, &mem), 0u);
    std::string text = "camera data\n";
    UInt32 n = UInt32(text.size());
    ASSERT_EQ(CallvkStreamOpen(&mem, kVKStreamWrite), 0u);
    ASSERT_EQ(CallvkStreamWrite(&mem, text.data(), &n), 0u);
    vkStgMedium client{kVKMediumStream, &mem};
    ForgetJournal();
    ASSERT_EQ(VKPutFile(dir101, "DATA.TXT", &client, nullptr, 0, 0), 0u);
    EXPECT_EQ(vardo::test::ReadFile(cardDir + "/DCIM/101VARDO/DATA.TXT"), text);
    info = Sent("100C");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].at(3), "format=3004");
    EXPECT_EQ(info[0].at(4), "thumb=0000");
    // An empty file still makes its object: one block without data ends it.
    ASSERT_EQ(CallvkStreamOpen(&mem, kVKStreamWrite), 0u);
    ForgetJournal();
    // Reopening the stream for writing, with no write after it, leaves none of the earlier 12
    // bytes, so this upload has length zero.
    ASSERT_EQ(VKPutFile(dir101, "EMPTY.TXT", &client, nullptr, 0, 0), 0u);
    EXPECT_TRUE(vardo::test::FileExists(cardDir + "/DCIM/101VARDO/EMPTY.TXT"));
    EXPECT_EQ(vardo::test::ReadFile(cardDir + "/DCIM/101VARDO/EMPTY.TXT"), "");
    ASSERT_EQ(Sent("9019").size(), 1u);
    // A lone block carries phase 0 here just as in a download, even though it holds no data.
    EXPECT_EQ(Sent("9019")[0][3], "0");
    VKDestroyMemStream(&mem);

    // An item listing of the folder now shows them.
    EXPECT_EQ(Names(Items(dir101, 0)), (std::set<std::string>{"DATA.TXT", "EMPTY.TXT", "IMG_0001.JPG"}));
    EXPECT_EQ(VKPutFile(dir101, nullptr, &medium, nullptr, 0, 0), kVKErrInvalidArgument);
    vkStgMedium other{2, &spec};
    EXPECT_EQ(VKPutFile(dir101, "X.TXT", &other, nullptr, 0, 0), kVKErrNotSupported);
}

// The file has five blocks of 8192 bytes, so each one adds 20 %. The callback stops at 40 %, after
// two blocks, and the third line in the journal is the cancel: offset 16384, no bytes, phase 3.
TEST_F(Transfers, AStoppedUploadIsCancelledAndMakesNoObject) {
    vkHandle dir101 = Child(Child(Volume(), "DCIM"), "101VARDO");
    vardo::test::TempFolder in;
    vardo::test::WriteFile(in.Path("big.dat"), Pattern(5 * 0x2000, 3));
    FSSpec spec = SpecOf(in.Path("big.dat"));
    vkStgMedium medium{kVKMediumFile, &spec};
    Progress progress;
    progress.stopAt = 40;
    gProgress = &progress;
    ForgetJournal();
    EXPECT_EQ(VKPutFile(dir101, "BIG.DAT", &medium, OnProgress, 0, 0), 0x77u);
    auto blocks = Sent("9019");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2][1], std::to_string(2 * 0x2000));
    EXPECT_EQ(blocks[2][2], "0");
    EXPECT_EQ(blocks[2][3], "3");
    EXPECT_FALSE(vardo::test::FileExists(cardDir + "/DCIM/101VARDO/BIG.DAT"));
    // The object's time is sent only for a finished upload.
    EXPECT_TRUE(Sent("901C").empty());
    // The camera takes the next upload.
    ASSERT_EQ(VKPutFile(dir101, "BIG.DAT", &medium, nullptr, 0, 0), 0u);
    EXPECT_EQ(vardo::test::ReadFile(cardDir + "/DCIM/101VARDO/BIG.DAT"), Pattern(5 * 0x2000, 3));
}

TEST_F(Transfers, AttributesSetProtectionAndArchiveMark) {
    vkHandle dir100 = Folder();
    vkHandle item = Child(dir100, "IMG_0002.JPG");
    std::string file = folder + "/IMG_0002.JPG";
    // Looks at the owner's write bit of the file on the card. A path that cannot be examined gives
    // false as well.
    auto writable = [](const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
    };
    // The steps build on each other: 1 protects the file, 0x20 is added to that and reads back as
    // 0x21, and 3 makes the file writable again and drops the archive mark.
    struct {
        UInt32 set;
        bool writable;
        UInt32 attributes;
        size_t protectionsSent;
    } steps[] = {
        {1, false, 1, 1},
        {0x20, false, 0x21, 0},  // the archive mark leaves the protection alone
        {3, true, 3, 1},
    };
    for (const auto& s : steps) {
        ForgetJournal();
        ASSERT_EQ(VKSetItemAttributes(item, s.set), 0u) << s.set;
        EXPECT_EQ(writable(file), s.writable) << s.set;
        vkItemInfo info{};
        ASSERT_EQ(VKGetItemInfo(item, &info), 0u);
        EXPECT_EQ(info.attributes, s.attributes) << s.set;
        EXPECT_EQ(Sent("9002").size(), 1u);
        // The protection operation goes out only when the protection is part of what is being set;
        // the attribute operation goes out in every step.
        EXPECT_EQ(Sent("1012").size(), s.protectionsSent) << s.set;
    }
    // Both files of an item.
    ASSERT_EQ(VKSetItemAttributes(Child(dir100, "IMG_0001.JPG"), 1), 0u);
    EXPECT_FALSE(writable(folder + "/IMG_0001.JPG"));
    EXPECT_FALSE(writable(folder + "/IMG_0001.WAV"));
    EXPECT_TRUE(writable(folder + "/ZZZZ.TXT"));
    // Every object of an image-group folder; an ordinary folder is left alone.
    ASSERT_EQ(VKSetItemAttributes(GroupItem(), 1), 0u);
    for (const char* name : {"IMG_0005.JPG", "IMG_0005.WAV", "ZZZZ.TXT"})
        EXPECT_FALSE(writable(group + "/" + name)) << name;
    ForgetJournal();
    // The call succeeds even though nothing is sent for an ordinary folder.
    EXPECT_EQ(VKSetItemAttributes(dir100, 1), 0u);
    EXPECT_TRUE(Sent("9002").empty());
}

// A delete removes the item's own files only: the image and its memo, not an unrelated file
// whose 8-character name carries no file number; an image-group folder loses its image and
// one sound and stays; an ordinary folder's pictures are not the folder item's to delete.
TEST_F(Transfers, DeletesRemoveOnlyTheItemsOwnFiles) {
    vkHandle volume = Volume();
    vkHandle dir100 = Folder();
    ASSERT_EQ(VKDeleteItem(volume, Child(dir100, "IMG_0001.JPG")), 0u);
    std::vector<std::string> left = Listing(folder);
    EXPECT_EQ(std::count(left.begin(), left.end(), "IMG_0001.JPG"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "IMG_0001.WAV"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "ZZZZ.TXT"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "IMG_0002.JPG"), 1);

    ASSERT_EQ(VKDeleteItem(volume, GroupItem()), 0u);
    EXPECT_EQ(Listing(group), (std::vector<std::string>{".imagegroup", "ZZZZ.TXT"}));

    size_t before = Listing(folder).size();
    EXPECT_EQ(VKDeleteItem(volume, dir100), kVKErrNotSupported);
    EXPECT_EQ(Listing(folder).size(), before);
    // The same folder with a valid volume gives the not-supported error, so the null volume is
    // noticed before the item is judged.
    EXPECT_EQ(VKDeleteItem(nullptr, dir100), kVKErrNullHandle);
}

TEST_F(Transfers, PropertyPartsOfImagesMoviesAndGroups) {
    vkHandle dir100 = Folder();
    // Returns everything before the start-of-scan marker 0xDA. The walk begins after the two-byte
    // start marker and steps over each segment by its two marker bytes plus its big-endian length,
    // which counts its own two bytes: a segment at 2 with length 16 leads to 2 + 2 + 16 = 20.
    auto headerOf = [](const std::string& jpeg) {
        size_t at = 2;
        // Four bytes must remain because the marker and the length are both read from them; a
        // cut-off file ends the walk there.
        while (at + 4 <= jpeg.size() && UInt8(jpeg[at + 1]) != 0xDA)
            at += 2 + (size_t(UInt8(jpeg[at + 2])) << 8 | UInt8(jpeg[at + 3]));
        return jpeg.substr(0, at);
    };
    struct {
        vkHandle item;
        std::string expected;
    } cases[] = {
        {Child(dir100, "IMG_0001.JPG"), headerOf(vardo::test::ReadFile(folder + "/IMG_0001.JPG"))},
        {GroupItem(), headerOf(vardo::test::ReadFile(group + "/IMG_0005.JPG"))},
    };
    for (const auto& c : cases) {
        vkStream mem{};
        ASSERT_EQ(VKCreateMemStream(0, 0, &mem), 0u);
        vkStgMedium client{kVKMediumStream, &mem};
        ForgetJournal();
        ASSERT_EQ(VKGetImagePropertyPart(c.item, &client), 0u);
        UInt32 length = 0;
        void* data = nullptr;
        ASSERT_EQ(VKGetStreamInfo(&mem, &length, &data), 0u);
        // Keeps the comparison from passing on two empty or nearly empty headers.
        EXPECT_GT(length, 100u);
        EXPECT_EQ(std::string(static_cast<char*>(data), length), c.expected);
        auto asked = Sent("9001");
        ASSERT_EQ(asked.size(), 1u);
        // The third word tells the kinds of part apart: 1 for a picture's header, 2 for the
        // thumbnail asked of a movie below.
        EXPECT_EQ(asked[0][2], "1");
        VKDestroyMemStream(&mem);
    }
    // A movie's property part is its thumbnail, which the camera keeps inside the movie.
    vkHandle movie = nullptr;
    for (vkHandle h : Items(dir100, kVKItemMovies))
        if (Name(h) == "MOV_0003.AVI")
            movie = h;
    ASSERT_NE(movie, nullptr);
    vardo::test::TempFolder out;
    FSSpec spec = SpecOf(out.Path("movie.hdr"));
    vkStgMedium file{kVKMediumFile, &spec};
    ForgetJournal();
    ASSERT_EQ(VKGetImagePropertyPart(movie, &file), 0u);
    EXPECT_EQ(vardo::test::ReadFile(out.Path("movie.hdr")), vardo::test::ReadFile(folder + "/MOV_0003.THM"));
    EXPECT_EQ(Sent("9001").at(0).at(2), "2");

    // The folder handle is not null, yet an ordinary folder has no picture to take a part from and
    // gets the null-handle error.
    EXPECT_EQ(VKGetImagePropertyPart(dir100, &file), kVKErrNullHandle);
    EXPECT_EQ(VKGetImagePropertyPart(movie, nullptr), kVKErrInvalidArgument);
}

TEST_F(Transfers, DCIMPathsOfFilesAndImageGroups) {
    vkHandle dir100 = Folder();
    auto* obj = static_cast<vkObjectRecord*>(Child(dir100, "IMG_0002.JPG"));
    char path[64];
    ASSERT_EQ(CreateDCIMFullPathFromHandle(&gPTPBlock, obj->storageID, obj->mainHandle, path, sizeof path), 0u);
    EXPECT_STREQ(path, "DCIM\\100VARDO\\IMG_0002.JPG");
    // For a group the path names its picture but leaves out the group folder: the file lies in
    // 100VARDO/IMG_0005, while the path goes straight from 100VARDO to IMG_0005.JPG.
    auto* g = static_cast<vkObjectRecord*>(GroupItem());
    ASSERT_EQ(CreateDCIMFullPathFromHandle(&gPTPBlock, g->storageID, g->mainHandle, path, sizeof path), 0u);
    EXPECT_STREQ(path, "DCIM\\100VARDO\\IMG_0005.JPG");
    auto* f = static_cast<vkObjectRecord*>(dir100);
    EXPECT_EQ(CreateDCIMFullPathFromHandle(&gPTPBlock, f->storageID, f->mainHandle, path, sizeof path),
        kVKErrFileNotFound);
    // Eight bytes hold seven characters and the terminator. A path that does not fit is cut short
    // and still reported as success.
    char small[8];
    ASSERT_EQ(CreateDCIMFullPathFromHandle(&gPTPBlock, obj->storageID, obj->mainHandle, small, sizeof small), 0u);
    EXPECT_STREQ(small, "DCIM\\10");
}

TEST_F(Transfers, FormatOnlyWithTheCardsOwnLabel) {
    EXPECT_EQ(FormatVol(&gPTPBlock, "OTHER:"), 0x60u);
    EXPECT_TRUE(vardo::test::FileExists(folder + "/IMG_0002.JPG"));
    ForgetJournal();
    EXPECT_TRUE(Sent("100F").empty());
    ASSERT_EQ(FormatVol(&gPTPBlock, "VARDO_CARD:"), 0u);
    EXPECT_FALSE(vardo::test::FileExists(folder + "/IMG_0002.JPG"));
    // The picture is gone after the format but its folder is there.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Sent("100F").size(), 1u);
}

// A card whose free space is below the file plus 32768 bytes is full before any data goes.
class FullCard : public Transfers {
protected:
    void PrepareMore(const std::string& card) override {
        UInt64 used = 0;
        // Hidden files and .THM thumbnails are left out of the sum, so the capacity is worked out
        // from the remaining files alone.
        for (const auto& e : fs::recursive_directory_iterator(card))
            if (e.is_regular_file() && !e.path().filename().string().starts_with(".") &&
                e.path().extension() != ".THM")
                used += e.file_size();
        // Leaves 32768 + 100 = 32868 bytes free. A file of 100 bytes needs exactly that and is
        // refused; one of 99 needs 32867 and goes through, so the free space has to exceed the
        // need.
        setenv("VARDO_SIMCAM_CAPACITY", std::to_string(used + 0x8000 + 100).c_str(), 1);
    }
    void TearDown() override {
        Transfers::TearDown();
        unsetenv("VARDO_SIMCAM_CAPACITY");
    }
};

TEST_F(FullCard, UploadsThatDoNotFitSendNothing) {
    vkHandle dir101 = Child(Child(Volume(), "DCIM"), "101VARDO");
    struct {
        size_t size;
        vkResult result;
    } cases[] = {{100, kVKErrCameraFull}, {99, 0}};
    // The refused upload comes first and stores nothing, so the second one meets the same free
    // space.
    for (const auto& c : cases) {
        vkStream mem{};
        ASSERT_EQ(VKCreateMemStream(0, 0, &mem), 0u);
        std::string bytes(c.size, 'f');
        vkStgMedium client{kVKMediumStream, &mem};
        ASSERT_EQ(WriteStgMedium(bytes.data(), UInt32(bytes.size()), &client), 0u);
        ForgetJournal();
        std::string name = "F" + std::to_string(c.size) + ".TXT";
        EXPECT_EQ(VKPutFile(dir101, name.c_str(), &client, nullptr, 0, 0), c.result) << c.size;
        // A refusal is decided before the object's information is sent, so the camera sees no
        // trace of it.
        EXPECT_EQ(Sent("100C").size(), c.result ? 0u : 1u);
        EXPECT_EQ(vardo::test::FileExists(cardDir + "/DCIM/101VARDO/" + name), c.result == 0);
        VKDestroyMemStream(&mem);
    }
}

// A storage labelled "V:" is never shown.
class HiddenStorage : public sdkcamtest::UsbCamera {
protected:
    void PrepareCard(const std::string&) override { setenv("VARDO_SIMCAM_LABEL", "V", 1); }
    void TearDown() override {
        UsbCamera::TearDown();
        unsetenv("VARDO_SIMCAM_LABEL");
    }
};

TEST_F(HiddenStorage, IsLeftOutOfTheVolumes) {
    vkEnumHandle e = nullptr;
    ASSERT_EQ(VKEnumVolumeReset(source, &e), 0u);
    // Starts at a value other than the expected one, so the zero must have been written by the
    // call.
    UInt32 count = 7;
    EXPECT_EQ(VKGetVolumeCount(e, &count), 0u);
    EXPECT_EQ(count, 0u);
    VKEnumVolumeRelease(e);
    // The enumeration gives out no handle for this storage, so a volume record is put together by
    // hand to show that asking for it directly is refused too.
    vkObjectRecord volume{kVKMagicObject, source, 0x00010001, 0, 0, {}, 0, nullptr, 0};
    vkVolumeInfo info{};
    EXPECT_EQ(VKGetVolumeInfo(&volume, &info), 0x40u);
}

} // namespace
