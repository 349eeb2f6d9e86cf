// Which files may enter the storyboard or the audio lane, and what must be done to them first.
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/Rasterly.h"

#include "library/Foundation/PictureLimits.h"

#include "quicktime/GraphicsImport.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacMemory.h"
#include "toolbox/Matrix.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Stays 0, which matches no type tested here, if the handler gives no description.
OSType MediaTypeOf(Media media) {
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    return type;
}

// Returns a list of its own, so a caller may disable tracks while walking it. QuickTime numbers
// tracks from 1. Disabled tracks are invisible to the checks built on this, which IsAudioAvailable
// relies on.
std::vector<Track> EnabledTracks(Movie movie) {
    std::vector<Track> tracks;
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (t && GetTrackEnabled(t))
            tracks.push_back(t);
    }
    return tracks;
}

std::vector<OSType> DataFormats(Media media) {
    std::vector<OSType> formats;
    long n = GetMediaSampleDescriptionCount(media);
    // One empty handle serves all descriptions, as QuickTime resizes it for each.
    Handle h = NewHandle(0);
    if (!h)
        return formats;
    for (long i = 1; i <= n; ++i) {
        GetMediaSampleDescription(media, i, h);
        if (GetHandleSize(h) >= Size(sizeof(SampleDescription)))
            formats.push_back(reinterpret_cast<SampleDescription*>(*h)->dataFormat);
    }
    DisposeHandle(h);
    return formats;
}

// Formats listed here are accepted without looking for an installed decompressor.
bool IsKnownWithoutDecompressor(OSType f) {
    static const OSType kKnown[] = {
        'NONE', 'raw ', 'twos', 'sowt', 'fl32', 'fl64', 'in24', 'in32', '23ni', 'MAC3',
        'MAC6', 'cdx4', 'cdx2', 'ima4', 'ulaw', 'alaw', 0x6D730002, 0x6D730011, 0x6D730031,
        'dvca', 'QDMC', 'QDM2', 'Qclp', 0x6D730055, '.mp3', 'vdva', 'mp4a', 'WRAW'};
    for (OSType k : kKnown)
        if (f == k)
            return true;
    return false;
}

} // namespace

// Asks only whether an importer can be found, without validating the contents; size and format are
// left to IsImageAvailable.
bool CineloomModel::IsStillImageFile(const FSSpec* file) const {
    GraphicsImportComponent importer = nullptr;
    if (GetGraphicsImporterForFileWithFlags(file, &importer, kDontUseValidateToFindGraphicsImporter) != noErr ||
        !importer)
        return false;
    CloseComponent(importer);
    return true;
}

// Returns 0 for a usable picture, otherwise a code. The size is written once it passes the limits,
// so a later failure can leave it set, while the angle is written only when the file is accepted.
short CineloomModel::IsImageAvailable(const FSSpec* file, long* width, long* height,
                                      FSRef* fileRef, unsigned long* rotationAngle) const {
    GraphicsImportComponent importer = nullptr;
    // A pipe or a device named like a picture is told as what it is, not as a bad format.
    if (const OSErr err = GetGraphicsImporterForFile(file, &importer); err != noErr || !importer)
        return err == notAFileErr ? notAFileErr : 1011;
    short code = 0;
    OSType codec = 0;
    Rect bounds;
    GraphicsImportGetNaturalBounds(importer, &bounds);
    long w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    if (IsPictureTooLarge(w, h)) {
        // Failures are kept in code rather than returned, so that the importer is closed on every
        // path.
        code = 1013;
    } else if (w < 50 || h < 50) {
        code = 1035;
    } else {
        *width = w;
        *height = h;
        ImageDescriptionHandle desc = nullptr;
        if (GraphicsImportGetImageDescription(importer, &desc) != noErr || !desc) {
            code = 1011;
        } else {
            codec = (*desc)->cType;
            DisposeHandle(reinterpret_cast<Handle>(desc));
        }
    }
    CloseComponent(importer);
    if (code)
        return code;
    // A TIFF is refused with 1033 when it has the big-endian header and the four mark bytes at
    // offset 8. That takes 12 bytes, so a shorter file fails as 1011.
    if (codec == 'tiff') {
        FSIORefNum ref = 0;
        if (FSpOpenDF(file, fsRdPerm, &ref) != noErr)
            return 1011;
        UInt8 head[12];
        SInt32 count = sizeof head;
        OSErr err = FSRead(ref, &count, head);
        // Closed before the read result is looked at, so a failed read doesn't leave the file
        // open.
        if (FSClose(ref) != noErr)
            return 1011;
        if (err != noErr || count != SInt32(sizeof head))
            return 1011;
        static const UInt8 kBigEndian[4] = {0x4D, 0x4D, 0x00, 0x2A};
        static const UInt8 kRawMark[4] = {0xBA, 0xB0, 0xAC, 0xBB};
        if (std::memcmp(head, kBigEndian, 4) == 0 && std::memcmp(head + 8, kRawMark, 4) == 0)
            return 1033;
    }
    *rotationAngle = 0;
    // Only a JPEG is asked for its angle; other pictures report 0.
    if (codec == 'jpeg')
        *rotationAngle = RasterlyImageAngle(fileRef);
    return 0;
}

