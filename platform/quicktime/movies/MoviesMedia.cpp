// Media: sample descriptions, sample addition and look-up, data references, settings.
#include "quicktime/movies/MovieModel.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>

using namespace vardo::qt;

using namespace vardo::qt::qtmodel;

namespace vardo::qt::qtmodel {
// Creates a track's media and serves calls that add, find and describe its samples. New sample
// bytes go through AddMediaSample and AddMediaSample2 into a data store, then AddRun files the
// description and appends a run to the sample table; the reference calls skip the store write and
// go to AddRun with an offset. Look-ups by time use Locate to turn a time into a run, an index and
// a count, and Report to fill the optional outputs. Sample, description and data reference numbers
// start at 1 for callers, while the vectors behind them start at 0. Results are also left in the
// shared error state through SetError.
void RegisterMedia(MediaRecord* media);
}

// Returns from the calling function, not just from the macro, when the media is not live. The
// variadic part is the return value and stays empty in void functions, so the expansion becomes a
// plain return.
#define CHECK_MEDIA(m, ...)                                                                    \
    if (!Live(m)) {                                                                            \
        SetError(invalidMedia);                                                                \
        return __VA_ARGS__;                                                                    \
    }

// Also used with noErr on success, which overwrites an error left by an earlier call, so the
// returned code and the stored one agree.
static OSErr Fail(OSErr err) {
    SetError(err);
    return err;
}

// The track owns the new record and the returned pointer is only borrowed. The media's first data
// reference is the caller's if given, otherwise the movie's default; when neither exists the list
// stays empty.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType) {
    if (!Live(track)) {
        SetError(invalidTrack);
        return nullptr;
    }
    // A track holds one media at most, so a second call fails instead of replacing the first. The
    // time scale must be positive because it is a divisor when times are converted.
    if (track->media || timeScale <= 0) {
        SetError(paramErr);
        return nullptr;
    }
    auto media = std::make_unique<MediaRecord>();
    media->track = track;
    media->type = mediaType;
    media->timeScale = timeScale;
    if (dataRef) {
        DataRefEntry e;
        // The bytes are copied out of the handle, so the caller keeps ownership and may dispose of
        // it afterwards.
        e.ref.assign(reinterpret_cast<UInt8*>(*dataRef),
                     reinterpret_cast<UInt8*>(*dataRef) + GetHandleSize(dataRef));
        e.type = dataRefType;
        media->dataRefs.push_back(std::move(e));
    } else if (track->movie->defaultRefType) {
        DataRefEntry e;
        e.ref = track->movie->defaultRef;
        e.type = track->movie->defaultRefType;
        // The default reference brings the movie's store along with it; an entry built from a
        // caller's handle has only its bytes and type.
        e.store = track->movie->defaultStore;
        media->dataRefs.push_back(std::move(e));
    }
    track->media = std::move(media);
    // Registration takes the pointer from the track because the local unique_ptr is empty after
    // the move.
    RegisterMedia(track->media.get());
    SetError(noErr);
    return track->media.get();
}

// Each output is optional. The creator name is a Pascal string: a length byte, then the characters
// with no terminating zero. "Sound Media Handler" stores 19 in byte 0 and needs a buffer of 20
// bytes.
void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName,
                                OSType* creatorManufacturer) {
    CHECK_MEDIA(media);
    if (mediaType) *mediaType = media->type;
    if (creatorName) {
        const char* name = media->IsAudible() ? "Sound Media Handler"
                           : media->IsVisual() ? "Video Media Handler"
                                               : "Media Handler";
        creatorName[0] = UInt8(std::strlen(name));
        std::memcpy(creatorName + 1, name, creatorName[0]);
    }
    if (creatorManufacturer) *creatorManufacturer = 0;
    SetError(noErr);
}

// A handler is the media record itself, so the calls taking a MediaHandler apply the same live
// check and change the same fields.
MediaHandler GetMediaHandler(Media media) {
    CHECK_MEDIA(media, nullptr);
    SetError(noErr);
    return media;
}

// Answers through the return value alone and leaves the error state as it was. A null media or an
// unlisted characteristic gives false.
Boolean MediaHasCharacteristicBool(Media media, OSType characteristic) {
    if (!media) return false;
    switch (characteristic) {
    case VisualMediaCharacteristic: return media->IsVisual();
    case AudioMediaCharacteristic: return media->IsAudible();
    case kCharacteristicIsAnMpegTrack:
        return media->type == 'MPEG' || media->type == 'm1v ' || media->type == 'm2s ' ||
               media->type == 'm2v ';
    default: return false;
    }
}

