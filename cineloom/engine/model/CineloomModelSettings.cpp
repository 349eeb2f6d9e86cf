// Item settings under keep masks, the trim rules, zoom placement, the play-time total and
// the work-size and save-time checks.
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/ModelGuard.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "toolbox/FixMath.h"

#include <algorithm>
#include <cmath>

using modelguard::Fail;
using modelguard::NormalizeRange;
using modelguard::Run;

namespace {

// kSnap pulls a time onto a nearby range end when it is set. kSameTime decides whether two values
// count as equal, and serves zoom percents and positions as well as times.
constexpr double kSnap = 0.01;
constexpr double kSameTime = 0.001;

bool Near(double a, double b, double within) { return std::fabs(a - b) < within; }

// A set bit leaves the item's own value in place; a clear bit lets the setter overwrite it. The
// meaning of each bit differs from setter to setter.
bool Keep(short keep, int bit) { return (keep & bit) != 0; }

double PlayLength(const StoryBoardItem* item) {
    return item->GetPlayTime()->GetPlayEndTime() - item->GetPlayTime()->GetPlayStartTime();
}

// The longest transition the shorter of two neighbouring items allows.
double LongestTransition(double shorterLength) {
    // Half the length, cut down to a tenth of a second: 7.5 gives 3.75, then 37 tenths, so 3.7.
    // The clamp keeps very short items at 0.1, and 10 seconds or more give 5.0.
    double m = shorterLength >= 10.0 ? 5.0 : std::trunc(shorterLength * 0.5 * 10.0) * 0.1;
    return std::clamp(m, 0.1, 5.0);
}

// The share of the preview that a zoom shows: 200 percent gives 0.5, so half the width and height.
// A percent of about zero counts as no zoom, which avoids a division by zero.
double ScaleFor(double percent) { return Near(percent, 0.0, kSameTime) ? 1.0 : 100.0 / percent; }

} // namespace

// Run gets the method name and a body that sets code through Fail, as the other setters here do.
// Nothing changes when NormalizeRange returns false. Captions, effects and transitions are not
// adapted to the new times here; AdjustMovieTrim does that.
void CineloomModel::SetMovieTime(short first, short last, MVModelPlayTime* time, short keep) {
    Run("SetMovieTime", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        if (!time)
            Fail(code, 1003);
        for (short i = first; i <= last; ++i) {
            StoryBoardItem* item = GetStoryBoardItem(i);
            MVModelPlayTime* t = item->GetPlayTime();
            double duration = item->GetMovie()->GetMovieDuration();
            if (!Keep(keep, 0x1)) {
                double s = time->GetPlayStartTime();
                // Each item is snapped to its own limits. A start of 0.004 becomes 0, and an end
                // of 9.995 on a 10 second movie becomes 10, so tiny rounding differences do not
                // cut the movie.
                t->SetPlayStartTime(Near(s, 0.0, kSnap) ? 0.0 : s);
            }
            if (!Keep(keep, 0x2)) {
                double e = time->GetPlayEndTime();
                t->SetPlayEndTime(Near(e, duration, kSnap) ? duration : e);
            }
        }
    });
}

void CineloomModel::SetMovieRotation(short first, short last, MVModelRotation* rotation,
                                     short keep) {
    Run("SetMovieRotation", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        if (!rotation)
            Fail(code, 1003);
        for (short i = first; i <= last; ++i)
            if (!Keep(keep, 0x1))
                GetStoryBoardItem(i)->GetRotation()->SetRotationType(rotation->GetRotationType());
    });
}

namespace {

// A caption or effect range: one item takes the given range, snapped to its play range;
// several items each take their own play range.
void PlaceRange(const MVModelPlayTime* play, bool single, double start, double end,
                bool keepStart, bool keepEnd, double* outStart, double* outEnd) {
    // An output is not touched when its keep flag is set, so callers load the current values
    // first. With a play range of 2 to 8, a single item given a start of 2.004 gets 2, and one
    // given 1 keeps 1: nothing is clamped here, as trimming is left to AdjustMovieTrim.
    double ps = play->GetPlayStartTime(), pe = play->GetPlayEndTime();
    if (!keepStart)
        *outStart = single ? (Near(start, ps, kSnap) ? ps : start) : ps;
    if (!keepEnd)
        *outEnd = single ? (Near(end, pe, kSnap) ? pe : end) : pe;
}

} // namespace

