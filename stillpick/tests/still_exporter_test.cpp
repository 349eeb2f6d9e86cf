// The still exporter on clips made by ffmpeg: the rebuild path against the source samples
// and ffmpeg's decoding, the fall-back to drawing, turns, the estimate, failed writes, names,
// the progress and the busy guard.
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/TempDirectory.h"
#include "stillpick/export/MJpegFrame.h"
#include "stillpick/export/MVModelManualProgress.h"
#include "stillpick/export/StillExporter.h"
#include "stillpick/model/StillpickModel.h"
#include "testing/stillpick/StillpickFixtures.h"
#include "testing/support/MissingTool.h"
#include "files/Sidecar.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sptest;
namespace fs = std::filesystem;

namespace {

long CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FoundationException& e) {
        return e.GetCode();
    }
    return 0;
}

CFStringRef S(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

std::string Std(CFStringRef s) {
    char buf[2048] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

std::vector<uint8_t> DecodeFrame(const std::string& avi, int index) {
    std::string raw = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", avi, "-vf",
                                  "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"})
                          .out;
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

class ExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg is needed to make the clips";
        model.Init();
        exporter.Init();
        fs::create_directory(out.path() + "/out");
    }
    void Set(const std::string& path) {
        FSRef ref = RefOf(path);
        model.SetMovieFile(&ref);
    }
    unsigned long Export(const std::string& base = "clip") {
        unsigned long count = 99;
        CFStringRef name = S(base);
        try {
            exporter.Export(RefOf(outDir()), name, &count);
        } catch (...) {
            CFRelease(name);
            lastCount = count;
            throw;
        }
        CFRelease(name);
        return count;
    }
    std::string outDir() const { return out.path() + "/out"; }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(outDir()))
            if (e.path().filename().string().rfind("._", 0) != 0)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempFolder dir, out;
    StillpickModel model;
    StillExporter exporter{&model};
    unsigned long lastCount = 0;
};

TEST_F(ExporterTest, RebuildPathCopiesCameraFramesByteForByte) {
    for (bool app2 : {true, false}) {
        SCOPED_TRACE(app2 ? "tables under APP2" : "tables under DHT");
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        std::string clip = MakeMJpegAvi(dir, app2 ? "cam.avi" : "enc.avi", 5, 10, 160, 120, app2);
        Set(clip);
        ASSERT_TRUE(model.GetMovieMJPEGAVI());
        model.CreateStillItemsByAll();
        SInt64 estimate = exporter.GetRoughSizeOfStills();
        // Left by a still of that name that is gone: the new still takes nothing of it.
        vardo::files::SidecarData stale;
        std::memcpy(stale.finderInfo, "TEXTttxt", 8);
        stale.resourceFork = "old fork";
        ASSERT_EQ(vardo::files::WriteSidecar(outDir() + "/clip_0003.jpg", stale), noErr);
        ASSERT_EQ(Export(), 5u);
        auto chunks = AviVideoChunks(clip);
        ASSERT_EQ(chunks.size(), 5u);
        auto names = Written();
        ASSERT_EQ(names, (std::vector<std::string>{"clip_0001.jpg", "clip_0002.jpg", "clip_0003.jpg",
                                                   "clip_0004.jpg", "clip_0005.jpg"}));
        for (const std::string& name : names) {
            vardo::files::SidecarData side;
            ASSERT_EQ(vardo::files::ReadSidecar(outDir() + "/" + name, &side), noErr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(side.finderInfo), 8), std::string("JPEG????", 8)) << name;
            EXPECT_TRUE(side.resourceFork.empty()) << name;
        }
        SInt64 written = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            auto file = ReadBytes(outDir() + "/" + names[i]);
            written += SInt64(file.size());
            ASSERT_EQ(file.size(), chunks[i].size());
            const uint8_t head[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                      0x00, 0x01, 0x01, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
            EXPECT_TRUE(std::equal(head, head + 20, file.begin()));
            size_t differing = 0;
            for (size_t b = 0; b < file.size(); ++b) {
                if (file[b] == chunks[i][b])
                    continue;
                ++differing;
                bool inApp0 = b >= 4 && b < 20;
                bool marker = chunks[i][b] == 0xE2 && file[b] == 0xC4;
                EXPECT_TRUE(inApp0 || marker) << "byte " << b;
            }
            EXPECT_LE(differing, app2 ? 14u : 13u);
            int w = 0, h = 0;
            auto pixels = DecodeRGB(outDir() + "/" + names[i], &w, &h);
            EXPECT_EQ(w, 160);
            EXPECT_EQ(h, 120);
            EXPECT_TRUE(pixels == DecodeFrame(clip, int(i))) << "frame " << i;
        }
        // Five stills: the estimate is what was written.
        EXPECT_EQ(estimate, written);
    }
}

