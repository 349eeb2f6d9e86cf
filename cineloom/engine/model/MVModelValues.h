// The small value objects every storyboard item keeps its settings in. Plain setters store
// what they are given; ranges are the document model's business.
#pragma once

#include "cineloom/engine/model/MVModelTypes.h"

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/MovieController.h"
#include "quicktime/Movies.h"
#include "toolbox/MacTypes.h"

// The part of an item that is played, as a start and an end. Both are 0.0 until set, and neither
// setter looks at the other value, so they can be set in either order.
class MVModelPlayTime {
public:
    MVModelPlayTime() = default;
    MVModelPlayTime(const MVModelPlayTime&) = default;
    MVModelPlayTime& operator=(const MVModelPlayTime&) = default;
    virtual ~MVModelPlayTime() = default;

    double GetPlayStartTime() const { return fStart; }
    double GetPlayEndTime() const { return fEnd; }
    void SetPlayStartTime(double t) { fStart = t; }
    void SetPlayEndTime(double t) { fEnd = t; }

private:
    double fStart = 0.0;
    double fEnd = 0.0;
};

// Records the chosen rotation only; no picture is turned here. The angle found in the source
// itself is kept apart, in MVModelMovie.
class MVModelRotation {
public:
    MVModelRotation() = default;
    MVModelRotation(const MVModelRotation&) = default;
    MVModelRotation& operator=(const MVModelRotation&) = default;
    virtual ~MVModelRotation() = default;

    MVMRotationType GetRotationType() const { return fType; }
    void SetRotationType(MVMRotationType type) { fType = type; }

private:
    MVMRotationType fType = kMVMRotationNone;
};

// The caption. Its two strings are private copies, released with the object.
class MVModelText {
public:
    // Chooses the initial font style from the installed QuickTime version; everything else starts
    // from the field initialisers.
    MVModelText();
    MVModelText(const MVModelText& other);
    // Lists every field by hand, as the copy constructor does, so a new field must be added to
    // both or copies will lose it.
    MVModelText& operator=(const MVModelText& other);
    virtual ~MVModelText();

    // The kind is independent of the string: setting it to kMVMTextNone keeps the text, and
    // setting a text does not change the kind.
    MVMTextKind GetTextKind() const { return fKind; }
    void SetTextKind(MVMTextKind kind) { fKind = kind; }
    // Still owned by the object.
    CFStringRef GetTextData() const { return fText; }
    // Copies the string, so the caller keeps its own reference and must still release it. Null
    // removes the text.
    void SetTextData(CFStringRef text);
    // Borrowed like the text: retain it to keep it beyond the next SetTextFontName or the end of
    // the object.
    CFStringRef GetTextFontName() const { return fFontName; }
    // Follows the same rules as SetTextData: the name is copied, and null removes it.
    void SetTextFontName(CFStringRef name);
    short GetTextFontSize() const { return fFontSize; }
    void SetTextFontSize(short size) { fFontSize = size; }
    short GetTextFontStyle() const { return fFontStyle; }
    void SetTextFontStyle(short style) { fFontStyle = style; }
    RGBColor GetTextFontColor() const { return fFontColor; }
    void SetTextFontColor(RGBColor c) { fFontColor = c; }
    RGBColor GetTextShadowColor() const { return fShadowColor; }
    void SetTextShadowColor(RGBColor c) { fShadowColor = c; }
    RGBColor GetTextOutlineColor() const { return fOutlineColor; }
    void SetTextOutlineColor(RGBColor c) { fOutlineColor = c; }
    double GetTextStartTime() const { return fStart; }
    void SetTextStartTime(double t) { fStart = t; }
    double GetTextEndTime() const { return fEnd; }
    void SetTextEndTime(double t) { fEnd = t; }

private:
    MVMTextKind fKind = kMVMTextNone;
    // Both strings must start as null, because the setters and the copy constructor release a
    // non-null value before storing the new one.
    CFStringRef fText = nullptr;
    CFStringRef fFontName = nullptr;
    short fFontSize = 0;
    // This 0 does not last: the default constructor replaces it by a value that depends on the
    // QuickTime version, and the copy constructor takes the other object's style.
    short fFontStyle = 0;
    RGBColor fFontColor = {0, 0, 0};
    RGBColor fShadowColor = {0, 0, 0};
    RGBColor fOutlineColor = {0, 0, 0};
    double fStart = 0.0;
    double fEnd = 0.0;
};

// An owned atom container, deep-copied by copies; shared by the effect and the transition.
class MVModelParameter {
public:
    MVModelParameter() = default;
    MVModelParameter(const MVModelParameter& other);
    MVModelParameter& operator=(const MVModelParameter& other);
    // Not virtual: the class is meant to be a member, as in the effect and the transition, and not
    // a base to delete through.
    ~MVModelParameter();

