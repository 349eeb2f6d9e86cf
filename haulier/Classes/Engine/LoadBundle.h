// The import program's camera road: the handle queue, the transfer threads of both
// direct-transfer protocols and the transfer of one camera object into the dated folders.
// Windows, menus, alerts and the maker's image routines are reached through HLEngineHooks.
#pragma once

#include "haulier/Classes/Engine/DisplayRing.h"
#include "haulier/Classes/Engine/HLEngineHooks.h"
#include "haulier/Classes/Engine/SendCommand.h"

#include "haulier/Classes/PTP/PtpCmd.h"
#include "haulier/Classes/PTP/SortFiles.h"
#include "haulier/Classes/DPS/DPSScript.h"

#include "ptp/PTPDeviceInfo.h"

#include "appkit/NSThread.h"
#include "toolbox/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

// Results of getObjectInfoSet.
inline constexpr int kHLObjectOK = 0;
inline constexpr int kHLObjectFailed = -1;
namespace hlengine {
// Joins a thread; on the main thread, the calls other threads queue for it are served meanwhile
// (the thread being joined may be waiting for one).
void JoinServingMain(std::thread& thread);
// Removes the ~/Pictures folders a killed program left while it made them (those no running
// program holds); answers how many went. Called at the program's start.
int SweepAbandonedPicturesFolders();
// The folder the pictures of that target folder (a path or URL text) go into: the target when
// it is a folder, else ~/Pictures.
std::string PicturesFolderOf(const std::string& target);
// The free bytes of the volume the pictures of that target folder go to (0 when unknown).
UInt64 FreeSpaceOfFolder(const std::string& target);
// Logs the exception being handled (call only inside a catch) as the failure of that thread.
void LogThreadFailure(const char* what) noexcept;
} // namespace hlengine

inline constexpr int kHLObjectDiskFull = -2;

// The SDK's block size when the camera gives none, and the largest block we ask for.
inline constexpr UInt32 kHLDefaultBlockSize = 20480;
inline constexpr UInt32 kHLMaxBlockSize = 16u << 20;
// The largest movie thumbnail taken.
inline constexpr UInt32 kHLMaxThumbSize = 1u << 20;
// Below this much free space (10 MiB) no object is begun.
inline constexpr UInt64 kHLMinFreeSpace = 10485760;
// The largest object whose bytes are kept in memory for version 2's preview.
inline constexpr UInt32 kHLMaxPreviewCopy = 64u << 20;
inline constexpr UInt32 kHLQueueEntries = 3100;

inline constexpr UInt16 kFormatAVI = 0x300A;
inline constexpr UInt16 kFormatWAV = 0x3008;
inline constexpr UInt16 kFormatEXIF = 0x3801;
inline constexpr UInt16 kFormatRawQXM = 0xB101;
inline constexpr UInt16 kFormatB1FF = 0xB1FF;

// One picture waiting in the queue, with all its transfer takes from the request that asked for
// it: a later request changes nothing of it.
struct HLQueuedPicture {
    UInt32 handle = 0;
    UInt32 type = 0;  // the transfer type of its request (version 2)
    UInt32 soundCount = 0;
    UInt32 sounds[3] = {};  // the sound memos its request's entry named (at most three)
    // The picture of that entry of a request's list, with the entry's memos.
    static HLQueuedPicture Of(UInt32 handle, const sortFileInfo* entry, UInt32 type);
};

class LoadBundle {
public:
    explicit LoadBundle(HLEngineHooks* hooks = nullptr);
    virtual ~LoadBundle();
    LoadBundle(const LoadBundle&) = delete;
    LoadBundle& operator=(const LoadBundle&) = delete;

    HLEngineHooks& hooks() { return *fHooks; }
    void setHooks(HLEngineHooks* hooks);
    SendCommand& sendCommand() { return mSendCommand; }

