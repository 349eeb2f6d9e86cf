// The DPS storage service of protocol version 1: the camera's request scripts read, parsed and
// answered with "HRSPONSE.DPS", the progress reports uploaded as "HREQUEST.DPS", and the DPOF
// print order resolved into handles. A request larger than the largest script is not read (it
// gets an empty reply), nor a DPOF file over 1 MiB; a DPOF camera path too long for the camera
// is skipped.
#include "haulier/Classes/Engine/LoadBundle.h"

#include "haulier/Classes/DPS/AnalyzeDPOF.h"
#include "haulier/Classes/DPS/DPSScript.h"

#include "ptp/PTPString.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UInt32 kSingleBuffer = 65536;
// The response buffer is 32 bytes larger than the data buffer. The script and DPOF reads below
// keep the same margin, with n + 48 bytes of data against n + 80 of response.
constexpr UInt32 kSingleResponse = 65568;
constexpr UInt16 kFormatScript = 0x3002;
constexpr UInt32 kMaxDPOF = 1u << 20;
constexpr UInt32 kJobDPOF = 0x80020000u;

// Appends the low bytes of v, lowest first: 0x3002 in 2 bytes becomes 02 30.
void PutLE(std::vector<UInt8>& out, UInt32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(UInt8(v >> (8 * i)));
}

// The ObjectInfo of a script file: format Script, its size and name, everything else empty.
std::vector<UInt8> ScriptObjectInfo(const char* name, UInt32 size) {
    std::vector<UInt8> out;
    PutLE(out, 0, 4);              // StorageID
    PutLE(out, kFormatScript, 2);  // ObjectFormat
    PutLE(out, 0, 2);              // ProtectionStatus
    PutLE(out, size, 4);           // ObjectCompressedSize
    // The fields above fill 12 bytes, so this adds 40 zeros and the name starts at offset 52.
    out.resize(52, 0);             // thumbnail, image, parent, association, sequence: 0
    UInt8 pstr[1 + 2 * 256];
    size_t n = ptp::CStringToPTPString(name, pstr, sizeof pstr);
    out.insert(out.end(), pstr, pstr + n);
    // An empty PTP string is a single zero count byte, so three zeros stand for three empty
    // strings.
    out.insert(out.end(), {0, 0, 0});  // capture date, modification date, keywords
    return out;
}

} // namespace

// Uploads in two steps, the object's description and then its bytes, and returns 1 only if both
// succeed. It takes no lock itself: callers hold mSendLock around it, and locking that mutex again
// here would deadlock.
char LoadBundle::sendScript(const std::string& text, const char* name) {
    std::vector<UInt8> info = ScriptObjectInfo(name, UInt32(text.size()));
    std::vector<UInt8> response(kSingleResponse, 0);
    // Read once, so both steps use the same pair of operations.
    bool bypath = mbBypathSupport;
    vkResult r = bypath ? mSendCommand.Send(SC::SendObjectInfoBypath, {0, 0}, info.data(), UInt32(info.size()),
                                            response.data())
                        : mSendCommand.Send(SC::SendObjectInfo, {0, 0}, info.data(), UInt32(info.size()),
                                            response.data());
    if (r != 0)
        return 0;
    std::vector<UInt8> body(text.begin(), text.end());
    std::fill(response.begin(), response.end(), 0);
    r = mSendCommand.Send(bypath ? SC::SendObjectBypath : SC::SendObject, {}, body.empty() ? nullptr : body.data(),
                          UInt32(body.size()), response.data());
    return r == 0 ? 1 : 0;
}

