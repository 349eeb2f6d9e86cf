// The transfer threads: version 1 takes the images of DPS storage jobs, version 2 the batches
// of the camera's transfer requests. Both use the per-object transfer, report each image to
// the camera and drive the windows through the hooks. A handle of a skipped function or
// transfer type is taken from the queue and dropped, so it never reaches a later job.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "appkit/NSObject.h"
#include "toolbox/Endian.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// The most entries a camera's long list of its selection is read with (16 MiB): past any card's
// count.
constexpr size_t kTargetListEntries = 275000;

// How many pictures the camera's handle-and-path list (`size` bytes received) names past the
// first `taken` entries: none unless the list really goes on past them (an entry with a handle
// right after the last one taken); then as many as its count says, and at least those it holds.
UInt32 NamedPast(const UInt8* data, size_t size, UInt32 taken) {
    if (size < 4)
        return 0;
    UInt32 held = 0;
    for (size_t at = 4 + kHaPEntrySize * size_t(taken); at <= size && size - at >= 4; at += kHaPEntrySize) {
        if (endian::ReadLE32(data + at) == 0)
            break;
        ++held;
    }
    if (held == 0)
        return 0;
    const UInt32 counted = endian::ReadLE32(data);
    return std::max(held, counted > taken ? counted - taken : 0);
}

} // namespace

namespace hlengine {

void JoinServingMain(std::thread& thread) {
    if (!vardo::ak::IsMainThread()) {
        thread.join();
        return;
    }
    // The thread may be waiting for the main thread (a window it orders, a value it asks): the
    // main thread serves those calls until the thread has ended. A helper joins it.
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    auto s = std::make_shared<State>();
    std::thread joiner([&thread, s] {
        thread.join();
        std::lock_guard<std::mutex> lock(s->mutex);
        s->done = true;
        s->cond.notify_all();
    });
    std::function<void()> outer = vardo::ak::SetMainWaitWaker([s] {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->cond.notify_all();
    });
    std::unique_lock<std::mutex> lock(s->mutex);
    while (!s->done) {
        // The generation is read before the queue is looked at: a post between the two then
        // still ends the wait below.
        const unsigned generation = vardo::ak::MainQueueGeneration();
        if (vardo::ak::MainQueuePending()) {
            lock.unlock();
            vardo::ak::ServeMainQueueFromWait();
            lock.lock();
            continue;
        }
        s->cond.wait(lock, [&] { return s->done || vardo::ak::MainQueueGeneration() != generation; });
    }
    lock.unlock();
    joiner.join();
    vardo::ak::SetMainWaitWaker(std::move(outer));
}

void LogThreadFailure(const char* what) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Haulier: the %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "Haulier: the %s failed\n", what);
    }
}

} // namespace hlengine

namespace {

bool NormalJob(UInt32 t) { return t == 0x80000000u || t == 0x80010000u || t == 0x00000080u || t == 0x80020000u; }
constexpr UInt32 kJobDPOF = 0x80020000u;
constexpr UInt32 kJobWallpaper = 0x80030000u;

} // namespace

std::string LoadBundle::ProgressTitleModel(const std::string& model) {
    return model.size() < 6 ? model : model.substr(6);
}

void LoadBundle::startTransferThread(bool version2) {
    std::lock_guard<std::mutex> lock(fThreadMutex);
    if (mbGetImageThreadRun)
        return;
    if (fThread && fThread->joinable())
        fThread->join();  // the last thread has ended (it cleared the flag as it left)
    mbGetImageThreadRun = 1;
    fStop = false;
    mDeleteFileCount = 0;
    forgetFilesToHandOver();
    fThread = std::make_shared<std::thread>([this, version2] {
        for (;;) {
            try {
                if (version2)
                    getCameraImageThreadV2();
                else
                    getCameraImageThread();
            } catch (...) {
                // The batch ends as a failed one does (the pictures left are counted as not
                // imported, the hub hears the program idle); the log says why. The next request
                // starts anew.
                hlengine::LogThreadFailure("transfer thread");
                try {
                    failBatch();
                } catch (...) {
                    hlengine::LogThreadFailure("transfer thread's end");
                }
            }
            // A request that came while the thread was ending found it running and started none:
            // its pictures are taken now, unless the program stops or the camera cancelled.
            std::lock_guard<std::mutex> lock(fThreadMutex);
            if (!version2 || fStop || mbStopHL || gbTerminate || mAbortFlg || mHdlNum == 0) {
                endThread();
                return;
            }
        }
    });
}

