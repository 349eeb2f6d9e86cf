// Bits, bytes and start codes from the payload bytes of a stream demultiplexer.
#pragma once

#include "clipwright/asf/StreamDemuxer.h"

class BitStreamReader {
public:
    BitStreamReader(ASFMediaType type, ASFStreamKind kind) : fMediaType(type), fStreamKind(kind) {}
    virtual ~BitStreamReader();
    BitStreamReader(const BitStreamReader&) = delete;
    BitStreamReader& operator=(const BitStreamReader&) = delete;

    virtual OSErr Open(ComponentInstance dataHandler);
    virtual OSErr Close();
    virtual OSErr SkipToNextZero(bool* found);
    virtual OSErr GetDataPayloadBytes(void* destination, int count, int* got);

    // At most 32 bits, most significant first. Without `got`, fewer bits than asked is -39.
    OSErr ReadBits(unsigned long* value, int* got, int count);
    // Whole bytes at a byte boundary; a null destination skips them.
    OSErr ReadBytes(unsigned char* destination, int* got, int count);
    // Moves behind the next 00 00 01, so that the next 8 bits are the start code's value.
    OSErr SkipToStartCode();
    long long GetByteOffset();
    UInt64 ByteCount() const { return fByteCount; }

protected:
    StreamDemuxer* fDemuxer = nullptr;
    ASFMediaType fMediaType;
    ASFStreamKind fStreamKind;

private:
    UInt8 fCurrentByte = 0;
    int fBitPosition = 8;
    UInt64 fByteCount = 0;
};

// Puts the stream's codec configuration in front of its payload bytes.
class BitsWithHeaderReader : public BitStreamReader {
public:
    using BitStreamReader::BitStreamReader;
    OSErr Open(ComponentInstance dataHandler) override;
    OSErr Close() override;
    OSErr SkipToNextZero(bool* found) override;
    OSErr GetDataPayloadBytes(void* destination, int count, int* got) override;
    OSType ConfigurationCode() const { return fCode; }

private:
    const UInt8* fHeader = nullptr;
    SInt32 fHeaderLeft = 0;
    OSType fCode = 0;
};
