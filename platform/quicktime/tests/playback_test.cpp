// Playing movies against the test sink: the sound drives the clock, frames follow the samples
// played, and what the sink plays is the movie's sound itself (same rate, so no resampling).
#include "quicktime/tests/compose_fixtures.h"

#include "quicktime/NextTask.h"
#include "quicktime/Playback.h"
#include "quicktime/sound/SoundMix.h"
#include "toolbox/Clock.h"
#include "toolbox/MacErrors.h"

#include <cmath>
#include <map>

using namespace composetest;
namespace pb = vardo::qt::playback;

namespace {

constexpr UInt32 kRate = 8000;       // sound and sink, frames per second
constexpr TimeValue kFrame = 20;     // movie units per video frame (600 per second: 30 fps)
constexpr int kFrames = 30;          // one second of movie
constexpr size_t kThreeFrames = 800; // sound frames of three video frames

// The sound's known samples: a pattern no two neighbouring blocks share.
SInt16 PcmAt(size_t i) { return SInt16((long(i * 37 % 2000) - 1000) * 16); }
float Expected(size_t i) { return float(PcmAt(i)) / 32768.0f; }

// Frame k is a solid red of k * 8.
int FrameOf(RGB c) { return c.r / 8; }

struct PlayMovie : TestMovie {
    explicit PlayMovie(bool withSound, int frames = kFrames) {
        std::vector<Sample> samples;
        for (int k = 0; k < frames; ++k) {
            Pixels p(8, 8, RGB{UInt8(k * 8), 0, 0});
            samples.push_back(Sample{p.argb, kRawCodecType, 8, 8, 32});
        }
        AddTrack(8, 8, samples, 0, kFrame);
        if (withSound) AddSound(size_t(frames) * kThreeFrames / 3);
    }
    void AddSound(size_t count) {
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
};

class Playback : public ::testing::Test {
protected:
    void SetUp() override { pb::UseTestSink(kRate, 1); }
    void TearDown() override { pb::UseDeviceOutput(); }
    // Idles the movie and answers the frame on screen.
    int Idle(Movie movie) {
        MoviesTask(movie, 0);
        return FrameOf(world.At(4, 4));
    }
    vardo::ManualClock clock;
    World world{8, 8};
};

void ExpectSound(const std::vector<float>& got, size_t firstFrame, const char* what) {
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - Expected(firstFrame + i)) > 1e-4f) {
            ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", want "
                          << Expected(firstFrame + i);
            return;
        }
}

} // namespace

TEST_F(Playback, TheSoundPlayedDecidesTheFrameAndTheEndStopsOnTheLastFrame) {
    PlayMovie m(true);
    SetMovieGWorld(m.movie, world.gw, nullptr);
    SetMovieRate(m.movie, fixed1);
    EXPECT_EQ(Idle(m.movie), 0);
    // Time without sound played moves nothing: the picture never leads the sound.
    clock.Advance(std::chrono::milliseconds(500));
    EXPECT_EQ(Idle(m.movie), 0);
    size_t played = 0;
    for (int k = 3; k <= 12; k += 3) {
        std::vector<float> s = pb::PlayTestSink(kThreeFrames);
        ExpectSound(s, played, "in step");
        played += s.size();
        EXPECT_EQ(Idle(m.movie), k);
    }
    EXPECT_EQ(pb::StatsOf(m.movie).framesSkipped, 8u);  // two passed over per idle
    // A late idle after nine frames' worth skips eight of them.
    std::vector<float> s = pb::PlayTestSink(3 * kThreeFrames);
    ExpectSound(s, played, "late");
    played += s.size();
    EXPECT_EQ(Idle(m.movie), 21);
    EXPECT_EQ(pb::StatsOf(m.movie).framesSkipped, 16u);
    // The rest, idled as it plays; the movie stops on its last frame at its end.
    while (played < kRate) {
        s = pb::PlayTestSink(kThreeFrames);
        ExpectSound(std::vector<float>(s.begin(), s.begin() + long(std::min(s.size(), kRate - played))),
                    played, "to the end");
        played += s.size();
        Idle(m.movie);
    }
    EXPECT_EQ(Idle(m.movie), kFrames - 1);
    EXPECT_EQ(GetMovieRate(m.movie), 0);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), GetMovieDuration(m.movie));
    long d = -1;
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, 0);
    for (float v : pb::PlayTestSink(kThreeFrames)) ASSERT_EQ(v, 0.0f);
}