void LoadBundle::stopTransferThreadAndWait() {
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(fThreadMutex);
        thread = fThread;
        fStop = true;
        mbStopHL = 1;
        mAbortFlg = 1;
    }
    stopViewerWait();
    if (!thread || !thread->joinable())
        return;
    // The SDK's release callback may run on the transfer thread itself: it cannot wait for
    // itself, and the thread ends on its own at its next check.
    if (thread->get_id() == std::this_thread::get_id())
        return;
    hlengine::JoinServingMain(*thread);
}

void LoadBundle::stopViewerWait() {
    fViewerWait = false;
    fSleeper.Wake();
}

std::vector<std::string> LoadBundle::takeFilesToHandOver() {
    std::vector<std::string> counted;
    {
        std::lock_guard<std::mutex> lock(fHandOverLock);
        counted.swap(fHandOver);
        mNotifyLUFileCount = 0;
    }
    // A file removed since it was counted (a cancel after its last block) is not handed over.
    std::vector<std::string> paths;
    for (const std::string& path : counted)
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0)
            paths.push_back(path);
    return paths;
}

void LoadBundle::forgetFilesToHandOver() {
    std::lock_guard<std::mutex> lock(fHandOverLock);
    fHandOver.clear();
    mNotifyLUFileCount = 0;
}

void LoadBundle::Sleep(double seconds) { Nap(seconds, fStop); }

void LoadBundle::SleepUntil(vardo::MonoDuration deadline) {
    fSleeper.SleepUntil(deadline, [this] { return fStop.load(); });
}

void LoadBundle::Nap(double seconds, const std::atomic<bool>& stop) {
    fSleeper.SleepFor(seconds, [&stop] { return stop.load(); });
}

void LoadBundle::endThread() {
    g_bImageNeedUpdate = 0;
    mbGetImageThreadRun = 0;
}

bool LoadBundle::waitForWork(bool version2) {
    while (!fStop) {
        if (version2 ? mHdlNum != 0 : mJobFileNum != 0)
            return true;
        Sleep(0.05);
    }
    return false;
}

// Step 2 of both threads. False when the thread is to wait again; *ended when it is to end.
bool LoadBundle::jobStart(bool version2, bool* ended) {
    *ended = false;
    hooks().loadWindowProperties(&mFolderNameType, &mTargetFolder);
    if (freeSpaceInDirectry(mTargetFolder) < kHLMinFreeSpace) {
        processOfHDDoverflows(false);
        mJobFileNum = 0;
        return false;
    }
    mAbortFlg = 0;
    mNotifyStatus.totalMax = version2 ? UInt32(mHdlNum) : UInt32(mJobTotalNum);
    if (mNotifyStatus.totalMax > 1) {
        // The ring starts anew for the viewer's count. The files waiting for the photo library
        // are kept apart from it: those of a job's earlier requests go with the rest of the job.
        mDisp_Params_Index = 0;
        gPathCount = 0;
    }
    if (mAbortFlg) {
        hooks().setAnimeStart(0);
        *ended = true;
        return false;
    }
    mbPreview = hooks().prevChkState() ? 1 : 0;
    if (!mbPreview && gViewerFlg) {
        gViewerFlg = 0;
        hooks().closeViewer();
    }
    loadBlockSize();
    if (!version2 || !gRecModeFlg)
        hooks().setProgressTitle(ProgressTitleModel(mModelName));
    hooks().setAnimeStart(1);
    if (!mbAnime.exchange(1))
        hooks().startAnimeTimer();
    return true;
}