TEST_F(ExporterTest, DamagedFrameFallsBackToDrawingForTheRest) {
    std::string clip = MakeMJpegAvi(dir, "cam.avi", 4, 10, 64, 48, true);
    // Frame 3 (index 2) loses its tables: APP2 becomes APP3.
    auto bytes = ReadBytes(clip);
    auto chunks = AviVideoChunks(clip);
    size_t at = size_t(std::search(bytes.begin(), bytes.end(), chunks[2].begin(), chunks[2].end()) -
                       bytes.begin());
    ASSERT_LT(at, bytes.size());
    for (size_t b = at; b + 1 < at + chunks[2].size(); ++b)
        if (bytes[b] == 0xFF && bytes[b + 1] == 0xE2) {
            bytes[b + 1] = 0xE3;
            break;
        }
    WriteFile(clip, bytes);
    Set(clip);
    model.CreateStillItemsByAll();
    ASSERT_EQ(Export(), 4u);
    auto names = Written();
    ASSERT_EQ(names.size(), 4u);
    chunks = AviVideoChunks(clip);
    for (size_t i = 0; i < 4; ++i) {
        auto file = ReadBytes(outDir() + "/" + names[i]);
        bool copied = file.size() == chunks[i].size() &&
                      std::equal(file.begin() + 20, file.end(), chunks[i].begin() + 20,
                                 [](uint8_t a, uint8_t b) { return a == b || (a == 0xC4 && b == 0xE2); });
        EXPECT_EQ(copied, i < 2) << i;
        int w = 0, h = 0;
        EXPECT_FALSE(DecodeRGB(outDir() + "/" + names[i], &w, &h).empty());
        EXPECT_EQ(w, 64);
    }
    // The next export copies again from the first still.
    fs::remove_all(outDir());
    fs::create_directory(outDir());
    ASSERT_EQ(Export(), 4u);
    EXPECT_EQ(ReadBytes(outDir() + "/clip_0001.jpg").size(), chunks[0].size());
}

// A camera's ASF clip (MPEG-4 video through the ASF importer): the model takes its 'vASF'
// frames at the clip's presentation times, and the exporter draws each one (only a motion-JPEG
// AVI frame can be copied) into a file of the movie's size. The movie layer draws no 'vASF'
// picture yet, so the pictures themselves are not compared here.
TEST_F(ExporterTest, AsfClipFramesAreTakenAndDrawn) {
    for (const char* codec : {"adpcm_g726", "mp2"}) {
        SCOPED_TRACE(codec);
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        std::string clip = MakeAsf(dir, std::string(codec) + ".asf", 12, 15, 160, 120, codec);
        Set(clip);
        EXPECT_FALSE(model.GetMovieMJPEGAVI());
        EXPECT_FALSE(model.GetMovieMultiVideoTrack());
        long width = 0, height = 0;
        model.GetMovieDimensions(&width, &height);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 120);
        EXPECT_EQ(std::to_string(model.GetMovieFrames()),
                  vardo::test::FfprobeValue(clip, "v:0", "stream=nb_read_frames", true));
        model.CreateStillItemsByAll();
        ASSERT_EQ(model.GetStillItemCount(), 12);
        std::vector<std::string> pts = vardo::test::FfprobeLines(clip, "packet=pts_time", "v:0");
        ASSERT_EQ(pts.size(), 12u);
        const double first = model.GetStillItemAtIndex(0)->GetFrame()->GetTime();
        EXPECT_EQ(first, 0.0);
        for (long i = 0; i < 12; ++i)
            EXPECT_NEAR(model.GetStillItemAtIndex(i)->GetFrame()->GetTime() - first,
                        std::stod(pts[size_t(i)]) - std::stod(pts[0]), 0.0015)
                << "still " << i;
        ASSERT_EQ(Export(), 12u);
        auto names = Written();
        ASSERT_EQ(names.size(), 12u);
        for (size_t i : {size_t(0), size_t(11)}) {
            int w = 0, h = 0;
            EXPECT_FALSE(DecodeRGB(outDir() + "/" + names[i], &w, &h).empty());
            EXPECT_EQ(w, 160);
            EXPECT_EQ(h, 120);
        }
    }
}

