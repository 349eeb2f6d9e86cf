// The frame source of an export on every core: pictures are drawn from the movie in order on
// the caller's thread (the movie and its drawing are not shared), each one copied into a slot
// of its own, and the slots compressed by worker threads that each hold a frame builder of
// their own. A frame that is one JPEG sample put down as it stands (the common camera clip
// exported at its own size) is not drawn there: its slot takes the sample's bytes and the
// worker decodes them into the picture, as the movie would have. The writer still takes the
// frames one by one and in order, so the file is the same byte for byte whatever the number
// of threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clipwright/src/FrameDrawing.h"

namespace clipwright {

// Threads an export uses: CLIPWRIGHT_THREADS (1 to 64) when set, else one per core.
int ExportThreadCount();

class CParallelJPEG : public FrameSource {
public:
    // With one thread everything runs on the caller's thread.
    CParallelJPEG(CTestJPEG& drawer, const COpenDMLAtom& settings, int threads);
    ~CParallelJPEG() override;
    CParallelJPEG(const CParallelJPEG&) = delete;
    CParallelJPEG& operator=(const CParallelJPEG&) = delete;

    OSErr GetFrame(TimeValue movieTime, Ptr* data, long* size) override;
    TimeScale GetTimeScale() const override { return fDrawer.GetTimeScale(); }
    // The slot before the oldest one waiting keeps its picture: a frame after it may need it.
    int FramesAhead() const override { return int(fSlots.size()) - 2; }
    void Ahead(TimeValue movieTime) override;

    int threads() const { return int(fWorkers.size()); }

private:
    struct Slot {
        TimeValue time = 0;
        GWorldPtr picture = nullptr;
        Ptr data = nullptr;
        long size = 0;
        OSErr err = noErr;
        bool done = false;
        bool decode = false;  // the picture is `sample` decoded by the worker
        bool repeat = false;  // ... the same sample as the frame before's: its picture is copied
        vardo::qt::compositor::WholeSample sample;
    };
    void Work(size_t worker);
    void Decode(Slot& s, size_t k, std::unique_lock<std::mutex>& hold);
    void Stop();
    void ReleaseSlots();
    // Brings the movie's offscreen to the last frame announced when a worker made it.
    void CatchUp();
    // The slot of the frame before slot k's.
    size_t Before(size_t k) const { return (k + fSlots.size() - 1) % fSlots.size(); }
    // Copies one 32-bit picture into another of the same bounds.
    static void CopyPicture(GWorldPtr from, GWorldPtr to);

    CTestJPEG& fDrawer;
    std::vector<Slot> fSlots;
    std::vector<std::unique_ptr<COpenDMLMJPEG>> fBuilders;
    std::vector<std::thread> fWorkers;
    std::mutex fLock;
    std::condition_variable fWake, fFinished;
    std::deque<size_t> fQueue;  // slots waiting for a worker
    bool fStopping = false;
    bool fDirect = false;  // slots hold the movie's 32-bit picture
    size_t fOldest = 0;  // the slot of the next frame the writer takes
    size_t fPending = 0;  // slots announced and not yet taken
    size_t fAnnounced = 0;  // frames announced since the start
    // The movie's offscreen lacks the picture of the last frame announced, which a worker
    // decodes: drawing the next frame there needs that picture first.
    bool fMovieBehind = false;
};

} // namespace clipwright
