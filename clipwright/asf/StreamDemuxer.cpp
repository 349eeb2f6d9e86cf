/*
 * Chooses a demultiplexer from the first three bytes of a file and implements the one for
 * elementary streams, where the payload is the file's own bytes. Open must come first, since it
 * makes the reader that the offset, search and payload calls go through. For MPEG-4 video the
 * bytes ahead of the first picture are codec data: the first request for them scans and caches
 * them, and later payload reads start behind them. Close drops both the reader and that cache.
 */
#include "clipwright/asf/StreamDemuxer.h"

#include "clipwright/asf/BitStreamReader.h"

#include "toolbox/MacErrors.h"

#include <cstring>
#include <new>

StreamDemuxer* StreamDemuxer::Create(ComponentInstance dataHandler, ASFMediaType type) {
    UInt8 head[3] = {};
    long got = 0;
    {
        // The probe has its own reader in its own scope, closed and destroyed before a
        // demultiplexer is built.
        DataReader reader(dataHandler, 32768);
        if (reader.Open())
            return nullptr;
        reader.GetBytes(head, 3, &got);
        reader.Close();
    }
    if (got < 3)
        return nullptr;
    const bool asf = head[0] == 0x30 && head[1] == 0x26 && head[2] == 0xB2;
    if (type == kASFMediaVideo) {
        if (head[0] == 0 && head[1] == 0 && head[2] == 1)
            return new (std::nothrow) ElementaryStreamDemuxer(kASFMediaVideo, kASFStreamMPEG4Video);
        if (asf)
            return new (std::nothrow) SystemStreamDemuxer(kASFMediaVideo);
    } else if (type == kASFMediaAudio) {
        // MPEG audio frames begin with a run of set bits; the first eight of them are what is
        // tested.
        if (head[0] == 0xFF)
            return new (std::nothrow) ElementaryStreamDemuxer(kASFMediaAudio, kASFStreamMPEGAudio);
        if (asf)
            return new (std::nothrow) SystemStreamDemuxer(kASFMediaAudio);
    }
    return nullptr;
}

ElementaryStreamDemuxer::~ElementaryStreamDemuxer() { Close(); }

OSErr ElementaryStreamDemuxer::Open(ComponentInstance dataHandler, int bufferSize) {
    fHeaderPending = true;
    fDataHandler = dataHandler;
    fReader = new (std::nothrow) DataReader(dataHandler, bufferSize);
    OSErr err = fReader ? fReader->Open() : OSErr(memFullErr);
    // A stream kind of zero is refused, and the cleanup below leaves fReader null, so later calls
    // act as on an unopened object.
    if (!err && fKind == 0)
        err = paramErr;
    if (err) {
        delete fReader;
        fReader = nullptr;
    }
    return err;
}

OSErr ElementaryStreamDemuxer::Close() {
    delete[] fVideoHeader;
    fVideoHeader = nullptr;
    fVideoHeaderLength = 0;
    if (!fReader)
        return noErr;
    OSErr err = fReader->Close();
    delete fReader;
    fReader = nullptr;
    return err;
}

const UInt8* ElementaryStreamDemuxer::GetAudioCodecSpecificData(unsigned short* length) {
    *length = 0;
    return nullptr;
}

OSErr ElementaryStreamDemuxer::ParseVideoHeader() {
    if (fType != kASFMediaVideo || fKind != kASFStreamMPEG4Video) {
        delete[] fVideoHeader;
        fVideoHeader = nullptr;
        fVideoHeaderLength = 0;
        return noErr;
    }
    if (fVideoHeader)
        return noErr;
    BitStreamReader bits(kASFMediaVideo, kASFStreamMPEG4Video);
    if (OSErr err = bits.Open(fDataHandler))
        return err;
    for (;;) {
        if (OSErr err = bits.SkipToStartCode())
            return err;
        unsigned long code = 0;
        if (OSErr err = bits.ReadBits(&code, nullptr, 8))
            return err;
        if (code == 0xB6)
            break;
    }
    // The count includes the start code just read, 00 00 01 B6. If that sits at bytes 36 to 39,
    // the count is 40 and the header is the 36 bytes before it.
    const UInt64 length = bits.ByteCount() - 4;
    bits.Close();
    if (length > 0x7FFFFFFF || length > 0xFFFF)
        return noErr;
    fVideoHeaderLength = UInt16(length);
    fVideoHeader = new (std::nothrow) UInt8[fVideoHeaderLength + 1]();
    if (!fVideoHeader) {
        fVideoHeaderLength = 0;
        return memFullErr;
    }
    // With neither a schedule record nor a completion routine the data handler reads
    // synchronously, so the bytes are in place on return.
    SInt64 zero = 0;
    OSErr err = OSErr(DataHScheduleData64(fDataHandler, reinterpret_cast<Ptr>(fVideoHeader), &zero,
                                          fVideoHeaderLength, 0, nullptr, nullptr));
    if (err) {
        delete[] fVideoHeader;
        fVideoHeader = nullptr;
        fVideoHeaderLength = 0;
    }
    return err;
}

const UInt8* ElementaryStreamDemuxer::GetVideoCodecSpecificData(unsigned short* length) {
    if (fHeaderPending) {
        // Cleared before parsing, so a scan that fails isn't repeated until the next Open; the
        // caller sees null and zero.
        fHeaderPending = false;
        ParseVideoHeader();
    }
    *length = fVideoHeaderLength;
    return fVideoHeader;
}

OSErr ElementaryStreamDemuxer::GetDataPayloadBytes(void* destination, int count, int* delivered) {
    *delivered = 0;
    if (!fReader)
        return eofErr;
    // The skip takes effect once GetVideoCodecSpecificData has set the length. With a 36-byte
    // header, a read at offset 0 starts at 36 instead, so codec data isn't delivered again as
    // payload.
    SInt64 offset = 0;
    fReader->GetCurrentOffset(&offset);
    if (fType == kASFMediaVideo && offset < fVideoHeaderLength)
        fReader->SetCurrentOffset(fVideoHeaderLength);
    long got = 0;
    OSErr err = fReader->GetBytes(destination, count, &got);
    *delivered = err ? 0 : int(got);
    return err;
}

OSErr ElementaryStreamDemuxer::GetCurrentOffset(long long* offset) {
    SInt64 o = 0;
    OSErr err = fReader ? fReader->GetCurrentOffset(&o) : OSErr(noErr);
    *offset = o;
    return err;
}

OSErr ElementaryStreamDemuxer::SetCurrentOffset(long long offset) {
    return fReader ? fReader->SetCurrentOffset(offset) : OSErr(eofErr);
}

OSErr ElementaryStreamDemuxer::SearchAndSkip(int byteValue, bool* found, long long* skipped) {
    SInt64 n = 0;
    OSErr err = fReader ? fReader->SearchAndSkip(UInt8(byteValue), found, &n) : OSErr(eofErr);
    *skipped = n;
    return err;
}
