// Release control and the view finder on the simulated USB camera, through the real Image
// Capture host: released pictures fetched into the SDK's private temporary files when the
// camera reports the capture complete, view-finder frames through VKIdle, and a camera that
// offers neither.
#include "VKSDK_Source/tests/camera/SdkCamera.h"

#include "VKSDK_Source/VKEvents.h"
#include "VKSDK_Source/VKPassThrough.h"
#include "VKSDK_Source/VKRelease.h"
#include "VKSDK_Source/VKTempFiles.h"

#include "files/Folders.h"
#include "ptp/PTPCodes.h"
#include "testing/camera/SimCamera.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Heard {
    UInt32 code;
    std::vector<UInt8> data;
    UInt32 context;
};
std::vector<Heard> gReleaseCalls;
UInt32 OnRelease(vkEventParam* p) {
    Heard h{p->code, {}, p->context};
    if (p->data && p->size)
        h.data.assign(static_cast<UInt8*>(p->data), static_cast<UInt8*>(p->data) + p->size);
    gReleaseCalls.push_back(h);
    return 0;
}

struct Frame {
    simcam::Bytes bytes;
    UInt32 kind;
    UInt32 context;
};
std::vector<Frame> gFrames;
UInt32 OnFrame(vkViewFinderFrame* f) {
    const auto* p = static_cast<const UInt8*>(f->data);
    gFrames.push_back({simcam::Bytes(p, p + f->size), f->kind, f->context});
    return 0;
}

std::vector<UInt32> ReleaseCodes() {
    std::vector<UInt32> codes;
    for (const Heard& h : gReleaseCalls)
        codes.push_back(h.code);
    return codes;
}

// Names in a folder with the handle each "<prefix><decimal>" name carries.
std::map<std::string, UInt32> Numbered(const std::string& folder, const std::string& prefix) {
    std::map<std::string, UInt32> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size())
                out[name] = UInt32(std::strtoul(name.c_str() + prefix.size(), nullptr, 10));
        }
        closedir(d);
    }
    return out;
}

class SdkRelease : public sdkcamtest::UsbCamera {
protected:
    // Environment for the camera and the SDK's temporary folder, before the camera starts.
    virtual void Environment() {}

    void SetUp() override {
        gReleaseCalls.clear();
        gFrames.clear();
        Environment();
        UsbCamera::SetUp();
        // Only this process's temporary files go into the test's folder, not the host's.
        tmp = dir / "tmp";
        mkdir(tmp.c_str(), 0700);
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        UsbCamera::TearDown();
        unsetenv("VARDO_SIMCAM_VIEWFINDER");
        unsetenv("VARDO_SIMCAM_NO_RELEASE");
        unsetenv("TMPDIR");
    }

    VKSourceRecord* Rec() { return reinterpret_cast<VKSourceRecord*>(*source); }
    VKReleaseState* State() { return static_cast<VKReleaseState*>(Rec()->releaseControl); }

    // A property value read past the SDK, straight through the pass-through message.
    UInt32 CameraValue(UInt16 code) {
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 64, 0);
        auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        b->commandCode = ptp::op::GetDevicePropValue;
        b->numOfInputParams = 1;
        b->params[0] = code;
        b->dataUsageMode = kICACameraPassThruReceive;
        b->dataSize = 64;
        EXPECT_EQ(PassCommand_CM(Rec()->session->device, b, UInt32(block.size())), 0);
        UInt32 v = 0;
        std::memcpy(&v, b->data, std::min<UInt32>(b->dataSize, 4));
        return v;
    }

    std::string tmp;
};

