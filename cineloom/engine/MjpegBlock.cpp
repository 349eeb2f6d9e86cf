/*
 * Reads the structure of a motion-JPEG AVI file into a table of chunk positions and sizes, and
 * decides whether the file can be joined. parseAVIFile walks the RIFF segments: parseAVIHeader
 * stores the stream headers, then parseMovieData fills fIndexArrays from the idx1 index, a scan of
 * the movi list, or the OpenDML indexes. These steps share the file mark, and one starts reading
 * where the last left it. Whatever its source, an entry's data starts at origin + offset + 4.
 * checkAVIFile uses the stored headers, frame count and time range, so it belongs after the parse.
 */
#include "cineloom/engine/MjpegBlock.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Tells a file whose structure or format does not fit from one that could not be read: read and
// seek failures keep their own codes, and an indexed chunk that runs past the end of the file
// gives eofErr.
constexpr SInt32 kNotMjpegAVI = 1000;

UInt32 word(UInt8 const* p) { return endian::ReadLE32(p); }

// The stream number is part of the code, so only stream 00 counts as video; the index readers
// likewise take audio only as 01wb.
bool isVideoCode(UInt32 code) { return code == RIFFCode("00dc") || code == RIFFCode("00db"); }

} // namespace

MjpegBlock::MjpegBlock(std::string const& path) : COMMONFILE(path) {}
MjpegBlock::MjpegBlock(FSSpec const* file) : COMMONFILE(file) {}
MjpegBlock::MjpegBlock(FSRef const* file) : COMMONFILE(file) {}

MjpegBlock::~MjpegBlock() = default;

// An end of 0 stands for the end of the file, so it may come with any start. The negated
// comparisons also refuse NaN, which would pass a plain "start < 0". On paramErr the earlier range
// stays in place.
SInt32 MjpegBlock::SetTime(double start, double end) {
    if (!(start >= 0) || !(end >= 0) || (end != 0 && end < start) || (end == start && end != 0))
        return paramErr;
    fStartTime = start;
    fEndTime = end;
    return noErr;
}

// Takes the times in units of 1/timeScale second: with a scale of 600, 300 to 900 becomes 0.5 to
// 1.5 seconds. The order of start and end is left to the other form.
SInt32 MjpegBlock::SetTime(long timeScale, long start, long end) {
    if (timeScale <= 0 || start < 0 || end < 0)
        return paramErr;
    return SetTime(double(start) / double(timeScale), double(end) / double(timeScale));
}

// The byte count is dropped, so callers learn of a short read from Read's result alone.
SInt32 MjpegBlock::readExact(void* buffer, UInt64 length) {
    UInt64 got = 0;
    return Read(buffer, length, &got);
}

UInt64 MjpegBlock::tell() {
    SInt64 p = 0;
    GetPosition(&p);
    return UInt64(p);
}

// Every indexed chunk takes at least 8 bytes of the file, so a table larger than that can
// only come from an index that lists chunks twice or lies about its counts.
bool MjpegBlock::inFile(UInt64 origin, UInt32 offset, UInt32 size) const {
    // The offset counts from 4 bytes before the chunk's header, relative to origin, hence the 4
    // added to reach the data. The sum can wrap for a huge origin, which the first comparison
    // catches; the size is compared with the room left, because adding it to data could wrap too.
    UInt64 data = origin + UInt64(offset) + 4;
    return data >= origin && data <= fFileSize && size <= fFileSize - data;
}

// Counts entries over the whole parse, not per index, and must be asked before memory is reserved
// for them. A file of 800 bytes may hold 101 entries in all; the min keeps the subtraction from
// going below zero.
bool MjpegBlock::addEntries(UInt64 count) {
    if (count > fFileSize / 8 + 1 - std::min(fEntryCount, fFileSize / 8 + 1))
        return false;
    fEntryCount += count;
    return true;
}

