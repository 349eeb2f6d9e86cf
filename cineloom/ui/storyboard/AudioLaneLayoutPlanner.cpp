/*
 * Lays the model's audio items out under the storyboard's movies. ResetLayout makes one slot per
 * movie, sized by playing time, plus an open-ended last one, and Update pours the audio into them
 * in order. In a slot, part A is the range of items recorded there and part B the item that runs
 * over its end. The queries read these slots, and GetDisplayInformation turns them into
 * rectangles. Update replaces the slots, so it must run again when the model changes, and
 * selections then start anew.
 */
#include "cineloom/ui/storyboard/AudioLaneLayoutPlanner.h"

#include "cineloom/engine/model/CineloomModel.h"

#include <cmath>

namespace {

// In seconds. Lengths closer than this count as equal, so rounding in the sums does not push a
// sliver into the next slot.
constexpr double kTimeAllowance = 0.001;

double PlayLength(const MVModelPlayTime* time) {
    return time->GetPlayEndTime() - time->GetPlayStartTime();
}

} // namespace

AudioLaneLayoutItem* AudioLaneLayoutPlanner::GetSlot(short slot) {
    if (slot < 0 || slot >= fNumber)
        return nullptr;
    return static_cast<AudioLaneLayoutItem*>(GetItem(slot));
}

void AudioLaneLayoutPlanner::ResetLayout() {
    DeleteAll();
    double previousHalf = 0.0;
    const short count = fModel->GetMovieCount();
    for (short i = 0; i < count; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        const double length = PlayLength(item->GetPlayTime());
        double half = 0.0;
        if (item->GetTransition()->GetTransitionType() != kMVMTransitionNone)
            half = item->GetTransition()->GetTransitionDuration() / 2.0;
        // A transition's time is split evenly between its neighbours. Clips of 10 and 8 with a
        // transition of 2 after the first get 10 - (0 + 1) = 9 and 8 - (1 + 0) = 7.
        Append(new AudioLaneLayoutItem(length - (previousHalf + half)));
        previousHalf = half;
    }
    // Audio that plays on beyond the storyboard's end.
    Append(new AudioLaneLayoutItem(-1.0));
}

// Take capacities 9 and 7 and audio of 5 and 12. Item 0 ends in slot 0 as part A. Item 1 overflows
// it by 8 and becomes its part B, then fills slot 1 as both parts with 1 left over. That tail goes
// into the unbounded slot, unrecorded.
void AudioLaneLayoutPlanner::Update() {
    ResetLayout();
    short k = 0;
    const short audioCount = fModel->GetAudioCount();
    for (short a = 0; a < audioCount; ++a) {
        double length = PlayLength(fModel->GetAudioLaneItem(a)->GetPlayTime());
        if (std::fabs(length) < kTimeAllowance)
            continue;
        bool first = true;
        for (;;) {
            // k carries over from item to item and moves on only from a slot with a capacity of 0
            // or more. The last slot has -1 and ends the loop, so GetSlot finds a slot here.
            AudioLaneLayoutItem* slot = GetSlot(k);
            slot->used += length;
            if (std::fabs(slot->used - slot->capacity) < kTimeAllowance ||
                slot->used < slot->capacity || slot->capacity < 0) {
                // The item ends inside this slot. The tail of an item run on from an earlier
                // slot is recorded only for the last item (and never in the unbounded slot).
                if (first || (a == audioCount - 1 && slot->capacity >= 0)) {
                    if (slot->partAFirst < 0)
                        slot->partAFirst = slot->currentEntry = a;
                    slot->partALast = a;
                }
                break;
            }
            if (slot->partAFirst < 0)
                slot->partAFirst = slot->currentEntry = a;
            if (slot->partALast < 0)
                slot->partALast = a;
            const double remaining = slot->used - slot->capacity;
            slot->used = slot->capacity;
            slot->partB = a;
            ++k;
            first = false;
            if (std::fabs(remaining) < kTimeAllowance)
                break;
            length = remaining;
        }
    }
}

bool AudioLaneLayoutPlanner::IsValid(short slot) {
    AudioLaneLayoutItem* item = GetSlot(slot);
    return item != nullptr && item->partAFirst >= 0 && item->partALast >= 0;
}

