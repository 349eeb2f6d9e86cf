// One camera object onto the computer: its ObjectInfo, the free-space test, the destination,
// the blocks of the vendor partial transfer written at their offsets, the archive mark, the
// sound memos, the previews and the display record the viewer reads.
//
// What the camera says is checked: a name becomes a file name only through SafeFileName; a
// block counts only the bytes that arrived; a short or refused block fails the object, removes
// what was written and is told; a movie's thumbnail is taken only when it lies inside the movie and is at most
// 1 MiB, and a movie the camera gives no thumbnail for is taken without it.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "haulier/Classes/Engine/THMResource.h"

#include "ptp/PTPCodes.h"
#include "ptp/SafeFileName.h"

#include "toolbox/MacMemory.h"
#include "files/FileBridge.h"
#include "files/WorkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

constexpr UInt32 kSingleBuffer = 65536;
constexpr UInt32 kSingleResponse = 65568;
constexpr UInt16 kDownloadBlockSize = 0xD02E;

UInt32 ResponseParam(const std::vector<UInt8>& response, int i) {
    UInt32 v = 0;
    std::memcpy(&v, response.data() + offsetof(_IW_PTP_VENDOR_DATA_OUT, ResponseParams) + 4 * size_t(i), 4);
    return v;
}

std::string LastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct OIStrings {
    _PTPObjectInfo* oi;
    ~OIStrings() {
        std::free(oi->Filename);
        std::free(oi->CaptureDate);
        std::free(oi->Keywords);
    }
};

} // namespace

bool LoadBundle::getParamsPTPCamera(UInt16 code) {
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetDevicePropDesc, {code}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return false;
    // DevicePropDesc: code, data type, get/set, factory default, current value.
    if (received < 13)
        return false;
    UInt16 gotCode = UInt16(data[0] | data[1] << 8), type = UInt16(data[2] | data[3] << 8);
    if (gotCode != code || (type != 0x0006 && type != 0x0005))
        return false;
    std::memcpy(&mPropUInt32, data.data() + 9, 4);
    return true;
}

void LoadBundle::loadBlockSize() {
    mPropUInt32 = 0;
    UInt32 size = getParamsPTPCamera(kDownloadBlockSize) ? mPropUInt32 : 0;
    mPartialSize = size == 0 ? kHLDefaultBlockSize : std::min(size, kHLMaxBlockSize);
}

bool LoadBundle::sendNotifyProgress(UInt32 total, UInt32 current, vkResult* refused) {
    std::vector<UInt8> response(kSingleResponse, 0);
    const vkResult r = mSendCommand.Send(SC::HL_NotifyProgress, {total, current}, nullptr, 0, response.data());
    if (refused)
        *refused = r;
    return r == 0;
}

bool LoadBundle::sendNotifyCancel() {
    std::vector<UInt8> response(kSingleResponse, 0);
    return mSendCommand.Send(SC::HL_NotifyCancelAccepted, {}, nullptr, 0, response.data()) == 0;
}

char LoadBundle::changeDevicePropValue(UInt16 code, const UInt8* value, UInt32 length) {
    if (length == 0 || length > 4096)
        return 1;
    std::vector<UInt8> data(length, 0), response(size_t(length) + 80, 0);
    data[0] = value ? value[0] : 0;
    return mSendCommand.Send(SC::SetDevicePropValue, {code}, data.data(), length, response.data()) == 0 ? 0 : 1;
}

int LoadBundle::processOfHDDoverflows(bool objectInHand) {
    // Nothing more of the batch is imported: the alert names where the pictures were to go and
    // how many were not imported. They leave the queue and its count in the step that counts
    // them, before the alert: a request taken after it is answered is a new one.
    gHddOverFlg = 1;
    const UInt32 notImported = emptyQueue() + (objectInHand ? 1 : 0);
    sendNotifyProgress(0, 0);
    hooks().setFrontHLProcess();
    // Only the window goes now: a close would take the alert below for answered before it was
    // ever shown (a close while the alert is up answers it).
    hooks().orderOutViewer();
    hooks().sendChangeModeAE(1);
    hooks().showDiskFull(hlengine::PicturesFolderOf(mTargetFolder), notImported);
    // A network camera goes back to its host once the alert is answered: until then the camera's
    // requests still reach the program, which tells the person of their pictures.
    if (gWirelessConnectFlg)
        hooks().unloadCamera();
    hooks().closeViewer();
    g_bImageNeedUpdate = 0;
    gViewerFlg = 0;
    hooks().setAnimeStart(0);
    mWaitViewCount = 0;
    mbAnime = 0;
    return 1;
}