    // ---- picture queue: its records and the count of pictures waiting change under mQueueLock
    // Queues the pictures in order while there is room (3100 in all); with counted, the count of
    // pictures waiting (mHdlNum) grows by those queued in the same step, so that a batch never
    // counts a picture the queue does not hold. Answers how many were queued.
    UInt32 queuePictures(const std::vector<HLQueuedPicture>& pictures, bool counted);
    // One picture, uncounted (a storage job counts its own), with the sound memos its entry of a
    // request's list names and its request's transfer type. False when the queue is full.
    bool queueHandle(UInt32 handle, const sortFileInfo* entry = nullptr, UInt32 type = 0);
    UInt32 queuedCount();
    // Every queued picture leaves the queue, and the count of those waiting is cleared in the
    // same step. Answers how many were queued.
    UInt32 emptyQueue();
    // The oldest queued picture becomes the picture in hand; false, with none in hand, when the
    // queue is empty.
    bool takeQueuedPicture();
    const HLQueuedPicture& pictureInHand() const { return fInHand; }

    // ---- target folders, file names, free space (TargetFolders.cpp) ----------------------
    // The destination of the current object (gFileName, gCaptureDate) below mTargetFolder: the
    // first name of the dated folder that nothing holds (the file itself appears there only
    // whole, see PtpCmd::saveObjectFile); empty when no folder could be made or every suffixed
    // name is taken (nothing is overwritten), with the folder and the reason kept for the alert.
    std::string createPictureFolder();
    bool isStitchImage() const;
    // Moves the destination into the series' stitch folder; false when no free name is left
    // there.
    bool makeStitchFolder(std::string* path);
    // Removes the file; then the folder when it is empty (and forgets it).
    void deleteFile(const std::string& file, const std::string& folder);
    // Removes the folders from the file's up to `folder` that are empty now, as deleteFile does,
    // without touching the file's name (an object that never got it).
    void removeEmptiedFolders(const std::string& file, const std::string& folder);
    // The object being written dropped unnamed, with the folders made for it if now empty.
    void dropUnwrittenObject();
    // The object already whole under its name removed (a cancel after its last block), with the
    // folders made for it if now empty; it is no longer counted as on the disk. False, and the
    // file stays, when the camera's removal has told the pictures not imported while it was
    // whole: it was told as imported.
    bool dropNamedObject();
    // Free bytes of the volume the pictures of that target folder go to; tests inject their own.
    std::function<UInt64(const std::string&)> freeSpaceInDirectry;

    // ---- per-object transfer (ObjectTransfer.cpp) ----------------------------------------
    int getObjectInfoSet(bool normal);
    // The disk-full handling; objectInHand: the object taken from the queue is not imported
    // either (the alert counts it with those left in the queue).
    int processOfHDDoverflows(bool objectInHand);
    // The picture in hand could not be read from the camera (r the SDK's result, 0 for a block
    // cut short): the person is told, with the pictures of the import this costs, unless the
    // camera is gone, whose removal tells them.
    void tellReadFailure(vkResult r);
    // The camera refused to hear of the picture just taken (r its result), which ends the batch:
    // the person is told how many pictures after it are not imported, unless the camera is
    // gone, whose removal tells them.
    void tellProgressRefused(vkResult r);
    // Reads the property's description; a UINT32 property's current value into mPropUInt32.
    bool getParamsPTPCamera(UInt16 code);
    // The block size from DownloadBlockSize: unlisted or 0 gives the SDK's, above 16 MiB capped.
    void loadBlockSize();
    // True when the camera took the notice; else its result in *refused when asked.
    bool sendNotifyProgress(UInt32 total, UInt32 current, vkResult* refused = nullptr);
    bool sendNotifyCancel();
    char changeDevicePropValue(UInt16 code, const UInt8* value, UInt32 length);

    // ---- sound memos (SoundObjects.cpp) --------------------------------------------------
    char transferAssociationObject(UInt32 handle, const std::string& imagePath);
    char transferAssociationObjectV2(UInt32 handle, const std::string& imagePath);
    // The memos one by one into the picture's folder; each that fails is told. 1 when all came.
    char transferSounds(const UInt32* sounds, UInt32 count, const std::string& imagePath);

