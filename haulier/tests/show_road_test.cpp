// A version-2 import as a person sees it, through the real road (support/RoadFixture.h) on a
// real X server with a window manager: five pictures asked for one after another by the camera
// (a still fitted to the screen, one the camera held turned, one small enough for its own size,
// a movie shown by its thumbnail, a raw file by its preview), each photographed while it is
// shown and compared with the source as ffmpeg decodes it, turned and fitted as the view does;
// the progress window at the bottom right; the viewer gone after the last picture. With the
// preview item off no viewer appears, while the status item blinks and then rests on its
// "on" icon, read by a fake status-notifier host on the bus. The run on the X server is this
// program again (ShownImport.*), started by HaulierShown.* on a new screen; the photographs
// are kept with the test output (test-output/haulier-show).
#include "haulier/tests/support/RoadFixture.h"
#include "haulier/tests/support/ShowSupport.h"
#include "testing/support/MissingTool.h"
#include "testing/support/SharedClock.h"

#include "testing/camera/SimCamera.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool OnTheTestScreen() { return std::getenv("VARDO_SHOW_ROAD_SCREEN") != nullptr; }

// The runs on the screen, in groups that each get a screen of their own so that they run side by
// side: one long run of them all outlasts its time on a busy machine.
struct ScreenGroup {
    const char* name;
    const char* filter;
    int tests;
    const char* scale = "1";  // the programs' QT_SCALE_FACTOR
};

// Named by its group in the test's listing (not by its bytes).
void PrintTo(const ScreenGroup& group, std::ostream* out) { *out << group.name; }

class HaulierShown : public ::testing::TestWithParam<ScreenGroup> {};

TEST_P(HaulierShown, AnImportOnAScreenWithAWindowManager) {
    if (OnTheTestScreen())
        GTEST_SKIP() << "this is the run on the test screen";
    if (const std::string missing = showtest::MissingTool(); !missing.empty())
        VARDO_MISSING_TOOL() << missing << " is not installed";
    const ScreenGroup& group = GetParam();
    vardo::test::TempFolder folder("vardo-haulier-shown");
    const std::string self = fs::read_symlink("/proc/self/exe");
    auto r = showtest::OnNewScreen(folder.path(), {self, std::string("--gtest_filter=") + group.filter},
                                   {"VARDO_SHOW_ROAD_SCREEN=1", std::string("QT_SCALE_FACTOR=") + group.scale});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string passed = "[  PASSED  ] " + std::to_string(group.tests) + (group.tests == 1 ? " test." : " tests.");
    EXPECT_NE(r.out.find(passed), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Groups, HaulierShown,
    ::testing::Values(ScreenGroup{"Pictures", "ShownImport.EachPicture*", 1},
                      ScreenGroup{"Alerts", "ShownImport.TheDiskFull*:ShownImport.AFileThatCannot*:ShownImport.ACameraPulledOut*", 3},
                      ScreenGroup{"InFront", "ShownImport.TheProgressStaysInFront*", 1},
                      ScreenGroup{"Keys", "ShownImport.AnAlertUpKeepsTheKeys*", 1},
                      ScreenGroup{"KeysAtScale2", "ShownImport.AnAlertUpKeepsTheKeys*", 1, "2"},
                      ScreenGroup{"Leaving", "ShownImport.WithThePreviewOff*:*ShownViewerLeft.*", 4},
                      ScreenGroup{"Faults", "*ShownFault.*", 4}),
    [](const ::testing::TestParamInfo<ScreenGroup>& info) { return std::string(info.param.name); });

// A picture of 4 x 3 flat blocks in distinct colours (so a turn or a mirror shows), as PPM.
std::string Blocks(int w, int h) {
    static const QColor kColours[12] = {{220, 40, 40},  {40, 200, 60},  {50, 60, 210},   {230, 220, 50},
                                        {40, 200, 210}, {200, 60, 200}, {240, 240, 240}, {120, 120, 120},
                                        {240, 140, 30}, {20, 110, 40},  {130, 70, 20},   {150, 180, 250}};
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor& c = kColours[(y * 3 / h) * 4 + x * 4 / w];
            ppm += char(c.red());
            ppm += char(c.green());
            ppm += char(c.blue());
        }
    return ppm;
}

// A JPEG of the blocks at `path` (made through a PPM work file); false when ffmpeg fails.
bool BlocksJpeg(const std::string& path, int w, int h) {
    const std::string work = path + ".ppm";
    if (!vardo::test::WriteFile(work, Blocks(w, h)))
        return false;
    const bool ok = vardo::test::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-i", work, "-q:v", "2", path}).ok();
    fs::remove(work);
    return ok;
}

