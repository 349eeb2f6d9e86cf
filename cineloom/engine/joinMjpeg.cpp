#include "cineloom/engine/joinMjpeg.h"

#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "quicktime/ImageDecompression.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr SInt32 kRefused = 1000;
constexpr SInt32 kDiffers = 1001;
constexpr SInt32 kTooLarge = 1002;
constexpr UInt32 kMoviListEnd = 2060;

// The whole number nearest to x, halves away from zero; kept in a range where every
// later sum stays exact, whatever a hostile range asks for.
SInt64 nearest(double x) {
    if (!(x == x))
        return 0;
    x = std::clamp(x, -1e15, 1e15);
    return SInt64(std::llround(x));
}

UInt64 even(UInt64 n) { return n + (n & 1); }

void put32(UInt8*& p, UInt32 v) {
    endian::WriteLE32(p, v);
    p += 4;
}

void putCode(UInt8*& p, char const (&code)[5]) { put32(p, RIFFCode(code)); }

template <typename Record>
void putRecord(UInt8*& p, Record const& r) {
    std::memcpy(p, &r, sizeof r);
    p += sizeof r;
}

std::vector<UInt8> const& StandardTables() { return vardo::qt::imagedecode::StandardHuffmanTablesSegment(); }

enum class FrameTables { Own, None, Unknown };

// Whether the JPEG frame of `size` bytes at `at` in the piece defines Huffman tables before its
// first scan, read from its marker segments. For a frame without, *tablesAt is where tables go:
// before its first segment that is neither an application segment nor a comment, so that they
// follow an AVI1 or JFIF APP0. Anything that is not a JPEG header is Unknown.
FrameTables TablesOfFrame(MjpegBlock* b, UInt64 at, UInt32 size, UInt32* tablesAt) {
    UInt8 buffer[1024];
    UInt32 from = 0, held = 0; // the frame's bytes [from, from + held) are in the buffer
    auto four = [&](UInt32 offset, UInt8 const** out) {
        if (size < 4 || offset > size - 4)
            return false;
        if (offset < from || UInt64(offset) + 4 > UInt64(from) + held) {
            from = offset;
            held = std::min<UInt32>(sizeof buffer, size - offset);
            if (b->ReadAt(at + offset, buffer, held) != noErr) {
                held = 0;
                return false;
            }
        }
        *out = buffer + (offset - from);
        return true;
    };
    UInt8 const* m = nullptr;
    if (at > b->FileSize() || size > b->FileSize() - at || !four(0, &m) || m[0] != 0xFF || m[1] != 0xD8)
        return FrameTables::Unknown;
    UInt32 point = 0;
    for (UInt32 offset = 2; four(offset, &m) && m[0] == 0xFF;) {
        UInt8 const marker = m[1];
        if (marker == 0xFF) { // a fill byte
            ++offset;
            continue;
        }
        if (marker == 0xC4)
            return FrameTables::Own;
        if (marker == 0xDA) {
            *tablesAt = point ? point : offset;
            return FrameTables::None;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a length
            offset += 2;
            continue;
        }
        UInt32 const length = UInt32(m[2]) << 8 | m[3];
        if (marker == 0xD8 || marker == 0xD9 || length < 2)
            break;
        if (!point && !(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE)
            point = offset;
        offset += 2 + length;
    }
    return FrameTables::Unknown;
}

} // namespace

// Walks the frames of a piece in order across its index blocks.
class joinMjpeg::FrameCursor {
public:
    FrameCursor(MjpegBlock* block, SInt64 frameNo) : fBlocks(block->fIndexArrays) {
        while (fBlock < fBlocks.size() && frameNo >= SInt64(fBlocks[fBlock].videoEntries.size())) {
            frameNo -= SInt64(fBlocks[fBlock].videoEntries.size());
            ++fBlock;
        }
        fEntry = size_t(std::max<SInt64>(frameNo, 0));
        settle();
    }
    AVIINDEXENTRY const* entry() const {
        return fBlock < fBlocks.size() ? &fBlocks[fBlock].videoEntries[fEntry] : nullptr;
    }
    UInt64 origin() const { return fBlocks[fBlock].videoOrigin; }
    void next() {
        ++fEntry;
        settle();
    }

private:
    void settle() {
        while (fBlock < fBlocks.size() && fEntry >= fBlocks[fBlock].videoEntries.size()) {
            fEntry = 0;
            ++fBlock;
        }
    }
    std::vector<AVIINDEXENTRYARRAY> const& fBlocks;
    size_t fBlock = 0;
    size_t fEntry = 0;
};

joinMjpeg::joinMjpeg() { clearFiles(); }

joinMjpeg::~joinMjpeg() { clearFiles(); }

void joinMjpeg::clearFiles() {
    for (MjpegBlock* b : fFiles)
        delete b;
    fFiles.clear();
    fAudioFile.reset();
    fMicroSecPerFrame = 0;
    ZeroRecord(fMainHeader);
    ZeroRecord(fVideoStreamHeader);
    ZeroRecord(fBitmapInfo);
    ZeroRecord(fAudioStreamHeader);
    ZeroRecord(fPCMFormat);
    ZeroRecord(fWaveStreamHeader);
    fProgressCallback = nullptr;
    fProgressRefCon = nullptr;
    fLastPercent = 0;
    fFrameDuration = 0;
    initializeVariables();
}

void joinMjpeg::initializeVariables() {
    fIndexList.clear();
    fTablesAt.clear();
    fMoviSize = 4;
    fTotalDuration = fPlannedDuration = 0;
    fFramesDone = 0;
    fAudioTimeDone = 0;
    fMaxVideoChunkSize = fMaxAudioChunkSize = fVideoChunkCount = fAudioByteCount = 0;
    fAudioArrayIndex = fAudioEntryIndex = fAudioChunkOffset = 0;
}

