// The movie toolbox: movies, tracks and media with their own time scales, edit lists,
// sample tables, data references, selections and interesting times.
// Every call records its outcome for GetMoviesError (per thread).
#pragma once

#include "toolbox/MacTypes.h"
#include "toolbox/Matrix.h"

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
typedef MovieRecord* Movie;
typedef TrackRecord* Track;
typedef MediaRecord* Media;
typedef Media MediaHandler;  // the media answers its own handler queries
typedef SInt32 TimeScale;
typedef Handle SampleDescriptionHandle;
typedef Handle QTAtomContainer_Handle;


#pragma pack(push, 2)
struct SampleDescription {
    SInt32 descSize;
    OSType dataFormat;
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
};
struct SoundDescription {
    SInt32 descSize;
    OSType dataFormat;
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version;
    SInt16 revlevel;
    SInt32 vendor;
    SInt16 numChannels;
    SInt16 sampleSize;
    SInt16 compressionID;
    SInt16 packetSize;
    UnsignedFixed sampleRate;
};
#pragma pack(pop)
static_assert(sizeof(SampleDescription) == 16);
static_assert(sizeof(SoundDescription) == 36);
typedef SoundDescription* SoundDescriptionPtr;
typedef SoundDescriptionPtr* SoundDescriptionHandle;

// Byte offsets of the image description fields (86 bytes, host order in memory); the
// record type itself belongs to the image compression interface.
namespace vardo::qt::imagedesc {
inline constexpr int kSize = 86;
inline constexpr int kVendor = 20, kTemporalQuality = 24, kSpatialQuality = 28, kWidth = 32,
                     kHeight = 34, kHRes = 36, kVRes = 40, kDataSize = 44, kFrameCount = 48,
                     kName = 50, kDepth = 82, kClutID = 84;
} // namespace vardo::qt::imagedesc

typedef OSErr (*MovieProgressProcPtr)(Movie theMovie, short message, short whatOperation,
                                      Fixed percentDone, long refcon);
typedef MovieProgressProcPtr MovieProgressUPP;
inline MovieProgressUPP NewMovieProgressUPP(MovieProgressProcPtr p) { return p; }
inline void DisposeMovieProgressUPP(MovieProgressUPP) {}

enum : short { movieProgressOpen = 0, movieProgressUpdatePercent = 1, movieProgressClose = 2 };
enum : short { progressOpFlatten = 1, progressOpExportMovie = 12 };

inline constexpr OSType VideoMediaType = 'vide';
inline constexpr OSType SoundMediaType = 'soun';
inline constexpr OSType TextMediaType = 'text';
inline constexpr OSType TweenMediaType = 'twen';
inline constexpr OSType VisualMediaCharacteristic = 'eyes';
inline constexpr OSType AudioMediaCharacteristic = 'ears';
inline constexpr OSType kCharacteristicIsAnMpegTrack = 'mpeg';
inline constexpr OSType kTrackReferenceModifier = 'ssrc';
inline constexpr OSType HandleDataHandlerSubType = 'hndl';
inline constexpr OSType URLDataHandlerSubType = 'url ';

enum : long {
    movieTrackMediaType = 1 << 0,
    movieTrackCharacteristic = 1 << 1,
    movieTrackEnabledOnly = 1 << 2,
};
enum : short {
    nextTimeMediaSample = 1 << 0,
    nextTimeMediaEdit = 1 << 1,
    nextTimeTrackEdit = 1 << 2,
    nextTimeSyncSample = 1 << 3,
    nextTimeStep = 1 << 4,
    nextTimeEdgeOK = 1 << 14,
    nextTimeIgnoreActiveSegment = short(1 << 15),
};
enum : short { mediaSampleNotSync = 1 };
enum : long { newMovieActive = 1 };
enum : long {
    createMovieFileDeleteCurFile = long(0x80000000u),
    createMovieFileDontCreateMovie = 1L << 29,
    createMovieFileDontOpenFile = 1L << 30,
    createMovieFileDontCreateResFile = 1L << 28,
};
enum : long { flattenAddMovieToDataFork = 1, flattenForceMovieResourceBeforeMovieData = 1 << 2 };
enum : short { movieInDataForkResID = -1 };
enum : long { kQTAllowOpeningStillImagesAsMovies = 2 };
enum : long { hintsHighQuality = 1 << 8, hintsDeinterlaceFields = 1 << 26 };

// --- errors and start-up
OSErr EnterMovies();
void ExitMovies();
OSErr GetMoviesError();
OSErr GetMoviesStickyError();
void ClearMoviesStickyError();