TEST_F(SdkRelease, EnterSelectAndExitReachTheCamera) {
    // Nothing is on yet: leaving and stopping are refused, as are kinds 0 and view finders
    // of another kind.
    EXPECT_EQ(VKExitReleaseControl(source), kVKErrNotForSource);
    EXPECT_EQ(VKTermViewfinder(source), kVKErrNotForSource);
    EXPECT_EQ(VKSelectReleaseDataKind(source, 0), kVKErrInvalidArgument);
    EXPECT_EQ(VKStartViewfinder(source, 1, &OnFrame, 0), kVKErrNotSupported);
    EXPECT_EQ(Rec()->viewFinderOn, 0);
    EXPECT_EQ(VKEnterReleaseControl(nullptr, &OnRelease, 0), kVKErrNullHandle);
    Rec()->info.SurceType = 1;
    EXPECT_EQ(VKEnterReleaseControl(source, &OnRelease, 0), kVKErrNotForSource);
    Rec()->info.SurceType = 2;

    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 7), 0u);
    EXPECT_EQ(Rec()->session->releaseControl, 1);
    EXPECT_EQ(Rec()->releaseCallback, &OnRelease);
    EXPECT_EQ(CameraValue(kVKRelTransMode), 2u);
    // Single kinds reach the camera as they are, combinations as 0; the kinds are remembered.
    struct {
        UInt16 kinds;
        UInt32 onCamera;
    } cases[] = {{3, 0}, {4, 4}, {8, 8}, {1, 1}, {0x10, 0}};
    for (auto c : cases) {
        EXPECT_EQ(VKSelectReleaseDataKind(source, c.kinds), 0u) << c.kinds;
        EXPECT_EQ(CameraValue(kVKRelTransMode), c.onCamera) << c.kinds;
        EXPECT_EQ(State()->dataKinds, c.kinds);
    }
    UInt16 mode = 0;
    EXPECT_EQ(GetTransferMode_Operation(Rec()->session, &mode), 0u);
    EXPECT_EQ(mode, 0u);
    UInt8 capture = 0;
    EXPECT_EQ(GetCaptureMode_Operation(Rec()->session, &capture), 0u);
    EXPECT_EQ(capture, 1u);

    // Leaving deletes the numbered temporary files the release cache names, and only those.
    std::string cached, kept;
    UInt32 number = 0;
    ASSERT_EQ(GetCreateTempSpec(&cached, &number), noErr);
    UInt32 other = number + 1;
    ASSERT_EQ(GetCreateTempSpec(&kept, &other), noErr);
    State()->cache.entries[0].tempFile = number;
    State()->cache.count = 1;
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
    EXPECT_NE(access(cached.c_str(), F_OK), 0);
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    EXPECT_EQ(Rec()->session->releaseControl, 0);
    EXPECT_EQ(Rec()->releaseCallback, nullptr);
    EXPECT_EQ(State()->cache.entries, nullptr);
    EXPECT_EQ(VKExitReleaseControl(source), kVKErrNotForSource);
    // Outside release control the transfer mode is not the client's to write.
    EXPECT_NE(VKSelectReleaseDataKind(source, 2), 0u);
    EXPECT_EQ(State()->dataKinds, 0x10);
}