TEST_F(Playback, PauseJumpAndResumeJoinWithoutGapOrRepeat) {
    PlayMovie m(true);
    SetMovieGWorld(m.movie, world.gw, nullptr);
    SetMovieRate(m.movie, fixed1);
    ExpectSound(pb::PlayTestSink(kThreeFrames), 0, "first");
    EXPECT_EQ(Idle(m.movie), 3);
    SetMovieRate(m.movie, 0);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 3 * kFrame);
    // Paused: the sink hears silence and the time holds.
    for (float v : pb::PlayTestSink(kThreeFrames)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 3 * kFrame);
    SetMovieRate(m.movie, fixed1);
    ExpectSound(pb::PlayTestSink(kThreeFrames), kThreeFrames, "resumed");
    EXPECT_EQ(Idle(m.movie), 6);
    // A jump is heard at once: the queued sound of the old place is dropped.
    SetMovieTimeValue(m.movie, 15 * kFrame);
    ExpectSound(pb::PlayTestSink(kThreeFrames), 5 * kThreeFrames, "jumped");
    EXPECT_EQ(Idle(m.movie), 18);
    // Volume 0 silences what follows at once.
    SetMovieVolume(m.movie, 0);
    for (float v : pb::PlayTestSink(kThreeFrames)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Idle(m.movie), 21);
    SetMovieVolume(m.movie, 0x100);
    ExpectSound(pb::PlayTestSink(kThreeFrames), 7 * kThreeFrames, "volume back");
    SetMovieRate(m.movie, 0);
}

TEST_F(Playback, TwoMoviesMixAndAnUnfedMovieHoldsItsClock) {
    PlayMovie a(true), b(true);
    SetMovieTimeValue(b.movie, 15 * kFrame);
    SetMovieRate(a.movie, fixed1);
    SetMovieRate(b.movie, fixed1);
    std::vector<float> s = pb::PlayTestSink(kThreeFrames);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_NEAR(s[i], Expected(i) + Expected(5 * kThreeFrames + i), 2e-4f) << i;
    MoviesTask(a.movie, 0);
    MoviesTask(b.movie, 0);
    EXPECT_EQ(GetMovieTime(a.movie, nullptr), 3 * kFrame);
    EXPECT_EQ(GetMovieTime(b.movie, nullptr), 18 * kFrame);
    // More than was mixed ahead: the queues run dry and the clocks stop where the sound did.
    s = pb::PlayTestSink(kRate);
    size_t ahead = size_t(pb::kMixAheadSeconds * kRate);
    MoviesTask(a.movie, 0);
    TimeValue t = GetMovieTime(a.movie, nullptr);
    EXPECT_GE(t, 3 * kFrame + TimeValue(ahead * 600 / kRate));
    EXPECT_LT(t, 3 * kFrame + TimeValue((ahead + kRate / 5) * 600 / kRate));
    for (size_t i = s.size() - 100; i < s.size(); ++i) ASSERT_EQ(s[i], 0.0f);
    SetMovieRate(a.movie, 0);
    SetMovieRate(b.movie, 0);
}

TEST_F(Playback, SilentMoviesAndOtherRatesRunOnTheClock) {
    struct Case {
        bool sound;
        Fixed rate;
        int ms;
        TimeValue want;
    } cases[] = {
        {false, fixed1, 100, 60},       // no sound track
        {true, 2 * fixed1, 100, 120},   // twice the speed: silent
        {true, fixed1 / 2, 200, 60},    // half the speed: silent
    };
    for (const Case& c : cases) {
        PlayMovie m(c.sound);
        SetMovieRate(m.movie, c.rate);
        clock.Advance(std::chrono::milliseconds(c.ms));
        for (float v : pb::PlayTestSink(kThreeFrames)) ASSERT_EQ(v, 0.0f);
        MoviesTask(m.movie, 0);
        EXPECT_EQ(GetMovieTime(m.movie, nullptr), c.want) << c.rate;
        SetMovieRate(m.movie, 0);
    }
    // A silent movie reaches its end on the clock and stops there.
    PlayMovie m(false, 3);
    SetMovieRate(m.movie, fixed1);
    clock.Advance(std::chrono::seconds(5));
    MoviesTask(m.movie, 0);
    EXPECT_EQ(GetMovieRate(m.movie), 0);
    EXPECT_EQ(GetMovieTime(m.movie, nullptr), 3 * kFrame);
}

