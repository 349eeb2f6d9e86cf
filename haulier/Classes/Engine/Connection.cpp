// The camera connection: the direct-transfer mode and the protocol chosen at discovery, the
// event polling thread that acts on the camera's events, and the end of the connection. The
// end stops the polling and transfer threads and waits for them before it frees the camera's
// description and closes the source, so no thread uses either afterwards.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "ptp/PTPCodes.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr UInt32 kSingleBuffer = 65536;
constexpr UInt32 kSingleResponse = 65568;
constexpr UInt16 kEventEmulateMode = 0xD045;
constexpr UInt16 kRapPapModeStatus = 0xD04D;
// GetEvent failures in a row after which the camera is taken for lost.
constexpr int kLostAfterFailures = 5;

UInt32 LE32(const UInt8* p) { return endian::ReadLE32(p); }

} // namespace

bool LoadBundle::isSupportedOperation(UInt16 code) const {
    return std::find(mDi.operationsSupported.begin(), mDi.operationsSupported.end(), code) !=
           mDi.operationsSupported.end();
}

bool LoadBundle::isSupportedProp(UInt16 code) const {
    return std::find(mDi.devicePropertiesSupported.begin(), mDi.devicePropertiesSupported.end(), code) !=
           mDi.devicePropertiesSupported.end();
}

char LoadBundle::discoveryDPS() {
    emptyQueue();
    mDiscoveryFailure.clear();
    auto fail = [this](const char* why) {
        mDiscoveryFailure = why;
        return char(1);
    };
    const UInt8 four[2] = {4, 0};
    if (changeDevicePropValue(kEventEmulateMode, four, 2) != 0)
        return fail("the camera did not take the event mode of direct transfer");
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetDeviceInfo, {}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return fail("the camera did not describe itself");
    ptp::DeviceInfo info;
    if (!ptp::ReadDeviceInfo({data.data(), received}, &info))
        return fail("the camera's description could not be read");
    mDi = std::move(info);
    mModelName = mDi.model;
    gRecModeFlg = 0;
    if (isSupportedProp(kRapPapModeStatus)) {
        std::fill(data.begin(), data.end(), 0);
        std::fill(response.begin(), response.end(), 0);
        if (mSendCommand.Send(SC::GetDevicePropDesc, {kRapPapModeStatus}, data.data(), kSingleBuffer, response.data(),
                              &received) == 0 &&
            received > 6 && data[6] == 1)
            gRecModeFlg = 1;
    }
    hooks().sendChangeModeAE(gRecModeFlg);
    hooks().changeProgressObjects();
    mbBypathSupport = isSupportedOperation(ptp::op::SendObjectInfoBypath) ? 1 : 0;
    std::fill(response.begin(), response.end(), 0);
    const bool offered = isSupportedOperation(ptp::op::InitiateHaulierEx) ||
                         isSupportedOperation(ptp::op::InitiateHaulierEx2) || isSupportedOperation(ptp::op::InitiateHaulier);
    const char* refused = offered ? "the camera refused to start direct transfer"
                                  : "the camera does not offer direct transfer";
    if (isSupportedOperation(ptp::op::InitiateHaulierEx)) {
        mbVersion2 = 0;
        if (mSendCommand.Send(SC::InitiateHaulierEx, {}, nullptr, 0, response.data()) != 0)
            return fail(refused);
    } else if (isSupportedOperation(ptp::op::InitiateHaulierEx2)) {
        mbVersion2 = 1;
        if (mSendCommand.Send(SC::InitiateHaulierEx2, {0xF}, nullptr, 0, response.data()) != 0)
            return fail(refused);
        hooks().sendDIWI();
    } else {
        mbVersion2 = 0;
        if (mSendCommand.Send(SC::InitiateHaulier, {}, nullptr, 0, response.data()) != 0)
            return fail(refused);
        hooks().sendDIWI();
    }
    mFlagOpenSource = 1;
    mbEventStop = 0;
    fPollStop = false;
    fPolling = std::make_shared<std::thread>([this] {
        try {
            eventPollingThread();
        } catch (...) {
            // Without this thread no camera event is heard again: the import ends as for a
            // camera that is gone, and the log says why.
            hlengine::LogThreadFailure("camera's event thread");
            mCloselock.unlock();
            cameraLost();
        }
    });
    return 0;
}

void LoadBundle::cameraLost() {
    if (mbEventStop || fPollStop)
        return;  // the connection is being ended on purpose
    try {
        hooks().cameraLost();
    } catch (...) {
        hlengine::LogThreadFailure("camera's end");
    }
}

void LoadBundle::eventPollingThread() {
    mCloselock.lock();  // the gate: closed while the camera may still send 0xC00F
    std::vector<UInt8> event(kSingleBuffer, 0), response(kSingleResponse, 0);
    int failures = 0;
    bool lost = false;
    for (;;) {
        if (mbEventStop || fPollStop) {
            if (gViewerFlg)
                hooks().closeViewer();
            break;
        }
        vkResult r;
        {
            std::lock_guard<std::mutex> lock(mSendLock);
            std::fill(response.begin(), response.end(), 0);
            std::memset(event.data(), 0, 4);
            r = mSendCommand.Send(SC::GetEvent, {}, event.data(), kSingleBuffer, response.data());
        }
        if (r != 0) {
            // A camera that no longer answers (pulled out, its host gone) is lost: after a few
            // tries in a row the import ends as for a removed camera. A stop meanwhile (the
            // camera given to another program, the program's end) is no loss.
            if (++failures < kLostAfterFailures) {
                Nap(0.2, fPollStop);
                continue;
            }
            if (!mbEventStop && !fPollStop) {
                std::fprintf(stderr, "Haulier: the camera stopped answering (GetEvent: %d)\n", int(r));
                lost = true;
            }
            break;
        }
        failures = 0;
        if (LE32(event.data()) >= 12) {
            UInt16 code = UInt16(event[6] | event[7] << 8);
            UInt32 p1 = LE32(event.data() + 12), p2 = LE32(event.data() + 16), p3 = LE32(event.data() + 20);
            handleEvent(code, p1, p2, p3);
        }
        Nap(0.2, fPollStop);
    }
    mCloselock.unlock();
    if (lost)
        cameraLost();
}

