/*
 * Writes a RIFF AVI file with one video and one audio stream, interleaved one chunk of each per
 * frame. WriteDMLAVIFile() checks the settings, reserves a zeroed header area, appends the frame
 * and sound chunks while recording them in fIndex, then writes the index and goes back to fill in
 * the sizes and headers. fIndex is the shared record from which the header totals are computed, so
 * the header area must be written last. AudioChunkRule decides how much sound accompanies a frame.
 */
#include "clipwright/src/OpenDMLAVIFile.h"

#include <cmath>
#include <cstring>
#include <new>

#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace clipwright {

namespace {

// Frame rate as an exact ratio: the NTSC-style rates are 1001-based, the rest are the fixed
// value itself.
void RateRatio(Fixed rate, SInt64* numerator, SInt64* denominator) {
    if (rate == kRate59_94) {
        *numerator = 60000;
        *denominator = 1001;
    } else if (rate == kRate14_985) {
        *numerator = 15000;
        *denominator = 1001;
    } else {
        *numerator = rate;
        *denominator = 65536;
    }
}

// a / b rounded to nearest, halves away from zero (a may be negative, b > 0).
SInt64 RoundDiv(SInt64 a, SInt64 b) {
    // Doubling both sides adds the half without fractions: 5 / 2 gives 12 / 4 = 3, and -5 / 2
    // gives -3.
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}

void PutFourCC(UInt8* p, const char* id) { std::memcpy(p, id, 4); }

void PutChunkHeader(UInt8* p, const char* id, UInt32 size) {
    PutFourCC(p, id);
    endian::WriteLE32(p + 4, size);
}

} // namespace

AudioChunkRule::AudioChunkRule(UInt32 sampleRate, UInt32 blockAlign, Fixed frameRate)
    : fRate(sampleRate), fBlockAlign(blockAlign) {
    RateRatio(frameRate, &fNumerator, &fDenominator);
}

// Computed from frame 0 each time, so rounding errors do not add up over a long movie.
SInt64 AudioChunkRule::SamplesBefore(SInt64 frame) const {
    return RoundDiv(SInt64(fRate) * frame * fDenominator, fNumerator);
}

// Taking the difference of two rounded totals leaves no gap or overlap between chunks. At 44100 Hz
// and 60000/1001 frames a second the totals are 0, 736, 1471 and 2207, so the first three frames
// get 736, 735 and 736 samples.
long AudioChunkRule::BytesForFrame(SInt64 frame) const {
    return long((SamplesBefore(frame + 1) - SamplesBefore(frame)) * fBlockAlign);
}

COpenDMLAVIFile::COpenDMLAVIFile(const COpenDMLAtom& settings, FrameSource* frames,
                                 AudioSource* audio)
    : fSettings(settings), fFrames(frames), fAudio(audio) {}

// Counts what was indexed, not what was planned, so the headers stay right when the export stops
// early.
long COpenDMLAVIFile::getVideoFrames() const {
    long n = 0;
    for (const AVIINDEXENTRY& e : fIndex)
        n += std::memcmp(e.ckid, "00dc", 4) == 0;
    return n;
}

long COpenDMLAVIFile::getVideoMaxBufferSize() const {
    long largest = 0;
    for (const AVIINDEXENTRY& e : fIndex)
        if (std::memcmp(e.ckid, "00dc", 4) == 0 && long(e.dwChunkLength) > largest)
            largest = long(e.dwChunkLength);
    return largest;
}

SInt64 COpenDMLAVIFile::getAudioTotalDataSize() const {
    SInt64 total = 0;
    for (const AVIINDEXENTRY& e : fIndex)
        if (std::memcmp(e.ckid, "01wb", 4) == 0)
            total += e.dwChunkLength;
    return total;
}