SInt32 MjpegBlock::parseAVIFile() {
    // A second call costs nothing and keeps the tables, which would otherwise get the same chunks
    // appended again.
    if (fParsed)
        return noErr;
    SInt32 err = OpenForBufferedRead(kParseBufferSize);
    if (err != noErr)
        return err;
    SInt64 fileSize = 0;
    if ((err = Position(0, eFromLEOF)) == noErr && (err = GetPosition(&fileSize)) == noErr)
        err = Position(0);
    fFileSize = UInt64(fileSize);
    fEntryCount = 0;
    UInt64 position = 0;
    // Each turn handles one RIFF segment: the first is the AVI form, later ones are AVIX
    // extensions of a large file.
    while (err == noErr && position < fFileSize) {
        UInt64 dataStart = 0;
        UInt32 riffSize = 0;
        if ((err = parseAVIHeader(&dataStart, &riffSize)) != noErr)
            break;
        if ((err = parseMovieData(fileSize, dataStart, riffSize)) != noErr)
            break;
        // The super index already led to the chunks of all segments, so there is nothing to gather
        // from the later ones.
        if (fHasSuperIndex)
            break;
        position = tell();
    }
    if (err == noErr)
        fParsed = 1;
    // Runs after success and failure alike once the file is open; a parse error takes precedence
    // over a close error.
    SInt32 closeErr = Close();
    return err != noErr ? err : closeErr;
}

// Expects the mark at the start of a RIFF segment. On the usual way out it leaves the mark on the
// LIST header of the movi list, where parseMovieData begins. dataStart is the origin for the chunk
// offsets: 4 bytes into the segment, unless a plain AVI replaces it below.
SInt32 MjpegBlock::parseAVIHeader(UInt64* dataStart, UInt32* riffSize) {
    *dataStart = tell() + 4;
    UInt8 h[12];
    SInt32 err;
    if ((err = readExact(h, 12)) != noErr)
        return err;
    UInt32 form = word(h + 8);
    if (form != RIFFCode("AVI ") && form != RIFFCode("AVIX"))
        return kNotMjpegAVI;
    *riffSize = word(h + 4);
    // An extension segment repeats no stream headers: its movi list is expected right after these
    // 12 bytes.
    if (form == RIFFCode("AVIX"))
        return noErr;
    if ((err = readExact(h, 12)) != noErr)
        return err;
    if (word(h) != RIFFCode("LIST") || word(h + 8) != RIFFCode("hdrl"))
        return kNotMjpegAVI;
    if ((err = readExact(h, 8)) != noErr)
        return err;
    if (word(h) != RIFFCode("avih"))
        return noErr;
    if (word(h + 4) != 56)
        return kNotMjpegAVI;
    if ((err = readExact(&fMainHeader, 56)) != noErr)
        return err;

    bool haveVideo = false, haveAudio = false;
    // Walks the chunks up to the movi list. A list of a type not handled here is entered rather
    // than skipped, so its inner chunks are met as if they stood at this level.
    for (;;) {
        if ((err = readExact(h, 12)) != noErr)
            return err;
        UInt32 code = word(h), size = word(h + 4), type = word(h + 8);
        if (code != RIFFCode("LIST")) {
            // Four bytes of the chunk's data were already read as the type, so they come off the
            // distance.
            if ((err = skip(SInt64(size) - 4)) != noErr)
                return err;
            continue;
        }
        bool moviFound = false;
        UInt64 moviData = 0;
        if (type == RIFFCode("odml")) {
            fOpenDML = 1;
        } else if (type == RIFFCode("strl")) {
            UInt32 lastType = 0;
            bool secondStream = false;
            UInt64 listStart = tell();
            UInt64 consumed = 0;
            // A list's size includes its 4-byte type, which has been read already.
            UInt64 content = size > 4 ? size - 4 : 0;
            while (consumed < content) {
                UInt8 sub[8];
                // Seeks from the list's start each time, so it does not matter how much of the
                // previous chunk was read.
                if ((err = Position(SInt64(listStart + consumed))) != noErr ||
                    (err = readExact(sub, 8)) != noErr)
                    return err;
                UInt32 subCode = word(sub), subSize = word(sub + 4);
                if (subCode == RIFFCode("strh")) {
                    MiniAVIStreamHeader s;
                    // A header shorter than the record leaves the rest zero instead of stale stack
                    // bytes.
                    ZeroRecord(s);
                    if ((err = readExact(&s, std::min<UInt32>(subSize, 56))) != noErr)
                        return err;
                    lastType = LE(s.fccType);
                    if (lastType == RIFFCode("vids")) {
                        // The first stream of each kind keeps its header; a second one of the same
                        // kind ends the header walk.
                        secondStream = haveVideo;
                        if (!haveVideo)
                            fVideoStreamHeader = s;
                        haveVideo = true;
                    } else if (lastType == RIFFCode("auds")) {
                        secondStream = haveAudio;
                        if (!haveAudio)
                            fAudioStreamHeader = s;
                        haveAudio = true;
                    }
                    if (secondStream)
                        return noErr;
                } else if (subCode == RIFFCode("strf")) {
                    // A format chunk carries no type of its own; it belongs to the stream header
                    // read before it in the same list.
                    if (lastType == RIFFCode("vids")) {
                        ZeroRecord(fBitmapInfo);
                        err = readExact(&fBitmapInfo, std::min<UInt32>(subSize, 40));
                    } else if (lastType == RIFFCode("auds")) {
                        ZeroRecord(fPCMFormat);
                        err = readExact(&fPCMFormat, std::min<UInt32>(subSize, 16));
                    }
                    if (err != noErr)
                        return err;
                } else if (subCode == RIFFCode("indx")) {
                    if ((err = parseSuperIndex(subSize)) != noErr)
                        return err;
                }
                consumed += 8 + UInt64(subSize);
            }
            if ((err = Position(SInt64(listStart + consumed))) != noErr)
                return err;
        } else if (type == RIFFCode("movi")) {
            moviData = tell();
            // Steps back over the list header, since the scan in parseMoviList reads the list's
            // size from it.
            if ((err = skip(-12)) != noErr)
                return err;
            moviFound = true;
        }
        if (haveVideo && haveAudio && moviFound) {
            // In a plain AVI, idx1 offsets count from the "movi" type itself, and moviData lies 4
            // bytes past that. A header at offset 4 is therefore at moviData, and its data at
            // moviData + 4 + 4.
            if (!fOpenDML)
                *dataStart = moviData;
            return noErr;
        }
        // Both stream headers have to come before the movi list, so a file with only one of the
        // two streams ends here.
        if (moviFound)
            return kNotMjpegAVI;
    }
}

