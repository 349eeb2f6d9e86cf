// The export settings dialog of the real Clipwright.so, loaded into a Qt program that carries
// the one copy of the user-interface layer, answered through the interaction hook offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clipwright/client/ClipwrightClient.h"
#include "clipwright/src/OpenDMLExportComponent.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "clipwright/tests/support/TestSupport.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "riff/AVI.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "testing/support/FileSpecs.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

// Copies the contents, so the result stays usable after the handle is disposed.
std::vector<UInt8> BytesOf(Handle h) {
    return std::vector<UInt8>(reinterpret_cast<UInt8*>(*h),
                              reinterpret_cast<UInt8*>(*h) + GetHandleSize(h));
}

// Values of the three pop-ups, taken from dialog items 3, 4 and 5 in that order. They are row
// numbers, not sizes or rates: size 2 is 640 x 480.
struct Shown {
    SInt32 size = 0, rate = 0, audio = 0;
    bool operator==(const Shown&) const = default;
};

// A missing control yields -1 besides the failed expectation, so the comparison with the expected
// row fails too instead of reading through null.
SInt32 Value(DialogRef d, DialogItemIndex item) {
    ControlRef c = nullptr;
    EXPECT_EQ(GetDialogItemAsControl(d, item, &c), noErr);
    return c ? GetControl32BitValue(c) : -1;
}

// Pending Qt events are processed first, so that a window whose closing is still queued is not
// counted as visible.
int VisibleWindows() {
    QApplication::processEvents();
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible();
    return n;
}

// The three stored headers as they lie in the settings atoms. Their fields are little-endian, so
// tests pass them through riff::LE before comparing.
struct Read {
    MainAVIHeader avih{};
    MiniAVIStreamHeader asth{};
    pcmwaveformat_tag astf{};
};

// Opens a fresh exporter for each test and drives its modal dialog without a person. Run installs
// an interaction hook, which turns each request into a call of the test's answer function; the
// number returned is the dialog item that counts as hit, 1 for OK and 2 for Cancel. Use puts
// settings in beforehand, and SettingsBytes or ReadSettings takes them out afterwards, for byte
// comparison or field by field.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ComponentDescription d{'spit', 'MJAV', 'VRDO', 0, 0};
        Component c = FindNextComponent(nullptr, &d);
        ASSERT_NE(c, nullptr) << "Clipwright.so is in the build tree's component folder";
        exporter = OpenComponent(c);
        ASSERT_NE(exporter, nullptr);
    }
    void TearDown() override {
        // Runs even after a fatal failure in SetUp, hence the test for a null exporter below.
        vardo::hit::SetInteractionHook(nullptr);
        if (exporter)
            CloseComponent(exporter);
    }

    // Runs the dialog; `answer` is called with the dialog each time ModalDialog asks.
    ComponentResult Run(ComponentInstance ci, std::function<SInt32(DialogRef)> answer, Boolean* canceled) {
        // The hook captures the parameter `answer` by reference, so it must be removed before Run
        // returns.
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) -> SInt32 {
            EXPECT_EQ(r.kind, vardo::hit::InteractionRequest::ModalDialog);
            // The module's dialog is one of this program's windows, shown and in the
            // program's own dialog list.
            DialogRef d = GetDialogFromWindow(r.window);
            EXPECT_NE(d, nullptr);
            EXPECT_TRUE(IsWindowVisible(r.window));
            // Counted before the answer is asked for, so the first call sees 1. Run does not reset
            // the count; a test that runs several dialogs and checks it must do so itself.
            ++asked;
            // Without a dialog there is nothing to answer, and 2 cancels so that the modal loop
            // can end.
            return d ? answer(d) : 2;
        });
        *canceled = 7;
        const ComponentResult result = MovieExportDoUserDialog(ci, nullptr, nullptr, 0, 0, canceled);
        vardo::hit::SetInteractionHook(nullptr);
        return result;
    }

    // Takes over the container and disposes it once the exporter has been given the settings; the
    // caller must not use it afterwards.
    void Use(QTAtomContainer settings) {
        ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(exporter, settings), noErr);
        QTDisposeAtomContainer(settings);
    }
    std::vector<UInt8> SettingsBytes() {
        QTAtomContainer c = nullptr;
        EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(exporter, &c), noErr);
        std::vector<UInt8> bytes = BytesOf(c);
        QTDisposeAtomContainer(c);
        return bytes;
    }
    // Reads the settings back through COpenDMLAtom, the same reader the tests use on containers
    // they build. The headers are copied into r before the container is disposed.
    Read ReadSettings() {
        QTAtomContainer c = nullptr;
        EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(exporter, &c), noErr);
        COpenDMLAtom reader;
        reader.initialize(c);
        Read r;
        EXPECT_EQ(reader.getAVIH(&r.avih), noErr);
        EXPECT_EQ(reader.getAStH(&r.asth), noErr);
        EXPECT_EQ(reader.getAStF(&r.astf), noErr);
        QTDisposeAtomContainer(c);
        return r;
    }
    // Replaces `child` of the 'ODML' atom by `bytes`.
    static void Overwrite(QTAtomContainer c, OSType child, const void* bytes, long size) {
        QTAtom odml = QTFindChildByID(c, kParentAtomIsContainer, kODMLAtom, 1, nullptr);
        ASSERT_NE(odml, 0);
        QTAtom atom = QTFindChildByID(c, odml, child, 1, nullptr);
        ASSERT_NE(atom, 0);
        ASSERT_EQ(QTSetAtomData(c, atom, size, const_cast<void*>(bytes)), noErr);
    }

    ComponentInstance exporter = nullptr;
    int asked = 0;
};