// Runs on the event polling thread, through handleEvent. A failed read returns without a reply; a
// script that is too large or asks for an unhandled operation still gets one.
void LoadBundle::getScript(UInt32 handle) {
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetObjectInfo, {handle}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return;
    _PTPObjectInfo oi{};
    if (fPtp.ptp_unpack_OI(data.data(), received, &oi) != 0)
        return;
    // Only the size is needed from the unpacked description, so its allocated strings are released
    // at once.
    std::free(oi.Filename);
    std::free(oi.CaptureDate);
    std::free(oi.Keywords);
    const UInt32 n = oi.ObjectCompressedSize;

    auto cmd = std::make_unique<DPSCommandScript>();
    std::memset(cmd.get(), 0, sizeof *cmd);
    // Stays an empty string unless one of the reply builders below fills it, and is then sent as a
    // zero-length object.
    std::vector<char> reply(kDPSWriteBuffer, 0);
    bool readable = n <= kDPSMaxScript;
    if (readable) {
        std::vector<UInt8> script(size_t(n) + 48, 0), scriptResponse(size_t(n) + 80, 0);
        if (mSendCommand.Send(SC::GetObject, {handle}, script.data(), n + 48, scriptResponse.data(), &received) != 0)
            return;
        cmd->script = reinterpret_cast<char*>(script.data());
        // The buffer has room for 48 bytes more than the script, so the parsed length is capped at
        // the announced size: with n = 1000, 1012 received bytes are parsed as 1000, and 900 as
        // 900.
        DPSS_Analyze(cmd.get(), std::min<size_t>(received, n));
        // From here cmd points at the reply instead of the request, whose buffer is freed at the
        // end of this block while cmd lives on.
        cmd->script = reply.data();
        cmd->sendScriptObj = reply.data();
        if (cmd->inoutCode == 1)
            return;  // the camera's own reply: nothing to answer
        const DPSStartStorageJob& job = cmd->opeData.data.startStorageJob;
        // File IDs past kDPSMaxFileIDs are dropped. The count is used only together with the
        // operation check, as other requests carry no start-job data.
        UInt32 files = std::min<UInt32>(job.fileNum, kDPSMaxFileIDs);
        if (cmd->opeCode == kDPSOpStartStorageJob && files) {
            std::vector<HLQueuedPicture> pictures(files);
            for (UInt32 i = 0; i < files; ++i)
                pictures[i].handle = DPSWordValue(job.storageInfo.fileID[i]);
            // The pictures are queued before the switch below starts the transfer thread.
            queuePictures(pictures, false);
        }
        switch (cmd->opeCode) {
        case kDPSOpConfigureStorageService:
            DPSS_CreateConfigureStorageServiceOut(cmd.get());
            break;
        case kDPSOpStartStorageJob:
            if (gbTerminate)
                break;
            // The job is copied because cmd is gone when this function returns, while analyzeDpof
            // reads its file IDs later. The job fields are set before the thread starts.
            fJob = job;
            mJobTotalNum = job.jobCfg.totalNum;
            mJobFunctionType = DPSWordValue(UInt32(job.jobCfg.functionType));
            startTransferThread(false);
            mJobFileNum += files;
            DPSS_CreateStartStorageJobOut(cmd.get());
            break;
        case kDPSOpAbortStorageJob:
            hooks().stopDrawing();
            // The flag also keeps notifyStorageJobStatus from uploading further progress reports.
            mAbortFlg = 1;
            DPSS_CreateAbortStorageJobOut(cmd.get());
            break;
        default:
            break;  // anything else gets an empty reply, so the camera is never left waiting
        }
    }
    {
        // Held over both steps of the upload, so that no progress report comes between the
        // description and its bytes. The polling thread released this lock after GetEvent, before
        // it handled the event.
        std::lock_guard<std::mutex> lock(mSendLock);
        sendScript(reply.data(), "HRSPONSE.DPS");
    }
    // Discovery already sends this for the other two ways of starting direct transfer, but not for
    // InitiateHaulierEx. It follows the reply whether or not the upload succeeded.
    if (readable && cmd->opeCode == kDPSOpConfigureStorageService)
        hooks().sendDIWI();
}

// Returns 0 only when an upload failed. After an abort nothing is sent and the answer is still 1.
char LoadBundle::notifyStorageJobStatus() {
    auto cmd = std::make_unique<DPSCommandScript>();
    std::memset(cmd.get(), 0, sizeof *cmd);
    std::vector<char> text(kDPSWriteBuffer, 0);
    cmd->opeCode = kDPSOpNotifyStorageJobStatus;
    cmd->script = cmd->sendScriptObj = text.data();
    DPSNotifyStorageJobStatus& s = cmd->opeData.data.notifyStorageJobStatus;
    dpssNotifyStorageJobStatus_clearData(&s);
    dpssNotifyStorageJobStatus_setData_totalProgress(&s, mNotifyStatus.totalNow, mNotifyStatus.totalMax);
    dpssNotifyStorageJobStatus_setData_progress(&s, mNotifyStatus.now, mNotifyStatus.max);
    DPSS_CreateNotifyStorageJobStatusIn(cmd.get());
    if (!mAbortFlg) {
        char sent;
        {
            std::lock_guard<std::mutex> lock(mSendLock);
            sent = sendScript(text.data(), "HREQUEST.DPS");
        }
        if (!sent)
            return 0;
        // The lock is released before the pause, so event polling can use the connection
        // meanwhile.
        Sleep(1.0);
    }
    return 1;
}

