// Playing through SDL's audio subsystem: its file driver ("disk") records what the output
// played, and with no usable driver a movie still plays, silently, on the clock.
#include "quicktime/tests/compose_fixtures.h"

#include "quicktime/Playback.h"
#include "toolbox/Clock.h"

#include <cmath>
#include <thread>

using namespace composetest;
namespace pb = vardo::qt::playback;

namespace {

constexpr UInt32 kRate = 48000;

SInt16 PcmAt(size_t i) { return SInt16((long(i * 37 % 2000) - 1000) * 16); }

// A movie of one mono 16-bit sound track at the device's rate, with one long video frame.
void AddSound(Movie movie, size_t count) {
    Track t = NewMovieTrack(movie, 0, 0, 0x100);
    Media m = NewTrackMedia(t, SoundMediaType, TimeScale(kRate), nullptr, 0);
    std::vector<UInt8> pcm(count * 2);
    for (size_t i = 0; i < count; ++i) {
        UInt16 v = UInt16(PcmAt(i));
        pcm[2 * i] = UInt8(v & 0xFF);
        pcm[2 * i + 1] = UInt8(v >> 8);
    }
    SoundDescription sd{};
    sd.descSize = sizeof sd;
    sd.dataFormat = 'sowt';
    sd.numChannels = 1;
    sd.sampleSize = 16;
    sd.sampleRate = UnsignedFixed(kRate) << 16;
    Handle desc = NewHandleClear(sizeof sd);
    std::memcpy(*desc, &sd, sizeof sd);
    ASSERT_EQ(BeginMediaEdits(m), noErr);
    ASSERT_EQ(AddMediaSample2(m, pcm.data(), pcm.size(), 1, 0, desc, count, 0, nullptr), noErr);
    ASSERT_EQ(EndMediaEdits(m), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000), noErr);
    DisposeHandle(desc);
}

} // namespace

TEST(PlaybackDevice, WithNoDriverTheMoviePlaysSilentlyOnTheClock) {
    vardo::ManualClock clock;
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    pb::UseDeviceOutput();
    TestMovie m;
    m.AddRaw(Pixels(8, 8, RGB{9, 9, 9}));
    AddSound(m.movie, kRate);
    SetMovieRate(m.movie, fixed1);
    EXPECT_FALSE(pb::OutputOpen());
    clock.Advance(std::chrono::milliseconds(50));
    MoviesTask(m.movie, 0);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 30);
    SetMovieRate(m.movie, 0);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(PlaybackDevice, TheDiskDriverRecordsTheMoviesSound) {
    TempDir temp;
    const std::string file = temp.path() + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // Twice real time: the pace of the file is the device's, the test only idles. Mixing stays
    // 0.3 s of sound ahead, so a loaded machine may stall the idling for 150 ms before the
    // device runs dry.
    setenv("SDL_DISKAUDIODELAY", "10", 1);
    pb::UseDeviceOutput();
    TestMovie m;
    const size_t total = kRate * 5 / 2;
    AddSound(m.movie, total);
    SetMovieRate(m.movie, fixed1);
    ASSERT_TRUE(pb::OutputOpen());
    const TimeValue twoSeconds = TimeValue(2 * GetMovieTimeScale(m.movie));
    // Idled as the timer centre would; the guard only keeps a broken driver from hanging.
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (GetMovieTime(m.movie, nullptr) < twoSeconds && std::chrono::steady_clock::now() < guard) {
        MoviesTask(m.movie, 0);
        std::this_thread::yield();
    }
    SetMovieRate(m.movie, 0);
    pb::UseDeviceOutput();  // closes the device, which closes its file
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_GE(GetMovieTime(m.movie, nullptr), twoSeconds);

    std::vector<UInt8> bytes = ReadBytes(file);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    // The device may play silence before the first mix arrives, and again wherever the idling
    // fell behind on a loaded machine (an underrun plays silence and holds the clock). Between
    // such silences the sound goes on where it stopped: stereo frames, the mono sound in both
    // channels, no sample skipped or repeated, within 1e-4.
    size_t p = 0, silent = 0;
    size_t i = 0;
    while (i < 2 * kRate && p + 1 < played.size()) {
        float want = float(PcmAt(i)) / 32768.0f;
        if (std::fabs(played[p] - want) <= 1e-4f && std::fabs(played[p + 1] - want) <= 1e-4f) {
            ++i;
            p += 2;
        } else if (played[p] == 0.0f && played[p + 1] == 0.0f) {
            ++silent;
            p += 2;
        } else {
            FAIL() << "frame " << i << " played as " << played[p] << ", " << played[p + 1] << " after "
                   << silent << " silent frames; wanted " << want;
        }
    }
    EXPECT_EQ(i, size_t(2 * kRate));
}