void LoadBundle::getCameraImageThread() {
    for (;;) {
        if (!waitForWork(false))
            return;
        UInt32 n = mJobFileNum.exchange(0);  // the requests' images taken; later ones add anew
        UInt32 t = mJobFunctionType;
        if (j == 1) {
            bool ended = false;
            if (!jobStart(false, &ended)) {
                if (ended)
                    return;
                continue;
            }
        }
        mNotifyStatus.max = n;
        bool aborted = false;
        for (UInt32 k = 1; k <= n; ++k) {
            gTerminatelock.lock();
            if (NormalJob(t)) {
                if (j == 1) {
                    if (t == kJobDPOF && my_analizeDpof) {
                        my_analizeDpof();
                        n = mJobTotalNum;
                        mNotifyStatus.max = n;
                    }
                    mbNormalSave = (n == 1 && t != kJobDPOF) ? 1 : 0;
                    if (!gViewerFlg && mbPreview) {
                        hooks().setViewerTitleWait();
                        hooks().showDialogFull();
                    }
                    hooks().setFrontHLProcess();
                }
                hooks().showProgress(false);
                hooks().progressBar(0, 0);
                gbWallPaper = 0;
                mNotifyStatus.now = k;
                mNotifyStatus.totalNow = j;
                // This picture and those after it in the request are waiting (the count a lost
                // camera's alert names).
                mHdlNum = n - k + 1;
                mGetObjectLock.lock();
                int r = getObjectInfoSet(true);
                mGetObjectLock.unlock();
                if (r != 0) {
                    // The job ends here: those not on the disk are not imported, and are
                    // counted so unless the person was told why.
                    dropWaiting(fFailureTold);
                    hooks().closeViewer();
                    gTerminatelock.unlock();
                    return;
                }
                pictureLeavesCount();
                hooks().progressPercent("0 %");
                hooks().progressKey("ProgressMsgWait");
                hooks().progressBar(0, 0);
                if (!mAbortFlg) {
                    if (mbPreview) {
                        gViewerFlg = 1;
                        if (j == 1)
                            hooks().startDrawImageThread();
                    }
                    if (n > 1)
                        ++j;
                }
                if (dpsOpe_NotifyStorageJobStatus && !dpsOpe_NotifyStorageJobStatus()) {
                    dropWaiting(false);
                    hooks().closeViewer();
                    gTerminatelock.unlock();
                    return;
                }
            } else if (t == kJobWallpaper) {
                gbWallPaper = 1;
                hooks().showProgress(true);
                gViewerFlg = 0;
                mNotifyStatus.now = k;
                mNotifyStatus.totalNow = j;
                int r = getObjectInfoSet(false);
                if (r != 0) {
                    hooks().closeProgress();
                    gTerminatelock.unlock();
                    return;
                }
                setWallpaperFromLastObject(DispParamsAt(mDisp_Params_Index + kDispParamsCount - 1));
                hooks().progressPercent("0 %");
                hooks().progressKey("ProgressMsgWait");
                if (dpsOpe_NotifyStorageJobStatus && !dpsOpe_NotifyStorageJobStatus()) {
                    hooks().closeProgress();
                    gTerminatelock.unlock();
                    return;
                }
            } else {
                // A function type we do not handle: its image is dropped from the queue, so the
                // next job does not take it for one of its own.
                takeQueuedPicture();
            }
            if (mAbortFlg) {
                abortJob();
                gTerminatelock.unlock();
                aborted = true;
                break;
            }
            gTerminatelock.unlock();
        }
        (void)aborted;
        clearWaiting();  // the request's pictures are done, or dropped with the job
        if (mbStopHL || fStop)
            return;
        if (mNotifyStatus.totalNow < mNotifyStatus.totalMax)
            continue;
        if (j > 1 && !mbPreview) {
            hooks().closeViewer();
            if (hooks().luChkState())
                hooks().launchLU();
        }
        j = 1;
        hooks().setAnimeStart(0);
        mbAnime = 0;
    }
}

void LoadBundle::setWallpaperFromLastObject(const HLDispParams& d) {
    if (d.noPreview)
        return;
    // A picture the camera held turned becomes the desktop picture from an upright copy; the
    // camera's file itself stays as it came. "Crop" when the picture (its size as the camera
    // told it) is wider or taller than the main screen, else "Centered".
    UInt32 screenWidth = 0, screenHeight = 0;
    const bool crop = hooks().mainScreenSize(&screenWidth, &screenHeight) &&
                      (gImageSize[0] > float(screenWidth) || gImageSize[1] > float(screenHeight));
    std::string picture = mImgPath, copy;
    if (d.rotation != 0 && hooks().copyRotateFile(mImgPath, &copy, mRotateAngle) == 0)
        picture = copy;
    hooks().setDesktopPicture(picture, crop);
}