void LoadBundle::tellReadFailure(vkResult r) {
    std::fprintf(stderr, "Haulier: %s could not be read from the camera (%d)\n", gFileName, int(r));
    // A camera pulled out or whose host went fails its reads before its removal is heard of:
    // the removal's alert counts the picture among those not imported.
    if (HLCameraGone(r))
        return;
    const UInt32 notImported = std::max<UInt32>(picturesWaiting(), 1);
    failureTold(notImported);
    hooks().showReadFailure(notImported);
}

void LoadBundle::tellProgressRefused(vkResult r) {
    std::fprintf(stderr, "Haulier: the camera refused the progress of %s (%d)\n", gFileName, int(r));
    const UInt32 notImported = picturesWaiting();
    if (HLCameraGone(r) || notImported == 0)
        return;
    failureTold(notImported);
    hooks().showReadFailure(notImported);
}

void LoadBundle::closeCameraTransfer(UInt32 handle, UInt32 offset) {
    std::vector<UInt8> data(48, 0), response(kSingleResponse, 0);
    mSendCommand.Send(SC::GetPartialObjectEx, {handle, offset, 0, 3}, data.data(), 48, response.data());
}

std::vector<UInt8> LoadBundle::readMovieThumbnail(UInt32 handle, HLDispParams& d) {
    // A movie the camera gives no thumbnail for (it will not say where it lies, or its read
    // fails or comes short), or one too big or not inside the movie, is taken without it.
    std::vector<UInt8> response(kSingleResponse, 0);
    if (mSendCommand.Send(SC::GetPartialObjectInfo, {handle, 2}, nullptr, kSingleBuffer, response.data()) != 0)
        return {};
    const UInt32 s = ResponseParam(response, 0), o = ResponseParam(response, 1);
    if (s > kHLMaxThumbSize || UInt64(o) + s > muiFullSize)
        return {};
    std::vector<UInt8> thm(size_t(s) + 48, 0), thmResponse(size_t(s) + 80, 0);
    uint32_t got = 0;
    if (mSendCommand.Send(SC::GetPartialObjectEx, {handle, o, s, 0}, thm.data(), s + 48, thmResponse.data(), &got) != 0 ||
        got < s)
        return {};
    thm.resize(s);
    if (gbColorMatching) {
        std::string side;
        if (fPtp.saveThumbFile(thm.data(), mTmpImgPath, thm.size(), &side))
            d.previewPath = side;  // only a file this transfer wrote
    }
    std::lock_guard<std::mutex> lock(gViewlock);
    d.imageData = thm;
    return thm;
}

int LoadBundle::getObjectInfoSet(bool normal) {
    if (!takeQueuedPicture())
        return kHLObjectOK;
    return transferPictureInHand(normal);
}

