// The storyboard's render and export engine: canvas and caption area, the first error of a
// run (the sticky error), the work folder with its numbered work files and the pool of files
// to delete, the per-export temporary folder, the destination check and replacement, and the
// track operations that the composition steps build on.
//
// Inner operations return a code (0 success) and record the first non-zero one of a run.
#pragma once

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/export/QTAtomExportFormat.h"
#include "cineloom/engine/joinMjpeg.h"
#include "cineloom/engine/model/CineloomModel.h"

#include "corefoundation/CFArray.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"

#include <vector>

class joinMjpeg;
class StoryBoardItemTemp;

inline constexpr OSErr kMVMExporterGenericError = 10000;
inline constexpr RGBColor kCNLModelExporter_ColorBlack = {0, 0, 0};
inline constexpr RGBColor kCNLModelExporter_ColorRed = {65535, 0, 0};
inline constexpr RGBColor kCNLModelExporter_ColorWhite = {65535, 65535, 65535};

// Slots of an item's still-image movies: the dialogs' three, then preview and export.
enum MVMZoomCacheType : SInt32 {
    kMVMZoomCacheDialog = 0,
    kMVMZoomCacheDialog300 = 1,
    kMVMZoomCacheDialogAuto = 2,
    kMVMZoomCachePreview = 3,
    kMVMZoomCacheExport = 4,
};

struct DoubleRect {
    double top, left, bottom, right;
};

class MVModelExporter {
public:
    explicit MVModelExporter(const CineloomModel* model);
    MVModelExporter(const MVModelExporter&) = delete;
    MVModelExporter& operator=(const MVModelExporter&) = delete;
    virtual ~MVModelExporter();
    virtual void Init();

    bool IsInitialised() const { return fInitialised; }
    // True from an entry point's start to its end; an entry point reached meanwhile (from a
    // timer or an event the progress window lets through) is refused with 10000.
    bool IsRunning() const { return fRunning; }

    // ---- entry points (failures as MVModelException)
    void SaveRef(FSRef* parentFolder, CFStringRef name, UInt8 selfContained);
    void Export(FSRef* parentFolder, CFStringRef name, OSType fileType, OSType creator,
                ComponentInstance exporter, MVModelAtomExportFormat format);
    Movie MakePreviewMovie(short first, short last);
    Movie MakePlayTimePreviewMovie(short item);
    Movie MakeRotationPreviewMovie(short item);
    Movie MakeEffectPreviewMovie(short item, DoubleRect* imageRect);
    Movie MakeTextPreviewMovie(short item);
    Movie MakeZoomPreviewMovie(short item, DoubleRect* imageRect);
    Movie MakeTransitionPreviewMovie(short item);

    // ---- the edit pipeline
    short InitForEditMovies(short first, short last);
    short EditMovies(Movie destination, short first, short last, MVMProcessType purpose,
                     MVMEditType mask, long* transitionRenderCount,
                     MVModelProgress* callerProgress);
    short DoEffectText(StoryBoardItem* item, Track video, Track black);
    short GetTransitionSrcTracksRenderingCount(StoryBoardItem* item, StoryBoardItem* previous,
                                               Track video, MVMProcessType purpose,
                                               long* count);
    short AddTransitionTrack(StoryBoardItem* item, StoryBoardItem* previous, Track video,
                             Track incomingSource, Track* outgoingSourceOut,
                             MVMProcessType purpose, MVModelProgress* progress,
                             MovieProgressUPP progressProc);
    short TruncateTracksOfUnderTransition(StoryBoardItem* item, StoryBoardItem* previous);
    short EditStoryBoardMovieAudio(StoryBoardItem* item, StoryBoardItem* previous, Track video,
                                   Track audio, MVMEditType mask);
    short EditAudioLaneMovie(AudioLaneItem* item, Track audio);
    // The fade lengths (seconds) the item-audio step asks for; no code.
    static void PlainFadeLengths(bool fadeIn, bool fadeOut, long length, long timeScale,
                                 double fades[2]);
    void AudioFadeLengths(StoryBoardItem* item, StoryBoardItem* previous, long length,
                          long timeScale, MVMEditType mask, double fades[2]);

