// Export through a movie-export component and smart rendering, on camera-like clips made by
// ffmpeg whose frames carry their numbers, read back with ffprobe and frame checksums.
#include "clipwright/client/ClipwrightClient.h"
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/FakeExporters.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"
#include "cineloom/engine/export/tests/support/StoryboardExportTest.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "files/Files.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieExport.h"
#include "toolbox/FixMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

using namespace modeltest;
using namespace exportsupport;
using vardo::test::CommandResult;
using vardo::test::FfprobeValue;

namespace {

// A camera-like clip whose frame n shows n: the left half at grey 4 (n mod 50) + 20, the
// right half at 18 (n div 50) + 20, flat areas that survive JPEG. Cameras code with the
// standard Huffman tables, as the component does; a decoder that met tables of its own in an
// earlier frame would read later frames with them. With `huffman` "optimal" every frame
// carries tables of its own, made for it.
std::string NumberedClip(const std::string& path, double seconds, const char* huffman = "default") {
    const std::string d = std::to_string(seconds);
    CommandResult r = RunCommand(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "color=black:s=80x60:r=30:d=" + d, "-f", "lavfi", "-i",
         "anoisesrc=r=22050:a=0.3:d=" + d, "-vf",
         "geq=lum='if(lt(X,40),4*mod(N,50)+20,18*floor(N/50)+20)':cb=128:cr=128,"
         "scale=640:480:flags=neighbor,format=yuvj422p",
         "-c:v", "mjpeg", "-q:v", "3", "-huffman", huffman, "-c:a", "pcm_s16le", "-ac", "1", "-shortest", path});
    EXPECT_TRUE(r.ok()) << r.err;
    EXPECT_TRUE(GiveCameraStreamHeaders(path));
    return path;
}

// Calls `frame` with the place and size of every JPEG frame stored in an AVI's '00dc' chunks,
// in file order.
void ForEachStoredFrame(const std::vector<UInt8>& file, const std::function<void(size_t, size_t)>& frame) {
    for (size_t i = 0; i + 10 <= file.size(); ++i) {
        if (std::memcmp(&file[i], "00dc", 4) != 0 || file[i + 8] != 0xFF || file[i + 9] != 0xD8)
            continue;
        const size_t size = size_t(file[i + 4]) | size_t(file[i + 5]) << 8 | size_t(file[i + 6]) << 16 |
                            size_t(file[i + 7]) << 24;
        if (size > file.size() - i - 8)
            continue;
        frame(i + 8, size);
        i += 7 + size;
    }
}

std::vector<std::vector<UInt8>> StoredFrames(const std::string& path) {
    const std::vector<UInt8> file = vardo::test::ReadBytes(path);
    std::vector<std::vector<UInt8>> frames;
    ForEachStoredFrame(file, [&](size_t at, size_t size) {
        frames.emplace_back(file.begin() + long(at), file.begin() + long(at + size));
    });
    return frames;
}

// Takes a clip's Huffman tables away from its frames, as a phone writes them: each frame's
// tables go under APP2, where no decoder looks. Lengths stay, and so does the file's index.
bool HideHuffmanTables(const std::string& path) {
    std::vector<UInt8> file = vardo::test::ReadBytes(path);
    int hidden = 0;
    ForEachStoredFrame(file, [&](size_t at, size_t size) {
        for (size_t p = at + 2; p + 4 <= at + size && file[p] == 0xFF && file[p + 1] != 0xDA;
             p += 2 + (size_t(file[p + 2]) << 8 | file[p + 3])) {
            if (file[p + 1] == 0xC4) {
                file[p + 1] = 0xE2;
                ++hidden;
            }
        }
    });
    return hidden > 0 && vardo::test::WriteFile(path, file);
}