void LoadBundle::getCameraImageThreadV2() {
    for (;;) {
        if (!waitForWork(true))
            return;
        UInt32 n = mHdlNum;
        mNotifyStatus.totalMax = n;
        if (j == 1) {
            bool ended = false;
            if (!jobStart(true, &ended)) {
                if (ended)
                    return;
                continue;
            }
        }
        mNotifyStatus.max = n;
        bool cancelled = false, diskFull = false;
        for (UInt32 k = 1; k <= n; ++k) {
            gTerminatelock.lock();
            // The picture is taken as its own request asked, whatever a later request asks.
            if (!takeQueuedPicture()) {
                // Nothing queued though the count says otherwise: the batch ends here, never
                // telling the camera of pictures no one took.
                clearWaiting();
                gTerminatelock.unlock();
                break;
            }
            const UInt32 type = pictureInHand().type;
            if ((type >= 1 && type <= 3) || type == 11) {
                if (j == 1) {
                    mbNormalSave = n == 1 ? 1 : 0;
                    if (!gViewerFlg) {
                        if (mbPreview)
                            hooks().showDialogFull();
                        hooks().setViewerTitleWait();
                    }
                    hooks().setFrontHLProcess();
                }
                if (gRecModeFlg)
                    hooks().setViewerTitleWait();
                hooks().showProgress(false);
                hooks().progressBar(0, 0);
                gbWallPaper = 0;
                mNotifyStatus.now = k;
                mNotifyStatus.totalNow = j;
                mGetObjectLock.lock();
                int r = transferPictureInHand(true);
                mGetObjectLock.unlock();
                if (r == kHLObjectDiskFull) {
                    j = 1;
                    diskFull = true;
                    gTerminatelock.unlock();
                    break;
                }
                if (r != 0 || gbTerminate) {
                    failBatch();
                    gTerminatelock.unlock();
                    if (hooks().luChkState())
                        hooks().launchLU();
                    return;
                }
                hooks().progressPercent("0 %");
                hooks().progressKey(gRecModeFlg ? "RecProgressMsgWait" : "ProgressMsgWait");
                hooks().progressBar(0, 0);
                if (mAbortFlg) {
                    if (!gWirelessConnectFlg)
                        sendNotifyProgress(mNotifyStatus.max, k - 1);
                } else {
                    if (mbPreview)
                        gViewerFlg = 1;
                    if (n > 1)
                        ++j;
                    if (vkResult refused = 0; !sendNotifyProgress(mNotifyStatus.max, k, &refused)) {
                        // The picture is on the disk: only those after it are dropped, and told.
                        pictureLeavesCount();
                        tellProgressRefused(refused);
                        failBatch();
                        gTerminatelock.unlock();
                        if (hooks().luChkState())
                            hooks().launchLU();
                        return;
                    }
                    pictureLeavesCount();
                    if (type == 11) {
                        forgetFilesToHandOver();
                        hooks().directPrintAppleEvent();
                    }
                    if (mbPreview)
                        hooks().drawCameraImage();
                    else
                        mDisp_Params_Index = (mDisp_Params_Index + 1) % kDispParamsCount;
                }
            } else if (type == 4) {
                gbWallPaper = 1;
                hooks().setFrontHLProcess();
                hooks().showProgress(true);
                gViewerFlg = 0;
                mNotifyStatus.now = k;
                mNotifyStatus.totalNow = j;
                int r = transferPictureInHand(false);
                if (r == kHLObjectDiskFull) {
                    j = 1;
                    diskFull = true;
                    gTerminatelock.unlock();
                    break;
                }
                if (r != 0) {
                    // As a normal picture's failure: those waiting leave with the batch, told
                    // (or left to the camera's removal), and the hub hears the program idle.
                    hooks().closeProgress();
                    failBatch();
                    gTerminatelock.unlock();
                    return;
                }
                setWallpaperFromLastObject(DispParamsAt(mDisp_Params_Index));
                hooks().progressPercent("0 %");
                hooks().progressKey("ProgressMsgWait");
                if (mAbortFlg) {
                    if (!gWirelessConnectFlg)
                        sendNotifyProgress(mNotifyStatus.max, k);
                } else if (vkResult refused = 0; !sendNotifyProgress(mNotifyStatus.max, k, &refused)) {
                    pictureLeavesCount();
                    tellProgressRefused(refused);
                    hooks().closeProgress();
                    failBatch();
                    gTerminatelock.unlock();
                    return;
                } else {
                    pictureLeavesCount();
                }
            } else {
                // A transfer type we do not handle: its picture has left the queue, and leaves
                // the count, so the next batch neither takes it nor waits for it.
                pictureLeavesCount();
            }
            if (mAbortFlg) {
                abortJob();  // the queue and the count of those waiting emptied together
                gTerminatelock.unlock();
                sendNotifyCancel();
                cancelled = true;
                break;
            }
            gTerminatelock.unlock();
        }
        if (mbStopHL || fStop) {
            clearWaiting();
            return;
        }
        if (!cancelled && mNotifyStatus.totalNow < mNotifyStatus.totalMax && mHdlNum > 0)
            continue;
        if (!cancelled && mHdlNum > 0) {
            // The camera asked again while the batch ran: those pictures form the next batch of
            // the same series, which ends (and is told) once, after them.
            j = 1;
            continue;
        }
        if (diskFull) {
            // The disk-full alert ended the series: its viewer is closed, and the alert's answer
            // told the hub the program is idle (or ends the program). Only the files already
            // landed are handed over.
            if (hooks().luChkState())
                hooks().launchLU();
            continue;
        }
        // The series is over, and with it every request it took, those that joined it included.
        mWaitViewCount = 0;
        if (!gRecModeFlg)
            startTimer();
        if (j > 1 && !mbPreview && hooks().luChkState())
            hooks().launchLU();
        j = 1;
        hooks().setAnimeStart(0);
        mbAnime = 0;
    }
}

