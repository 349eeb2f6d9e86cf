#include "clipwright/src/ParallelFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

int ExportThreadCount() {
    if (const char* text = std::getenv("CLIPWRIGHT_THREADS")) {
        const int n = std::atoi(text);
        if (n >= 1 && n <= 64)
            return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int(std::min(cores, 64u));
}

CParallelJPEG::CParallelJPEG(CTestJPEG& drawer, const COpenDMLAtom& settings, int threads)
    : fDrawer(drawer) {
    if (!drawer.exportOffscreen())
        return;
    // Where the export picture is the movie's own, the compressor reads the movie's 32-bit
    // pixels as they are: the 24-bit repack goes.
    fDirect = drawer.exportIsTheMoviePicture();
    if (threads <= 1) {
        if (fDirect)
            fBuilders.push_back(std::make_unique<COpenDMLMJPEG>(settings));
        return;
    }
    GWorldPtr model = fDirect ? drawer.movieOffscreen() : drawer.exportOffscreen();
    Rect bounds{};
    GetPortBounds(model, &bounds);
    // Two slots per worker, one being compressed while the next waits drawn, and the one of
    // the frame before the oldest waiting.
    fSlots.resize(size_t(2 * threads + 1));
    for (Slot& s : fSlots) {
        if (NewGWorld(&s.picture, (**GetGWorldPixMap(model)).pixelSize, &bounds, nullptr, nullptr, 0) != noErr) {
            s.picture = nullptr;
            ReleaseSlots();
            return;
        }
    }
    for (int i = 0; i < threads; ++i) {
        auto builder = std::make_unique<COpenDMLMJPEG>(settings);
        fBuilders.push_back(std::move(builder));
    }
    try {
        for (size_t i = 0; i < fBuilders.size(); ++i)
            fWorkers.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones that started share the work.
    }
    if (fWorkers.empty())
        ReleaseSlots();
}

void CParallelJPEG::ReleaseSlots() {
    for (Slot& s : fSlots) {
        if (s.data)
            DisposePtr(s.data);
        if (s.picture)
            DisposeGWorld(s.picture);
    }
    fSlots.clear();
}

CParallelJPEG::~CParallelJPEG() {
    Stop();
    ReleaseSlots();
}

void CParallelJPEG::Stop() {
    {
        std::lock_guard<std::mutex> hold(fLock);
        fStopping = true;
        fQueue.clear();
    }
    fWake.notify_all();
    for (std::thread& t : fWorkers)
        t.join();
    fWorkers.clear();
}

void CParallelJPEG::CopyPicture(GWorldPtr from, GWorldPtr to) {
    PixMapHandle a = GetGWorldPixMap(from), b = GetGWorldPixMap(to);
    const long rows = (**a).bounds.bottom - (**a).bounds.top;
    const long fromRow = GetPixRowBytes(a), toRow = GetPixRowBytes(b);
    if (fromRow == toRow) {
        std::memcpy(GetPixBaseAddr(b), GetPixBaseAddr(a), size_t(fromRow * rows));
    } else {
        for (long y = 0; y < rows; ++y)
            std::memcpy(GetPixBaseAddr(b) + y * toRow, GetPixBaseAddr(a) + y * fromRow,
                        size_t(std::min(fromRow, toRow)));
    }
}

void CParallelJPEG::Decode(Slot& s, size_t k, std::unique_lock<std::mutex>& hold) {
    PixMapHandle to = GetGWorldPixMap(s.picture);
    const Rect& b = (**to).bounds;
    bool alpha = false;
    const vardo::qt::compositor::WholeSample& sample = s.sample;
    if (!s.repeat &&
        vardo::qt::imagedecode::DecodeInto(sample.codec, sample.bytes.data(), sample.bytes.size(),
                                           &sample.description, reinterpret_cast<UInt8*>(GetPixBaseAddr(to)),
                                           GetPixRowBytes(to), b.right - b.left, b.bottom - b.top, &alpha) == noErr)
        return;
    // The same sample as the frame before decodes to the same picture; one that does not decode
    // is not drawn, and the movie keeps the picture of the frame before. Either way that
    // picture, which another worker may still be making.
    Slot& before = fSlots[Before(k)];
    hold.lock();
    fFinished.wait(hold, [this, &before] { return before.done || fStopping; });
    const bool ready = before.done;
    hold.unlock();
    if (ready)
        CopyPicture(before.picture, s.picture);
}

void CParallelJPEG::Work(size_t worker) {
    COpenDMLMJPEG& builder = *fBuilders[worker];
    std::unique_lock<std::mutex> hold(fLock);
    for (;;) {
        fWake.wait(hold, [this] { return fStopping || !fQueue.empty(); });
        if (fStopping)
            return;
        const size_t k = fQueue.front();
        fQueue.pop_front();
        Slot& s = fSlots[k];
        hold.unlock();
        Ptr data = nullptr;
        long size = 0;
        OSErr err = noErr;
        try {
            if (s.decode)
                Decode(s, k, hold);
            err = builder.CreateOpenDMLMJPEG(GetGWorldPixMap(s.picture), &data, &size);
        } catch (...) {
            // Nothing may leave a worker: the writer meets the failure at this frame.
            err = memFullErr;
        }
        hold.lock();
        s.data = data;
        s.size = size;
        s.err = err;
        s.done = true;
        fFinished.notify_all();
    }
}

void CParallelJPEG::CatchUp() {
    if (!fMovieBehind)
        return;
    // The last frame announced is a worker's: its picture is the one the movie's next
    // drawing starts from.
    Slot& last = fSlots[Before((fOldest + fPending) % fSlots.size())];
    {
        std::unique_lock<std::mutex> hold(fLock);
        fFinished.wait(hold, [&last] { return last.done; });
    }
    CopyPicture(last.picture, fDrawer.movieOffscreen());
    fMovieBehind = false;
}

void CParallelJPEG::Ahead(TimeValue movieTime) {
    // The slot of the frame before the oldest waiting stays out of reach.
    if (fWorkers.empty() || fPending + 1 >= fSlots.size())
        return;
    const size_t k = (fOldest + fPending) % fSlots.size();
    Slot& s = fSlots[k];
    // The first frame is drawn here: a worker's undecodable sample shows the frame before.
    s.decode = fDirect && fAnnounced > 0 && fDrawer.wholeSample(movieTime, &s.sample);
    if (s.decode) {
        // A frame that repeats the sample of the frame before (an export at a higher rate than
        // the clip's) takes its picture instead of decoding it again.
        const Slot& before = fSlots[Before(k)];
        s.repeat = before.decode && before.sample.codec == s.sample.codec && before.sample.bytes == s.sample.bytes &&
                   std::memcmp(&before.sample.description, &s.sample.description, sizeof s.sample.description) == 0;
        fMovieBehind = true;
    } else {
        s.repeat = false;
        CatchUp();
        // The drawing is the one the single-threaded road makes; the copy is what its builder
        // would have read.
        if (fDirect)
            fDrawer.drawMovie(movieTime);
        else
            fDrawer.drawImageToOffscreen(movieTime);
        CopyPicture(fDirect ? fDrawer.movieOffscreen() : fDrawer.exportOffscreen(), s.picture);
    }
    std::lock_guard<std::mutex> hold(fLock);
    s.time = movieTime;
    s.done = false;
    s.err = noErr;
    fQueue.push_back(k);
    ++fPending;
    ++fAnnounced;
    fWake.notify_one();
}

OSErr CParallelJPEG::GetFrame(TimeValue movieTime, Ptr* data, long* size) {
    *data = nullptr;
    *size = 0;
    if (fPending == 0 && fWorkers.empty() && fDirect && !fBuilders.empty()) {
        fDrawer.drawMovie(movieTime);
        return fBuilders.front()->CreateOpenDMLMJPEG(GetGWorldPixMap(fDrawer.movieOffscreen()), data, size);
    }
    if (fPending == 0) {
        CatchUp();
        return fDrawer.CreateOpenDMLMJPEG(movieTime, data, size);
    }
    Slot& s = fSlots[fOldest];
    std::unique_lock<std::mutex> hold(fLock);
    fFinished.wait(hold, [&s] { return s.done; });
    fOldest = (fOldest + 1) % fSlots.size();
    --fPending;
    if (s.time != movieTime) {
        // Asked for a frame it was not told of: nothing ahead can be trusted any more.
        hold.unlock();
        Stop();
        fPending = 0;
        // Frames after it were never made: the movie goes on from this one's picture.
        if (fMovieBehind && fDirect) {
            CopyPicture(s.picture, fDrawer.movieOffscreen());
            fMovieBehind = false;
        }
        return fDrawer.CreateOpenDMLMJPEG(movieTime, data, size);
    }
    *data = s.data;
    *size = s.size;
    s.data = nullptr;
    return s.err;
}

} // namespace clipwright