    // ---- camera connection and events (Connection.cpp) -----------------------------------
    // Direct-transfer mode, protocol choice, polling started: 0; 1 on failure.
    char discoveryDPS();
    void eventPollingThread();
    void handleEvent(UInt16 code, UInt32 p1, UInt32 p2, UInt32 p3);
    // How many pictures a request asks for: its one handle, or the camera's selection (0 when
    // that cannot be read).
    UInt32 picturesAskedBy(UInt32 handle);
    // Stops polling and the transfer thread and waits for them, restores EventEmulateMode,
    // leaves direct transfer and closes the source: 1, or 0 on failure.
    char terminateDPS();
    // The pairing program quit ('obit'): mode event 0, status icon on, EventEmulateMode 4.
    void revivalFromPairingSetup();
    void stopPollingAndWait();
    // The camera no longer answers (or the thread that hears it failed) while the connection is
    // not being ended: the program is told, as of a removed camera.
    void cameraLost();
    bool isSupportedOperation(UInt16 code) const;
    bool isSupportedProp(UInt16 code) const;

    // ---- DPS storage service and DPOF (DPSService.cpp) -----------------------------------
    void getScript(UInt32 handle);
    // Uploads text as the named script file (by path when the camera can); callers hold mSendLock.
    char sendScript(const std::string& text, const char* name);
    char notifyStorageJobStatus();
    void analyzeDpof();
    // The first storage's volume label (at most 15 characters), or empty.
    std::string getStorageName();

    // ---- transfer threads (TransferThreads.cpp) ------------------------------------------
    // Version 2's request: one handle (with its memo), or the camera's selection for handle 0.
    void divergenceByType(UInt32 type, UInt32 handle, UInt32 ancillary);
    void getCameraImageThread();
    void getCameraImageThreadV2();
    // Starts the thread of the running protocol unless one runs.
    void startTransferThread(bool version2);
    // Asks the transfer thread to stop and waits until it has ended (never from that thread).
    void stopTransferThreadAndWait();
    // Ends version 2's viewer wait (a new request, or the viewer's timer).
    void stopViewerWait();
    // The files the hand-over to the photo library takes (those counted for it and still on
    // disk); the count starts anew.
    std::vector<std::string> takeFilesToHandOver();
    // The files counted for the photo library are forgotten (the count is 0).
    void forgetFilesToHandOver();

    // The progress window's title: the model name without the maker's six characters ("Vardo "),
    // or the whole name when it is shorter than that.
    static std::string ProgressTitleModel(const std::string& model);

    // ---- state (the controller's instance variables) -----------------------------
    std::string mModelName;  // the camera's model from its DeviceInfo
    // Why the last discoveryDPS failed, in words for the person and the log; empty after success.
    std::string mDiscoveryFailure;
    ptp::DeviceInfo mDi;
    std::atomic<char> mFlagOpenSource{0};
    std::atomic<char> mbEventStop{0};
    std::string mTargetFolder;
    int mFolderNameType = 0;
    std::string mCreateFolderPath;
    std::string mTmpImgPath;
    std::string mImgPath;
    std::string mTmpAncPath;
    UInt16 mFormatCode = 0;
    UInt32 muiFullSize = 0;
    UInt32 mAncFullSize = 0;
    UInt32 mPartialSize = kHLDefaultBlockSize;
    UInt16 mRotateAngle = 0;
    UInt16 mColorSpace = 0;
    UInt32 mPropUInt32 = 0;
    std::atomic<char> mbhasAncData{0};
    std::atomic<int> mNotifyLUFileCount{0};
    std::atomic<int> mDeleteFileCount{0};
    std::atomic<UInt32> mDisp_Params_Index{0};

    char gbProtection = 0;
    float gImageSize[2] = {0, 0};
    char gFileName[100] = {};
    char gCaptureDate[20] = {};