// One checksum per stored video frame, without decoding.
std::vector<std::string> FrameSums(const std::string& path) {
    CommandResult r = RunCommand({"ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:v",
                                  "-c", "copy", "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// The number every decoded frame shows: its two grey levels matched to the nearest levels
// of the source's frames, decoded the same way. The levels are far apart; re-encoding moves
// them a little, and a re-encoded picture may be read with the other luminance range, so
// both readings are tried.
std::vector<std::pair<int, int>> Levels(const std::string& path) {
    CommandResult r = RunCommand({"ffmpeg", "-loglevel", "error", "-i", path, "-vf",
                                  "scale=2:1:flags=area,format=gray", "-f", "rawvideo", "-"});
    std::vector<std::pair<int, int>> levels;
    for (size_t i = 0; i + 1 < r.out.size(); i += 2)
        levels.push_back({UInt8(r.out[i]), UInt8(r.out[i + 1])});
    return levels;
}

std::vector<int> FrameNumbers(const std::string& path,
                              const std::vector<std::pair<int, int>>& source) {
    std::vector<int> numbers;
    auto narrow = [](int v) { return int(std::lround(v * 219.0 / 255.0 + 16)); };
    for (const auto& [lo, hi] : Levels(path)) {
        int best = -1, distance = 1 << 30;
        for (const auto& [l, h] : {std::pair{lo, hi}, std::pair{narrow(lo), narrow(hi)}}) {
            for (size_t n = 0; n < source.size(); ++n) {
                const int d = std::abs(source[n].first - l) + std::abs(source[n].second - h);
                if (d < distance) {
                    distance = d;
                    best = int(n);
                }
            }
        }
        numbers.push_back(best);
    }
    return numbers;
}

std::string AudioBytes(const std::string& path) {
    return RunCommand({"ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:a", "-c",
                       "copy", "-f", "s16le", "-"})
        .out;
}

const ComponentDescription kMJAV{MovieExportType, 'MJAV', 'VRDO', 0, 0};
const ComponentDescription kMooV{MovieExportType, 'MooV', 'appl', 0, 0};

class Export : public StoryboardExportTest {
protected:
    void AfterStoryboardCleared() override {
        if (movieRow)
            UnregisterComponent(movieRow);
    }
    // The export dialog's road: the catalogue, automatic motion-JPEG settings.
    long ExportAs(MVModelCompExporter& exporter, const char* leaf,
                  ComponentDescription c = kMJAV, OSType type = 'VfW ') {
        FSRef folder = RefOf(out);
        CFStringRef name = Str(leaf);
        long code = CodeOf([&] { exporter.Export(&folder, name, type, 'Cnlm', c, false); });
        CFRelease(name);
        return code;
    }
    // What an export must not leave: smart-rendering pieces in the work folder and
    // temporary folders with their work files. (The reference movies of the last run stay in
    // the work folder until the next run or the exporter's end.)
    size_t Leftovers() {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            n += e.path().extension() == ".avi";
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            n += e.path().filename().string().rfind("_Exporter", 0) == 0;
        return n;
    }

    Component movieRow = nullptr;
};

} // namespace

TEST_F(Export, SmartRenderingCopiesUntouchedFramesAndRendersOnlyTheEditedItems) {
    const std::string clip = NumberedClip(dir.Path("clip.avi"), 20);
    const std::vector<std::string> source = FrameSums(clip);
    const auto sourceLevels = Levels(clip);
    const std::string sourceSound = AudioBytes(clip);
    ASSERT_EQ(source.size(), 600u);
    // Copied 0-8 s; 8-10 s with a 1 s transition into 10-12 s; copied from off the frame grid
    // to 18 s; 18-20 s with a caption.
    Add(clip, 0, 8);
    StoryBoardItem* b = Add(clip, 8, 10);
    UseTransition(b, kMVMTransitionCrossFade, 1.0);
    Add(clip, 10, 12);
    Add(clip, 12.01, 18);
    StoryBoardItem* e = Add(clip, 18, 20);
    CFStringRef caption = Str("end");
    e->GetText()->SetTextKind(kMVMTextCenter);
    e->GetText()->SetTextData(caption);
    CFRelease(caption);

    MVModelCompExporter exporter(&model);
    exporter.Init();
    exporter.SetAutoSave(true);
    ASSERT_EQ(ExportAs(exporter, "smart.avi"), 0);
    const std::string smart = out + "/smart.avi";
    EXPECT_EQ(Leftovers(), 0u);
    const std::vector<std::string> got = FrameSums(smart);
    ASSERT_GE(got.size(), 540u);
    // The first item: the source's first 240 frames as they were stored.
    for (int i = 0; i < 240; ++i)
        ASSERT_EQ(got[size_t(i)], source[size_t(i)]) << i;
    // The copied stretch after the transition: consecutive source frames from 12.01 s to 18 s,
    // found by their checksums, without gap or repeat.
    std::map<std::string, int> where;
    for (size_t i = 0; i < source.size(); ++i)
        where[source[i]] = int(i);
    std::vector<std::pair<int, int>> copied;  // output index, source index
    for (size_t i = 240; i < got.size(); ++i)
        if (auto it = where.find(got[i]); it != where.end())
            copied.push_back({int(i), it->second});
    ASSERT_FALSE(copied.empty());
    for (size_t k = 1; k < copied.size(); ++k) {
        EXPECT_EQ(copied[k].first, copied[k - 1].first + 1);
        EXPECT_EQ(copied[k].second, copied[k - 1].second + 1);
    }
    EXPECT_NEAR(copied.front().second, 360, 1);
    EXPECT_EQ(copied.back().second, 539);
    const int firstCopy = copied.front().first, lastCopy = copied.back().first;
    EXPECT_NEAR(firstCopy - 240, 90, 1) << "8-10 s and 10-12 s overlapping by 1 s";
    EXPECT_NEAR(int(got.size()) - lastCopy - 1, 60, 1);

    // The copied stretches' sound is the source's, up to one frame's worth at each joint.
    const std::string sound = AudioBytes(smart);
    const size_t perFrame = 22050 * 2 / 30;
    ASSERT_GE(sound.size(), size_t(lastCopy) * perFrame);
    EXPECT_EQ(sound.substr(0, 239 * perFrame), sourceSound.substr(0, 239 * perFrame));
    const size_t inner = size_t(lastCopy - firstCopy - 1) * perFrame;
    EXPECT_EQ(sound.substr(size_t(firstCopy + 1) * perFrame, inner),
              sourceSound.substr(size_t(copied.front().second + 1) * perFrame, inner));

    // The ordinary export of the same storyboard through the same component.
    MVModelAtomExportFormat f = exporter.GetFormat(kMJAV);
    f.componentVersion = 0x00010003;
    ComponentDescription c = kMJAV;
    ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &c));
    ASSERT_EQ(SetClipwrightComponent(ci, Long2Fix(640), Long2Fix(480), 30.0, 22050u << 16, 16, 1),
              noErr);
    FSRef folder = RefOf(out);
    CFStringRef name = Str("plain.avi");
    EXPECT_EQ(CodeOf([&] {
                  exporter.MVModelExporter::Export(&folder, name, 'VfW ', 'Cnlm', ci, f);
              }),
              0);
    CFRelease(name);
    CloseComponent(ci);
    const std::string plain = out + "/plain.avi";
    const std::vector<int> mine = FrameNumbers(smart, sourceLevels);
    const std::vector<int> theirs = FrameNumbers(plain, sourceLevels);
    ASSERT_EQ(mine.size(), got.size());
    // Within one frame per joint (four joints).
    EXPECT_NEAR(double(mine.size()), double(theirs.size()), 4.0);
    EXPECT_NEAR(std::stod(FfprobeValue(smart, "", "format=duration")),
                std::stod(FfprobeValue(plain, "", "format=duration")), 4.0 / 30);
    // The rendered stretches show what the composition shows: the transition's run where it
    // stands, the captioned item at the end.
    for (int i = 240; i < firstCopy && size_t(i) < theirs.size(); ++i)
        EXPECT_EQ(mine[size_t(i)], theirs[size_t(i)]) << i;
    for (size_t k = 1; k <= size_t(int(mine.size()) - lastCopy - 1) && k <= theirs.size(); ++k)
        EXPECT_EQ(mine[mine.size() - k], theirs[theirs.size() - k]) << k;
    EXPECT_EQ(mine.back(), 599);
}

