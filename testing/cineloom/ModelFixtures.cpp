/*
 * Builds small in-memory movies, wraps them in storyboard and audio items, installs test
 * preferences and patches the stream headers of AVI files. MakeClip and MakeSound start from an
 * empty movie, add one track and then set the item's duration and play range from the same number
 * of seconds. Preferences points the global gPreferencesModel at its own member, so it has to
 * outlive the engine code that reads it.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/EngineGlobals.h"

#include "quicktime/MovieImport.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace modeltest {

Movie NewTestMovie() {
    Movie m = NewMovie(newMovieActive);
    SetMovieTimeScale(m, 600);
    return m;
}

Track AddPictureTrack(Movie movie, long width, long height, long samples, TimeValue perSample,
                      TimeScale scale, OSType mediaType, OSType format) {
    Track t = NewMovieTrack(movie, Long2Fix(width), Long2Fix(height), 0);
    // The data reference is a handle of four zero bytes, naming no existing block, so the samples
    // go into memory rather than a file.
    Handle ref = NewHandleClear(4);
    Media m = NewTrackMedia(t, mediaType, scale, ref, HandleDataHandlerSubType);
    DisposeHandle(ref);
    Handle desc = vardo::qt::movieimport::NewImageDescription(format, UInt32(width), UInt32(height), 4, "test");
    // Offset 4 of an image description, right after its size field, is the data format; it is
    // written in host byte order.
    std::memcpy(*desc + 4, &format, 4);
    BeginMediaEdits(m);
    // Each sample is these four bytes, not a real picture in `format`, so the track serves for
    // timing, size and type but not for decoding.
    UInt8 bytes[4] = {1, 2, 3, 4};
    for (long i = 0; i < samples; ++i)
        AddMediaSample2(m, bytes, sizeof bytes, perSample, 0, desc, 1, 0, nullptr);
    EndMediaEdits(m);
    DisposeHandle(desc);
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x00010000);
    return t;
}

Track AddSoundTrack(Movie movie, double seconds, long rate, OSType mediaType, OSType format,
                    short channels) {
    Track t = NewMovieTrack(movie, 0, 0, 0x100);
    Handle ref = NewHandleClear(4);
    Media m = NewTrackMedia(t, mediaType, TimeScale(rate), ref, HandleDataHandlerSubType);
    DisposeHandle(ref);
    Handle desc = NewHandleClear(sizeof(SoundDescription));
    auto* sd = reinterpret_cast<SoundDescription*>(*desc);
    sd->descSize = sizeof(SoundDescription);
    sd->dataFormat = format;
    sd->numChannels = channels;
    sd->sampleSize = 16;
    // The rate is 16.16 fixed point: 8000 becomes 0x1F400000. Rates of 65536 and above do not fit.
    sd->sampleRate = UnsignedFixed(UInt32(rate) << 16);
    // Fractions of a frame are dropped. Half a second at 8000 in mono is 4000 frames and 8000 zero
    // bytes, which is silence. Each frame lasts one unit and the media time scale is the rate, so
    // the media lasts 4000 / 8000 s.
    long frames = long(seconds * double(rate));
    std::vector<UInt8> pcm(size_t(frames) * 2 * size_t(channels));
    BeginMediaEdits(m);
    AddMediaSample2(m, pcm.data(), pcm.size(), 1, 0, desc, ItemCount(frames), 0, nullptr);
    EndMediaEdits(m);
    DisposeHandle(desc);
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x00010000);
    return t;
}

StoryBoardItem* MakeClip(double seconds, long width, long height, MVMMovieType type) {
    auto* item = new StoryBoardItem;
    Movie movie = NewTestMovie();
    // Ten samples a second, each 60/600 s: 2.5 s gives 25 samples. The count is truncated, so 1.25
    // s gives 12 samples and a 1.2 s movie, while the item below still records 1.25.
    AddPictureTrack(movie, width, height, long(seconds * 10), 60, 600);
    MVModelMovie* m = item->GetMovie();
    m->SetMovie(movie);
    m->SetMovieType(type);
    m->SetMovieDuration(seconds);
    m->SetOriginalMovieSize(width, height);
    item->GetPlayTime()->SetPlayStartTime(0);
    item->GetPlayTime()->SetPlayEndTime(seconds);
    item->GetTransition()->SetTransitionDuration(2.0);
    return item;
}

AudioLaneItem* MakeSound(double seconds) {
    auto* item = new AudioLaneItem;
    Movie movie = NewTestMovie();
    AddSoundTrack(movie, seconds, 8000);
    item->GetMovie()->SetMovie(movie);
    item->GetMovie()->SetMovieType(kMVMMovieTypeAudio);
    item->GetMovie()->SetMovieDuration(seconds);
    item->GetPlayTime()->SetPlayEndTime(seconds);
    return item;
}

Preferences::Preferences() {
    model.fFixedRatio = true;
    model.fDefaultImageDuration = 5.0;
    model.fWorkFileWidth = 320;
    model.fWorkFileHeight = 240;
    model.fWorkFileAutoSizing = true;
    gPreferencesModel = &model;
}

// Sets null rather than the previous pointer, so two instances must not overlap.
Preferences::~Preferences() { gPreferencesModel = nullptr; }

bool GiveCameraStreamHeaders(const std::string& path) {
    std::vector<std::uint8_t> bytes = vardo::test::ReadBytes(path);
    if (bytes.empty())
        return false;
    // AVI numbers are little-endian, so the highest byte is read first and shifted up.
    auto get = [&](size_t at) {
        UInt32 v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | bytes[at + size_t(k)];
        return v;
    };
    auto put = [&](size_t at, UInt32 v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + size_t(k)] = std::uint8_t(v >> (8 * k));
    };
    // The headers stand before the frames; ffmpeg leaves room for a large index between them.
    for (size_t i = 0; i + 64 < bytes.size() && std::memcmp(&bytes[i], "movi", 4) != 0; ++i) {
        // The loop tries each byte offset instead of walking the chunks. Its bound keeps 64 bytes
        // after i, and the furthest byte touched below is i + 35.
        if (std::memcmp(&bytes[i], "strh", 4) != 0)
            continue;
        if (std::memcmp(&bytes[i + 8], "vids", 4) == 0) {
            const UInt32 scale = get(i + 8 + 20), rate = get(i + 8 + 24);
            // The stream data starts 8 bytes after the tag, with scale at 20 and rate at 24. For
            // 30 frames a second, 1/30 becomes 33333/1000000. The test for zero avoids the
            // division.
            if (rate)
                put(i + 8 + 20, UInt32(std::lround(1e6 * scale / rate)));
            put(i + 8 + 24, 1000000);
        } else if (std::memcmp(&bytes[i + 8], "auds", 4) == 0) {
            put(i + 8 + 4, 0);
        }
    }
    return vardo::test::WriteFile(path, bytes);
}

} // namespace modeltest