OSErr MediaHasCharacteristic(MediaHandler handler, OSType characteristic, Boolean* hasIt) {
    CHECK_MEDIA(handler, invalidMedia);
    // The output is required here, since the function result carries the error code and not the
    // answer.
    if (!hasIt) return Fail(paramErr);
    *hasIt = MediaHasCharacteristicBool(handler, characteristic);
    SetError(noErr);
    return noErr;
}

TimeScale GetMediaTimeScale(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return media->timeScale;
}
// Only the scale changes; durations already in the sample table keep their numbers. A sample of
// 600 units lasts one second at scale 600 and two seconds once the scale is set to 300.
void SetMediaTimeScale(Media media, TimeScale scale) {
    CHECK_MEDIA(media);
    if (scale <= 0) {
        SetError(paramErr);
        return;
    }
    media->timeScale = scale;
    SetError(noErr);
}
TimeValue GetMediaDuration(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return media->samples.Duration();
}
long GetMediaSampleCount(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return long(media->samples.SampleCount());
}
long GetMediaSampleDescriptionCount(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return long(media->descriptions.size());
}

// Resizes the caller's handle to fit the description and copies only if that worked. A failure is
// left in MemError, and a null handle means the caller does not want the description.
static void CopyDescriptionOut(const std::vector<UInt8>& d, Handle out) {
    if (!out) return;
    SetHandleSize(out, Size(d.size()));
    if (MemError() == noErr) std::memcpy(*out, d.data(), d.size());
}

void GetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description) {
    CHECK_MEDIA(media);
    // The lower bound has to be tested on the signed value first; cast to size_t, a negative index
    // would turn into a huge one.
    if (index < 1 || size_t(index) > media->descriptions.size()) {
        SetError(invalidSampleDescIndex);
        return;
    }
    if (!description) {
        SetError(paramErr);
        return;
    }
    CopyDescriptionOut(media->descriptions[size_t(index - 1)], description);
    // Passes on the outcome of the resize in CopyDescriptionOut, so no other memory call may come
    // between the two lines.
    SetError(MemError());
}

// Replaces the description in place, so its index stays the same and runs already pointing at it
// pick up the new contents.
OSErr SetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description) {
    CHECK_MEDIA(media, invalidMedia);
    if (index < 1 || size_t(index) > media->descriptions.size() || !description)
        return Fail(invalidSampleDescIndex);
    auto& d = media->descriptions[size_t(index - 1)];
    SInt16 ref;
    // Bytes 14 and 15 hold the data reference index. The old value is saved before the overwrite
    // and put back after it, so samples using this description keep reading from the same data
    // reference whatever the caller's handle says.
    std::memcpy(&ref, d.data() + 14, 2);
    d.assign(reinterpret_cast<UInt8*>(*description),
             reinterpret_cast<UInt8*>(*description) + GetHandleSize(description));
    if (d.size() >= 16) std::memcpy(d.data() + 14, &ref, 2);
    return Fail(noErr);
}

// Edits nest: each call raises the depth by one and EndMediaEdits lowers it again.
OSErr BeginMediaEdits(Media media) {
    CHECK_MEDIA(media, invalidMedia);
    ++media->editDepth;
    return Fail(noErr);
}

OSErr EndMediaEdits(Media media) {
    CHECK_MEDIA(media, invalidMedia);
    // An end without a matching begin is ignored and still returns noErr, so the depth cannot fall
    // below zero.
    if (media->editDepth > 0) --media->editDepth;
    return Fail(noErr);
}