TEST(ExportGeometry, CanvasScaleAndClipFromTheWorkSize) {
    struct Case {
        long ew, eh;
        bool scaled;
        double m, scale;
        long canvasW, canvasH, clipW, clipH;
    } cases[] = {
        {320, 240, false, 1.0, 1.0, 320, 240, 320, 240},
        {640, 480, true, 2.0, 2.0, 640, 480, 640, 480},
        {1024, 768, true, 3.2, 4.0, 1280, 960, 1280, 960},
        {160, 120, true, 0.5, 1.0, 320, 240, 320, 240},
        {640, 360, true, 1.5, 2.0, 640, 480, 853, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ew) + "x" + std::to_string(c.eh));
        auto g = MVModelExporter::GetExportGeometry(320, 240, c.ew, c.eh);
        EXPECT_EQ(g.scaled, c.scaled);
        if (c.scaled) {
            EXPECT_DOUBLE_EQ(g.m, c.m);
            EXPECT_DOUBLE_EQ(g.scale, c.scale);
        }
        EXPECT_EQ(g.canvasWidth, c.canvasW);
        EXPECT_EQ(g.canvasHeight, c.canvasH);
        EXPECT_EQ(g.clipWidth, c.clipW);
        EXPECT_EQ(g.clipHeight, c.clipH);
    }
}

