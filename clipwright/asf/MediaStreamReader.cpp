/*
 * Reads media samples by looking up their sample references and fetching the referenced bytes
 * through a demuxer into a caller's Handle, with the codec configuration in front on request. Open
 * picks a buffer size if given 0, creates the demuxer and builds that header; the reads depend on
 * this, and Close releases it. SampleReference turns a time into an offset and size, and both
 * time-based readers end in the offset-based ReadSample. AudioMediaStreamReader adds the choice
 * and opening of a decoder that fits the stream.
 */
#include "clipwright/asf/MediaStreamReader.h"

#include "clipwright/wv/AudioDec.h"
#include "clipwright/G726/G726Dec.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/G726/Layer2dec.h"
#include "clipwright/wv/WaveFormatEx.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstdio>
#include <cstring>
#include <new>

MediaStreamReader::~MediaStreamReader() { Close(); }

OSErr MediaStreamReader::Open(Media media, int bufferSize) {
    fMedia = media;
    if (bufferSize == 0)
        if (OSErr err = CalcBufferSize(&bufferSize))
            return err;
    ComponentInstance handler = GetMediaDataHandler(media, 1);
    fDemuxer = handler ? StreamDemuxer::Create(handler, fType) : nullptr;
    if (!fDemuxer)
        return paramErr;
    if (OSErr err = fDemuxer->Open(handler, bufferSize))
        return err;
    return MakeHeader();
}

OSErr MediaStreamReader::Close() {
    delete[] fHeader;
    fHeader = nullptr;
    fHeaderLength = 0;
    if (!fDemuxer)
        return noErr;
    OSErr err = fDemuxer->Close();
    delete fDemuxer;
    fDemuxer = nullptr;
    return err;
}

OSErr MediaStreamReader::ReadSample(Handle handle, long long offset, int size, bool withHeader) {
    if (!fDemuxer) {
        SetHandleSize(handle, 0);
        return eofErr;
    }
    if (size < 0)
        return paramErr;
    if (OSErr err = fDemuxer->SetCurrentOffset(offset))
        return err;
    SetHandleSize(handle, size);
    if (OSErr err = MemError())
        return err;
    // The demuxer writes through the raw pointer, so the block must not move meanwhile. Restoring
    // the saved state instead of unlocking keeps a handle locked that the caller had locked.
    const SInt8 state = HGetState(handle);
    HLock(handle);
    int got = 0;
    fDemuxer->GetDataPayloadBytes(*handle, size, &got);
    HSetState(handle, state);
    if (got < size)
        return paramErr;
    if (withHeader && fHeader) {
        SetHandleSize(handle, size + fHeaderLength);
        if (OSErr err = MemError())
            return err;
        // The ranges can overlap, hence memmove, and the move must precede the header copy. With
        // 1000 bytes and a header of 20, bytes 0 to 999 go to 20 to 1019. The handle is
        // dereferenced anew because resizing may have moved its block.
        std::memmove(*handle + fHeaderLength, *handle, size_t(size));
        std::memcpy(*handle, fHeader, size_t(fHeaderLength));
    }
    return noErr;
}

OSErr MediaStreamReader::SampleReference(TimeValue time, TimeValue* sampleTime, SInt64* offset,
                                         long* size) {
    SampleReference64Record ref{};
    long count = 0;
    TimeValue start = 0;
    if (OSErr err = GetMediaSampleReferences64(fMedia, time, &start, nullptr, nullptr, 1, &count, &ref))
        return err;
    // Also keeps the division below from dividing by zero.
    if (count != 1 || ref.numberOfSamples == 0)
        return paramErr;
    // Samples whose bytes happen to follow each other come back as one stretch.
    *offset = ref.dataOffset;
    *size = long(ref.dataSize / ref.numberOfSamples);
    if (sampleTime)
        *sampleTime = start;
    return noErr;
}

