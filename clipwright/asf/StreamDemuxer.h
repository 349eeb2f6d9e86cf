// One interface over the two kinds of files a data reference of ASF media can name: an ASF
// file, or an elementary stream.
#pragma once

#include "clipwright/asf/ASFStreamDemux.h"

// Callers own what Create returns and can delete it through this base, whose destructor is
// virtual. Open comes before any reading.
class StreamDemuxer {
public:
    virtual OSErr Open(ComponentInstance dataHandler, int bufferSize) = 0;
    virtual OSErr Close() = 0;
    // Null for an elementary stream, which has no ASF header to take it from; callers must allow
    // for that.
    virtual const ASF_Audio_Media_Type_Data* GetAudioMediaType() = 0;
    virtual const ASF_Video_Media_Type_Data* GetVideoMediaType() = 0;
    virtual const UInt8* GetAudioCodecSpecificData(unsigned short* length) = 0;
    virtual const UInt8* GetVideoCodecSpecificData(unsigned short* length) = 0;
    virtual OSErr GetDataPayloadBytes(void* destination, int count, int* delivered) = 0;
    virtual OSErr GetCurrentOffset(long long* offset) = 0;
    virtual OSErr SetCurrentOffset(long long offset) = 0;
    virtual ASFStreamKind GetPayloadStreamKind() = 0;
    virtual OSErr SearchAndSkip(int byteValue, bool* found, long long* skipped) = 0;
    virtual ~StreamDemuxer() = default;

    // A new, unopened demultiplexer for the file behind the handler, or null.
    static StreamDemuxer* Create(ComponentInstance dataHandler, ASFMediaType type);
};

// Passes its calls to an ASFStreamDemux made with kASFStreamAny, so the payload kind isn't fixed
// at construction as it is in the elementary case.
class SystemStreamDemuxer : public StreamDemuxer {
public:
    explicit SystemStreamDemuxer(ASFMediaType type) : fDemux(type, kASFStreamAny) {}
    OSErr Open(ComponentInstance dh, int bufferSize) override { return fDemux.Open(dh, bufferSize); }
    OSErr Close() override { return fDemux.Close(); }
    const ASF_Audio_Media_Type_Data* GetAudioMediaType() override { return fDemux.GetASFAudioMediaType(); }
    const ASF_Video_Media_Type_Data* GetVideoMediaType() override { return fDemux.GetASFVideoMediaType(); }
    const UInt8* GetAudioCodecSpecificData(unsigned short* n) override { return fDemux.GetASFAudioCodecSpecificData(n); }
    const UInt8* GetVideoCodecSpecificData(unsigned short* n) override { return fDemux.GetASFVideoCodecSpecificData(n); }
    OSErr GetDataPayloadBytes(void* d, int count, int* got) override { return fDemux.GetDataPayloadBytes(d, count, got); }
    OSErr GetCurrentOffset(long long* offset) override { return fDemux.GetCurrentOffset(offset); }
    OSErr SetCurrentOffset(long long offset) override { return fDemux.SetCurrentOffset(offset); }
    ASFStreamKind GetPayloadStreamKind() override { return fDemux.CurrentStreamKind(); }
    OSErr SearchAndSkip(int b, bool* found, long long* skipped) override { return fDemux.SearchAndSkip(b, found, skipped); }
    // Gives callers that know they have an ASF file what the interface leaves out, such as
    // CurrentPayload. The reference lasts as long as this object.
    ASFStreamDemux& Demux() { return fDemux; }

private:
    ASFStreamDemux fDemux;
};

// Treats the whole file as one stream, so offsets here are plain file offsets, and the kind is
// whatever the constructor was given.
class ElementaryStreamDemuxer : public StreamDemuxer {
public:
    ElementaryStreamDemuxer(ASFMediaType type, ASFStreamKind kind) : fType(type), fKind(kind) {}
    ~ElementaryStreamDemuxer() override;
    OSErr Open(ComponentInstance dataHandler, int bufferSize) override;
    OSErr Close() override;
    const ASF_Audio_Media_Type_Data* GetAudioMediaType() override { return nullptr; }
    const ASF_Video_Media_Type_Data* GetVideoMediaType() override { return nullptr; }
    const UInt8* GetAudioCodecSpecificData(unsigned short* length) override;
    const UInt8* GetVideoCodecSpecificData(unsigned short* length) override;
    OSErr GetDataPayloadBytes(void* destination, int count, int* delivered) override;
    OSErr GetCurrentOffset(long long* offset) override;
    OSErr SetCurrentOffset(long long offset) override;
    ASFStreamKind GetPayloadStreamKind() override { return fKind; }
    OSErr SearchAndSkip(int byteValue, bool* found, long long* skipped) override;

private:
    // Fills the cached header for MPEG-4 video, or leaves it null with a length of zero.
    OSErr ParseVideoHeader();

    ASFMediaType fType;
    ASFStreamKind fKind;
    // Owned; set by a successful Open and null again after Close, which is how the methods tell
    // whether the stream is open.
    DataReader* fReader = nullptr;
    // Borrowed, and kept because the header scan opens its own BitStreamReader on it.
    ComponentInstance fDataHandler = nullptr;
    UInt8* fVideoHeader = nullptr;
    // Also the file offset where video payload begins; zero whenever the header is null.
    UInt16 fVideoHeaderLength = 0;
    // True from Open until video codec data is first asked for.
    bool fHeaderPending = true;
};