// The first failing test decides the code, so a clip that is both too short and too small reports
// 1015. Exactly 0.5 seconds and exactly 50 pixels pass.
short CineloomModel::IsMovieAvailable(Movie movie) const {
    if (!MVModelUtility::HasVisualMedia(movie))
        return 1009;
    if (short code = IsCodecAvailable(movie))
        return code;
    if (MVModelUtility::GetVisualDurationSec(movie) < 0.5)
        return 1015;
    int w = 0, h = 0;
    MVModelUtility::GetMovieSize(movie, &w, &h);
    if (IsPictureTooLarge(w, h))
        return 1013;
    if (w < 50 || h < 50)
        return 1035;
    return 0;
}

// Opens the file as a movie only for the test and disposes of it on every path after loading.
short CineloomModel::IsAudioAvailable(const FSSpec* file) const {
    short ref = 0;
    if (OSErr err = OpenMovieFile(file, &ref, fsRdPerm))
        return err;
    Movie movie = nullptr;
    short resId = 0;
    if (NewMovieFromFile(&movie, ref, &resId, nullptr, newMovieActive, nullptr) != noErr || !movie) {
        CloseMovieFile(ref);
        return 1011;
    }
    // The loaded movie outlives its file, so the file can be closed before the tests.
    if (OSErr err = CloseMovieFile(ref)) {
        DisposeMovie(movie);
        return err;
    }
    // Takes the picture tracks out of the codec check below, which sees only enabled tracks. A
    // file whose picture can't be decoded can thus still serve for its sound.
    MVModelUtility::SetVisualTrackEnabled(movie, false);
    short code = 0;
    if (!MVModelUtility::HasAudioMedia(movie))
        code = 1010;
    else if ((code = IsCodecAvailable(movie)) != 0)
        ;
    else if (MVModelUtility::GetAudioDurationSec(movie) < 0.5)
        code = 1015;
    DisposeMovie(movie);
    return code;
}

// Works in two passes: track types that are refused outright are looked for in all tracks first,
// so they take precedence over a missing codec in an earlier track.
short CineloomModel::IsCodecAvailable(Movie movie) const {
    std::vector<Track> tracks = EnabledTracks(movie);
    for (Track t : tracks) {
        Media m = GetTrackMedia(t);
        OSType type = MediaTypeOf(m);
        // An MPEG track never passes, whatever importer is present; the importer flag and the
        // media type only choose the code.
        if (MediaHasCharacteristicBool(m, kCharacteristicIsAnMpegTrack)) {
            if (!fHasMPEG2PSImporter)
                return 1014;
            if (type == 'MPEG' || type == 'm1v ')
                return 1037;
            if (type == 'm2s ' || type == 'm2v ')
                return 1038;
            return 1014;
        }
        switch (type) {
        case 'qtvr': return 1016;
        case 'sprt': return 1020;
        case 'flsh': return 1021;
        case 'strm': return 1011;
        default: break;
        }
    }
    short code = 0;
    for (Track t : tracks) {
        Media m = GetTrackMedia(t);
        OSType type = MediaTypeOf(m);
        if (type != VideoMediaType && type != SoundMediaType)
            continue;
        for (OSType f : DataFormats(m)) {
            // Refused before the decompressor lookup, so an installed one makes no difference.
            if (f == 'avc1')
                return 1040;
            if (IsKnownWithoutDecompressor(f))
                continue;
            // The zero fields match any component, so a decompressor from any maker will do.
            ComponentDescription d = {type == VideoMediaType ? OSType('imdc') : OSType('sdec'), f,
                                      0, 0, 0};
            if (!FindNextComponent(nullptr, &d)) {
                code = 1017;
                // Leaves only this track's formats. The later tracks are still examined, and a
                // 1040 found there replaces the 1017.
                break;
            }
        }
    }
    return code;
}