OSErr MediaStreamReader::ReadSample(Handle handle, TimeValue time, bool withHeader, TimeValue* sampleTime) {
    SInt64 offset = 0;
    long size = 0;
    if (OSErr err = SampleReference(time, sampleTime, &offset, &size))
        return err;
    return ReadSample(handle, offset, int(size), withHeader);
}

// Reads the samples from time up to the next sync sample as one run of bytes. It adds up their
// sizes and starts at the lowest offset, because time order need not be file order; the group's
// samples must therefore follow each other in the stream.
OSErr MediaStreamReader::ReadGroupedSamples(Handle handle, TimeValue time, bool withHeader,
                                            TimeValue* nextTime) {
    TimeValue end = 0;
    GetMediaNextInterestingTime(fMedia, nextTimeSyncSample, time, 0x10000, &end, nullptr);
    // Without a later sync sample the group runs to the end of the media, and nextTime reports
    // 0x7FFFFFFF, on which CalcBufferSize stops.
    if (end <= time)
        end = 0x7FFFFFFF;
    SInt64 lowest = -1;
    long long total = 0;
    for (TimeValue t = time; t >= 0 && t < end;) {
        SInt64 offset = 0;
        long size = 0;
        if (OSErr err = SampleReference(t, nullptr, &offset, &size))
            return err;
        if (size == 0)
            return paramErr;
        total += size;
        if (lowest < 0 || offset < lowest)
            lowest = offset;
        TimeValue next = -1;
        GetMediaNextInterestingTime(fMedia, nextTimeMediaSample, t, 0x10000, &next, nullptr);
        if (next <= t)
            break;
        t = next;
    }
    if (total > 0x7FFFFFFF)
        return paramErr;
    if (nextTime)
        *nextTime = end;
    return ReadSample(handle, lowest, int(total), withHeader);
}

OSErr MediaStreamReader::CalcBufferSize(int* size) {
    *size = 32768;
    // The probe opens with a fixed size other than 0, so its Open does not come back here.
    MediaStreamReader probe(fType, fKind);
    OSErr err = probe.Open(fMedia, 32768);
    long long first = 0, last = 0;
    int groups = 1;
    if (!err) {
        probe.fDemuxer->GetCurrentOffset(&first);
        Handle h = NewHandle(0);
        TimeValue t = 0;
        while (!err && h && groups < 16 && t != 0x7FFFFFFF) {
            err = probe.ReadGroupedSamples(h, t, false, &t);
            ++groups;
        }
        if (h)
            DisposeHandle(h);
        probe.fDemuxer->GetCurrentOffset(&last);
    }
    probe.Close();
    if (err)
        return err;
    const double perGroup = double(last - first) / groups;
    // Room for two and a half groups, rounded up to whole blocks of 32768: 30000 bytes per group
    // want 75000, which becomes 3 blocks or 98304.
    const long long wanted = (long long)(2.5 * perGroup);
    *size = int(std::max<long long>(32768, (wanted + 32767) / 32768 * 32768));
    return noErr;
}

OSErr MediaStreamReader::MakeHeader() {
    delete[] fHeader;
    fHeader = nullptr;
    fHeaderLength = 0;
    unsigned short n = 0;
    const UInt8* data = nullptr;
    static const UInt8 prefix[10] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9};
    int extra = 0;
    if (fType == kASFMediaAudio) {
        data = fDemuxer->GetAudioCodecSpecificData(&n);
    } else if (fType == kASFMediaVideo) {
        data = fDemuxer->GetVideoCodecSpecificData(&n);
        // A configuration that does not begin with 00 00 01 B0 gets the ten prefix bytes in front,
        // so 30 bytes become a header of 40.
        if (data && !(n >= 4 && std::memcmp(data, prefix, 4) == 0))
            extra = 10;
    }
    // Without a configuration fHeader stays null, and ReadSample then adds nothing even when asked
    // for a header.
    if (!data || n == 0)
        return noErr;
    fHeader = new (std::nothrow) UInt8[size_t(n + extra)];
    if (!fHeader)
        return memFullErr;
    std::memcpy(fHeader, prefix, size_t(extra));
    std::memcpy(fHeader + extra, data, n);
    fHeaderLength = n + extra;
    return noErr;
}