void joinMjpeg::resetVariables() { initializeVariables(); }

template <typename File, typename... Range>
SInt32 joinMjpeg::addRanged(File const& file, Range... range) {
    auto block = std::make_unique<MjpegBlock>(file);
    SInt32 err = block->SetTime(range...);
    if (err != noErr)
        return err;
    return addFileInternal(std::move(block));
}

SInt32 joinMjpeg::addFile(FSSpec const* file, double start, double end) { return addRanged(file, start, end); }

SInt32 joinMjpeg::addFile(FSSpec const* file, long timeScale, long start, long end) {
    return addRanged(file, timeScale, start, end);
}

SInt32 joinMjpeg::addFile(std::string const& file, double start, double end) { return addRanged(file, start, end); }

SInt32 joinMjpeg::addFile(std::string const& file, long timeScale, long start, long end) {
    return addRanged(file, timeScale, start, end);
}

SInt32 joinMjpeg::addFileInternal(std::unique_ptr<MjpegBlock> block) {
    SInt32 err = block->parseAVIFile();
    if (err == noErr)
        err = block->checkAVIFile(fAudioFile != nullptr);
    if (err == noErr && !frameTimingAgrees(*block))
        err = kRefused;
    if (err == noErr)
        err = fFiles.empty() ? setUp1stFile(block.get()) : compareWith1stFile(block.get());
    if (err != noErr)
        return err;
    MjpegBlock* b = block.release();
    fFiles.push_back(b);
    cumulateDuration(b);
    return noErr;
}

// The main header's microseconds per frame and the video stream's scale and rate both time
// the frames; a piece where they disagree (beyond the rounding of the microseconds) has no
// frame rate that could be written for it.
bool joinMjpeg::frameTimingAgrees(MjpegBlock const& b) {
    const UInt32 micro = LE(b.fMainHeader.dwMicroSecPerFrame);
    const UInt32 rate = LE(b.fVideoStreamHeader.dwRate), scale = LE(b.fVideoStreamHeader.dwScale);
    if (rate == 0 || scale == 0)
        return false;
    if (micro == 0)
        return true;  // no duration stated: the stream header alone times the frames
    const double streamMicro = 1e6 * double(scale) / double(rate);
    return std::fabs(streamMicro - double(micro)) <= std::max(1.0, double(micro) / 1000);
}

// A camera states its rate as a million over the frame period in microseconds, where the
// export writes a whole rate as its exact fraction (30/1): with equal microseconds per frame
// (checked before) and both agreeing with them (checked for every piece), they are one rate.
bool joinMjpeg::inMicroseconds(MiniAVIStreamHeader const& h) const {
    return LE(h.dwRate) == 1000000 && LE(h.dwScale) == fMicroSecPerFrame;
}

SInt32 joinMjpeg::setUp1stFile(MjpegBlock* b) {
    fMainHeader = b->fMainHeader;
    fVideoStreamHeader = b->fVideoStreamHeader;
    fBitmapInfo = b->fBitmapInfo;
    fAudioStreamHeader = b->fAudioStreamHeader;
    fPCMFormat = b->fPCMFormat;
    fMicroSecPerFrame = LE(b->fMainHeader.dwMicroSecPerFrame);
    UInt32 rate = LE(fVideoStreamHeader.dwRate), scale = LE(fVideoStreamHeader.dwScale);
    if (scale == 0 || double(rate) / double(scale) < 1.0 ||
        MjpegBlock::getMaxVideoFramesPerSecond(rate, scale, fMicroSecPerFrame) > 60)
        return kRefused;
    double fps = b->getActualVideoFramesPerSecond();
    if (!(fps > 0))
        return kRefused;
    fFrameDuration = 1.0 / fps;
    return noErr;
}

SInt32 joinMjpeg::compareWith1stFile(MjpegBlock* b) const {
    MainAVIHeader const &m1 = fMainHeader, &m2 = b->fMainHeader;
    if (m1.dwMicroSecPerFrame != m2.dwMicroSecPerFrame || m1.dwStreams != m2.dwStreams ||
        m1.dwWidth != m2.dwWidth || m1.dwHeight != m2.dwHeight)
        return kDiffers;
    MiniAVIStreamHeader const &v1 = fVideoStreamHeader, &v2 = b->fVideoStreamHeader;
    if (v1.fccType != v2.fccType || v1.dwSampleSize != v2.dwSampleSize)
        return kDiffers;
    if ((v1.dwScale != v2.dwScale || v1.dwRate != v2.dwRate) && !inMicroseconds(v1) && !inMicroseconds(v2)) {
        UInt32 s1 = LE(v1.dwScale), s2 = LE(v2.dwScale);
        if (s1 == 0 || s2 == 0 ||
            std::fabs(double(LE(v1.dwRate)) / s1 - double(LE(v2.dwRate)) / s2) > DBL_EPSILON)
            return kDiffers;
    }
    AVIRectangle const zero{};
    bool zero1 = std::memcmp(&v1.rcFrame, &zero, sizeof zero) == 0;
    bool zero2 = std::memcmp(&v2.rcFrame, &zero, sizeof zero) == 0;
    if (!zero1 && !zero2 && std::memcmp(&v1.rcFrame, &v2.rcFrame, sizeof zero) != 0)
        return kDiffers;
    tagBITMAPINFOHEADER const &f1 = fBitmapInfo, &f2 = b->fBitmapInfo;
    if (f1.biSize != f2.biSize || f1.biWidth != f2.biWidth || f1.biHeight != f2.biHeight ||
        f1.biPlanes != f2.biPlanes || f1.biBitCount != f2.biBitCount || f1.biCompression != f2.biCompression)
        return kDiffers;
    if (!fAudioFile) {
        MiniAVIStreamHeader const &a1 = fAudioStreamHeader, &a2 = b->fAudioStreamHeader;
        pcmwaveformat_tag const &p1 = fPCMFormat, &p2 = b->fPCMFormat;
        if (a1.fccType != a2.fccType || a1.fccHandler != a2.fccHandler || p1.wFormatTag != p2.wFormatTag ||
            p1.nChannels != p2.nChannels || p1.nSamplesPerSec != p2.nSamplesPerSec ||
            p1.nBlockAlign != p2.nBlockAlign || p1.wBitsPerSample != p2.wBitsPerSample)
            return kDiffers;
    }
    return noErr;
}

