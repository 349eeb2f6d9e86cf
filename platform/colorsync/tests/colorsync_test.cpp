// Profiles, colour worlds and matching against LittleCMS's own calculator (transicc) on the
// free profiles of the system, and the display's profile from a stand-in colour daemon
// (python3-dbusmock) on the test's private bus, standing for the system bus.
#include "colorsync/ColorSync.h"

#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using vardo::test::RunCommand;

const std::string kSRGB = "/usr/share/color/icc/sRGB.icc";
const std::string kAdobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

bool HaveProfiles() { return access(kSRGB.c_str(), R_OK) == 0 && access(kAdobe.c_str(), R_OK) == 0; }

// Gives null on failure, with the code in `error` when the caller asks for it. The caller closes
// the profile. A path longer than the location's 1024-byte field would be cut short by snprintf.
CMProfileRef OpenPath(const std::string& path, CMError* error = nullptr) {
    CMProfileLocation where{};
    where.locType = cmPathBasedProfile;
    std::snprintf(where.u.pathLoc.path, sizeof where.u.pathLoc.path, "%s", path.c_str());
    CMProfileRef p = nullptr;
    CMError e = CMOpenProfile(&p, &where);
    if (error)
        *error = e;
    return p;
}

// A world of source then destination, as the preview builds it.
CMWorldRef World(CMProfileRef source, CMProfileRef destination, UInt32 flags = 0) {
    // NCMConcatProfileSet already ends in one entry, so adding the size of one more gives room for
    // the two that profileCount announces.
    std::vector<UInt8> room(sizeof(NCMConcatProfileSet) + sizeof(NCMConcatProfileSpec));
    auto* set = reinterpret_cast<NCMConcatProfileSet*>(room.data());
    set->cmm = kDefaultCMMSignature;
    set->flags = flags;
    set->flagsMask = flags;
    set->profileCount = 2;
    // The order matters: the source goes from device to connection space, then the destination
    // from connection space to device. Intent 0 is perceptual in both, which is also what the
    // transicc run asks for with -t 0.
    set->profileSpecs[0] = {0, kDeviceToPCS, source};
    set->profileSpecs[1] = {0, kPCSToDevice, destination};
    CMWorldRef w = nullptr;
    EXPECT_EQ(NCWConcatColorWorld(&w, set, nullptr, nullptr), noErr);
    return w;
}

// Owns the pixels of a test picture. A row takes its pixels plus `pad` bytes: 1021 ARGB32 pixels
// with a pad of 12 give 1021 * 4 + 12 = 4096 bytes.
struct Bitmap {
    long width, height, rowBytes;
    UInt32 space;
    std::vector<UInt8> bytes;
    Bitmap(long w, long h, UInt32 s = cmARGB32Space, long pad = 0)
        : width(w), height(h), rowBytes(w * (s == cmARGB32Space ? 4 : 2) + pad), space(s),
          bytes(size_t(rowBytes * h), 0) {}
    // The result borrows this object's bytes, so it is valid only while the Bitmap lives and its
    // vector is not resized.
    CMBitmap Map() {
        return CMBitmap{reinterpret_cast<char*>(bytes.data()), width, height, rowBytes,
                        space == cmARGB32Space ? 32 : 16, space, 0, 0};
    }
    // Steps by rowBytes and not by width, so padded rows are addressed correctly: in the 4096-byte
    // rows above, Pixel(2, 1) is byte 4096 + 8 = 4104.
    UInt8* Pixel(long x, long y) { return &bytes[size_t(y * rowBytes + x * (space == cmARGB32Space ? 4 : 2))]; }
};

// The generator is seeded with a constant, so the same size, space and pad always give the same
// bytes and a failure can be repeated. Alpha and padding bytes are filled with noise too.
Bitmap Noise(long w, long h, UInt32 space = cmARGB32Space, long pad = 0) {
    Bitmap b(w, h, space, pad);
    std::mt19937 random(7);
    for (auto& v : b.bytes)
        v = UInt8(random());
    return b;
}

