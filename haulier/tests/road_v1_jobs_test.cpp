// The camera's storage jobs (direct-transfer protocol version 1) over the USB door, as real
// processes: the camera puts a request script on its card and signals it, the program answers
// with a reply script, takes the pictures the job names and reports each with a request script
// of its own. The configure reply as xmllint reads it, jobs in one request and in several, a
// job of the camera's print order, a desktop picture, the camera's abort and its end of
// transfer.
#include "haulier/tests/support/RoadScripts.h"

#include "testing/camera/MarkFiles.h"
#include "testing/camera/SimCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadVersionOne : public RoadWithThePhotoLibrary {
protected:
    RoadVersionOne() { directTransfer = "ex"; }
    void SetUp() override {
        // Made before the camera starts (the card is read then).
        const std::string root = dir / "card", folder = root + "/DCIM/100VARDO";
        simcamtest::MakeCard(root);
        // A picture the camera holds turned a quarter (EXIF orientation 6).
        fs::copy_file(folder + "/IMG_0001.JPG", folder + "/IMG_0010.JPG");
        ASSERT_TRUE(vardo::test::RunCommand({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6",
                                             folder + "/IMG_0010.JPG"})
                        .ok());
        // A picture outside DCIM, and the owner's print order as the camera writes it (a job a
        // picture): two pictures of the card and that one between them.
        fs::create_directories(root + "/PRIVATE");
        fs::copy_file(folder + "/IMG_0002.JPG", root + "/PRIVATE/IMG_0009.JPG");
        ASSERT_TRUE(simcam::WriteMarkFiles(root, PrintOrder(folder)));
        RoadWithThePhotoLibrary::SetUp();
    }
    // The owner's marks on the card whose pictures are in `folder` (made before the camera reads
    // the card).
    virtual simcam::Marks PrintOrder(const std::string& /*folder*/) {
        simcam::Marks marks;
        marks.print = {"DCIM/100VARDO/IMG_0001.JPG", "PRIVATE/IMG_0009.JPG", "DCIM/100VARDO/IMG_0002.JPG"};
        return marks;
    }
    // The hub started and the program connected: the camera in direct transfer, polled. With
    // `log`, the program is started by hand beside the hub, its output there.
    void Connect(const std::string& log = {}) {
        if (!log.empty())
            HubLeavesTheProgram();
        hub = StartHub();
        if (!log.empty()) {
            ASSERT_GT(StartProgramBesideHub(log), 0) << Record();
        }
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM CPVS"); })) << Record();
        ASSERT_TRUE(WaitFor([&] { return EventEmulateMode(camera) == 4; }));
    }
    // The progress reports' pairs: "totalNow/totalMax now/max" each.
    std::vector<std::string> Reports(size_t from = 0) {
        std::vector<std::string> pairs;
        const auto texts = Uploads("HREQUEST.DPS");
        for (size_t i = from; i < texts.size(); ++i) {
            const std::string& t = texts[i];
            const size_t total = t.find("<totalProgress>"), progress = t.find("<progress>");
            pairs.push_back(total == std::string::npos || progress == std::string::npos
                                ? t
                                : t.substr(total + 15, 9) + " " + t.substr(progress + 10, 9));
        }
        return pairs;
    }
};

TEST_F(RoadVersionOne, TheConfigureReplyNamesTheProgramAndOnlyThenTheHubHearsDIWI) {
    Connect();
    // Protocol version 1 enters direct transfer only with the storage service configured.
    EXPECT_FALSE(Recorded("GLYM DIWI")) << Record();
    SendScript("<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\"><input>"
               "<configureStorageService><dpsVersions>1.0</dpsVersions><vendorName>Cam Maker</vendorName>"
               "<vendorSpecificVersion>2.00</vendorSpecificVersion><productName>X</productName>"
               "<serialNo>S&lt;1&amp;2&gt;</serialNo></configureStorageService></input></dps>");
    ASSERT_TRUE(WaitFor([&] { return Uploads("HRSPONSE.DPS").size() == 1; })) << Record();
    const std::string reply = dir / "HRSPONSE.DPS";
    vardo::test::WriteFile(reply, Uploads("HRSPONSE.DPS")[0]);
    EXPECT_EQ(XPath(reply, "result"), "10000000");
    EXPECT_EQ(XPath(reply, "dpsVersions"), "1.0");
    EXPECT_EQ(XPath(reply, "vendorName"), "Vardo Inc.");
    EXPECT_EQ(XPath(reply, "productName"), "Vardo Pictavo");
    EXPECT_EQ(XPath(reply, "vendorSpecificVersion"), "2.00");
    EXPECT_EQ(XPath(reply, "serialNo"), "S<1&2>") << "the camera's text comes back as text";
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::string r = Record();
    EXPECT_NE(r.find("param=HlAp", r.find("GLYM DIWI")), std::string::npos) << r;
    // The camera's mode is its own again after the finish event.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_NE(EventEmulateMode(camera), 4);
}

