// The render cache every storyboard item owns: the tracks the current build made for it, its
// rendered transition-source movies with the settings they were rendered with, its
// smart-rendering state and its still-image movies. It stores and compares; the exporter
// decides. Check operations answer 1 when the stored state is stale, 0 when still valid.
// Every accessor but ClearEditedTracks refuses a cache whose Init has not run (1001).
#pragma once

#include "cineloom/engine/model/MVModelValues.h"

#include "files/Files.h"
#include "quicktime/Movies.h"

// Sizes the still-slot array and is the bound Still tests against, so a new zoom cache type needs
// no other change to the range check.
inline constexpr int kMVMZoomCacheCount = 5;

// Derives from MVModelTemp, the type through which StoryBoardItem holds its cache.
class StoryBoardItemTemp : public MVModelTemp {
public:
    StoryBoardItemTemp();
    ~StoryBoardItemTemp() override;
    // The arguments are not read.
    virtual void Init(MVModelPlayTime*, MVModelRotation*, MVModelEffect*, MVModelText*,
                      MVModelZoom*, MVModelTransition*);
    // Call this before the movie holding the tracks is disposed of; the stored references would
    // otherwise outlive it.
    void ClearEditedTracks();

    // ---- edited tracks of the current build
    void SetEditedVideoTrack(Track t);
    // Null until a track has been stored since the last Init or ClearEditedTracks. The same goes
    // for the getters below.
    Track GetEditedVideoTrack();
    void SetEditedVideoEffectTrack(Track t);
    Track GetEditedVideoEffectTrack();
    void SetEditedBlackTrack(Track t);
    Track GetEditedBlackTrack();
    void SetEditedBlackEffectSrcTrack(Track t);
    Track GetEditedBlackEffectSrcTrack();
    void SetEditedBlackEffectTrack(Track t);
    Track GetEditedBlackEffectTrack();
    void SetEditedBalloonTrack(Track t);
    Track GetEditedBalloonTrack();
    void SetEditedTextTrack(Track t);
    Track GetEditedTextTrack();
    void SetEditedOutline1Track(Track t);
    Track GetEditedOutline1Track();
    void SetEditedOutline2Track(Track t);
    Track GetEditedOutline2Track();
    void SetEditedOutline3Track(Track t);
    Track GetEditedOutline3Track();
    void SetEditedOutline4Track(Track t);
    Track GetEditedOutline4Track();
    void SetEditedShadowTrack(Track t);
    Track GetEditedShadowTrack();
    // Transition sources come in two sides, so this pair takes an index where the others have a
    // single slot.
    void SetEditedTransitionSrcTrack(Track t, long side);
    Track GetEditedTransitionSrcTrack(long side);
    void SetEditedTransitionTrack(Track t);
    Track GetEditedTransitionTrack();
    void SetEditedExportBlackTrack(Track t);
    Track GetEditedExportBlackTrack();
    void SetEditedAudioTrack(Track t);
    Track GetEditedAudioTrack();
    void SetEditedFadeInTrack(Track t);
    Track GetEditedFadeInTrack();
    void SetEditedFadeOutTrack(Track t);
    Track GetEditedFadeOutTrack();

