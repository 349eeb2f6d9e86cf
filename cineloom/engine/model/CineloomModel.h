// The movie editor's document: a storyboard of up to 99 clips and stills and an audio lane of
// up to 99 sound files, with every item's settings, held in memory only.
//
// Public operations throw MVModelException with their own code and name; exceptions of
// nested operations pass on unchanged, and list misuse passes as the program's exception with
// -50. In ranges, -1 stands for the first item, the last item, or after the last item.
#pragma once

#include "cineloom/engine/model/StoryBoardItem.h"

#include "quicktime/Movies.h"

#include <functional>
#include <string>
#include <vector>

typedef struct OpaqueWindowPtr* WindowRef;

class CineloomModel {
public:
    CineloomModel() = default;
    CineloomModel(const CineloomModel&) = delete;
    CineloomModel& operator=(const CineloomModel&) = delete;
    virtual ~CineloomModel();
    virtual void Init();

    void SetProgress(MovieProgressUPP proc, long refcon);
    void GetProgress(MovieProgressUPP* proc, long* refcon) const;

    // ---- counts and access
    short GetMovieCount() const;
    short GetAudioCount() const;
    StoryBoardItem* GetStoryBoardItem(short n) const;
    MVModelMovie* GetMovie(short n) const;
    MVModelPlayTime* GetMovieTime(short n) const;
    MVModelRotation* GetMovieRotation(short n) const;
    MVModelText* GetMovieText(short n) const;
    MVModelEffect* GetMovieEffect(short n) const;
    MVModelZoom* GetMovieZoom(short n) const;
    MVModelTransition* GetMovieTransition(short n) const;
    AudioLaneItem* GetAudioLaneItem(short n) const;
    MVModelMovie* GetAudio(short n) const;
    MVModelAudio* GetAudioDetail(short n) const;

    // ---- editing the lists
    short AddStoryBoard(short count, FSRef* files, short position, WindowRef window,
                        Boolean withController, long thumbnailWidth, long thumbnailHeight);
    short AddAudioLane(short count, FSRef* files, short position, WindowRef window,
                       Boolean withController);
    // The names of the files the adds skipped since the list was last cleared, in order.
    const std::vector<std::string>& GetSkippedFiles() const { return fSkippedFiles; }
    void ClearSkippedFiles() { fSkippedFiles.clear(); }
    void DupMovieAndAudio(short firstMovie, short lastMovie, short movieAt, short* moviesMade,
                          short firstAudio, short lastAudio, short audioAt, short* audiosMade,
                          WindowRef window, Boolean withController);
    short DupMovie(short first, short last, short at, WindowRef window, Boolean withController,
                   short progressBase);
    short DupAudio(short first, short last, short at, WindowRef window, Boolean withController,
                   short progressBase);
    void ShiftMovie(short first, short last, short offset);
    void ShiftAudio(short first, short last, short offset);
    void DeleteMovie(short first, short last);
    void DeleteAudio(short first, short last);
    void DeleteTransition(short n);

    // ---- thumbnails, caches and queries
    void ReMakeThumbnailMovie(WindowRef window, Boolean withController, long thumbnailWidth,
                              long thumbnailHeight, short first, short last);
    void DeleteTemp();
    bool HasASFMovie() const;
    bool HasMPEG2PSMovie() const;
    MVModelProperty GetMovieProperty(short n) const;
    MVModelProperty GetAudioProperty(short n) const;

    // ---- item settings and play-time rules
    void SetMovieTime(short first, short last, MVModelPlayTime* time, short keep);
    void SetMovieRotation(short first, short last, MVModelRotation* rotation, short keep);
    void SetMovieText(short first, short last, MVModelText* text, short keep);
    void SetMovieEffect(short first, short last, MVModelEffect* effect, short keep);
    bool SetMovieZoom(short first, short last, MVModelZoom* zoom, short keep);
    void SetMovieTransition(short first, short last, MVModelTransition* transition, short keep);
    void SetStoryBoardAudioDetail(short first, short last, MVModelAudio* audio, short keep);
    void SetAudioLaneAudioDetail(short first, short last, MVModelAudio* audio,
                                 MVModelPlayTime* time, short keep);
    void SetAllAudioDetail(MVModelAudio* audio, short keep);
    bool IsTextTrim(short n, double* start, double* end) const;
    bool IsEffectTrim(short n, double* start, double* end) const;
    bool IsTransitionTrim(short n, double* duration) const;
    void AdjustMovieTrim(short first, short last);
    double GetTotalPlayTime() const;
    void ReCalAndMakeData(WindowRef window, Boolean withController);
    void ReCalMovieZoom(short n);
    double GetZoomAutoPercent(short n) const;
    bool CheckAutoPreviewSize(long* width, long* height);
    bool IsAutoPreviewXGASize() const;
    short CheckMJPEGAVIPlayTime(double seconds, int width, int height, long frameRate) const;