void joinMjpeg::cumulateDuration(MjpegBlock* b) {
    double T = fFrameDuration;
    SInt64 startNo = nearest(b->fStartTime / T);
    if (b->fEndTime != 0)
        fTotalDuration += b->fEndTime - b->fStartTime;
    else
        fTotalDuration += double(SInt64(LE(b->fMainHeader.dwTotalFrames)) - startNo) * T;
}

SInt32 joinMjpeg::setAudioFile(FSSpec const* file) {
    if (!file)
        return setAudioFile(nullptr);
    std::string path;
    SInt32 err = vardo::files::PathOfSpec(file, &path);
    return err != noErr ? err : setAudioFile(&path);
}

SInt32 joinMjpeg::setAudioFile(std::string const* file) {
    if (!file) {
        fAudioFile.reset();
        return noErr;
    }
    COMMONFILE probe(*file);
    if (probe.LastError() != noErr)
        return probe.LastError();
    SInt32 err = checkAudioFile(&probe);
    if (err != noErr)
        return err;
    fAudioFile = std::make_unique<COMMONFILE>(*file);
    return fAudioFile->LastError();
}

SInt32 joinMjpeg::checkAudioFile(COMMONFILE* file) {
    SInt32 err = file->OpenForBufferedRead(MjpegBlock::kReadBufferSize);
    if (err != noErr)
        return err;
    auto walk = [&]() -> SInt32 {
        UInt8 h[16];
        UInt64 got;
        SInt32 e;
        if ((e = file->Read(h, 12, &got)) != noErr)
            return e == eofErr ? kRefused : e;
        if (endian::ReadLE32(h) != RIFFCode("RIFF") || endian::ReadLE32(h + 8) != RIFFCode("WAVE"))
            return kRefused;
        UInt64 riffEnd = UInt64(endian::ReadLE32(h + 4)) + 8;
        bool fmt = false, data = false;
        pcmwaveformat_tag format{};
        for (UInt64 walked = 12; walked < riffEnd && !(fmt && data);) {
            if ((e = file->Read(h, 8, &got)) != noErr)
                return e;
            UInt32 code = endian::ReadLE32(h), size = endian::ReadLE32(h + 4);
            if (code == RIFFCode("fmt ")) {
                if (size < 16)
                    return kRefused;
                if ((e = file->Read(&format, 16, &got)) != noErr ||
                    (e = file->Position(SInt64(size) - 16, COMMONFILE::eFromMark)) != noErr)
                    return e;
                fmt = true;
            } else {
                data = data || code == RIFFCode("data");
                if ((e = file->Position(SInt64(size), COMMONFILE::eFromMark)) != noErr)
                    return e;
            }
            walked += 8 + UInt64(size);
        }
        if (!fmt || !data || !MjpegBlock::checkPCMWAVEFORMAT(&format))
            return kRefused;
        fWaveFormat = format;
        return noErr;
    };
    err = walk();
    file->Close();
    return err;
}

SInt32 joinMjpeg::seekAudioFileToAudioData() {
    SInt32 err = fAudioFile->Position(12);
    while (err == noErr) {
        UInt8 h[8];
        UInt64 got;
        if ((err = fAudioFile->Read(h, 8, &got)) != noErr)
            break;
        if (endian::ReadLE32(h) == RIFFCode("data"))
            return noErr;
        // Sizes move forward only: a size read as negative would walk back into a loop.
        err = fAudioFile->Position(SInt64(endian::ReadLE32(h + 4)), COMMONFILE::eFromMark);
    }
    return err;
}

UInt32 joinMjpeg::getAudioBlockAlign() const {
    return LE(fAudioFile ? fWaveFormat.nBlockAlign : fPCMFormat.nBlockAlign);
}

UInt32 joinMjpeg::getAudioSampleRate() const {
    return LE(fAudioFile ? fWaveFormat.nSamplesPerSec : fPCMFormat.nSamplesPerSec);
}

SInt32 joinMjpeg::callCallback(ECallbackMessage message, bool force) {
    if (!fProgressCallback)
        return noErr;
    if (message == eCallbackStart) {
        fLastPercent = 0;
    } else if (message == eCallbackProgress) {
        if (force) {
            fLastPercent = 100;
        } else {
            double ratio = fTotalDuration > 0 ? fFramesDone * fFrameDuration / fTotalDuration * 100 : 0;
            int p = int(std::clamp(ratio, 0.0, 100.0));
            if (p <= fLastPercent)
                return noErr;
            fLastPercent = p;
        }
    }
    return fProgressCallback(message, fLastPercent, fProgressRefCon) == eCallbackStop ? userCanceledErr : noErr;
}