struct TurnCase {
    unsigned long rotation;
    int width, height;   // of the written picture
    int markX, markY;    // a pixel inside the red corner block
};

TEST_F(ExporterTest, TurnsPutTheMarkedCornerWhereItBelongs) {
    std::string still = MakeMarkedStill(dir, "still.jpg", 64, 48);
    Set(still);
    model.CreateStillItemsByAll();
    ASSERT_GE(model.GetStillItemCount(), 1);
    const std::vector<TurnCase> cases = {
        {2, 64, 48, 4, 4},     // unturned: top left
        {1, 48, 64, 4, 59},    // counter-clockwise: the top goes left, the corner to bottom left
        {3, 48, 64, 43, 4},    // clockwise: the corner to top right
        {4, 64, 48, 59, 43},   // half turn: bottom right, size kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        model.SetRotationType(c.rotation);
        ASSERT_EQ(Export(), 1u);
        int w = 0, h = 0;
        auto rgb = DecodeRGB(outDir() + "/clip_0001.jpg", &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        auto px = [&](int x, int y) { return &rgb[size_t((y * w + x) * 3)]; };
        const uint8_t* mark = px(c.markX, c.markY);
        EXPECT_GT(mark[0], 180);
        EXPECT_LT(mark[2], 90);
        // The opposite corner is blue.
        const uint8_t* other = px(w - 1 - c.markX, h - 1 - c.markY);
        EXPECT_LT(other[0], 90);
        EXPECT_GT(other[2], 180);
    }
    model.SetRotationType(2);
}

TEST_F(ExporterTest, FailedWritesLeaveNothingAndExistingFilesStay) {
    Set(MakeMJpegAvi(dir, "cam.avi", 3, 10, 160, 120, true));
    model.CreateStillItemsByAll();
    // An existing file of the second name ends the export with -48 and is left as it was.
    WriteFile(outDir() + "/clip_0002.jpg", {1, 2, 3});
    EXPECT_EQ(CodeOf([&] { Export(); }), dupFNErr);
    EXPECT_EQ(lastCount, 1u);
    EXPECT_EQ(ReadBytes(outDir() + "/clip_0002.jpg"), (std::vector<uint8_t>{1, 2, 3}));
    fs::remove_all(outDir());
    fs::create_directory(outDir());

    // A file system that takes no more than 1000 bytes a file: the write fails, nothing stays.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    long code = CodeOf([&] { Export(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(code, 0);
    EXPECT_EQ(lastCount, 0u);
    EXPECT_TRUE(Written().empty());
    // The exporter is ready again.
    EXPECT_EQ(Export(), 3u);
}

// A child for a test that kills it: no core file is written.
pid_t ForkWithoutCore() {
    const pid_t child = ::fork();
    if (child == 0) {
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    return child;
}

// A forked child shares this process's work folder; a new run has a folder of its own, so what
// a dead child left there is not a test's business.
void ClearSharedWorkFolder() {
    FSRef work = gTempDirectory.GetTempDir();
    UInt8 workPath[1024] = {};
    ASSERT_EQ(FSRefMakePath(&work, workPath, sizeof workPath), noErr);
    for (const auto& e : fs::directory_iterator(reinterpret_cast<char*>(workPath)))
        fs::remove_all(e.path());
}

// Killed in the middle of writing its first still (the file size limit's signal ends the
// process at that write): no still, not even an empty one, stays under the name, and the next
// export of the same base name runs through.
TEST_F(ExporterTest, AKilledExportLeavesNoStillAndTheNextRunsThrough) {
    Set(MakeMJpegAvi(dir, "cam.avi", 3, 10, 160, 120, true));
    model.CreateStillItemsByAll();
    const pid_t child = ForkWithoutCore();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit small = {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        CodeOf([&] { Export(); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to die at its first write";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_TRUE(Written().empty());
    ClearSharedWorkFolder();
    unsigned long count = 0;
    EXPECT_EQ(CodeOf([&] { count = Export(); }), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"clip_0001.jpg", "clip_0002.jpg", "clip_0003.jpg"}));
}

// Reads a still back with tools this project did not write: ffprobe, file, exiftool and djpeg
// where installed. Returns what went wrong, empty when every tool agrees on a JPEG of w x h.
std::string CheckStillWithOtherTools(const std::string& path, int w, int h, bool exiftool = true) {
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    auto probe = RunCommand({"ffprobe", "-v", "error", "-show_streams", "-of", "flat", path});
    if (!probe.ok() || probe.out.find("codec_name=\"mjpeg\"") == std::string::npos ||
        probe.out.find("width=" + std::to_string(w) + "\n") == std::string::npos ||
        probe.out.find("height=" + std::to_string(h) + "\n") == std::string::npos)
        return "ffprobe: " + probe.out + probe.err;
    if (ToolInstalled("file")) {
        auto f = RunCommand({"file", "-b", path});
        if (f.out.find("JPEG image data") == std::string::npos ||
            f.out.find(std::to_string(w) + "x" + std::to_string(h)) == std::string::npos)
            return "file: " + f.out;
    }
    if (exiftool && ToolInstalled("exiftool")) {  // slow to start: the first still of a set
        auto e = RunCommand({"exiftool", "-s3", "-ImageSize", "-Warning", "-Error", path});
        if (!e.ok() || e.out != size + "\n")
            return "exiftool: " + e.out + e.err;
    }
    if (ToolInstalled("djpeg")) {
        auto d = RunCommand({"djpeg", "-pnm", path});
        std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        if (!d.ok() || !d.err.empty() || d.out.compare(0, head.size(), head) != 0 ||
            d.out.size() != head.size() + size_t(w) * size_t(h) * 3)
            return "djpeg: " + d.err;
    }
    return {};
}

// Clips of odd shapes, each extracted whole; every still must be read by other tools as a
// JPEG of the frame's size, and the count must be the clip's frame count.
TEST_F(ExporterTest, OddShapedClipsGiveStillsOtherToolsRead) {
    struct Case {
        const char* name;
        vardo::test::CameraClip clip;
        bool copied;  // motion-JPEG AVI frames are copied, the rest drawn
    };
    auto clip = [](int w, int h, int frames, const char* pixelFormat, int rate) {
        vardo::test::CameraClip c;
        c.width = w;
        c.height = h;
        c.fps = 10;
        c.seconds = frames / 10.0;
        c.pixelFormat = pixelFormat;
        c.sampleRate = rate;
        return c;
    };
    const std::vector<Case> cases = {
        {"odd.avi", clip(641, 479, 2, "yuvj422p", 8000), true},
        {"odd420.avi", clip(641, 479, 2, "yuvj420p", 0), true},
        {"tiny.avi", clip(2, 2, 2, "yuvj422p", 8000), true},
        {"one.avi", clip(160, 120, 1, "yuvj420p", 0), true},
        {"odd.mov", clip(641, 479, 1, "yuvj422p", 0), false},
        {"tiny420.mov", clip(2, 2, 2, "yuvj420p", 8000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        std::string path = dir.Path(c.name), log;
        ASSERT_TRUE(vardo::test::MakeCameraClip(path, c.clip, &log)) << log;
        std::string frames = vardo::test::FfprobeValue(path, "v:0", "stream=nb_read_frames", true);
        Set(path);
        long width = 0, height = 0;
        model.GetMovieDimensions(&width, &height);
        EXPECT_EQ(width, c.clip.width);
        EXPECT_EQ(height, c.clip.height);
        model.CreateStillItemsByAll();
        ASSERT_EQ(std::to_string(model.GetStillItemCount()), frames);
        ASSERT_EQ(std::to_string(Export()), frames);
        auto names = Written();
        ASSERT_EQ(std::to_string(names.size()), frames);
        auto chunks = c.copied ? AviVideoChunks(path) : std::vector<std::vector<uint8_t>>{};
        for (size_t i = 0; i < names.size(); ++i) {
            std::string still = outDir() + "/" + names[i];
            EXPECT_EQ(CheckStillWithOtherTools(still, c.clip.width, c.clip.height, i == 0), "") << names[i];
            if (c.copied) {
                EXPECT_EQ(ReadBytes(still).size(), chunks.at(i).size()) << names[i];
            }
        }
    }
}

// A .mov whose track matrix turns the picture a quarter (as a phone held upright writes it):
// the movie is as tall as the picture is wide, and so is every still; ffprobe reads the turn.
TEST_F(ExporterTest, TurnedMovTrackGivesUprightStills) {
    std::string path = dir.Path("turned.mov"), log;
    vardo::test::CameraClip c;
    c.width = 64;
    c.height = 48;
    c.fps = 10;
    c.seconds = 0.2;
    c.sampleRate = 0;
    ASSERT_TRUE(vardo::test::MakeCameraClip(path, c, &log)) << log;
    auto bytes = ReadBytes(path);
    const char tkhd[] = "tkhd";
    auto at = std::search(bytes.begin(), bytes.end(), tkhd, tkhd + 4);
    ASSERT_NE(at, bytes.end());
    ASSERT_EQ(*(at + 4), 0) << "a version 0 track header";
    // The matrix stands 40 bytes into the header's body: [0 1 0; -1 0 0; height 0 1].
    const int32_t matrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, 48 << 16, 0, 0x40000000};
    auto m = at + 4 + 40;
    for (int32_t v : matrix)
        for (int shift = 24; shift >= 0; shift -= 8)
            *m++ = uint8_t(uint32_t(v) >> shift);
    WriteFile(path, bytes);
    auto side = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation",
                            "-of", "csv=p=0", path});
    ASSERT_NE(side.out.find("90"), std::string::npos) << side.out << side.err;
    Set(path);
    long width = 0, height = 0;
    model.GetMovieDimensions(&width, &height);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 64);
    model.CreateStillItemsByAll();
    ASSERT_EQ(Export(), 2u);
    for (const auto& name : Written())
        EXPECT_EQ(CheckStillWithOtherTools(outDir() + "/" + name, 48, 64, false), "") << name;
}

// Links in the way of an export: a linked folder is written through; a link standing where a
// still would go, whether its target exists or not, is a file the export never writes through.
TEST_F(ExporterTest, SymlinksAreNeverWrittenThrough) {
    Set(MakeMJpegAvi(dir, "cam.avi", 2, 10, 64, 48, true));
    model.CreateStillItemsByAll();
    const std::string user = dir.Path("user.jpg"), away = dir.Path("away.jpg");
    struct Case {
        const char* name;
        const char* linkName;  // in the out folder
        std::string target;
        long code;
        unsigned long count;
    };
    for (const Case& c : std::vector<Case>{{"link to a user file as the first still", "clip_0001.jpg", user, dupFNErr, 0},
                                           {"link to a user file as the second still", "clip_0002.jpg", user, dupFNErr, 1},
                                           {"dangling link as the first still", "clip_0001.jpg", away, dupFNErr, 0}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        fs::remove(away);
        WriteFile(user, {9, 8, 7});
        fs::create_symlink(c.target, outDir() + "/" + c.linkName);
        lastCount = 99;
        EXPECT_EQ(CodeOf([&] { lastCount = Export(); }), c.code);
        EXPECT_EQ(lastCount, c.count);
        EXPECT_EQ(ReadBytes(user), (std::vector<uint8_t>{9, 8, 7}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(away)));
        EXPECT_TRUE(fs::is_symlink(outDir() + "/" + c.linkName));
    }
    // The destination folder itself a link. A reference made of the link (the file layer does
    // not follow a last-component link) is no folder: the export says so and writes nothing;
    // made of the folder the link names, the stills land there.
    fs::remove_all(outDir());
    const std::string real = out.path() + "/real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, outDir());
    EXPECT_EQ(CodeOf([&] { lastCount = Export(); }), dirNFErr);
    EXPECT_EQ(lastCount, 0u);
    EXPECT_TRUE(fs::is_empty(real));
    unsigned long count = 0;
    exporter.Export(RefOf(fs::canonical(outDir()).string()), CFSTR("clip"), &count);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(fs::is_symlink(outDir()));
    EXPECT_EQ(CheckStillWithOtherTools(real + "/clip_0002.jpg", 64, 48), "");
    fs::remove(outDir());
    fs::create_directory(outDir());
}

class ScriptedDialog : public ProgressDialog {
public:
    std::function<void(MVModelManualProgress*)> onEvents;
    std::vector<long> bars;
    bool shown = false;
    void SetMessageText(const std::string&) override {}
    OSErr SetBar(long, long, long value) override {
        bars.push_back(value);
        return noErr;
    }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    void ProcessEvents(MVModelManualProgress* p) override {
        if (onEvents)
            onEvents(p);
    }
};

TEST_F(ExporterTest, StopAndReentryDuringAnExport) {
    std::string clip = MakeMJpegAvi(dir, "cam.avi", 8, 10, 64, 48, true);
    Set(clip);
    model.CreateStillItemsByAll();
    auto* dialog = new ScriptedDialog;
    exporter.GetProgress()->Init(dialog);
    int increases = 0;
    long reexport = 0, rechange = 0;
    dialog->onEvents = [&](MVModelManualProgress* p) {
        if (p->GetValue() == 1 && reexport == 0) {
            reexport = CodeOf([&] {
                unsigned long n = 0;
                exporter.Export(RefOf(outDir()), CFSTR("again"), &n);
            });
            FSRef ref = RefOf(clip);
            rechange = CodeOf([&] { model.SetMovieFile(&ref); });
        }
        if (p->GetValue() == 3 && ++increases == 1)
            ManualProgressDialogEventHandler('not!', p);
    };
    EXPECT_EQ(CodeOf([&] { Export(); }), kUserCanceledCode);
    EXPECT_EQ(lastCount, 4u);
    EXPECT_EQ(Written().size(), 4u);
    EXPECT_EQ(reexport, paramErr);
    EXPECT_EQ(rechange, paramErr);
    EXPECT_FALSE(model.IsBusy());
    EXPECT_FALSE(dialog->shown);
}

// The folder's entries, sidecars and anything else included.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stills are named in batches. A process killed after a batch was named and while the next
// was being written leaves the named stills, whole, each with its sidecar, in order from the
// first, and nothing else: no still written after them, no work file. The kill comes after
// two batches of stills were written, so that the first has been named.
TEST_F(ExporterTest, AKilledExportLeavesOnlyWholeNamedStills) {
    constexpr int kFrames = 2100, kKilledAt = 2070;
    Set(MakeMJpegAvi(dir, "cam.avi", kFrames, 10, 64, 48, true));
    model.CreateStillItemsByAll();
    const pid_t child = ForkWithoutCore();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* dialog = new ScriptedDialog;
        exporter.GetProgress()->Init(dialog);
        dialog->onEvents = [&](MVModelManualProgress* p) {
            if (p->GetValue() == kKilledAt)
                ::kill(::getpid(), SIGKILL);
        };
        CodeOf([&] { Export(); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed at still " << kKilledAt;
    const std::vector<std::string> left = Entries(outDir());
    // Each still with its sidecar where the folder has no attributes for its Finder information.
    const bool sidecars = !vardo::files::FolderKeepsFinderInfoInAttributes(outDir());
    const size_t named = left.size() / (sidecars ? 2 : 1);
    ASSERT_GT(named, 0u) << "a batch was to be named before the kill";
    ASSERT_LT(named, size_t(kKilledAt)) << "the last stills written were to wait for their batch";
    std::vector<std::string> expected;
    for (size_t i = 1; i <= named; ++i) {
        CFStringRef name = CreateStillFileName(CFSTR("clip"), long(i), kFrames);
        if (sidecars)
            expected.push_back("._" + Std(name));
        expected.push_back(Std(name));
        CFRelease(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    ClearSharedWorkFolder();
    // Whole: byte for byte what an export that runs through writes.
    const std::string killed = out.path() + "/killed";
    fs::rename(outDir(), killed);
    fs::create_directory(outDir());
    EXPECT_EQ(Export(), unsigned(kFrames));
    for (size_t i = 1; i <= named; ++i) {
        CFStringRef name = CreateStillFileName(CFSTR("clip"), long(i), kFrames);
        const std::string leaf = Std(name);
        CFRelease(name);
        EXPECT_EQ(ReadBytes(killed + "/" + leaf), ReadBytes(outDir() + "/" + leaf)) << leaf;
        vardo::files::SidecarData side;
        ASSERT_EQ(vardo::files::ReadSidecar(killed + "/" + leaf, &side), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(side.finderInfo), 8), "JPEG????") << leaf;
    }
}

// A file that takes the name of a still written but not yet named ends the export with -48
// at that still, as a name taken beforehand does: the file is left as it is, the stills before
// it are named and whole, nothing of the stills after it stays, and the count says so.
TEST_F(ExporterTest, ANameTakenBeforeItsStillIsNamedEndsTheExportThere) {
    Set(MakeMJpegAvi(dir, "cam.avi", 8, 10, 64, 48, true));
    model.CreateStillItemsByAll();
    auto* dialog = new ScriptedDialog;
    exporter.GetProgress()->Init(dialog);
    bool planted = false;
    dialog->onEvents = [&](MVModelManualProgress* p) {
        if (p->GetValue() == 3 && !planted) {
            planted = true;
            WriteFile(outDir() + "/clip_0002.jpg", {1, 2, 3});
        }
    };
    EXPECT_EQ(CodeOf([&] { Export(); }), dupFNErr);
    EXPECT_TRUE(planted);
    EXPECT_EQ(lastCount, 1u);
    std::vector<std::string> expected{"clip_0001.jpg", "clip_0002.jpg"};
    if (!vardo::files::FolderKeepsFinderInfoInAttributes(outDir()))
        expected.insert(expected.begin(), "._clip_0001.jpg");
    EXPECT_EQ(Entries(outDir()), expected);
    EXPECT_EQ(ReadBytes(outDir() + "/clip_0002.jpg"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(CheckStillWithOtherTools(outDir() + "/clip_0001.jpg", 64, 48, false), "");
    EXPECT_FALSE(dialog->shown);
    EXPECT_FALSE(model.IsBusy());
}

// A base name as long as a name may be: each still's name takes the file system's 255 bytes
// where its Finder information goes in an attribute, and leaves room for the sidecar's "._"
// where it cannot; either way every still is written whole with its type.
TEST_F(ExporterTest, LongBaseNamesLeaveRoomForTheFinderInformation) {
    Set(MakeMJpegAvi(dir, "cam.avi", 2, 10, 64, 48, true));
    model.CreateStillItemsByAll();
    for (bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "attributes" : "sidecars");
        fs::remove_all(outDir());
        fs::create_directory(outDir());
        vardo::files::SetFinderInfoAttributesRefusedForTesting(!attributes);
        unsigned long count = 0;
        const long code = CodeOf([&] { count = Export(std::string(250, 'b')); });
        vardo::files::SetFinderInfoAttributesRefusedForTesting(false);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(count, 2u);
        const std::vector<std::string> names = Written();
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& name : names) {
            EXPECT_EQ(name.size(), attributes ? 255u : 253u);
            EXPECT_EQ(name.substr(name.size() - 9), name == names[0] ? "_0001.jpg" : "_0002.jpg");
            std::error_code tooLong;  // a sidecar's name past 255 bytes cannot even be looked up
            EXPECT_EQ(fs::exists(outDir() + "/._" + name, tooLong), !attributes);
            vardo::files::SidecarData side;
            vardo::files::SetFinderInfoAttributesRefusedForTesting(!attributes);
            ASSERT_EQ(vardo::files::ReadSidecar(outDir() + "/" + name, &side), noErr);
            vardo::files::SetFinderInfoAttributesRefusedForTesting(false);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(side.finderInfo), 8), "JPEG????");
        }
    }
}

// The flush of the folder failing once every still is named and whole (a failing disk's I/O
// error) fails no still: the export answers success with all of them counted and kept.
TEST_F(ExporterTest, AFolderFlushFailingAfterTheStillsAreNamedKeepsThem) {
    Set(MakeMJpegAvi(dir, "cam.avi", 3, 10, 64, 48, true));
    model.CreateStillItemsByAll();
    vardo::files::NewFileBatch::SetFolderFlushFaultForTesting(EIO);
    unsigned long count = 0;
    const long code = CodeOf([&] { count = Export(); });
    vardo::files::NewFileBatch::SetFolderFlushFaultForTesting(0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"clip_0001.jpg", "clip_0002.jpg", "clip_0003.jpg"}));
    EXPECT_EQ(CheckStillWithOtherTools(outDir() + "/clip_0003.jpg", 64, 48, false), "");
}

TEST(ProgressTest, RedrawStepStopAndMaximum) {
    MVModelManualProgress progress;
    auto* dialog = new ScriptedDialog;
    progress.Init(dialog);
    for (auto [maximum, step] : std::vector<std::pair<long, long>>{{0, 1}, {199, 1}, {250, 2}, {1000, 10}}) {
        progress.Open(4, maximum);
        EXPECT_EQ(progress.GetRedrawStep(), step) << maximum;
        progress.Close();
    }
    EXPECT_EQ(progress.GetMessage(), "ProgressProcess");
    progress.Open(4, 3);
    EXPECT_TRUE(dialog->shown);
    EXPECT_EQ(progress.Increase(), noErr);
    EXPECT_EQ(ManualProgressDialogEventHandler('ok  ', &progress), -9874);
    EXPECT_EQ(ManualProgressDialogEventHandler('not!', &progress), noErr);
    EXPECT_FALSE(dialog->shown);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(progress.Increase(), kUserCanceledCode);
    EXPECT_EQ(progress.GetValue(), 3);
    progress.Close();
    progress.Open(4, 3);
    EXPECT_EQ(progress.Increase(), noErr);
    progress.Close();
}

TEST(StillNamesTest, NumberingAndByteLimit) {
    struct Case {
        long ordinal, total;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{1, 9999, "a_0001.jpg"}, {9999, 9999, "a_9999.jpg"},
                                           {1, 10000, "a_000001.jpg"}, {10000, 10000, "a_010000.jpg"}}) {
        CFStringRef n = CreateStillFileName(CFSTR("a"), c.ordinal, c.total);
        EXPECT_EQ(Std(n), c.name);
        CFRelease(n);
    }
    // 200 two-byte characters and a four-byte one: cut at a character boundary.
    std::string base;
    for (int i = 0; i < 200; ++i)
        base += "\xC3\xA9";
    base += "\xF0\x9F\x98\x80";
    CFStringRef b = S(base);
    CFStringRef n = CreateStillFileName(b, 1, 1);
    std::string name = Std(n);
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 250u);
    EXPECT_EQ(name.substr(name.size() - 9), "_0001.jpg");
    EXPECT_EQ(name.compare(0, 2, "\xC3\xA9"), 0);
    EXPECT_EQ(name.size(), 255u);  // 123 whole characters of two bytes and the suffix
    EXPECT_EQ(name.substr(name.size() - 11, 2), "\xC3\xA9");
    CFRelease(n);
    // Room for a sidecar's "._": two bytes less, still at a character boundary.
    n = CreateStillFileName(b, 1, 1, 253);
    name = Std(n);
    EXPECT_EQ(name.size(), 253u);  // 122 characters and the suffix
    EXPECT_EQ(name.substr(name.size() - 11, 2), "\xC3\xA9");
    CFRelease(n);
    CFRelease(b);
}