    // Gives a new container that the caller disposes of. Null means either that nothing is held or
    // that the copy failed, and the result does not tell which.
    QTAtomContainer Copy() const;
    OSErr Set(QTAtomContainer container);
    // Disposes of the container and leaves none held. Calling it with nothing held returns noErr.
    OSErr Clear();
    // Lends the container itself, without a copy. The caller must not dispose of it, and the
    // pointer is stale after the next Set, Clear or assignment.
    QTAtomContainer Held() const { return fContainer; }

private:
    // Null stands for no parameter. It must be null from the start, since Clear would otherwise
    // dispose of a stray pointer.
    QTAtomContainer fContainer = nullptr;
};

// An effect with its parameter and its time span. The defaulted copy operations give each copy its
// own container, because MVModelParameter copies deeply.
class MVModelEffect {
public:
    MVModelEffect() = default;
    MVModelEffect(const MVModelEffect&) = default;
    MVModelEffect& operator=(const MVModelEffect&) = default;
    virtual ~MVModelEffect() = default;

    MVMEffectType GetEffectType() const { return fType; }
    // Leaves the parameter of the previous type in place; callers that change the type must set or
    // clear the parameter themselves.
    void SetEffectType(MVMEffectType type) { fType = type; }
    // A new copy the caller disposes of; none when none is held or the copy fails.
    QTAtomContainer GetEffectParameter() const { return fParameter.Copy(); }
    // The container is copied and stays the caller's to dispose of. Null clears the held one; if
    // the copy fails, the error is returned and no parameter is left, not even the old one.
    OSErr SetEffectParameter(QTAtomContainer container) { return fParameter.Set(container); }
    OSErr ClearEffectParameter() { return fParameter.Clear(); }
    double GetEffectStartTime() const { return fStart; }
    void SetEffectStartTime(double t) { fStart = t; }
    double GetEffectEndTime() const { return fEnd; }
    void SetEffectEndTime(double t) { fEnd = t; }

    // Spares the copy that GetEffectParameter makes, for callers that only read; the effect stays
    // the owner.
    QTAtomContainer HeldParameter() const { return fParameter.Held(); }

private:
    MVMEffectType fType = kMVMEffectNone;
    MVModelParameter fParameter;
    double fStart = 0.0;
    double fEnd = 0.0;
};

// Built like the effect, but it has one duration instead of a start and an end. Its parameter is
// copied along with it in the same way.
class MVModelTransition {
public:
    MVModelTransition() = default;
    MVModelTransition(const MVModelTransition&) = default;
    MVModelTransition& operator=(const MVModelTransition&) = default;
    virtual ~MVModelTransition() = default;

    MVMTransitionType GetTransitionType() const { return fType; }
    // Changes neither the parameter nor the duration, which therefore carry over from the previous
    // type.
    void SetTransitionType(MVMTransitionType type) { fType = type; }
    // A new copy on each call, which the caller must dispose of; null when none is held or the
    // copy fails.
    QTAtomContainer GetTransitionParameter() const { return fParameter.Copy(); }
    OSErr SetTransitionParameter(QTAtomContainer container) { return fParameter.Set(container); }
    OSErr ClearTransitionParameter() { return fParameter.Clear(); }
    double GetTransitionDuration() const { return fDuration; }
    void SetTransitionDuration(double d) { fDuration = d; }

    // Borrowed from the transition, for reading only; it is valid until the parameter is next set,
    // cleared or assigned.
    QTAtomContainer HeldParameter() const { return fParameter.Held(); }

private:
    MVMTransitionType fType = kMVMTransitionNone;
    MVModelParameter fParameter;
    double fDuration = 0.0;
};

// A zoom type, a percentage and a position. The stored percentage counts only for the automatic
// type, so reading it must go through GetZoomPercent.
class MVModelZoom {
public:
    MVModelZoom() = default;
    MVModelZoom(const MVModelZoom&) = default;
    MVModelZoom& operator=(const MVModelZoom&) = default;
    virtual ~MVModelZoom() = default;

