// The sound memos of an image, written beside it under the camera's names. The memo's size is
// checked before it is used (a size below the 48 bytes the camera adds fails the memo rather
// than wrapping), blocks go through buffers of the block size, a memo never replaces a file,
// and a short block removes the memo's partial file.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "ptp/SafeFileName.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr UInt32 kSingleBuffer = 65536;
constexpr UInt32 kSingleResponse = 65568;
constexpr UInt32 kAncillaryHeader = 48;

UInt32 LE32(const UInt8* p) { return endian::ReadLE32(p); }

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

char LoadBundle::transferAssociationObject(UInt32 handle, const std::string& imagePath) {
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetStorageIDs, {}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return 0;
    _PTPStorageIDs ids{};
    if (fPtp.ptp_unpack_SIDs(data.data(), received, &ids) != 0 || ids.n == 0)
        return 0;
    std::fill(data.begin(), data.end(), 0);
    if (mSendCommand.Send(SC::GetAncillaryObjectHandles, {ids.Storage[0], handle, kFormatWAV}, data.data(),
                          kSingleBuffer, response.data(), &received) != 0)
        return 0;
    if (received < 4)
        return 0;
    UInt32 count = LE32(data.data());
    if (count > (received - 4) / 4)
        return 0;  // a count beyond the data
    std::vector<UInt32> handles;
    for (UInt32 i = 0; i < count; ++i)
        handles.push_back(LE32(data.data() + 4 + 4 * size_t(i)));
    return transferSounds(handles.data(), UInt32(handles.size()), imagePath);
}

char LoadBundle::transferAssociationObjectV2(UInt32 /*handle*/, const std::string& imagePath) {
    // The memos the picture's own request named for it, taken with it from the queue.
    const HLQueuedPicture picture = fInHand;
    return transferSounds(picture.sounds, picture.soundCount, imagePath);
}

char LoadBundle::transferSounds(const UInt32* sounds, UInt32 count, const std::string& imagePath) {
    // A memo the camera does not give is told as a picture not read would be; the picture and
    // its other memos go on.
    char all = 1;
    for (UInt32 i = 0; i < count; ++i) {
        if (transferOneSound(sounds[i], imagePath))
            continue;
        std::fprintf(stderr, "Haulier: the sound memo %08X of %s could not be read from the camera\n",
                     unsigned(sounds[i]), gFileName);
        hooks().showReadFailure(1);
        all = 0;
    }
    return all;
}

bool LoadBundle::transferOneSound(UInt32 h, const std::string& imagePath) {
    mbhasAncData = 1;
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetObjectInfo, {h}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return false;
    _PTPObjectInfo oi{};
    if (fPtp.ptp_unpack_OI(data.data(), received, &oi) != 0)
        return false;
    std::string cameraName = oi.Filename ? oi.Filename : "";
    UInt32 declared = oi.ObjectCompressedSize;
    std::free(oi.Filename);
    std::free(oi.CaptureDate);
    std::free(oi.Keywords);
    if (cameraName.size() > 111)
        cameraName.resize(111);
    auto name = ptp::SafeFileName(cameraName, vardo::files::IsReservedName);
    if (!name || declared < kAncillaryHeader)
        return false;  // a size below the camera's 48 added bytes fails as a failed command
    hooks().progressPercent("0 %");
    hooks().progressFile(*name, mNotifyStatus.totalNow, mNotifyStatus.totalMax);
    mTmpAncPath = hlfiles::FreeName(FolderOf(imagePath) + "/" + *name);
    if (mTmpAncPath.empty())
        return false;  // every suffixed name is taken: nothing is overwritten
    mAncFullSize = declared - kAncillaryHeader;
    const UInt32 B = mPartialSize ? mPartialSize : kHLDefaultBlockSize;
    const UInt32 S = mAncFullSize;
    const UInt32 blocks = S == 0 ? 1 : UInt32((UInt64(S) + B - 1) / B);
    hooks().progressBar(blocks, 0);
    std::vector<UInt8> block(size_t(B) + 48, 0), blockResponse(size_t(B) + 80, 0);
    bool writing = true;
    for (UInt32 i = 0; i < blocks; ++i) {
        UInt32 offset = i * B;
        UInt32 length = std::min(S - offset, B);
        UInt32 phase = S <= B ? 0 : i == 0 ? 1 : offset + length == S ? 3 : mAbortFlg ? 3 : 2;
        uint32_t got = 0;
        vkResult r = mSendCommand.Send(SC::GetPartialObjectEx, {h, offset, length, phase}, block.data(), length + 48,
                                       blockResponse.data(), &got);
        UInt32 said = 0;
        std::memcpy(&said, blockResponse.data() + offsetof(_IW_PTP_VENDOR_DATA_OUT, ResponseParams), 4);
        UInt32 arrived = std::min({said, got, length});
        if (r != 0 || arrived < length) {
            fPtp.discardObjectFile();
            return false;
        }
        if (writing) {
            int saved = fPtp.saveObjectFile(block.data(), arrived, offset, length, phase, mTmpAncPath);
            if (saved != PtpCmd::kSaveOK) {
                // The memo's remaining blocks are still read from the camera, nothing more is written.
                writing = false;
                hooks().showWriteFailure(FolderOf(mTmpAncPath), fPtp.lastSaveError());
            }
        }
        if (mAbortFlg) {
            hooks().setAnimeStart(0);
            mbAnime = 0;
            ::unlink(mTmpAncPath.c_str());
        }
        hooks().progressBar(blocks, i + 1);
        char percent[16];
        std::snprintf(percent, sizeof percent, "%u %%", unsigned(UInt64(i + 1) * 100 / blocks));
        hooks().progressPercent(percent);
    }
    return true;
}