    // ---- transition-source snapshots (p = purpose, s = side: 0 head, 1 tail)
    void SetExportSizeSettings(long width, long height, long s);
    // Takes no purpose, because export sizes belong to purpose 2 alone.
    short CheckExportSizeSettings(long width, long height, long s);
    void SetMovieSizeSettings(long p, long s);
    short CheckMovieSizeSettings(long p, long s);
    // The model object is read during the call and not kept, so it may change or go away
    // afterwards. The other Set calls that take one work alike.
    void SetPlaySettings(MVModelPlayTime* time, long p, long s);
    short CheckPlaySettings(MVModelPlayTime* time, long p, long s);
    void SetRotationSettings(MVModelRotation* rotation, long p, long s);
    short CheckRotationSettings(MVModelRotation* rotation, long p, long s);
    // The effect supplies type and parameters, while the range that was really rendered has to
    // come from the caller.
    void SetEffectSettings(MVModelEffect* effect, double renderedStart, double renderedEnd,
                           long p, long s);
    // The stored range is taken from the arguments, not from the snapshot. Pass what
    // GetRenderedEffectStartTime and GetRenderedEffectEndTime return for the same p and s, or the
    // answer says nothing about that render.
    short CheckEffectSettings(MVModelEffect* effect, double storedStart, double storedEnd,
                              double currentStart, double currentEnd, long p, long s);
    void SetTextSettings(MVModelText* text, double renderedStart, double renderedEnd, long p,
                         long s);
    // The same holds here: the first pair comes from GetTextStartTime and GetTextEndTime, the
    // second from GetRenderedTextStartTime and GetRenderedTextEndTime.
    short CheckTextSettings(MVModelText* text, double storedTextStart, double storedTextEnd,
                            double storedStart, double storedEnd, double currentStart,
                            double currentEnd, long p, long s);
    void SetZoomSettings(MVModelZoom* zoom, long p, long s);
    short CheckZoomSettings(MVModelZoom* zoom, long p, long s);

    double GetRenderedEffectStartTime(long p, long s);
    double GetRenderedEffectEndTime(long p, long s);
    double GetRenderedTextStartTime(long p, long s);
    double GetRenderedTextEndTime(long p, long s);
    double GetTextStartTime(long p, long s);
    double GetTextEndTime(long p, long s);

    // ---- rendered transition sources (owned; replacing disposes and deletes)
    void SetRenderedTransitionSrcMovie(Movie movie, long p, long s);
    // The record must come from new, as the cache frees it with delete.
    void SetRenderedTransitionSrcMovieFile(FSSpec* file, long p, long s);
    Movie GetRenderedTransitionSrcMovie(long p, long s);
    FSSpec* GetRenderedTransitionSrcMovieFile(long p, long s);

    // ---- smart rendering
    void SetCanSmartRendering(unsigned char can);
    unsigned char GetCanSmartRendering();
    void SetIsSameFrameRate(unsigned char same);
    unsigned char GetIsSameFrameRate();
    // Deletes the previous piece's file; null only does that.
    void SetMjpegFileForSmartRendering(FSSpec* file);
    // Null when no piece is stored. The record remains the cache's, so a caller must not delete
    // it.
    FSSpec* GetMjpegFileForSmartRendering();
    void SetTotalSecs(double seconds);
    double GetTotalSecs();
    void SetInAdjust(double seconds);
    double GetInAdjust();
    void SetOutAdjust(double seconds);
    double GetOutAdjust();

