// The audio lane's layout: the movie's time line cut into one slot per storyboard item plus an
// open-ended slot after the last, the audio-lane items poured into the slots in time order.
// Each slot records the items that start in it (part A) and the one that runs on into the next
// slot (part B). The layout is symbolic: a bar spans whole and half slots, never a pixel per
// second.
#pragma once

#include "library/Foundation/ItemList.h"
#include "quickdraw/QuickDraw.h"

class CineloomModel;

class AudioLaneLayoutItem : public ItemNode {
public:
    explicit AudioLaneLayoutItem(double capacity) : capacity(capacity) {}
    ~AudioLaneLayoutItem() override = default;

    SInt16 partAFirst = -1;
    SInt16 partALast = -1;
    SInt16 partB = -1;
    SInt16 currentEntry = -1;
    // Seconds of this slot's own stretch of the time line; negative is unbounded.
    double capacity;
    double used = 0.0;
};

struct AudioLaneDisplayInfo {
    SInt16 slot;
    SInt16 runFirst;
    SInt16 runLast;
    SInt32 uniform;
    SInt16 partAFirst;
    SInt16 partALast;
    SInt16 currentEntry;
    SInt16 partB;
    Rect partARect;
    Rect partBRect;
};

class AudioLaneLayoutPlanner : public ItemList {
public:
    explicit AudioLaneLayoutPlanner(CineloomModel* model) : fModel(model) {}
    ~AudioLaneLayoutPlanner() override = default;

    void ResetLayout();
    void Update();
    // Slot k starts at x = k * (widthA + widthB); false with a zeroed record for an invalid slot.
    bool GetDisplayInformation(AudioLaneDisplayInfo* info, short slot, short widthA, short widthB,
                               short height);
    void SetSelection(short slot, short entry);
    short GetValidCount();

    bool IsValid(short slot);
    bool HasPartB(short slot);
    bool IsUniformity(short slot);
    // Whether the first slot continues into the second.
    bool IsContinueingPartA(short previous, short slot);
    bool IsContinueingPartB(short slot, short next);

    AudioLaneLayoutItem* GetSlot(short slot);

private:
    CineloomModel* fModel;
};