    // ---- export through a movie-export component
    short ExportMovie(FSRef* destinationFolder, CFStringRef destinationName,
                      OSType componentSubType, OSType creator, ComponentInstance exporter,
                      MVModelAtomExportFormat* format);
    short EditMoviesForExport(Movie destination, short first, short last, MVMEditType mask,
                              MVModelAtomExportFormat* format, long* transitionRenderCount,
                              MVModelProgress* progress);
    struct ExportGeometry {
        bool scaled = false;
        double m = 1.0;
        double scale = 1.0;
        long canvasWidth = 0, canvasHeight = 0;
        long clipWidth = 0, clipHeight = 0;
    };
    static ExportGeometry GetExportGeometry(long workWidth, long workHeight, long exportWidth,
                                            long exportHeight);

    // ---- smart rendering
    short ExportMovieUsingSmartRendering(FSRef* destinationFolder, CFStringRef destinationName,
                                         OSType componentSubType, OSType creator,
                                         ComponentInstance exporter,
                                         MVModelAtomExportFormat* format);
    // Each item's copy and same-rate flags for the format; the number to copy.
    short MarkItemsForSmartRendering(MVModelAtomExportFormat* format, int* copyable);
    short CanSmartRendering(StoryBoardItem* item, StoryBoardItem* previous,
                            MVModelAtomExportFormat* format, unsigned char* canSmartRender,
                            unsigned char* sameFrameRate);
    short RenderStoryBoardMoviesForSmartRendering(OSType componentSubType, OSType creator,
                                                  ComponentInstance exporter,
                                                  MVModelAtomExportFormat* format);
    // The join of the pieces into outputFile; a seam for tests.
    virtual short DoSmartRenderingSecond(FSSpec* outputFile,
                                         joinMjpeg::ECallbackResult (*callback)(
                                             joinMjpeg::ECallbackMessage, int, void*));
    // Why the last smart-rendering export fell back to re-encoding every frame: the render's
    // size limit or the join's error; 0 when it did not fall back for a failure.
    short GetSmartRenderingFallback() const { return fSmartRenderingFallback; }
    short AdjustInOutForSmartRendering(StoryBoardItem* item, unsigned char inPoint);
    void GetActualPlayTimeForSmartRendering(StoryBoardItem* item, double* seconds);
    short GetMovieDurationFromMovieFile(FSSpec* file, long* timeScale, long* duration);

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
    // The work folder lies on the volume the finished file will: the destination folder's,
    // or, when the destination name is a link, the volume of the file it names (saves write
    // through links, and an exchange cannot cross volumes).
    OSErr CreateTemporaryDirectory(const FSRef* destinationFolder, FSRef* refOut,
                                   FSSpec* specOut, CFStringRef destinationName = nullptr);
    // Removes a run's work file (releasing its name) and, when it was made, the temporary
    // folder holding it. Reports nothing and keeps the run's sticky error: after a move the
    // work file is already gone.
    void DiscardTemporaryDirectory(FSRef* folder, bool made, CFStringRef workName);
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

    // ---- trimming and geometry
    OSErr TrimStoryBoardMovie(StoryBoardItem* item, long* position, Movie destination,
                              Track* videoOut, Track* soundOut);
    OSErr TrimAudioLaneMovie(AudioLaneItem* item, long* position, Movie destination,
                             Track* soundOut);
    Movie GetStoryBoardMovie(StoryBoardItem* item);
    bool NeedRealSizeStillImageMovie(StoryBoardItem* item);
    OSErr NeedAdjustDVSizeToVGASize(Track track, bool* need);
    OSErr GetDV2VGAAdjustRatio(Track track, double* ratioX, double* ratioY);
    OSErr AdjustDVSizeToVGASize(Track track, long* width, long* height);
    OSErr GetScaleRatioAndTranslationValue(Track track, long sourceWidth, long sourceHeight,
                                           long destWidth, long destHeight, bool fixedRatio,
                                           double* ratioX, double* ratioY, Fixed* fixedRatioX,
                                           Fixed* fixedRatioY, double* translateX,
                                           double* translateY, bool* letterboxed);
    OSErr ScaleTrackSize(Track track, long sourceWidth, long sourceHeight, long destWidth,
                         long destHeight, bool fixedRatio, bool addBlack, Track* blackOut);
    OSErr ScaleTrackToCanvasSize(Track track, long width, long height, bool addBlack,
                                 Track* blackOut);
    OSErr NeedBlackTrackIfScaleTrack(Track track, long sourceWidth, long sourceHeight,
                                     long destWidth, long destHeight, bool fixedRatio,
                                     bool* need);
    // item null: a track of one colour; else the item's balloon picture.
    OSErr AddBlackOrBalloonTrack(StoryBoardItem* item, Movie movie, long trackStart,
                                 long duration, long width, long height,
                                 const RGBColor* colour, short layer, long samplesPerSecond,
                                 Track* trackOut);
    OSErr RotateTrack(Track track, long width, long height, MVMRotationType type,
                      Track* blackOut);
    OSErr InverseTrack(Track track, long width, long height, long sourceWidth,
                       long sourceHeight, MVMRotationType type, Track* blackOut);
    OSErr ReScaleAllTracksToExportSize(Movie movie, short first, short last, long exportWidth,
                                       long exportHeight, bool fixedRatio);
    OSErr AddExtra2BlackTracksForExport();
    OSErr RotateInverseScaleStoryBoardMovieVideo(StoryBoardItem* item, Track video,
                                                 Track* blackOut, long orientationAngle);