// Settings are outside input: anything that would divide by zero or overflow the header
// area is refused before a byte is written.
OSErr COpenDMLAVIFile::ReadSettings() {
    TemporalSettings tprl;
    Fixed width = 0, height = 0;
    UnsignedFixed ssrt = 0;
    SInt16 bits = 0, channels = 0;
    UInt8 junk = 0;
    UInt16 tableMarker = 0;
    // The first error stops the remaining reads and is the one returned.
    OSErr err = fSettings.getAVIH(&fMainHeader);
    if (!err) err = fSettings.getVStH(&fVideoHeader);
    if (!err) err = fSettings.getVStF(&fVideoFormat);
    if (!err) err = fSettings.getAStH(&fAudioHeader);
    if (!err) err = fSettings.getAStF(&fAudioFormat);
    if (!err) err = fSettings.gettprl(&tprl);
    if (!err) err = fSettings.getwdth(&width);
    if (!err) err = fSettings.gethegt(&height);
    if (!err) err = fSettings.getssrt(&ssrt);
    if (!err) err = fSettings.getssss(&bits);
    if (!err) err = fSettings.getsscc(&channels);
    if (!err) err = fSettings.getJUNK(&junk);
    if (!err) err = fSettings.getDHT(&tableMarker);
    if (err)
        return err;
    Handle text = NewHandle(64);
    if (!text)
        return memFullErr;
    long length = 0;
    err = fSettings.getISFT(&length, text);
    if (!err)
        fISFT.assign(*text, *text + length);
    DisposeHandle(text);
    if (err)
        return err;

    fReserve = junk ? 2048 : 384;
    // The text is padded to a multiple of four. 366 is where it begins in the header area laid out
    // by WriteHeaderArea(), so the two must change together.
    const long paddedText = (long(fISFT.size()) + 3) & ~3L;
    const long infoEnd = 366 + paddedText;
    // A JUNK chunk needs 8 more bytes for its own header. Without it, 13 characters pad to 16 and
    // end at 382, which fits in 384; 17 pad to 20, end at 386 and are refused.
    const bool headerFits = junk ? infoEnd + 8 <= fReserve : infoEnd <= fReserve;
    fFrameRate = tprl.frameRate;
    fSampleRate = ssrt >> 16;
    fBits = bits;
    fBlockAlign = UInt32(bits / 8 * channels);
    if (fFrameRate <= 0 || !headerFits || !IsAllowedFrameSize(width >> 16, height >> 16) ||
        !IsAllowedSound(bits, fSampleRate, channels) || fAudioFormat.nChannels == 0 ||
        (tableMarker != kDHTMarkerAPP2 && tableMarker != kDHTMarkerDHT))
        return paramErr;
    return noErr;
}

// The size field holds the unpadded length, while an odd chunk is followed by one zero byte: 5
// bytes of data take 8 + 5 + 1 = 14 in the file. The caller advances its offsets by the same sum.
OSErr COpenDMLAVIFile::writeMoviChunk(DataWriter& w, const char id[4], long size,
                                      const void* data) {
    UInt8 header[8];
    PutChunkHeader(header, id, UInt32(size));
    OSErr err = w.PutBytes(header, 8);
    if (!err && size > 0)
        err = w.PutBytes(data, size);
    if (!err && (size & 1)) {
        const UInt8 pad = 0;
        err = w.PutBytes(&pad, 1);
    }
    return err;
}