// Each case loads settings, notes which rows the dialog selects, and presses OK without changing
// anything. What is then stored must be the values of the selected rows, which for inputs outside
// the lists differ from what was loaded.
TEST_F(SettingsDialog, ShowsTheSettingsAndOKWritesWhatItShowed) {
    struct Case {
        const char* what;
        std::function<QTAtomContainer()> settings;
        Shown shown;
        // fps is the whole-number quotient of 1000000 and the stored microseconds, so fractions
        // drop: 12.5 frames take 80000 microseconds and give 12, and 59.94 gives 59.
        UInt32 width, height, fps, sampleRate, channels, bits;
    } cases[] = {
        {"the defaults", [] { return QTAtomContainer(nullptr); }, {3, 4, 3}, 320, 240, 15, 22050, 1, 16},
        {"640 x 480 at 30",
         [] { return MakeSettings(640, 480, kRate30, 22050, 16, 2); }, {2, 2, 4}, 640, 480, 30, 22050, 2, 16},
        {"1024 x 768 at 59.94",
         [] { return MakeSettings(1024, 768, kRate59_94, 44100, 16, 2); }, {1, 1, 5}, 1024, 768, 59, 44100, 2, 16},
        {"portrait 768 x 1024 at 12.5",
         [] { return MakeSettings(768, 1024, kRate12_5, 11024, 8, 1); }, {5, 5, 1}, 768, 1024, 12, 11024, 1, 8},
        {"portrait 120 x 160 at 10",
         [] { return MakeSettings(120, 160, kRate10, 16000, 16, 1); }, {8, 6, 2}, 120, 160, 10, 16000, 1, 16},
        {"480 x 640 at 20", [] { return MakeSettings(480, 640, kRate20, 22050, 16, 1); }, {6, 3, 3}, 480, 640, 20, 22050, 1, 16},
        {"240 x 320", [] { return MakeSettings(240, 320, kRate15, 22050, 16, 1); }, {7, 4, 3}, 240, 320, 15, 22050, 1, 16},
        {"160 x 120", [] { return MakeSettings(160, 120, kRate15, 22050, 16, 1); }, {4, 4, 3}, 160, 120, 15, 22050, 1, 16},
        // 1000000 / 33366 is 29, not in the list: shown and written as 15.
        {"29.97 shows 15", [] { return MakeSettings(640, 480, 0x001DF852, 22050, 16, 1); }, {2, 4, 3}, 640, 480, 15, 22050, 1, 16},
        {"14.985 shows 15", [] { return MakeSettings(320, 240, kRate14_985, 22050, 16, 1); }, {3, 4, 3}, 320, 240, 15, 22050, 1, 16},
        {"an unknown width shows 320 x 240",
         [] { return MakeSettings(352, 288, kRate15, 22050, 16, 1); }, {3, 4, 3}, 320, 240, 15, 22050, 1, 16},
        {"zero microseconds, scale and channels take the default rows without dividing",
         [] {
             // Starts from valid settings that differ from the default rate and audio rows, so
             // that falling back to those rows is visible. The size is left alone and must still
             // show as row 2.
             QTAtomContainer c = MakeSettings(640, 480, kRate30, 44100, 16, 2);
             COpenDMLAtom reader;
             reader.initialize(c);
             MainAVIHeader avih{};
             MiniAVIStreamHeader asth{};
             pcmwaveformat_tag astf{};
             reader.getAVIH(&avih);
             reader.getAStH(&asth);
             reader.getAStF(&astf);
             // Zero reads the same in either byte order, so these fields need no conversion.
             avih.dwMicroSecPerFrame = 0;
             asth.dwScale = 0;
             // Only the channel count is spoiled, yet the whole audio row falls back: 44100 Hz
             // stereo becomes row 3, which is 22050 Hz mono.
             astf.nChannels = 0;
             Overwrite(c, kAVIHAtom, &avih, sizeof avih);
             Overwrite(c, kAStHAtom, &asth, sizeof asth);
             Overwrite(c, kAStFAtom, &astf, sizeof astf);
             return c;
         },
         {2, 4, 3}, 640, 480, 15, 22050, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case has no container and so tests the exporter's own defaults. It has to stay
        // first, because all cases share one exporter and each OK rewrites its settings.
        if (QTAtomContainer settings = c.settings())
            Use(settings);
        Shown shown;
        Boolean canceled = 0;
        ASSERT_EQ(Run(exporter,
                      [&](DialogRef d) {
                          // The rows are captured while the dialog is open, since its controls can
                          // be read only then; 1 then presses OK.
                          shown = {Value(d, 3), Value(d, 4), Value(d, 5)};
                          return SInt32(1);
                      },
                      &canceled),
                  noErr);
        EXPECT_EQ(canceled, 0);
        EXPECT_EQ(shown, c.shown) << shown.size << " " << shown.rate << " " << shown.audio;
        const Read r = ReadSettings();
        EXPECT_EQ(riff::LE(r.avih.dwWidth), c.width);
        EXPECT_EQ(riff::LE(r.avih.dwHeight), c.height);
        // Stops the test before the division below could divide by zero.
        ASSERT_NE(riff::LE(r.avih.dwMicroSecPerFrame), 0u);
        EXPECT_EQ(1000000u / riff::LE(r.avih.dwMicroSecPerFrame), c.fps);
        EXPECT_EQ(riff::LE(r.astf.nSamplesPerSec), c.sampleRate);
        EXPECT_EQ(riff::LE(r.astf.nChannels), c.channels);
        EXPECT_EQ(riff::LE(r.astf.wBitsPerSample), c.bits);
    }
    EXPECT_EQ(VisibleWindows(), 0);
}

TEST_F(SettingsDialog, ChoicesReachTheExport) {
    // Pop-up hits keep the dialog open; OK takes the values chosen.
    std::vector<std::function<SInt32(DialogRef)>> person = {
        [](DialogRef d) {
            ControlRef c = nullptr;
            GetDialogItemAsControl(d, 3, &c);
            SetControl32BitValue(c, 7);  // 240 x 320
            return SInt32(3);
        },
        [](DialogRef d) {
            ControlRef c = nullptr;
            GetDialogItemAsControl(d, 4, &c);
            // The rate pop-up is changed without a hit of its own being reported; only item 5 is
            // returned. The export must still use 12.5, so the values have to be taken from the
            // controls and not from the hits.
            SetControl32BitValue(c, 5);  // 12.5
            GetDialogItemAsControl(d, 5, &c);
            SetControl32BitValue(c, 4);  // 22050 Hz 16-bit stereo
            return SInt32(5);
        },
        [](DialogRef) { return SInt32(1); },
    };
    Boolean canceled = 0;
    // Run has already raised `asked`, so the first request uses entry 0. The list covers exactly
    // three requests.
    ASSERT_EQ(Run(exporter, [&](DialogRef d) { return person[size_t(asked - 1)](d); }, &canceled), noErr);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(canceled, 0);

    TempDir dir;
    const std::string clip = dir.Path("clip.avi");
    // The source is 320 x 240 at 15 frames with mono sound. Size, rate and channel count all
    // differ from the choices made above, so the output can match them only if the dialog's
    // settings reached the export.
    const CommandResult made = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=22050", "-ac", "1", "-c:a",
                                           "pcm_s16le", "-t", "1", "-c:v", "mjpeg", clip});
    ASSERT_EQ(made.status, 0) << made.err;
    short ref = 0;
    ASSERT_EQ(OpenMovieFileAtPath(clip.c_str(), &ref, 1), noErr);
    Movie movie = nullptr;
    short id = 0;
    NewMovieFromFile(&movie, ref, &id, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    ASSERT_NE(movie, nullptr);
    const std::string out = dir.Path("out.avi");
    FSSpec spec = vardo::test::SpecOf(out);
    // Passing the exporter instance makes the conversion use the settings chosen in its dialog.
    ASSERT_EQ(ConvertMovieToFile(movie, nullptr, &spec, 'VfW ', 'TVOD', 0, nullptr, 0, exporter), noErr);
    DisposeMovie(movie);
    const CommandResult probe =
        RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=width,height,r_frame_rate,sample_rate,channels",
                    "-of", "default=nw=1", out});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // ffprobe reports the rate as a fraction, so 12.5 appears as 25/2.
    for (const char* field : {"width=240", "height=320", "r_frame_rate=25/2", "sample_rate=22050", "channels=2"})
        EXPECT_NE(probe.out.find(field), std::string::npos) << field << "\n" << probe.out;
}

