/*
 * Hands out bits, bytes and start codes from the payload bytes of a demuxer that Open creates and
 * Close deletes. ReadBits, ReadBytes and SkipToStartCode fetch through the virtual
 * GetDataPayloadBytes and SkipToNextZero, which lets BitsWithHeaderReader feed its codec
 * configuration to the same parsing code before the payload. Bits come from one cached byte, and
 * fBitPosition tells how many of its bits are used up. Open has to come first, since reads without
 * a demuxer deliver nothing.
 */
#include "clipwright/asf/BitStreamReader.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>

BitStreamReader::~BitStreamReader() { BitStreamReader::Close(); }

OSErr BitStreamReader::Open(ComponentInstance dataHandler) {
    fDemuxer = StreamDemuxer::Create(dataHandler, fMediaType);
    if (!fDemuxer)
        return paramErr;
    // 8 marks the cached byte as used up, so the first ReadBits fetches a fresh one.
    fBitPosition = 8;
    fByteCount = 0;
    return fDemuxer->Open(dataHandler, 65536);
}

OSErr BitStreamReader::Close() {
    if (!fDemuxer)
        return noErr;
    OSErr err = fDemuxer->Close();
    delete fDemuxer;
    fDemuxer = nullptr;
    return err;
}

OSErr BitStreamReader::GetDataPayloadBytes(void* destination, int count, int* got) {
    *got = 0;
    if (!fDemuxer)
        return eofErr;
    OSErr err = fDemuxer->GetDataPayloadBytes(destination, count, got);
    if ((err == noErr || err == eofErr) && *got > 0)
        fByteCount += UInt64(*got);
    return err;
}

OSErr BitStreamReader::SkipToNextZero(bool* found) {
    *found = false;
    if (!fDemuxer)
        return eofErr;
    long long skipped = 0;
    OSErr err = fDemuxer->SearchAndSkip(0, found, &skipped);
    if (err == noErr || err == eofErr)
        fByteCount += UInt64(skipped);
    return err;
}

OSErr BitStreamReader::ReadBits(unsigned long* value, int* got, int count) {
    *value = 0;
    int done = 0;
    count = std::min(count, 32);
    while (done < count) {
        if (fBitPosition == 8) {
            int n = 0;
            OSErr err = GetDataPayloadBytes(&fCurrentByte, 1, &n);
            if (err && err != eofErr)
                return err;
            if (n == 0)
                break;
            fBitPosition = 0;
        }
        // Takes what the request still needs or what the byte still holds, whichever is less.
        // Twelve bits from AB CD take 8 bits (AB), then 4 with a shift of 4 (C), giving ABC and
        // leaving fBitPosition at 4.
        const int take = std::min(count - done, 8 - fBitPosition);
        const unsigned bits = (fCurrentByte >> (8 - fBitPosition - take)) & ((1u << take) - 1);
        *value = (*value << take) | bits;
        fBitPosition += take;
        done += take;
    }
    // With got the caller sees a short count itself, so running out of data is no error here.
    if (got) {
        *got = done;
        return noErr;
    }
    return done < count ? OSErr(eofErr) : OSErr(noErr);
}

OSErr BitStreamReader::ReadBytes(unsigned char* destination, int* got, int count) {
    int n = 0;
    OSErr err = GetDataPayloadBytes(destination, count, &n);
    if (err && err != eofErr)
        return err;
    if (got) {
        *got = n;
        return noErr;
    }
    return n < count ? OSErr(eofErr) : OSErr(noErr);
}

// Counts zeros up to two, so a longer run such as 00 00 00 01 matches as well. In 00 00 05 00 00
// 01 B6 the 05 resets the count, and the next read gives B6. Running out of data also returns
// noErr, so the caller notices the end at its next read.
OSErr BitStreamReader::SkipToStartCode() {
    fBitPosition = 8;
    int state = 0;  // zeros seen
    for (;;) {
        UInt8 b = 0;
        int n = 0;
        OSErr err = GetDataPayloadBytes(&b, 1, &n);
        if (err && err != eofErr)
            return err;
        if (n == 0)
            return noErr;
        if (state >= 2 && b == 1)
            return noErr;
        if (b == 0) {
            state = std::min(state + 1, 2);
            continue;
        }
        state = 0;
        // SkipToNextZero stops on the zero, so the loop still reads and counts it.
        bool found = false;
        err = SkipToNextZero(&found);
        if (err && err != eofErr)
            return err;
        if (!found)
            return noErr;
    }
}

long long BitStreamReader::GetByteOffset() {
    long long offset = 0;
    if (fDemuxer)
        fDemuxer->GetCurrentOffset(&offset);
    return offset;
}

OSErr BitsWithHeaderReader::Open(ComponentInstance dataHandler) {
    if (OSErr err = BitStreamReader::Open(dataHandler))
        return err;
    unsigned short n = 0;
    fHeader = nullptr;
    fHeaderLeft = 0;
    fCode = 0;
    if (fMediaType == kASFMediaVideo) {
        fHeader = fDemuxer->GetVideoCodecSpecificData(&n);
        static const UInt8 vos[4] = {0, 0, 1, 0xB0};
        fCode = (n >= 4 && fHeader && std::memcmp(fHeader, vos, 4) == 0) ? 'M4S2' : 'MP4S';
    } else if (fMediaType == kASFMediaAudio) {
        fHeader = fDemuxer->GetAudioCodecSpecificData(&n);
    }
    fHeaderLeft = fHeader ? n : 0;
    return noErr;
}

OSErr BitsWithHeaderReader::Close() {
    fHeader = nullptr;
    fHeaderLeft = 0;
    return BitStreamReader::Close();
}

// A read stops short where the configuration ends: with 3 bytes left, asking for 8 gives 3 and
// noErr. These bytes bypass the base class and so stay out of ByteCount.
OSErr BitsWithHeaderReader::GetDataPayloadBytes(void* destination, int count, int* got) {
    if (fHeaderLeft > 0) {
        const int n = std::min<int>(count, fHeaderLeft);
        if (destination)
            std::memcpy(destination, fHeader, size_t(n));
        fHeader += n;
        fHeaderLeft -= n;
        *got = n;
        return noErr;
    }
    return BitStreamReader::GetDataPayloadBytes(destination, count, got);
}

OSErr BitsWithHeaderReader::SkipToNextZero(bool* found) {
    if (fHeaderLeft > 0) {
        const void* hit = std::memchr(fHeader, 0, size_t(fHeaderLeft));
        *found = hit != nullptr;
        if (hit) {
            const int at = int(static_cast<const UInt8*>(hit) - fHeader);
            fHeader += at;
            fHeaderLeft -= at;
        }
        return noErr;
    }
    return BitStreamReader::SkipToNextZero(found);
}
