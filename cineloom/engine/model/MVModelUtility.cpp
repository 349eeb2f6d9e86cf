/*
 * Answers questions about QuickTime movies and applies a few changes to their tracks. A movie
 * query hands a lambda to ForEachTrack, which passes it the tracks whose media has the wanted
 * characteristic; queries about formats, depths or sound then go on to ForEachDescription for the
 * media's sample descriptions. The lambda gathers its result in local variables of the calling
 * method, so nothing is kept from one call to the next. Some queries look at enabled tracks only
 * and others at disabled ones too, which the flag given to ForEachTrack decides. The preference
 * getters read gPreferencesModel at each call and use built-in defaults while it is null.
 */
#include "cineloom/engine/model/MVModelUtility.h"

#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/Processes.h"
#include "toolbox/Gestalt.h"
#include "toolbox/MacMemory.h"
#include "toolbox/PascalString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each sample description of a media, in a handle the caller does not keep.
template <typename F>
void ForEachDescription(Media media, F&& f) {
    long n = GetMediaSampleDescriptionCount(media);
    // One handle serves the whole walk and is refilled for each description. A callback must
    // therefore copy what it wants to keep, and must neither dispose of the handle nor hold on to
    // a pointer into it.
    Handle h = NewHandle(0);
    if (!h)
        return;
    // QuickTime numbers sample descriptions from one, so the loop runs up to and including n.
    for (long i = 1; i <= n; ++i) {
        GetMediaSampleDescription(media, i, h);
        // A callback may read any field of the common SampleDescription header without a check,
        // because shorter handles are passed over here. Fields beyond that header need their own
        // size test, as in DescDepth and ReadSound.
        if (GetHandleSize(h) >= Size(sizeof(SampleDescription)))
            f(h);
    }
    DisposeHandle(h);
}

// Calls f for each track whose media has the characteristic, in index order. f returns true to go
// on and false to end the walk. The count is taken once at the start, so f must not add or remove
// tracks.
template <typename F>
void ForEachTrack(Movie movie, OSType characteristic, bool enabledOnly, F&& f) {
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (!t || (enabledOnly && !GetTrackEnabled(t)))
            continue;
        Media m = GetTrackMedia(t);
        if (m && MediaHasCharacteristicBool(m, characteristic))
            if (!f(t, m))
                return;
    }
}

OSType MediaType(Media media) {
    // Zero stands for no type; GetAVCodecType relies on this when it uses zero as its mark for
    // nothing seen yet.
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    return type;
}

// Thousandths of a frame per second.
long InternalRate(long count, TimeScale scale, TimeValue duration) {
    // An empty media has no rate, and the test also keeps the division below from dividing by
    // zero.
    if (count == 0 || duration == 0)
        return 0;
    // The product is formed in doubles because count times scale can pass the 32-bit range. The
    // result is cut, not rounded: 300 samples lasting 6000 units at 600 units a second give 30000,
    // and 30000 samples lasting 1001 seconds give 29970.
    return long(double(count) * double(scale) / double(duration) * 1000.0);
}

// Turns thousandths into 16.16 fixed point, rounded to the nearest step: 30000 becomes 30 times
// 65536, or 1966080, and 29970 becomes 1964114.
Fixed RateToFixed(long internal) { return Fixed(std::lround(internal / 1000.0 * 65536.0)); }

SInt16 DescDepth(Handle h) {
    // The depth takes two bytes at kDepth, so a description that ends before them reports a depth
    // of zero.
    if (GetHandleSize(h) < vardo::qt::imagedesc::kDepth + 2)
        return 0;
    SInt16 d;
    // Copying the bytes avoids reading a 16-bit value through a pointer that may not be aligned
    // for it.
    std::memcpy(&d, *h + vardo::qt::imagedesc::kDepth, 2);
    return d;
}