    MVMZoomType GetZoomType() const { return fType; }
    // The fixed types report their own percent; the automatic type the stored one.
    double GetZoomPercent() const;
    // For kMVMZoomNone this also sets the position back to 0.0, 0.0, so a position set beforehand
    // is lost; the other types keep it.
    void SetZoomType(MVMZoomType type);
    // Stored whatever the type is, but visible only with the automatic one. With kMVMZoom150 set,
    // storing 170.0 still reads as 150.0; changing to kMVMZoomAuto afterwards then gives 170.0.
    void SetZoomPercent(double percent) { fPercent = percent; }
    // Either pointer may be null when only one coordinate is wanted.
    void GetZoomPosition(double* left, double* top) const;
    void SetZoomPosition(double left, double top) {
        fLeft = left;
        fTop = top;
    }

private:
    MVMZoomType fType = kMVMZoomNone;
    // Agrees with the initial type, so switching a new object straight to automatic starts at 100
    // percent.
    double fPercent = 100.0;
    double fLeft = 0.0;
    double fTop = 0.0;
};

// Holds two groups of values: the type, volume and fades chosen for the item, and the format,
// rate, size and channels of the original sound. Setting one group never alters the other.
class MVModelAudio {
public:
    MVModelAudio() = default;
    MVModelAudio(const MVModelAudio&) = default;
    MVModelAudio& operator=(const MVModelAudio&) = default;
    virtual ~MVModelAudio() = default;

    MVMAudioType GetAudioType() const { return fType; }
    void SetAudioType(MVMAudioType type) { fType = type; }
    short GetAudioVolume() const { return fVolume; }
    void SetAudioVolume(short volume) { fVolume = volume; }
    Boolean GetAudioFadeIn() const { return fFadeIn; }
    void SetAudioFadeIn(Boolean on) { fFadeIn = on; }
    Boolean GetAudioFadeOut() const { return fFadeOut; }
    void SetAudioFadeOut(Boolean on) { fFadeOut = on; }
    OSType GetOriginalFormat() const { return fFormat; }
    void SetOriginalFormat(OSType format) { fFormat = format; }
    int GetOriginalSampleRate() const { return fSampleRate; }
    void SetOriginalSampleRate(int rate) { fSampleRate = rate; }
    int GetOriginalSampleSize() const { return fSampleSize; }
    void SetOriginalSampleSize(int size) { fSampleSize = size; }
    int GetOriginalChannels() const { return fChannels; }
    void SetOriginalChannels(int channels) { fChannels = channels; }

private:
    MVMAudioType fType = kMVMAudioTypeNone;
    // A new object has volume 0 until SetAudioVolume is called.
    short fVolume = 0;
    Boolean fFadeIn = false;
    Boolean fFadeOut = false;
    // A four-character code; this and the numbers below stay 0 until the details of the source are
    // filled in.
    OSType fFormat = 0;
    SInt32 fSampleRate = 0;
    SInt32 fSampleSize = 0;
    SInt32 fChannels = 0;
};

// The source of an item: its file, the opened movie, the thumbnail with its controller and
// the work files, which it owns on disk. Never copied: a duplicate re-imports the file.
class MVModelMovie {
public:
    MVModelMovie();
    // Two objects holding the same handles would dispose of the movies twice, and the first one
    // destroyed would delete work files the other still refers to.
    MVModelMovie(const MVModelMovie&) = delete;
    MVModelMovie& operator=(const MVModelMovie&) = delete;
    virtual ~MVModelMovie();

    FSRef GetFileRef() const { return fFile; }
    // Only the reference is replaced. The source file is never deleted by this class, unlike the
    // work files.
    void SetFileRef(FSRef file) { fFile = file; }
    Movie GetMovie() const { return fMovie; }
    // Takes ownership without disposing of what was held.
    void SetMovie(Movie movie) { fMovie = movie; }
    // Call this before SetMovie when a movie is already held, or the old one is never disposed of.
    void DelMovie();
    MVMMovieType GetMovieType() const { return fMovieType; }
    void SetMovieType(MVMMovieType type) { fMovieType = type; }
    double GetMovieDuration() const { return fDuration; }
    void SetMovieDuration(double seconds) { fDuration = seconds; }
    OSType GetCodecType() const { return fCodecType; }
    void SetCodecType(OSType type) { fCodecType = type; }
    Movie GetThumbnail() const { return fThumbnail; }
    // Takes ownership in the same way as SetMovie; an earlier thumbnail has to go through
    // DelThumbnail first.
    void SetThumbnail(Movie movie) { fThumbnail = movie; }
    MovieController GetMovieController() const { return fController; }
    // The controller becomes owned too, and is disposed of together with the thumbnail.
    void SetMovieController(MovieController controller) { fController = controller; }
    // Removes the thumbnail and its controller as a pair, in the order detach, dispose of the
    // movie, dispose of the controller. The opened movie is not touched.
    void DelThumbnail();