TEST_F(RoadVersionOne, ThreeImagesInOneRequestOrInThreeAreReportedImageByImage) {
    Connect();
    const std::vector<std::string> three = {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI"};
    std::vector<UInt32> handles;
    for (const std::string& n : three) {
        handles.push_back(Handle(n));
        ASSERT_NE(handles.back(), 0u) << n;
    }
    struct Case {
        const char* name;
        bool oneRequest;
        std::vector<std::string> reports;
    } cases[] = {
        {"one request", true, {"0001/0003 0001/0003", "0002/0003 0002/0003", "0003/0003 0003/0003"}},
        // A job sent one request per file keeps its running number at 1.
        {"three requests", false, {"0001/0003 0001/0001", "0001/0003 0001/0001", "0001/0003 0001/0001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "home/Pictures");
        const size_t before = Uploads("HREQUEST.DPS").size(), replies = Uploads("HRSPONSE.DPS").size();
        if (c.oneRequest) {
            SendScript(StorageJob("80000000", handles, 3));
        } else {
            for (size_t i = 0; i < 3; ++i) {
                SendScript(StorageJob("80000000", {handles[i]}, 3));
                ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == before + i + 1; })) << Record();
            }
        }
        ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == before + 3; })) << Record();
        EXPECT_EQ(Reports(before), c.reports);
        // The first picture's sound memo comes with it.
        EXPECT_TRUE(WaitFor([&] { return AllLandedWhole({"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "MOV_0003.AVI"}); },
                            10s));
        // Each request was answered as a started job.
        const auto answered = Uploads("HRSPONSE.DPS");
        ASSERT_EQ(answered.size(), replies + (c.oneRequest ? 1 : 3));
        for (size_t i = replies; i < answered.size(); ++i) {
            EXPECT_NE(answered[i].find("<result>10000000</result>"), std::string::npos) << answered[i];
            EXPECT_NE(answered[i].find("<startStorageJob/>"), std::string::npos) << answered[i];
        }
        EXPECT_EQ(Landed().size(), 4u) << Names();
    }
}

TEST_F(RoadVersionOne, APrintOrderJobTakesTheOrderedPicturesAndSkipsAnEntryOutsideDCIM) {
    Connect();
    const UInt32 order = Handle("AUTPRINT.MRK");
    ASSERT_NE(order, 0u);
    // The job names the print order; the camera's total counts all three entries.
    SendScript(StorageJob("80020000", {order}, 3));
    ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == 2; })) << Record();
    EXPECT_EQ(Reports(), (std::vector<std::string>{"0001/0002 0001/0002", "0002/0002 0002/0002"}))
        << "the entry outside DCIM is skipped and the total is one less";
    ASSERT_TRUE(WaitFor([&] { return AllLandedWhole({"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG"}); }, 10s));
    // The job over, the photo library is handed both, and nothing else was written.
    ASSERT_TRUE(WaitFor([&] { return !Odoc().empty(); })) << vardo::test::ReadFile(lumbra);
    const auto landed = Landed();
    EXPECT_EQ(landed.size(), 3u) << Names();
    ASSERT_EQ(Odoc().size(), 1u);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"})
        EXPECT_NE(Odoc()[0].find(landed.at(name)), std::string::npos) << name << "\n" << Odoc()[0];
    EXPECT_EQ(Uploads("HREQUEST.DPS").size(), 2u);
}

// A print order of four jobs, the last an index print of two pictures: five pictures, each of
// its own bytes. The camera asks for them by one job naming the order, or by a job whose five
// pictures come in five requests (each starts the display anew); with the preview on or off.
// The photo library's last open-documents event carries every picture that landed.
struct OrderCase {
    bool preview;
    bool byTheOrder;
    const char* name;
};

// Named by its case in the test's listing (not by its bytes).
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class RoadVersionOneWithAPrintOrderOfFourJobs : public RoadVersionOne, public ::testing::WithParamInterface<OrderCase> {
protected:
    simcam::Marks PrintOrder(const std::string& folder) override {
        for (const char* name : {"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"})
            simcamtest::WriteAll(folder + "/" + name, BigPicture(4096 + 512 * size_t(name[7] - '0')));
        simcam::Marks marks;
        marks.print = {"DCIM/100VARDO/IMG_0001.JPG", "DCIM/100VARDO/IMG_0002.JPG", "DCIM/100VARDO/IMG_0004.JPG"};
        marks.printIndex = {"DCIM/100VARDO/IMG_0005.JPG", "DCIM/100VARDO/IMG_0006.JPG"};
        return marks;
    }
};

