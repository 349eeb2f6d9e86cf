// Storyboard and audio-lane items, their lists and the iterators that walk a model's lists.
#pragma once

#include "cineloom/engine/model/MVModelValues.h"

#include "library/Foundation/ItemList.h"

// The iterators below hold the model by pointer alone, so a forward declaration is enough and this
// header does not pull in the model's own.
class CineloomModel;

// The settings are held by value, so their getters hand out the address of a member and cannot
// return null. Such a pointer is good only while the item lives.
class StoryBoardItem : public ItemNode {
public:
    StoryBoardItem() = default;
    ~StoryBoardItem() override;

    MVModelMovie* GetMovie() { return &fMovie; }
    MVModelPlayTime* GetPlayTime() { return &fPlayTime; }
    MVModelRotation* GetRotation() { return &fRotation; }
    MVModelText* GetText() { return &fText; }
    MVModelEffect* GetEffect() { return &fEffect; }
    MVModelZoom* GetZoom() { return &fZoom; }
    MVModelTransition* GetTransition() { return &fTransition; }
    MVModelAudio* GetAudio() { return &fAudio; }
    const MVModelMovie* GetMovie() const { return &fMovie; }
    const MVModelPlayTime* GetPlayTime() const { return &fPlayTime; }
    const MVModelRotation* GetRotation() const { return &fRotation; }
    const MVModelText* GetText() const { return &fText; }
    const MVModelEffect* GetEffect() const { return &fEffect; }
    const MVModelZoom* GetZoom() const { return &fZoom; }
    const MVModelTransition* GetTransition() const { return &fTransition; }
    const MVModelAudio* GetAudio() const { return &fAudio; }

    bool IsTrim() const;
    // The value object exists whether or not the setting is in use, so presence is told by its
    // type being other than the none constant, not by a null pointer.
    bool IsRotation() const { return fRotation.GetRotationType() != kMVMRotationNone; }
    bool IsText() const;
    bool IsEffect() const { return fEffect.GetEffectType() != kMVMEffectNone; }
    bool IsZoom() const { return fZoom.GetZoomType() != kMVMZoomNone; }
    bool IsTransition() const { return fTransition.GetTransitionType() != kMVMTransitionNone; }
    bool IsAudio() const { return fAudio.GetAudioType() != kMVMAudioTypeNone; }
    // One fade is enough, and the audio type is not consulted, so this can be true where IsAudio
    // is false.
    bool IsAudioFade() const { return fAudio.GetAudioFadeIn() || fAudio.GetAudioFadeOut(); }

    // Null on a new item. A const item still gives out a cache that can be changed.
    MVModelTemp* GetTempData() const { return fTemp; }
    void SetTempData(MVModelTemp* temp);
    void DeleteTempData();

private:
    // Destroyed in the reverse order, so the source's movies close last.
    MVModelMovie fMovie;
    MVModelPlayTime fPlayTime;
    MVModelRotation fRotation;
    MVModelText fText;
    MVModelEffect fEffect;
    MVModelZoom fZoom;
    MVModelTransition fTransition;
    MVModelAudio fAudio;
    MVModelTemp* fTemp = nullptr;
};

// Carries only movie, play time and audio values, so code shared with StoryBoardItem cannot ask it
// for rotation, text, effects, zoom or transitions.
class AudioLaneItem : public ItemNode {
public:
    AudioLaneItem() = default;
    ~AudioLaneItem() override;

    MVModelMovie* GetMovie() { return &fMovie; }
    MVModelPlayTime* GetPlayTime() { return &fPlayTime; }
    MVModelAudio* GetAudio() { return &fAudio; }
    const MVModelMovie* GetMovie() const { return &fMovie; }
    const MVModelPlayTime* GetPlayTime() const { return &fPlayTime; }
    const MVModelAudio* GetAudio() const { return &fAudio; }

    bool IsTrim() const;
    bool IsAudioFade() const { return fAudio.GetAudioFadeIn() || fAudio.GetAudioFadeOut(); }

    MVModelTemp* GetTempData() const { return fTemp; }
    void SetTempData(MVModelTemp* temp);
    void DeleteTempData();

private:
    // Declared first so that it is destroyed last, as in StoryBoardItem.
    MVModelMovie fMovie;
    MVModelPlayTime fPlayTime;
    MVModelAudio fAudio;
    MVModelTemp* fTemp = nullptr;
};

// Adds no data or behaviour to ItemList; the separate type lets the compiler tell a storyboard
// from an audio lane.
class StoryBoardList : public ItemList {
public:
    StoryBoardList() = default;
    ~StoryBoardList() override = default;
};

class AudioLaneList : public ItemList {
public:
    AudioLaneList() = default;
    ~AudioLaneList() override = default;
};

// Walks a model's storyboard front to back; never throws.
class StoryBoardIterater {
public:
    // The position starts at 0, so First() is needed only to walk the list again.
    explicit StoryBoardIterater(const CineloomModel* model) : fModel(model) {}
    virtual ~StoryBoardIterater() = default;

    short First() { return fCurrent = 0; }
    // Count() is asked at each step, not cached. With a count of 0 the test 0 < 0 fails and a loop
    // body is skipped.
    bool More() const { return fCurrent < Count(); }
    // Does not stop at the end: with 3 items it goes from 2 to 3, where More() turns false. Test
    // More() before using Get().
    short Next() { return ++fCurrent; }
    StoryBoardItem* Get() const;
    short GetCurrentNumber() const { return fCurrent; }
    short Count() const;

private:
    const CineloomModel* fModel;
    short fCurrent = 0;
};

// Follows the same First, More, Next protocol as StoryBoardIterater and keeps its own position.
class AudioLaneIterater {
public:
    explicit AudioLaneIterater(const CineloomModel* model) : fModel(model) {}
    virtual ~AudioLaneIterater() = default;

    short First() { return fCurrent = 0; }
    bool More() const { return fCurrent < Count(); }
    short Next() { return ++fCurrent; }
    AudioLaneItem* Get() const;
    short GetCurrentNumber() const { return fCurrent; }
    short Count() const;

private:
    // Borrowed; the defaulted destructor leaves the model alone.
    const CineloomModel* fModel;
    short fCurrent = 0;
};