// Adds runs whose bytes are at dataOffset of the media's data reference `refIndex`.
static OSErr AddRun(Media media, SInt64 dataOffset, unsigned long size, TimeValue duration,
                    SampleDescriptionHandle description, long count, short flags,
                    short refIndex, TimeValue* sampleTime) {
    // The description must reach byte 16 because the reference index is written at bytes 14 and
    // 15. The size is the total for the whole run and must split evenly: 4000 bytes over 4 samples
    // gives 1000 each, while 4001 bytes is refused.
    if (!description || GetHandleSize(description) < 16 || count < 1 || duration < 0 ||
        size % unsigned(count) != 0)
        return Fail(paramErr);
    std::vector<UInt8> desc(reinterpret_cast<UInt8*>(*description),
                            reinterpret_cast<UInt8*>(*description) + GetHandleSize(description));
    SInt32 descSize = SInt32(desc.size());
    // The size field and the reference index are set in the private copy before the look-up, so
    // the stored description matches its real length and data reference, and the caller's handle
    // stays untouched.
    std::memcpy(desc.data(), &descSize, 4);
    std::memcpy(desc.data() + 14, &refIndex, 2);
    long d = FindOrAddDescription(media, desc.data(), desc.size());
    // A run keeps its description index in 16 bits, so a larger one would be cut to a wrong
    // description.
    if (d > 0xFFFF) return Fail(invalidSampleDescription);
    SampleRun run{};
    run.offset = dataOffset;
    run.duration = duration;
    run.count = UInt32(count);
    run.size = UInt32(size / unsigned(count));
    run.description = UInt16(d);
    run.flags = UInt16(flags);
    // Must be read before the append: the duration so far is the start time of the new samples.
    // After three samples of 100 units, the next one starts at 300.
    if (sampleTime) *sampleTime = media->samples.Duration();
    media->samples.Append(run);
    return Fail(noErr);
}

// The size covers all samples in the call, not one of them. The unnamed time argument is ignored.
OSErr AddMediaSample2(Media media, const UInt8* data, ByteCount size, TimeValue duration,
                      TimeValue, SampleDescriptionHandle description, ItemCount count,
                      short flags, TimeValue* sampleTime) {
    CHECK_MEDIA(media, invalidMedia);
    std::shared_ptr<dataref::DataStore> store;
    short refIndex = 0;
    // MediaStorage supplies both the store to write to and the index of the data reference it
    // belongs to; AddRun needs that index to tie the description to the right bytes.
    if (OSErr err = MediaStorage(media, &store, &refIndex)) return Fail(err);
    SInt64 offset = 0;
    // The offset reported by the append becomes the run's offset, which is how later reads find
    // these bytes.
    if (OSErr err = store->Append(data, size, &offset)) return Fail(err);
    return AddRun(media, offset, size, duration, description, count, flags, refIndex, sampleTime);
}

// Takes the bytes from inside a handle, starting at inOffset, and leaves the rest to
// AddMediaSample2. The handle is dereferenced only for this call and remains the caller's.
OSErr AddMediaSample(Media media, Handle dataIn, long inOffset, unsigned long size,
                     TimeValue duration, SampleDescriptionHandle description, long count,
                     short flags, TimeValue* sampleTime) {
    CHECK_MEDIA(media, invalidMedia);
    if (!dataIn || inOffset < 0 || Size(inOffset + size) > GetHandleSize(dataIn))
        return Fail(paramErr);
    return AddMediaSample2(media, reinterpret_cast<UInt8*>(*dataIn + inOffset), size, duration, 0,
                           description, ItemCount(count), flags, sampleTime);
}

// Records samples that already exist in a data reference; no bytes are copied or read here.
OSErr AddMediaSampleReference64(Media media, SInt64 dataOffset, unsigned long size,
                                TimeValue duration, SampleDescriptionHandle description,
                                long count, short flags, TimeValue* sampleTime) {
    CHECK_MEDIA(media, invalidMedia);
    if (dataOffset < 0) return Fail(paramErr);
    short refIndex = 1;
    if (description && GetHandleSize(description) >= 16) {
        SInt16 given;
        std::memcpy(&given, *description + 14, 2);
        // A positive index in the caller's description picks the data reference; zero, a negative
        // value or a short description falls back to the first one.
        if (given > 0) refIndex = given;
    }
    if (media->dataRefs.empty()) {
        std::shared_ptr<dataref::DataStore> store;
        // With no data reference at all, MediaStorage provides one and its index replaces whatever
        // the description asked for.
        if (OSErr err = MediaStorage(media, &store, &refIndex)) return Fail(err);
    }
    // Checked after the step above, since that may have changed both the index and the list. The
    // index starts at 1, so it may equal the size.
    if (size_t(refIndex) > media->dataRefs.size()) return Fail(badDataRefIndex);
    return AddRun(media, dataOffset, size, duration, description, count, flags, refIndex,
                  sampleTime);
}

OSErr AddMediaSampleReference(Media media, long dataOffset, unsigned long size,
                              TimeValue duration, SampleDescriptionHandle description, long count,
                              short flags, TimeValue* sampleTime) {
    return AddMediaSampleReference64(media, dataOffset, size, duration, description, count, flags,
                                     sampleTime);
}

