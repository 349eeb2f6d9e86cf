// One stream's payload bytes of an ASF file as a byte stream. A position is the absolute
// file offset of a payload byte of the chosen stream: the numbers that sample references of
// ASF media hold.
#pragma once

#include "clipwright/asf/ASFReader.h"

typedef SInt32 ASFMediaType;   // 0 both, 1 audio, 2 video
typedef SInt32 ASFStreamKind;  // 0 any, 1 PCM, 2 G.726, 3 MPEG audio, 4 MPEG-4 video

enum : ASFMediaType { kASFMediaBoth = 0, kASFMediaAudio = 1, kASFMediaVideo = 2 };
enum : ASFStreamKind {
    kASFStreamAny = 0,
    kASFStreamPCM = 1,
    kASFStreamG726 = 2,
    kASFStreamMPEGAudio = 3,
    kASFStreamMPEG4Video = 4,
};

class ASFStreamDemux : public ASFReader {
public:
    ASFStreamDemux(ASFMediaType type, ASFStreamKind kind);
    ~ASFStreamDemux() override;

    OSErr Open(DataHandler dataHandler, int bufferSize);
    OSErr Close();

    const ASF_Audio_Media_Type_Data* GetASFAudioMediaType() const;
    const ASF_Video_Media_Type_Data* GetASFVideoMediaType() const;
    const UInt8* GetASFAudioCodecSpecificData(unsigned short* length) const;
    const UInt8* GetASFVideoCodecSpecificData(unsigned short* length) const;

    OSErr GetDataPayloadBytes(void* destination, int count, int* delivered);
    OSErr GetCurrentOffset(long long* offset) const;
    OSErr SetCurrentOffset(long long offset);
    OSErr SearchAndSkip(int byteValue, bool* found, long long* skipped);
    ASFStreamKind GetASFNowStreamKind() const;
    ASFStreamKind CurrentStreamKind() const { return fCurrentKind; }

    // The payload of the chosen streams whose bytes the next read delivers; none once the
    // stream's last payload has been read (the reader's own current payload may then be
    // another stream's, met on the walk to the end).
    const ASF_Payload_Data* CurrentPayload() const;
    // What the current payload belongs to (for readers that cut the stream into media objects).
    UInt32 CurrentMediaObjectNumber() const;
    UInt32 CurrentOffsetIntoMediaObject() const;
    bool CurrentPayloadIsKeyFrame() const;
    UInt64 PacketSize() const { return fPacketSize; }

private:
    OSErr CheckHeader();
    OSErr CheckData();
    OSErr CheckASFDataPacket();
    // Steps 1 to 6 of the walk for the packet at fPosition; *found tells whether it stopped
    // on a payload of a chosen stream.
    OSErr ParsePacket(bool* found);
    OSErr ExamineSinglePayload(bool* found);
    OSErr ExamineMultiplePayloads(bool* found);
    OSErr BeginPayload(UInt32 length, bool* found);
    OSErr CheckASFNextPayload();
    OSErr CheckASFCurrentSubPayload();
    OSErr SetDataObjectOffset(UInt64 packetNumber, UInt8 payloadIndex, SInt64 position);
    OSErr WalkFromPacket(UInt64 index);  // 0-based
    OSErr ReadAt(void* destination, SInt64 count);
    SInt64 PacketStartOf(UInt64 index) const { return 50 + SInt64(index * fPacketSize); }
    SInt64 AvailableInPayload() const;
    ASFStreamKind KindOf(UInt8 streamNumber) const;
    void ClearState();

    ASFMediaType fRequestedType;
    ASFStreamKind fRequestedKind;
    bool fOpen = false;
    ASFMediaType fChosenType = 0;
    ASFStreamKind fAudioKind = 0;
    UInt16 fAudioNumber = 0;
    UInt16 fAudioTag = 0;
    ASFStreamKind fVideoKind = 0;
    UInt16 fVideoNumber = 0;
    UInt8 fVideoCode[4] = {};
    UInt64 fPacketSize = 0;
    UInt64 fPacketNumber = 0;
    SInt64 fPacketStart = 0;
    UInt8 fPayloadCount = 0;
    UInt8 fPayloadIndex = 0;
    UInt8 fPayloadLengthType = 0;
    UInt32 fPayloadLength = 0;
    SInt64 fPayloadStart = 0, fPayloadEnd = 0;
    bool fNothingFound = true;
    bool fEnded = false;  // the walk went past the last packet
    ASFStreamKind fCurrentKind = 0;
    SInt64 fFirstPayloadPosition = 0;
    bool fCompressed = false;
    SInt64 fSubPayloadStart = 0;
    UInt8 fSubPayloadLength = 0;
    UInt8 fPayloadStreamNumber = 0;
};