    // Flags other threads write.
    std::atomic<char> mAbortFlg{0};
    std::atomic<char> mbStopHL{0};
    std::atomic<char> mbPreview{0};
    std::atomic<char> mbAnime{0};
    std::atomic<char> mbNormalSave{0};
    std::atomic<char> mbGetImageThreadRun{0};
    std::atomic<char> mbVersion2{0};
    std::atomic<char> mbBypathSupport{0};
    std::atomic<char> gWirelessConnectFlg{0};
    std::atomic<char> gRecModeFlg{0};
    std::atomic<char> gbWallPaper{0};
    std::atomic<char> gViewerFlg{0};
    std::atomic<char> gHddOverFlg{0};
    std::atomic<char> gbTerminate{0};
    std::atomic<char> gbColorMatching{0};
    std::atomic<UInt32> g_bImageNeedUpdate{0};

    // Progress record (sent to the camera in version 1).
    struct NotifyStatus {
        std::atomic<UInt32> usedParam{0}, totalMax{0}, totalNow{0}, max{0}, now{0};
    } mNotifyStatus;

    // Version 2. The count of pictures waiting: those queued and the one in hand until it leaves
    // the count. It grows and is cleared with the queue (under mQueueLock).
    std::atomic<UInt32> mHdlNum{0};
    std::atomic<int> mWaitViewCount{0};
    // The pictures of the camera's requests that failed batches dropped unimported when the
    // person was not told why (the camera's side failed, as when it is pulled out mid-batch),
    // kept until the camera's removal tells them: a request served after such a failure (the
    // camera back under a new device host before its removal is heard of) adds to them.
    std::atomic<UInt32> mDroppedByFailure{0};
    // The picture in transfer is whole under its name but not yet out of mHdlNum (the pause
    // after its last block, its archive bit, its hand-over): it is no longer waiting.
    std::atomic<bool> fWholeNotCounted{false};
    // The pictures of the camera's requests still waiting, the one whole on the disk left out.
    UInt32 picturesWaiting() const {
        const UInt32 waiting = mHdlNum;
        return waiting - (fWholeNotCounted && waiting > 0 ? 1 : 0);
    }
    // The pictures the camera asked for in the running import that are not on the disk: those
    // still waiting and those a failed batch dropped without a word.
    UInt32 picturesNotImported() const {
        std::lock_guard<std::mutex> lock(mQueueLock);
        return picturesWaiting() + mDroppedByFailure;
    }
    // picturesNotImported as the camera's removal tells it to the person, once: from then on the
    // disk keeps to it. The picture in hand, whole under its name at that moment, stays whatever
    // stop follows; one not yet whole is not named after it, and gets no archive mark.
    UInt32 tellPicturesNotImported() {
        std::lock_guard<std::mutex> lock(mQueueLock);
        fCountTold = true;
        fKeptAsTold = fWholeNotCounted.load();
        return picturesWaiting() + mDroppedByFailure;
    }
    // The pictures still waiting are dropped with a failed batch or job: counted as not imported
    // unless the person was told why. One step for picturesNotImported, which the removal of the
    // camera reads on the main thread while the batch that the same loss failed ends here.
    void dropWaiting(bool told) {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (!told)
            mDroppedByFailure += picturesWaiting();
        clearWaitingLocked();
    }
    // One picture of the request done (or passed over): out of the count of those waiting.
    void pictureLeavesCount();
    // No picture of the requests is waiting any more (a cancel, a stop, a full disk, a failure).
    void clearWaiting() {
        std::lock_guard<std::mutex> lock(mQueueLock);
        clearWaitingLocked();
    }
    // The count of pictures not imported has been told (tellPicturesNotImported), and the
    // picture then in hand was whole in it.
    bool fCountTold = false;
    bool fKeptAsTold = false;
    objectHandleAndPathList* mHandleAndPath = nullptr;
    // Version 1's storage job (the DPS handler fills it).
    std::atomic<UInt32> mJobFileNum{0};
    std::atomic<UInt32> mJobTotalNum{0};
    std::atomic<UInt32> mJobFunctionType{0};
    // Resolves the camera's DPOF order into queued handles (direct print; set by the DPS side).
    std::function<void()> my_analizeDpof;
    // Reports the current image of a storage job to the camera (version 1); false on failure.
    std::function<bool()> dpsOpe_NotifyStorageJobStatus;