TEST_P(RoadVersionOneWithAPrintOrderOfFourJobs, ThePhotoLibraryIsHandedEveryOrderedPictureAtOnce) {
    const OrderCase& c = GetParam();
    CFPreferencesSetAppValue(CFSTR("ShowPreview"), c.preview ? kCFBooleanTrue : kCFBooleanFalse,
                             CFSTR("com.vardo.Haulier"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    Connect();
    const std::vector<std::string> ordered = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.JPG",
                                              "IMG_0006.JPG"};
    if (c.byTheOrder) {
        const UInt32 order = Handle("AUTPRINT.MRK");
        ASSERT_NE(order, 0u);
        SendScript(StorageJob("80020000", {order}, 5));
    } else {
        for (size_t i = 0; i < ordered.size(); ++i) {
            SendScript(StorageJob("80000000", {Handle(ordered[i])}, ordered.size()));
            ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == i + 1; })) << Record();
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == 5; })) << Record();
    ASSERT_TRUE(WaitFor([&] { return AllLandedWhole(ordered); }, 10s)) << Names();
    // The camera's end of the transfer (which the viewer waits for before it closes).
    simcamtest::SendControl(control, "event 1 C00F");
    const auto landed = Landed();
    auto inLast = [&](const std::string& name) {
        const auto odoc = Odoc();
        return !odoc.empty() && odoc.back().find(landed.at(name)) != std::string::npos;
    };
    EXPECT_TRUE(WaitFor([&] { return std::all_of(ordered.begin(), ordered.end(), inLast); }))
        << vardo::test::ReadFile(lumbra);
    for (const std::string& name : ordered)
        EXPECT_TRUE(inLast(name)) << name << " was not handed to the photo library with the rest";
}

INSTANTIATE_TEST_SUITE_P(OneRequestOrFive, RoadVersionOneWithAPrintOrderOfFourJobs,
                         ::testing::Values(OrderCase{false, true, "ByTheOrderPreviewOff"},
                                           OrderCase{true, true, "ByTheOrderPreviewOn"},
                                           OrderCase{false, false, "PictureByPicturePreviewOff"},
                                           OrderCase{true, false, "PictureByPicturePreviewOn"}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(RoadVersionOne, ADesktopPictureJobLandsThePictureAsItCameAndAnUprightCopy) {
    Connect();
    const UInt32 turned = Handle("IMG_0010.JPG");
    ASSERT_NE(turned, 0u);
    SendScript(StorageJob("80030000", {turned}, 1));
    ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == 1; })) << Record();
    EXPECT_EQ(Reports(), std::vector<std::string>{"0001/0001 0001/0001"});
    ASSERT_TRUE(AllLandedWhole({"IMG_0010.JPG"})) << "the camera's file lands as it came";
    const auto landed = Landed();
    ASSERT_EQ(landed.count("IMG_0010_wall.JPG"), 1u);
    uint32_t w = 0, h = 0, ww = 0, wh = 0;
    ASSERT_TRUE(simcam::JpegSize(vardo::test::ReadBytes(landed.at("IMG_0010.JPG")), &w, &h));
    ASSERT_TRUE(simcam::JpegSize(vardo::test::ReadBytes(landed.at("IMG_0010_wall.JPG")), &ww, &wh));
    EXPECT_EQ(std::pair(ww, wh), std::pair(h, w)) << "the copy stands upright";
    // A desktop picture is no import: the photo library is not handed it.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_TRUE(Odoc().empty()) << vardo::test::ReadFile(lumbra);
}

// A card that also holds a picture of many blocks, IMG_0011.JPG.
class RoadVersionOneWithABigPicture : public RoadVersionOne {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir / "card");
        simcamtest::WriteAll(dir / "card/DCIM/100VARDO/IMG_0011.JPG", BigPicture(24u << 20));
        RoadVersionOne::SetUp();
    }
};