bool AudioLaneLayoutPlanner::HasPartB(short slot) {
    AudioLaneLayoutItem* item = GetSlot(slot);
    return item != nullptr && item->partB >= 0;
}

// Both parts are the same item only if nothing was recorded in the slot before that item
// overflowed it.
bool AudioLaneLayoutPlanner::IsUniformity(short slot) {
    AudioLaneLayoutItem* item = GetSlot(slot);
    return item != nullptr && item->partB >= 0 && item->partALast == item->partB;
}

// True when the item that overflowed the previous slot is the first one recorded in this one;
// negative means no item.
bool AudioLaneLayoutPlanner::IsContinueingPartA(short previous, short slot) {
    AudioLaneLayoutItem* from = GetSlot(previous);
    AudioLaneLayoutItem* to = GetSlot(slot);
    return from != nullptr && to != nullptr && from->partB >= 0 && from->partB == to->partAFirst;
}

bool AudioLaneLayoutPlanner::IsContinueingPartB(short slot, short next) {
    return IsContinueingPartA(slot, next);
}

short AudioLaneLayoutPlanner::GetValidCount() {
    short n = 0;
    while (n < fNumber && IsValid(n))
        ++n;
    return n;
}

void AudioLaneLayoutPlanner::SetSelection(short slot, short entry) {
    if (!IsValid(slot))
        return;
    AudioLaneLayoutItem* item = GetSlot(slot);
    // An entry outside part A's range leaves the selection as it was.
    if (item->partAFirst <= entry && entry <= item->partALast)
        item->currentEntry = entry;
}

bool AudioLaneLayoutPlanner::GetDisplayInformation(AudioLaneDisplayInfo* info, short s,
                                                   short widthA, short widthB, short height) {
    *info = AudioLaneDisplayInfo{};
    // The result has been reset already, so a false return leaves default values in it.
    if (!IsValid(s))
        return false;
    const SInt16 pitch = SInt16(widthA + widthB);
    short runFirst = s;
    while (runFirst >= 1 && IsContinueingPartA(short(runFirst - 1), runFirst))
        --runFirst;
    short runLast = s;
    while (runLast < fNumber - 1 && IsContinueingPartB(runLast, short(runLast + 1)))
        ++runLast;

    SInt16 x = SInt16(runFirst * pitch);
    SInt16 partAWidth;
    if (runFirst == s) {
        partAWidth = widthA;
    } else {
        // Example with widths 60 and 20, pitch 80, s = 2 and runFirst = 0: 60 + 1 * 80 = 140. If
        // slot 0 is uniform, part A covers 0 to 220; otherwise it starts at 60 and is 160 wide.
        // Both end at 220, where part B of slot 2 begins.
        partAWidth = SInt16(widthA + (s - runFirst - 1) * pitch);
        if (IsUniformity(runFirst)) {
            partAWidth = SInt16(partAWidth + pitch);
        } else {
            // The run begins in the first slot's part B.
            x = SInt16(x + widthA);
            partAWidth = SInt16(partAWidth + widthB);
        }
    }
    SInt16 partBWidth;
    if (runLast == s) {
        // Without a part B the width is 0, which leaves an empty rectangle at part A's right edge.
        partBWidth = HasPartB(s) ? widthB : SInt16(0);
    } else {
        partBWidth = SInt16(widthB + (runLast - s - 1) * pitch);
        // Mirrors part A: a uniform last slot is covered whole, any other only up to the end of
        // its part A.
        partBWidth = SInt16(partBWidth + (IsUniformity(runLast) ? pitch : widthA));
    }
    info->partARect = Rect{0, x, height, SInt16(x + partAWidth)};
    info->partBRect = Rect{0, SInt16(x + partAWidth), height, SInt16(x + partAWidth + partBWidth)};

    AudioLaneLayoutItem* item = GetSlot(s);
    info->slot = s;
    info->runFirst = runFirst;
    info->runLast = runLast;
    info->uniform = IsUniformity(s);
    info->partAFirst = item->partAFirst;
    info->partALast = item->partALast;
    info->currentEntry = item->currentEntry;
    info->partB = item->partB;
    return true;
}