int LoadBundle::transferPictureInHand(bool normal) {
    const UInt32 handle = fInHand.handle;
    if (handle == 0)
        return kHLObjectOK;
    mbhasAncData = 0;
    fFailureTold = false;
    fToldNotImported = 0;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        fWholeNotCounted = false;
        fKeptAsTold = false;
    }
    // The record is cleared before the object fills it: a field left from the slot's earlier
    // use (a preview file of another transfer) is never taken for this object's.
    HLDispParams& d = DispParamsAt(mDisp_Params_Index);
    {
        std::lock_guard<std::mutex> lock(gViewlock);
        d = HLDispParams();
    }

    // Until the camera names the object, the log names it by its handle. An object the camera
    // does not describe, or names with no plain file name (empty, ".", "..", a path), is not
    // taken, and the person hears of it as of a picture not read.
    std::snprintf(gFileName, sizeof gFileName, "object %08X", unsigned(handle));
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (vkResult r = mSendCommand.Send(SC::GetObjectInfo, {handle}, data.data(), kSingleBuffer, response.data(), &received);
        r != 0) {
        tellReadFailure(r);
        return kHLObjectFailed;
    }
    _PTPObjectInfo oi{};
    OIStrings strings{&oi};
    if (fPtp.ptp_unpack_OI(data.data(), received, &oi) != 0) {
        tellReadFailure(0);
        return kHLObjectFailed;
    }
    auto safeName = ptp::SafeFileName(oi.Filename ? oi.Filename : "", vardo::files::IsReservedName);
    if (!safeName) {
        tellReadFailure(0);
        return kHLObjectFailed;
    }
    mFormatCode = oi.ObjectFormat;
    muiFullSize = oi.ObjectCompressedSize;
    gbProtection = char(oi.ProtectionStatus & 0xFF);
    gImageSize[0] = float(oi.ImagePixWidth);
    gImageSize[1] = float(oi.ImagePixHeight);
    std::snprintf(gFileName, sizeof gFileName, "%s", safeName->c_str());
    std::snprintf(gCaptureDate, sizeof gCaptureDate, "%s",
                  oi.CaptureDate && *oi.CaptureDate ? oi.CaptureDate : "19700101T000000.0");

    UInt64 freeSpace = freeSpaceInDirectry(mTargetFolder);
    if (UInt64(muiFullSize) > freeSpace || freeSpace < kHLMinFreeSpace) {
        processOfHDDoverflows(true);
        return kHLObjectDiskFull;
    }
    d.format = mFormatCode;
    if (gRecModeFlg)
        hooks().progressKey("RecProgressMsgTransfer");
    else
        hooks().progressFile(gFileName, mNotifyStatus.totalNow, mNotifyStatus.totalMax);

    mTmpImgPath = createPictureFolder();
    if (mTmpImgPath.empty() || (isStitchImage() && !makeStitchFolder(&mTmpImgPath))) {
        // No folder (a read-only or missing target, too many open files), or every suffixed
        // name taken: nothing is overwritten, and the person hears of the picture not written.
        std::fprintf(stderr, "Haulier: no place for %s below %s (%s)\n", gFileName, fFailedFolder.c_str(),
                     std::strerror(fFailedErrno));
        if (!mTmpImgPath.empty())
            removeEmptiedFolders(mTmpImgPath, mCreateFolderPath);
        failureTold(picturesWaiting());
        hooks().showWriteFailure(fFailedFolder, vardo::files::ErrnoToOSErr(fFailedErrno));
        return kHLObjectFailed;
    }
    d.targetPath = mTmpImgPath;

    std::vector<UInt8> thm;
    std::vector<UInt8> copy;
    if (mFormatCode == kFormatAVI) {
        thm = readMovieThumbnail(handle, d);
        if (thm.empty())
            std::fprintf(stderr, "Haulier: %s is taken without its thumbnail\n", gFileName);
    } else if (mbVersion2 && mbPreview && muiFullSize <= kHLMaxPreviewCopy) {
        // The object's bytes are kept only for version 2's preview when it is shown (with it
        // off nothing reads them), and only for a size a still can have: a camera's size never
        // makes an unbounded buffer.
        copy.assign(muiFullSize, 0);
    }

    std::fill(response.begin(), response.end(), 0);
    if (vkResult r = mSendCommand.Send(SC::GetPartialObjectInfo, {handle, 0}, nullptr, kSingleBuffer, response.data());
        r != 0) {
        removeEmptiedFolders(mTmpImgPath, mCreateFolderPath);
        tellReadFailure(r);
        return kHLObjectFailed;
    }

    const UInt32 B = mPartialSize ? mPartialSize : kHLDefaultBlockSize;
    const UInt32 S = muiFullSize;
    const UInt32 blocks = S == 0 ? 1 : UInt32((UInt64(S) + B - 1) / B);
    // The buffers hold the largest block of this object: a small still does not take (and
    // clear) two buffers of the camera's whole block size.
    const UInt32 largest = std::min(S, B);
    std::vector<UInt8> block(size_t(largest) + 48, 0), blockResponse(size_t(largest) + 80, 0);
    hooks().progressBar(blocks, 0);
    hooks().progressPercent("0 %");
    bool named = false;  // the file is whole under its name (the last block written)
    // The 0.1 s pause after the last block runs from the block's arrival: the flush and naming
    // of the file (long on a busy disk) fall inside it instead of coming before it.
    vardo::MonoDuration pauseEnd = vardo::MonotonicAfter(0.1);
    for (UInt32 i = 0; i < blocks; ++i) {
        UInt32 offset = i * B;
        UInt32 length = std::min(S - offset, B);
        UInt32 phase;
        if (S <= B)
            phase = 0;
        else if (i == 0)
            phase = 1;
        else if (offset + length == S)
            phase = 3;
        else if (mAbortFlg)
            phase = 3;
        else
            phase = 2;
        const bool sent = !mAbortFlg;
        if (sent) {
            uint32_t got = 0;
            vkResult r = mSendCommand.Send(SC::GetPartialObjectEx, {handle, offset, length, phase}, block.data(),
                                           length + 48, blockResponse.data(), &got);
            if (phase == 0 || phase == 3)
                pauseEnd = vardo::MonotonicAfter(0.1);
            // The camera's count is believed only as far as the bytes that arrived.
            UInt32 said = ResponseParam(blockResponse, 0);
            UInt32 arrived = std::min({said, got, length, S - offset});
            if (r != 0 || arrived < length) {
                // A block that failed or came short would leave a hole: close the camera's
                // transfer, and the partial file and an emptied folder go.
                if (r == 0 && (phase == 1 || phase == 2))
                    closeCameraTransfer(handle, offset + length);
                dropUnwrittenObject();
                tellReadFailure(r);
                return kHLObjectFailed;
            }
            int saved = fPtp.saveObjectFile(block.data(), arrived, offset, length, phase, mTmpImgPath);
            if (saved != PtpCmd::kSaveOK) {
                // The camera's transfer is ended as for a short block, so that it serves the
                // next request; the person is told.
                if (phase == 1 || phase == 2)
                    closeCameraTransfer(handle, offset + length);
                const std::string folder = FolderOf(mTmpImgPath);
                dropUnwrittenObject();
                failureTold(picturesWaiting());
                hooks().showWriteFailure(folder, fPtp.lastSaveError());
                return kHLObjectFailed;
            }
            named = phase == 0 || phase == 3;
            if (named && !countNamedObject()) {
                // The camera's removal has already told this picture as not imported: it does
                // not stay, and the camera gets no mark for it.
                dropNamedObject();
                return kHLObjectFailed;
            }
            if (!copy.empty())
                std::memcpy(copy.data() + offset, block.data(), arrived);
        }
        if (mAbortFlg) {
            // The camera keeps its read open from a first block to a last and refuses any other
            // read meanwhile. An abort before this block went, after blocks that opened the
            // read, closes it too, whatever phase this block was given.
            if (phase == 1 || phase == 2)
                closeCameraTransfer(handle, offset + length);
            else if (!sent && i > 0)
                closeCameraTransfer(handle, offset);
            if (named)
                dropNamedObject();
            else
                dropUnwrittenObject();
            hooks().setAnimeStart(0);
            mbAnime = 0;
            return kHLObjectOK;
        }
        hooks().progressBar(blocks, i + 1);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%u %%", unsigned(UInt64(i + 1) * 100 / blocks));
        hooks().progressPercent(percent);
    }
    SleepUntil(pauseEnd);
    if (mAbortFlg) {
        dropNamedObject();  // unless the camera's removal told it imported
        return kHLObjectOK;
    }
    mImgPath = mTmpImgPath;
    if (normal) {
        std::vector<UInt8> archive(kSingleResponse, 0);
        mSendCommand.Send(SC::SetObjectArchive, {handle, 0}, nullptr, kSingleBuffer, archive.data());
    }
    return finishObject(handle, normal, copy, thm);
}

