// Reads the samples of ASF media ('aASF', 'vASF'): each sample is a reference into the file
// behind the media's data handler, read through a stream demultiplexer.
#pragma once

#include "clipwright/asf/StreamDemuxer.h"

#include "quicktime/Movies.h"

#include <vector>

class AudioDecWrapper;
class GetAudioAU;

class MediaStreamReader {
public:
    MediaStreamReader(ASFMediaType type, ASFStreamKind kind) : fType(type), fKind(kind) {}
    ~MediaStreamReader();
    MediaStreamReader(const MediaStreamReader&) = delete;
    MediaStreamReader& operator=(const MediaStreamReader&) = delete;

    OSErr Open(Media media, int bufferSize);
    OSErr Close();
    OSErr ReadSample(Handle handle, long long offset, int size, bool withHeader);
    OSErr ReadSample(Handle handle, TimeValue time, bool withHeader, TimeValue* sampleTime);
    OSErr ReadGroupedSamples(Handle handle, TimeValue time, bool withHeader, TimeValue* nextTime);
    OSErr CalcBufferSize(int* size);
    OSErr MakeHeader();
    static void DumpSample(Handle handle);

protected:
    Media fMedia = nullptr;
    StreamDemuxer* fDemuxer = nullptr;
    ASFMediaType fType;
    ASFStreamKind fKind;
    UInt8* fHeader = nullptr;
    int fHeaderLength = 0;

private:
    OSErr SampleReference(TimeValue time, TimeValue* sampleTime, SInt64* offset, long* size);
};

class AudioMediaStreamReader : public MediaStreamReader {
public:
    AudioMediaStreamReader() : MediaStreamReader(kASFMediaAudio, kASFStreamAny) {}
    // An opened decoder that reads its input from the framer, or null.
    AudioDecWrapper* CreateAndOpenAudioDecoder(GetAudioAU* framer);
    // The configuration the decoder and framer were opened with (to restart the framer).
    const std::vector<UInt8>& Configuration() const { return fConfiguration; }

private:
    std::vector<UInt8> fConfiguration;
};