void CineloomModel::SetMovieText(short first, short last, MVModelText* text, short keep) {
    Run("SetMovieText", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        if (!text)
            Fail(code, 1003);
        // Judged after NormalizeRange may have changed the two ends.
        bool single = first == last;
        for (short i = first; i <= last; ++i) {
            StoryBoardItem* item = GetStoryBoardItem(i);
            MVModelText* t = item->GetText();
            if (!Keep(keep, 0x1))
                t->SetTextKind(text->GetTextKind());
            if (!Keep(keep, 0x2))
                t->SetTextData(text->GetTextData());
            if (!Keep(keep, 0x4))
                t->SetTextFontName(text->GetTextFontName());
            if (!Keep(keep, 0x8))
                t->SetTextFontSize(text->GetTextFontSize());
            if (!Keep(keep, 0x10))
                t->SetTextFontStyle(text->GetTextFontStyle());
            if (!Keep(keep, 0x20))
                t->SetTextFontColor(text->GetTextFontColor());
            if (!Keep(keep, 0x40))
                t->SetTextShadowColor(text->GetTextShadowColor());
            if (!Keep(keep, 0x80))
                t->SetTextOutlineColor(text->GetTextOutlineColor());
            // Loaded with the item's own times, because PlaceRange leaves a kept end as it is and
            // both are written back.
            double s = t->GetTextStartTime(), e = t->GetTextEndTime();
            PlaceRange(item->GetPlayTime(), single, text->GetTextStartTime(),
                       text->GetTextEndTime(), Keep(keep, 0x100), Keep(keep, 0x200), &s, &e);
            t->SetTextStartTime(s);
            t->SetTextEndTime(e);
        }
    });
}

// Works like SetMovieText for the time range, but also has to look after the parameter container
// it fetches.
void CineloomModel::SetMovieEffect(short first, short last, MVModelEffect* effect, short keep) {
    Run("SetMovieEffect", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        if (!effect)
            Fail(code, 1003);
        bool single = first == last;
        // This method has to dispose the container, which is fetched once for the whole range. The
        // catch block does so when a setter throws, and the code after the loop does so otherwise;
        // a new early exit in between would need the same.
        QTAtomContainer parameter = effect->GetEffectParameter();
        try {
            for (short i = first; i <= last; ++i) {
                StoryBoardItem* item = GetStoryBoardItem(i);
                MVModelEffect* e = item->GetEffect();
                if (!Keep(keep, 0x1))
                    e->SetEffectType(effect->GetEffectType());
                if (!Keep(keep, 0x2))
                    e->SetEffectParameter(parameter);
                double s = e->GetEffectStartTime(), en = e->GetEffectEndTime();
                PlaceRange(item->GetPlayTime(), single, effect->GetEffectStartTime(),
                           effect->GetEffectEndTime(), Keep(keep, 0x4), Keep(keep, 0x8), &s, &en);
                e->SetEffectStartTime(s);
                e->SetEffectEndTime(en);
            }
        } catch (...) {
            if (parameter)
                QTDisposeAtomContainer(parameter);
            throw;
        }
        if (parameter)
            QTDisposeAtomContainer(parameter);
    });
}