TEST_F(SettingsDialog, CancelLeavesTheSettingsByteForByte) {
    // 14.985 is not in the rate list, and OK would store it as 15. Settings rewritten on Cancel
    // would therefore show up in the byte comparison even if the size change were dropped.
    Use(MakeSettings(640, 480, kRate14_985, 44100, 16, 2));
    const std::vector<UInt8> before = SettingsBytes();
    Boolean canceled = 0;
    ASSERT_EQ(Run(exporter,
                  [](DialogRef d) {
                      ControlRef c = nullptr;
                      GetDialogItemAsControl(d, 3, &c);
                      // A real change, to 1024 x 768, is made before Cancel so that there is
                      // something to discard.
                      SetControl32BitValue(c, 1);
                      return SInt32(2);
                  },
                  &canceled),
              noErr);
    EXPECT_EQ(canceled, 1);
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(VisibleWindows(), 0);
}

// A settings container without 'ODML' cannot take the choice: the dialog answers -2070 and the
// settings stay exactly as they were, although the atoms before 'ODML' could be rewritten.
TEST_F(SettingsDialog, AFailedRewriteLeavesTheSettingsAsTheyWere) {
    QTAtomContainer c = MakeSettings(640, 480, kRate30, 44100, 16, 2);
    QTAtom odml = QTFindChildByID(c, kParentAtomIsContainer, kODMLAtom, 1, nullptr);
    ASSERT_NE(odml, 0);
    // The container remains valid without this atom and is accepted by Use; the failure comes only
    // when OK tries to store the choice.
    ASSERT_EQ(QTRemoveAtom(c, odml), noErr);
    Use(c);
    const std::vector<UInt8> before = SettingsBytes();
    Boolean canceled = 0;
    ASSERT_EQ(Run(exporter,
                  [](DialogRef d) {
                      ControlRef c = nullptr;
                      GetDialogItemAsControl(d, 3, &c);
                      SetControl32BitValue(c, 4);
                      return SInt32(1);
                  },
                  &canceled),
              internalComponentErr);
    // The dialog is not shown again after the failure.
    EXPECT_EQ(asked, 1);
    // The person pressed OK, so the failure is reported by the result alone and not as a
    // cancellation.
    EXPECT_EQ(canceled, 0);
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(VisibleWindows(), 0);
}