SInt32 joinMjpeg::getStartEndFrameNo(MjpegBlock* b, FrameRange& range) {
    double T = fFrameDuration;
    SInt64 n = b->fVideoFrameCount;
    double s = b->fStartTime, e = b->fEndTime;
    range = FrameRange{};
    SInt64 startNo = nearest(s / T);
    fPlannedDuration += e == 0 ? double(n) * T - s : e - s;
    double remaining = fPlannedDuration - fFramesDone * T;
    if (remaining < T)
        return noErr;
    SInt64 k = nearest(remaining / T);
    SInt64 endNo = std::min(startNo + k - 1, n - 1);
    if (e == 0) {
        SInt64 shift = n - 1 - endNo;
        startNo += shift;
        endNo += shift;
    }
    if (startNo > endNo)
        return paramErr;
    range.any = true;
    range.startNo = startNo;
    range.endNo = endNo;
    return noErr;
}

UInt32 joinMjpeg::getAudioSampleNoFromVideoAudioTotalTime() {
    double R = getAudioSampleRate();
    SInt64 n = std::max<SInt64>(0, nearest(R * (fFramesDone * fFrameDuration - fAudioTimeDone)));
    n = std::min<SInt64>(n, 0x7FFFFFFF);
    fAudioTimeDone += double(n) * (1.0 / R);
    return UInt32(n);
}

UInt64 joinMjpeg::getAudioTimeFromVideoFrameNo(SInt64 frameNo) const {
    double R = LE(fPCMFormat.nSamplesPerSec), T = fFrameDuration, t = 0;
    UInt64 S = 0;
    for (SInt64 i = 0; i < frameNo; ++i) {
        SInt64 n = std::max<SInt64>(0, nearest(R * (double(i + 1) * T - t)));
        t += double(n) / R;
        S += UInt64(n);
    }
    return S;
}

SInt32 joinMjpeg::checkExceedAVIMaxSize(MjpegBlock* b, UInt64& planned, FrameRange& range) {
    SInt32 err = getStartEndFrameNo(b, range);
    if (err != noErr || !range.any)
        return err;
    UInt32 A = getAudioBlockAlign();
    FrameCursor cursor(b, range.startNo);
    for (SInt64 f = range.startNo; f <= range.endNo; ++f, cursor.next()) {
        AVIINDEXENTRY const* e = cursor.entry();
        if (!e)
            return paramErr;
        ++fFramesDone;
        UInt64 audioBytes = UInt64(getAudioSampleNoFromVideoAudioTotalTime()) * A;
        planned += even(LE(e->dwChunkLength)) + even(audioBytes) + 48;
        if (planned > kMaxFileSize)
            return kTooLarge;
    }
    return noErr;
}

// Decoders that keep the last Huffman tables they met read a frame without tables of its own
// with those of a frame before it. Where the join mixes frames with tables and frames without,
// each frame without gets the standard tables, the ones it is coded with, and the planned size
// grows by them; a join of frames of one kind copies every frame as it stands.
SInt32 joinMjpeg::surveyTables(std::vector<FrameRange> const& ranges, UInt64& planned) {
    fTablesAt.assign(fFiles.size(), {});
    UInt64 own = 0, none = 0;
    size_t piece = 0;
    for (MjpegBlock* b : fFiles) {
        FrameRange const& range = ranges[piece];
        std::vector<UInt32>& tablesAt = fTablesAt[piece++];
        if (!range.any)
            continue;
        if (SInt32 err = b->OpenForRead(); err != noErr)
            return err;
        FrameCursor cursor(b, range.startNo);
        for (SInt64 f = range.startNo; f <= range.endNo && cursor.entry(); ++f, cursor.next()) {
            AVIINDEXENTRY const* e = cursor.entry();
            UInt32 at = 0;
            FrameTables const kind =
                TablesOfFrame(b, cursor.origin() + LE(e->dwChunkOffset) + 4, LE(e->dwChunkLength), &at);
            own += kind == FrameTables::Own;
            none += kind == FrameTables::None;
            tablesAt.push_back(kind == FrameTables::None ? at : 0);
        }
        b->Close();
    }
    if (own == 0 || none == 0) {
        fTablesAt.assign(fFiles.size(), {});
        return noErr;
    }
    planned += none * StandardTables().size();
    return planned > kMaxFileSize ? kTooLarge : noErr;
}

void joinMjpeg::setAudioDataPosition(MjpegBlock* b, UInt64 byteOffset) {
    UInt64 before = 0;
    auto const& blocks = b->fIndexArrays;
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto const& entries = blocks[i].audioEntries;
        for (size_t j = 0; j < entries.size(); ++j) {
            UInt64 size = LE(entries[j].dwChunkLength);
            if (before + size > byteOffset) {
                fAudioArrayIndex = UInt32(i);
                fAudioEntryIndex = UInt32(j);
                fAudioChunkOffset = UInt32(byteOffset - before);
                return;
            }
            before += size;
        }
    }
    fAudioArrayIndex = UInt32(blocks.size());
    fAudioEntryIndex = fAudioChunkOffset = 0;
}