TEST_F(SdkRelease, ACaptureLeavesItsThumbnailAndImageInNewPrivateFiles) {
    // Files planted where a predictable scheme would put them: in the shared temporary folder
    // and, though no one else can write there, in the SDK's own folder too.
    std::string shared, own;
    FSRef ref;
    UInt8 path[PATH_MAX];
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &ref), noErr);
    ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    shared = reinterpret_cast<char*>(path);
    ASSERT_EQ(NSDKU_TemporaryFolder(&own), noErr);
    std::string victim = dir / "victim";
    simcamtest::WriteAll(victim, simcam::Bytes(10, 'v'));
    for (const std::string& folder : {shared, own}) {
        for (int h = 1; h < 64; ++h) {
            for (const char* prefix : {"Thm", "Img"})
                ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + prefix + std::to_string(h)).c_str()), 0);
        }
    }

    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 9), 0u);
    // The first capture with the default kind, through the SDK's own release operation; the
    // second with thumbnails as entries of their own, shot by the client's InitiateCapture.
    for (UInt32 capture = 1; capture <= 2; ++capture) {
        gReleaseCalls.clear();
        if (capture == 1) {
            ASSERT_EQ(Release_Operation(Rec()->session), 0u);
        } else {
            ASSERT_EQ(VKSelectReleaseDataKind(source, 4), 0u);
            gReleaseCalls.clear();
            _IW_PTP_VENDOR_DATA_IN command{};
            command.OpCode = ptp::op::InitiateCapture;
            command.NumParams = 2;
            command.DataPhase = kVKPhaseNone;
            _IW_PTP_VENDOR_DATA_OUT response{};
            UInt32 used = 0;
            ASSERT_EQ(VKSendPTPCommand(source, &command, kVKCommandHeaderSize, &response, kVKResponseHeaderSize, &used),
                0u);
        }
        EXPECT_EQ(VKIdle(source), 0u);
        ASSERT_EQ(ReleaseCodes(), (std::vector<UInt32>{28, 29})) << capture;
        EXPECT_EQ(gReleaseCalls[1].data, std::vector<UInt8>(4, 0));
        EXPECT_EQ(gReleaseCalls[1].context, 9u);
        EXPECT_EQ(State()->objectCount, 0u);

        simcam::Bytes picture = simcam::CapturedPicture(capture);
        ASSERT_EQ(simcamtest::ReadAll(cardDir + "/" + simcam::CapturedPicturePath(capture)), picture);
        // The files made are regular files of the released data; the symlink at the name is gone.
        UInt32 handle = 0;
        for (auto& [name, h] : Numbered(own, "Img")) {
            struct stat st;
            ASSERT_EQ(lstat((own + "/" + name).c_str(), &st), 0);
            if (S_ISREG(st.st_mode) && h > handle)
                handle = h;
        }
        ASSERT_NE(handle, 0u);
        std::string image = own + "/Img" + std::to_string(handle);
        std::string thumb = own + "/Thm" + std::to_string(handle);
        EXPECT_EQ(simcamtest::ReadAll(image), picture);
        EXPECT_EQ(simcamtest::ReadAll(thumb), simcam::JpegThumbnail(picture));
        struct stat st;
        ASSERT_EQ(lstat(thumb.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(simcamtest::ReadAll(victim), simcam::Bytes(10, 'v'));
    for (auto& [name, h] : Numbered(shared, "Thm")) {
        struct stat st;
        ASSERT_EQ(lstat((shared + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    // The released files stay after release control ends; only the cache's own go.
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
    EXPECT_GE(Numbered(own, "Img").size(), 2u);
}

TEST_F(SdkRelease, CaptureCompleteWithoutReleasedObjectsFetchesNothing) {
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 0), 0u);
    vkReleasedObject none{};
    EXPECT_EQ(GetTransferData(Rec()->session, &none), 0u);
    std::string file;
    UInt32 size = 0;
    EXPECT_EQ(TransferReleasedData_Operation(Rec()->session, kVKReleasedImage, 0, &file, &size),
        kVKErrInvalidArgument);
    EXPECT_EQ(TransferReleasedData_Operation(Rec()->session, 64, 5, &file, &size), 0u);
    EXPECT_TRUE(file.empty());
    // An object the camera does not have leaves no file and is reported.
    vkReleasedObject missing{};
    missing.imageHandle = 0xFFFF;
    EXPECT_NE(GetTransferData(Rec()->session, &missing), 0u);
    EXPECT_TRUE(missing.imageFile.empty());
    gReleaseCalls.clear();
    UInt32 size4 = 0;
    EXPECT_EQ(DivideEventPTPToVK_Operation(source, 0x400D, nullptr, &size4), 0);
    EXPECT_EQ(ReleaseCodes(), (std::vector<UInt32>{28, 29}));
}

// The camera's events raised by hand through the module's control socket.
class SdkReleaseWait : public SdkRelease {
protected:
    void Environment() override {
        control = dir / "control";
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
    }
    void TearDown() override {
        SdkRelease::TearDown();
        unsetenv("VARDO_SIMCAM_CONTROL");
    }
    void Control(const std::string& line) { simcamtest::SendControl(control, line); }
    std::string control;
};

// A minute: far beyond what one capture takes, so only a lost notification reaches it.
constexpr UInt32 kWaitTicks = 3600;

TEST_F(SdkReleaseWait, ACaptureEndsTheWaitAndTheClientHearsWhatItAskedFor) {
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 5), 0u);
    for (Boolean passThrough : {false, true}) {
        gReleaseCalls.clear();
        ASSERT_EQ(Release_Operation(Rec()->session), 0u);
        EXPECT_EQ(WaitReleaseComplete(source, kWaitTicks, passThrough), 0u) << int(passThrough);
        // The progress notifications reach the client only when it asked for them.
        EXPECT_EQ(ReleaseCodes(), passThrough ? (std::vector<UInt32>{28, 29}) : std::vector<UInt32>{});
        for (const Heard& h : gReleaseCalls)
            EXPECT_EQ(h.context, 5u);
        EXPECT_EQ(Rec()->releaseCallback, &OnRelease);
    }
    // Nothing happens: the deadline ends the wait, and the client's callback is back.
    EXPECT_EQ(WaitReleaseComplete(source, 0, true), kVKErrReleaseTimeout);
    EXPECT_EQ(Rec()->releaseCallback, &OnRelease);
    EXPECT_EQ(WaitReleaseComplete(nullptr, 0, true), kVKErrNullHandle);
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
}

TEST_F(SdkReleaseWait, ACancelledReleaseEndsTheWaitAsCancelled) {
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 6), 0u);
    gReleaseCalls.clear();
    Control("event 1 c005 a007");
    EXPECT_EQ(WaitReleaseComplete(source, kWaitTicks, false), kVKErrCancelled);
    // The cancel itself is the client's to hear, with its reason.
    ASSERT_EQ(ReleaseCodes(), (std::vector<UInt32>{10}));
    EXPECT_EQ(gReleaseCalls[0].data, (std::vector<UInt8>{1, 0, 0, 0}));
    EXPECT_EQ(gReleaseCalls[0].context, 6u);
    EXPECT_EQ(Rec()->releaseCallback, &OnRelease);
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
}

