// Sample tables: runs of samples kept in one flat vector, searched by binary search.
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::qtmodel {

// Runs lie end to end, so the end of the last one is the length of the whole table. The product is
// formed in 64 bits before it is narrowed to TimeValue.
TimeValue SampleTable::Duration() const {
    if (runs.empty()) return 0;
    const SampleRun& r = runs.back();
    return TimeValue(SInt64(r.start) + SInt64(r.count) * r.duration);
}

// Samples are numbered from 1 without gaps: a last run with firstSample 11 and count 5 gives 15.
UInt32 SampleTable::SampleCount() const {
    if (runs.empty()) return 0;
    return runs.back().firstSample + runs.back().count - 1;
}

// The upper bound is the first run that starts after t, so the run before it is the candidate.
// With runs starting at 0 and 100, t = 100 gives run 1. A negative t, or one at or past the end of
// the table, gives -1.
long SampleTable::RunAtTime(TimeValue t) const {
    if (runs.empty() || t < 0) return -1;
    auto it = std::upper_bound(runs.begin(), runs.end(), t,
                               [](TimeValue v, const SampleRun& r) { return v < r.start; });
    if (it == runs.begin()) return -1;
    --it;
    if (SInt64(t) >= SInt64(it->start) + SInt64(it->count) * it->duration) return -1;
    return long(it - runs.begin());
}

// Takes a sample number counted from 1 and gives a run index counted from 0. The range check
// guarantees that some run starts at or before n, so the subtraction can't go below 0 for a valid
// n.
long SampleTable::RunOfSample(UInt32 n) const {
    if (n < 1 || n > SampleCount()) return -1;
    auto it = std::upper_bound(runs.begin(), runs.end(), n,
                               [](UInt32 v, const SampleRun& r) { return v < r.firstSample; });
    return long(it - runs.begin()) - 1;
}

// The caller's start and firstSample are ignored and worked out from the table, which keeps the
// runs sorted for the binary searches.
void SampleTable::Append(const SampleRun& run) {
    syncDirty = true;
    if (!runs.empty()) {
        SampleRun& last = runs.back();
        // A run joins the last one only if it is alike and its bytes follow directly: 4 samples of
        // 100 bytes at offset 1000 are extended by a run at offset 1400. The count is summed in 64
        // bits so that the limit test can't wrap.
        if (last.description == run.description && last.flags == run.flags &&
            last.duration == run.duration && last.size == run.size &&
            last.offset + SInt64(last.count) * last.size == run.offset &&
            SInt64(last.count) + run.count < 0xFFFFFFFFll) {
            last.count += run.count;
            return;
        }
    }
    SampleRun r = run;
    r.start = Duration();
    r.firstSample = SampleCount() + 1;
    runs.push_back(r);
}

// Rebuilds the cached list of sync runs only after an Append has marked it dirty. The list holds
// run indexes in ascending order, and an empty table counts as all sync.
void SampleTable::RefreshSync() const {
    if (!syncDirty) return;
    syncRuns.clear();
    allSync = true;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].flags & mediaSampleNotSync)
            allSync = false;
        else
            syncRuns.push_back(UInt32(i));
    }
    syncDirty = false;
}

// The 16-bit data reference index sits at byte 14 of a sample description and is read in native
// byte order; memcpy avoids an unaligned read. Returns 0, which is no valid index, for an unknown
// description or one shorter than 16 bytes.
short DescriptionDataRef(const MediaRecord* media, long description) {
    if (description < 1 || size_t(description) > media->descriptions.size()) return 0;
    const auto& d = media->descriptions[description - 1];
    if (d.size() < 16) return 0;
    SInt16 index;
    std::memcpy(&index, d.data() + 14, 2);
    return index;
}

// Here first counts from 0 within the run, unlike sample numbers, and out must have room for count
// * run.size bytes. The data reference is opened on first use and its store kept in the entry for
// later reads.
OSErr ReadSampleBytes(MediaRecord* media, const SampleRun& run, UInt32 first, UInt32 count,
                      void* out) {
    short ref = DescriptionDataRef(media, run.description);
    if (ref < 1 || size_t(ref) > media->dataRefs.size()) return badDataRefIndex;
    auto& entry = media->dataRefs[ref - 1];
    if (!entry.store) {
        if (OSErr err = dataref::ResolveDataRef(entry.ref, entry.type, &entry.store)) return err;
    }
    const OSErr err = entry.store->Read(run.offset + SInt64(first) * run.size, out, size_t(count) * run.size);
    return entry.store->IsFile() ? dataref::NoteFailedRead(err, entry.store->Path()) : err;
}

// Returns an index counted from 1, the form that DescriptionDataRef and SampleRun::description
// expect.
long FindOrAddDescription(MediaRecord* media, const UInt8* bytes, size_t size) {
    auto& list = media->descriptions;
    // Importers add thousands of samples with one description: look at the newest first.
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i].size() == size && std::memcmp(list[i].data(), bytes, size) == 0)
            return long(i + 1);
    }
    list.emplace_back(bytes, bytes + size);
    return long(list.size());
}

