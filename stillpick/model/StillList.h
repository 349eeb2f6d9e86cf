// The stills of the movie model: one frame time each, with its check mark, kept in the order
// they were made; the cursor that walks them; the thumbnail grid's per-still record.
#pragma once

#include "library/Foundation/ItemList.h"
#include "toolbox/MacTypes.h"

class StillpickModel;

class MVModelFrame {
public:
    void SetTime(double time) { fTime = time; }
    void SetNextInterestingTime(double time) { fNextInterestingTime = time; }
    void SetCheck(unsigned char check) { fCheck = check; }
    double GetTime() const { return fTime; }
    double GetNextInterestingTime() const { return fNextInterestingTime; }
    Boolean GetCheck() const { return fCheck; }

private:
    double fTime = 0.0;
    double fNextInterestingTime = 0.0;
    Boolean fCheck = true;
};

class StillItem : public ItemNode {
public:
    StillItem() = default;
    ~StillItem() override = default;
    MVModelFrame* GetFrame() { return &fFrame; }
    const MVModelFrame* GetFrame() const { return &fFrame; }

private:
    MVModelFrame fFrame;
};

class StillList : public ItemList {
public:
    StillList() = default;
    ~StillList() override = default;
};

class StillIterater {
public:
    explicit StillIterater(const StillpickModel* model) : fModel(model) {}
    virtual ~StillIterater() = default;
    long Count() const;
    long First() { return fIndex = 0; }
    bool More() const { return fIndex < Count(); }
    long Next() { return ++fIndex; }
    // Null outside the list.
    StillItem* Get() const;
    long GetCurrentNumber() const { return fIndex; }

private:
    const StillpickModel* const fModel;
    SInt32 fIndex = 0;
};

class MVModelThumbnail {
public:
    void SetSelected(unsigned char selected) { fSelected = selected; }
    void SetStatus(unsigned long status) { fStatus = UInt32(status); }
    Boolean GetSelected() const { return fSelected; }
    unsigned long GetStatus() const { return fStatus; }

private:
    Boolean fSelected = true;
    UInt32 fStatus = 0;
};
