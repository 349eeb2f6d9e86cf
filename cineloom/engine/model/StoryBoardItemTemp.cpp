/*
 * Keeps the results of earlier rendering for one storyboard item next to the settings they were
 * made with, so a caller can ask whether a result may be reused. Init has to run first. After that
 * a Set call stores values through the range-checked At or Still, and the matching Check call
 * compares the model's present values with them. Snapshots are picked by purpose and side, still
 * movies by zoom slot. Movies and work files handed in become the cache's own and are disposed of
 * when another replaces them, while edited tracks are merely remembered.
 */
#include "cineloom/engine/model/StoryBoardItemTemp.h"

#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/FoundationException.h"
#include "quicktime/MovieFileSpec.h"

#include "toolbox/MacErrors.h"

#include <cmath>
#include <string>

namespace {

constexpr double kSame = 0.001;

bool Differs(double a, double b) { return std::fabs(a - b) >= kSame; }

// RGBColor is a plain C struct without a comparison operator, so the channels are compared one by
// one and exactly.
bool SameColor(RGBColor a, RGBColor b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// CFRelease must not be given null, hence the test. Clearing the caller's reference makes a second
// call do nothing.
void Release(CFStringRef* s) {
    if (*s)
        CFRelease(*s);
    *s = nullptr;
}

// The caller owns the result and has to release it. Copying fixes the content, so a later edit of
// a mutable string in the model cannot alter what a snapshot remembers.
CFStringRef CopyOf(CFStringRef s) {
    return s ? CFStringCreateCopy(kCFAllocatorDefault, s) : nullptr;
}

// A cache lets go of a work file: the file goes with its FSSpec.
void DropFile(FSSpec** spec) {
    if (*spec) {
        // The file is deleted while the FSSpec still names it, and the record is freed afterwards.
        // The record must therefore have been allocated with new.
        DeleteMovieFile(*spec);
        delete *spec;
    }
    *spec = nullptr;
}

// Takes the address of the field so that it can be nulled, which keeps a disposed movie from being
// reached through the cache.
void DropMovie(Movie* movie) {
    if (*movie)
        DisposeMovie(*movie);
    *movie = nullptr;
}

// Texts equal by presence and content; the same reference short-cuts.
bool SameText(CFStringRef a, CFStringRef b) {
    // Also covers two missing texts, so past this line at most one of them is null.
    if (a == b)
        return true;
    // A present text and a missing one differ, and CFStringCompare must not see a null reference.
    if (!a || !b)
        return false;
    return CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

} // namespace

StoryBoardItemTemp::StoryBoardItemTemp() = default;

StoryBoardItemTemp::~StoryBoardItemTemp() {
    // This holds even when Init never ran: handles in snapshots and slots start out null, and the
    // release helpers skip null.
    for (auto& row : fSnapshots)
        for (auto& snapshot : row)
            ReleaseSnapshot(snapshot);
    for (auto& slot : fStill)
        ReleaseStill(slot);
}

void StoryBoardItemTemp::ReleaseSnapshot(Snapshot& s) {
    Release(&s.text);
    Release(&s.fontName);
    if (s.effectParameter)
        QTDisposeAtomContainer(s.effectParameter);
    s.effectParameter = nullptr;
    // The movie is disposed of before its file is deleted, because an open movie may still refer
    // to data on disk.
    DropMovie(&s.rendered);
    DropFile(&s.renderedFile);
}

// Keeps the same order as ReleaseSnapshot: movie first, then file.
void StoryBoardItemTemp::ReleaseStill(StillSlot& slot) {
    DropMovie(&slot.movie);
    DropFile(&slot.file);
}

// Opens the cache for use and puts snapshot and slot settings back to their defaults. A movie
// carried over then has a stored work size of 0 by 0, so against a preview of 640 by 480
// CheckMovieSizeSettings reports it stale until the settings are stored again.
void StoryBoardItemTemp::Init(MVModelPlayTime*, MVModelRotation*, MVModelEffect*, MVModelText*,
                              MVModelZoom*, MVModelTransition*) {
    for (int s = 0; s < 2; ++s)
        fExportWidth[s] = fExportHeight[s] = 0;
    // Renders and still movies made before survive a new Init only as the exporter allows:
    // values go back to the table's, what the cache owns stays owned.
    for (auto& row : fSnapshots)
        for (auto& snap : row) {
            // The strings are released before the reset, which would otherwise overwrite the only
            // references to them.
            Release(&snap.text);
            Release(&snap.fontName);
            // The owned handles are set aside across the reset, because a fresh Snapshot holds
            // nulls and would lose them without disposal.
            Movie rendered = snap.rendered;
            FSSpec* file = snap.renderedFile;
            QTAtomContainer effect = snap.effectParameter;
            snap = Snapshot{};
            snap.rendered = rendered;
            snap.renderedFile = file;
            snap.effectParameter = effect;
        }
    fCanSmartRendering = false;
    fSameFrameRate = false;
    fInAdjust = fOutAdjust = 0;
    for (auto& slot : fStill) {
        // Movie and file of a still slot are carried across the reset in the same way.
        Movie movie = slot.movie;
        FSSpec* file = slot.file;
        slot = StillSlot{};
        slot.movie = movie;
        slot.file = file;
    }
    // A getter called before the next build has stored its tracks then returns null instead of a
    // track from the build before.
    ClearEditedTracks();
    fInitialised = true;
}

// Forgets the references without disposing of anything, since a QuickTime track is part of the
// movie it was created in.
void StoryBoardItemTemp::ClearEditedTracks() {
    for (auto& t : fEdited)
        t = nullptr;
    fEditedTransitionSrc[0] = fEditedTransitionSrc[1] = nullptr;
}

// The operation name goes into the exception text, so a failure names the public method that was
// called, for example StoryBoardItemTemp::SetTotalSecs.
void StoryBoardItemTemp::Require(const char* operation) const {
    if (!fInitialised)
        throw MVModelException(1001, (std::string("StoryBoardItemTemp::") + operation).c_str());
}

// The methods below reach a snapshot through here. Initialisation is tested before the indexes, so
// a cache without Init gives 1001 even when p or s is also wrong. Valid are p from 0 to 2 and s 0
// or 1; other values give paramErr.
StoryBoardItemTemp::Snapshot& StoryBoardItemTemp::At(long p, long s, const char* operation) {
    Require(operation);
    if (p < 0 || p > 2 || s < 0 || s > 1)
        throw MVModelException(paramErr,
                               (std::string("StoryBoardItemTemp::") + operation).c_str());
    return fSnapshots[p][s];
}

// Does for still slots what At does for snapshots, with z from 0 to 4. The reference points into a
// member array, so it stays valid as long as the cache.
StoryBoardItemTemp::StillSlot& StoryBoardItemTemp::Still(long z, const char* operation) {
    Require(operation);
    if (z < 0 || z >= kMVMZoomCacheCount)
        throw MVModelException(paramErr,
                               (std::string("StoryBoardItemTemp::") + operation).c_str());
    return fStill[z];
}

// No range check is needed, as the slot comes from the enumerators named in this file and not from
// a caller. A null track clears the slot.
void StoryBoardItemTemp::SetEdited(EditedSlot slot, Track t, const char* operation) {
    Require(operation);
    fEdited[slot] = t;
}

Track StoryBoardItemTemp::GetEdited(EditedSlot slot, const char* operation) {
    Require(operation);
    return fEdited[slot];
}

// Defines a setter and getter for one track. The name is pasted into the identifiers and also
// turned into text for the exception: EDITED_PAIR(Text, kText) gives SetEditedTextTrack, which
// reports itself as "SetEditedTextTrack".
#define EDITED_PAIR(Name, Slot)                                                                   \
    void StoryBoardItemTemp::SetEdited##Name##Track(Track t) {                                    \
        SetEdited(Slot, t, "SetEdited" #Name "Track");                                            \
    }                                                                                             \
    Track StoryBoardItemTemp::GetEdited##Name##Track() {                                          \
        return GetEdited(Slot, "GetEdited" #Name "Track");                                        \
    }

// A new pair also needs its two declarations in the class and an EditedSlot value ahead of
// kEditedCount.
EDITED_PAIR(Video, kVideo)
EDITED_PAIR(VideoEffect, kVideoEffect)
EDITED_PAIR(Black, kBlack)
EDITED_PAIR(BlackEffect, kBlackEffect)
EDITED_PAIR(Balloon, kBalloon)
EDITED_PAIR(Text, kText)
EDITED_PAIR(Outline1, kOutline1)
EDITED_PAIR(Outline2, kOutline2)
EDITED_PAIR(Outline3, kOutline3)
EDITED_PAIR(Outline4, kOutline4)
EDITED_PAIR(Shadow, kShadow)
EDITED_PAIR(Transition, kTransition)
EDITED_PAIR(ExportBlack, kExportBlack)
EDITED_PAIR(Audio, kAudio)
EDITED_PAIR(FadeIn, kFadeIn)
EDITED_PAIR(FadeOut, kFadeOut)
#undef EDITED_PAIR

// Its setter has always reported under this name; callers' logs rely on it.
void StoryBoardItemTemp::SetEditedBlackEffectSrcTrack(Track t) {
    SetEdited(kBlackEffectSrc, t, "SetEditedBlackSrcEffectTrack");
}
// Written out by hand with its setter, because EDITED_PAIR builds both reported names from a
// single word and these two differ in form.
Track StoryBoardItemTemp::GetEditedBlackEffectSrcTrack() {
    return GetEdited(kBlackEffectSrc, "GetEditedBlackEffectSrcTrack");
}

void StoryBoardItemTemp::SetEditedTransitionSrcTrack(Track t, long side) {
    Require("SetEditedTransitionSrcTrack");
    // A side other than 0 or 1 is ignored, and the getter answers null for it, whereas At throws
    // for a bad index.
    if (side == 0 || side == 1)
        fEditedTransitionSrc[side] = t;
}

Track StoryBoardItemTemp::GetEditedTransitionSrcTrack(long side) {
    Require("GetEditedTransitionSrcTrack");
    return side == 0 || side == 1 ? fEditedTransitionSrc[side] : nullptr;
}

// ---- transition-source snapshots

void StoryBoardItemTemp::SetExportSizeSettings(long width, long height, long s) {
    // Called for its checks alone. The sizes go into arrays of their own, and purpose 2 is the one
    // tied to an export size.
    At(2, s, "SetExportSizeSettings");
    fExportWidth[s] = SInt32(width);
    fExportHeight[s] = SInt32(height);
}

short StoryBoardItemTemp::CheckExportSizeSettings(long width, long height, long s) {
    Snapshot& snap = At(2, s, "CheckExportSizeSettings");
    // Without a rendered movie there is nothing to reuse, so the answer is stale whatever the
    // numbers say. The other snapshot checks begin the same way.
    if (!snap.rendered)
        return 1;
    // One changed dimension is enough: 720 by 480 stored against 720 by 576 asked for gives 1.
    return fExportWidth[s] != width || fExportHeight[s] != height;
}

void StoryBoardItemTemp::SetMovieSizeSettings(long p, long s) {
    Snapshot& snap = At(p, s, "SetMovieSizeSettings");
    long w = 0, h = 0;
    // The size and ratio mode are read at this moment, not passed in, so call this while the
    // values used for the render are still in force.
    MVModelUtility::GetPreviewSize(&w, &h);
    snap.workWidth = SInt32(w);
    snap.workHeight = SInt32(h);
    snap.fixedRatio = MVModelUtility::GetFixedRatioStat();
}

short StoryBoardItemTemp::CheckMovieSizeSettings(long p, long s) {
    Snapshot& snap = At(p, s, "CheckMovieSizeSettings");
    if (!snap.rendered)
        return 1;
    long w = 0, h = 0;
    // Compared with the preview state at the time of the call, so the answer can change although
    // nothing in the item did.
    MVModelUtility::GetPreviewSize(&w, &h);
    return snap.workWidth != w || snap.workHeight != h ||
           snap.fixedRatio != SInt32(MVModelUtility::GetFixedRatioStat());
}

void StoryBoardItemTemp::SetPlaySettings(MVModelPlayTime* time, long p, long s) {
    Snapshot& snap = At(p, s, "SetPlaySettings");
    // Both ends are stored for either side, although CheckPlaySettings looks at just one of them.
    snap.playStart = time->GetPlayStartTime();
    snap.playEnd = time->GetPlayEndTime();
}

short StoryBoardItemTemp::CheckPlaySettings(MVModelPlayTime* time, long p, long s) {
    Snapshot& snap = At(p, s, "CheckPlaySettings");
    if (!snap.rendered)
        return 1;
    // The head depends on where play starts and the tail on where it ends. Trimming a second off
    // the end thus leaves the head render valid and makes the tail stale.
    if (s == 0)
        return Differs(time->GetPlayStartTime(), snap.playStart);
    return Differs(time->GetPlayEndTime(), snap.playEnd);
}

void StoryBoardItemTemp::SetRotationSettings(MVModelRotation* rotation, long p, long s) {
    At(p, s, "SetRotationSettings").rotation = rotation->GetRotationType();
}

short StoryBoardItemTemp::CheckRotationSettings(MVModelRotation* rotation, long p, long s) {
    Snapshot& snap = At(p, s, "CheckRotationSettings");
    if (!snap.rendered)
        return 1;
    return snap.rotation != rotation->GetRotationType();
}

void StoryBoardItemTemp::SetEffectSettings(MVModelEffect* effect, double renderedStart,
                                           double renderedEnd, long p, long s) {
    Snapshot& snap = At(p, s, "SetEffectSettings");
    // No effect is recorded for purpose 0, but the index check above still applies.
    // CheckEffectSettings matches this by answering 0 for purpose 0 once a movie exists.
    if (p == 0)
        return;
    // The copy comes first, so a failed one leaves the whole snapshot as it was.
    QTAtomContainer copy = nullptr;
    // With no held parameter the copy stays null, which records an effect without parameters.
    // kParentAtomIsContainer makes QTCopyAtom duplicate the whole container, so the snapshot does
    // not share it with the model. A copy error leaves as a plain OSErr.
    if (QTAtomContainer held = effect->HeldParameter())
        if (OSErr err = QTCopyAtom(held, kParentAtomIsContainer, &copy))
            throw err;
    if (snap.effectParameter)
        QTDisposeAtomContainer(snap.effectParameter);
    snap.effectParameter = copy;
    snap.effectStart = renderedStart;
    snap.effectEnd = renderedEnd;
    snap.effectType = effect->GetEffectType();
}

// Here a and b are the stored range, c and d the current one. Ranges and type are tested first, so
// the containers are opened only when those agree.
short StoryBoardItemTemp::CheckEffectSettings(MVModelEffect* effect, double a, double b,
                                              double c, double d, long p, long s) {
    Snapshot& snap = At(p, s, "CheckEffectSettings");
    if (!snap.rendered)
        return 1;
    if (p == 0)
        return 0;
    const SInt32 type = effect->GetEffectType();
    QTAtomContainer current = effect->HeldParameter();
    // An effect of zero length both then and now has no share in the picture, so type and
    // parameters do not matter. Ranges 2.0 to 2.0 and 5.0 to 5.0 pass as valid although they lie
    // apart.
    if (!Differs(a, b) && !Differs(c, d))
        return 0;
    // Start is compared with start and end with end: 1.0 to 3.0 stored against 1.0 to 2.5 now
    // gives 1.
    if (Differs(c, a) || Differs(d, b) || type != snap.effectType)
        return 1;
    if (!current && !snap.effectParameter)
        return 0;
    // Both missing was settled above, so here one missing container means the parameters were
    // added or removed.
    if (!current || !snap.effectParameter)
        return 1;
    try {
        QTAtomEffectParameter now, then;
        // A nonzero result from either call jumps to the handler below, which turns whatever was
        // thrown in this block into one paramErr exception.
        if (now.SetParameter(current) || then.SetParameter(snap.effectParameter))
            throw 0;
        // The values are read out of both containers and compared as numbers, with a branch per
        // type because each has its own set of parameters.
        if (type == kMVMEffectBrightnessContrast) {
            long b1 = 0, c1 = 0, b2 = 0, c2 = 0;
            now.GetBrightnessContrastParameter(&b1, &c1);
            then.GetBrightnessContrastParameter(&b2, &c2);
            return b1 != b2 || c1 != c2;
        }
        if (type == kMVMEffectRGBColorBalance) {
            long r1 = 0, g1 = 0, bl1 = 0, r2 = 0, g2 = 0, bl2 = 0;
            now.GetRGBColorBalanceParameter(&r1, &g1, &bl1);
            then.GetRGBColorBalanceParameter(&r2, &g2, &bl2);
            return r1 != r2 || g1 != g2 || bl1 != bl2;
        }
        // For the remaining types the range and type tested above decide; their containers are not
        // compared.
        return 0;
    } catch (...) {
        throw MVModelException(paramErr, "StoryBoardItemTemp::CheckEffectSettings");
    }
}

void StoryBoardItemTemp::SetTextSettings(MVModelText* text, double renderedStart,
                                         double renderedEnd, long p, long s) {
    Snapshot& snap = At(p, s, "SetTextSettings");
    if (p == 0)
        return;
    // Two ranges are kept: the rendered one passed in by the caller, and the text's own times from
    // the model. The getters further down return both, to be handed to CheckTextSettings as its
    // stored values.
    snap.renderedTextStart = renderedStart;
    snap.renderedTextEnd = renderedEnd;
    snap.textStart = text->GetTextStartTime();
    snap.textEnd = text->GetTextEndTime();
    snap.textKind = text->GetTextKind();
    // The old strings are released before their fields are overwritten, so the snapshot holds one
    // copy of each however often this is called.
    Release(&snap.text);
    Release(&snap.fontName);
    snap.text = CopyOf(text->GetTextData());
    snap.fontName = CopyOf(text->GetTextFontName());
    snap.fontSize = text->GetTextFontSize();
    snap.fontStyle = text->GetTextFontStyle();
    snap.textColor = text->GetTextFontColor();
    snap.shadowColor = text->GetTextShadowColor();
    snap.outlineColor = text->GetTextOutlineColor();
}

// Here a and b are the text's own stored times, c and d the stored rendered range, e and f the
// current range.
short StoryBoardItemTemp::CheckTextSettings(MVModelText* text, double a, double b, double c,
                                            double d, double e, double f, long p, long s) {
    Snapshot& snap = At(p, s, "CheckTextSettings");
    if (!snap.rendered)
        return 1;
    if (p == 0)
        return 0;
    // As with effects, text that covers no time in either range cannot make the render stale.
    if (!Differs(e, f) && !Differs(c, d))
        return 0;
    if (Differs(e, c) || Differs(f, d) || text->GetTextKind() != snap.textKind)
        return 1;
    const SInt32 kind = text->GetTextKind();
    // Where a scrolling text stands at a given moment depends on its full duration. Stretching it
    // from 0 to 4 into 0 to 6 seconds changes the picture even if the rendered part stays 0 to 1.
    // The test relies on the scroll kinds lying between these two constants.
    if (kind >= kMVMTextUpLeftScroll && kind <= kMVMTextRightUpScroll &&
        (Differs(text->GetTextStartTime(), a) || Differs(text->GetTextEndTime(), b)))
        return 1;
    if (!SameText(text->GetTextData(), snap.text) ||
        !SameText(text->GetTextFontName(), snap.fontName))
        return 1;
    if (text->GetTextFontSize() != snap.fontSize || text->GetTextFontStyle() != snap.fontStyle)
        return 1;
    // Shadow and outline colours count without regard to the kind or style of the text.
    if (!SameColor(text->GetTextFontColor(), snap.textColor) ||
        !SameColor(text->GetTextShadowColor(), snap.shadowColor) ||
        !SameColor(text->GetTextOutlineColor(), snap.outlineColor))
        return 1;
    return 0;
}

void StoryBoardItemTemp::SetZoomSettings(MVModelZoom* zoom, long p, long s) {
    Snapshot& snap = At(p, s, "SetZoomSettings");
    snap.zoomType = zoom->GetZoomType();
    zoom->GetZoomPosition(&snap.zoomLeft, &snap.zoomTop);
}

short StoryBoardItemTemp::CheckZoomSettings(MVModelZoom* zoom, long p, long s) {
    Snapshot& snap = At(p, s, "CheckZoomSettings");
    if (!snap.rendered)
        return 1;
    double x = 0, y = 0;
    zoom->GetZoomPosition(&x, &y);
    // Positions are compared exactly here, while the still-image check uses the tolerance: a shift
    // of 0.0005 is stale here and still valid there.
    return snap.zoomType != zoom->GetZoomType() || snap.zoomLeft != x || snap.zoomTop != y;
}

// This and the time getters below return what was stored without asking whether a movie exists.
// For purpose 0 they stay 0, because SetEffectSettings and SetTextSettings return early there.
double StoryBoardItemTemp::GetRenderedEffectStartTime(long p, long s) {
    return At(p, s, "GetRenderedEffectStartTime").effectStart;
}
double StoryBoardItemTemp::GetRenderedEffectEndTime(long p, long s) {
    return At(p, s, "GetRenderedEffectEndTime").effectEnd;
}
double StoryBoardItemTemp::GetRenderedTextStartTime(long p, long s) {
    return At(p, s, "GetRenderedTextStartTime").renderedTextStart;
}
double StoryBoardItemTemp::GetRenderedTextEndTime(long p, long s) {
    return At(p, s, "GetRenderedTextEndTime").renderedTextEnd;
}
double StoryBoardItemTemp::GetTextStartTime(long p, long s) {
    return At(p, s, "GetTextStartTime").textStart;
}
double StoryBoardItemTemp::GetTextEndTime(long p, long s) {
    return At(p, s, "GetTextEndTime").textEnd;
}

// ---- rendered transition sources

void StoryBoardItemTemp::SetRenderedTransitionSrcMovie(Movie movie, long p, long s) {
    Snapshot& snap = At(p, s, "SetRenderedTransitionSrcMovie");
    // Storing the movie already held must not dispose of it, or the cache would keep a dead
    // handle. Passing null just drops the old one.
    if (snap.rendered != movie)
        DropMovie(&snap.rendered);
    snap.rendered = movie;
}

void StoryBoardItemTemp::SetRenderedTransitionSrcMovieFile(FSSpec* file, long p, long s) {
    Snapshot& snap = At(p, s, "SetRenderedTransitionSrcMovieFile");
    // Pointers are compared, not file names. A second FSSpec naming the same file would have that
    // file deleted beneath it, so pass the record already held or a different file.
    if (snap.renderedFile != file)
        DropFile(&snap.renderedFile);
    snap.renderedFile = file;
}

// The movie stays the cache's own: a caller must not dispose of it, nor use it after another has
// been stored.
Movie StoryBoardItemTemp::GetRenderedTransitionSrcMovie(long p, long s) {
    return At(p, s, "GetRenderedTransitionSrcMovie").rendered;
}

FSSpec* StoryBoardItemTemp::GetRenderedTransitionSrcMovieFile(long p, long s) {
    return At(p, s, "GetRenderedTransitionSrcMovieFile").renderedFile;
}

// ---- smart rendering

void StoryBoardItemTemp::SetCanSmartRendering(unsigned char can) {
    Require("SetCanSmartRendering");
    fCanSmartRendering = can;
}
unsigned char StoryBoardItemTemp::GetCanSmartRendering() {
    Require("GetCanSmartRendering");
    return fCanSmartRendering;
}
void StoryBoardItemTemp::SetIsSameFrameRate(unsigned char same) {
    Require("SetIsSameFrameRate");
    fSameFrameRate = same;
}
unsigned char StoryBoardItemTemp::GetIsSameFrameRate() {
    Require("GetIsSameFrameRate");
    return fSameFrameRate;
}
void StoryBoardItemTemp::SetMjpegFileForSmartRendering(FSSpec* file) {
    Require("SetMjpegFileForSmartRendering");
    // Passing the piece already held keeps its file; a different record or null deletes it.
    if (fSmartPiece != file)
        DropFile(&fSmartPiece);
    fSmartPiece = file;
}
FSSpec* StoryBoardItemTemp::GetMjpegFileForSmartRendering() {
    Require("GetMjpegFileForSmartRendering");
    return fSmartPiece;
}
void StoryBoardItemTemp::SetTotalSecs(double seconds) {
    Require("SetTotalSecs");
    fTotalSecs = seconds;
}
double StoryBoardItemTemp::GetTotalSecs() {
    Require("GetTotalSecs");
    return fTotalSecs;
}
// Both adjustments return to 0 with each Init, whereas the total seconds keep their value.
void StoryBoardItemTemp::SetInAdjust(double seconds) {
    Require("SetInAdjust");
    fInAdjust = seconds;
}
double StoryBoardItemTemp::GetInAdjust() {
    Require("GetInAdjust");
    return fInAdjust;
}
void StoryBoardItemTemp::SetOutAdjust(double seconds) {
    Require("SetOutAdjust");
    fOutAdjust = seconds;
}
double StoryBoardItemTemp::GetOutAdjust() {
    Require("GetOutAdjust");
    return fOutAdjust;
}

// ---- still-image slots

void StoryBoardItemTemp::SetPreviewSizeSettingsForStillImageMovie(long w, long h, long z) {
    StillSlot& slot = Still(z, "SetPreviewSizeSettingsForStillImageMovie");
    slot.workWidth = SInt32(w);
    slot.workHeight = SInt32(h);
    // The setter reads the ratio mode itself, while the check below takes it as an argument, so
    // the caller has to supply the present one.
    slot.fixedRatio = MVModelUtility::GetFixedRatioStat();
}

short StoryBoardItemTemp::CheckPreviewSizeSettingsForStillImageMovie(long w, long h,
                                                                    unsigned char fixedRatio,
                                                                    long z) {
    StillSlot& slot = Still(z, "CheckPreviewSizeSettingsForStillImageMovie");
    // Unlike the snapshot checks this does not look for a movie. It judges settings alone, so a
    // caller must also test GetStillImageMovie for null.
    return slot.workWidth != w || slot.workHeight != h || slot.fixedRatio != SInt32(fixedRatio);
}

void StoryBoardItemTemp::SetCanvasSizeSettingsForStillImageMovie(long w, long h, long z) {
    StillSlot& slot = Still(z, "SetCanvasSizeSettingsForStillImageMovie");
    slot.canvasWidth = SInt32(w);
    slot.canvasHeight = SInt32(h);
}

short StoryBoardItemTemp::CheckCanvasSizeSettingsForStillImageMovie(long w, long h, long z) {
    StillSlot& slot = Still(z, "CheckCanvasSizeSettingsForStillImageMovie");
    // Kept apart from the preview size, so a caller can tell which of the two changed.
    return slot.canvasWidth != w || slot.canvasHeight != h;
}

void StoryBoardItemTemp::SetRotationSettingsForStillImageMovie(MVModelRotation* rotation,
                                                               long z) {
    Still(z, "SetRotationSettingsForStillImageMovie").rotation = rotation->GetRotationType();
}

short StoryBoardItemTemp::CheckRotationSettingsForStillImageMovie(MVModelRotation* rotation,
                                                                 long z) {
    return Still(z, "CheckRotationSettingsForStillImageMovie").rotation !=
           rotation->GetRotationType();
}

void StoryBoardItemTemp::SetZoomSettingsForStillImageMovie(MVModelZoom* zoom, long z) {
    StillSlot& slot = Still(z, "SetZoomSettingsForStillImageMovie");
    // Stills remember the zoom percentage, where snapshots remember the zoom type.
    slot.zoomPercent = zoom->GetZoomPercent();
    zoom->GetZoomPosition(&slot.zoomLeft, &slot.zoomTop);
}

short StoryBoardItemTemp::CheckZoomSettingsForStillImageMovie(MVModelZoom* zoom, long z) {
    StillSlot& slot = Still(z, "CheckZoomSettingsForStillImageMovie");
    double x = 0, y = 0;
    zoom->GetZoomPosition(&x, &y);
    // All three values use the tolerance: 100.0 against 100.0005 per cent is still valid, a move
    // of 0.01 is not.
    return Differs(zoom->GetZoomPercent(), slot.zoomPercent) || Differs(x, slot.zoomLeft) ||
           Differs(y, slot.zoomTop);
}

void StoryBoardItemTemp::SetStillImageMovie(Movie movie, long z) {
    StillSlot& slot = Still(z, "SetStillImageMovie");
    // The same rule as for rendered sources: the held movie survives being stored again, and a
    // different one or null disposes of it.
    if (slot.movie != movie)
        DropMovie(&slot.movie);
    slot.movie = movie;
}

Movie StoryBoardItemTemp::GetStillImageMovie(long z) {
    return Still(z, "GetStillImageMovie").movie;
}

// Store the new movie before the new file, since replacing the file deletes the old one from disk
// while its movie might still be open.
void StoryBoardItemTemp::SetStillImageMovieFile(FSSpec* file, long z) {
    StillSlot& slot = Still(z, "SetStillImageMovieFile");
    if (slot.file != file)
        DropFile(&slot.file);
    slot.file = file;
}

// Returns the cache's own record, which is freed as soon as another is stored for this slot.
FSSpec* StoryBoardItemTemp::GetStillImageMovieFile(long z) {
    return Still(z, "GetStillImageMovieFile").file;
}
