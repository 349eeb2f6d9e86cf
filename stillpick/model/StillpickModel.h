// The one movie the frame extraction program works on: the user's movie as opened (the
// source movie), its work movie (all tracks by reference, DV corrected, no sound) on which
// every frame time is measured, what the rest of the program reads of it, the stills and the
// rotation the user chose.
#pragma once

#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "files/Files.h"
#include "stillpick/model/StillList.h"
#include "quicktime/Movies.h"

// The media types whose samples are frames.
inline constexpr OSType kQRDModel_MediaTypes[2] = {'vide', 'vASF'};
inline constexpr long kQRDModelMaxFrames = 300000;

class StillpickModel {
public:
    StillpickModel();
    virtual ~StillpickModel();
    StillpickModel(const StillpickModel&) = delete;
    StillpickModel& operator=(const StillpickModel&) = delete;

    void Init();
    // Throws MVModelException with a model code for a movie it refuses, StillpickException
    // for other failures; the model keeps the movie it had on every failure.
    void SetMovieFile(FSRef* file);

    bool IsMovieSet() const { return fTempMovieFileURL != nullptr; }
    CFURLRef GetMovieFileURL() const { return fTempMovieFileURL; }
    CFStringRef GetMovieFileName() const { return fMovieFileName; }
    CFStringRef GetMovieFileBaseName() const { return fMovieFileBaseName; }
    Movie GetMovie() const { return fMovie; }
    Movie GetTempMovie() const { return fTempMovie; }
    TimeScale GetMovieTimeScale() const { return fTimeScale; }
    TimeValue GetMovieDuration() const { return fDuration; }
    double GetMovieDurationSec() const { return fDurationSec; }
    long GetMovieFrames() const { return fFrames; }
    TimeValue GetMovieFirstTime() const { return fFirstTime; }
    TimeValue GetMovieLastTime() const { return fLastTime; }
    void GetMovieDimensions(long* width, long* height) const;
    Boolean GetMovieMultiVideoTrack() const { return fMultiVideoTrack; }
    Boolean GetMovieMJPEGAVI() const { return fMJPEGAVI; }
    unsigned long GetRotationType() const { return fRotationType; }

    void SetRotationType(unsigned long type);
    long GetRotationDegree() const;

    // Media checks: 0, an OS error or a model code.
    OSErr IsMovieAvailable(Movie movie);
    OSErr HasVisualMedia(Movie movie, Boolean* has);
    OSErr HasDVMedia(Movie movie, Boolean* has);
    OSErr HasODMLJPEGMedia(Movie movie, Boolean* has);
    OSErr IsCodecAvailable(Movie movie);

    // The stills. Create operations first remove every still.
    void CreateStillItemsByAll();
    void CreateStillItems(unsigned long step);
    void CreateStillItemsByInterval(double interval);
    void CreateStillItemsByCount(long count);
    void CreateEmptyStillItem();
    void AppendStillItem(double time);
    void RemoveAllStillItems();
    StillItem* GetStillItemAtIndex(long index) const;
    long GetStillItemCount() const;
    long GetCheckedCount() const;

    // While an export reads the model, every change of the movie, the stills or the rotation
    // is refused (StillpickException -50) instead of running under the export's feet.
    bool IsBusy() const { return fBusy; }
    void SetBusy(bool busy) { fBusy = busy; }

private:
    void DisposeMovieProperties();
    void CheckNotBusy(const char* location) const;
    OSErr NextSampleAfter(TimeValue time, TimeValue* next) const;
    void AppendStill(double time, double next);

    StillList* fStillList = nullptr;
    UInt32 fRotationType = 2;
    CFStringRef fMovieFileName = nullptr;
    CFStringRef fMovieFileBaseName = nullptr;
    Movie fMovie = nullptr;
    CFURLRef fTempMovieFileURL = nullptr;
    Movie fTempMovie = nullptr;
    Boolean fMultiVideoTrack = false;
    Boolean fMJPEGAVI = false;
    TimeScale fTimeScale = 0;
    TimeValue fDuration = 0;
    double fDurationSec = 0.0;
    SInt32 fFrames = 0;
    TimeValue fFirstTime = 0;
    TimeValue fLastTime = 0;
    SInt32 fWidth = 0;
    SInt32 fHeight = 0;
    bool fBusy = false;
};

// Movie or media time of t seconds in a time scale: nearest, halves away from zero.
TimeValue SecondsToTime(double seconds, long scale);
// Deletes the file of a work movie's URL; nothing for null.
void DeleteWorkFile(CFURLRef url);