namespace {
OSErr Gather(const float* s, size_t frames, void* refcon) {
    auto* all = static_cast<std::vector<float>*>(refcon);
    all->insert(all->end(), s, s + frames);
    return noErr;
}
} // namespace

// Played at another rate than its own, the sound goes through the resampler chunk after chunk
// as it is mixed ahead: what the output hears is the movie's one mix, with no seam where one
// chunk meets the next.
TEST_F(Playback, AResampledSoundPlaysAsOneMixWithoutSeamsBetweenItsChunks) {
    constexpr UInt32 kOut = 12000;
    pb::UseTestSink(kOut, 1);
    PlayMovie m(true);
    SetMovieGWorld(m.movie, world.gw, nullptr);
    std::vector<float> whole;
    vardo::qt::soundmix::Request r;
    r.duration = GetMovieDuration(m.movie);
    r.format = {kOut, 1};
    r.sink = &Gather;
    r.refcon = &whole;
    ASSERT_EQ(vardo::qt::soundmix::MixMovieSound(m.movie, r), noErr);
    ASSERT_EQ(whole.size(), size_t(kOut));

    SetMovieRate(m.movie, fixed1);
    std::vector<float> heard;
    for (int guard = 0; guard < 100 && GetMovieRate(m.movie) != 0; ++guard) {
        std::vector<float> s = pb::PlayTestSink(kOut / 30);
        heard.insert(heard.end(), s.begin(), s.end());
        Idle(m.movie);
    }
    ASSERT_EQ(GetMovieRate(m.movie), 0);
    ASSERT_GE(heard.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        if (std::fabs(heard[i] - whole[i]) > 1e-4f) {
            ADD_FAILURE() << "sample " << i << " is " << heard[i] << ", the mix has " << whole[i];
            break;
        }
}

TEST_F(Playback, TimeUntilTheNextFrameAndTheSoonerCallback) {
    std::vector<long> calls;
    auto sooner = [](long duration, unsigned long, void* refcon) {
        static_cast<std::vector<long>*>(refcon)->push_back(duration);
    };
    ASSERT_EQ(QTInstallNextTaskNeededSoonerCallback(sooner, 1000, 0, &calls), noErr);
    PlayMovie m(false);
    struct Step {
        const char* what;
        int advanceMs;       // clock moved before the step
        TimeValue jumpTo;    // -1: no jump; else SetMovieTimeValue while playing
        bool task;           // MoviesTask after
        long wantMs;         // QTGetTimeUntilNextTask
        size_t wantCalls;    // sooner callbacks so far
    } steps[] = {
        {"start", 0, -2, false, 34, 1},            // next frame at 33.3 ms
        {"time passes", 10, -1, false, 24, 1},
        {"idle", 0, -1, true, 24, 1},              // still the same frame due
        {"late", 30, -1, false, 1, 1},             // overdue, never 0 while playing
        // The frame that was due is shown: the next one, though later, is news to the timer
        // that was armed for "now".
        {"idle after the frame", 0, -1, true, 27, 2},
        {"jump nearer a frame", 0, 10 * kFrame - 5, false, 9, 3},
        {"jump farther", 0, 12 * kFrame + 1, false, 32, 3},  // not sooner: no call
    };
    for (const Step& s : steps) {
        clock.Advance(std::chrono::milliseconds(s.advanceMs));
        if (s.jumpTo == -2) SetMovieRate(m.movie, fixed1);
        if (s.jumpTo >= 0) SetMovieTimeValue(m.movie, s.jumpTo);
        if (s.task) MoviesTask(m.movie, 0);
        long d = -1;
        QTGetTimeUntilNextTask(&d, 1000);
        EXPECT_EQ(d, s.wantMs) << s.what;
        EXPECT_EQ(calls.size(), s.wantCalls) << s.what;
    }
    SetMovieRate(m.movie, 0);
    long d = -1;
    QTGetTimeUntilNextTask(&d, 1000);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(QTUninstallNextTaskNeededSoonerCallback(sooner, &calls), noErr);
}
