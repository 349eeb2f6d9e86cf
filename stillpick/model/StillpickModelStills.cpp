// The still list operations of the movie model: the four extraction types and hand-picked
// stills.
#include "library/Foundation/StillpickException.h"
#include "stillpick/model/ModelMessageTable.h"
#include "stillpick/model/StillpickModel.h"
#include "toolbox/FixMath.h"

long StillIterater::Count() const { return fModel->GetStillItemCount(); }

StillItem* StillIterater::Get() const {
    // The index is checked against the live count on each call, so an iterator left past the end
    // after stills were removed gives null, not an exception.
    if (fIndex < 0 || fIndex >= Count())
        return nullptr;
    try {
        return fModel->GetStillItemAtIndex(fIndex);
    } catch (const StillpickException&) {
        return nullptr;
    }
}

// Finds the first media sample after a movie time, searching forward (rate fixed1). The toolbox
// answers -1 when no later sample exists, and callers use that to detect the end.
OSErr StillpickModel::NextSampleAfter(TimeValue time, TimeValue* next) const {
    *next = -1;
    GetMovieNextInterestingTime(fTempMovie, nextTimeMediaSample, 2, kQRDModel_MediaTypes, time,
                                fixed1, next, nullptr);
    return GetMoviesError();
}

// Takes both times in seconds. The new still starts out checked, so GetCheckedCount includes it at
// once.
void StillpickModel::AppendStill(double time, double next) {
    auto* item = new StillItem;
    item->GetFrame()->SetTime(time);
    item->GetFrame()->SetNextInterestingTime(next);
    item->GetFrame()->SetCheck(true);
    fStillList->Append(item);
}

void StillpickModel::CreateStillItemsByAll() { CreateStillItems(1); }

// Walks the real samples in movie time units and keeps one in every step: a step of 3 keeps
// samples 0, 3 and 6. The scale is held as a double so that the divisions keep fractions of a
// second.
void StillpickModel::CreateStillItems(unsigned long step) {
    static const char kLocation[] = "StillpickModel::CreateStillItems()";
    CheckNotBusy(kLocation);
    RemoveAllStillItems();
    if (!fTempMovie)
        return;
    // A step below one frame (a pasted fraction truncated to 0) means every frame.
    if (step < 1)
        step = 1;
    const double scale = fTimeScale;
    unsigned long k = 0;
    TimeValue m = fFirstTime, next = 0;
    // The last sample is still appended when next comes back as -1, because the test only runs on
    // the following pass.
    while (m < fDuration && next != -1) {
        if (OSErr err = NextSampleAfter(m, &next))
            throw StillpickException(err, kLocation);
        if (k % step == 0)
            AppendStill(m / scale, next / scale);
        m = next;
        ++k;
    }
}

void StillpickModel::CreateStillItemsByInterval(double interval) {
    static const char kLocation[] = "StillpickModel::CreateStillItemsByInterval()";
    CheckNotBusy(kLocation);
    // No interval (or a negative one) would put every still on the first frame.
    if (!(interval > 0.0))
        throw StillpickException(paramErr, kLocation);
    // The old list is cleared only once the interval is accepted, so a rejected value leaves the
    // existing stills alone.
    RemoveAllStillItems();
    if (!fTempMovie)
        return;
    const double scale = fTimeScale;
    double t = fFirstTime / scale;
    // The frame count caps the list, however short the interval is.
    for (long i = 0; i < fFrames; ++i) {
        if (t >= fDurationSec)
            break;
        TimeValue m = SecondsToTime(t, fTimeScale);
        if (m > fDuration)
            m = fDuration;
        TimeValue next = -1;
        if (OSErr err = NextSampleAfter(m, &next))
            throw StillpickException(err, kLocation);
        AppendStill(t, next / scale);
        t += interval;
    }
}

void StillpickModel::CreateStillItemsByCount(long count) {
    static const char kLocation[] = "StillpickModel::CreateStillItemsByCount()";
    CheckNotBusy(kLocation);
    // Asking for as many stills as there are frames walks the real samples, not evenly spaced
    // times that could miss some.
    if (count == fFrames) {
        CreateStillItems(1);
        return;
    }
    RemoveAllStillItems();
    if (!fTempMovie || count < 1)
        return;
    const double scale = fTimeScale;
    double t = fFirstTime / scale;
    // Count stills have count - 1 gaps. With a scale of 600, first time 0 and last time 5400, 4
    // stills give 9.0 / 3 = 3 seconds apart. A single still has no gap, which also avoids dividing
    // by zero.
    double w = count == 1 ? 0.0 : ((fLastTime - fFirstTime) / scale) / double(count - 1);
    for (long i = 0; i < count && t < fDurationSec; ++i) {
        // Repeated adding of w gathers rounding error, so the final still is set to the last time
        // exactly.
        if (count != 1 && i == count - 1)
            t = fLastTime / scale;
        TimeValue m = SecondsToTime(t, fTimeScale);
        if (m > fDuration)
            m = fDuration;
        TimeValue next = -1;
        if (OSErr err = NextSampleAfter(m, &next))
            throw StillpickException(err, kLocation);
        AppendStill(t, next / scale);
        t += w;
    }
}

void StillpickModel::CreateEmptyStillItem() {
    CheckNotBusy("StillpickModel::CreateEmptyStillItem()");
    RemoveAllStillItems();
}

void StillpickModel::AppendStillItem(double time) {
    static const char kLocation[] = "StillpickModel::AppendStillItem()";
    CheckNotBusy(kLocation);
    // The list may reach kQRDModelMaxFrames but not pass it.
    if (fStillList->GetNumber() > kQRDModelMaxFrames - 1)
        throw MVModelException(kMVModelErrMaxFrames, nullptr);
    if (!fTempMovie)
        throw StillpickException(paramErr, kLocation);
    TimeValue next = -1;
    if (OSErr err = NextSampleAfter(SecondsToTime(time, fTimeScale), &next))
        throw StillpickException(err, kLocation);
    AppendStill(time, next / double(fTimeScale));
}

void StillpickModel::RemoveAllStillItems() {
    CheckNotBusy("StillpickModel::RemoveAllStillItems()");
    fStillList->DeleteAll();
}

StillItem* StillpickModel::GetStillItemAtIndex(long index) const {
    if (index < 0 || index >= fStillList->GetNumber())
        throw StillpickException(paramErr, "ItemList::GetItem");
    return static_cast<StillItem*>(fStillList->GetItem(index));
}

// A list not yet created counts as empty, which also stops StillIterater::Get before it touches
// the list.
long StillpickModel::GetStillItemCount() const { return fStillList ? fStillList->GetNumber() : 0; }

long StillpickModel::GetCheckedCount() const {
    long checked = 0;
    // An empty list has no first item to start from.
    if (!fStillList || fStillList->GetNumber() == 0)
        return 0;
    // Follows the node links, so counting takes one pass without a lookup by index.
    for (ItemNode* node = fStillList->GetItem(0); node; node = node->GetNext())
        if (static_cast<StillItem*>(node)->GetFrame()->GetCheck() == 1)
            ++checked;
    return checked;
}