void LoadBundle::handleEvent(UInt16 code, UInt32 p1, UInt32 p2, UInt32 p3) {
    switch (code) {
    case ptp::ev::RequestObjectTransfer:
        getScript(p1);
        break;
    case ptp::ev::EndOfTransfer:
        if (mbVersion2)
            break;
        mCloselock.unlock();
        if (gbWallPaper) {
            hooks().closeProgress();
        } else if (mbNormalSave) {
            hooks().closeViewer();
            gViewerFlg = 0;
            if (hooks().luChkState())
                hooks().launchLU();
        }
        break;
    case ptp::ev::TransferRequest:
        if (gHddOverFlg && !mbEventStop) {
            // The disk has no room for its pictures either: the person hears how many.
            const UInt32 asked = picturesAskedBy(p2);
            sendNotifyProgress(0, 0);
            hooks().showNoRoom(hlengine::PicturesFolderOf(mTargetFolder), asked);
            break;
        }
        if (gHddOverFlg || mbEventStop) {
            sendNotifyProgress(0, 0);
            break;
        }
        hooks().sendChangeModeAE(1);
        ++mWaitViewCount;
        divergenceByType(p1, p2, p3);
        break;
    case ptp::ev::CancelRequest:
        mWaitViewCount = 0;
        mAbortFlg = 1;
        g_bImageNeedUpdate = 0;
        hooks().stopDrawing();
        if (!gRecModeFlg)
            hooks().sendChangeModeAE(0);
        break;
    case ptp::ev::RapPapModeState:
        if (p1 == 0) {
            if (hooks().luChkState())
                hooks().launchLU();
            gViewerFlg = 0;
            gRecModeFlg = 0;
        } else if (p1 == 1) {
            gRecModeFlg = 1;
        }
        hooks().closeViewer();
        hooks().sendChangeModeAE(int(p1 & 0xFFFF));
        hooks().changeProgressObjects();
        break;
    case ptp::ev::WirelessSetupRequest: {
        const UInt8 two[1] = {2};
        changeDevicePropValue(kEventEmulateMode, two, 4);
        if (hooks().launchWirelessSetup()) {
            changeDevicePropValue(kEventEmulateMode, two, 2);
            hooks().sendChangeModeAE(1);
        }
        break;
    }
    default:
        break;
    }
}

UInt32 LoadBundle::picturesAskedBy(UInt32 handle) {
    if (handle != 0)
        return 1;
    // The camera's list, with room for any card's count; its entries are counted up to the first
    // without a handle.
    constexpr UInt32 kRoom = UInt32(4 + kHaPEntrySize * 275000);
    std::vector<UInt8> list(kRoom, 0), response(size_t(kRoom) + 32, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::HL_GetTargetHandles, {}, list.data(), kRoom, response.data(), &received) != 0)
        return 0;
    const size_t size = std::min<size_t>(received, list.size());
    UInt32 named = 0;
    for (size_t at = 4; at + kHaPEntrySize <= size && LE32(list.data() + at) != 0; at += kHaPEntrySize)
        ++named;
    return named;
}

void LoadBundle::revivalFromPairingSetup() {
    // The pairing program has let the camera go: back to direct transfer, as discovery left it.
    hooks().sendChangeModeAE(0);
    hooks().setHLicon(true);
    if (!mFlagOpenSource)
        return;
    const UInt8 four[2] = {4, 0};
    changeDevicePropValue(kEventEmulateMode, four, 2);
}

char LoadBundle::terminateDPS() {
    if (!mFlagOpenSource)
        return 1;
    // Every thread that may use the camera's description or the source stops first, and is
    // waited for (except the calling thread itself: the SDK's release callback may run on a
    // worker, which then ends on its own at its next check).
    mbEventStop = 1;
    stopPollingAndWait();
    stopTransferThreadAndWait();
    gTerminatelock.lock();
    mDi = ptp::DeviceInfo();
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    UInt8 restore = 1;
    if (mSendCommand.Send(SC::GetDevicePropDesc, {kEventEmulateMode}, data.data(), kSingleBuffer, response.data(),
                          &received) == 0 &&
        received >= 7)
        restore = data[5];  // the factory default's low byte
    if (changeDevicePropValue(kEventEmulateMode, &restore, 2) != 0) {
        // The camera no longer answers (pulled out, its host gone): the connection is not ended
        // as asked, but its source is let go all the same, so nothing of it is kept.
        if (hooks().closeSource())
            mFlagOpenSource = 0;
        gTerminatelock.unlock();
        return 0;
    }
    std::fill(response.begin(), response.end(), 0);
    mSendCommand.Send(SC::TerminateHaulier, {}, nullptr, 0, response.data());
    bool closed = hooks().closeSource();
    gTerminatelock.unlock();
    if (!closed)
        return 0;
    mFlagOpenSource = 0;
    return 1;
}

void LoadBundle::stopPollingAndWait() {
    std::shared_ptr<std::thread> polling;
    {
        std::lock_guard<std::mutex> lock(fThreadMutex);
        polling = fPolling;
        fPollStop = true;
    }
    fSleeper.Wake();
    if (!polling || !polling->joinable() || polling->get_id() == std::this_thread::get_id())
        return;
    hlengine::JoinServingMain(*polling);
}