void SetPascal(Str255 out, const char* text) {
    // A Pascal string keeps its length in one byte, so longer text is cut to 255 characters. No
    // ending zero is written.
    size_t n = std::min<size_t>(std::strlen(text), 255);
    out[0] = UInt8(n);
    std::memcpy(out + 1, text, n);
}

} // namespace

// ---- files and component types

OSErr MVModelUtility::FSRefToFSSpec(FSRef* folder, CFStringRef name, FSSpec* spec) {
    // A null name and an empty one are treated alike and give error 1001; running out of memory
    // gives 1005.
    CFIndex length = name ? CFStringGetLength(name) : 0;
    if (length == 0)
        return 1001;
    // UniChar is two bytes wide, so a name of 10 characters needs 20 bytes.
    Ptr buffer = NewPtr(Size(2 * length));
    if (!buffer)
        return 1005;
    auto* chars = reinterpret_cast<UniChar*>(buffer);
    CFStringGetCharacters(name, CFRangeMake(0, length), chars);
    FSRef ref;
    OSErr err = FSMakeFSRefUnicode(folder, UniCharCount(length), chars, kCFStringEncodingMacRoman, &ref);
    if (err == noErr) {
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
    } else {
        // A file system specification of a file not there yet is had by making the file and
        // deleting it again.
        FSRef made;
        // This path is taken on whatever error the lookup gave, not only for a missing file. The
        // spec is filled by the create call itself, so it is still there after the file is
        // deleted. When creating or deleting fails, that error is what the caller gets.
        err = FSCreateFileUnicode(folder, UniCharCount(length), chars, kFSCatInfoNone, nullptr,
                                  &made, spec);
        if (err == noErr)
            err = FSDeleteObject(&made);
    }
    DisposePtr(buffer);
    return err;
}

OSType MVModelUtility::GetExportFileType(ComponentInstance, OSType subtype) {
    // The answer depends on the subtype alone. Three subtypes are mapped to another file type, and
    // the rest serve as their own file type.
    switch (subtype) {
    case 'm2PS': return '    ';
    case 'MJAV': return 'VfW ';
    case 'm4AS': return 'ASF_';
    default: return subtype;
    }
}

void MVModelUtility::GenerateUID(ConstStr255Param prefix, ConstStr255Param suffix, Str255 result) {
    char number[64];
    ProcessSerialNumber psn;
    if (GetCurrentProcess(&psn) == noErr) {
        // The two halves of the serial number are joined as decimal digits with nothing between
        // them, so 0 and 131073 give 0131073. This part belongs to the process and not to the
        // call, so within one run only the prefix and suffix vary the result.
        std::snprintf(number, sizeof number, "%lu%lu", (unsigned long)psn.highLongOfPSN,
                      (unsigned long)psn.lowLongOfPSN);
    } else {
        unsigned long now = 0;
        GetDateTime(&now);
        std::snprintf(number, sizeof number, "%lu", now);
    }
    // Byte 0 of a Pascal string is its length, so the text starts at byte 1 and has no ending zero
    // to rely on.
    std::string s(reinterpret_cast<const char*>(prefix + 1), prefix[0]);
    s += number;
    s.append(reinterpret_cast<const char*>(suffix + 1), suffix[0]);
    // When the joined text is longer than 255 bytes, SetPascal drops the end, so the suffix is the
    // first part to be lost.
    SetPascal(result, s.c_str());
}

// ---- settings

long MVModelUtility::GetQuickTimeVersion() {
    SInt32 version = 0;
    // Zero means that the version could not be read, so a comparison with a minimum version fails
    // in that case.
    if (Gestalt('qtim', &version) != noErr)
        return 0;
    return version;
}

void MVModelUtility::GetPreviewSize(long* width, long* height) {
    *width = gPreferencesModel ? gPreferencesModel->fWorkFileWidth : 320;
    *height = gPreferencesModel ? gPreferencesModel->fWorkFileHeight : 240;
}