void LoadBundle::pictureLeavesCount() {
    std::lock_guard<std::mutex> lock(mQueueLock);
    fWholeNotCounted = false;
    if (mHdlNum > 0)
        --mHdlNum;
}

void LoadBundle::abortJob() {
    j = 1;
    hooks().setAnimeStart(0);
    mbAnime = 0;
    gViewerFlg = 0;
    mbNormalSave = 0;
    emptyQueue();
    hooks().closeViewer();
    if (hooks().luChkState())
        hooks().launchLU();
}

void LoadBundle::failBatch() {
    hooks().closeViewer();
    j = 1;
    gViewerFlg = 0;
    // The batch's pictures leave the queue and its count in one step: a later request is then
    // counted alone, never waited for beside pictures that are gone, and one queued is never
    // dropped from the queue yet counted. Those the person was not told of are kept as not
    // imported: a camera pulled out fails the batch, often before its removal is heard of, which
    // then names them. Those a request added after the failure was told are told now.
    UInt32 untold = 0;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        const UInt32 waiting = picturesWaiting();
        if (!fFailureTold)
            mDroppedByFailure += waiting;
        else if (waiting > fToldNotImported)
            untold = waiting - fToldNotImported;
        fQueued.clear();
        clearWaitingLocked();
    }
    if (untold > 0)
        hooks().showReadFailure(untold);
    // The series is over as a finished one is, with every request it took, those that joined
    // it included.
    mWaitViewCount = 0;
    hooks().setAnimeStart(0);
    mbAnime = 0;
    // The series is over: the hub hears the program idle again, as after a series that ended
    // well (else it would wait for this program for good).
    hooks().sendChangeModeAE(gRecModeFlg ? 1 : 0);
}