// The samples at a time: run, index inside the run and how many are answered.
static OSErr Locate(Media media, TimeValue time, long maxCount, long* run, UInt32* first,
                    UInt32* count) {
    long r = media->samples.RunAtTime(time);
    if (r < 0) return timeNotInMedia;
    const SampleRun& s = media->samples.runs[size_t(r)];
    // Whole samples elapsed since the run's start. In a run starting at 100 with 5 samples of 20
    // units, time 150 gives index 2, leaving at most 3 samples to answer. A zero duration would
    // divide by zero, so it gives index 0.
    UInt32 k = s.duration > 0 ? UInt32((SInt64(time) - s.start) / s.duration) : 0;
    // A maximum of zero or less still answers one sample.
    UInt32 n = UInt32(std::max<long>(1, maxCount));
    *run = r;
    *first = k;
    *count = std::min(n, s.count - k);
    return noErr;
}

// Shared by the look-up calls; each output may be null. The duration is that of one sample, not of
// the whole group.
static void Report(Media media, const SampleRun& s, UInt32 first, UInt32 count,
                   TimeValue* sampleTime, TimeValue* duration, SampleDescriptionHandle description,
                   long* descIndex, long* numberOfSamples, short* flags) {
    if (sampleTime) *sampleTime = TimeValue(s.start + SInt64(first) * s.duration);
    if (duration) *duration = s.duration;
    // Runs store description numbers starting at 1, hence the subtraction.
    CopyDescriptionOut(media->descriptions[s.description - 1], description);
    if (descIndex) *descIndex = s.description;
    if (numberOfSamples) *numberOfSamples = long(count);
    if (flags) *flags = short(s.flags);
}

// Returns up to maxNumberOfSamples samples from a single run, beginning with the one that contains
// the given time; the answer stops at the end of that run.
OSErr GetMediaSample(Media media, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle description, long* sampleDescriptionIndex,
                     long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags) {
    CHECK_MEDIA(media, invalidMedia);
    long r;
    UInt32 first, count;
    if (OSErr err = Locate(media, time, maxNumberOfSamples, &r, &first, &count)) return Fail(err);
    const SampleRun s = media->samples.runs[size_t(r)];
    size_t bytes = size_t(count) * s.size;
    // A positive limit makes an oversized request fail instead of shrinking the number of samples.
    // Zero or less means no limit.
    if (maxSizeToGrow > 0 && bytes > size_t(maxSizeToGrow)) return Fail(paramErr);
    // Without an output handle nothing is read, so a caller can ask for size and timing first.
    if (dataOut) {
        SetHandleSize(dataOut, Size(bytes));
        if (OSErr err = MemError()) return Fail(err);
        if (OSErr err = ReadSampleBytes(media, s, first, count, *dataOut)) return Fail(err);
    }
    if (size) *size = long(bytes);
    // The other outputs are filled in only after the read has succeeded, so on failure they keep
    // the caller's values.
    Report(media, s, first, count, sampleTime, durationPerSample, description,
           sampleDescriptionIndex, numberOfSamples, sampleFlags);
    return Fail(noErr);
}

OSErr GetMediaSampleReference64(Media media, SInt64* dataOffset, long* size, TimeValue time,
                                TimeValue* sampleTime, TimeValue* durationPerSample,
                                SampleDescriptionHandle description, long* sampleDescriptionIndex,
                                long maxNumberOfSamples, long* numberOfSamples,
                                short* sampleFlags) {
    CHECK_MEDIA(media, invalidMedia);
    long r;
    UInt32 first, count;
    if (OSErr err = Locate(media, time, maxNumberOfSamples, &r, &first, &count)) return Fail(err);
    const SampleRun& s = media->samples.runs[size_t(r)];
    // With a run at offset 5000, samples of 200 bytes and index 2, the answer is 5400. Samples of
    // a run lie back to back, so one offset and one size cover them all.
    if (dataOffset) *dataOffset = s.offset + SInt64(first) * s.size;
    if (size) *size = long(count) * long(s.size);
    Report(media, s, first, count, sampleTime, durationPerSample, description,
           sampleDescriptionIndex, numberOfSamples, sampleFlags);
    return Fail(noErr);
}

OSErr GetMediaSampleReference(Media media, long* dataOffset, long* size, TimeValue time,
                              TimeValue* sampleTime, TimeValue* durationPerSample,
                              SampleDescriptionHandle description, long* sampleDescriptionIndex,
                              long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags) {
    SInt64 offset = 0;
    OSErr err = GetMediaSampleReference64(media, &offset, size, time, sampleTime,
                                          durationPerSample, description, sampleDescriptionIndex,
                                          maxNumberOfSamples, numberOfSamples, sampleFlags);
    // The local offset starts at zero and is stored even on failure, so the caller then gets 0
    // along with the error.
    if (dataOffset) *dataOffset = long(offset);
    return err;
}