TEST(MJpegFrameTest, WalkAcceptsOnlyFramesThatReachScanWithTables) {
    auto seg = [](uint8_t marker, std::vector<uint8_t> payload) {
        std::vector<uint8_t> s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
        s.insert(s.end(), payload.begin(), payload.end());
        return s;
    };
    auto frame = [&](std::vector<std::vector<uint8_t>> segments) {
        std::vector<uint8_t> f = {0xFF, 0xD8};
        for (auto& s : segments)
            f.insert(f.end(), s.begin(), s.end());
        return f;
    };
    std::vector<uint8_t> avi1(14, 0);
    std::copy_n("AVI1", 4, avi1.begin());
    auto app0 = seg(0xE0, avi1), dri = seg(0xDD, {0, 0}), tables = seg(0xE2, std::vector<uint8_t>(20, 1));
    auto sos = seg(0xDA, std::vector<uint8_t>(10, 0));
    std::vector<uint8_t> tail = {0x12, 0x34, 0xFF, 0xD9, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        OSErr result;
    };
    auto good = frame({app0, dri, tables, seg(0xE2, std::vector<uint8_t>(4, 2)), sos});
    good.insert(good.end(), tail.begin(), tail.end());
    auto noTables = frame({app0, dri, sos});
    auto eoiFirst = frame({app0, {0xFF, 0xD9}, tables, sos});
    auto runsOff = frame({app0, tables});
    runsOff.insert(runsOff.end(), {0xFF, 0xDB, 0x40, 0x00, 1, 2});
    auto shortApp0 = frame({seg(0xE0, {'A', 'V', 'I', '1'}), tables, sos});
    auto notSoi = good;
    notSoi[1] = 0xD9;
    auto tiny = std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
    for (const Case& c : std::vector<Case>{{"camera layout", good, noErr},
                                           {"no tables", noTables, -1},
                                           {"EOI before SOS", eoiFirst, -1},
                                           {"segment past the end", runsOff, -1},
                                           {"APP0 too short", shortApp0, -1},
                                           {"no SOI", notSoi, -1},
                                           {"three bytes", tiny, -1}}) {
        SCOPED_TRACE(c.name);
        auto bytes = c.bytes;
        EXPECT_EQ(CheckMJpegFrameStructure(bytes.data(), long(bytes.size())), c.result);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(RebuildMJpegFrameAsJfif(bytes.data(), long(bytes.size())), c.result);
    }
    auto patched = good;
    ASSERT_EQ(RebuildMJpegFrameAsJfif(patched.data(), long(patched.size())), noErr);
    size_t differing = 0;
    for (size_t i = 0; i < good.size(); ++i)
        differing += patched[i] != good[i];
    EXPECT_EQ(differing, 9u + 1u);  // APP0's eight changed bytes ("AVI1" to "JFIF", units, densities) and both APP2 markers
}

} // namespace