// What the screen should show: the source as ffmpeg decodes it, through the filter (turn,
// scale), centred on a black 1280 x 800 screen.
QImage Expected(const std::string& source, const std::string& filter) {
    const std::string raw = source + ".expected.rgb";
    const std::string graph = (filter.empty() ? "" : filter + ",") + "pad=1280:800:(ow-iw)/2:(oh-ih)/2:black";
    auto r = vardo::test::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-noautorotate", "-i", source, "-vf", graph,
                                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    const std::vector<uint8_t> bytes = vardo::test::ReadBytes(raw);
    fs::remove(raw);
    if (!r.ok() || bytes.size() != 1280u * 800u * 3u)
        return {};
    return QImage(bytes.data(), 1280, 800, 1280 * 3, QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
}

int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Probes a grid of points where the expected picture is flat (away from its blocks' edges and
// the picture's own edge) and outside the `covered` rectangles: how many differ by more than a
// JPEG's and a scaler's error, and how many were probed.
std::pair<int, int> Compare(const QImage& shot, const QImage& want, const std::vector<QRect>& covered) {
    int differ = 0, probed = 0;
    for (int y = 8; y < 800 - 8; y += 12)
        for (int x = 8; x < 1280 - 8; x += 12) {
            bool hidden = false;
            for (const QRect& c : covered)
                hidden = hidden || c.contains(x, y);
            const QRgb w = want.pixel(x, y);
            bool flat = true;
            for (const QPoint d : {QPoint(-6, 0), QPoint(6, 0), QPoint(0, -6), QPoint(0, 6)})
                flat = flat && Distance(w, want.pixel(QPoint(x, y) + d)) < 24;
            if (hidden || !flat)
                continue;
            ++probed;
            differ += Distance(w, shot.pixel(x, y)) > 40;
        }
    return {differ, probed};
}

class ShownImport : public Road {
protected:
    void SetUp() override {
        if (!OnTheTestScreen())
            GTEST_SKIP() << "runs on the test screen only (HaulierShown.*)";
        // The card, made before the camera starts (it reads the card then).
        folder = dir / "card/DCIM/100VARDO";
        simcamtest::MakeCard(dir / "card");
        ASSERT_TRUE(BlocksJpeg(folder + "/IMG_0011.JPG", 1600, 1200));
        ASSERT_TRUE(BlocksJpeg(folder + "/IMG_0012.JPG", 1600, 1200));
        ASSERT_TRUE(vardo::test::RunCommand(
                        {"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", folder + "/IMG_0012.JPG"})
                        .ok());
        ASSERT_TRUE(BlocksJpeg(folder + "/IMG_0013.JPG", 640, 480));
        // The movie and its thumbnail (also in the movie's own chunk).
        const std::string thm = dir / "thumb.jpg";
        ASSERT_TRUE(BlocksJpeg(thm, 160, 120));
        std::string log;
        ASSERT_TRUE(vardo::test::MakeCameraClip(folder + "/MOV_0014.AVI", {}, &log)) << log;
        const std::vector<uint8_t> thumb = vardo::test::ReadBytes(thm);
        ASSERT_TRUE(simcam::AddMovieThumbnailChunk(folder + "/MOV_0014.AVI", thumb));
        simcamtest::WriteAll(folder + "/MOV_0014.THM", thumb);
        // The raw file: its header names the JPEG preview that follows it.
        preview = dir / "preview.jpg";
        ASSERT_TRUE(BlocksJpeg(preview, 1024, 768));
        const std::vector<uint8_t> jpeg = vardo::test::ReadBytes(preview);
        std::vector<uint8_t> raw = {'V', 'R', 'D', 'Q', 'X', 'M', '0', '1', 16, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            raw.push_back(uint8_t(jpeg.size() >> (8 * i)));
        raw.insert(raw.end(), jpeg.begin(), jpeg.end());
        raw.resize(raw.size() + 4096, 0x5A);  // the sensor's data
        simcamtest::WriteAll(folder + "/IMG_0015.QXM", raw);
        // A long transfer (many blocks): 12 MiB that begin as a JPEG does.
        std::vector<uint8_t> big(12u << 20);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = uint8_t(i * 2654435761u >> 24);
        big[0] = 0xFF, big[1] = 0xD8;
        simcamtest::WriteAll(folder + "/IMG_0019.JPG", big);
        Road::SetUp();
        if (HasFatalFailure())
            return;
        // The program on the test screen, not offscreen.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void Preview(bool on) {
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), on ? kCFBooleanTrue : kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesSetAppValue(CFSTR("AutoLaunchLU"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    }
    void Ask(const std::string& name) {
        const UInt32 handle = HandleOf(camera, name);
        ASSERT_NE(handle, 0u) << name;
        char line[64];
        std::snprintf(line, sizeof line, "event 1 C011 1 %X 0", unsigned(handle));
        simcamtest::SendControl(control, line);
    }
    bool Landed(const std::string& name) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == name)
                return true;
        return false;
    }
    std::string folder, preview;
};

TEST_F(ShownImport, EachPictureIsShownInTurnUprightAndFittedBesideTheProgressWindow) {
    Preview(true);
    // The program's time runs at a fifth of the real pace, so a picture's 2 s on the screen are
    // 10 s to find it in; and it stands still while the test reads the screen.
    vardo::test::SharedClock clock(dir / "clock", 0.2);
    hub = StartHub(clock.path());
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    struct Shown {
        std::string name;
        std::string source;  // what the view shows: the file, the movie's thumbnail, the raw preview
        std::string filter;  // how the view turns and fits it on the 1280 x 800 screen
    };
    const std::vector<Shown> pictures = {
        {"IMG_0011.JPG", folder + "/IMG_0011.JPG", "scale=1067:800"},        // by 800 / 1200
        {"IMG_0012.JPG", folder + "/IMG_0012.JPG", "transpose=1,scale=600:800"},  // turned upright, by 800 / 1600
        {"IMG_0013.JPG", folder + "/IMG_0013.JPG", ""},                      // its own size
        {"MOV_0014.AVI", folder + "/MOV_0014.THM", ""},                      // the thumbnail, 160 x 120
        {"IMG_0015.QXM", preview, ""},                                       // the preview, 1024 x 768
    };
    showtest::Seen progress;
    for (const Shown& p : pictures)
        fs::remove(showtest::kOutput + "/shown-" + p.name + ".png");
    // What each should look like, worked out before the camera is asked (a picture is shown
    // for 2 s only).
    std::vector<QImage> wanted;
    for (const Shown& p : pictures) {
        wanted.push_back(Expected(p.source, p.filter));
        ASSERT_FALSE(wanted.back().isNull()) << p.name;
    }
    for (const Shown& p : pictures) {
        SCOPED_TRACE(p.name);
        Ask(p.name);
        // The viewer titled with the picture's name, its number and the total.
        std::vector<showtest::Seen> viewer;
        ASSERT_TRUE(WaitFor([&] { return !(viewer = showtest::VisibleWindows(p.name)).empty(); }, 60s)) << Record();
        EXPECT_EQ(viewer[0].title.rfind(p.name + "  (1 of 1)", 0), 0u) << viewer[0].title;
        for (const showtest::Seen& s : showtest::VisibleWindows("^Importing from"))
            progress = s;
        const QImage& want = wanted[&p - pictures.data()];
        // The progress window's panel (and its frame) covers a corner of the picture.
        const std::vector<QRect> covered = {progress.area.adjusted(-8, -40, 8, 8)};
        const std::string photo = dir / (p.name + ".png");
        // The viewer takes its title once the picture is drawn, but a viewer just put on the
        // screen paints when the display server exposes it, which may come after. The
        // program's time stands still while the screen is read, so a busy machine cannot end
        // the picture's time before the test has looked, while the program goes on drawing.
        // The closest look is kept.
        std::pair<int, int> best{-1, 0};
        {
            vardo::test::SharedClock::Held still(clock);
            const auto until = std::chrono::steady_clock::now() + 60s;
            for (int look = 0; best.first != 0 && (look < 3 || std::chrono::steady_clock::now() < until); ++look) {
                if (look > 0)
                    std::this_thread::sleep_for(100ms);
                const QImage shot = showtest::Screenshot(photo);
                if (shot.size() != QSize(1280, 800))
                    continue;
                const std::pair<int, int> result = Compare(shot, want, covered);
                if (best.first < 0 || result.first < best.first) {
                    best = result;
                    showtest::Keep(photo, "shown-" + p.name + ".png");
                }
            }
        }
        EXPECT_EQ(best.first, 0) << "of " << best.second << " probes";
        EXPECT_GT(best.second, 1000) << "probes";
        ASSERT_TRUE(WaitFor([&] { return Landed(p.name); })) << Record();
    }
    // The progress window at the bottom right of the screen (the window manager has no panel:
    // the visible frame is the whole screen), titled with the model: on the movie's photograph
    // (the screen black but for the thumbnail) its light panel fills the corner, black left of
    // it and above its title bar.
    EXPECT_EQ(progress.title.rfind("Importing from USB Model", 0), 0u) << progress.title;
    const QImage movie(QString::fromStdString(showtest::kOutput + "/shown-MOV_0014.AVI.png"));
    ASSERT_FALSE(movie.isNull());
    for (const QPoint light : {QPoint(1274, 760), QPoint(930, 760), QPoint(1100, 790)})
        EXPECT_FALSE(showtest::Dark(movie.pixelColor(light))) << light.x() << "," << light.y();
    for (const QPoint dark : {QPoint(905, 760), QPoint(1100, 670)})
        EXPECT_TRUE(showtest::Dark(movie.pixelColor(dark))) << dark.x() << "," << dark.y();
    // The viewer goes once the last picture's time is over.
    EXPECT_TRUE(WaitFor([&] { return showtest::VisibleWindows("IMG_0015").empty(); }, 30s));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

// The program's alert window as the window manager placed it: on the screen whole, in front
// of the progress window where they meet.
void ExpectAnAlertOnTheScreen(const std::string& why) {
    SCOPED_TRACE(why);
    std::vector<showtest::Seen> alert;
    ASSERT_TRUE(WaitFor([&] { return !(alert = showtest::VisibleWindows("^Haulier$")).empty(); }, 60s));
    const QRect area = alert[0].area;
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(area)) << area.x() << "," << area.y() << " " << area.width() << "x"
                                                        << area.height();
    const std::string stack = vardo::test::RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
    const std::string ids = vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Haulier$"}).out;
    const std::string progress =
        vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Importing from"}).out;
    if (!ids.empty() && !progress.empty()) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "0x%lx", std::strtoul(ids.c_str(), nullptr, 10));
        std::snprintf(b, sizeof b, "0x%lx", std::strtoul(progress.c_str(), nullptr, 10));
        // Bottom first: the alert later in the list than the progress window.
        EXPECT_GT(stack.find(a), stack.find(b)) << stack;
    }
}