// Fills one entry per run, from the sample at the given time onwards, until the array is full, the
// table ends or the description changes.
OSErr GetMediaSampleReferences64(Media media, TimeValue time, TimeValue* sampleTime,
                                 SampleDescriptionHandle description, long* sampleDescriptionIndex,
                                 long maxNumberOfEntries, long* actualNumberOfEntries,
                                 SampleReference64Ptr sampleRefs) {
    CHECK_MEDIA(media, invalidMedia);
    if (actualNumberOfEntries) *actualNumberOfEntries = 0;
    if (maxNumberOfEntries < 1 || !sampleRefs) return Fail(paramErr);
    long r;
    UInt32 first, count;
    // Only the run and the index matter here; the count is not used, as the entries are sized in
    // the loop below.
    if (OSErr err = Locate(media, time, 0, &r, &first, &count)) return Fail(err);
    const auto& runs = media->samples.runs;
    const SampleRun& s = runs[size_t(r)];
    // Duration and flags are passed as null because each entry carries its own.
    Report(media, s, first, 1, sampleTime, nullptr, description, sampleDescriptionIndex, nullptr,
           nullptr);
    // Entries never span sample descriptions: the caller gets one description back.
    long n = 0;
    // Only the first entry can begin inside a run; the index is reset to 0 for the following ones.
    // If the time falls on index 4 of a 10-sample run, the first entry has 6 samples and the next
    // run is taken from its start.
    for (size_t i = size_t(r); i < runs.size() && n < maxNumberOfEntries; ++i, first = 0) {
        const SampleRun& run = runs[i];
        if (run.description != s.description) break;
        UInt32 take = run.count - first;
        if (SInt64(take) * run.size > 0xFFFFFFFFll) take = UInt32(0xFFFFFFFFll / run.size);
        sampleRefs[n++] = {run.offset + SInt64(first) * run.size, take * run.size, run.duration,
                           take, short(run.flags)};
    }
    if (actualNumberOfEntries) *actualNumberOfEntries = n;
    return Fail(noErr);
}

void SampleNumToMediaTime(Media media, long sampleNum, TimeValue* mediaTime,
                          TimeValue* sampleDuration) {
    CHECK_MEDIA(media);
    // Negative numbers are raised to 0 before the unsigned cast; the test below then rejects
    // everything under 1.
    long r = media->samples.RunOfSample(UInt32(std::max<long>(0, sampleNum)));
    if (sampleNum < 1 || r < 0) {
        if (mediaTime) *mediaTime = -1;
        if (sampleDuration) *sampleDuration = 0;
        SetError(invalidSampleNum);
        return;
    }
    const SampleRun& s = media->samples.runs[size_t(r)];
    // If a run begins with sample 11 at time 1000 and each sample lasts 50, sample 13 starts at
    // 1000 + 2 * 50 = 1100.
    if (mediaTime) *mediaTime = TimeValue(s.start + SInt64(UInt32(sampleNum) - s.firstSample) * s.duration);
    if (sampleDuration) *sampleDuration = s.duration;
    SetError(noErr);
}

// The reverse of SampleNumToMediaTime: in a run beginning with sample 11 at time 1000, with a
// duration of 50, time 1120 gives sample 13, which starts at 1100.
void MediaTimeToSampleNum(Media media, TimeValue time, long* sampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration) {
    CHECK_MEDIA(media);
    long r = media->samples.RunAtTime(time);
    if (r < 0) {
        // Zero cannot be a real sample number, so it marks a time outside the media; the other
        // outputs are left alone.
        if (sampleNum) *sampleNum = 0;
        SetError(timeNotInMedia);
        return;
    }
    const SampleRun& s = media->samples.runs[size_t(r)];
    UInt32 k = s.duration > 0 ? UInt32((SInt64(time) - s.start) / s.duration) : 0;
    if (sampleNum) *sampleNum = long(s.firstSample + k);
    if (sampleTime) *sampleTime = TimeValue(s.start + SInt64(k) * s.duration);
    if (sampleDuration) *sampleDuration = s.duration;
    SetError(noErr);
}