bool MVModelUtility::GetFixedRatioStat() {
    return gPreferencesModel ? gPreferencesModel->fFixedRatio : true;
}

bool MVModelUtility::GetWorkFileAutoSizingStat() {
    return gPreferencesModel ? gPreferencesModel->fWorkFileAutoSizing : true;
}

double MVModelUtility::GetDefaultImageDuration() {
    // With no preferences a still lasts 5 seconds. A preference of 120 seconds is held to 99.5.
    double d = gPreferencesModel ? gPreferencesModel->fDefaultImageDuration : 5.0;
    // A still-image movie is never longer than this, so neither is a still's full length.
    return std::min(d, kStillImageMovieSeconds);
}

// ---- geometry

void MVModelUtility::CalAreaPosition(double areaWidth, double areaHeight, double width,
                                     double height, double* x, double* y) {
    *x = std::max(*x, 0.0);
    *y = std::max(*y, 0.0);
    // The far edge is tested after the near one and so has the last word. In an area 640 wide, an
    // item 200 wide at 500 moves to 440, while an item 800 wide ends at -160, with its right edge
    // on the area's edge.
    if (*x + width > areaWidth)
        *x = areaWidth - width;
    if (*y + height > areaHeight)
        *y = areaHeight - height;
}

void MVModelUtility::GetMovieSize(Movie movie, int* width, int* height) {
    Rect box;
    GetMovieBox(movie, &box);
    MatrixRecord m, inverse;
    GetMovieMatrix(movie, &m);
    // The movie box is the size after the movie matrix has been applied, so the inverse leads back
    // to the size before it. A box of 640 by 480 under a matrix that doubles both sides gives 320
    // by 240.
    const MatrixRecord& use = InverseMatrix(&m, &inverse) ? inverse : m;
    // A Point holds the vertical value first, so the second corner is height and then width. Only
    // the difference of the two corners is used, so any shift in the matrix cancels out, and the
    // absolute value covers a mirrored movie.
    Point corners[2] = {{0, 0}, {SInt16(box.bottom - box.top), SInt16(box.right - box.left)}};
    TransformPoints(&use, corners, 2);
    *width = std::abs(corners[1].h - corners[0].h);
    *height = std::abs(corners[1].v - corners[0].v);
}

// ---- tracks and media

bool MVModelUtility::HasVisualMedia(Movie movie) {
    bool found = false;
    // One enabled track settles the answer, so the lambda ends the walk at the first call.
    // HasAudioMedia works the same way.
    ForEachTrack(movie, VisualMediaCharacteristic, true, [&](Track, Media) {
        found = true;
        return false;
    });
    return found;
}

bool MVModelUtility::HasAudioMedia(Movie movie) {
    bool found = false;
    ForEachTrack(movie, AudioMediaCharacteristic, true, [&](Track, Media) {
        found = true;
        return false;
    });
    return found;
}

bool MVModelUtility::HasASFMedia(Movie movie) {
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (t && GetTrackEnabled(t)) {
            // The test is on the media type and not on a characteristic, so one walk of its own
            // covers both the audio and the video type.
            OSType type = MediaType(GetTrackMedia(t));
            if (type == 'aASF' || type == 'vASF')
                return true;
        }
    }
    return false;
}

namespace {

// Tells whether some sample description of a visual track passes the test. Disabled tracks count
// here, unlike in HasVisualMedia, and the formats of tracks without the visual characteristic are
// not looked at.
bool PictureFormatPasses(Movie movie, bool (*test)(OSType)) {
    bool found = false;
    ForEachTrack(movie, VisualMediaCharacteristic, false, [&](Track, Media m) {
        ForEachDescription(m, [&](Handle h) {
            if (test(reinterpret_cast<SampleDescription*>(*h)->dataFormat))
                found = true;
        });
        // ForEachDescription cannot be stopped early, so the current media is read to its end and
        // only the walk over further tracks is cut short.
        return !found;
    });
    return found;
}

} // namespace