// The output has no row padding whatever the input has, so results can be compared as whole
// vectors. It starts as zeros, and a refused match is recorded as a failure without ending the
// test.
std::vector<UInt8> Match(CMWorldRef w, Bitmap& in, UInt32 outSpace = cmARGB32Space) {
    Bitmap out(in.width, in.height, outSpace);
    CMBitmap a = in.Map(), b = out.Map();
    EXPECT_EQ(CWMatchBitmap(w, &a, nullptr, nullptr, &b), noErr);
    return out.bytes;
}

// The display source and the thread count are process-wide, so TearDown puts both back; otherwise
// one test's settings would carry over into the next.
class ColorSync : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProfiles())
            VARDO_MISSING_TOOL() << "needs the free ICC profiles (icc-profiles-free)";
        // An empty path means no display profile, which keeps these tests independent of any
        // colour daemon running on the machine.
        vardo::colorsync::SetDisplayProfileSource([] { return std::string(); });
    }
    void TearDown() override {
        vardo::colorsync::SetDisplayProfileSource(nullptr);
        vardo::colorsync::SetMatchThreadsForTesting(0);
    }
};

// sRGB into Adobe RGB as transicc computes it: within one step of 8 bits, alpha untouched.
TEST_F(ColorSync, MatchesAsTheModulesOwnCalculator) {
    if (!vardo::test::ToolInstalled("transicc"))
        VARDO_MISSING_TOOL() << "needs transicc (liblcms2-utils)";
    // 16 by 4 gives 64 random colours, one line of transicc input for each.
    Bitmap colours = Noise(16, 4);
    std::ostringstream input;
    for (long y = 0; y < colours.height; ++y)
        for (long x = 0; x < colours.width; ++x) {
            const UInt8* p = colours.Pixel(x, y);
            // Byte 0 is alpha, which transicc is not given; bytes 1 to 3 are red, green and blue.
            input << int(p[1]) << ' ' << int(p[2]) << ' ' << int(p[3]) << '\n';
        }
    vardo::test::TempFolder dir;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("in.txt"), input.str()));
    // The words after the script become $0, $1 and $2 of the shell, so the paths need no quoting
    // of their own and only the redirection is left to the shell.
    auto r = RunCommand({"sh", "-c", "transicc -i \"$0\" -o \"$1\" -t 0 -n < \"$2\"", kSRGB, kAdobe, dir.Path("in.txt")});
    ASSERT_TRUE(r.ok()) << r.err;

    CMProfileRef source = OpenPath(kSRGB), destination = OpenPath(kAdobe);
    ASSERT_TRUE(source && destination);
    // The gamut-check bit is set although there is no proofing profile; the world must still be
    // built, and its colours must still agree with transicc's.
    CMWorldRef world = World(source, destination, cmGamutCheckingMask);
    ASSERT_NE(world, nullptr);
    std::vector<UInt8> out = Match(world, colours);
    std::istringstream expected(r.out);
    std::string line;
    size_t pixel = 0;
    while (std::getline(expected, line)) {
        std::istringstream values(line);
        double v[3];
        if (!(values >> v[0] >> v[1] >> v[2]))
            continue;  // the banner
        // Stops before an extra line of numbers could index past the matched pixels.
        ASSERT_LT(pixel, out.size() / 4);
        // transicc may print fractions, so its value is rounded first: 127.6 becomes 128, and 127,
        // 128 or 129 passes. The + 1 steps over alpha.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(int(out[pixel * 4 + 1 + c]) - int(std::lround(v[c]))), 1) << pixel << ' ' << c;
        EXPECT_EQ(out[pixel * 4], colours.bytes[pixel * 4]) << "alpha";
        ++pixel;
    }
    // Without this, a transicc that printed too few lines, or none, would let the test pass on the
    // colours it did compare.
    EXPECT_EQ(pixel, out.size() / 4);
    CWDisposeColorWorld(world);
    CMCloseProfile(source);
    CMCloseProfile(destination);
}