    // ---- still-image slots (z = zoom cache type 0..4)
    void SetPreviewSizeSettingsForStillImageMovie(long width, long height, long z);
    // Judges the settings only; whether the slot holds a movie is a separate question for the
    // caller.
    short CheckPreviewSizeSettingsForStillImageMovie(long width, long height,
                                                     unsigned char fixedRatio, long z);
    void SetCanvasSizeSettingsForStillImageMovie(long width, long height, long z);
    short CheckCanvasSizeSettingsForStillImageMovie(long width, long height, long z);
    void SetRotationSettingsForStillImageMovie(MVModelRotation* rotation, long z);
    short CheckRotationSettingsForStillImageMovie(MVModelRotation* rotation, long z);
    void SetZoomSettingsForStillImageMovie(MVModelZoom* zoom, long z);
    short CheckZoomSettingsForStillImageMovie(MVModelZoom* zoom, long z);
    void SetStillImageMovie(Movie movie, long z);
    Movie GetStillImageMovie(long z);
    void SetStillImageMovieFile(FSSpec* file, long z);
    FSSpec* GetStillImageMovieFile(long z);

private:
    // Has no destructor, and copying one copies raw handles. Whoever assigns over a Snapshot must
    // first release or set aside what it owns, as Init does.
    struct Snapshot {
        // With a work size of 0 by 0, a snapshot whose settings were never stored does not match a
        // real preview size.
        SInt32 workWidth = 0, workHeight = 0, fixedRatio = 1;
        double playStart = 0, playEnd = 0;
        SInt32 rotation = 0;
        double effectStart = 0, effectEnd = 0;
        SInt32 effectType = 0;
        // A copy of the effect's container that belongs to the snapshot; null stands for an effect
        // without parameters.
        QTAtomContainer effectParameter = nullptr;
        double renderedTextStart = 0, renderedTextEnd = 0;
        // The text's whole span in the model, as against the rendered span above. Scrolling kinds
        // need both.
        double textStart = 0, textEnd = 0;
        SInt32 textKind = 0;
        // Owned copies, released before they are replaced.
        CFStringRef text = nullptr;
        CFStringRef fontName = nullptr;
        // These defaults return with each Init, until SetTextSettings stores the text's own
        // values.
        short fontSize = 18, fontStyle = 16;
        RGBColor textColor = {65535, 65535, 65535}, shadowColor = {0, 0, 0},
                 outlineColor = {0, 0, 0};
        SInt32 zoomType = 0;
        double zoomLeft = 0, zoomTop = 0;
        // Null means there is nothing to reuse, and the snapshot checks answer 1 on that ground
        // before comparing anything.
        Movie rendered = nullptr;
        FSSpec* renderedFile = nullptr;
    };
    // The still-image counterpart of Snapshot, with the same handling of its raw movie and file
    // pointers. It keeps a canvas size and a zoom percentage but no text, effect or play times.
    struct StillSlot {
        SInt32 workWidth = 0, workHeight = 0, fixedRatio = 1;
        SInt32 canvasWidth = 0, canvasHeight = 0;
        SInt32 rotation = 0;
        double zoomPercent = 0, zoomLeft = 0, zoomTop = 0;
        Movie movie = nullptr;
        FSSpec* file = nullptr;
    };
    // The values index fEdited, so kEditedCount has to stay last to give the array its length.
    // Transition sources are absent because they are held per side in an array of their own.
    enum EditedSlot {
        kVideo, kVideoEffect, kBlack, kBlackEffectSrc, kBlackEffect, kBalloon, kText,
        kOutline1, kOutline2, kOutline3, kOutline4, kShadow, kTransition, kExportBlack,
        kAudio, kFadeIn, kFadeOut, kEditedCount
    };

    void Require(const char* operation) const;
    // Throws on a missing Init or a bad index; the name passed in is the one the exception
    // reports.
    Snapshot& At(long p, long s, const char* operation);
    StillSlot& Still(long z, const char* operation);
    void SetEdited(EditedSlot slot, Track t, const char* operation);
    Track GetEdited(EditedSlot slot, const char* operation);
    void ReleaseSnapshot(Snapshot& snapshot);
    void ReleaseStill(StillSlot& slot);

    // Set by Init and never cleared again, so one Init is enough to open the accessors.
    bool fInitialised = false;
    // Indexed by side. Kept outside Snapshot, since for purposes 0 and 1 these sizes would have no
    // use.
    SInt32 fExportWidth[2] = {0, 0};
    SInt32 fExportHeight[2] = {0, 0};
    // Indexed by purpose, then side: 3 by 2, six snapshots in all.
    Snapshot fSnapshots[3][2];
    // References to tracks that belong to a movie elsewhere; the cache clears them but does not
    // dispose of them.
    Track fEdited[kEditedCount] = {};
    Track fEditedTransitionSrc[2] = {};
    unsigned char fCanSmartRendering = false;
    unsigned char fSameFrameRate = false;
    FSSpec* fSmartPiece = nullptr;
    double fTotalSecs = 0;
    double fInAdjust = 0;
    double fOutAdjust = 0;
    // Indexed by zoom cache type; each slot owns its movie and file.
    StillSlot fStill[kMVMZoomCacheCount];
};