bool MVModelUtility::HasDVMedia(Movie movie) { return PictureFormatPasses(movie, &IsDVFormat); }

bool MVModelUtility::HasMPEG2PSMedia(Movie movie) {
    return PictureFormatPasses(movie, &IsMPEG2PSFormat);
}

bool MVModelUtility::IsDVFormat(OSType f) {
    return f == 'dvc ' || f == 'dvcp' || f == 'dvpp' || f == 'dv5n' || f == 'dv5p' ||
           f == 'dv1n' || f == 'dv1p';
}

bool MVModelUtility::IsMPEG2PSFormat(OSType f) { return f == 'm2AS' || f == 'm2VS'; }

void MVModelUtility::SetVisualTrackEnabled(Movie movie, bool enabled) {
    std::vector<Track> tracks;
    ForEachTrack(movie, VisualMediaCharacteristic, true, [&](Track t, Media) {
        tracks.push_back(t);
        return true;
    });
    for (Track t : tracks)
        SetTrackEnabled(t, enabled);
}

void MVModelUtility::SetAudioTrackEnabled(Movie movie, bool enabled) {
    std::vector<Track> tracks;
    ForEachTrack(movie, AudioMediaCharacteristic, true, [&](Track t, Media) {
        tracks.push_back(t);
        return true;
    });
    for (Track t : tracks)
        SetTrackEnabled(t, enabled);
}

void MVModelUtility::SetAudioTrackDispose(Movie movie) {
    // The tracks are collected first because disposing of one moves the later ones down an index.
    // Disposing inside the walk would make it step over the track after each one removed. Disabled
    // audio tracks are removed as well.
    std::vector<Track> tracks;
    ForEachTrack(movie, AudioMediaCharacteristic, false, [&](Track t, Media) {
        tracks.push_back(t);
        return true;
    });
    for (Track t : tracks)
        DisposeMovieTrack(t);
}

MVMAudioType MVModelUtility::GetAudioMediaType(Movie movie) {
    MVMAudioType result = kMVMAudioTypeNone;
    OSType previous = 0;
    ForEachTrack(movie, AudioMediaCharacteristic, true, [&](Track, Media m) {
        OSType type = MediaType(m);
        // The first track sets the result and each later one only has to agree with its
        // predecessor. Two 'soun' tracks stay kMVMAudioTypeSound, while 'soun' with 'aASF' gives
        // kMVMAudioTypeOther. Once tracks have disagreed, no branch leads back to a single type.
        if (result == kMVMAudioTypeNone) {
            result = type == 'soun'   ? kMVMAudioTypeSound
                     : type == 'aASF' ? kMVMAudioTypeASF
                     : type == 'm2AS' ? kMVMAudioTypeMPEG2PS
                                      : kMVMAudioTypeOther;
        } else if (type != previous) {
            result = kMVMAudioTypeOther;
        }
        previous = type;
        return true;
    });
    return result;
}

OSType MVModelUtility::GetAVCodecType(Movie movie, OSType characteristic) {
    OSType shared = 0;
    bool differ = false;
    ForEachTrack(movie, characteristic, true, [&](Track, Media m) {
        OSType type = MediaType(m);
        if (shared == 0)
            shared = type;
        else if (type != shared)
            differ = true;
        // A single disagreement already fixes the answer at zero, so the remaining tracks need not
        // be read.
        return !differ;
    });
    return differ ? 0 : shared;
}

OSType MVModelUtility::GetAVDataFormat(Movie movie, OSType characteristic) {
    OSType format = 0;
    ForEachTrack(movie, characteristic, true, [&](Track, Media m) {
        ForEachDescription(m, [&](Handle h) {
            OSType f = reinterpret_cast<SampleDescription*>(*h)->dataFormat;
            // The first format that is not zero wins; what later descriptions and tracks hold has
            // no effect.
            if (format == 0)
                format = f;
        });
        return format == 0;
    });
    return format;
}