OSErr GetMediaDataRefCount(Media media, short* count) {
    CHECK_MEDIA(media, invalidMedia);
    if (!count) return Fail(paramErr);
    *count = short(media->dataRefs.size());
    return Fail(noErr);
}

// The returned handle is a new copy that the caller must dispose of; changing it does not affect
// the media. The attributes are reported as 0.
OSErr GetMediaDataRef(Media media, short index, Handle* dataRef, OSType* dataRefType,
                      long* dataRefAttributes) {
    CHECK_MEDIA(media, invalidMedia);
    if (index < 1 || size_t(index) > media->dataRefs.size()) return Fail(paramErr);
    const auto& e = media->dataRefs[size_t(index - 1)];
    if (dataRef) {
        *dataRef = NewHandle(Size(e.ref.size()));
        if (!*dataRef) return Fail(memFullErr);
        if (!e.ref.empty()) std::memcpy(**dataRef, e.ref.data(), e.ref.size());
    }
    if (dataRefType) *dataRefType = e.type;
    if (dataRefAttributes) *dataRefAttributes = 0;
    return Fail(noErr);
}

OSErr AddMediaDataRef(Media media, short* index, Handle dataRef, OSType dataRefType) {
    CHECK_MEDIA(media, invalidMedia);
    if (!dataRef) return Fail(paramErr);
    DataRefEntry e;
    e.ref.assign(reinterpret_cast<UInt8*>(*dataRef),
                 reinterpret_cast<UInt8*>(*dataRef) + GetHandleSize(dataRef));
    e.type = dataRefType;
    media->dataRefs.push_back(std::move(e));
    // Read after the push, the list size is the new entry's number, counted from 1. Equal
    // references are not merged, so adding one twice gives two numbers.
    if (index) *index = short(media->dataRefs.size());
    return Fail(noErr);
}

// Hands out a fresh copy owned by the caller. With no map set the handle has length zero, and the
// call still succeeds.
OSErr GetMediaInputMap(Media media, Handle* inputMap) {
    CHECK_MEDIA(media, invalidMedia);
    if (!inputMap) return Fail(paramErr);
    *inputMap = NewHandle(Size(media->inputMap.size()));
    if (!*inputMap) return Fail(memFullErr);
    if (!media->inputMap.empty()) std::memcpy(**inputMap, media->inputMap.data(), media->inputMap.size());
    return Fail(noErr);
}

OSErr SetMediaInputMap(Media media, Handle inputMap) {
    CHECK_MEDIA(media, invalidMedia);
    // The flag keeps an empty map apart from none: a zero-length handle sets it, a null handle
    // clears it and drops the stored bytes.
    media->hasInputMap = inputMap != nullptr;
    media->inputMap.clear();
    if (inputMap)
        media->inputMap.assign(reinterpret_cast<UInt8*>(*inputMap),
                               reinterpret_cast<UInt8*>(*inputMap) + GetHandleSize(inputMap));
    return Fail(noErr);
}

OSErr MediaGetGraphicsMode(MediaHandler handler, long* graphicsMode, RGBColor* opColor) {
    CHECK_MEDIA(handler, invalidMedia);
    if (graphicsMode) *graphicsMode = handler->graphicsMode;
    if (opColor) *opColor = handler->opColor;
    return Fail(noErr);
}

OSErr MediaSetGraphicsMode(MediaHandler handler, long graphicsMode, const RGBColor* opColor) {
    CHECK_MEDIA(handler, invalidMedia);
    handler->graphicsMode = graphicsMode;
    // A null colour keeps the previous one, while the mode is replaced on each call.
    if (opColor) handler->opColor = *opColor;
    return Fail(noErr);
}

void SetMediaLanguage(Media media, short language) {
    CHECK_MEDIA(media);
    media->language = language;
    SetError(noErr);
}
short GetMediaLanguage(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return media->language;
}
void SetMediaPlayHints(Media media, long flags, long mask) {
    CHECK_MEDIA(media);
    // Only bits in the mask change. With hints 0101, flags 0010 and mask 0011, the result is 0110.
    media->playHints = (media->playHints & ~mask) | (flags & mask);
    SetError(noErr);
}
long GetMediaPlayHints(Media media) {
    CHECK_MEDIA(media, 0);
    SetError(noErr);
    return media->playHints;
}

// The track owns the media, so this is a pointer back to the owner and the caller must not dispose
// of the track on its account.
Track GetMediaTrack(Media media) {
    CHECK_MEDIA(media, nullptr);
    SetError(noErr);
    return media->track;
}