    // ---- fades, tweens, clipping, rendering
    OSErr DoFadeInFadeOut(Track video, Track audio, const double fades[2], Track* fadeInOut,
                          Track* fadeOutOut);
    OSErr AddTweenEntryToSample(QTAtomContainer sample, long entryID, long tweenType,
                                const void* data, long dataSize);
    OSErr AddTweenEntryToInputMap(QTAtomContainer inputMap, long referenceIndex,
                                  long subInputID, unsigned long modifierType,
                                  const char* name);
    OSErr ClipMovie(Movie movie, long width, long height);
    OSErr RenderMovie(Movie movie, Fixed frameRate, MVModelProgress* progress,
                      MovieProgressUPP progressProc, Movie* renderedOut, FSSpec* fileOut);
    OSErr SetExporterSettings(ComponentInstance exporter, Fixed frameRate);

    // ---- filter effects, overlays and zoom
    OSErr DoEffect(StoryBoardItem* item, Track video, Track black);
    OSErr AddEffectTrackToMovie(StoryBoardItem* item, OSType effectType,
                                QTAtomContainer parameter, Track source, Movie movie,
                                TimeValue offset, Track* trackOut);
    static OSType GetEffectCodec(MVMEffectType type);
    OSErr MakeSampleDescription(OSType effectType, short width, short height,
                                Handle* descOut);
    OSErr AddTrackReferenceToInputMap(QTAtomContainer inputMap, Track effectTrack,
                                      Track source, OSType sourceName);
    OSErr AddBlackTransparentTrackToMovie(Movie movie, Track* trackOut);
    OSErr AddTextTransparentTrackToMovie(Movie movie);
    OSErr SetAllVisualTracksGraphicsModeComposition(Movie movie, bool flag);
    OSErr FixNotToCorruptTheTextLabelForOSX10_1_5(StoryBoardItem* item, StoryBoardItem* next);
    OSErr GetImageRectOfPreviewMovie(StoryBoardItem* item, DoubleRect* rectOut);
    OSErr DoZoom(StoryBoardItem* item);
    OSErr ZoomTrack(Track track, double left, double top, double percent,
                    MatrixRecord* matrix);

    // ---- transitions
    static OSType GetTransitionCodec(MVMTransitionType type);
    OSErr DoTransition(MVModelTransition* transition, const Track sources[2], Track* trackOut);
    OSErr AddTransitionSrcTrack(StoryBoardItem* item, StoryBoardItem* previous, Track video,
                                TimeValue start, TimeValue duration, Track* sourceOut,
                                MVMProcessType purpose, MVModelProgress* progress,
                                MovieProgressUPP progressProc);
    OSErr NeedTransitionSrcTrackRendering(StoryBoardItem* item, StoryBoardItem* previous,
                                          Track video, TimeValue start, TimeValue duration,
                                          MVMProcessType purpose, bool* needRendering,
                                          bool* needReRendering);
    OSErr NeedRenderingForDialog(StoryBoardItem* item, TimeValue start, TimeValue duration,
                                 bool* need);
    OSErr NeedRendering(StoryBoardItem* item, StoryBoardItem* previous, long side,
                        TimeValue start, TimeValue duration, bool* need);
    bool NeedReRendering(StoryBoardItem* item, StoryBoardItem* previous, MVMProcessType purpose,
                         long side);
    bool NeedReRenderingForExport(StoryBoardItem* item, long width, long height, long side);
    void GetValidEffectTextTimeForRendering(StoryBoardItem* item, StoryBoardItem* previous,
                                            double start, double end, long side,
                                            double* startOut, double* endOut);
    void GetRenderedEffectTextTime(StoryBoardItem* item, StoryBoardItem* previous,
                                   double start, double end, long side, double* startOut,
                                   double* endOut);
    void SetItemSettingsOfCachedTransitionSrcMovie(StoryBoardItem* item,
                                                   StoryBoardItem* previous,
                                                   MVMProcessType purpose, long side);
    void SetExportSizeOfCachedTransitionSrcMovie(StoryBoardItem* item, long width, long height,
                                                 long side);
    OSErr CopyEditedTracksForTransitionSrcToRender(StoryBoardItem* item, TimeValue from,
                                                   TimeValue to, Movie* movieOut,
                                                   Fixed* frameRateOut);
    OSErr MakeTransisionDialogMovieNoTransition(StoryBoardItem* items[2], Movie movie);