TEST_F(SdkRelease, TheReleaseCacheGivesEachReleasedObjectAFileThatLeavingDeletes) {
    EXPECT_EQ(ReleaseCacheGetData(source), kVKErrNotForSource);
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 0), 0u);
    AddReleasedObject(source, 0xC008, 11);
    AddReleasedObject(source, 0xC008, 12);
    ASSERT_EQ(ReleaseCacheGetData(source), 0u);
    ASSERT_EQ(State()->cache.count, 2u);
    std::vector<std::string> files;
    for (UInt32 i = 0; i < 2; ++i) {
        UInt32 number = State()->cache.entries[i].tempFile;
        ASSERT_NE(number, 0u);
        std::string path;
        ASSERT_EQ(GetTempSpec(number, &path), noErr);
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
        files.push_back(path);
    }
    EXPECT_NE(files[0], files[1]);
    // Ten entries at most: the cache never grows past them.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReleaseCacheGetData(source), 0u);
    EXPECT_EQ(ReleaseCacheGetData(source), kVKErrMemoryFull);
    EXPECT_EQ(State()->cache.count, kVKReleaseCacheEntries);
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
    for (const std::string& f : files)
        EXPECT_NE(access(f.c_str(), F_OK), 0) << f;
}

// A client's callback-convention stream collecting what it is given.
struct Collected {
    std::vector<UInt8> bytes;
    int opens = 0, closes = 0;
};
UInt32 CollectOpen(vkEventParam* p) {
    auto* b = static_cast<vkStreamOpenBlock*>(p->data);
    ++static_cast<Collected*>(b->context)->opens;
    *b->result = 0;
    return 0;
}
UInt32 CollectClose(vkEventParam* p) {
    auto* b = static_cast<vkStreamCloseBlock*>(p->data);
    ++static_cast<Collected*>(b->context)->closes;
    *b->result = 0;
    return 0;
}
UInt32 CollectWrite(vkEventParam* p) {
    auto* b = static_cast<vkStreamIOBlock*>(p->data);
    auto* c = static_cast<Collected*>(b->context);
    const auto* at = static_cast<const UInt8*>(b->buffer);
    c->bytes.insert(c->bytes.end(), at, at + *b->size);
    *b->result = 0;
    return 0;
}
std::vector<UInt32> gPercents;
UInt32 gStopAt = 0;
UInt32 OnProgress(vkEventParam* p) {
    UInt32 percent = static_cast<vkProgressInfo*>(p->data)->percent;
    gPercents.push_back(percent);
    return gStopAt && percent >= gStopAt ? 77 : 0;
}