void LoadBundle::startTimer() {
    // The viewer stays 2.0 s after a finished series unless a new request (or a stop) comes first.
    // A request whose pictures were counted before the wait began (its end of the wait came
    // too early to be seen) ends it too: the series goes on, and is told over once, at its end.
    fViewerWait = true;
    const double kStep = 0.05;
    for (double waited = 0; waited < 2.0 && fViewerWait && !fStop && mHdlNum == 0; waited += kStep)
        Sleep(kStep);
    if (fViewerWait && !fStop && mHdlNum == 0)
        hooks().closeViewerTimer();
    fViewerWait = false;
}

void LoadBundle::divergenceByType(UInt32 type, UInt32 handle, UInt32 ancillary) {
    // The request's list record is this request's alone: each picture queued takes its sound
    // memos and its transfer type with it, so a batch still running never reads a later
    // request's list or type.
    if (handle != 0) {
        *mHandleAndPath = {};
        mHandleAndPath->count = mHandleAndPath->count2 = 1;
        mHandleAndPath->entry[0].ObjectHandle = handle;
        if (ancillary != 0) {
            mHandleAndPath->entry[0].ancillary = 1;
            mHandleAndPath->entry[0].anciHandle[0] = ancillary;
        }
        // The files counted for the photo library stay counted: a request while the viewer
        // still shows the last picture adds to them, and its close hands them all over.
        mDeleteFileCount = 0;
        if (queuePictures({HLQueuedPicture::Of(handle, &mHandleAndPath->entry[0], type)}, true) == 0) {
            // The queue holds as many as it may: this picture is not offered, and the person is told.
            hooks().showNotOffered(1);
            endEmptyRequest();
            return;
        }
    } else {
        mDeleteFileCount = 0;
        // The camera's list is asked into the room of one import's list. A longer list does
        // not fit and fails that ask in the transfer; it is asked once more with room for any
        // card's count, so that what it names past one import is counted and said.
        constexpr UInt32 kListSize = 241800;
        constexpr UInt32 kLongListSize = UInt32(4 + kHaPEntrySize * kTargetListEntries);
        std::vector<UInt8> data;
        uint32_t received = 0;
        bool read = false;
        for (const UInt32 room : {kListSize, kLongListSize}) {
            data.assign(room, 0);
            std::vector<UInt8> response(size_t(room) + 32, 0);
            if (mSendCommand.Send(SC::HL_GetTargetHandles, {}, data.data(), room, response.data(), &received) == 0) {
                read = true;
                break;
            }
        }
        *mHandleAndPath = {};
        // What this request leaves out: the camera's list past the entries one list takes, and
        // the handles the queue has no room for. Said to the person, with the number.
        UInt32 notOffered = 0;
        if (read && fPtp.ptp_unpack_HaP(data.data(), received, mHandleAndPath) == 0) {
            notOffered = NamedPast(data.data(), std::min<size_t>(received, data.size()), mHandleAndPath->count);
            fSort.sortFileByPath(mHandleAndPath);
        } else {
            *mHandleAndPath = {};
        }
        const UInt32 count = std::min<UInt32>(mHandleAndPath->count2, kHaPMaxEntries);
        std::vector<HLQueuedPicture> pictures;
        pictures.reserve(count);
        for (UInt32 i = 0; i < count; ++i)
            pictures.push_back(HLQueuedPicture::Of(mHandleAndPath->entry[i].ObjectHandle, &mHandleAndPath->entry[i], type));
        // Queued and counted in one step: a batch under way takes the pictures counted at its
        // start, and these form the next one.
        const UInt32 queued = queuePictures(pictures, true);
        notOffered += count - queued;
        if (notOffered > 0)
            hooks().showNotOffered(notOffered);
        if (queued == 0) {
            endEmptyRequest();
            return;
        }
    }
    stopViewerWait();
    startTransferThread(true);
}

void LoadBundle::endEmptyRequest() {
    // No picture to take: the request is over at once, and leaves the viewer of an earlier
    // series as it was. Unless an earlier request still runs (whose end tells it) or waits for
    // its viewer's close (which tells it), the hub hears the program idle again.
    if (--mWaitViewCount < 0)
        mWaitViewCount = 0;
    if (mWaitViewCount == 0 && !fViewerWait)
        hooks().sendChangeModeAE(gRecModeFlg ? 1 : 0);
}
