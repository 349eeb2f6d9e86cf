// The storyboard's render and export engine: canvas and caption area, the first error of a
// run (the sticky error), the work folder with its numbered work files and the pool of files
// to delete, the per-export temporary folder, the destination check and replacement, and the
// track operations that the composition steps build on.
//
// Inner operations return a code (0 success) and record the first non-zero one of a run.
#pragma once

#include "export/MVModelProgress.h"
#include "model/CineloomModel.h"

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "quicktime/Movies.h"

#include <vector>

class joinMjpeg;

class MVModelExporter {
public:
    explicit MVModelExporter(const CineloomModel* model);
    MVModelExporter(const MVModelExporter&) = delete;
    MVModelExporter& operator=(const MVModelExporter&) = delete;
    virtual ~MVModelExporter();
    virtual void Init();

    bool IsInitialised() const { return fInitialised; }
    const CineloomModel* GetModel() const { return fModel; }

    // ---- progress
    MVModelProgress* GetProgress() { return fProgress; }
    MovieProgressUPP GetProgressUPP() { return fProgressUPP; }
    long GetProgressPercent() const { return fProgressPercent; }
    void SetProgressPercent(long percent) { fProgressPercent = SInt32(percent); }
    OSErr IncreaseProgressBarManually(long steps);
    void CloseProgressDialog();

    OSErr SaveQTRefFileBeforeRendering(Movie movie, Movie* savedMovie);
    OSErr DoesEditedMovieHaveRenderedPart(UInt8* hasRenderedPart);

    // ---- sizes and flags (nothing recorded)
    void SetCanvasSize(long width, long height);
    void GetCanvasSize(long* width, long* height) const;
    void SetTextTrackSize(long width, long height);
    void GetTextTrackSize(long* width, long* height) const;
    void GetPreviewSizeForDialog(long* width, long* height) const;
    double GetTextFontScaleRatio() const { return fTextFontScaleRatio; }
    void SetTextFontScaleRatio(double ratio) { fTextFontScaleRatio = ratio; }
    void SetIsMakeQTMovieNormally(bool on) { fIsMakeQTMovieNormally = on; }
    bool GetIsMakeQTMovieNormally() const { return fIsMakeQTMovieNormally; }
    void SetIsSmartRendering(bool on) { fIsSmartRendering = on; }
    bool GetIsSmartRendering() const { return fIsSmartRendering; }
    Fixed GetExportFrameRate() const { return fExportFrameRate; }
    void SetExportFrameRate(Fixed rate) { fExportFrameRate = rate; }
    joinMjpeg* GetJoinMjpeg() const { return fJoinMjpeg; }
    void SetJoinMjpeg(joinMjpeg* join);

    // ---- the first error of a run
    void SetStickyError(short code);
    short GetStickyError() const { return fStickyError; }
    void ClearStickyError() { fStickyError = 0; }

    // ---- file-system operations (names go to the file layer as UTF-16)
    OSErr CreateDirectory(const FSRef* parent, CFStringRef name, FSRef* refOut, FSSpec* specOut);
    OSErr CreateFile(const FSRef* parent, CFStringRef name, FSRef* refOut = nullptr,
                     FSSpec* specOut = nullptr);
    OSErr DeleteFile(const FSRef* parent, CFStringRef name);
    OSErr GetFileFSRef(const FSRef* parent, CFStringRef name, FSRef* refOut);
    OSErr RenameFile(const FSRef* ref, CFStringRef newName, FSRef* refOut);
    static OSErr CreateUniChar(CFStringRef string, UniChar** characters, unsigned long* length);

    // ---- work files
    CFStringRef GetWorkMOVFileName();
    CFStringRef GetWorkAVIFileName();
    CFStringRef GetWorkPICTFileName();
    OSErr GetWorkFile(OSType fileType, const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                      FSSpec* specOut);
    OSErr GetWorkMOVFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                         FSSpec* specOut);
    OSErr GetWorkAVIFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                         FSSpec* specOut);
    OSErr GetWorkPICTFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                          FSSpec* specOut);
    // Without specOut the file goes to the delete pool.
    OSErr GetWorkMovie(Movie* movieOut, FSSpec** specOut);
    void AddFileToDeletePool(FSSpec* spec);
    OSErr DeleteWorkMovieFiles();
    void DeleteWorkSmartRenderingFiles();
    OSErr CreateTemporaryDirectory(const FSRef* destinationFolder, FSRef* refOut,
                                   FSSpec* specOut);
    const FSRef& GetWorkDirectory() const { return fWorkDirectory; }
    long GetWorkFileCounter() const { return fWorkFileCounter; }
    size_t GetDeletePoolCount() const { return fDeletePool.size(); }

    // ---- destination
    // -47 when the destination is a file the program has open: a storyboard or audio-lane
    // source, or an item's work file.
    OSErr CheckSaveFileIsRegisteredFile(const FSRef* folder, CFStringRef name);
    // Puts the finished work file in place of the destination. The old destination goes only
    // after the new one is in place: on failure the destination is as it was and the work
    // file stays.
    OSErr MoveWorkFileToSaveFile(const FSRef* workFolder, CFStringRef workName,
                                 const FSRef* destinationFolder, CFStringRef destinationName,
                                 OSType fileType, OSType creator);

    // ---- tracks
    OSErr IsVisualTypeTrack(Track track, bool* visual);
    OSErr InsertTrackToMovie(Track source, long sourceIn, long sourceDuration, long destinationIn,
                             Movie destination, bool byReference, Track* trackOut);
    OSErr NewTrackMediaFromSrc(Track source, Track newTrack, OSType mediaType, long timeScale,
                               Media* mediaOut);
    OSErr AddMovie(Movie source, double seconds, Movie destination);
    OSErr SetAllTracksEnabled(Movie movie, bool enabled);

protected:
    // The file layer's exchange of two files on one volume; a seam for tests.
    virtual OSErr ExchangeFiles(const FSRef* a, const FSRef* b);

    const CineloomModel* fModel;
    bool fInitialised = false;
    SInt32 fWorkFileCounter = 0;
    std::vector<FSSpec*> fDeletePool;
    FSRef fWorkDirectory{};
    SInt32 fCanvasWidth = 0;
    SInt32 fCanvasHeight = 0;
    SInt32 fTextTrackWidth = 0;
    SInt32 fTextTrackHeight = 0;
    double fTextFontScaleRatio = 1.0;
    bool fIsMakeQTMovieNormally = false;
    bool fIsSmartRendering = false;
    MVModelProgress* fProgress = nullptr;
    MovieProgressUPP fProgressUPP = nullptr;
    SInt32 fProgressPercent = 0;
    joinMjpeg* fJoinMjpeg = nullptr;
    Fixed fExportFrameRate = 0;
    short fStickyError = 0;

private:
    CFStringRef NextName(const char* pattern);
};

typedef struct OpaqueWindowPtr* WindowRef;

// Adopts the work-file size the storyboard calls for when automatic sizing is on: a note
// alert naming the size, the preferences' size in memory, notification 16. 1 when changed.
long ReCalAutoPreviewSize(CineloomModel* model, CFStringRef messageKey, WindowRef window);

inline constexpr unsigned long kCNLNotificationChangePreferences = 16;