// A picture of a little over two chunks on the card, standing in for a released one.
class SdkReleasedData : public SdkRelease {
protected:
    void PrepareCard(const std::string& card) override {
        simcam::Bytes bytes(2 * kVKReleasedDataChunk + 1000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = UInt8(i * 7 + i / 251);
        simcamtest::WriteAll(card + "/DCIM/100VARDO/BIG_0009.JPG", bytes);
    }
};

TEST_F(SdkReleasedData, ReleasedDataIsCopiedFromItsFileToTheClientInChunks) {
    // Fetched as a capture would fetch it.
    vkHandle folder = Child(Child(Volume(), "DCIM"), "100VARDO");
    ASSERT_NE(folder, nullptr);
    vkHandle picture = Child(folder, "BIG_0009.JPG");
    ASSERT_NE(picture, nullptr);
    simcam::Bytes expected = simcamtest::ReadAll(cardDir + "/DCIM/100VARDO/BIG_0009.JPG");
    vkReleasedObject entry{};
    entry.imageHandle = static_cast<vkObjectRecord*>(picture)->mainHandle;
    ASSERT_EQ(GetTransferData(Rec()->session, &entry), 0u);
    ASSERT_EQ(entry.imageSize, expected.size());

    Collected got;
    vkCallStream stream{&got, &CollectOpen, &CollectClose, nullptr, &CollectWrite, nullptr, nullptr};
    vkStgMedium client{kVKMediumStream, &stream};
    vkReleasedDataInfo info{};
    gPercents.clear();
    ASSERT_EQ(GetReleasedData(source, &OnProgress, 0, 0, &entry, &info, &client), 0u);
    EXPECT_EQ(got.bytes, expected);
    EXPECT_EQ(got.opens, 1);
    EXPECT_EQ(got.closes, 1);
    EXPECT_EQ(info.handle, entry.imageHandle);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.size, expected.size());
    // One report before the copy and one per chunk, the last at 100.
    EXPECT_EQ(gPercents.size(), 1 + (expected.size() + kVKReleasedDataChunk - 1) / kVKReleasedDataChunk);
    EXPECT_EQ(gPercents.back(), 100u);

    // Into a file: it appears only whole; a copy the client stops leaves nothing behind.
    std::string out = dir / "released.jpg";
    FSSpec spec = sdkcamtest::SpecOf(out);
    vkStgMedium file{kVKMediumFile, &spec};
    gStopAt = 50;
    EXPECT_EQ(GetReleasedData(source, &OnProgress, 0, 0, &entry, &info, &file), 77u);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    gStopAt = 0;
    ASSERT_EQ(GetReleasedData(source, nullptr, 0, 0, &entry, &info, &file), 0u);
    EXPECT_EQ(simcamtest::ReadAll(out), expected);

    // A file that lost bytes since the fetch is refused, and nothing is reported.
    ASSERT_EQ(truncate(entry.imageFile.c_str(), off_t(expected.size() / 2)), 0);
    got = {};
    EXPECT_EQ(GetReleasedData(source, nullptr, 0, 0, &entry, &info, &client), kVKErrIO);
    EXPECT_EQ(info.size, 0u);
    vkReleasedObject none{};
    EXPECT_EQ(GetReleasedData(source, nullptr, 0, 0, &none, &info, &client), kVKErrFileNotFound);
}

class SdkViewFinder : public SdkRelease, public ::testing::WithParamInterface<const char*> {
protected:
    void Environment() override { setenv("VARDO_SIMCAM_VIEWFINDER", GetParam(), 1); }
};