// Copies of the module whose resources are missing or lack dialog 128 show nothing.
TEST_F(SettingsDialog, MissingResourcesAnswerInternalComponentErrorWithNoWindow) {
    TempDir dir;
    const std::string module = std::string(VARDO_BINARY_DIR) + "/components/Clipwright.so";
    const std::string text = dir.Path("other.r");
    // This resource has ID 128 too but another type, so a lookup that went by the number alone
    // would be caught.
    WriteFile(text, "resource 'STR ' (128) { pstring \"not a dialog\" };\n");
    struct Case {
        const char* what;
        const char* folder;
        bool resources;
    } cases[] = {{"no resource file", "bare", false}, {"no dialog 128", "other", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, because the resource file is placed beside the module
        // copy and must not be seen by the other case.
        const std::string folder = dir.Path(c.folder);
        std::filesystem::create_directories(folder);
        const std::string copy = folder + "/Clipwright.so";
        std::filesystem::copy_file(module, copy);
        if (c.resources) {
            const CommandResult made = RunCommand({REZ, text, "-o", folder + "/Clipwright.rsrc"});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        ASSERT_EQ(VardoRegisterComponentFile(copy.c_str()), 1);
        // The copy's registration is the newest of the description.
        ComponentDescription d{'spit', 'MJAV', 'VRDO', 0, 0};
        Component last = nullptr;
        for (Component k = FindNextComponent(nullptr, &d); k; k = FindNextComponent(k, &d))
            last = k;
        ASSERT_NE(last, nullptr);
        ComponentInstance ci = OpenComponent(last);
        ASSERT_NE(ci, nullptr);
        // Reset for each pass, as the expectation below is that this dialog never asks.
        asked = 0;
        Boolean canceled = 0;
        // The answer would press OK, so a dialog that did appear would end and be caught by the
        // count instead of hanging the test.
        EXPECT_EQ(Run(ci, [](DialogRef) { return SInt32(1); }, &canceled), internalComponentErr);
        EXPECT_EQ(asked, 0);
        // Run presets 7, so 0 shows that the flag is written even when no dialog can be made.
        EXPECT_EQ(canceled, 0);
        EXPECT_EQ(VisibleWindows(), 0);
        UnregisterComponent(last);
        CloseComponent(ci);
    }
}

} // namespace