void CineloomModel::SetMovieTransition(short first, short last, MVModelTransition* transition,
                                       short keep) {
    Run("SetMovieTransition", [&](short* code) {
        short count = GetMovieCount();
        if (!NormalizeRange(count, &first, &last, code))
            return;
        if (!transition)
            Fail(code, 1003);
        // A duration needs a following item for every item of the range; refuse before any
        // item changes rather than halfway.
        if (!Keep(keep, 0x4) && last >= count - 1)
            Fail(code, 1003);
        // Fetched after the checks above, so their failures have no container to dispose. From
        // here on both ways out dispose it, as in SetMovieEffect.
        QTAtomContainer parameter = transition->GetTransitionParameter();
        try {
            for (short i = first; i <= last; ++i) {
                StoryBoardItem* item = GetStoryBoardItem(i);
                MVModelTransition* t = item->GetTransition();
                if (!Keep(keep, 0x1))
                    t->SetTransitionType(transition->GetTransitionType());
                if (!Keep(keep, 0x2))
                    t->SetTransitionParameter(parameter);
                if (!Keep(keep, 0x4)) {
                    StoryBoardItem* next = GetStoryBoardItem(short(i + 1));
                    // The overlap takes time from both neighbours, so the shorter one sets the
                    // limit. With lengths of 7.5 and 4 the limit is 2.0: a wish of 3 is cut to
                    // 2.0, and 1.995 is snapped up to it. The duration is written even if the item
                    // has no transition type.
                    double m = LongestTransition(std::min(PlayLength(item), PlayLength(next)));
                    double d = transition->GetTransitionDuration();
                    if (d < 0.1)
                        d = 0.1;
                    if (d > m)
                        d = m;
                    if (Near(d, 0.1, kSnap))
                        d = 0.1;
                    if (Near(d, m, kSnap))
                        d = m;
                    t->SetTransitionDuration(d);
                }
            }
        } catch (...) {
            if (parameter)
                QTDisposeAtomContainer(parameter);
            throw;
        }
        if (parameter)
            QTDisposeAtomContainer(parameter);
    });
}

namespace {

// Shared by the storyboard, lane and overall setters, so their bits agree. Bit 0x1 has no effect
// here.
void WriteAudio(MVModelAudio* target, const MVModelAudio* given, short keep) {
    if (!Keep(keep, 0x2))
        target->SetAudioVolume(given->GetAudioVolume());
    if (!Keep(keep, 0x4))
        target->SetAudioFadeIn(given->GetAudioFadeIn());
    if (!Keep(keep, 0x8))
        target->SetAudioFadeOut(given->GetAudioFadeOut());
}

} // namespace

void CineloomModel::SetStoryBoardAudioDetail(short first, short last, MVModelAudio* audio,
                                             short keep) {
    Run("SetStoryBoardAudioDetail", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        if (!audio)
            Fail(code, 1003);
        for (short i = first; i <= last; ++i)
            WriteAudio(GetStoryBoardItem(i)->GetAudio(), audio, keep);
    });
}

// The play range is optional and is written only when the range is a single item; with several
// items, or a null time, the audio values alone change. Bits 0x10 and 0x20 keep start and end,
// clear of the bits WriteAudio uses.
void CineloomModel::SetAudioLaneAudioDetail(short first, short last, MVModelAudio* audio,
                                            MVModelPlayTime* time, short keep) {
    Run("SetAudioLaneAudioDetail", [&](short* code) {
        if (!NormalizeRange(GetAudioCount(), &first, &last, code))
            return;
        if (!audio)
            Fail(code, 1003);
        for (short i = first; i <= last; ++i) {
            AudioLaneItem* item = GetAudioLaneItem(i);
            WriteAudio(item->GetAudio(), audio, keep);
            if (first == last && time) {
                MVModelPlayTime* t = item->GetPlayTime();
                double duration = item->GetMovie()->GetMovieDuration();
                if (!Keep(keep, 0x10)) {
                    double s = time->GetPlayStartTime();
                    t->SetPlayStartTime(Near(s, 0.0, kSnap) ? 0.0 : s);
                }
                if (!Keep(keep, 0x20)) {
                    double e = time->GetPlayEndTime();
                    t->SetPlayEndTime(Near(e, duration, kSnap) ? duration : e);
                }
            }
        }
    });
}

// Lane items are written first and without a condition. Storyboard items follow only if at least
// one of them has sound, and then the silent ones are written too.
void CineloomModel::SetAllAudioDetail(MVModelAudio* audio, short keep) {
    Run("SetAllAudioDetail", [&](short* code) {
        if (!audio)
            Fail(code, 1003);
        short lane = GetAudioCount();
        for (short i = 0; i < lane; ++i)
            WriteAudio(GetAudioLaneItem(i)->GetAudio(), audio, keep);
        short count = GetMovieCount();
        bool anySound = false;
        for (short i = 0; i < count && !anySound; ++i)
            anySound = GetStoryBoardItem(i)->IsAudio();
        if (anySound)
            for (short i = 0; i < count; ++i)
                WriteAudio(GetStoryBoardItem(i)->GetAudio(), audio, keep);
    });
}

// ---- trim rules