    // ---- thumbnail movies and automatic zoom
    Movie MakeThumbnailMovie(Movie movie, long width, long height, MVMRotationType rotation);
    OSErr AddBlackBackTrack(Movie movie, long width, long height);
    OSErr GetThumbnailDefSize(long* width, long* height) const;
    bool IsReMakeThumbnail(long oldWidth, long oldHeight, bool oldFixedRatio, long newWidth,
                           long newHeight, bool newFixedRatio) const;
    void GetZoomSourceSize(short index, long* width, long* height) const;
    bool GetZoomAutoData(long sourceWidth, long sourceHeight, bool fixedRatio, long frameWidth,
                         long frameHeight, double* percent, double* x, double* y) const;

    // ---- import and work files
    void AddMovieInStoryBoard(FSRef* file, short position, WindowRef window, bool withController,
                              long thumbWidth, long thumbHeight, MVMRotationType rotation);
    void ReMakeStillImageMovie(short index, WindowRef window, bool withController);
    void AddAudioInAudioLane(FSRef* file, short position, WindowRef window, bool withController);
    // Forms the next work-file name (the counter runs on across kinds); the file is not made.
    short GetNewTempFile(const char* format, FSSpec* spec);
    short GetNewMovTempFile(FSSpec* spec);
    short GetNewAviTempFile(FSSpec* spec);
    short GetNewWavTempFile(FSSpec* spec);
    short GetNewJpgTempFile(FSSpec* spec);
    short MakeSoundWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov);
    short MakeASFWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov);
    short MakeMPEG2PSWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov);
    short MakeWAVETrackMovieFile(Movie movie, FSSpec* wav, FSSpec* mov);
    short MakeSoundTrackMovieFile(Movie movie, FSSpec* mov, FSSpec* wav);
    short MakeSingleTrackMovieFile(Movie movie, FSSpec* mov);
    short MakeSingleTrackAVIFile(Movie movie, FSSpec* avi, FSSpec* mov, FSSpec* wav, bool asf,
                                 bool mpeg2ps);
    short MakeSingleTrackAVIFile(Movie movie, FSSpec* avi);
    bool CheckAVISoundTrack(Movie movie);

    // ---- source checks
    bool IsStillImageFile(const FSSpec* file) const;
    short IsImageAvailable(const FSSpec* file, long* width, long* height, FSRef* fileRef,
                           unsigned long* rotationAngle) const;
    short IsMovieAvailable(Movie movie) const;
    short IsAudioAvailable(const FSSpec* file) const;
    short IsCodecAvailable(Movie movie) const;
    bool IsExportMovie(Movie movie) const;
    bool IsExportSound(Movie movie) const;
    bool IsASFSound(Movie movie) const;
    bool IsMPEG2PSSound(Movie movie) const;
    short AdjustMovieDuration(Movie movie) const;
    short OpenVardoMPEG2PSMovieFile(const FSSpec* file, Movie* movie) const;

    // Thumbnail geometry as the storyboard view last gave it (the import sets it too).
    void SetThumbnailGeometry(long width, long height, bool fixedRatio) {
        fThumbnailWidth = SInt32(width);
        fThumbnailHeight = SInt32(height);
        fThumbnailFixedRatio = fixedRatio;
    }
    bool HasMPEG2PSImporter() const { return fHasMPEG2PSImporter; }

    // Hands a complete new item to a list at a position (-1 appends); the import's way in.
    void InsertStoryBoardItem(StoryBoardItem* item, short position);
    void InsertAudioLaneItem(AudioLaneItem* item, short position);

protected:

    StoryBoardList* fStoryBoard = nullptr;
    AudioLaneList* fAudioLane = nullptr;
    MovieProgressUPP fProgressProc = nullptr;
    long fProgressRefCon = 0;
    SInt32 fWorkFileCounter = 0;
    SInt32 fThumbnailWidth = 0;
    SInt32 fThumbnailHeight = 0;
    Boolean fThumbnailFixedRatio = false;
    SInt32 fWorkWidth = 0;
    SInt32 fWorkHeight = 0;
    Boolean fFixedRatio = false;
    Boolean fHasMPEG2PSImporter = false;
    Boolean fAutoSizeIsXGA = false;

private:
    std::vector<std::string> fSkippedFiles;

    friend class StoryBoardIterater;
    friend class AudioLaneIterater;
    friend class CineloomModelTestAccess;

    void ResetTransition(short n);
    short MakeSoundWAVE(Movie movie, FSSpec* wav, FSSpec* mov, bool asf, bool mpeg2ps);
    // One step of a progress loop over files; false when the user stopped.
    bool ProgressStep(short* code, long index, long base, bool last, const std::function<void()>& work);
    void TidyProgress();
    bool ReMakeOne(short n, WindowRef window, Boolean withController, long width, long height);
};