// Profiles from files, handles and pointers; bytes that are no profile are refused; defaults.
TEST_F(ColorSync, ProfilesAreOpenedOnlyFromProfileBytes) {
    std::vector<UInt8> adobe = vardo::test::ReadBytes(kAdobe);
    // Makes sure that the 128-byte case below really is a cut and not the whole profile.
    ASSERT_GT(adobe.size(), 200u);
    vardo::test::TempFolder dir;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("text.icc"), std::string("not a profile at all, only words\n")));

    CMError e = 0;
    EXPECT_EQ(OpenPath(dir.Path("text.icc"), &e), nullptr);
    EXPECT_EQ(e, cmProfileError);
    EXPECT_EQ(OpenPath(dir.Path("missing.icc"), &e), nullptr);
    EXPECT_EQ(e, cmProfileError);

    // An ICC header is 128 bytes long, so the second case has a complete header and no tag table,
    // and the third loses its second half.
    struct Case {
        const char* name;
        size_t size;  // bytes of the Adobe profile handed in
        CMError expected;
    } cases[] = {{"whole", adobe.size(), noErr}, {"header only", 128, cmProfileError}, {"cut", adobe.size() / 2, cmProfileError}};
    Bitmap colours = Noise(8, 8);
    CMProfileRef fromFile = OpenPath(kAdobe), srgb = nullptr;
    ASSERT_EQ(CMGetDefaultProfileBySpace(cmSRGBData, &srgb), noErr);
    CMWorldRef fileWorld = World(srgb, fromFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each size is tried through both memory locations, so the two ways in must accept and
        // refuse the same bytes.
        for (SInt16 kind : {cmHandleBasedProfile, cmPtrBasedProfile}) {
            Handle h = NewHandle(long(c.size));
            std::memcpy(*h, adobe.data(), c.size);
            CMProfileLocation where{};
            where.locType = kind;
            // A handle location has no size field and depends on the handle's own size, which is
            // why the handle is allocated at exactly c.size. The pointer location borrows the same
            // block and states the size itself.
            if (kind == cmHandleBasedProfile)
                where.u.handleLoc.h = h;
            else
                where.u.ptrLoc = {*h, UInt32(c.size)};
            CMProfileRef p = nullptr;
            EXPECT_EQ(CMOpenProfile(&p, &where), c.expected);
            DisposeHandle(h);  // the profile keeps no pointer into the caller's bytes
            if (p) {
                CMWorldRef w = World(srgb, p);
                // Opening without an error is not enough: the profile must give the same pixels as
                // the one opened from the file. By now the caller's bytes have been disposed of.
                EXPECT_EQ(Match(w, colours), Match(fileWorld, colours));
                CWDisposeColorWorld(w);
                CMCloseProfile(p);
            }
        }
    }
    CWDisposeColorWorld(fileWorld);
    CMCloseProfile(fromFile);
    CMCloseProfile(srgb);

    // `bySpace` picks which of the two look-ups gets the code. The refused codes, 'CMYK' and
    // 'scnr', show that an unknown space or use is reported instead of being answered with sRGB.
    struct Default {
        bool bySpace;
        OSType code;
        CMError expected;
    } defaults[] = {{true, 'sRGB', noErr}, {true, 'RGB ', noErr}, {true, 'CMYK', cmProfileNotFound},
                    {false, 'dply', noErr}, {false, 'outp', noErr}, {false, 'pruf', noErr},
                    {false, 'scnr', cmProfileNotFound}};
    for (const Default& d : defaults) {
        CMProfileRef p = nullptr;
        EXPECT_EQ(d.bySpace ? CMGetDefaultProfileBySpace(d.code, &p) : CMGetDefaultProfileByUse(d.code, &p), d.expected);
        // A reference comes back exactly when the call succeeds, so a caller has nothing to close
        // after an error.
        EXPECT_EQ(p != nullptr, d.expected == noErr);
        if (p)
            CMCloseProfile(p);
    }
}