// Collects the file positions of a stream's chunk indexes; the indexes themselves are read later
// by parseIXIndex. A chunk of 56 bytes has room for (56 - 24) / 16 = 2 entries, and a larger count
// is refused.
SInt32 MjpegBlock::parseSuperIndex(UInt32 chunkSize) {
    fHasSuperIndex = 1;
    UInt8 h[24];
    SInt32 err;
    if ((err = readExact(h, 24)) != noErr)
        return err;
    UInt32 inUse = word(h + 4), id = word(h + 8);
    // Each entry takes 16 bytes of the chunk after its 24-byte head.
    if (chunkSize < 24 || inUse > (chunkSize - 24) / 16)
        return kNotMjpegAVI;
    std::vector<UInt64>& list = isVideoCode(id) ? fVideoSuperIndex : fAudioSuperIndex;
    for (UInt32 i = 0; i < inUse; ++i) {
        UInt8 e[16];
        if ((err = readExact(e, 16)) != noErr)
            return err;
        // Just the 64-bit position is kept; the entry's other 8 bytes are not needed, as each
        // index states its own size.
        list.push_back(endian::ReadLE64(e));
    }
    return noErr;
}

// Fills the table for one segment, then moves the mark to the next AVIX segment or to the end of
// the file.
SInt32 MjpegBlock::parseMovieData(SInt64 fileSize, UInt64 dataStart, UInt32 riffSize) {
    if (fHasSuperIndex)
        return parseIXIndex();
    SInt32 err;
    UInt64 remembered = tell();
    UInt8 found = 0;
    if (!fOpenDML && (err = hasIdx1(riffSize, &found)) != noErr)
        return err;
    if (found) {
        // hasIdx1 left the mark on the index header. When it found none it has wandered off, so
        // the scan first goes back to the movi list.
        err = parseIdx1(dataStart);
    } else if ((err = Position(SInt64(remembered))) == noErr) {
        err = parseMoviList(dataStart);
    }
    if (err != noErr)
        return err;
    while (tell() < UInt64(fileSize)) {
        UInt8 h[12];
        if ((err = readExact(h, 12)) != noErr)
            return err;
        // Steps back so that parseAVIHeader reads this segment's header again from its start.
        if (word(h + 8) == RIFFCode("AVIX"))
            return skip(-12);
        if ((err = skip(SInt64(word(h + 4)) - 4)) != noErr)
            return err;
    }
    return noErr;
}