namespace {

OSType FileTypeOf(const std::string& path) {
    FSSpec spec = SpecOf(path);
    FInfo info{};
    FSpGetFInfo(&spec, &info);
    return info.fdType;
}

OSErr StopOnPercent(Movie, short message, short, Fixed, long) {
    return message == movieProgressUpdatePercent ? OSErr(kUserCanceledCode) : noErr;
}

// An exporter whose progress window's Stop is pressed at the first percent.
struct StoppedExporter : MVModelCompExporter {
    using MVModelCompExporter::MVModelCompExporter;
    void Init() override {
        MVModelCompExporter::Init();
        fProgressUPP = StopOnPercent;
    }
};

} // namespace

namespace {

// One ffprobe run's view of a file: "video.width", "audio.sample_rate", "format.duration"...
// (the first stream of each type), with the decoded frames counted when countFrames is set.
std::map<std::string, std::string> ProbeFile(const std::string& path, bool countFrames) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (countFrames)
        argv.push_back("-count_frames");
    argv.insert(argv.end(), {"-show_entries", "stream=codec_type,width,height,nb_read_frames,sample_rate:format=duration",
                             "-of", "default", path});
    std::istringstream in(RunCommand(argv).out);
    std::map<std::string, std::string> fields, section;
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]" || line == "[FORMAT]") {
            section.clear();
        } else if (line == "[/STREAM]" || line == "[/FORMAT]") {
            const std::string prefix = line == "[/FORMAT]" ? "format" : section["codec_type"];
            for (const auto& [key, value] : section)
                fields.emplace(prefix + "." + key, value);  // the first stream of a type stays
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            section[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

} // namespace

TEST_F(Export, ThroughClipwrightAndTheMovieExporterReadByFfprobe) {
    const std::string clip = NumberedClip(dir.Path("clip.avi"), 3);
    Add(clip, 0, 3);
    movieRow = RegisterMovieExporterForCatalogue();
    MVModelCompExporter exporter(&model);
    exporter.Init();
    exporter.SetAutoSave(true);
    // Clipwright at 1.0.3 takes the ordinary export.
    MVModelAtomExportFormat f = exporter.GetFormat(kMJAV);
    f.componentVersion = 0x00010003;
    ComponentDescription c = kMJAV;
    ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &c));
    ASSERT_EQ(SetClipwrightComponent(ci, Long2Fix(640), Long2Fix(480), 30.0, 22050u << 16, 16, 1),
              noErr);
    FSRef folder = RefOf(out);
    CFStringRef name = Str("plain.avi");
    EXPECT_EQ(CodeOf([&] { exporter.MVModelExporter::Export(&folder, name, 'MJAV', 'Cnlm', ci, f); }),
              0);
    CFRelease(name);
    CloseComponent(ci);
    const std::string plain = out + "/plain.avi";
    auto plainProbe = ProbeFile(plain, true);
    EXPECT_EQ(plainProbe["video.width"], "640");
    EXPECT_EQ(plainProbe["video.height"], "480");
    ASSERT_FALSE(plainProbe["video.nb_read_frames"].empty());
    const int frames = std::stoi(plainProbe["video.nb_read_frames"]);
    EXPECT_EQ(frames, 90);
    ASSERT_FALSE(plainProbe["format.duration"].empty());
    EXPECT_NEAR(std::stod(plainProbe["format.duration"]) * 30, frames, 1.0);
    EXPECT_EQ(plainProbe["audio.sample_rate"], "22050");
    EXPECT_EQ(FileTypeOf(plain), OSType('VfW '));
    const std::vector<std::string> clipSums = FrameSums(clip), plainSums = FrameSums(plain);
    EXPECT_EQ(plainSums.size(), 90u);
    EXPECT_NE(plainSums, clipSums) << "re-encoded, not copied";

    // At 1.0.4 the one untrimmed matching clip is joined whole: every frame the source's.
    ASSERT_EQ(ExportAs(exporter, "smart.avi"), 0);
    EXPECT_EQ(FrameSums(out + "/smart.avi"), clipSums);
    EXPECT_EQ(FileTypeOf(out + "/smart.avi"), OSType('VfW '));

    // The movie exporter under the catalogue's name, with its own settings.
    exporter.SetAutoSave(false);
    ASSERT_EQ(ExportAs(exporter, "movie.mov", kMooV, 'MooV'), 0);
    const std::string movie = out + "/movie.mov";
    auto movieProbe = ProbeFile(movie, false);
    EXPECT_EQ(movieProbe["video.width"], "640");
    ASSERT_FALSE(movieProbe["format.duration"].empty());
    EXPECT_NEAR(std::stod(movieProbe["format.duration"]), 3.0, 0.1);
    EXPECT_EQ(movieProbe["audio.sample_rate"], "22050");
    EXPECT_EQ(Leftovers(), 0u);
}