    // ---- captions and balloons
    OSErr DoText(StoryBoardItem* item, Track videoTrack);
    OSErr GetModelTextInfo(MVModelText* text, CFStringRef* textOut, short* fontOut,
                           short* sizeOut);
    OSErr SetTextMediaProperty(MVModelText* text, long trackOffset, long trackEnd,
                               long startOffset, long duration, Media media, long* mediaTime,
                               short style, long width, long height);
    OSErr GetTextDataLineCount(CFStringRef text, long* lines);
    OSErr GetTextDataInfo(CFStringRef text, short font, short size, unsigned char style,
                          long* lines, long* widest, long* totalHeight,
                          CFMutableArrayRef lineHeights);
    OSErr GetTextDataDimension(CFStringRef text, short font, short size, unsigned char style,
                               long* width, long* height);
    OSErr GetTextDataDimensionForQT6_3(CFStringRef text, short font, short size,
                                       unsigned char style, long* width, long* height);
    OSErr GetTextDataDimensionForQT6_4(CFStringRef text, short font, short size,
                                       unsigned char style, long* width, long* height);
    OSErr TrimTextRectVertically(CFStringRef text, long first, long last, CFStringRef* out);
    OSErr TrimTextRectHorizontally(CFStringRef text, MVMTextKind kind, short font, short size,
                                   unsigned char style, long maxWidth, CFStringRef* out);
    OSErr SetOneTrackClipRgn(Track track, Rect* rect);
    // out: a block made with array new that the caller deletes.
    OSErr GetCString(CFStringRef text, short font, char** out, long* length);
    OSErr DoBalloon(StoryBoardItem* item, Track videoTrack);
    OSErr DrawBaloonText(StoryBoardItem* item, GWorldPtr port, PixMapHandle pixels,
                         Rect* frame);
    OSErr DrawBaloon(MVMTextKind kind, GWorldPtr port, Rect* frame, const RGBColor* background);

    // ---- still-image movies
    OSErr CreateTrimRotateScaleZoomStillImageMovie(StoryBoardItem* item, double seconds,
                                                   MVMProcessType purpose, Movie destination,
                                                   long* insertTime, Track* videoOut,
                                                   Track* blackOut);
    OSErr ReMakeTrimRotateScaleStillImageMovie(StoryBoardItem* item, MVMZoomCacheType slot,
                                               Movie* movieOut);
    OSErr ReMakeTrimRotateScaleStillImageMovieForPreviewExport(StoryBoardItem* item,
                                                                MVMZoomCacheType slot,
                                                                Movie* movieOut);

    // The render cache of an item, made on first use.
    static StoryBoardItemTemp* TempOf(StoryBoardItem* item);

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
    bool fRunning = false;
    short fSmartRenderingFallback = 0;

private:
    CFStringRef NextName(const char* pattern);
    // Tells that smart rendering failed and the export re-encodes every frame instead.
    void ReportSmartRenderingFallback(short reason);
};

// The joiner's progress callback: its messages as the movie progress procedure's, refCon
// the MVModelProgress; a stop asks the joiner to stop.
joinMjpeg::ECallbackResult JoinFilesCallbackProc(joinMjpeg::ECallbackMessage message,
                                                 int percent, void* refCon);

typedef struct OpaqueWindowPtr* WindowRef;

// Adopts the work-file size the storyboard calls for when automatic sizing is on: a note
// alert naming the size, the preferences' size in memory, notification 16. 1 when changed.
long ReCalAutoPreviewSize(CineloomModel* model, CFStringRef messageKey, WindowRef window);