namespace {

// Matrix type 0 is QuickTime's identity type: no move, scale or rotation.
bool IsIdentity(Track t) {
    MatrixRecord m;
    GetTrackMatrix(t, &m);
    return GetMatrixType(&m) == 0;
}

// Walks the enabled tracks for one role: tracks of the other role are skipped, scene and
// object description tracks are disabled, any other track counts as an extra one.
template <typename OnOwn>
bool ExportWalk(Movie movie, OSType own, OSType other, OnOwn&& onOwn) {
    // owns includes the current track when it reaches onOwn, so the first one is passed as 1.
    long owns = 0, extras = 0;
    for (Track t : EnabledTracks(movie)) {
        Media m = GetTrackMedia(t);
        // Tested first, so a track with both characteristics is skipped whichever role is asked
        // for.
        if (MediaHasCharacteristicBool(m, other))
            continue;
        if (MediaHasCharacteristicBool(m, own)) {
            ++owns;
            // Returns at once, leaving any description tracks further on still enabled.
            if (onOwn(t, m, owns))
                return true;
            continue;
        }
        OSType type = MediaTypeOf(m);
        if (type == 'sdsm' || type == 'odsm')
            SetTrackEnabled(t, false);
        else
            ++extras;
    }
    // Extra tracks matter only beside a track of the wanted role. One sound and one text track
    // give true for sound; a text track alone gives false.
    return extras > 0 && owns > 0;
}

} // namespace

// True when the picture can't be used as it stands: a transformed movie or track, a second visual
// track, a late start or an extra track. Although const, it may disable description tracks in the
// movie passed in.
bool CineloomModel::IsExportMovie(Movie movie) const {
    MatrixRecord mm;
    GetMovieMatrix(movie, &mm);
    if (GetMatrixType(&mm) != 0)
        return true;
    return ExportWalk(movie, VisualMediaCharacteristic, AudioMediaCharacteristic,
                      [](Track t, Media, long n) {
                          return n > 1 || !IsIdentity(t) || GetTrackOffset(t) != 0;
                      });
}

// Like IsExportMovie but for sound, with no matrix test; some formats also count, depending on the
// QuickTime version. It can disable description tracks too.
bool CineloomModel::IsExportSound(Movie movie) const {
    long version = MVModelUtility::GetQuickTimeVersion();
    return ExportWalk(movie, AudioMediaCharacteristic, VisualMediaCharacteristic,
                      [&](Track t, Media m, long n) {
                          if (n > 1 || GetTrackOffset(t) != 0)
                              return true;
                          for (OSType f : DataFormats(m)) {
                              // Versions compare as packed numbers. At 0x06300000 the first limit
                              // is passed, so 'dvca' no longer forces an export, but 'mp4a' still
                              // does until 0x07000000.
                              if (f == 'dvca' && version <= 0x062FFFFF)
                                  return true;
                              if ((f == 'QDMC' || f == 'mp4a') && version <= 0x06FFFFFF)
                                  return true;
                          }
                          return false;
                      });
}

namespace {

// Both tests must hold for the same enabled track: it has sound, and its media type is the one
// given.
bool HasEnabledSoundOfType(Movie movie, OSType type) {
    for (Track t : EnabledTracks(movie)) {
        Media m = GetTrackMedia(t);
        if (MediaHasCharacteristicBool(m, AudioMediaCharacteristic) && MediaTypeOf(m) == type)
            return true;
    }
    return false;
}

} // namespace

bool CineloomModel::IsASFSound(Movie movie) const { return HasEnabledSoundOfType(movie, 'aASF'); }

bool CineloomModel::IsMPEG2PSSound(Movie movie) const {
    return HasEnabledSoundOfType(movie, 'm2AS');
}

// Cuts off whatever runs on after the last picture. Use it only on movies with a visual track:
// without one, longest stays 0 and the whole movie is cleared. Disabled visual tracks count as
// well.
short CineloomModel::AdjustMovieDuration(Movie movie) const {
    TimeValue longest = 0;
    long count = GetMovieTrackCount(movie);
    for (long i = 1; i <= count; ++i) {
        Track t = GetMovieIndTrack(movie, i);
        if (t && MediaHasCharacteristicBool(GetTrackMedia(t), VisualMediaCharacteristic))
            longest = std::max(longest, GetTrackDuration(t));
    }
    TimeValue end = GetMovieDuration(movie);
    if (longest < end) {
        // Clearing a selection cuts all tracks at once. With pictures up to 600 and a movie of
        // 900, the 300 units from 600 on are removed.
        SetMovieSelection(movie, longest, end - longest);
        ClearMovieSelection(movie);
    }
    return 0;
}

// Imports the file into a new movie through one particular import component, and returns 1038 when
// that can't be found or opened. On success the caller owns the movie; on failure *movie is left
// untouched and the half-made movie is disposed of.
short CineloomModel::OpenVardoMPEG2PSMovieFile(const FSSpec* file, Movie* movie) const {
    ComponentDescription d = {'eat ', 'm2PS', 'm2VS', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ComponentInstance importer = c ? OpenComponent(c) : nullptr;
    if (!importer)
        return 1038;
    Movie made = NewMovie(newMovieActive);
    OSErr err = made ? OSErr(MovieImportFile(importer, file, made, nullptr, nullptr, 0, nullptr,
                                             0, nullptr))
                     : GetMoviesError();
    if (err == noErr) {
        *movie = made;
    } else if (made) {
        DisposeMovie(made);
    }
    CloseComponent(importer);
    return err;
}