TEST_F(Export, SizeLimitFailuresStopsAndTheDestination) {
    const std::string clip = NumberedClip(dir.Path("clip.avi"), 1);
    Add(clip, 0, 1);
    FakeExporter limited;
    limited.description = {MovieExportType, 'MJAV', 'VTST', 0, 0};
    limited.exportResult = -1310;
    RegisterFake(&limited);
    MVModelCompExporter exporter(&model);
    exporter.Init();
    MVModelAtomExportFormat f;
    f.videoCodec = 'dmb1';
    f.width = 640;
    f.height = 480;
    f.frameRate = Long2Fix(30);
    f.componentVersion = 0x00010003;
    ComponentDescription d = limited.description;
    ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &d));
    FSRef folder = RefOf(out);
    auto exportAs = [&](MVModelExporter& x, const char* leaf, OSType subtype) {
        CFStringRef name = Str(leaf);
        long code = CodeOf([&] { x.MVModelExporter::Export(&folder, name, subtype, 'Cnlm', ci, f); });
        CFRelease(name);
        return code;
    };
    exporter.SetTextFontScaleRatio(1.5);
    // The motion-JPEG AVI component's size limit: the file up to there, a warning.
    EXPECT_EQ(exportAs(exporter, "limit.avi", 'MJAV'), 1036);
    EXPECT_EQ(vardo::test::ReadFile(out + "/limit.avi"), "exported");
    EXPECT_EQ(FileTypeOf(out + "/limit.avi"), OSType('VfW '));
    EXPECT_DOUBLE_EQ(exporter.GetTextFontScaleRatio(), 1.5);
    // From any other component the same answer is a failure: no destination.
    EXPECT_EQ(exportAs(exporter, "movie.mov", 'MooV'), -1310);
    EXPECT_FALSE(std::filesystem::exists(out + "/movie.mov"));
    EXPECT_DOUBLE_EQ(exporter.GetTextFontScaleRatio(), 1.5);
    EXPECT_EQ(Leftovers(), 0u);

    // An existing destination: replaced by a finished export, kept by a failed or stopped one.
    vardo::test::WriteFile(out + "/old.avi", "the user's file");
    limited.exportResult = noErr;
    limited.payload = "new";
    EXPECT_EQ(exportAs(exporter, "old.avi", 'MJAV'), 0);
    EXPECT_EQ(vardo::test::ReadFile(out + "/old.avi"), "new");
    limited.exportResult = ioErr;
    limited.payload = "broken";
    EXPECT_EQ(exportAs(exporter, "old.avi", 'MJAV'), ioErr);
    EXPECT_EQ(vardo::test::ReadFile(out + "/old.avi"), "new");
    StoppedExporter stopped(&model);
    stopped.Init();
    limited.exportResult = noErr;
    EXPECT_EQ(exportAs(stopped, "old.avi", 'MJAV'), kUserCanceledCode);
    EXPECT_EQ(vardo::test::ReadFile(out + "/old.avi"), "new");
    EXPECT_EQ(Leftovers(), 0u);

    // No component: refused before anything is touched.
    CFStringRef name = Str("none.avi");
    EXPECT_EQ(CodeOf([&] { exporter.MVModelExporter::Export(&folder, name, 'MJAV', 'Cnlm', nullptr, f); }),
              1001);
    CFRelease(name);
    EXPECT_FALSE(std::filesystem::exists(out + "/none.avi"));
    CloseComponent(ci);
    UnregisterFake(&limited);
}