SInt32 joinMjpeg::getAudioDataFromSampleNo(MjpegBlock* b, UInt8* buffer, UInt32 bytes) {
    std::memset(buffer, LE(fPCMFormat.wBitsPerSample) == 8 ? 0x80 : 0, bytes);
    auto const& blocks = b->fIndexArrays;
    UInt32 done = 0;
    while (done < bytes && fAudioArrayIndex < blocks.size()) {
        auto const& block = blocks[fAudioArrayIndex];
        if (fAudioEntryIndex >= block.audioEntries.size()) {
            ++fAudioArrayIndex;
            fAudioEntryIndex = fAudioChunkOffset = 0;
            continue;
        }
        AVIINDEXENTRY const& e = block.audioEntries[fAudioEntryIndex];
        UInt32 size = LE(e.dwChunkLength);
        if (fAudioChunkOffset >= size) {
            ++fAudioEntryIndex;
            fAudioChunkOffset = 0;
            continue;
        }
        UInt32 take = std::min(bytes - done, size - fAudioChunkOffset);
        UInt64 at = block.audioOrigin + LE(e.dwChunkOffset) + 4 + fAudioChunkOffset;
        if (at > b->FileSize() || take > b->FileSize() - at)
            return eofErr;
        if (SInt32 err = b->ReadAt(at, buffer + done, take); err != noErr)
            return err;
        done += take;
        fAudioChunkOffset += take;
    }
    return noErr;
}

SInt32 joinMjpeg::getAudioDataFromWAVEFile(UInt8* buffer, UInt32 bytes) {
    UInt64 got = 0;
    return fAudioFile->Read(buffer, bytes, &got);
}

// Takes the next `bytes` of the piece's sound when they are one whole chunk of it, from
// its start: where that chunk's data lies comes back in *at. Anything else (part of a
// chunk, several, a chunk outside the file) is left for the reading below to take.
bool joinMjpeg::takeWholeAudioChunk(MjpegBlock* b, UInt32 bytes, UInt64* at) {
    auto const& blocks = b->fIndexArrays;
    // Past chunks used up, as the reading goes.
    while (fAudioArrayIndex < blocks.size()) {
        auto const& entries = blocks[fAudioArrayIndex].audioEntries;
        if (fAudioEntryIndex >= entries.size()) {
            ++fAudioArrayIndex;
            fAudioEntryIndex = fAudioChunkOffset = 0;
        } else if (fAudioChunkOffset >= LE(entries[fAudioEntryIndex].dwChunkLength)) {
            ++fAudioEntryIndex;
            fAudioChunkOffset = 0;
        } else {
            break;
        }
    }
    if (bytes == 0 || fAudioArrayIndex >= blocks.size() || fAudioChunkOffset != 0)
        return false;
    auto const& block = blocks[fAudioArrayIndex];
    AVIINDEXENTRY const& e = block.audioEntries[fAudioEntryIndex];
    UInt64 from = block.audioOrigin + LE(e.dwChunkOffset) + 4;
    if (LE(e.dwChunkLength) != bytes || from > b->FileSize() || bytes > b->FileSize() - from)
        return false;
    *at = from;
    fAudioChunkOffset = bytes;
    return true;
}

// Reads the bytes around a frame's video data at `videoAt` and its sound data at `audioAt`
// (the sound chunk right after the video's): the chunk headers and pad bytes. Where they are
// not what the join writes there (the index's sizes, the join's codes, zero pads), the
// join's bytes are noted as patches, at places counted from the video chunk's header. False
// when they cannot be read.
bool joinMjpeg::readFrameHeaders(MjpegBlock* b, UInt64 videoAt, UInt32 size, UInt64 audioAt, UInt32 audioBytes,
                                 Patch* patches, size_t* count) {
    *count = 0;
    auto check = [&](UInt64 at, UInt8 const* want, size_t length) {
        UInt8 got[9];
        if (b->ReadAt(at, got, length) != noErr)
            return false;
        if (std::memcmp(got, want, length) != 0) {
            Patch& p = patches[(*count)++];
            p.at = at - (videoAt - 8);
            p.length = UInt8(length);
            std::memcpy(p.bytes, want, length);
        }
        return true;
    };
    UInt8 want[9] = {};
    endian::WriteLE32(want, RIFFCode("00dc"));
    endian::WriteLE32(want + 4, size);
    if (!check(videoAt - 8, want, 8))
        return false;
    // The video's pad byte, if any, and the sound chunk's header.
    size_t pad = size & 1;
    want[0] = 0;
    endian::WriteLE32(want + pad, RIFFCode("01wb"));
    endian::WriteLE32(want + pad + 4, audioBytes);
    if (!check(videoAt + size, want, pad + 8))
        return false;
    want[0] = 0;
    return !(audioBytes & 1) || check(audioAt + audioBytes, want, 1);
}

// Puts the run of the piece's bytes gathered so far into the output, with its patches. A
// long run is copied inside the kernel: its bytes never pass through this process. A short
// one goes through the output buffer, cheaper than a copy call of its own.
SInt32 joinMjpeg::flushRun(MjpegBlock* b) {
    if (fRun.length == 0)
        return noErr;
    UInt64 length = fRun.length;
    fRun.length = 0;
    SInt32 err;
    if (length < kKernelCopyRun) {
        if ((err = copyData(b, fRun.from, UInt32(length))) != noErr)
            return err;
        UInt8* start = fOutBuffer.data() + fOutFill - length;
        for (Patch const& p : fRun.patches)
            std::memcpy(start + p.at, p.bytes, p.length);
    } else {
        if ((err = flushOutput(true)) != noErr || (err = fOutFile->CopyFrom(*b, fRun.from, length)) != noErr)
            return err;
        for (Patch const& p : fRun.patches)
            if ((err = fOutFile->WriteAt(fOutPosition + p.at, p.bytes, p.length)) != noErr)
                return err;
        fOutPosition += length;
    }
    fRun.patches.clear();
    return noErr;
}