namespace {

// Steps shared by captions and effects once the range is known to matter.
bool TrimRange(double ps, double pe, double ts, double te, double* start, double* end) {
    // An end outside the play range moves onto it. With a play range of 2 to 10, a caption from 0
    // to 12 becomes 2 to 10. A caption wholly after the range, 11 to 12, becomes 9.5 to 10, and
    // one wholly before it, 0 to 1, becomes 2 to 2.5, so half a second remains. Ends within a
    // millisecond of their limit are left as they are.
    bool trimmed = false;
    *start = ts;
    *end = te;
    if (!Near(ts, ps, kSameTime) && (ts < ps || ts > pe)) {
        trimmed = true;
        *start = ts < ps ? ps : pe - 0.5;
    }
    if (!Near(te, pe, kSameTime) && (te < ps || te > pe)) {
        trimmed = true;
        *end = te < ps ? ps + 0.5 : pe;
    }
    return trimmed;
}

} // namespace

// Reports whether the caption range must change and what it should become; storing a trimmed range
// is up to the caller. It is const, yet it does write to the item when there is no caption.
bool CineloomModel::IsTextTrim(short n, double* start, double* end) const {
    StoryBoardItem* item = GetStoryBoardItem(n);
    MVModelText* text = item->GetText();
    double ps = item->GetPlayTime()->GetPlayStartTime();
    double pe = item->GetPlayTime()->GetPlayEndTime();
    double ts = text->GetTextStartTime(), te = text->GetTextEndTime();
    // Without a caption the stored range simply follows the play range. It is written at once, so
    // there is nothing left to report as trimmed.
    if (text->GetTextKind() == kMVMTextNone) {
        text->SetTextStartTime(ps);
        text->SetTextEndTime(pe);
        *start = ps;
        *end = pe;
        return false;
    }
    // An empty caption keeps its times, even outside the play range. The null test comes first
    // because CFStringGetLength needs a real string.
    if (!text->GetTextData() || CFStringGetLength(text->GetTextData()) == 0) {
        *start = ts;
        *end = te;
        return false;
    }
    return TrimRange(ps, pe, ts, te, start, end);
}

// Same contract as IsTextTrim, including the write when no effect is set. There is no counterpart
// to the empty caption.
bool CineloomModel::IsEffectTrim(short n, double* start, double* end) const {
    StoryBoardItem* item = GetStoryBoardItem(n);
    MVModelEffect* effect = item->GetEffect();
    double ps = item->GetPlayTime()->GetPlayStartTime();
    double pe = item->GetPlayTime()->GetPlayEndTime();
    if (effect->GetEffectType() == kMVMEffectNone) {
        effect->SetEffectStartTime(ps);
        effect->SetEffectEndTime(pe);
        *start = ps;
        *end = pe;
        return false;
    }
    return TrimRange(ps, pe, effect->GetEffectStartTime(), effect->GetEffectEndTime(), start, end);
}

// Tells whether the transition from item n into the next is too long. An index without a following
// item returns false and leaves duration unset, so callers should read it only after a true
// result.
bool CineloomModel::IsTransitionTrim(short n, double* duration) const {
    short count;
    try {
        count = GetMovieCount();
    } catch (...) {
        // Without the count no transition is known to need trimming.
        return false;
    }
    if (n < 0 || n >= count - 1)
        return false;
    StoryBoardItem* item = GetStoryBoardItem(n);
    const MVModelTransition* t = item->GetTransition();
    *duration = t->GetTransitionDuration();
    if (t->GetTransitionType() == kMVMTransitionNone)
        return false;
    double shorter = std::min(PlayLength(item), PlayLength(GetStoryBoardItem(short(n + 1))));
    // The same limit as LongestTransition: neighbours of 7 and 4 seconds allow 20 tenths, so 2.0,
    // and a duration of 2.5 is reported as 2.0. Excess below a millisecond is ignored, so rounding
    // does not count as a trim.
    double m = std::clamp(std::trunc(shorter * 5.0) / 10.0, 0.1, 5.0);
    if (*duration - m >= kSameTime) {
        *duration = m;
        return true;
    }
    return false;
}