// --- movies
Movie NewMovie(long flags);
void DisposeMovie(Movie movie);
TimeScale GetMovieTimeScale(Movie movie);
void SetMovieTimeScale(Movie movie, TimeScale scale);
TimeValue GetMovieDuration(Movie movie);
TimeValue GetMovieTime(Movie movie, void* currentTimeRecordOrNull);
void SetMovieTimeValue(Movie movie, TimeValue t);
Fixed GetMovieRate(Movie movie);
void SetMovieRate(Movie movie, Fixed rate);
Fixed GetMoviePreferredRate(Movie movie);
void SetMoviePreferredRate(Movie movie, Fixed rate);
OSErr PrerollMovie(Movie movie, TimeValue time, Fixed rate);
short GetMovieVolume(Movie movie);
void SetMovieVolume(Movie movie, short volume);
short GetMoviePreferredVolume(Movie movie);
void GetMovieMatrix(Movie movie, MatrixRecord* matrix);
void SetMovieMatrix(Movie movie, const MatrixRecord* matrix);
void GetMovieSelection(Movie movie, TimeValue* start, TimeValue* duration);
void SetMovieSelection(Movie movie, TimeValue start, TimeValue duration);
void ClearMovieSelection(Movie movie);
void SetMoviePlayHints(Movie movie, long flags, long mask);
long GetMoviePlayHints(Movie movie);
void SetMovieActive(Movie movie, Boolean active);
Boolean GetMovieActive(Movie movie);
void SetMovieProgressProc(Movie movie, MovieProgressUPP proc, long refcon);
void GetMovieProgressProc(Movie movie, MovieProgressUPP* proc, long* refcon);
OSErr SetMovieDefaultDataRef(Movie movie, Handle dataRef, OSType dataRefType);
OSErr GetMovieDefaultDataRef(Movie movie, Handle* dataRef, OSType* dataRefType);
void CopyMovieSettings(Movie source, Movie destination);
long GetMovieTrackCount(Movie movie);
Track GetMovieIndTrack(Movie movie, long index);
Track GetMovieIndTrackType(Movie movie, long index, OSType typeOrCharacteristic, long flags);
Track GetMovieTrack(Movie movie, long trackID);

// --- tracks
Track NewMovieTrack(Movie movie, Fixed width, Fixed height, short volume);
void DisposeMovieTrack(Track track);
Movie GetTrackMovie(Track track);
Media GetTrackMedia(Track track);
Track GetMediaTrack(Media media);
long GetTrackID(Track track);
Boolean GetTrackEnabled(Track track);
void SetTrackEnabled(Track track, Boolean enabled);
TimeValue GetTrackDuration(Track track);
TimeValue GetTrackOffset(Track track);
void SetTrackOffset(Track track, TimeValue offset);
short GetTrackLayer(Track track);
void SetTrackLayer(Track track, short layer);
void GetTrackMatrix(Track track, MatrixRecord* matrix);
void SetTrackMatrix(Track track, const MatrixRecord* matrix);
void GetTrackDimensions(Track track, Fixed* width, Fixed* height);
void SetTrackDimensions(Track track, Fixed width, Fixed height);
short GetTrackVolume(Track track);
void SetTrackVolume(Track track, short volume);
// Track clip regions are kept as the bytes of the region handle given.
Handle GetTrackClipRgnData(Track track);
void SetTrackClipRgnData(Track track, Handle region);
OSErr AddTrackReference(Track track, Track referenced, OSType refType, long* addedIndex);
long GetTrackReferenceCount(Track track, OSType refType);
Track GetTrackReference(Track track, OSType refType, long index);
OSErr DeleteTrackReference(Track track, OSType refType, long index);
void CopyTrackSettings(Track source, Track destination);
void GetTrackNextInterestingTime(Track track, short flags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);
TimeValue TrackTimeToMediaTime(TimeValue value, Track track);
long GetTrackEditCount(Track track);

// --- media
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType);
void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName,
                                OSType* creatorManufacturer);
MediaHandler GetMediaHandler(Media media);
OSErr MediaHasCharacteristic(MediaHandler handler, OSType characteristic, Boolean* hasIt);
Boolean MediaHasCharacteristicBool(Media media, OSType characteristic);
TimeScale GetMediaTimeScale(Media media);
void SetMediaTimeScale(Media media, TimeScale scale);
TimeValue GetMediaDuration(Media media);
long GetMediaSampleCount(Media media);
long GetMediaSampleDescriptionCount(Media media);
void GetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description);
OSErr SetMediaSampleDescription(Media media, long index, SampleDescriptionHandle description);
OSErr BeginMediaEdits(Media media);
OSErr EndMediaEdits(Media media);
OSErr AddMediaSample(Media media, Handle dataIn, long inOffset, unsigned long size,
                     TimeValue durationPerSample, SampleDescriptionHandle description,
                     long numberOfSamples, short sampleFlags, TimeValue* sampleTime);