int LoadBundle::finishObject(UInt32 handle, bool normal, std::vector<UInt8>& copy, std::vector<UInt8>& thm) {
    const UInt32 record = mDisp_Params_Index % kDispParamsCount;
    HLDispParams& d = DispParamsAt(record);
    // A memo that did not come is told; the picture, whole, is imported all the same.
    if (mbBypathSupport) {
        if (mbVersion2)
            transferAssociationObjectV2(handle, mTmpImgPath);
        else
            transferAssociationObject(handle, mTmpImgPath);
    }
    // A raw file's preview is made before the colour step, which reads the preview file: the
    // record is cleared per object, so the step never finds another transfer's file.
    std::vector<UInt8> rawPreview;
    if (mFormatCode == kFormatRawQXM) {
        if (::access(mImgPath.c_str(), F_OK) != 0)
            return kHLObjectOK;
        if (hooks().getJPEGFormQXM(mImgPath, &rawPreview) != 0)
            return kHLObjectOK;
        if (gbColorMatching) {
            std::string side;
            if (fPtp.qxmJpgtoTmpFile(rawPreview.data(), mImgPath, rawPreview.size(), &side))
                d.previewPath = side;  // only a file this transfer wrote
        }
    }
    if (gbColorMatching) {
        std::string file = mFormatCode == kFormatEXIF ? mImgPath : d.previewPath;
        if (file.empty() || ::access(file.c_str(), F_OK) != 0)
            return kHLObjectOK;
        hooks().getRuntimeTypeProperty_ColorMatch(file, &mColorSpace);
    }
    d.rotation = 0;
    if (mFormatCode == kFormatEXIF || mFormatCode == kFormatRawQXM) {
        if (::access(mImgPath.c_str(), F_OK) != 0)
            return kHLObjectOK;
        UInt16 degrees = 0;
        d.noPreview = hooks().getRuntimeTypeProperty(mImgPath, &degrees) != 0 ? 1 : 0;
        switch (degrees) {
        case 90:
            mRotateAngle = 1;
            d.rotation = 270;
            break;
        case 180:
            mRotateAngle = 2;
            d.rotation = 180;
            break;
        case 270:
            mRotateAngle = 3;
            d.rotation = 90;
            break;
        default:
            mRotateAngle = 0;
            d.rotation = 0;
            break;
        }
    }
    if (mFormatCode == kFormatAVI) {
        // The movie carries its thumbnail in its resource fork (zeros when the read failed).
        Handle h = NewHandleClear(Size(thm.empty() ? 0 : thm.size()));
        if (h) {
            if (!thm.empty())
                std::memcpy(*h, thm.data(), thm.size());
            AddTHMResource(h, mImgPath);
            DisposeHandle(h);
        }
    } else if (mFormatCode == kFormatRawQXM) {
        std::lock_guard<std::mutex> lock(gViewlock);
        d.imageData = std::move(rawPreview);
    } else if (mFormatCode == kFormatB1FF) {
        d.noPreview = 1;
    } else {
        d.imagePath = mImgPath;
        if (mbVersion2) {
            std::lock_guard<std::mutex> lock(gViewlock);
            d.imageData = std::move(copy);
        }
    }
    copy.clear();
    d.fileName = LastComponent(mImgPath);
    if (gbProtection) {
        FSSpec spec;
        if (uni2FSRef(mImgPath, &spec) == noErr)
            FSpSetFLock(&spec);
    }
    if (mAbortFlg) {
        // A picture the camera has marked as transferred stays: the camera may drop its own.
        if (!normal)
            dropNamedObject();
        return kHLObjectOK;
    }
    if (!gbWallPaper) {
        if (mbPreview)
            d.ready = 1;
        else
            ++gPathCount;
        // A print order (the camera's AUTPRINT.MRK) is no picture: the photo library is not
        // handed it.
        if (mFormatCode != ptp::ofc::DPOF) {
            d.handOver = 1;
            std::lock_guard<std::mutex> lock(fHandOverLock);
            fHandOver.push_back(mTmpImgPath);
            ++mNotifyLUFileCount;
        }
    }
    ++mDeleteFileCount;
    if (!mbVersion2)
        mDisp_Params_Index = (mDisp_Params_Index + 1) % kDispParamsCount;
    return kHLObjectOK;
}