// Brings captions, effects and transitions back into line with the play ranges, so it belongs
// after a change of those ranges. The play ranges themselves are not changed.
void CineloomModel::AdjustMovieTrim(short first, short last) {
    Run("AdjustMovieTrim", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        for (short i = first; i <= last; ++i) {
            StoryBoardItem* item = GetStoryBoardItem(i);
            double s = 0, e = 0, d = 0;
            if (IsTextTrim(i, &s, &e)) {
                item->GetText()->SetTextStartTime(s);
                item->GetText()->SetTextEndTime(e);
            }
            if (IsEffectTrim(i, &s, &e)) {
                item->GetEffect()->SetEffectStartTime(s);
                item->GetEffect()->SetEffectEndTime(e);
            }
            if (IsTransitionTrim(i, &d))
                item->GetTransition()->SetTransitionDuration(d);
            // The transition before this item also depends on its length. This matters most for
            // the item just before first, which the loop does not visit itself.
            if (i > 0 && IsTransitionTrim(short(i - 1), &d))
                GetStoryBoardItem(short(i - 1))->GetTransition()->SetTransitionDuration(d);
        }
    });
}

// Items of 5, 4 and 6 seconds with a 1 second transition on the first give 15 minus 1, so 14. An
// empty storyboard gives 0.
double CineloomModel::GetTotalPlayTime() const {
    double total = 0.0;
    short count = GetMovieCount();
    for (short i = 0; i < count; ++i) {
        const StoryBoardItem* item = GetStoryBoardItem(i);
        total += PlayLength(item);
        // Only a transition into a following item overlaps anything; the last item's has no
        // partner and leaves the composed movie as long as before.
        if (item->IsTransition() && i < count - 1)
            total -= item->GetTransition()->GetTransitionDuration();
    }
    return total;
}

// ---- zoom

bool CineloomModel::SetMovieZoom(short first, short last, MVModelZoom* zoom, short keep) {
    return Run("SetMovieZoom", [&](short* code) {
        bool capped = false;
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return capped;
        if (!zoom)
            Fail(code, 1003);
        // With any keep bit set, the fields not kept are copied as given. The position is then
        // neither recalculated nor adjusted to the preview; that happens only when keep is 0.
        if (keep != 0) {
            for (short i = first; i <= last; ++i) {
                MVModelZoom* z = GetStoryBoardItem(i)->GetZoom();
                if (!Keep(keep, 0x1))
                    z->SetZoomType(zoom->GetZoomType());
                if (!Keep(keep, 0x2))
                    z->SetZoomPercent(zoom->GetZoomPercent());
                if (!Keep(keep, 0x4)) {
                    double x, y;
                    zoom->GetZoomPosition(&x, &y);
                    z->SetZoomPosition(x, y);
                }
            }
            return capped;
        }
        bool fixed = MVModelUtility::GetFixedRatioStat();
        long pw = 0, ph = 0;
        MVModelUtility::GetPreviewSize(&pw, &ph);
        MVMZoomType type = zoom->GetZoomType();
        double gx, gy;
        zoom->GetZoomPosition(&gx, &gy);
        for (short i = first; i <= last; ++i) {
            MVModelZoom* z = GetStoryBoardItem(i)->GetZoom();
            MVMZoomType t = z->GetZoomType();
            double p = z->GetZoomPercent(), x, y;
            z->GetZoomPosition(&x, &y);
            if (t == type && Near(x, gx, kSameTime) && Near(y, gy, kSameTime))
                continue;
            double np = zoom->GetZoomPercent(), nx = gx, ny = gy;
            // An item that is already on auto zoom keeps its percent. Its position is replaced
            // only when it is edited alone, so a change to several items does not move them all to
            // one spot. Other items get percent and position worked out from their source size.
            if (type == kMVMZoomAuto) {
                if (t == kMVMZoomAuto) {
                    np = p;
                    if (first != last) {
                        nx = x;
                        ny = y;
                    }
                } else {
                    long sw = 0, sh = 0;
                    GetZoomSourceSize(i, &sw, &sh);
                    capped = GetZoomAutoData(sw, sh, fixed, pw, ph, &np, &nx, &ny);
                }
            }
            // Width and height of the area shown, in preview units: 320 by 240 at 200 percent
            // gives 160 by 120.
            double w = pw * ScaleFor(np), h = ph * ScaleFor(np);
            // Switching to a fixed zoom step keeps the centre of the old area and ignores the
            // given position. In a 320 by 240 preview, going from 100 percent at 0, 0 to 200
            // percent keeps the centre at 160, 120 and gives the corner 80, 60. The test relies on
            // the order of the zoom types in the enum.
            if (type >= kMVMZoom120 && type <= kMVMZoom300 && type != t) {
                double s = ScaleFor(p);
                double cx = x + pw * s / 2, cy = y + ph * s / 2;
                nx = cx - w / 2;
                ny = cy - h / 2;
            }
            // Takes the corner by address and may move it, so the position is stored only
            // afterwards.
            MVModelUtility::CalAreaPosition(pw, ph, w, h, &nx, &ny);
            z->SetZoomType(type);
            z->SetZoomPercent(np);
            z->SetZoomPosition(nx, ny);
        }
        return capped;
    });
}