// The join fails (a read error in a piece, say): the export falls back to re-encoding every
// frame, and says so on the log and to its caller; the file is whole either way.
class FailingJoin : public MVModelCompExporter {
public:
    using MVModelCompExporter::MVModelCompExporter;
    short DoSmartRenderingSecond(FSSpec*, joinMjpeg::ECallbackResult (*)(joinMjpeg::ECallbackMessage,
                                                                         int, void*)) override {
        return ioErr;
    }
};

TEST_F(Export, AFailedJoinFallsBackToReEncodingAndReportsIt) {
    const std::string clip = NumberedClip(dir.Path("clip.avi"), 3);
    Add(clip, 0, 3);
    MVModelCompExporter plain(&model);
    plain.Init();
    plain.SetAutoSave(true);
    ASSERT_EQ(ExportAs(plain, "smart.avi"), 0);
    EXPECT_EQ(plain.GetSmartRenderingFallback(), 0);

    FailingJoin failing(&model);
    failing.Init();
    failing.SetAutoSave(true);
    ::testing::internal::CaptureStderr();
    const long code = ExportAs(failing, "fallback.avi");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(failing.GetSmartRenderingFallback(), ioErr);
    EXPECT_NE(log.find("smart rendering failed (-36)"), std::string::npos) << log;
    EXPECT_EQ(FrameSums(out + "/fallback.avi").size(), 90u);
    EXPECT_NE(FrameSums(out + "/fallback.avi"), FrameSums(clip)) << "re-encoded, not copied";
    EXPECT_EQ(Leftovers(), 0u);
}