// The display's profile is the source's file; without one, or with a file that is no profile,
// sRGB, so matching to the display changes nothing for an sRGB picture.
TEST_F(ColorSync, TheDisplayProfileComesFromItsSourceElseSRGB) {
    Bitmap colours = Noise(8, 8);
    CMProfileRef srgb = nullptr, adobe = OpenPath(kAdobe);
    ASSERT_EQ(CMGetDefaultProfileBySpace(cmSRGBData, &srgb), noErr);
    CMWorldRef toAdobe = World(srgb, adobe);
    // The last path is a text file, so it stands for a source that names something other than a
    // profile; the look-up must still succeed.
    struct Case {
        std::string path;
        bool isAdobe;
    } cases[] = {{kAdobe, true}, {"", false}, {"/etc/hostname", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The lambda refers to `c`, which is an element of `cases` and so outlives each use here.
        // TearDown replaces the source later without calling it.
        vardo::colorsync::SetDisplayProfileSource([&] { return c.path; });
        CMProfileRef display = nullptr;
        ASSERT_EQ(CMGetDefaultProfileByUse(cmDisplayUse, &display), noErr);
        CMWorldRef w = World(srgb, display);
        std::vector<UInt8> out = Match(w, colours);
        if (c.isAdobe) {
            // The same profile reached as the display's must give the very same bytes as when it
            // is opened by path.
            EXPECT_EQ(out, Match(toAdobe, colours));
        } else {
            // Going from sRGB to sRGB still passes through the connection space, so rounding may
            // move a channel by one step; a larger change would mean that another profile was
            // used.
            int worst = 0;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::abs(int(out[i]) - int(colours.bytes[i])));
            EXPECT_LE(worst, 1);
        }
        CWDisposeColorWorld(w);
        CMCloseProfile(display);
    }
    CWDisposeColorWorld(toAdobe);
    CMCloseProfile(adobe);
    CMCloseProfile(srgb);
}

// A world holds its own references: the profiles closed after building, it still matches; a
// cloned reference outlives one close.
TEST_F(ColorSync, ReferencesKeepProfilesAlive) {
    CMProfileRef source = OpenPath(kSRGB), destination = OpenPath(kAdobe);
    // The destination now has two references of the test's own, and the world built next adds its
    // own.
    ASSERT_EQ(CMCloneProfileRef(destination), noErr);
    CMWorldRef w = World(source, destination);
    // From here the source is kept alive by the world alone, and the destination by the world and
    // the clone.
    CMCloseProfile(source);
    CMCloseProfile(destination);
    Bitmap colours = Noise(4, 4);
    std::vector<UInt8> first = Match(w, colours);
    // This gives back the world's references, so the clone's is the last one on the destination.
    CWDisposeColorWorld(w);
    CMProfileRef again = nullptr;
    ASSERT_EQ(CMGetDefaultProfileBySpace(cmRGBData, &again), noErr);
    CMWorldRef w2 = World(again, destination);  // the clone's reference is still held
    // The first world used the sRGB file and this one uses the built-in sRGB, so equality also
    // requires those two profiles to match alike.
    EXPECT_EQ(Match(w2, colours), first);
    CWDisposeColorWorld(w2);
    CMCloseProfile(again);
    CMCloseProfile(destination);
}