TEST_P(SdkViewFinder, FramesReachTheCallbackWholeThroughIdle) {
    simcam::CameraDescription d;
    ASSERT_EQ(sscanf(GetParam(), "%ux%u", &d.viewFinderWidth, &d.viewFinderHeight), 2);
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 0), 0u);
    ASSERT_EQ(VKStartViewfinder(source, 0, &OnFrame, 77), 0u);
    EXPECT_EQ(Rec()->viewFinderOn, 1);
    // The view finder keeps a memory stream of its own while it runs.
    auto* vf = static_cast<VKViewFinderState*>(Rec()->viewFinder);
    ASSERT_NE(vf->stream.context, nullptr);
    EXPECT_EQ(static_cast<vkStreamRecord*>(vf->stream.context)->capacity, kVKViewFinderStreamSize);
    EXPECT_EQ(static_cast<vkStreamRecord*>(vf->stream.context)->clientValue, kVKViewFinderStreamValue);
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_EQ(VKIdle(source), 0u);
    ASSERT_EQ(gFrames.size(), 3u);
    for (UInt32 i = 0; i < 3; ++i) {
        EXPECT_EQ(gFrames[i].bytes, simcam::ViewFinderFrame(d, i)) << i;
        EXPECT_EQ(gFrames[i].kind, 0u);
        EXPECT_EQ(gFrames[i].context, 77u);
        // The small frames come in one transfer, the large ones in several.
        EXPECT_EQ(gFrames[i].bytes.size() > kVKViewFinderChunk, d.viewFinderWidth > 200);
        UInt32 w = 0, h = 0;
        EXPECT_TRUE(simcam::JpegSize(gFrames[i].bytes, &w, &h));
        EXPECT_EQ(w, d.viewFinderWidth);
    }
    EXPECT_EQ(VKTermViewfinder(source), 0u);
    EXPECT_EQ(vf->stream.context, nullptr);
    EXPECT_EQ(VKIdle(source), 0u);
    EXPECT_EQ(gFrames.size(), 3u);
    EXPECT_EQ(VKTermViewfinder(source), kVKErrNotForSource);
    EXPECT_EQ(VKExitReleaseControl(source), 0u);
}

// One frame that fits a single transfer, one that takes several.
INSTANTIATE_TEST_SUITE_P(Sizes, SdkViewFinder, ::testing::Values("160x120", "400x300"));

// A camera whose reported frame size is off by the parameter: every frame is dropped unseen.
class SdkBrokenViewFinder : public SdkRelease, public ::testing::WithParamInterface<const char*> {
protected:
    void Environment() override { setenv("VARDO_SIMCAM_VIEWFINDER_SKEW", GetParam(), 1); }
    void TearDown() override {
        SdkRelease::TearDown();
        unsetenv("VARDO_SIMCAM_VIEWFINDER_SKEW");
    }
};

TEST_P(SdkBrokenViewFinder, FramesThatDoNotAddUpNeverReachTheClient) {
    ASSERT_EQ(VKEnterReleaseControl(source, &OnRelease, 0), 0u);
    ASSERT_EQ(VKStartViewfinder(source, 0, &OnFrame, 1), 0u);
    for (int i = 0; i < 3; ++i)
        VKIdle(source);
    EXPECT_TRUE(gFrames.empty());
    EXPECT_EQ(VKTermViewfinder(source), 0u);
}

// Shorter than the first part, longer than what comes, beyond any view finder's frame.
INSTANTIATE_TEST_SUITE_P(Skews, SdkBrokenViewFinder, ::testing::Values("-1", "1", "100000000"));

class SdkWithoutRelease : public SdkRelease {
protected:
    void Environment() override { setenv("VARDO_SIMCAM_NO_RELEASE", "1", 1); }
};

TEST_F(SdkWithoutRelease, EnterAndStartFailAndLeaveNothingOn) {
    EXPECT_EQ(VKEnterReleaseControl(source, &OnRelease, 3), kVKErrGeneral);
    EXPECT_EQ(Rec()->releaseCallback, nullptr);
    EXPECT_EQ(Rec()->session->releaseControl, 0);
    EXPECT_EQ(VKExitReleaseControl(source), kVKErrNotForSource);
    EXPECT_EQ(VKStartViewfinder(source, 0, &OnFrame, 0), kVKErrGeneral);
    EXPECT_EQ(Rec()->viewFinderOn, 0);
    EXPECT_EQ(VKTermViewfinder(source), kVKErrNotForSource);
    EXPECT_EQ(VKIdle(source), 0u);
    EXPECT_TRUE(gFrames.empty());
    EXPECT_TRUE(gReleaseCalls.empty());
}

} // namespace