// Clips another program wrote, of shapes a camera never makes, each twice on the storyboard
// and exported by smart rendering with the dialog's automatic settings: an export that
// answers 0 leaves a file ffmpeg decodes without a complaint, as long as the storyboard
// (within a frame per item); any answer leaves no piece, work file or temporary folder.
TEST_F(Export, OutsideClipsExportWholeBySmartRendering) {
    auto make = [&](const std::string& leaf, const std::string& video, std::vector<std::string> tail) {
        std::vector<std::string> args{"-f", "lavfi", "-i", video};
        args.insert(args.end(), tail.begin(), tail.end());
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(args, dir.Path(leaf), &log)) << log;
        return dir.Path(leaf);
    };
    auto sine = [](int rate, std::vector<std::string> rest) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate)};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    const std::string rows[] = {
        make("odd.avi", "testsrc=size=641x479:rate=30", sine(48000, {"-t", "0.6", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"})),
        make("tiny.avi", "testsrc=size=2x2:rate=30", sine(22050, {"-t", "0.6", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})),
        make("one.avi", "testsrc=size=96x72:rate=30", sine(22050, {"-frames:v", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})),
        make("u8.avi", "testsrc=size=96x72:rate=30", sine(44100, {"-t", "0.6", "-c:v", "mjpeg", "-c:a", "pcm_u8"})),
        make("vfr.avi", "testsrc=size=96x72:rate=30,select='not(mod(n\\,3))'", sine(22050, {"-t", "0.6", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-fps_mode", "vfr"})),
        make("silent.avi", "testsrc=size=96x72:rate=30", {"-t", "0.6", "-c:v", "mjpeg"}),
    };
    int n = 0;
    for (const std::string& clip : rows) {
        SCOPED_TRACE(clip);
        model.Init();
        const double seconds = std::stod(FfprobeValue(clip, "", "format=duration"));
        long added = CodeOf([&] {
            Add(clip, 0, seconds);
            Add(clip, 0, seconds);
        });
        if (added != 0 || model.GetMovieCount() != 2)
            continue;  // refused at the storyboard (too small, too short, soundless)
        MVModelCompExporter exporter(&model);
        exporter.Init();
        exporter.SetAutoSave(true);
        const std::string leaf = "row" + std::to_string(n++) + ".avi";
        const long code = ExportAs(exporter, leaf.c_str());
        EXPECT_EQ(Leftovers(), 0u);
        const std::string made = out + "/" + leaf;
        if (code != 0) {
            EXPECT_FALSE(vardo::test::FileExists(made)) << code;
            continue;
        }
        const CommandResult decoded = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", made, "-f", "null", "-"});
        EXPECT_TRUE(decoded.ok() && decoded.err.empty()) << decoded.err;
        // The automatic settings take 30 fps from clips at 30, 15 from any other. The rate and
        // the count of decoded frames come from one ffprobe run.
        std::string rate, count;
        std::istringstream probed(RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                              "-show_entries", "stream=r_frame_rate,nb_read_frames", "-of",
                                              "default=nw=1", made})
                                      .out);
        for (std::string line; std::getline(probed, line);) {
            if (line.rfind("r_frame_rate=", 0) == 0)
                rate = line.substr(13);
            else if (line.rfind("nb_read_frames=", 0) == 0)
                count = line.substr(15);
        }
        ASSERT_FALSE(rate.empty() || count.empty()) << made;
        const double fps = std::stod(rate) / std::stod(rate.substr(rate.find('/') + 1));
        EXPECT_TRUE(std::fabs(fps - 30) < 0.01 || std::fabs(fps - 15) < 0.01) << rate;
        const double frames = std::stod(count);
        EXPECT_NEAR(frames, 2 * seconds * fps, 2.0);
    }
    EXPECT_GE(n, 3);
}

// A camera's clip whose frames carry Huffman tables of their own, then a phone's clip whose
// frames carry none, both copied by smart rendering. ffmpeg, which keeps the last tables it met
// for a frame without, decodes the movie without a complaint and each frame as libjpeg-turbo
// decodes the frame stored; the camera's frames are stored as they were, the phone's show what
// they showed.
TEST_F(Export, ACameraClipWithTablesThenAPhoneClipWithoutDecodeInFfmpeg) {
    const std::string camera = NumberedClip(dir.Path("camera.avi"), 1, "optimal");
    const std::string phone = NumberedClip(dir.Path("phone.avi"), 1);
    ASSERT_TRUE(HideHuffmanTables(phone));
    Add(camera, 0, 1);
    Add(phone, 0, 1);
    MVModelCompExporter exporter(&model);
    exporter.Init();
    exporter.SetAutoSave(true);
    ASSERT_EQ(ExportAs(exporter, "mixed.avi"), 0);
    EXPECT_EQ(exporter.GetSmartRenderingFallback(), 0);
    const std::string movie = out + "/mixed.avi";

    const CommandResult decoded = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-f", "null", "-"});
    EXPECT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.err, "");

    const std::vector<std::vector<UInt8>> stored = StoredFrames(movie), cameraFrames = StoredFrames(camera),
                                          phoneFrames = StoredFrames(phone);
    ASSERT_EQ(cameraFrames.size(), 30u);
    ASSERT_EQ(phoneFrames.size(), 30u);
    ASSERT_EQ(stored.size(), 60u);
    const int w = 640, h = 480;
    const std::string rgb = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-sws_flags",
                                        "bilinear+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt",
                                        "rgb24", "-"})
                                .out;
    ASSERT_EQ(rgb.size(), size_t(60 * w * h * 3));
    auto decode = [](const std::vector<UInt8>& frame) {
        vardo::qt::imagedecode::Picture p;
        EXPECT_EQ(vardo::qt::imagedecode::Decode(kOpenDMLJPEGCodecType, frame.data(), frame.size(), nullptr, &p),
                  noErr);
        return p;
    };
    for (size_t f = 0; f < stored.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const vardo::qt::imagedecode::Picture mine = decode(stored[f]);
        ASSERT_EQ(mine.width, w);
        ASSERT_EQ(mine.height, h);
        // The two decoders convert colour with different rounding: within 1.5 levels on the
        // mean and 16 on one channel.
        long sum = 0;
        int most = 0;
        for (size_t i = 0; i < size_t(w * h); ++i)
            for (size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int(mine.pixels[i * 4 + 1 + c]) - int(UInt8(rgb[(f * w * h + i) * 3 + c])));
                sum += d;
                most = std::max(most, d);
            }
        EXPECT_LE(double(sum) / (w * h * 3), 1.5);
        EXPECT_LE(most, 16);
        if (f < 30)
            EXPECT_EQ(stored[f], cameraFrames[f]) << "copied as it was";
        else
            EXPECT_EQ(mine.pixels, decode(phoneFrames[f - 30]).pixels) << "the phone's picture";
    }
}