TEST_F(RoadVersionOneWithABigPicture, TheCamerasAbortEndsTheJobLeavingOnlyWholeFilesAndTheNextJobRuns) {
    Connect();
    // Blocks of 64 KiB, so the abort comes in the middle of the big picture.
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 big = Handle("IMG_0011.JPG"), first = Handle("IMG_0001.JPG"), second = Handle("IMG_0002.JPG");
    ASSERT_NE(big, 0u);
    SendScript(StorageJob("80000000", {big, first, second}, 3));
    // The abort is sent while the big picture is being read: a file of more than a megabyte
    // under way can only be it. (Sent once the picture had its name, it would have to arrive
    // within the short pause after the last block, which a busy machine does not promise.)
    ASSERT_TRUE(WaitFor([&] { return PictureUnderWay() > (1 << 20); })) << Record();
    SendScript("<dps><input><abortStorageJob/></input></dps>");
    ASSERT_TRUE(WaitFor([&] {
        const auto r = Uploads("HRSPONSE.DPS");
        return r.size() == 2 && r[1].find("<abortStorageJob/>") != std::string::npos;
    })) << Record();
    EXPECT_NE(Uploads("HRSPONSE.DPS")[1].find("<result>10000000</result>"), std::string::npos);
    // The job ends after the picture in transfer: the others are dropped, nothing is cut off.
    ASSERT_TRUE(WaitFor([&] {
        const auto landed = Landed();
        return landed.count("IMG_0011.JPG") == 0 || AllLandedWhole({"IMG_0011.JPG"});
    })) << Record();
    // The camera's next job starts afresh with an empty queue.
    SendScript(StorageJob("80000000", {second}, 1));
    ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); })) << Record();
    EXPECT_EQ(Reports(), std::vector<std::string>{"0001/0001 0001/0001"}) << "an aborted picture is not reported";
    ASSERT_TRUE(WaitFor([&] { return AllLandedWhole({"IMG_0002.JPG"}); }, 10s));
    EXPECT_EQ(Landed().count("IMG_0001.JPG"), 0u) << "a dropped picture came after all";
    EXPECT_EQ(EventEmulateMode(camera), 4);
}

// The device host killed in the middle of a job's big picture with the preview on: nothing is
// left cut off, the person hears of the pictures not imported, and the hub's finish event still
// ends the program within bounds (no call left waiting out a watchdog's minute).
TEST_F(RoadVersionOneWithABigPicture, TheDeviceHostKilledMidJobWithThePreviewOnLeavesTheFinishEventItsEnd) {
    CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanTrue, CFSTR("com.vardo.Haulier"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    const std::string log = dir / "program.out";
    Connect(log);
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 big = Handle("IMG_0011.JPG"), first = Handle("IMG_0001.JPG"), second = Handle("IMG_0002.JPG");
    SendScript(StorageJob("80000000", {first, big, second}, 3));
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture() && AllLandedWhole({"IMG_0001.JPG"}); })) << Record();
    ASSERT_GT(KillTheDeviceHost(), 0);
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    // The camera went with its host (whether or not a new host serves it again): the person is
    // told of the two pictures not imported (the big one under way and the one after it), as of
    // a camera pulled out, once.
    const std::string told = "Haulier: the camera was disconnected: 2 pictures of the import not imported";
    EXPECT_TRUE(WaitFor([&] { return vardo::test::ReadFile(log).find(told) != std::string::npos; }))
        << vardo::test::ReadFile(log);
    kill(hub, SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 20s)) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 20s)) << Record();
    const std::string out = vardo::test::ReadFile(log);
    EXPECT_EQ(out.find("the camera was disconnected"), out.rfind("the camera was disconnected")) << out;
    const auto landed = Landed();
    EXPECT_TRUE(landed.count("IMG_0011.JPG") == 0 || AllLandedWhole({"IMG_0011.JPG"})) << "a cut-off picture was left";
}

TEST_F(RoadVersionOne, TheCamerasEndOfTransferHandsAOnePictureJobToThePhotoLibrary) {
    Connect();
    SendScript(StorageJob("80000000", {Handle("IMG_0002.JPG")}, 1));
    ASSERT_TRUE(WaitFor([&] { return Uploads("HREQUEST.DPS").size() == 1; })) << Record();
    ASSERT_TRUE(AllLandedWhole({"IMG_0002.JPG"}));
    // A one-picture job waits for the camera's word that the transfer is over.
    EXPECT_TRUE(Odoc().empty()) << vardo::test::ReadFile(lumbra);
    simcamtest::SendControl(control, "event 1 C00F");
    ASSERT_TRUE(WaitFor([&] { return !Odoc().empty(); })) << vardo::test::ReadFile(lumbra);
    ASSERT_EQ(Odoc().size(), 1u);
    EXPECT_NE(Odoc()[0].find(Landed().at("IMG_0002.JPG")), std::string::npos) << Odoc()[0];
}

} // namespace