SInt32 joinMjpeg::append(MjpegBlock* b, std::vector<UInt32> const& tablesAt) {
    FrameRange range;
    SInt32 err = getStartEndFrameNo(b, range);
    if (err != noErr || !range.any)
        return err;
    // Every read names its place, so the piece needs no read buffer of its own: the data
    // goes straight from the file into the output buffer, or inside the kernel to the output.
    if ((err = b->OpenForRead()) != noErr)
        return err;
    auto body = [&]() -> SInt32 {
        SInt32 e;
        UInt64 outSize = 0;
        if ((e = fOutFile->Eof(&outSize)) != noErr || (e = fOutFile->Position(SInt64(outSize))) != noErr)
            return e;
        fOutPosition = outSize;
        fRun.length = 0;
        fRun.patches.clear();
        UInt32 A = getAudioBlockAlign();
        UInt64 outA = LE(fPCMFormat.nBlockAlign);
        if (!fAudioFile)
            setAudioDataPosition(b, getAudioTimeFromVideoFrameNo(range.startNo) * outA);
        FrameCursor cursor(b, range.startNo);
        for (SInt64 f = range.startNo; f <= range.endNo; ++f, cursor.next()) {
            AVIINDEXENTRY const* entry = cursor.entry();
            if (!entry)
                return paramErr;
            ++fFramesDone;
            UInt32 size = LE(entry->dwChunkLength);
            UInt32 audioBytes = getAudioSampleNoFromVideoAudioTotalTime() * A;
            UInt64 at = cursor.origin() + LE(entry->dwChunkOffset) + 4;
            if (at > b->FileSize() || size > b->FileSize() - at)
                return eofErr;
            const size_t taken = size_t(f - range.startNo);
            const UInt32 frameTablesAt = taken < tablesAt.size() ? tablesAt[taken] : 0;
            // A frame whose two chunks lie back to back in the piece, with the sound the join
            // takes for it, joins the run copied as it stands, its headers and pads mended
            // after the copy where they differ; any other frame, and one that gets tables, is
            // written chunk by chunk.
            UInt64 audioAt = 0;
            bool wholeAudio = !fAudioFile && takeWholeAudioChunk(b, audioBytes, &audioAt);
            UInt64 end = audioAt + even(audioBytes);
            Patch patches[3];
            size_t patchCount = 0;
            bool asWritten = !frameTablesAt && wholeAudio && at >= 8 && audioAt == at + even(size) + 8 && end <= b->FileSize() &&
                             readFrameHeaders(b, at, size, audioAt, audioBytes, patches, &patchCount);
            if (!asWritten || fRun.length == 0 || fRun.from + fRun.length != at - 8) {
                if ((e = flushRun(b)) != noErr)
                    return e;
                fRun.from = at - 8;
            }
            if (asWritten) {
                for (size_t i = 0; i < patchCount; ++i) {
                    patches[i].at += fRun.length;
                    fRun.patches.push_back(patches[i]);
                }
                fRun.length = end - fRun.from;
                if ((e = addVidData(size)) != noErr || (e = addAuData(audioBytes)) != noErr)
                    return e;
                continue;
            }
            if (frameTablesAt) {
                if ((e = copyFrameWithTables(b, at, size, frameTablesAt)) != noErr)
                    return e;
            } else if ((e = putChunkHeader(RIFFCode("00dc"), size)) != noErr || (e = copyData(b, at, size)) != noErr ||
                       (e = addVidData(size)) != noErr) {
                return e;
            }
            UInt8* audio = nullptr;
            if ((e = putChunkHeader(RIFFCode("01wb"), audioBytes)) != noErr || (e = reserve(even(audioBytes), &audio)) != noErr)
                return e;
            e = fAudioFile ? getAudioDataFromWAVEFile(audio, audioBytes)
                : wholeAudio ? b->ReadAt(audioAt, audio, audioBytes)
                             : getAudioDataFromSampleNo(b, audio, audioBytes);
            if (e != noErr)
                return e;
            putData(audioBytes);
            if ((e = addAuData(audioBytes)) != noErr)
                return e;
        }
        if ((e = flushRun(b)) != noErr)
            return e;
        return flushOutput(true);
    };
    err = body();
    b->Close();
    return err;
}

// Writes the buffer up to the last whole page of the file (all of it when `all`), so the
// kernel is handed whole pages; the rest moves to the buffer's start.
SInt32 joinMjpeg::flushOutput(bool all) {
    UInt64 wholePages = (fOutPosition + fOutFill) & ~UInt64(4095);
    size_t put = all ? fOutFill : size_t(std::max(wholePages, fOutPosition) - fOutPosition);
    if (put == 0)
        return noErr;
    UInt64 written = 0;
    SInt32 err = fOutFile->Write(fOutBuffer.data(), put, &written);
    std::memmove(fOutBuffer.data(), fOutBuffer.data() + put, fOutFill - put);
    fOutFill -= put;
    fOutPosition += put;
    return err;
}

// Room for `size` more bytes at the end of the output buffer, at *at; a chunk larger than
// the buffer grows it.
SInt32 joinMjpeg::reserve(size_t size, UInt8** at) {
    if (fOutFill + size > fOutBuffer.size()) {
        if (SInt32 err = flushOutput(false); err != noErr)
            return err;
        if (fOutFill + size > fOutBuffer.size())
            fOutBuffer.resize(fOutFill + size);
    }
    *at = fOutBuffer.data() + fOutFill;
    return noErr;
}

SInt32 joinMjpeg::putChunkHeader(UInt32 code, UInt32 size) {
    UInt8* p = nullptr;
    if (SInt32 err = reserve(8, &p); err != noErr)
        return err;
    endian::WriteLE32(p, code);
    endian::WriteLE32(p + 4, size);
    fOutFill += 8;
    return noErr;
}