// New sample data goes to the media's first data reference. A media without one takes over the
// movie's default together with its open store, so media of one movie can share it. Without a
// movie or a default the result is paramErr.
OSErr MediaStorage(MediaRecord* media, std::shared_ptr<dataref::DataStore>* store, short* index) {
    if (media->dataRefs.empty()) {
        MovieRecord* movie = media->track ? media->track->movie : nullptr;
        if (!movie || movie->defaultRefType == 0) return paramErr;
        DataRefEntry e;
        e.ref = movie->defaultRef;
        e.type = movie->defaultRefType;
        e.store = movie->defaultStore;
        media->dataRefs.push_back(std::move(e));
    }
    auto& entry = media->dataRefs[0];
    if (!entry.store) {
        if (OSErr err = dataref::ResolveDataRef(entry.ref, entry.type, &entry.store)) return err;
    }
    *store = entry.store;
    *index = 1;
    return noErr;
}

// The destination's index of a data reference equal to the source's, added when missing.
static short MapDataRef(MediaRecord* destination, const DataRefEntry& ref) {
    for (size_t i = 0; i < destination->dataRefs.size(); ++i) {
        const auto& d = destination->dataRefs[i];
        // Two references are equal if type and bytes agree, or if they already share one open
        // store.
        if (d.type == ref.type && (d.ref == ref.ref || (d.store && d.store == ref.store)))
            return short(i + 1);
    }
    destination->dataRefs.push_back(ref);
    return short(destination->dataRefs.size());
}

// Copies whole samples, run by run, and sets destinationStart to the destination's duration before
// the first is added. With copyData the bytes go to the destination's storage; otherwise its runs
// refer to the source's data. Source and destination must differ, since run points into a table
// that Append may reallocate. After an error, runs already copied stay.
OSErr CopySamples(MediaRecord* source, MediaRecord* destination, UInt32 firstSample,
                  UInt32 lastSample, bool copyData, TimeValue* destinationStart) {
    const auto& table = source->samples;
    long r = table.RunOfSample(firstSample);
    if (r < 0 || lastSample < firstSample) return invalidSampleNum;
    std::shared_ptr<dataref::DataStore> store;
    short storeIndex = 0;
    if (copyData) {
        if (OSErr err = MediaStorage(destination, &store, &storeIndex)) return err;
    }
    *destinationStart = destination->samples.Duration();
    // Both maps are indexed from 1, hence the extra element, and 0 means not mapped yet.
    std::vector<short> refMap(source->dataRefs.size() + 1, 0);
    std::vector<long> descMap(source->descriptions.size() + 1, 0);
    std::vector<UInt8> buffer;
    UInt32 n = firstSample;
    for (; n <= lastSample && size_t(r) < table.runs.size(); ++r) {
        const SampleRun& run = table.runs[size_t(r)];
        // Only the first run can have samples to skip. Copying samples 4 to 7 from a run of 10
        // that begins at sample 1 gives skip = 3 and take = min(7, 4) = 4.
        UInt32 skip = n - run.firstSample;
        UInt32 take = std::min(run.count - skip, lastSample - n + 1);
        SampleRun copy = run;
        copy.count = take;
        copy.offset = run.offset + SInt64(skip) * run.size;
        if (destination->timeScale != source->timeScale) {
            // A sample must keep a duration of at least 1: one unit at scale 600 is only a
            // twentieth of a unit at scale 30.
            copy.duration = std::max<TimeValue>(1, ScaleTime(run.duration, source->timeScale,
                                                               destination->timeScale));
        }
        long& mapped = descMap[run.description];
        if (!mapped) {
            std::vector<UInt8> desc = source->descriptions[run.description - 1];
            SInt16 refIndex = copyData ? storeIndex : 0;
            if (!copyData) {
                short src = DescriptionDataRef(source, run.description);
                if (src < 1 || size_t(src) > source->dataRefs.size()) return badDataRefIndex;
                if (!refMap[src]) refMap[src] = MapDataRef(destination, source->dataRefs[src - 1]);
                refIndex = refMap[src];
            }
            // The new reference index is written before the search, so equal descriptions that
            // point to different data stay separate.
            std::memcpy(desc.data() + 14, &refIndex, 2);
            mapped = FindOrAddDescription(destination, desc.data(), desc.size());
        }
        copy.description = UInt16(mapped);
        if (copyData) {
            size_t bytes = size_t(take) * run.size;
            buffer.resize(bytes);
            // Append then replaces copy.offset with the place of the bytes in the destination's
            // store.
            if (OSErr err = ReadSampleBytes(source, run, skip, take, buffer.data())) return err;
            if (OSErr err = store->Append(buffer.data(), bytes, &copy.offset)) return err;
        }
        destination->samples.Append(copy);
        n += take;
    }
    return noErr;
}

} // namespace vardo::qt::qtmodel
