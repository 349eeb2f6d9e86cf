// The records behind Movie, Track and Media. Sample tables and edit lists are flat
// vectors of small plain records, so a camera clip of an hour costs a few megabytes and
// look-ups are binary searches.
#pragma once

#include "quicktime/DataRef.h"
#include "quicktime/Movies.h"

#include <memory>
#include <vector>

namespace vardo::qt::qtmodel {

// A run of samples of equal size and duration whose bytes follow each other in one data
// reference. One video frame is a run of one; a block of sound is one run.
struct SampleRun {
    SInt64 offset;
    TimeValue start;        // media time of the first sample
    TimeValue duration;     // per sample
    UInt32 firstSample;     // number of the first sample, from 1
    UInt32 count;
    UInt32 size;            // bytes per sample
    UInt16 description;     // index from 1
    UInt16 flags;           // mediaSampleNotSync and friends
};

struct SampleTable {
    std::vector<SampleRun> runs;
    // Indexes of runs made of sync samples; rebuilt when the table changed.
    mutable std::vector<UInt32> syncRuns;
    mutable bool syncDirty = true;
    mutable bool allSync = true;

    TimeValue Duration() const;
    UInt32 SampleCount() const;
    // The run holding media time t (t inside [start, start + count*duration)), or -1.
    long RunAtTime(TimeValue t) const;
    long RunOfSample(UInt32 sampleNumber) const;
    void Append(const SampleRun& run);  // merges with the last run when it continues it
    void RefreshSync() const;
};

struct Edit {
    TimeValue duration;   // in movie time
    TimeValue mediaTime;  // -1: empty
    Fixed rate;
};

struct DataRefEntry {
    std::vector<UInt8> ref;  // the handle's bytes as given
    OSType type = 0;
    std::shared_ptr<vardo::qt::dataref::DataStore> store;
};

} // namespace vardo::qt::qtmodel

struct MediaRecord {
    TrackRecord* track = nullptr;
    OSType type = 0;
    TimeScale timeScale = 600;
    std::vector<std::vector<UInt8>> descriptions;  // host order
    std::vector<vardo::qt::qtmodel::DataRefEntry> dataRefs;
    vardo::qt::qtmodel::SampleTable samples;
    int editDepth = 0;
    std::vector<UInt8> inputMap;
    bool hasInputMap = false;
    long graphicsMode = 0x40;  // ditherCopy
    RGBColor opColor = {0x8000, 0x8000, 0x8000};
    short language = 0;
    short quality = 0;
    long playHints = 0;
    short balance = 0;

    bool IsVisual() const;
    bool IsAudible() const;
};

namespace vardo::qt::qtmodel {
struct TrackReference {
    OSType type;
    std::vector<long> ids;  // 0 for a removed slot
};
} // namespace vardo::qt::qtmodel

struct TrackRecord {
    MovieRecord* movie = nullptr;
    long id = 0;
    bool enabled = true;
    Fixed width = 0, height = 0;
    short volume = 0;
    short layer = 0;
    short alternateGroup = 0;
    MatrixRecord matrix{};
    std::vector<UInt8> clip;
    bool hasClip = false;
    std::vector<vardo::qt::qtmodel::Edit> edits;  // from movie time 0; an empty first edit is the offset
    std::vector<vardo::qt::qtmodel::TrackReference> references;
    std::unique_ptr<MediaRecord> media;

    TimeValue Duration() const;
};

struct MovieRecord {
    TimeScale timeScale = 600;
    std::vector<std::unique_ptr<TrackRecord>> tracks;
    long nextTrackID = 1;
    TimeValue time = 0;
    Fixed rate = 0;
    Fixed preferredRate = 0x10000;
    short volume = 0x100;
    short preferredVolume = 0x100;
    MatrixRecord matrix{};
    TimeValue selectionStart = 0, selectionDuration = 0;
    TimeValue previewTime = 0, previewDuration = 0, posterTime = 0;
    long playHints = 0;
    bool active = true;
    MovieProgressUPP progressProc = nullptr;
    long progressRefCon = 0;
    std::vector<UInt8> defaultRef;
    OSType defaultRefType = 0;
    std::shared_ptr<vardo::qt::dataref::DataStore> defaultStore;
    std::vector<UInt8> clip;
    bool hasClip = false;
    std::vector<std::pair<OSType, std::vector<UInt8>>> userData;
};

namespace vardo::qt::qtmodel {

void SetIdentity(MatrixRecord* m);
// Error recording shared by every call of the toolbox.
void SetError(OSErr err);
bool Live(const MovieRecord* m);
// Layers that keep state per movie (the compositor) register to drop it when the movie is
// disposed, before its memory goes. Registering twice is once.
using MovieDisposalHook = void (*)(Movie movie);
void AddMovieDisposalHook(MovieDisposalHook hook);
// A playing movie (rate not 0) needs tasking within one tick: MoviesTask calls this after each
// pass so QTGetTimeUntilNextTask keeps answering the next tick while any movie plays.
void AnnounceNextTaskOfPlayingMovies();
// Playback stopped a movie at its end.
void NoteStopped(const MovieRecord* movie);
bool Live(const TrackRecord* t);
bool Live(const MediaRecord* m);

// Conversions between time scales truncate toward zero.
inline TimeValue ScaleTime(SInt64 value, TimeScale from, TimeScale to) {
    if (from == to || from <= 0) return TimeValue(value);
    return TimeValue(value * to / from);
}
// The first unit of the target scale at or after the given instant.
inline TimeValue ScaleTimeUp(SInt64 value, TimeScale from, TimeScale to) {
    if (from == to || from <= 0) return TimeValue(value);
    SInt64 p = value * to;
    SInt64 q = p / from;
    if (p % from != 0 && p > 0) ++q;
    return TimeValue(q);
}

// Edit list operations in movie time.
void SplitEditsAt(TrackRecord* track, TimeValue t);  // t <= duration
size_t EditIndexAt(const TrackRecord* track, TimeValue t);  // the edit that starts at t
void MergeEdits(TrackRecord* track);
void RemoveEdits(TrackRecord* track, TimeValue start, TimeValue duration);
void InsertEdit(TrackRecord* track, TimeValue at, const Edit& edit);

// Sample description handling.
long FindOrAddDescription(MediaRecord* media, const UInt8* bytes, size_t size);
// Appends copies of a media's samples to another: by reference (the destination learns the
// source's data references) or with their bytes copied into the destination's own storage.
// Answers the destination media time of the first copied sample.
OSErr CopySamples(MediaRecord* source, MediaRecord* destination, UInt32 firstSample,
                  UInt32 lastSample, bool copyData, TimeValue* destinationStart);
// Where a media stores samples it is given; adopts the movie's default reference.
OSErr MediaStorage(MediaRecord* media, std::shared_ptr<vardo::qt::dataref::DataStore>* store, short* index);

// Reads one data reference index's bytes.
OSErr ReadSampleBytes(MediaRecord* media, const SampleRun& run, UInt32 first, UInt32 count,
                      void* out);
short DescriptionDataRef(const MediaRecord* media, long description);

} // namespace vardo::qt::qtmodel

