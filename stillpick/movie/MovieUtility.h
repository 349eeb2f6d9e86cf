// The program's movie helper: work movies (a fresh movie file in the run's temporary folder
// holding every track of the user's movie by reference, DV-corrected, then fitted to a size
// or turned by a quarter turn over an optional background track), reading movie files,
// removing sound tracks, telling DV codec types.
#pragma once

#include "corefoundation/CFURL.h"
#include "files/Files.h"
#include "quicktime/Movies.h"

class MovieUtility {
public:
    MovieUtility();

    void SetMovie(Movie movie);
    // Throws StillpickException; the out-parameters keep what was handed out before a
    // failure so that the caller can dispose of it.
    void MakeRotateScaleMovie(long width, long height, long angle, const RGBColor* color,
                              Movie* workMovie, CFURLRef* workFile);
    void DeleteAllAudioTracks(Movie movie);

    OSErr CreateWorkMovie(Movie* movie, CFURLRef* file);
    OSErr CreateTempFile(CFURLRef* file);
    OSErr GetMovieFromMovieFile(CFURLRef file, Movie* movie);
    OSErr GetMovieFromMovieFile(const FSSpec* file, Movie* movie);
    static bool IsDVFormat(OSType type);
    long GetQuickTimeVersion() const { return fQuickTimeVersion; }

    OSErr AdjustDVSizeToVGASize(Track track, long* width, long* height);
    OSErr NeedAdjustDVSizeToVGASize(Track track, Boolean* need);
    OSErr GetDV2VGAAdjustRatio(Track track, double* ratioX, double* ratioY);
    OSErr ScaleTrackSize(Track track, long srcWidth, long srcHeight, long dstWidth,
                         long dstHeight, const RGBColor* color);
    OSErr GetScaleRatioAndTranslationValue(Track track, long srcWidth, long srcHeight,
                                           long dstWidth, long dstHeight, Boolean keepAspect,
                                           double* ratioX, double* ratioY, Fixed* scaleX,
                                           Fixed* scaleY, double* moveX, double* moveY,
                                           Boolean* needBackground);
    // A rate above the movie's time scale would make samples of no duration: paramErr.
    OSErr AddBackTrack(Movie movie, long start, long duration, long width, long height,
                       const RGBColor* color, short layer, long samplesPerSecond,
                       Track* newTrack);
    OSErr RotateTrack(Track track, long srcWidth, long srcHeight, long dstWidth, long dstHeight,
                      long angle, const RGBColor* color);

    long GetTempFileCount() const { return fTempFileCount; }

private:
    Movie fMovie = nullptr;
    SInt32 fTempFileCount = 0;
    Boolean fBackTrackAdded = false;
    SInt32 fQuickTimeVersion = 0;
};

extern MovieUtility gMovieUtility;

inline constexpr long kMovieUtilityBackTrackLayer = 32100;
