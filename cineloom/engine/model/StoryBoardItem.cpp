/*
 * Decides whether story board and audio items are trimmed or carry text, manages their temporary
 * data, and gives iterators access to the model's two lists. Items own the temporary data handed
 * to them and delete it when it is replaced or the item dies.
 */
#include "cineloom/engine/model/StoryBoardItem.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include <cmath>

namespace {

constexpr double kSameTime = 0.001;
// Times arrive as decimal fractions; 12.0 - 11.999 must count as the full thousandth.
constexpr double kRounding = 1e-9;

// Differences count in both directions from one thousandth up: with a full length of 12.0, a start
// of 0.0005 is untrimmed, while an end of 11.999 or 12.001 is trimmed.
bool RangeIsTrimmed(const MVModelPlayTime& time, double full) {
    return std::fabs(time.GetPlayStartTime()) >= kSameTime - kRounding ||
           std::fabs(time.GetPlayEndTime() - full) >= kSameTime - kRounding;
}

} // namespace

StoryBoardItem::~StoryBoardItem() { DeleteTempData(); }

// A still has no length of its own, so the default image duration stands in; changing that default
// can change the answer for an existing still.
bool StoryBoardItem::IsTrim() const {
    double full = fMovie.GetMovieType() == kMVMMovieTypeStill
                      ? MVModelUtility::GetDefaultImageDuration()
                      : fMovie.GetMovieDuration();
    return RangeIsTrimmed(fPlayTime, full);
}

bool StoryBoardItem::IsText() const {
    CFStringRef text = fText.GetTextData();
    return fText.GetTextKind() != kMVMTextNone && text && CFStringGetLength(text) > 0;
}

void StoryBoardItem::SetTempData(MVModelTemp* temp) {
    // Setting the same pointer again must not delete it, or the item would keep a dangling
    // pointer.
    if (fTemp != temp)
        delete fTemp;
    fTemp = temp;
}

void StoryBoardItem::DeleteTempData() {
    delete fTemp;
    fTemp = nullptr;
}

AudioLaneItem::~AudioLaneItem() { DeleteTempData(); }

bool AudioLaneItem::IsTrim() const { return RangeIsTrimmed(fPlayTime, fMovie.GetMovieDuration()); }

void AudioLaneItem::SetTempData(MVModelTemp* temp) {
    if (fTemp != temp)
        delete fTemp;
    fTemp = temp;
}

void AudioLaneItem::DeleteTempData() {
    delete fTemp;
    fTemp = nullptr;
}

// ---- iterators

StoryBoardItem* StoryBoardIterater::Get() const {
    try {
        if (!fModel || !fModel->fStoryBoard)
            return nullptr;
        return static_cast<StoryBoardItem*>(fModel->fStoryBoard->GetItem(fCurrent));
    } catch (...) {
        // An item that cannot be reached ends the walk, as the end of the list does.
        return nullptr;
    }
}

short StoryBoardIterater::Count() const {
    return fModel && fModel->fStoryBoard ? short(fModel->fStoryBoard->GetNumber()) : 0;
}

AudioLaneItem* AudioLaneIterater::Get() const {
    try {
        if (!fModel || !fModel->fAudioLane)
            return nullptr;
        return static_cast<AudioLaneItem*>(fModel->fAudioLane->GetItem(fCurrent));
    } catch (...) {
        // An item that cannot be reached ends the walk, as the end of the list does.
        return nullptr;
    }
}

short AudioLaneIterater::Count() const {
    return fModel && fModel->fAudioLane ? short(fModel->fAudioLane->GetNumber()) : 0;
}