OSErr COpenDMLAVIFile::WriteDMLAVIFile(DataWriter& w, TimeValue start, TimeValue duration,
                                       const WriterProgress& progress, std::time_t exportTime) {
    // Drops entries of an earlier export, which would otherwise be counted in the new headers.
    fIndex.clear();
    if (!fFrames || start < 0 || duration < 0)
        return paramErr;
    const TimeScale S = fFrames->GetTimeScale();
    if (S <= 0)
        return paramErr;
    if (OSErr err = ReadSettings())
        return err;
    if (OSErr err = w.Open())
        return err;

    OSErr result = noErr;
    bool stoppedEarly = false;
    // Index and header buffers grow with the export: running out of memory for them is -108
    // like any other allocation here, and the writer is still closed.
    try {
    // Runs once; a break from it leads to the Close() below, so the writer is closed on errors
    // too.
    do {
        // The 12 extra bytes are the header of the movie list: its tag, a size patched at the end,
        // and its type. Chunks are appended right after them.
        std::vector<UInt8> reserve(size_t(fReserve) + 12, 0);
        PutChunkHeader(reserve.data() + fReserve, "LIST", 0);
        PutFourCC(reserve.data() + fReserve + 8, "movi");
        if ((result = w.SetCurrentOffset(0)) || (result = w.PutBytes(reserve.data(), long(reserve.size()))))
            break;

        SInt64 num = 0, den = 0;
        RateRatio(fFrameRate, &num, &den);
        // n = round(duration / S x F), f0 = round(start x F / S)
        SInt64 n = RoundDiv(SInt64(duration) * num, SInt64(S) * den);
        // A very short selection still yields one picture. With a duration of 0, n stays 0, the
        // loop is skipped and the file is finished without chunks.
        if (n < 1 && duration > 0)
            n = 1;
        const SInt64 f0 = RoundDiv(SInt64(start) * num, SInt64(S) * den);
        const AudioChunkRule audioRule(fSampleRate, fBlockAlign, fFrameRate);

        // G is the file size if the export ended now. The 20 bytes are the movie list's 12-byte
        // header and the 8-byte header of the index.
        SInt64 G = fReserve + 20;
        // Index offsets are counted from the "movi" type, so the first chunk lies at 4. At the end
        // the same counter is the size of the list.
        SInt64 o = 4;
        double threshold = 0.01;
        // The frame that starts at or before the exact time i / F (the source's frame times
        // are whole movie times here, so taking the time below is exact).
        auto frameTime = [&](SInt64 k) { return TimeValue(SInt64(S) * k * den / num); };
        const SInt64 ahead = fFrames->FramesAhead();
        SInt64 told = f0;  // frames announced to the source so far
        for (SInt64 i = f0; i < f0 + n; ++i) {
            // Announces a frame once, before it is fetched. With 3 frames ahead and f0 = 10, the
            // first pass announces 10 to 13 and the next one adds 14.
            for (; told < f0 + n && told <= i + ahead; ++told)
                fFrames->Ahead(frameTime(told));
            const TimeValue t = frameTime(i);
            Ptr frame = nullptr;
            long frameSize = 0;
            if ((result = fFrames->GetFrame(t, &frame, &frameSize)))
                break;
            if (!frame) {
                stoppedEarly = true;  // no more pictures: finish what was written
                break;
            }
            // Uses the absolute frame number, so the sound follows the same rounding as in the
            // whole movie even when the export starts later.
            const long A = audioRule.BytesForFrame(i);
            // The 48 bytes are two chunk headers of 8 and two index entries of 16. Testing before
            // writing means that a frame which would pass the limit is left out entirely, together
            // with its sound and index entries.
            G += frameSize + A + 48 + (frameSize & 1) + (A & 1);
            if (G > kMaxAVIFileSize) {
                DisposePtr(frame);
                stoppedEarly = true;
                break;
            }
            AVIINDEXENTRY video{{'0', '0', 'd', 'c'}, EndianU32_NtoL(0x10),
                                EndianU32_NtoL(UInt32(o)), EndianU32_NtoL(UInt32(frameSize))};
            result = writeMoviChunk(w, "00dc", frameSize, frame);
            DisposePtr(frame);
            if (result)
                break;
            fIndex.push_back(video);  // after the frame is freed: a failed growth leaks nothing
            o += 8 + frameSize + (frameSize & 1);

            try {
                fAudioBuffer.resize(size_t(A));
            } catch (const std::bad_alloc&) {
                result = memFullErr;
                break;
            }
            // Prepares silence, which is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones. It
            // is what gets written when there is no audio source.
            std::memset(fAudioBuffer.data(), fBits == 8 ? 0x80 : 0, size_t(A));
            if (fAudio && A > 0 && (result = fAudio->Read(fAudioBuffer.data(), A)))
                break;
            AVIINDEXENTRY audio{{'0', '1', 'w', 'b'}, 0, EndianU32_NtoL(UInt32(o)),
                                EndianU32_NtoL(UInt32(A))};
            fIndex.push_back(audio);
            if ((result = writeMoviChunk(w, "01wb", A, fAudioBuffer.data())))
                break;
            o += 8 + A + (A & 1);

            // q is the finished share of this export, mapped into the part after progress.base: a
            // base of 0.5 and q of 0.2 report 0.6. The threshold limits calls to about one per
            // percent, and a non-zero answer aborts the export.
            const double q = double(i - f0) / double(n);
            if (q > threshold && progress.proc) {
                const double value = progress.base + (1 - progress.base) * q;
                if ((result = progress.proc(progress.movie, 1, 12, X2Fix(value), progress.refcon)))
                    break;
                threshold += 0.01;
            }
        }
        if (result)
            break;

        // Finishing: movi size, index, headers.
        SInt64 end = 0;
        // Remembers the end of the chunks, because patching the list size moves the write position
        // and the index must follow the last chunk.
        w.GetCurrentOffset(&end);
        UInt8 word[4];
        endian::WriteLE32(word, UInt32(o));
        if ((result = w.SetCurrentOffset(fReserve + 4)) || (result = w.PutBytes(word, 4)) ||
            (result = w.SetCurrentOffset(end)))
            break;
        const UInt32 indexBytes = UInt32(fIndex.size() * sizeof(AVIINDEXENTRY));
        UInt8 header[8];
        PutChunkHeader(header, "idx1", indexBytes);
        if ((result = w.PutBytes(header, 8)) ||
            (result = w.PutBytes(fIndex.data(), long(indexBytes))))
            break;
        result = WriteHeaderArea(w, end + 8 + indexBytes, exportTime);
    } while (false);
    } catch (const std::bad_alloc&) {
        result = memFullErr;
    }

    // An earlier error takes precedence over one from closing.
    OSErr closed = w.Close();
    if (!result)
        result = closed;
    // The file is complete and indexed at this point; the error tells the caller that it holds
    // fewer frames than requested.
    if (!result && stoppedEarly)
        result = fsDataTooBigErr;
    return result;
}