TEST_F(ShownImport, TheDiskFullAlertStandsOnTheScreen) {
    Preview(false);
    if (const std::string why = TargetASmallDisk(); !why.empty())
        VARDO_MISSING_TOOL() << why;
    hub = StartHubOnSmallDisk();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    Ask("IMG_0011.JPG");
    ExpectAnAlertOnTheScreen("disk full");
    kill(hub, SIGUSR2);
    ASSERT_TRUE(WaitFor([&] { return showtest::VisibleWindows("^Haulier$").empty(); }, 30s));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

TEST_F(ShownImport, AFileThatCannotBeWrittenIsToldInFrontOnTheScreen) {
    Preview(false);
    // Files of the program may not grow beyond 4 MiB: the 12 MiB picture fails in its middle.
    hub = simcamtest::Spawn({"prlimit", "--fsize=4194304", "sh", "-c", "trap '' XFSZ; exec \"$0\" 2>&1",
                             PICTAVO_PROGRAM},
                            dir / "hub.out");
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    Ask("IMG_0019.JPG");
    ExpectAnAlertOnTheScreen("write failed");
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

// The camera pulled out in the middle of a long picture shown full-screen: the program's alert
// stands on the screen in front of every window of the import and takes the keyboard; the log
// names the picture not imported; Return ends the program, which says 'end ' to the hub.
TEST_F(ShownImport, ACameraPulledOutMidImportIsToldInFrontAndReturnEndsTheProgram) {
    Preview(true);
    // The program started by hand beside the hub, so that its log is seen.
    CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("aevt oapp"); })) << Record();
    const std::string log = dir / "program.out";
    const pid_t program =
        simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", std::string(HAULIER_APP) + "/Contents/MacOS/Haulier"}, log);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 256 bytes: the long picture takes some fifty thousand of them, so it is still
    // under way when the camera is pulled out, however slowly the viewer came on a busy machine
    // (at 4 KiB a loaded two-core run once had the picture whole before the viewer showed).
    SetProp(camera, 0xD02E, {0x00, 0x01, 0x00, 0x00});
    Ask("IMG_0019.JPG");
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    ASSERT_TRUE(WaitFor([&] { return !showtest::VisibleWindows("^Haulier: waiting").empty(); }, 60s)) << Record();
    ASSERT_FALSE(Landed("IMG_0019.JPG")) << "the picture was whole before the camera could be pulled out";
    simcamtest::SendControl(control, "unplug 1");
    ExpectAnAlertOnTheScreen("camera pulled out");
    ASSERT_TRUE(WaitFor([&] {
        return vardo::test::ReadFile(log).find("Haulier: the camera was disconnected: 1 picture of the import not "
                                               "imported") != std::string::npos;
    })) << vardo::test::ReadFile(log);
    // In front of whatever of the import is still up (the viewer, its progress window).
    const std::string alert = vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Haulier$"}).out;
    ASSERT_FALSE(alert.empty());
    const std::string stack = vardo::test::RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(alert.c_str(), nullptr, 10));
    const std::string others =
        vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Haulier: |^IMG_|^Importing"}).out;
    for (size_t at = 0; at < others.size();) {
        const size_t end = std::min(others.find('\n', at), others.size());
        char other[32];
        std::snprintf(other, sizeof other, "0x%lx", std::strtoul(others.c_str() + at, nullptr, 10));
        EXPECT_GT(stack.find(hex), stack.find(other)) << other << " above the alert: " << stack;
        at = end + 1;
    }
    const std::string photo = dir / "camera-pulled-out.png";
    showtest::Screenshot(photo);
    showtest::Keep(photo, "alert-camera-pulled-out.png");
    int status = 0;
    EXPECT_FALSE(Exited(program, &status)) << "the program ended before its alert was answered";
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    // The alert has the keyboard: Return, typed to whatever window has the focus, answers it.
    vardo::test::RunCommand({"xdotool", "key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_TRUE(Recorded("GLYM end ")) << Record();
    EXPECT_FALSE(Landed("IMG_0019.JPG")) << "a cut-off picture was left";
}

// The X ID of the first visible window whose title matches the pattern, or empty; the window
// that has the keyboard.
std::string FirstWindow(const std::string& pattern) {
    const std::string ids = vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", pattern}).out;
    return ids.substr(0, ids.find('\n'));
}
std::string ActiveWindow() {
    const std::string id = vardo::test::RunCommand({"xdotool", "getactivewindow"}).out;
    return id.substr(0, id.find('\n'));
}

// What the program's alerts told of pictures not imported, added up from its log.
int ToldNotImported(const std::string& log) {
    int told = 0;
    for (size_t at = log.find("Haulier: alert: "); at != std::string::npos; at = log.find("Haulier: alert: ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const size_t so = line.rfind(", so ");
        if (so != std::string::npos && line.find("not imported", so) != std::string::npos)
            told += std::atoi(line.c_str() + so + 5);
    }
    return told;
}

// A picture the camera cannot give fails and its alert comes up with the keyboard; before anyone
// answers, the camera asks for five more, the last of which it cannot give either. The viewer and
// the progress window come up under the alert, which keeps the keyboard. Escape typed at the
// progress window is the alert's (the window with the keyboard), and answers it as its own Escape
// does: the import goes on, and its failure's alert comes up as it ends, and stays up once the
// import is over until Return answers it; the program stays. What landed and what was told add
// up to what was asked.
TEST_F(ShownImport, AnAlertUpKeepsTheKeysWhileASecondImportRunsUnderIt) {
    Preview(true);
    // The program keeps the test's time, which stands still while the test reads the screen.
    vardo::test::SharedClock clock(dir / "clock", 1.0);
    setenv(vardo::kSharedClockVariable, clock.path().c_str(), 1);
    HubLeavesTheProgram();
    hub = StartHub();
    const std::string log = dir / "program.out";
    const pid_t program = StartProgramBesideHub(log);
    unsetenv(vardo::kSharedClockVariable);
    ASSERT_GT(program, 0) << Record();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    auto alerts = [&] {
        const std::string out = vardo::test::ReadFile(log);
        int n = 0;
        for (size_t at = out.find("Haulier: alert: "); at != std::string::npos; at = out.find("Haulier: alert: ", at + 1))
            ++n;
        return n;
    };
    const UInt32 gone = HandleOf(camera, "IMG_0013.JPG");
    ASSERT_NE(gone, 0u);
    fs::remove(folder + "/IMG_0013.JPG");
    Request(1, gone);
    ExpectAnAlertOnTheScreen("a picture the camera could not give");
    const std::string alert = FirstWindow("^Haulier$");
    ASSERT_FALSE(alert.empty());
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == alert; })) << "the alert came up without the keyboard";
    // The camera takes them in the order they came onto its card, the long picture last.
    const std::vector<std::string> more = {"IMG_0011.JPG", "IMG_0012.JPG", "MOV_0014.AVI", "IMG_0015.QXM",
                                           "IMG_0019.JPG"};
    ASSERT_TRUE(Select(more));
    fs::remove(folder + "/IMG_0019.JPG");
    Request(1, 0);
    // The first picture on the screen, the progress window beside it; the program's time stands
    // still (the picture stays) while the test looks and types.
    std::string viewer, progress;
    ASSERT_TRUE(WaitFor([&] {
        viewer = FirstWindow("^IMG_0011");
        progress = FirstWindow("^Importing from");
        return !viewer.empty() && !progress.empty();
    })) << Record();
    {
        vardo::test::SharedClock::Held still(clock);
        EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == alert; }, 20s))
            << "the keyboard stayed with " << ActiveWindow() << " (viewer " << viewer << ", progress " << progress
            << ")";
        const std::string photo = dir / "alert-over-import.png";
        showtest::Screenshot(photo);
        showtest::Keep(photo, "alert-keeps-the-keys.png");
        ASSERT_EQ(alerts(), 1) << vardo::test::ReadFile(log);
        vardo::test::RunCommand({"xdotool", "key", "--window", progress, "Escape"});
    }
    // The import goes on to its end, where the picture the camera could not give is told.
    EXPECT_TRUE(WaitFor([&] { return alerts() == 2 && FirstWindow("^Haulier: waiting|^IMG_|^Importing from").empty(); },
                        120s))
        << Record() << vardo::test::ReadFile(log);
    EXPECT_EQ(FirstWindow("^Haulier$"), alert) << "the alert of the import's end is not up";
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == alert; })) << ActiveWindow();
    vardo::test::RunCommand({"xdotool", "key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return FirstWindow("^Haulier$").empty(); }, 30s)) << Record();
    int status = 0;
    EXPECT_FALSE(Exited(program, &status)) << "the program ended";
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    const std::string out = vardo::test::ReadFile(log);
    EXPECT_EQ(out.find("stopped with Escape"), std::string::npos) << out;
    int landed = 0;
    for (const std::string& name : more)
        landed += Landed(name);
    EXPECT_GE(landed, 1);
    EXPECT_EQ(landed + ToldNotImported(out), int(more.size()) + 1) << out;
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
}

// The person clicks the full-screen viewer in the middle of a long picture: the viewer becomes the
// active window, and the progress window (with its Cancel) still stands in front of it.
TEST_F(ShownImport, TheProgressStaysInFrontOfTheViewerWhenTheViewerIsClicked) {
    Preview(true);
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 256 bytes: the long picture is still under way while the test clicks and looks.
    SetProp(camera, 0xD02E, {0x00, 0x01, 0x00, 0x00});
    Ask("IMG_0019.JPG");
    std::string viewer, progress;
    auto first = [](const std::string& ids) { return ids.substr(0, ids.find('\n')); };
    ASSERT_TRUE(WaitFor([&] {
        viewer = first(vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Haulier: waiting"}).out);
        progress = first(vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Importing from"}).out);
        return !viewer.empty() && !progress.empty();
    }, 60s)) << Record();
    ASSERT_TRUE(WritingAPicture()) << "the picture was whole before the viewer could be clicked";
    // A click in the viewer's middle, away from the progress window at the bottom right.
    vardo::test::RunCommand({"xdotool", "mousemove", "--sync", "400", "300", "click", "1"});
    ASSERT_TRUE(WaitFor([&] { return first(vardo::test::RunCommand({"xdotool", "getactivewindow"}).out) == viewer; }))
        << "the click did not make the viewer active";
    char v[32], p[32];
    std::snprintf(v, sizeof v, "0x%lx", std::strtoul(viewer.c_str(), nullptr, 10));
    std::snprintf(p, sizeof p, "0x%lx", std::strtoul(progress.c_str(), nullptr, 10));
    // Bottom first: the progress window later in the list than the viewer, and still shown.
    const std::string stack = vardo::test::RunCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
    ASSERT_NE(stack.find(v), std::string::npos) << stack;
    ASSERT_NE(stack.find(p), std::string::npos) << stack;
    EXPECT_GT(stack.find(p), stack.find(v)) << stack;
    EXPECT_FALSE(showtest::VisibleWindows("^Importing from").empty());
    const std::string photo = dir / "viewer-clicked.png";
    showtest::Screenshot(photo);
    showtest::Keep(photo, "progress-over-clicked-viewer.png");
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
}

// The import cannot go on, with the preview on, and the person sees why: ~/Pictures on a disk
// with less room than the picture, or with more but under the 10 MiB the program keeps free, or
// a folder even its owner may not write into; or the device host killed in the middle of a job
// of several. The program's alert stands on the screen (photographed into the test output).
enum class Fault { Full, NearlyFull, Unwritable, HostKilled };

std::string FaultName(const ::testing::TestParamInfo<Fault>& info);

class ShownFault : public ShownImport, public ::testing::WithParamInterface<Fault> {};

TEST_P(ShownFault, TheAlertStandsOnTheScreen) {
    Preview(true);
    const std::string pictures = dir / "home/Pictures";
    fs::create_directories(pictures);
    const char* mounts = nullptr;
    switch (GetParam()) {
    case Fault::Full:
        mounts = "mount -t tmpfs -o size=600k tmpfs \"$1\"";
        break;
    case Fault::NearlyFull:
        mounts = "mount -t tmpfs -o size=3000k tmpfs \"$1\"";
        break;
    case Fault::Unwritable:
        mounts = "mount -t tmpfs -o size=64m tmpfs \"$1\" && chmod a-w \"$1\"";
        break;
    case Fault::HostKilled:
        mounts = "true";
        break;
    }
    std::string why;
    HubLeavesTheProgram();
    hub = StartHubAfter(mounts, pictures, &why);
    if (hub <= 0)
        VARDO_MISSING_TOOL() << why;
    const std::string log = dir / "program.out";
    ASSERT_GT(StartProgramBesideHub(log), 0) << Record();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    if (GetParam() == Fault::HostKilled) {
        // The long picture last of five (taken by name): the host dies while it is under way.
        SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
        ASSERT_TRUE(Select({"IMG_0011.JPG", "IMG_0012.JPG", "IMG_0013.JPG", "IMG_0015.QXM", "IMG_0019.JPG"}));
        Request(1, 0);
        ASSERT_TRUE(WaitFor([&] { return Landed("IMG_0015.QXM") && WritingAPicture(); })) << Record();
        ASSERT_GT(KillTheDeviceHost(), 0);
    } else {
        Ask("IMG_0011.JPG");
    }
    ExpectAnAlertOnTheScreen("the import cannot go on");
    const std::string photo = dir / "fault.png";
    showtest::Screenshot(photo);
    showtest::Keep(photo, "alert-" + FaultName({GetParam(), 0}) + ".png");
    const std::string out = vardo::test::ReadFile(log);
    switch (GetParam()) {
    case Fault::Full:
    case Fault::NearlyFull:
        EXPECT_NE(out.find("Haulier: alert: The disk is full."), std::string::npos) << out;
        break;
    case Fault::Unwritable:
        EXPECT_NE(out.find("Haulier: alert: A file could not be written into the folder “" + pictures +
                           "”. You do not have permission to write there."),
                  std::string::npos)
            << out;
        break;
    case Fault::HostKilled:
        EXPECT_NE(out.find("Haulier: the camera was disconnected: 1 picture of the import not imported"),
                  std::string::npos)
            << out;
        break;
    }
    // Nobody has answered it: it is still up, and the program with it.
    const pid_t program = ProgramPid();
    EXPECT_FALSE(showtest::VisibleWindows("^Haulier$").empty()) << "the alert put itself away";
    EXPECT_GT(program, 0) << "the program ended before its alert was answered";
    // The alert has the keyboard: Return answers it. The camera's removal then ends the program;
    // any other fault leaves it waiting for the camera.
    vardo::test::RunCommand({"xdotool", "key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return showtest::VisibleWindows("^Haulier$").empty(); }, 30s)) << Record();
    if (GetParam() == Fault::HostKilled) {
        EXPECT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
        return;
    }
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

std::string FaultName(const ::testing::TestParamInfo<Fault>& info) {
    static const char* const kNames[] = {"Full", "NearlyFull", "Unwritable", "HostKilled"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Faults, ShownFault,
                         ::testing::Values(Fault::Full, Fault::NearlyFull, Fault::Unwritable, Fault::HostKilled),
                         FaultName);

// The full-screen viewer in the middle of a long picture: the person presses Escape, or the
// device host dies under the program; or the host dies while the viewer shows a picture of a
// job of several. Either way the viewer leaves the screen, and the program ends with its 'end '
// to the hub, no cut-off picture left.
enum class Leaving { Escape, HostGone, HostGoneWhileShown };

class ShownViewerLeft : public ShownImport, public ::testing::WithParamInterface<Leaving> {};

TEST_P(ShownViewerLeft, TheViewerNeverHoldsTheScreen) {
    Preview(true);
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 64 KiB; for Escape of 4 KiB: the long picture takes thousands of them, so it is
    // still under way when the test has found its window and presses the key, however slowly.
    SetProp(camera, 0xD02E, GetParam() == Leaving::Escape ? std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00}
                                                           : std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00});
    if (GetParam() == Leaving::HostGoneWhileShown) {
        // The camera's selection of five, asked for at once (taken in the order of their names);
        // the host dies while one of the pictures before the long last one is on the screen. A
        // small picture stands only while the next small one comes, which a look on a busy
        // machine can miss; the one before the long picture stands for all of its blocks.
        ASSERT_TRUE(Select({"IMG_0011.JPG", "IMG_0012.JPG", "IMG_0013.JPG", "IMG_0019.JPG", "IMG_0015.QXM"}));
        Request(1, 0);
        ASSERT_TRUE(WaitFor([&] { return !showtest::VisibleWindows("^IMG_001[1-5]").empty(); }, 60s)) << Record();
        ASSERT_GT(KillTheDeviceHost(), 0);
    } else {
        Ask("IMG_0019.JPG");
        // The picture is written only once: a look that comes late on a busy machine can find
        // it already whole, and the viewer then titled with it.
        ASSERT_TRUE(WaitFor([&] { return WritingAPicture() || Landed("IMG_0019.JPG"); })) << Record();
        ASSERT_TRUE(WaitFor([&] { return !showtest::VisibleWindows("^Haulier: waiting|^IMG_0019").empty(); }, 60s))
            << Record();
    }
    if (GetParam() == Leaving::Escape) {
        // The viewer, under whichever title it has by now: on a busy machine the picture may
        // have come between the look above and this one, and the viewer is titled with it.
        std::string id;
        ASSERT_TRUE(WaitFor([&] {
            id = vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Haulier: waiting|^IMG_0019"})
                     .out;
            return !id.empty();
        }, 60s)) << Record();
        vardo::test::RunCommand({"xdotool", "windowactivate", "--sync", id.substr(0, id.find('\n')), "key", "Escape"});
    } else if (GetParam() == Leaving::HostGone) {
        ASSERT_GT(KillTheDeviceHost(), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return showtest::VisibleWindows("^Haulier: waiting|^IMG_|^MOV_").empty(); }, 20s))
        << Record();
    if (GetParam() == Leaving::Escape) {
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
    } else {
        kill(hub, SIGUSR1);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); }, 30s)) << Record();
    }
    const pid_t program = ProgramPid();
    EXPECT_TRUE(WaitFor([&] { return program <= 0 || kill(program, 0) != 0; }, 30s)) << Record();
    if (Landed("IMG_0019.JPG")) {
        EXPECT_TRUE(LandedWhole("IMG_0019.JPG")) << "a cut-off picture was left";
    }
}