// Bands on every core give the bytes of one core, in place or not, with padded rows; the 16-bit
// form survives an identity world; bitmaps that cannot be matched are refused.
TEST_F(ColorSync, BitmapsMatchTheSameOnOneCoreOrAll) {
    CMProfileRef source = OpenPath(kSRGB), destination = OpenPath(kAdobe);
    CMWorldRef w = World(source, destination);
    // The sizes are chosen to be awkward: rows are 4084 bytes of pixels in 4096, and 611 rows do
    // not divide evenly by 3 (203, remainder 2) or by 64 (9, remainder 35), so some bands must
    // differ in height.
    Bitmap big = Noise(1021, 611, cmARGB32Space, 12);
    vardo::colorsync::SetMatchThreadsForTesting(1);
    std::vector<UInt8> one = Match(w, big);
    // 0 asks for one thread per core; the fixed counts exercise the banding whatever the machine
    // has.
    for (int threads : {0, 3, 64}) {
        vardo::colorsync::SetMatchThreadsForTesting(threads);
        EXPECT_EQ(Match(w, big), one) << threads;
    }
    // A copy, because matching in place overwrites its input and `big` has to stay as it was.
    Bitmap inPlace = big;
    CMBitmap map = inPlace.Map();
    ASSERT_EQ(CWMatchBitmap(w, &map, nullptr, nullptr, nullptr), noErr);
    // Compared row by row since the layouts differ: row y starts at y * 4096 in the padded picture
    // and at y * 4084 in `one`.
    for (long y = 0; y < big.height; ++y)
        ASSERT_EQ(std::memcmp(inPlace.Pixel(0, y), &one[size_t(y * big.width * 4)], size_t(big.width * 4)), 0) << y;

    CMProfileRef a = nullptr, b = nullptr;
    ASSERT_EQ(CMGetDefaultProfileBySpace(cmSRGBData, &a), noErr);
    ASSERT_EQ(CMGetDefaultProfileByUse(cmOutputUse, &b), noErr);
    // Both ends are the built-in sRGB, one found by space and the other by use, so colours should
    // come through unchanged.
    CMWorldRef identity = World(a, b);
    Bitmap sixteen = Noise(33, 7, cmRGB16Space);
    // Pixels are big-endian, so the even byte is the high one and the mask clears bit 15: bytes FF
    // 12 become 7F 12. Noise in that bit carries no colour and could not be expected to survive.
    for (size_t i = 0; i < sixteen.bytes.size(); i += 2)
        sixteen.bytes[i] &= 0x7F;  // the unused top bit
    EXPECT_EQ(Match(identity, sixteen, cmRGB16Space), sixteen.bytes);

    Bitmap small = Noise(4, 4), other(5, 4);
    // A 4 by 4 ARGB32 picture needs 4 * 4 = 16 bytes a row, so the third case fails with 12. The
    // second pairs widths 4 and 5, and the last has valid sizes and no image.
    struct Bad {
        const char* name;
        CMBitmap in, out;
        CMError expected;
    } bad[] = {
        {"unknown space", CMBitmap{reinterpret_cast<char*>(small.bytes.data()), 4, 4, 16, 24, 0x0101, 0, 0},
         small.Map(), cmUnsupportedDataType},
        {"sizes differ", small.Map(), other.Map(), paramErr},
        {"rows too short", CMBitmap{reinterpret_cast<char*>(small.bytes.data()), 4, 4, 12, 32, cmARGB32Space, 0, 0},
         small.Map(), paramErr},
        {"no pixels", CMBitmap{nullptr, 4, 4, 16, 32, cmARGB32Space, 0, 0}, small.Map(), paramErr},
    };
    for (Bad& c : bad)
        EXPECT_EQ(CWMatchBitmap(identity, &c.in, nullptr, nullptr, &c.out), c.expected) << c.name;
    CWDisposeColorWorld(identity);
    CMCloseProfile(a);
    CMCloseProfile(b);
    CWDisposeColorWorld(w);
    CMCloseProfile(source);
    CMCloseProfile(destination);
}

// ---- the colour daemon's stand-in

const char* kPython = "/usr/bin/python3";

// Empty when the variable is not set, which the fixture below takes as a reason to skip.
std::string Bus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a ? a : "";
}