OSErr COpenDMLAVIFile::WriteHeaderArea(DataWriter& w, SInt64 fileLength, std::time_t exportTime) {
    const UInt32 frames = UInt32(getVideoFrames());
    const UInt32 largest = UInt32(getVideoMaxBufferSize());
    const UInt32 audioSuggested = EndianU32_LtoN(fAudioHeader.dwSuggestedBufferSize);
    fMainHeader.dwTotalFrames = EndianU32_NtoL(frames);
    // An upper estimate: the largest frame times the frame rate, which Fix2Long rounds to a whole
    // number (59.94 counts as 60), plus the suggested audio buffer.
    fMainHeader.dwMaxBytesPerSec =
        EndianU32_NtoL(UInt32(largest * UInt32(Fix2Long(fFrameRate)) + audioSuggested));
    fMainHeader.dwSuggestedBufferSize = EndianU32_NtoL(largest + audioSuggested);
    fVideoHeader.dwLength = EndianU32_NtoL(frames);
    fVideoHeader.dwSuggestedBufferSize = EndianU32_NtoL(largest);
    // In samples, as the stream's rate counts them: a 16-bit or two-channel sample is more
    // than one byte a channel.
    fAudioHeader.dwLength = EndianU32_NtoL(UInt32(getAudioTotalDataSize() / fBlockAlign));

    // Exactly the reserved size, so writing it at offset 0 replaces the zeros and stops short of
    // the movie list's header.
    std::vector<UInt8> h(size_t(fReserve), 0);
    UInt8* p = h.data();
    PutChunkHeader(p, "RIFF", UInt32(fileLength - 8));
    PutFourCC(p + 8, "AVI ");
    // List sizes count from the type tag that follows them: 20 + 326 = 346, where the INFO list
    // begins. The stream lists work alike: 96 + 116 = 212 and 220 + 92 = 312. Changing the length
    // of a chunk means changing its enclosing lists and the offsets after it.
    PutChunkHeader(p + 12, "LIST", 326);
    PutFourCC(p + 20, "hdrl");
    PutChunkHeader(p + 24, "avih", 56);
    std::memcpy(p + 32, &fMainHeader, 56);
    PutChunkHeader(p + 88, "LIST", 116);
    PutFourCC(p + 96, "strl");
    PutChunkHeader(p + 100, "strh", 56);
    std::memcpy(p + 108, &fVideoHeader, 56);
    PutChunkHeader(p + 164, "strf", 40);
    std::memcpy(p + 172, &fVideoFormat, 40);
    PutChunkHeader(p + 212, "LIST", 92);
    PutFourCC(p + 220, "strl");
    PutChunkHeader(p + 224, "strh", 56);
    std::memcpy(p + 232, &fAudioHeader, 56);
    PutChunkHeader(p + 288, "strf", 16);
    std::memcpy(p + 296, &fAudioFormat, 16);
    PutChunkHeader(p + 312, "IDIT", 26);
    // asctime_r gives 24 characters, a newline and a terminating zero, which make up the 26 bytes.
    // If the time cannot be converted, the field stays zero.
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&exportTime, &local) && asctime_r(&local, text))
        std::memcpy(p + 320, text, 26);
    const long L = (long(fISFT.size()) + 3) & ~3L;
    PutChunkHeader(p + 346, "LIST", UInt32(L + 12));
    PutFourCC(p + 354, "INFO");
    PutChunkHeader(p + 358, "ISFT", UInt32(L));
    if (!fISFT.empty())
        std::memcpy(p + 366, fISFT.data(), fISFT.size());
    // The JUNK data starts at 374 + L and fills the rest of the 2048 bytes, so a reader skipping
    // it lands on the movie list. With L = 16 its size is 1658.
    if (fReserve == 2048)
        PutChunkHeader(p + 366 + L, "JUNK", UInt32(fReserve - (370 + L) - 4));
    if (OSErr err = w.SetCurrentOffset(0))
        return err;
    return w.PutBytes(h.data(), long(h.size()));
}

} // namespace clipwright