    // Locks of the road. mQueueLock: the queue, the count of pictures waiting and the count of
    // those not imported, and what changes them, one at a time.
    mutable std::mutex mQueueLock;
    std::mutex mSendLock;  // one GetEvent or one script exchange at a time
    NSLock mCloselock;     // a gate: closed while polling runs, opened by 0xC00F and at its end
    NSLock mGetObjectLock;
    NSLock gTerminatelock;

protected:
    // A pause on the injectable clock that a stop of the thread cuts short (the transfer
    // thread's stop for Sleep).
    void Sleep(double seconds);
    void Nap(double seconds, const std::atomic<bool>& stop);
    // The same pause until a moment of the clock (one that began earlier).
    void SleepUntil(vardo::MonoDuration deadline);
    // The viewer's wait after a finished series (2.0 s, then its close); one a new request ends,
    // or that finds pictures waiting, ends at once and leaves the viewer.
    void startTimer();

private:
    // The per-object steps after the blocks (sound, colour, raw preview, orientation, display).
    int finishObject(UInt32 handle, bool normal, std::vector<UInt8>& copy, std::vector<UInt8>& thm);
    bool transferOneSound(UInt32 handle, const std::string& imagePath);
    // A movie's thumbnail from the camera, also into its display record; empty when the camera
    // gives none that lies inside the movie and is at most 1 MiB.
    std::vector<UInt8> readMovieThumbnail(UInt32 handle, HLDispParams& d);
    // Ends a partial transfer the camera has begun: a last block of length 0 at offset.
    void closeCameraTransfer(UInt32 handle, UInt32 offset);
    void endThread();
    // The picture in hand, taken from the queue: its transfer (getObjectInfoSet's after the take).
    int transferPictureInHand(bool normal);
    void clearWaitingLocked() {
        mHdlNum = 0;
        fWholeNotCounted = false;
    }
    // The failure of the picture in hand was told to the person, with the pictures it costs.
    void failureTold(UInt32 notImported) {
        fToldNotImported = notImported;
        fFailureTold = true;
    }
    // The object just named by its last block counts as whole: false when the count of pictures
    // not imported was told before, with it among them (the caller drops it).
    bool countNamedObject();
    bool waitForWork(bool version2);
    bool jobStart(bool version2, bool* ended);
    void failBatch();
    // A request that queued no picture (an empty selection, a full queue) ends at once.
    void endEmptyRequest();
    void abortJob();  // a cancel: the job's counters reset, queued handles dropped
    void setWallpaperFromLastObject(const HLDispParams& d);

    HLEngineHooks fDefaultHooks;
    HLEngineHooks* fHooks;
    SendCommand mSendCommand;
    PtpCmd fPtp;
    SortFiles fSort;
    std::unique_ptr<objectHandleAndPathList> fHandleAndPath;
    // The queued pictures, oldest first (under mQueueLock), and the one the transfer has in hand.
    std::deque<HLQueuedPicture> fQueued;
    HLQueuedPicture fInHand;
    DPSStartStorageJob fJob{};  // the storage job of the last startStorageJob request
    UInt32 j = 1;  // running number of the images of the current job

    // The thread body and its end: the thread object is kept so that a stop can wait for it.
    std::mutex fThreadMutex;
    std::shared_ptr<std::thread> fThread;
    std::atomic<bool> fViewerWait{false};
    std::atomic<bool> fStop{false};
    // The object last begun failed with an alert to the person (its file could not be written).
    std::atomic<bool> fFailureTold{false};
    // How many pictures that alert counted as not imported.
    std::atomic<UInt32> fToldNotImported{0};
    // Where the last createPictureFolder or makeStitchFolder that failed could not place the
    // picture, and why (errno).
    std::string fFailedFolder;
    int fFailedErrno = 0;
    std::atomic<bool> fPollStop{false};
    std::shared_ptr<std::thread> fPolling;
    // The files counted in mNotifyLUFileCount, in the order they landed. Kept apart from the
    // display ring, which starts anew with each request of a job of several: every file of the
    // job is still handed over, in one event.
    std::mutex fHandOverLock;
    std::vector<std::string> fHandOver;
    vardo::Sleeper fSleeper;
};