    // Ask this before using GetWorkTempRef: the reference is all zeros at first and keeps its old
    // contents after DelWorkTemp. The wave and AVI files work the same way.
    Boolean IsWorkTemp() const { return fHasWorkTemp; }
    FSRef GetWorkTempRef() const { return fWorkTemp; }
    // Hands the file over to this object, which deletes it from disk when it is replaced, on
    // DelWorkTemp or on destruction.
    void SetWorkTempRef(FSRef file);
    void DelWorkTemp();
    Boolean IsWaveTemp() const { return fHasWaveTemp; }
    FSRef GetWaveTempRef() const { return fWaveTemp; }
    void SetWaveTempRef(FSRef file);
    void DelWaveTemp();
    Boolean IsAviTemp() const { return fHasAviTemp; }
    FSRef GetAviTempRef() const { return fAviTemp; }
    void SetAviTempRef(FSRef file);
    void DelAviTemp();

    OSType GetOriginalFormat() const { return fFormat; }
    void SetOriginalFormat(OSType format) { fFormat = format; }
    void GetOriginalMovieSize(long* width, long* height) const;
    // The sizes are kept in 32 bits, so values outside that range do not survive where long is
    // wider.
    void SetOriginalMovieSize(long width, long height) {
        fWidth = SInt32(width);
        fHeight = SInt32(height);
    }
    int GetOriginalColorDepth() const { return fDepth; }
    void SetOriginalColorDepth(int depth) { fDepth = depth; }
    long GetOriginalFrameRate() const { return fFrameRate; }
    void SetOriginalFrameRate(long rate) { fFrameRate = SInt32(rate); }
    short GetOriginalMultiTrackType() const { return fMultiTrackType; }
    void SetOriginalMultiTrackType(short type) { fMultiTrackType = type; }
    int GetOriginalRotAngle() const { return fRotAngle; }
    void SetOriginalRotAngle(int angle) { fRotAngle = angle; }

private:
    // The four file references have no initialisers; the constructor zeroes them.
    FSRef fFile;
    Movie fMovie = nullptr;
    MVMMovieType fMovieType = kMVMMovieTypeNone;
    double fDuration = 0.0;
    OSType fCodecType = 0;
    Movie fThumbnail = nullptr;
    MovieController fController = nullptr;
    // Each flag tells whether the reference after it names a file to delete. Setting a reference
    // without its flag would leave the file on disk.
    Boolean fHasWorkTemp = false;
    FSRef fWorkTemp;
    Boolean fHasWaveTemp = false;
    FSRef fWaveTemp;
    Boolean fHasAviTemp = false;
    FSRef fAviTemp;
    OSType fFormat = 0;
    SInt32 fWidth = 0;
    SInt32 fHeight = 0;
    SInt32 fDepth = 0;
    SInt32 fFrameRate = 0;
    short fMultiTrackType = 0;
    SInt32 fRotAngle = 0;
};

// Read-only summary of one item for the property dialogs; owns its two strings.
class MVModelProperty {
public:
    MVModelProperty() = default;
    MVModelProperty(const MVModelProperty& other);
    MVModelProperty& operator=(const MVModelProperty& other);
    virtual ~MVModelProperty();