// Hops from chunk to chunk, the movi list being one hop, until idx1 turns up or the segment's size
// is reached. When found is set, the final step back puts the mark on the index header; otherwise
// the mark means nothing and the caller restores its own.
SInt32 MjpegBlock::hasIdx1(UInt32 riffSize, UInt8* found) {
    *found = 0;
    SInt32 err = noErr;
    for (UInt64 p = tell(); p < riffSize && p < 0x100000000ULL; p = tell()) {
        UInt8 h[8];
        // A walk that runs off a short file has met no index; the chunk scan decides.
        if (readExact(h, 8) != noErr)
            break;
        if (word(h) == RIFFCode("idx1")) {
            *found = 1;
            break;
        }
        if ((err = skip(SInt64(word(h + 4)))) != noErr)
            return err;
    }
    return skip(-8);
}

// Copies the entries into one block, split by stream, in file order. A code other than the video
// and 01wb ones refuses the whole file, as the table has no place for it.
SInt32 MjpegBlock::parseIdx1(UInt64 origin) {
    UInt8 h[8];
    SInt32 err;
    if ((err = readExact(h, 8)) != noErr)
        return err;
    UInt32 size = word(h + 4);
    UInt32 n = size / 16;
    // Comes before the reserve, so a false size cannot ask for a huge allocation.
    if (!addEntries(n))
        return kNotMjpegAVI;
    AVIINDEXENTRYARRAY block;
    block.videoOrigin = block.audioOrigin = origin;
    block.videoEntries.reserve(n);
    AVIINDEXENTRY chunk[512];
    for (UInt32 done = 0; done < n;) {
        UInt32 batch = std::min<UInt32>(n - done, 512);
        if ((err = readExact(chunk, UInt64(batch) * 16)) != noErr)
            return err;
        for (UInt32 i = 0; i < batch; ++i) {
            UInt32 code = LE(chunk[i].ckid);
            if ((code == RIFFCode("01wb") || isVideoCode(code)) &&
                !inFile(origin, LE(chunk[i].dwChunkOffset), LE(chunk[i].dwChunkLength)))
                return eofErr;
            if (code == RIFFCode("01wb")) {
                block.audioEntries.push_back(chunk[i]);
            } else if (isVideoCode(code)) {
                block.videoEntries.push_back(chunk[i]);
                ++fVideoFrameCount;
            } else {
                return kNotMjpegAVI;
            }
        }
        done += batch;
    }
    fIndexArrays.push_back(std::move(block));
    // Passes any tail too short for an entry: a size of 1000 gives 62 entries and leaves 8 bytes.
    return skip(size % 16);
}

// Builds the entries from the chunk headers themselves when there is no idx1 to use. Chunks of
// other codes are passed over whole.
SInt32 MjpegBlock::parseMoviList(UInt64 origin) {
    UInt8 h[12];
    SInt32 err;
    if ((err = readExact(h, 12)) != noErr)
        return err;
    UInt64 listSize = word(h + 4);
    AVIINDEXENTRYARRAY block;
    block.videoOrigin = block.audioOrigin = origin;
    // Starts at 4 because the list's size counts its type, which is part of the 12 bytes just
    // read.
    for (UInt64 consumed = 4; consumed < listSize;) {
        UInt64 at = tell();
        if ((err = readExact(h, 8)) != noErr)
            return err;
        UInt32 code = word(h), size = word(h + 4);
        bool video = isVideoCode(code);
        if (video || code == RIFFCode("01wb")) {
            if (!addEntries(1))
                return kNotMjpegAVI;
            if (at + 8 > fFileSize || size > fFileSize - (at + 8))
                return eofErr;
            AVIINDEXENTRY e;
            std::memcpy(&e.ckid, h, 4);
            SetLE(e.dwFlags, UInt32(0));
            // Matches the position rule: with the origin at 2048 and a chunk header at 2048, the
            // offset is 4 and the data is found at 2048 + 4 + 4 = 2056, just past the 8-byte
            // header.
            SetLE(e.dwChunkOffset, UInt32(at + 4 - origin));
            SetLE(e.dwChunkLength, size);
            if (video) {
                block.videoEntries.push_back(e);
                ++fVideoFrameCount;
            } else {
                block.audioEntries.push_back(e);
            }
        }
        // RIFF pads odd chunks to an even length without counting the pad byte: a size of 1001
        // moves on by 1002, and the stored length stays 1001.
        UInt64 rounded = UInt64(size) + (size & 1);
        if ((err = skip(SInt64(rounded))) != noErr)
            return err;
        consumed += rounded + 8;
    }
    fIndexArrays.push_back(std::move(block));
    return noErr;
}