// Takes `size` bytes just put at the end of the buffer, and their pad byte.
void joinMjpeg::putData(UInt32 size) {
    if (size & 1)
        fOutBuffer[fOutFill + size] = 0;
    fOutFill += size_t(even(size));
}

// A frame's data, read from the piece straight into the output buffer. (A frame alone is not
// copied inside the kernel: a copy call per frame, with the buffer written before each,
// measured slower than this; runs of frames are.)
SInt32 joinMjpeg::copyData(MjpegBlock* b, UInt64 at, UInt32 size) {
    UInt8* data = nullptr;
    SInt32 err;
    if ((err = reserve(even(size), &data)) != noErr || (err = b->ReadAt(at, data, size)) != noErr)
        return err;
    putData(size);
    return noErr;
}

// A frame as one video chunk with the standard tables put in `tablesAt` bytes into its data.
SInt32 joinMjpeg::copyFrameWithTables(MjpegBlock* b, UInt64 at, UInt32 size, UInt32 tablesAt) {
    std::vector<UInt8> const& tables = StandardTables();
    const UInt32 whole = size + UInt32(tables.size());
    UInt8* data = nullptr;
    SInt32 err;
    if ((err = putChunkHeader(RIFFCode("00dc"), whole)) != noErr || (err = reserve(even(whole), &data)) != noErr ||
        (err = b->ReadAt(at, data, tablesAt)) != noErr ||
        (err = b->ReadAt(at + tablesAt, data + tablesAt + tables.size(), size - tablesAt)) != noErr)
        return err;
    std::memcpy(data + tablesAt, tables.data(), tables.size());
    putData(whole);
    return addVidData(whole);
}

// Takes the chunk just put into the file's index.
void joinMjpeg::endChunk(UInt32 code, UInt32 flags, UInt32 size) {
    AVIINDEXENTRY entry;
    SetLE(entry.ckid, code);
    SetLE(entry.dwFlags, flags);
    SetLE(entry.dwChunkOffset, fMoviSize);
    SetLE(entry.dwChunkLength, size);
    fIndexList.push_back(entry);
    fMoviSize += size + (size & 1) + 8;
}

SInt32 joinMjpeg::addVidData(UInt32 size) {
    endChunk(RIFFCode("00dc"), 0x10, size);
    ++fVideoChunkCount;
    fMaxVideoChunkSize = std::max(fMaxVideoChunkSize, size);
    return callCallback(eCallbackProgress, false);
}

SInt32 joinMjpeg::addAuData(UInt32 size) {
    endChunk(RIFFCode("01wb"), 0, size);
    fAudioByteCount += size;
    fMaxAudioChunkSize = std::max(fMaxAudioChunkSize, size);
    return callCallback(eCallbackProgress, false);
}

void joinMjpeg::DateText(time_t when, char out[26]) {
    static char const* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t {};
    localtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[(t.tm_wday % 7 + 7) % 7],
                  kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    std::memset(out, 0, 26);
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), 25));
    out[24] = '\n';
    out[25] = 0;
}

void joinMjpeg::updateHeaders() {
    UInt32 B = LE(fPCMFormat.nAvgBytesPerSec);
    UInt32 W = MjpegBlock::getMaxVideoFramesPerSecond(LE(fVideoStreamHeader.dwRate), LE(fVideoStreamHeader.dwScale),
                                                      LE(fMainHeader.dwMicroSecPerFrame));
    SetLE(fMainHeader.dwMaxBytesPerSec, fMaxVideoChunkSize * W + B);
    SetLE(fMainHeader.dwSuggestedBufferSize, fMaxVideoChunkSize + B);
    SetLE(fMainHeader.dwTotalFrames, fVideoChunkCount);
    SetLE(fVideoStreamHeader.dwLength, fVideoChunkCount);
    SetLE(fVideoStreamHeader.dwSuggestedBufferSize, fMaxVideoChunkSize);
    fMaxAudioChunkSize = fAudioFile ? LE(fWaveFormat.nAvgBytesPerSec) : B;
    if (fAudioFile) {
        fWaveStreamHeader = fAudioStreamHeader;
        SetLE(fWaveStreamHeader.dwScale, UInt32(1));
        SetLE(fWaveStreamHeader.dwRate, LE(fWaveFormat.nSamplesPerSec));
        SetLE(fWaveStreamHeader.dwSuggestedBufferSize, LE(fWaveFormat.nAvgBytesPerSec));
        SetLE(fWaveStreamHeader.dwSampleSize, UInt32(LE(fWaveFormat.nBlockAlign)));
        SetLE(fWaveStreamHeader.dwLength, fAudioByteCount / std::max<UInt32>(1, LE(fWaveFormat.nBlockAlign)));
    } else {
        // A sound stream's length counts samples (blocks of every channel), as readers time it.
        SetLE(fAudioStreamHeader.dwLength, fAudioByteCount / std::max<UInt32>(1, LE(fPCMFormat.nBlockAlign)));
        SetLE(fAudioStreamHeader.dwSuggestedBufferSize, B);
    }
}