double MVModelUtility::GetMovieDurationSec(Movie movie) {
    TimeScale scale = GetMovieTimeScale(movie);
    // A time scale of zero would divide by zero, so it reads as no length. At 600 units a second,
    // a duration of 59700 gives 99.5.
    return scale == 0 ? 0.0 : double(GetMovieDuration(movie)) / scale;
}

namespace {

double LongestTrackSec(Movie movie, OSType characteristic) {
    TimeScale scale = GetMovieTimeScale(movie);
    if (scale == 0)
        return 0.0;
    TimeValue longest = 0;
    ForEachTrack(movie, characteristic, false, [&](Track t, Media) {
        // GetTrackDuration counts in the movie's time scale and not the media's, which is why the
        // result is divided by the movie's scale. Disabled tracks take part.
        longest = std::max(longest, GetTrackDuration(t));
        return true;
    });
    return double(longest) / scale;
}

} // namespace

double MVModelUtility::GetVisualDurationSec(Movie movie) {
    return LongestTrackSec(movie, VisualMediaCharacteristic);
}

double MVModelUtility::GetAudioDurationSec(Movie movie) {
    return LongestTrackSec(movie, AudioMediaCharacteristic);
}

void MVModelUtility::GetMovieFrameRate(Movie movie, long* rate, long* averageRate) {
    long highest = 0, sum = 0, n = 0;
    ForEachTrack(movie, VisualMediaCharacteristic, true, [&](Track, Media m) {
        long count = GetMediaSampleCount(m);
        TimeValue duration = GetMediaDuration(m);
        // Empty medias are left out of both figures, so they do not pull the average down.
        if (count > 0 && duration > 0) {
            long r = InternalRate(count, GetMediaTimeScale(m), duration);
            highest = std::max(highest, r);
            // The average is taken per track and is not weighted by length: tracks at 30000 and
            // 15000 give a highest rate of 30 and an average of 22.5, each returned in fixed
            // point.
            sum += r;
            ++n;
        }
        return true;
    });
    if (rate)
        *rate = RateToFixed(highest);
    if (averageRate)
        *averageRate = n ? RateToFixed(sum / n) : 0;
}

void MVModelUtility::GetVisualSampleDescription(Movie movie, int* depth, unsigned long* format) {
    int deepest = 0;
    unsigned long lastFormat = 0;
    ForEachTrack(movie, VisualMediaCharacteristic, false, [&](Track, Media m) {
        bool firstOfTrack = true;
        ForEachDescription(m, [&](Handle h) {
            // The depth is the greatest over all visual tracks, disabled ones included, while the
            // format is the first description of the last track that has one. The two results may
            // therefore come from different tracks.
            deepest = std::max<int>(deepest, DescDepth(h));
            if (firstOfTrack)
                lastFormat = reinterpret_cast<SampleDescription*>(*h)->dataFormat;
            firstOfTrack = false;
        });
        return true;
    });
    if (depth)
        *depth = deepest;
    if (format)
        *format = lastFormat;
}