void MediaStreamReader::DumpSample(Handle handle) {
    const Size n = handle ? GetHandleSize(handle) : 0;
    for (Size i = 0; i < n; ++i) {
        // The cast keeps bytes from 80 up from being sign-extended and printed as ffffff80.
        std::fprintf(stderr, "%02x ", UInt8((*handle)[i]));
        if (i % 16 == 15)
            std::fputs("\n", stderr);
    }
    std::fputs("\n", stderr);
}

AudioDecWrapper* AudioMediaStreamReader::CreateAndOpenAudioDecoder(GetAudioAU* framer) {
    if (!fDemuxer || !framer)
        return nullptr;
    const ASFStreamKind kind = fDemuxer->GetPayloadStreamKind();
    AudioDecWrapper* decoder = nullptr;
    std::vector<UInt8> configuration;
    if (kind == kASFStreamPCM || kind == kASFStreamG726) {
        const ASF_Audio_Media_Type_Data* a = fDemuxer->GetAudioMediaType();
        // A block of no bytes would make every block count divide by zero.
        if (!a || a->blockAlign == 0 || a->channels == 0)
            return nullptr;
        WAVEFORMATEX wfx{a->formatTag, a->channels, a->samplesPerSecond, a->averageBytesPerSecond,
                         a->blockAlign, a->bitsPerSample, a->codecSpecificDataSize};
        // Small blocks grow towards a quarter of the sample rate, counted in bytes, by whole
        // multiples so that block boundaries hold. At 8000 samples per second the limit is 2000,
        // and a block of 160 becomes 12 * 160 = 1920.
        const unsigned limit = a->samplesPerSecond / 4 / 8 * 8;
        if (wfx.nBlockAlign < limit)
            wfx.nBlockAlign = UInt16(wfx.nBlockAlign * (limit / wfx.nBlockAlign));
        if (kind == kASFStreamG726) {
            decoder = new (std::nothrow) G726DecWrapper;
            configuration.resize(sizeof wfx);
            std::memcpy(configuration.data(), &wfx, sizeof wfx);
        } else {
            WAVEFORMATEXTENSIBLE ext{};
            ext.Format = wfx;
            WaveFormat format(&ext);
            format.m_LittleEndian = 1;
            decoder = new (std::nothrow) AudioDecOwner<AudioDec>;
            configuration.resize(sizeof format);
            std::memcpy(configuration.data(), &format, sizeof format);
        }
    } else {
        Handle sample = NewHandle(0);
        if (!sample)
            return nullptr;
        OSErr err = ReadSample(sample, TimeValue(0), false, nullptr);
        const Size n = GetHandleSize(sample);
        // An MPEG audio frame begins with a sync word whose first eight bits are ones. Such a
        // first sample serves whole as the configuration.
        if (!err && n > 0 && UInt8((*sample)[0]) == 0xFF) {
            configuration.assign(reinterpret_cast<UInt8*>(*sample), reinterpret_cast<UInt8*>(*sample) + n);
            decoder = new (std::nothrow) Layer2decWrapper;
        }
        DisposeHandle(sample);
    }
    if (!decoder)
        return nullptr;
    const int length = int(configuration.size());
    // The framer is opened only after the decoder was. On failure the decoder is deleted here,
    // while the framer stays with the caller.
    if (!decoder->Open(configuration.data(), length, nullptr) ||
        !framer->Open(configuration.data(), length, nullptr)) {
        delete decoder;
        return nullptr;
    }
    decoder->SetInputStream(framer);
    // Stored on success only, so a failed call leaves the earlier configuration in place.
    fConfiguration = configuration;
    return decoder;
}