// Moves one item's zoom from the old work size, still in fWorkWidth, fWorkHeight and fFixedRatio,
// to the current preview size. It does not update those fields, so the caller must do that after
// the last item; calling it twice before then would convert the item twice.
void CineloomModel::ReCalMovieZoom(short n) {
    Run("ReCalMovieZoom", [&](short* code) {
        long pw = 0, ph = 0;
        MVModelUtility::GetPreviewSize(&pw, &ph);
        bool f = MVModelUtility::GetFixedRatioStat();
        long ow = fWorkWidth, oh = fWorkHeight;
        bool of = fFixedRatio;
        if (ow == pw && oh == ph && of == f)
            return;
        short count = GetMovieCount();
        if (count == 0)
            return;
        if (n < 0 || n >= count)
            Fail(code, 1003);
        MVModelZoom* z = GetStoryBoardItem(n)->GetZoom();
        if (z->GetZoomType() == kMVMZoomNone)
            return;
        long sw = 0, sh = 0;
        GetZoomSourceSize(n, &sw, &sh);
        double p = z->GetZoomPercent(), x, y;
        z->GetZoomPosition(&x, &y);
        double np = p, nx = x, ny = y;
        // Auto zoom is worked out anew from the source. Other types keep their percent, and the
        // centre of their area is carried over in two steps: old preview to source, then source to
        // new preview.
        if (z->GetZoomType() == kMVMZoomAuto) {
            GetZoomAutoData(sw, sh, f, pw, ph, &np, &nx, &ny);
        } else {
            double s = ScaleFor(p);
            double cx = x + ow * s / 2, cy = y + oh * s / 2;
            Fixed rw = FixRatio(short(ow), short(sw)), rh = FixRatio(short(oh), short(sh));
            // Without a fixed ratio, or with equal ratios, the source fills the preview and each
            // axis scales by itself. A centre of 160, 120 in a 320 by 240 preview is 320, 240 in a
            // 640 by 480 source.
            if (!of || rw == rh) {
                cx = cx * sw / ow;
                cy = cy * sh / oh;
            } else {
                // With a fixed ratio the smaller scale applies and the rest is border, which must
                // come off before dividing. A 640 by 360 source in 320 by 240 has k 0.5 and is 180
                // high, with 30 above it; a centre of y 120 becomes 90 divided by 0.5, so 180 in
                // the source.
                double k = rw > rh ? double(oh) / sh : double(ow) / sw;
                // k is a divisor below, so a scale of about zero is replaced by 1.
                if (Near(k, 0.0, kSameTime))
                    k = 1.0;
                cx = (cx - (ow - sw * k) / 2) / k;
                cy = (cy - (oh - sh * k) / 2) / k;
            }
            // The same choice for the new preview, run the other way: scale first, then add the
            // border. The fixed-ratio setting is tested separately for old and new because it may
            // have changed along with the size.
            Fixed nrw = FixRatio(short(pw), short(sw)), nrh = FixRatio(short(ph), short(sh));
            if (!f || nrw == nrh) {
                cx = cx * pw / sw;
                cy = cy * ph / sh;
            } else {
                double k = nrw > nrh ? double(ph) / sh : double(pw) / sw;
                if (Near(k, 0.0, kSameTime))
                    k = 1.0;
                cx = cx * k + (pw - sw * k) / 2;
                cy = cy * k + (ph - sh * k) / 2;
            }
            // From the centre back to the corner, with the area measured in the new preview size.
            nx = cx - pw * ScaleFor(np) / 2;
            ny = cy - ph * ScaleFor(np) / 2;
        }
        MVModelUtility::CalAreaPosition(pw, ph, pw * ScaleFor(np), ph * ScaleFor(np), &nx, &ny);
        z->SetZoomType(z->GetZoomType());
        z->SetZoomPercent(np);
        z->SetZoomPosition(nx, ny);
    });
}