OSErr AddMediaSample2(Media media, const UInt8* data, ByteCount size,
                      TimeValue durationPerSample, TimeValue decodeOffset,
                      SampleDescriptionHandle description, ItemCount numberOfSamples,
                      short sampleFlags, TimeValue* sampleTime);
OSErr AddMediaSampleReference(Media media, long dataOffset, unsigned long size,
                              TimeValue durationPerSample, SampleDescriptionHandle description,
                              long numberOfSamples, short sampleFlags, TimeValue* sampleTime);
OSErr AddMediaSampleReference64(Media media, SInt64 dataOffset, unsigned long size,
                                TimeValue durationPerSample, SampleDescriptionHandle description,
                                long numberOfSamples, short sampleFlags, TimeValue* sampleTime);
OSErr GetMediaSample(Media media, Handle dataOut, long maxSizeToGrow, long* size, TimeValue time,
                     TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle description, long* sampleDescriptionIndex,
                     long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags);
OSErr GetMediaSampleReference(Media media, long* dataOffset, long* size, TimeValue time,
                              TimeValue* sampleTime, TimeValue* durationPerSample,
                              SampleDescriptionHandle description, long* sampleDescriptionIndex,
                              long maxNumberOfSamples, long* numberOfSamples, short* sampleFlags);
OSErr GetMediaSampleReference64(Media media, SInt64* dataOffset, long* size, TimeValue time,
                                TimeValue* sampleTime, TimeValue* durationPerSample,
                                SampleDescriptionHandle description, long* sampleDescriptionIndex,
                                long maxNumberOfSamples, long* numberOfSamples,
                                short* sampleFlags);
// One stretch of equal samples whose bytes follow each other in the media's data.
struct SampleReference64Record {
    SInt64 dataOffset;
    UInt32 dataSize;  // of all its samples
    TimeValue durationPerSample;
    UInt32 numberOfSamples;
    short sampleFlags;
};
typedef SampleReference64Record* SampleReference64Ptr;
// The references of the samples from the one holding `time` on, at most
// maxNumberOfEntries of them.
OSErr GetMediaSampleReferences64(Media media, TimeValue time, TimeValue* sampleTime,
                                 SampleDescriptionHandle description, long* sampleDescriptionIndex,
                                 long maxNumberOfEntries, long* actualNumberOfEntries,
                                 SampleReference64Ptr sampleRefs);
void SampleNumToMediaTime(Media media, long sampleNum, TimeValue* mediaTime,
                          TimeValue* sampleDuration);
void MediaTimeToSampleNum(Media media, TimeValue time, long* sampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration);
void GetMediaNextInterestingTime(Media media, short flags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);
OSErr GetMediaDataRefCount(Media media, short* count);
OSErr GetMediaDataRef(Media media, short index, Handle* dataRef, OSType* dataRefType,
                      long* dataRefAttributes);
OSErr AddMediaDataRef(Media media, short* index, Handle dataRef, OSType dataRefType);
OSErr GetMediaInputMap(Media media, Handle* inputMap);
OSErr SetMediaInputMap(Media media, Handle inputMap);
OSErr MediaGetGraphicsMode(MediaHandler handler, long* graphicsMode, RGBColor* opColor);
OSErr MediaSetGraphicsMode(MediaHandler handler, long graphicsMode, const RGBColor* opColor);
void SetMediaLanguage(Media media, short language);
short GetMediaLanguage(Media media);
void SetMediaPlayHints(Media media, long flags, long mask);
long GetMediaPlayHints(Media media);

// --- edits and segments
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate);
OSErr InsertTrackSegment(Track source, Track destination, TimeValue sourceIn,
                         TimeValue sourceDuration, TimeValue destinationIn);
OSErr InsertEmptyTrackSegment(Track track, TimeValue destinationIn, TimeValue duration);
OSErr DeleteTrackSegment(Track track, TimeValue start, TimeValue duration);
OSErr InsertMovieSegment(Movie source, Movie destination, TimeValue sourceIn,
                         TimeValue sourceDuration, TimeValue destinationIn);
OSErr InsertEmptyMovieSegment(Movie movie, TimeValue destinationIn, TimeValue duration);
OSErr DeleteMovieSegment(Movie movie, TimeValue start, TimeValue duration);
void AddMovieSelection(Movie destination, Movie source);

// --- interesting times
void GetMovieNextInterestingTime(Movie movie, short flags, short numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);