vardo::test::CommandResult Mock(const std::string& path, std::vector<std::string> args) {
    std::vector<std::string> argv{"busctl", "--address=" + Bus(), "call", "org.freedesktop.ColorManager", path,
                                  "org.freedesktop.DBus.Mock"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

class ColourDaemon : public ColorSync {
protected:
    void SetUp() override {
        ColorSync::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before anything is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (Bus().empty() || access(kPython, X_OK) != 0 || !vardo::test::ToolInstalled("busctl"))
            VARDO_MISSING_TOOL() << "needs a session bus, busctl and python3-dbusmock";
        vardo::colorsync::SetDisplayProfileSource(nullptr);  // the daemon itself
        // sd-bus reads this variable when it opens the system bus, so it must be set before
        // DisplayProfilePath is called.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", Bus().c_str(), 1);
        const char* argv[] = {kPython, "-m", "dbusmock", "--session", "org.freedesktop.ColorManager",
                              "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager", nullptr};
        ASSERT_EQ(posix_spawn(&fMock, kPython, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Mock("/org/freedesktop/ColorManager", {"AddProperty", "ssv", "", "Version", "s", "1"}).ok()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the daemon's stand-in never came up";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if (fMock > 0) {
            kill(fMock, SIGTERM);
            waitpid(fMock, nullptr, 0);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ColorSync::TearDown();
    }
    // Devices 1..n with their priority and one profile file each, listed in that order.
    void Devices(const std::vector<std::pair<std::string, std::string>>& devices) {
        std::string list = "ret = [";
        for (size_t i = 0; i < devices.size(); ++i) {
            std::string d = "/org/freedesktop/ColorManager/devices/d" + std::to_string(i + 1);
            std::string p = "/org/freedesktop/ColorManager/profiles/p" + std::to_string(i + 1);
            list += "dbus.ObjectPath('" + d + "'),";
            // The "2" counts the properties, each written as name, type and value: Profiles is an
            // 'ao' of one path, Metadata an 'a{ss}' of one pair. The closing "0" is an empty list
            // of methods.
            ASSERT_TRUE(Mock("/org/freedesktop/ColorManager",
                             {"AddObject", "ssa{sv}a(ssss)", d, "org.freedesktop.ColorManager.Device", "2", "Profiles",
                              "ao", "1", p, "Metadata", "a{ss}", "1", "OutputPriority", devices[i].first, "0"})
                            .ok());
            ASSERT_TRUE(Mock("/org/freedesktop/ColorManager",
                             {"AddObject", "ssa{sv}a(ssss)", p, "org.freedesktop.ColorManager.Profile", "1", "Filename",
                              "s", devices[i].second, "0"})
                            .ok());
        }
        list += "]";
        ASSERT_TRUE(Mock("/org/freedesktop/ColorManager",
                         {"AddMethod", "sssss", "", "GetDevicesByKind", "s", "ao", list})
                        .ok());
    }
    // Not above zero means that there is no process to stop.
    pid_t fMock = -1;
};

TEST_F(ColourDaemon, ThePrimaryDisplaysDefaultProfile) {
    // The primary device is listed second, so code that simply took the first one would answer the
    // wrong path.
    Devices({{"secondary", "/nowhere/else.icc"}, {"primary", kAdobe}});
    EXPECT_EQ(vardo::colorsync::DisplayProfilePath(), kAdobe);
}

TEST_F(ColourDaemon, WithoutAPrimaryTheFirstDisplay) {
    // Neither device is primary and their files differ, so the answer shows which one the fallback
    // took.
    Devices({{"secondary", kAdobe}, {"secondary", kSRGB}});
    EXPECT_EQ(vardo::colorsync::DisplayProfilePath(), kAdobe);
}

TEST_F(ColourDaemon, NoDaemonMeansNoProfileAndSRGB) {
    kill(fMock, SIGTERM);
    waitpid(fMock, nullptr, 0);
    // The process is already reaped and its number may be reused, so TearDown must not signal it
    // again.
    fMock = -1;
    EXPECT_EQ(vardo::colorsync::DisplayProfilePath(), "");
    CMProfileRef display = nullptr;
    EXPECT_EQ(CMGetDefaultProfileByUse(cmDisplayUse, &display), noErr);
    ASSERT_NE(display, nullptr);
    CMCloseProfile(display);
}

} // namespace