    MVMMovieType GetMovieType() const { return fMovieType; }
    void SetMovieType(MVMMovieType v) { fMovieType = v; }
    MVMAudioType GetAudioType() const { return fAudioType; }
    void SetAudioType(MVMAudioType v) { fAudioType = v; }
    long GetNumber() const { return fNumber; }
    // Narrowed to 32 bits, like the other long values of this record.
    void SetNumber(long v) { fNumber = SInt32(v); }
    double GetStartTime() const { return fStart; }
    void SetStartTime(double v) { fStart = v; }
    double GetEndTime() const { return fEnd; }
    void SetEndTime(double v) { fEnd = v; }
    MVMRotationType GetRotationType() const { return fRotationType; }
    void SetRotationType(MVMRotationType v) { fRotationType = v; }
    MVMTextKind GetTextKind() const { return fTextKind; }
    void SetTextKind(MVMTextKind v) { fTextKind = v; }
    MVMEffectType GetEffectType() const { return fEffectType; }
    void SetEffectType(MVMEffectType v) { fEffectType = v; }
    MVMZoomType GetZoomType() const { return fZoomType; }
    void SetZoomType(MVMZoomType v) { fZoomType = v; }
    Boolean GetAudioFadeIn() const { return fFadeIn; }
    void SetAudioFadeIn(Boolean v) { fFadeIn = v; }
    Boolean GetAudioFadeOut() const { return fFadeOut; }
    void SetAudioFadeOut(Boolean v) { fFadeOut = v; }
    // Borrowed from the record; a later SetFileName or assignment may release it.
    CFStringRef GetFileName() const { return fFileName; }
    // Copies the name; null leaves the record without one. The path is handled likewise.
    void SetFileName(CFStringRef name);
    CFStringRef GetFilePath() const { return fFilePath; }
    void SetFilePath(CFStringRef path);
    UTCDateTime GetFileDate() const { return fFileDate; }
    void SetFileDate(UTCDateTime v) { fFileDate = v; }
    UInt64 GetFileLogicalSize() const { return fLogicalSize; }
    void SetFileLogicalSize(UInt64 v) { fLogicalSize = v; }
    UInt64 GetFilePhysicalSize() const { return fPhysicalSize; }
    void SetFilePhysicalSize(UInt64 v) { fPhysicalSize = v; }
    short GetMultiTrackType() const { return fMultiTrackType; }
    void SetMultiTrackType(short v) { fMultiTrackType = v; }
    OSType GetVideoFormat() const { return fVideoFormat; }
    void SetVideoFormat(OSType v) { fVideoFormat = v; }
    long GetVideoWidth() const { return fVideoWidth; }
    void SetVideoWidth(long v) { fVideoWidth = SInt32(v); }
    long GetVideoHeight() const { return fVideoHeight; }
    void SetVideoHeight(long v) { fVideoHeight = SInt32(v); }
    int GetVideoColorDepth() const { return fVideoDepth; }
    void SetVideoColorDepth(int v) { fVideoDepth = v; }
    double GetDuration() const { return fDuration; }
    void SetDuration(double v) { fDuration = v; }
    long GetVideoFrameRate() const { return fVideoFrameRate; }
    void SetVideoFrameRate(long v) { fVideoFrameRate = SInt32(v); }
    OSType GetAudioFormat() const { return fAudioFormat; }
    void SetAudioFormat(OSType v) { fAudioFormat = v; }
    int GetAudioSampleRate() const { return fAudioSampleRate; }
    void SetAudioSampleRate(int v) { fAudioSampleRate = v; }
    int GetAudioSampleSize() const { return fAudioSampleSize; }
    void SetAudioSampleSize(int v) { fAudioSampleSize = v; }
    int GetAudioChannels() const { return fAudioChannels; }
    void SetAudioChannels(int v) { fAudioChannels = v; }
    MVMTransitionType GetTransitionType() const { return fTransitionType; }
    void SetTransitionType(MVMTransitionType v) { fTransitionType = v; }
    double GetTransitionDuration() const { return fTransitionDuration; }
    void SetTransitionDuration(double v) { fTransitionDuration = v; }

private:
    // Shared by the copy constructor and the assignment. Every field is listed there, so a new one
    // must be added or it is silently left out of copies. The source must be a different object.
    void CopyFrom(const MVModelProperty& other);

    MVMMovieType fMovieType = kMVMMovieTypeNone;
    MVMAudioType fAudioType = kMVMAudioTypeNone;
    SInt32 fNumber = 0;
    double fStart = 0.0;
    double fEnd = 0.0;
    MVMRotationType fRotationType = kMVMRotationNone;
    MVMTextKind fTextKind = kMVMTextNone;
    MVMEffectType fEffectType = kMVMEffectNone;
    MVMZoomType fZoomType = kMVMZoomNone;
    Boolean fFadeIn = false;
    Boolean fFadeOut = false;
    // The copy constructor runs CopyFrom on these initial values, which releases any non-null
    // string it finds, so both must start as null.
    CFStringRef fFileName = nullptr;
    CFStringRef fFilePath = nullptr;
    UTCDateTime fFileDate = {};
    UInt64 fLogicalSize = 0;
    UInt64 fPhysicalSize = 0;
    short fMultiTrackType = 0;
    OSType fVideoFormat = 0;
    SInt32 fVideoWidth = 0;
    SInt32 fVideoHeight = 0;
    SInt32 fVideoDepth = 0;
    double fDuration = 0.0;
    SInt32 fVideoFrameRate = 0;
    OSType fAudioFormat = 0;
    SInt32 fAudioSampleRate = 0;
    SInt32 fAudioSampleSize = 0;
    SInt32 fAudioChannels = 0;
    MVMTransitionType fTransitionType = kMVMTransitionNone;
    double fTransitionDuration = 0.0;
};

// Empty base of an item's render cache.
class MVModelTemp {
public:
    MVModelTemp() = default;
    MVModelTemp(const MVModelTemp&) = delete;
    MVModelTemp& operator=(const MVModelTemp&) = delete;
    // Virtual, so deleting a cache through this base also runs the destructor of the derived
    // class.
    virtual ~MVModelTemp() = default;
};