// Video has to go first: each video index appends a block, and audio index k then joins block k.
SInt32 MjpegBlock::parseIXIndex() {
    SInt32 err;
    for (size_t k = 0; k < fVideoSuperIndex.size(); ++k)
        if ((err = parseOneIX(fVideoSuperIndex[k], true, k)) != noErr)
            return err;
    for (size_t k = 0; k < fAudioSuperIndex.size(); ++k)
        if ((err = parseOneIX(fAudioSuperIndex[k], false, k)) != noErr)
            return err;
    return noErr;
}

// Reads one stream's chunk index: an 8-byte chunk header, a 24-byte head with the entry count,
// chunk code and 64-bit base, then 8 bytes per entry.
SInt32 MjpegBlock::parseOneIX(UInt64 position, bool video, size_t k) {
    UInt8 h[32];
    if (position >= fFileSize)
        return eofErr;
    SInt32 err;
    if ((err = Position(SInt64(position))) != noErr || (err = readExact(h, 32)) != noErr)
        return err;
    UInt32 chunkSize = word(h + 4);
    UInt32 inUse = word(h + 12);
    UInt32 id = word(h + 16);
    if (video ? !isVideoCode(id) : id != RIFFCode("01wb"))
        return kNotMjpegAVI;
    if (chunkSize < 24 || inUse > (chunkSize - 24) / 8 || !addEntries(inUse))
        return kNotMjpegAVI;
    UInt64 base = endian::ReadLE64(h + 20);
    std::vector<AVIINDEXENTRY> entries;
    entries.reserve(inUse);
    UInt8 raw[4096];
    for (UInt32 done = 0; done < inUse;) {
        UInt32 batch = std::min<UInt32>(inUse - done, sizeof raw / 8);
        if ((err = readExact(raw, UInt64(batch) * 8)) != noErr)
            return err;
        for (UInt32 i = 0; i < batch; ++i) {
            AVIINDEXENTRY e;
            std::memcpy(&e.ckid, h + 16, 4);
            SetLE(e.dwFlags, UInt32(0));
            // These offsets point at the data, not the header, so 4 comes off to suit the common
            // rule: base 5000 and offset 108 give 5000 + 104 + 4 = 5108. The length is stored with
            // bit 31 still in it, so users of the table must mask it.
            SetLE(e.dwChunkOffset, UInt32(word(raw + 8 * i) - 4));
            std::memcpy(&e.dwChunkLength, raw + 8 * i + 4, 4);
            // Bit 31 of a size marks a frame that is not a key frame; it is no length.
            if (!inFile(base, LE(e.dwChunkOffset), LE(e.dwChunkLength) & 0x7FFFFFFF))
                return eofErr;
            entries.push_back(e);
        }
        done += batch;
    }
    if (video) {
        AVIINDEXENTRYARRAY block;
        block.videoOrigin = base;
        block.videoEntries = std::move(entries);
        fVideoFrameCount += inUse;
        fIndexArrays.push_back(std::move(block));
        return noErr;
    }
    // More audio indexes than video ones: the extra block has no video entries, and its video
    // origin is set to a value that is no file position. As k rises by one, a single new block is
    // enough to make index k valid.
    if (k >= fIndexArrays.size()) {
        AVIINDEXENTRYARRAY block;
        block.videoOrigin = ~UInt64(0);
        fIndexArrays.push_back(std::move(block));
    }
    fIndexArrays[k].audioOrigin = base;
    fIndexArrays[k].audioEntries = std::move(entries);
    return noErr;
}

// Works from the file alone, without the table, and needs the file open, since parseAVIFile closes
// it. On success the mark is also left at the returned position; with no movi list, the walk ends
// with the error of the read or seek that fails.
SInt32 MjpegBlock::seekToFirstChunkInMoviList(UInt64& position) {
    SInt32 err = Position(12);
    while (err == noErr) {
        UInt8 h[8];
        if ((err = readExact(h, 8)) != noErr)
            break;
        SInt64 size = word(h + 4);
        if (word(h) == RIFFCode("LIST")) {
            UInt8 type[4];
            if ((err = readExact(type, 4)) != noErr)
                break;
            size -= 4;
            if (word(type) == RIFFCode("movi")) {
                position = tell();
                return noErr;
            }
        }
        err = skip(size);
    }
    return err;
}

// Frees the chunk table but keeps the headers, frame count and fParsed, so parseAVIFile will not
// build the table again on this object.
void MjpegBlock::clearIndex() {
    for (auto& block : fIndexArrays) {
        block.videoEntries.clear();
        block.audioEntries.clear();
    }
    fIndexArrays.clear();
}