// Reads the label of the first storage only. Any failure, or a camera that lists no storage, gives
// an empty string.
std::string LoadBundle::getStorageName() {
    std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
    uint32_t received = 0;
    if (mSendCommand.Send(SC::GetStorageIDs, {}, data.data(), kSingleBuffer, response.data(), &received) != 0)
        return {};
    _PTPStorageIDs ids{};
    if (fPtp.ptp_unpack_SIDs(data.data(), received, &ids) != 0 || ids.n == 0)
        return {};
    std::fill(data.begin(), data.end(), 0);
    if (mSendCommand.Send(SC::GetStorageInfo, {ids.Storage[0]}, data.data(), kSingleBuffer, response.data(),
                          &received) != 0)
        return {};
    _PTPStorageInfo si{};
    if (fPtp.ptp_unpack_SI(data.data(), received, &si) != 0)
        return {};
    // The label may be null, and is copied before its memory is freed.
    std::string label = si.VolumeLabel ? si.VolumeLabel : "";
    std::free(si.StorageDescription);
    std::free(si.VolumeLabel);
    return label.substr(0, 15);
}

// Replaces a print order file with the pictures it names: each entry becomes a camera path, then a
// handle. If the file itself cannot be read, it returns before the totals are changed or anything
// is queued.
void LoadBundle::analyzeDpof() {
    if (mJobFunctionType != kJobDPOF)
        return;
    // The queued picture of such a job is the print order file itself. An empty queue or a zero
    // handle leads to the job's own file IDs.
    const UInt32 dpofHandle = takeQueuedPicture() ? pictureInHand().handle : 0;
    UInt32 found = 0;
    std::vector<HLQueuedPicture> handles;
    if (dpofHandle == 0) {
        // No DPOF file named: the job's own file IDs are queued again.
        found = std::min<UInt32>(fJob.fileNum, kDPSMaxFileIDs);
        for (UInt32 i = 0; i < found; ++i)
            handles.push_back({.handle = DPSWordValue(fJob.storageInfo.fileID[i])});
    } else {
        std::vector<UInt8> data(kSingleBuffer, 0), response(kSingleResponse, 0);
        uint32_t received = 0;
        if (mSendCommand.Send(SC::GetObjectInfo, {dpofHandle}, data.data(), kSingleBuffer, response.data(),
                              &received) != 0 ||
            received < 12)
            return;
        // The size sits at offset 8 of the description, after 4 + 2 + 2 bytes, low byte first: 00
        // 02 00 00 gives 512. Hence the check for 12 received bytes.
        UInt32 n = UInt32(data[8]) | UInt32(data[9]) << 8 | UInt32(data[10]) << 16 | UInt32(data[11]) << 24;
        // Bounds the allocation below and keeps n + 48 from wrapping around.
        if (n > kMaxDPOF)
            return;
        std::vector<UInt8> text(size_t(n) + 48, 0), textResponse(size_t(n) + 80, 0);
        if (mSendCommand.Send(SC::GetObject, {dpofHandle}, text.data(), n + 48, textResponse.data(), &received) != 0)
            return;
        ANALYZE_DPOF dpof;
        if (!dpof.setDPOFData(reinterpret_cast<const char*>(text.data()), long(n) + 48))
            return;
        long entries = std::min<long>(dpof.getImgSrcNum(), kDPSMaxFileIDs);
        std::string label = getStorageName();
        // An entry that fails at any step is skipped and the rest go on.
        for (long e = 0; e < entries; ++e) {
            char name[1024] = {};
            if (!dpof.getImgSrcFname(e, name, sizeof name))
                continue;
            std::string path = DPOFCameraPath(label, name);
            if (path.empty())
                continue;  // no \DCIM in it, or longer than the camera's path buffer
            // One count byte and up to 273 two-byte characters, 547 bytes in all.
            UInt8 pstr[1 + 2 * 273];
            size_t size = fPtp.displayGetObjectHandleByName(pstr, sizeof pstr, path.c_str());
            if (size == 0)
                continue;
            // A fresh zeroed buffer for each entry, so a handle from the previous one cannot be
            // taken for this one's.
            std::vector<UInt8> r(kSingleResponse, 0);
            if (mSendCommand.Send(SC::GetObjectHandleByName, {}, pstr, UInt32(size), r.data()) != 0)
                continue;
            UInt32 h = 0;
            // The handle comes back in the response parameters, not as data. It is copied bytewise
            // because the byte buffer promises no alignment.
            std::memcpy(&h, r.data() + offsetof(_IW_PTP_VENDOR_DATA_OUT, ResponseParams), 4);
            if (h != 0)
                handles.push_back({.handle = h});
        }
        found = UInt32(handles.size());
    }
    // The totals now count resolved pictures, not the job's files: a job of one print order file
    // with 5 entries, 2 of them skipped, counts 3.
    mJobTotalNum = found;
    mNotifyStatus.totalMax = found;
    queuePictures(handles, false);
}