SInt32 joinMjpeg::finish() {
    SInt32 err;
    UInt64 put;
    if ((err = flushOutput(true)) != noErr)
        return err;
    UInt8 head[8];
    endian::WriteLE32(head, RIFFCode("idx1"));
    endian::WriteLE32(head + 4, UInt32(16 * fIndexList.size()));
    if ((err = fOutFile->Write(head, 8, &put)) != noErr)
        return err;
    // Runs of 1000 entries: one write each, with a progress report after the first
    // entry of every run, as often as one report per 1000 entries.
    for (size_t i = 0; i < fIndexList.size(); i += 1000) {
        size_t n = std::min<size_t>(1000, fIndexList.size() - i);
        if ((err = fOutFile->Write(&fIndexList[i], 16 * n, &put)) != noErr ||
            (err = callCallback(eCallbackProgress, false)) != noErr)
            return err;
    }
    UInt64 size = 0;
    if ((err = fOutFile->Flush()) != noErr || (err = fOutFile->SetEof()) != noErr || (err = fOutFile->Eof(&size)) != noErr)
        return err;
    if (size > kMaxFileSize)
        return kTooLarge;
    if ((err = callCallback(eCallbackProgress, true)) != noErr)
        return err;
    updateHeaders();

    UInt8 header[392];
    UInt8* p = header;
    putCode(p, "RIFF"), put32(p, UInt32(size - 8)), putCode(p, "AVI ");
    putCode(p, "LIST"), put32(p, 326), putCode(p, "hdrl");
    putCode(p, "avih"), put32(p, 56), putRecord(p, fMainHeader);
    putCode(p, "LIST"), put32(p, 116), putCode(p, "strl");
    putCode(p, "strh"), put32(p, 56), putRecord(p, fVideoStreamHeader);
    putCode(p, "strf"), put32(p, 40), putRecord(p, fBitmapInfo);
    putCode(p, "LIST"), put32(p, 92), putCode(p, "strl");
    putCode(p, "strh"), put32(p, 56), putRecord(p, fAudioFile ? fWaveStreamHeader : fAudioStreamHeader);
    putCode(p, "strf"), put32(p, 16), putRecord(p, fAudioFile ? fWaveFormat : fPCMFormat);
    putCode(p, "IDIT"), put32(p, 26);
    DateText(std::time(nullptr), reinterpret_cast<char*>(p));
    p += 26;
    putCode(p, "LIST"), put32(p, 30), putCode(p, "INFO");
    putCode(p, "ISFT"), put32(p, 18);
    std::memset(p, 0, 18);
    std::memcpy(p, "JoinMjpeg1.3.0", 14);
    p += 18;
    putCode(p, "JUNK"), put32(p, 1656);
    if ((err = fOutFile->Position(0)) != noErr || (err = fOutFile->Write(header, sizeof header, &put)) != noErr)
        return err;
    UInt8 movi[12];
    endian::WriteLE32(movi, RIFFCode("LIST"));
    endian::WriteLE32(movi + 4, fMoviSize);
    endian::WriteLE32(movi + 8, RIFFCode("movi"));
    if ((err = fOutFile->Position(kHeaderRegion)) != noErr || (err = fOutFile->Write(movi, 12, &put)) != noErr)
        return err;
    return fOutFile->Flush();
}

SInt32 joinMjpeg::joinInto(std::string const& workFile) {
    SInt32 err;
    UInt64 put;
    fOutFile = std::make_unique<COMMONFILE>(workFile);
    fOutBuffer.resize(kOutputBufferSize);
    fOutFill = 0;
    std::vector<UInt8> zeros(kMoviListEnd, 0);
    if ((err = fOutFile->OpenForBufferedWrite(0)) != noErr || (err = fOutFile->Position(0)) != noErr ||
        (err = fOutFile->SetEof()) != noErr || (err = fOutFile->Write(zeros.data(), zeros.size(), &put)) != noErr)
        return err;
    if (fAudioFile && ((err = fAudioFile->OpenForBufferedRead(MjpegBlock::kReadBufferSize)) != noErr ||
                       (err = seekAudioFileToAudioData()) != noErr))
        return err;
    UInt64 planned = kMoviListEnd + 8;
    std::vector<FrameRange> ranges(fFiles.size());
    size_t piece = 0;
    for (MjpegBlock* b : fFiles)
        if ((err = checkExceedAVIMaxSize(b, planned, ranges[piece++])) != noErr)
            return err;
    if (fFramesDone == 0)
        return paramErr;
    if ((err = surveyTables(ranges, planned)) != noErr)
        return err;
    fAudioTimeDone = fPlannedDuration = 0;
    // A video and a sound chunk for every frame planned.
    fIndexList.reserve(2 * size_t(fFramesDone));
    fFramesDone = 0;
    piece = 0;
    for (MjpegBlock* b : fFiles)
        if ((err = append(b, fTablesAt[piece++])) != noErr)
            return err;
    return finish();
}

SInt32 joinMjpeg::joinFiles(FSSpec const* output) {
    std::string path;
    SInt32 err = vardo::files::PathOfSpec(output, &path);
    return err != noErr ? err : joinFiles(path);
}

SInt32 joinMjpeg::joinFiles(std::string const& output) {
    fOutFile.reset();
    SInt32 err = callCallback(eCallbackStart, false);
    // The join goes into a locked work file beside the output (beside the file a link names)
    // with the mode the output has, or a new file's; it takes the output's place when whole,
    // and a killed join leaves a work file the next one removes.
    vardo::files::WorkFile work;
    if (err == noErr) {
        err = work.Create(output);
        if (err == noErr)
            err = joinInto(work.path());
    }
    if (fAudioFile && fAudioFile->IsOpen())
        fAudioFile->Close();
    if (fOutFile) {
        SInt32 closeErr = fOutFile->IsOpen() ? fOutFile->Close() : noErr;
        if (err == noErr)
            err = closeErr;
        fOutFile.reset();
    }
    if (work.active()) {
        if (err == noErr)
            err = work.Commit();
        else
            work.Discard();
    }
    std::vector<UInt8>().swap(fOutBuffer);
    fOutFill = 0;
    resetVariables();
    callCallback(eCallbackEnd, false);
    return err;
}