bool MjpegBlock::checkMainAVIHeader(MainAVIHeader const* h) { return LE(h->dwStreams) == 2; }

bool MjpegBlock::checkVideoAVIStreamHeader(MiniAVIStreamHeader const* h) {
    UInt32 handler = LE(h->fccHandler);
    return LE(h->fccType) == RIFFCode("vids") &&
           (handler == RIFFCode("mjpg") || handler == RIFFCode("MJPG") || handler == RIFFCode("mjpx"));
}

bool MjpegBlock::checkBITMAPINFOHEADER(tagBITMAPINFOHEADER const* f) {
    return LE(f->biPlanes) == 1 && LE(f->biBitCount) == 24 && LE(f->biCompression) == RIFFCode("MJPG");
}

bool MjpegBlock::checkAudioAVIStreamHeader(MiniAVIStreamHeader const* h) {
    return LE(h->fccType) == RIFFCode("auds");
}

// Accepts plain PCM whose derived fields agree with each other: 48000 Hz, 16 bits and 2 channels
// need a block of 4 bytes and 192000 bytes per second.
bool MjpegBlock::checkPCMWAVEFORMAT(pcmwaveformat_tag const* f) {
    UInt32 channels = LE(f->nChannels), rate = LE(f->nSamplesPerSec), bits = LE(f->wBitsPerSample);
    return LE(f->wFormatTag) == 1 && (channels == 1 || channels == 2) && rate >= 8000 && rate <= 48000 &&
           (bits == 8 || bits == 16) && LE(f->nBlockAlign) == (bits / 8) * channels &&
           LE(f->nAvgBytesPerSec) == (rate * bits / 8) * channels;
}

// Two streams are required even with videoOnly, which waives just the checks of the audio format.
// This may also change fEndTime, so the range should be set before the call.
SInt32 MjpegBlock::checkAVIFile(bool videoOnly) {
    if (!checkMainAVIHeader(&fMainHeader) || !checkVideoAVIStreamHeader(&fVideoStreamHeader) ||
        !checkBITMAPINFOHEADER(&fBitmapInfo))
        return kNotMjpegAVI;
    if (!videoOnly && (!checkAudioAVIStreamHeader(&fAudioStreamHeader) || !checkPCMWAVEFORMAT(&fPCMFormat)))
        return kNotMjpegAVI;
    double fps = getActualVideoFramesPerSecond();
    // No frame rate follows from a zero scale: such a file cannot be timed, so it is refused.
    if (!(fps > 0) || !std::isfinite(fps))
        return kNotMjpegAVI;
    // With 300 frames at 30 fps the duration is 10 seconds: a start of 10 is refused, and an end
    // of 12 becomes 0, the end of the file. A file without frames lasts 0 seconds, so even a start
    // of 0 is refused.
    double duration = fVideoFrameCount * (1.0 / fps);
    if (fStartTime > duration || std::fabs(fStartTime - duration) < DBL_EPSILON)
        return paramErr;
    if (fEndTime > duration || std::fabs(fEndTime - duration) < DBL_EPSILON)
        fEndTime = 0;
    return noErr;
}

// The main header holds the frame time in whole microseconds, too coarse for rates such as
// 60000/1001, whose 16683.33 is stored as 16683. Known values map to the exact rate; others use
// the video stream's rate over scale, with 0 for a zero scale.
double MjpegBlock::getActualVideoFramesPerSecond() const {
    switch (LE(fMainHeader.dwMicroSecPerFrame)) {
    case 16683: return 59.94005994005994;
    case 33333: return 30;
    case 66666: return 15;
    case 66733: return 14.985014985014985;
    case 80000: return 12.5;
    default: break;
    }
    UInt32 scale = LE(fVideoStreamHeader.dwScale);
    return scale == 0 ? 0.0 : double(LE(fVideoStreamHeader.dwRate)) / double(scale);
}

// Gives the rate rounded up to a whole number, in line with the table: 12.5 becomes 13, and 30000
// / 1001 is 29 with a remainder, so 30. A zero scale gives 0.
UInt32 MjpegBlock::getMaxVideoFramesPerSecond(UInt32 rate, UInt32 scale, UInt32 microSecPerFrame) {
    switch (microSecPerFrame) {
    case 16683: return 60;
    case 33333: return 30;
    case 66666:
    case 66733: return 15;
    case 80000: return 13;
    default: break;
    }
    if (scale == 0)
        return 0;
    return rate / scale + (rate % scale != 0 ? 1 : 0);
}