INSTANTIATE_TEST_SUITE_P(EscapeOrHostGone, ShownViewerLeft,
                         ::testing::Values(Leaving::Escape, Leaving::HostGone, Leaving::HostGoneWhileShown),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return info.param == Leaving::Escape     ? "Escape"
                                    : info.param == Leaving::HostGone ? "HostGone"
                                                                      : "HostGoneWhileShown";
                         });

// The status item as a desktop's status area reads it over the session bus (the AppKit layer's
// fake status-notifier host), one line per change: "<seconds> icon #rrggbb" or "<seconds> menu
// <label> enabled=<0|1>".
struct StatusLine {
    double at;
    std::string what;
};
std::vector<StatusLine> StatusLines(const std::string& path) {
    std::vector<StatusLine> lines;
    const std::string text = vardo::test::ReadFile(path);
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            lines.push_back({std::atof(line.c_str()), line.substr(space + 1)});
    }
    return lines;
}

TEST_F(ShownImport, WithThePreviewOffNoViewerAppearsWhileTheStatusItemBlinks) {
    Preview(false);
    // The status area's host, before the program makes its item.
    const bool host = vardo::test::RunCommand({"/usr/bin/python3", "-c", "import dbus, gi"}).ok();
    const std::string status = dir / "status-item.txt";
    pid_t watcher = 0;
    if (host) {
        watcher = simcamtest::Spawn({"/usr/bin/python3", std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/peer/status_host.py",
                                     "--record", status, "600"},
                                    dir / "status-host.out");
        ASSERT_TRUE(WaitFor([&] { return fs::exists(status); }));
    } else {
        std::printf("python3-dbus or python3-gi missing: the status item is not read\n");
    }
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 64 KiB, so the long transfer takes many.
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    // Every window the program shows during the import, looked at until the pictures landed
    // and the progress window is gone again.
    std::vector<showtest::Seen> seen;
    bool progressSeen = false;
    auto look = [&] {
        for (const showtest::Seen& s : showtest::VisibleWindows(".")) {
            progressSeen = progressSeen || s.title.rfind("Importing from", 0) == 0;
            if (s.area.width() >= 1280 || s.title.find("IMG_") != std::string::npos)
                seen.push_back(s);
        }
    };
    for (const char* name : {"IMG_0011.JPG", "IMG_0019.JPG", "IMG_0012.JPG"}) {
        Ask(name);
        ASSERT_TRUE(WaitFor([&] {
            look();
            return Landed(name);
        }, 120s)) << Record();
    }
    EXPECT_TRUE(WaitFor([&] {
        look();
        return progressSeen && showtest::VisibleWindows("^Importing from").empty();
    }, 30s));
    for (const showtest::Seen& s : seen)
        ADD_FAILURE() << "a window \"" << s.title << "\" at " << s.area.x() << "," << s.area.y() << " "
                      << s.area.width() << "x" << s.area.height();
    if (host) {
        // The item rests on its "on" icon with its items enabled once the transfers are over.
        const std::string on = "icon #1f9e3f", off = "icon #808080";
        auto rested = [&] {
            std::map<std::string, std::string> last;
            for (const StatusLine& l : StatusLines(status))
                last[l.what.substr(0, l.what.rfind(' '))] = l.what;
            bool enabled = last.size() > 1;
            for (const auto& [key, line] : last)
                enabled = enabled && (key == "icon" || line.substr(line.rfind(' ')) == " enabled=1");
            return last["icon"] == on && enabled;
        };
        EXPECT_TRUE(WaitFor(rested, 30s)) << vardo::test::ReadFile(status);
        kill(watcher, SIGTERM);
        waitpid(watcher, nullptr, 0);
        const std::vector<StatusLine> lines = StatusLines(status);
        // It blinked: "on" and "off" in turn in steps of the blink's 0.3 s (a step is never
        // shorter; the host looks every 0.05 s, and a transfer beginning right after one came
        // to rest may start its first step at once), while its menu's items were disabled.
        std::vector<StatusLine> icons;
        for (const StatusLine& l : lines)
            if (l.what.rfind("icon ", 0) == 0)
                icons.push_back(l);
        int blinks = 0;
        std::vector<double> steps;
        for (size_t i = 1; i < icons.size(); ++i) {
            blinks += icons[i].what == off;
            steps.push_back(icons[i].at - icons[i - 1].at);
        }
        EXPECT_GE(blinks, 3) << vardo::test::ReadFile(status);
        if (!steps.empty()) {
            std::sort(steps.begin(), steps.end());
            EXPECT_GE(steps[steps.size() / 2], 0.25) << "the middle step\n" << vardo::test::ReadFile(status);
        }
        ASSERT_FALSE(icons.empty());
        EXPECT_EQ(icons.back().what, on);
        // While it showed "off" every item of its menu was disabled (the host writes the icon
        // and the menu of one look together, as they were shown together).
        for (const StatusLine& icon : icons) {
            if (icon.what != off)
                continue;
            std::map<std::string, std::string> menu;     // each item as the icon went off
            for (const StatusLine& l : lines)
                if (l.what.rfind("menu ", 0) == 0 && l.at <= icon.at)
                    menu[l.what.substr(0, l.what.rfind(' '))] = l.what;
            EXPECT_FALSE(menu.empty());
            for (const auto& [key, line] : menu)
                EXPECT_NE(line.find("enabled=0"), std::string::npos) << "at " << icon.at << ": " << line;
        }
    }
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

} // namespace