void MVModelUtility::GetVisualMultiProperty(Movie movie, bool* multiple, long* frameRate,
                                            int* depth, unsigned long* format) {
    // Each property is compared with the first value met, and each has its own flag, so a movie
    // may differ in rate while depth and format are still reported.
    bool ratesDiffer = false, depthsDiffer = false, formatsDiffer = false;
    bool haveRate = false, haveDesc = false;
    long firstRate = 0;
    int firstDepth = 0;
    OSType firstFormat = 0;
    ForEachTrack(movie, VisualMediaCharacteristic, true, [&](Track, Media m) {
        if (!ratesDiffer) {
            long count = GetMediaSampleCount(m);
            TimeValue duration = GetMediaDuration(m);
            if (MediaType(m) == 'vASF') {
                // The last three samples of an ASF stream are not pictures of the clip.
                for (int k = 0; k < 3 && count > 0; ++k) {
                    TimeValue t = 0, d = 0;
                    // Sample numbers start at one, so the count is also the number of the last
                    // sample. Each pass takes that sample off both the count and the duration, so
                    // 303 samples leave 300 and the time of those 300.
                    SampleNumToMediaTime(m, count, &t, &d);
                    --count;
                    duration -= d;
                }
            }
            // A media with nothing left to measure is skipped, so it neither sets the first rate
            // nor counts as a difference.
            if (count != 0 && duration != 0) {
                long r = InternalRate(count, GetMediaTimeScale(m), duration);
                if (!haveRate) {
                    firstRate = r;
                    haveRate = true;
                } else if (r != firstRate) {
                    ratesDiffer = true;
                }
            }
        }
        if (!depthsDiffer || !formatsDiffer) {
            ForEachDescription(m, [&](Handle h) {
                int d = DescDepth(h);
                OSType f = reinterpret_cast<SampleDescription*>(*h)->dataFormat;
                if (!haveDesc) {
                    firstDepth = d;
                    firstFormat = f;
                    haveDesc = true;
                    // This leaves the lambda for the first description only; the walk goes on with
                    // the next one.
                    return;
                }
                if (d != firstDepth)
                    depthsDiffer = true;
                if (f != firstFormat)
                    formatsDiffer = true;
            });
        }
        // Further tracks can change nothing once all three properties differ. Until then the walk
        // must go on, even when one or two are settled.
        return !(ratesDiffer && depthsDiffer && formatsDiffer);
    });
    if (multiple)
        *multiple = ratesDiffer || depthsDiffer || formatsDiffer;
    // A zero here means either mixed rates or no rate found; the multiple flag tells whether any
    // property is mixed. Depth and format follow the same pattern.
    if (frameRate)
        *frameRate = ratesDiffer ? 0 : RateToFixed(firstRate);
    if (depth)
        *depth = depthsDiffer ? 0 : firstDepth;
    if (format)
        *format = formatsDiffer ? 0 : firstFormat;
}

namespace {

struct SoundFacts {
    int channels, size, rate;
    OSType format;
};

SoundFacts ReadSound(Handle h) {
    SoundFacts s = {0, 0, 0, 0};
    // A description too short to be a sound description reads as all zeros, and it still takes
    // part in the callers' comparisons.
    if (GetHandleSize(h) < Size(sizeof(SoundDescription)))
        return s;
    SoundDescription d;
    std::memcpy(&d, *h, sizeof d);
    s.channels = d.numChannels;
    s.size = d.sampleSize;
    // The rate is 16.16 fixed point, and the shift keeps the whole hertz: 0x56220000 gives 22050.
    s.rate = int(d.sampleRate >> 16);
    s.format = d.dataFormat;
    return s;
}

} // namespace

void MVModelUtility::GetAudioSampleDescription(Movie movie, int* channels, int* sampleSize,
                                               int* sampleRate, unsigned long* format) {
    SoundFacts most = {0, 0, 0, 0};
    OSType lastFormat = 0;
    ForEachTrack(movie, AudioMediaCharacteristic, false, [&](Track, Media m) {
        bool firstOfTrack = true;
        ForEachDescription(m, [&](Handle h) {
            SoundFacts s = ReadSound(h);
            // Each maximum is taken by itself, so the set may match no single track: stereo at
            // 22050 and mono at 44100 are reported as 2 channels at 44100.
            most.channels = std::max(most.channels, s.channels);
            most.size = std::max(most.size, s.size);
            most.rate = std::max(most.rate, s.rate);
            if (firstOfTrack)
                lastFormat = s.format;
            firstOfTrack = false;
        });
        return true;
    });
    if (channels)
        *channels = most.channels;
    if (sampleSize)
        *sampleSize = most.size;
    if (sampleRate)
        *sampleRate = most.rate;
    if (format)
        *format = lastFormat;
}