// Converts the zooms of the whole storyboard after the preview size or the fixed-ratio setting
// changed. The old values must stay in the fields until the loop is done, because ReCalMovieZoom
// reads them for each item.
void CineloomModel::ReCalAndMakeData(WindowRef, Boolean) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    bool f = MVModelUtility::GetFixedRatioStat();
    if (pw == fWorkWidth && ph == fWorkHeight && f == bool(fFixedRatio))
        return;
    try {
        short count = GetMovieCount();
        for (short i = 0; i < count; ++i)
            ReCalMovieZoom(i);
    } catch (...) {
        // The new values are stored on failure too. Otherwise a later call would start from the
        // old size again and convert the items already done a second time.
        fWorkWidth = SInt32(pw);
        fWorkHeight = SInt32(ph);
        fFixedRatio = f;
        throw;
    }
    fWorkWidth = SInt32(pw);
    fWorkHeight = SInt32(ph);
    fFixedRatio = f;
}

double CineloomModel::GetZoomAutoPercent(short n) const {
    return Run("GetZoomAutoPercent", [&](short* code) {
        if (n < 0 || n >= GetMovieCount())
            Fail(code, 1003);
        const MVModelZoom* z = GetStoryBoardItem(n)->GetZoom();
        // An auto item answers with its stored percent. For other items the percent is worked out
        // and returned without changing the item.
        if (z->GetZoomType() == kMVMZoomAuto)
            return z->GetZoomPercent();
        long sw = 0, sh = 0, pw = 0, ph = 0;
        GetZoomSourceSize(n, &sw, &sh);
        MVModelUtility::GetPreviewSize(&pw, &ph);
        double percent = 100.0, x = 0, y = 0;
        GetZoomAutoData(sw, sh, MVModelUtility::GetFixedRatioStat(), pw, ph, &percent, &x, &y);
        return percent;
    });
}

// ---- work size and save time

bool CineloomModel::CheckAutoPreviewSize(long* width, long* height) {
    *width = 320;
    *height = 240;
    // The 320 by 240 set above stays the answer when automatic sizing is off, when there are no
    // items and when no movie has a size counted below.
    if (!MVModelUtility::GetWorkFileAutoSizingStat())
        return false;
    short count = GetMovieCount();
    if (count == 0)
        return false;
    // Each movie votes for the work size it suits; stills and sizes not listed have no vote.
    long qvga = 0, vga = 0, portrait = 0, cif = 0, xga = 0;
    for (short i = 0; i < count; ++i) {
        const StoryBoardItem* item = GetStoryBoardItem(i);
        const MVModelMovie* m = item->GetMovie();
        if (m->GetMovieType() != kMVMMovieTypeMovie)
            continue;
        long w = 0, h = 0;
        m->GetOriginalMovieSize(&w, &h);
        if (m->GetOriginalRotAngle() == 90 || m->GetOriginalRotAngle() == 270)
            std::swap(w, h);
        // DV and MPEG-2 pictures 720 wide have pixels that are not square, so they are counted as
        // 640 by 480.
        if (w == 720 && (MVModelUtility::IsDVFormat(m->GetOriginalFormat()) ||
                         MVModelUtility::IsMPEG2PSFormat(m->GetOriginalFormat()))) {
            w = 640;
            h = 480;
        }
        // The item's own rotation comes on top of the one recorded at import. A 640 by 480 movie
        // turned right becomes 480 by 640 and votes for portrait.
        MVMRotationType r = item->GetRotation()->GetRotationType();
        if (r == kMVMRotationRight90 || r == kMVMRotationLeft90)
            std::swap(w, h);
        if ((w == 160 && h == 120) || (w == 320 && h == 240))
            ++qvga;
        else if (w == 640 && h == 480)
            ++vga;
        else if ((w == 240 && h == 320) || (w == 480 && h == 640))
            ++portrait;
        else if ((w == 352 && h == 288) || (w == 176 && h == 144))
            ++cif;
        else if (w == 1024 && h == 768) {
            // Counted in both, so that vga less xga gives the movies that are really 640 by 480.
            ++vga;
            ++xga;
        }
    }
    // The highest count wins. A tie goes to the size tested first, so two votes each for 320 by
    // 240 and 640 by 480 give 320 by 240.
    if (qvga && qvga >= vga && qvga >= portrait && qvga >= cif) {
        *width = 320;
        *height = 240;
    } else if (vga && vga >= portrait && vga >= cif) {
        *width = 640;
        *height = 480;
    } else if (portrait && portrait >= cif) {
        *width = 240;
        *height = 320;
    } else if (cif) {
        *width = 352;
        *height = 288;
    }
    // True when at least half of the votes for 640 by 480 came from 1024 by 768 movies: with vga 3
    // and xga 2, 2 is not less than 1.
    fAutoSizeIsXGA = *width == 640 && *height == 480 && xga >= vga - xga;
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    return *width != pw || *height != ph;
}