// A clip cut short after it was added (a copy still arriving, a card pulled): every road of an
// export that reads it fails with the file's early end and names that clip, not the file being
// written, and leaves nothing in the output folder.
TEST_F(Export, AClipCutShortIsNamedByTheFailure) {
    const std::string clip = NumberedClip(dir.Path("clip.avi"), 3);
    Add(clip, 0, 3);
    std::filesystem::resize_file(clip, std::filesystem::file_size(clip) / 2);
    const struct {
        const char* road;
        std::function<void(MVModelCompExporter&, FSRef*, CFStringRef)> run;
    } roads[] = {
        {"smart rendering",
         [](MVModelCompExporter& x, FSRef* folder, CFStringRef name) {
             x.SetAutoSave(true);
             x.Export(folder, name, 'VfW ', 'Cnlm', kMJAV, false);
         }},
        {"re-encoding",
         [](MVModelCompExporter& x, FSRef* folder, CFStringRef name) {
             x.SetAutoSave(false);
             x.Export(folder, name, 'VfW ', 'Cnlm', kMJAV, false);
         }},
        {"self-contained movie", [](MVModelCompExporter& x, FSRef* folder, CFStringRef name) { x.SaveRef(folder, name, 1); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        MVModelCompExporter exporter(&model);
        exporter.Init();
        FSRef folder = RefOf(out);
        CFStringRef name = Str("damaged.avi");
        try {
            road.run(exporter, &folder, name);
            ADD_FAILURE() << "no failure";
        } catch (const FoundationException& e) {
            EXPECT_EQ(e.GetCode(), eofErr);
            EXPECT_EQ(e.GetSubject().value_or(""), "File: " + clip);
        }
        CFRelease(name);
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}