void MVModelUtility::GetAudioMultiProperty(Movie movie, bool* multiple, int* channels,
                                           int* sampleSize, int* sampleRate,
                                           unsigned long* format) {
    bool have = false, dc = false, ds = false, dr = false, df = false;
    SoundFacts first = {0, 0, 0, 0};
    ForEachTrack(movie, AudioMediaCharacteristic, true, [&](Track, Media m) {
        ForEachDescription(m, [&](Handle h) {
            SoundFacts s = ReadSound(h);
            if (!have) {
                first = s;
                have = true;
                return;
            }
            // The flags are only ever set, so one differing description anywhere marks its
            // property for the whole movie.
            dc |= s.channels != first.channels;
            ds |= s.size != first.size;
            dr |= s.rate != first.rate;
            df |= s.format != first.format;
        });
        return true;
    });
    if (multiple)
        *multiple = dc || ds || dr || df;
    if (channels)
        *channels = dc ? 0 : first.channels;
    if (sampleSize)
        *sampleSize = ds ? 0 : first.size;
    if (sampleRate)
        *sampleRate = dr ? 0 : first.rate;
    if (format)
        *format = df ? 0 : first.format;
}

short MVModelUtility::GetAudioVolume(Movie movie) {
    short loudest = 0;
    bool any = false;
    ForEachTrack(movie, AudioMediaCharacteristic, false, [&](Track t, Media) {
        short v = GetTrackVolume(t);
        // Track volumes are signed, and a negative one is silent. The first track is taken as it
        // stands, since a start value of zero would hide that all tracks are negative. Zero is
        // returned when there is no audio track.
        loudest = any ? std::max(loudest, v) : v;
        any = true;
        return true;
    });
    return loudest;
}

void MVModelUtility::SetAudioVolume(Movie movie, short volume) {
    ForEachTrack(movie, AudioMediaCharacteristic, false, [&](Track t, Media) {
        SetTrackVolume(t, volume);
        return true;
    });
}

// ---- display names

void MVModelUtility::GetVisualCodecName(OSType format, Str255 name) {
    // These formats get their names here, before the system is asked, so the result does not
    // depend on an installed codec.
    if (format == 'MP4S' || format == 'M4S2')
        return SetPascal(name, "MPEG4 SP");
    if (format == 'm2VS')
        return SetPascal(name, "MPEG2 Video");
    CodecInfo info;
    if (GetCodecInfo(&info, format, nullptr) != noErr)
        return SetPascal(name, "unknown");
    // The length byte does not count itself, so one more byte than the length is copied.
    std::memcpy(name, info.typeName, size_t(info.typeName[0]) + 1);
}

void MVModelUtility::GetAudioCodecName(OSType format, Str255 name) {
    if (format == 'G726')
        return SetPascal(name, "G.726");
    if (format == 'AC3 ')
        return SetPascal(name, "AC-3");
    // A sound decompressor is a component of type 'sdec' whose subtype is the sound format, so its
    // component name serves as the format's name.
    ComponentDescription d = {'sdec', format, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    Handle h = c ? NewHandle(0) : nullptr;
    // A failure at any step, from no such decompressor to an empty name, ends in the name PCM. The
    // handle is made only when a component was found, so it may be null here.
    if (!c || !h || GetComponentInfo(c, nullptr, h, nullptr, nullptr) != noErr ||
        GetHandleSize(h) < 1) {
        if (h)
            DisposeHandle(h);
        return SetPascal(name, "PCM");
    }
    // The length byte is not taken on its own word: a handle of 6 bytes whose first byte says 9
    // yields 5 characters, so the copy stays within the handle.
    size_t n = std::min<size_t>(UInt8((*h)[0]), size_t(GetHandleSize(h) - 1));
    name[0] = UInt8(n);
    std::memcpy(name + 1, *h + 1, n);
    DisposeHandle(h);
}