// Reads the flag left by CheckAutoPreviewSize, so that has to run first.
bool CineloomModel::IsAutoPreviewXGASize() const {
    return MVModelUtility::GetWorkFileAutoSizingStat() && fAutoSizeIsXGA;
}

namespace {

// Returns 0 when the exporter is missing or cannot be opened, which the caller treats like an old
// version.
long MJPEGExporterVersion() {
    ComponentDescription d = {'spit', 'MJAV', 'VRDO', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    if (!c)
        return 0;
    ComponentInstance ci = OpenComponent(c);
    if (!ci)
        return 0;
    long version = GetComponentVersion(ci);
    CloseComponent(ci);
    return version;
}

} // namespace

short CineloomModel::CheckMJPEGAVIPlayTime(double seconds, int width, int height,
                                           long frameRate) const {
    // Whole minutes, so 180 minutes 59 seconds still passes and 181 minutes gives 1032, whatever
    // the size or rate.
    long minutes = long(std::trunc(seconds / 60.0));
    if (minutes > 180)
        return 1032;
    // Rate classes: 0 is 59.94 or 60, 1 is 30, 2 is 20, 3 is 12.5 to 15, 4 is 10.
    int rateClass;
    // The rate is a 16.16 Fixed number. Each class takes rates above the one before it up to its
    // own limit, so 25 falls into class 1 and a rate of 0 into class 4, which has the longest
    // limits.
    Fixed r = Fixed(frameRate);
    if (r <= Long2Fix(10))
        rateClass = 4;
    else if (r <= FixRatio(125, 10) || r <= FixRatio(14985, 1000) || r <= Long2Fix(15))
        rateClass = 3;
    else if (r <= Long2Fix(20))
        rateClass = 2;
    else if (r <= Long2Fix(30))
        rateClass = 1;
    else
        rateClass = 0;
    struct Row {
        int w, h;
        // Indexed by rateClass, fastest first. A movie that reaches the minutes gets the code.
        struct { int minutes; short code; } limit[5];
    };
    static const Row rows[] = {
        {160, 120, {{23, 1026}, {45, 1028}, {70, 1029}, {90, 1030}, {135, 1031}}},
        {320, 240, {{8, 1023}, {15, 1025}, {23, 1026}, {30, 1027}, {45, 1028}}},
        {640, 480, {{4, 1022}, {8, 1023}, {12, 1024}, {15, 1025}, {23, 1026}}},
        {1024, 768, {{2, 1041}, {4, 1022}, {6, 1042}, {8, 1023}, {12, 1024}}},
    };
    for (const Row& row : rows) {
        // Matches a size upright or on its side. For 640 by 480 at 30 frames a second the limit is
        // 8 minutes: 7:59 counts as 7 and returns 0, while 8:00 returns 1023.
        if (!((width == row.w && height == row.h) || (width == row.h && height == row.w)))
            continue;
        // Up to this exporter version, 1024 by 768 has no limit of its own beyond the 180 minutes.
        if (row.w == 1024 && MJPEGExporterVersion() <= 0x00010003)
            return 0;
        if (minutes >= row.limit[rateClass].minutes)
            return row.limit[rateClass].code;
        return 0;
    }
    // A size outside the table is held only to the 180 minutes.
    return 0;
}
