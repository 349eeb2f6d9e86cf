// The objects of an ASF file as this reader keeps them, and a cursor on one top-level object.
// All multi-byte fields are little-endian in the file and held in host order here.
#pragma once

#include "clipwright/asf/DataReader.h"

#include <memory>
#include <vector>

// The reader's early return: a failed step's status becomes the caller's.
#define TRY(x)                                                                                     \
    do {                                                                                           \
        if (OSErr e_ = (x))                                                                        \
            return e_;                                                                             \
    } while (0)

// The first three fields are host-order integers and Data4 is plain bytes, so a GUID from the file
// must go through ReadGUID rather than be copied whole.
struct ASF_GUID {
    UInt32 Data1;
    UInt16 Data2;
    UInt16 Data3;
    UInt8 Data4[8];
};
bool ASF_IsEqualGUID(const ASF_GUID& a, const ASF_GUID& b);

extern const ASF_GUID ASF_Header_Object_GUID;
extern const ASF_GUID ASF_Data_Object_GUID;
extern const ASF_GUID ASF_Simple_Index_Object_GUID;
extern const ASF_GUID ASF_File_Properties_Object_GUID;
extern const ASF_GUID ASF_Stream_Properties_Object_GUID;
extern const ASF_GUID ASF_Header_Extension_Object_GUID;
extern const ASF_GUID ASF_Codec_List_Object_GUID;
extern const ASF_GUID ASF_Script_Command_Object_GUID;
extern const ASF_GUID ASF_Marker_Object_GUID;
extern const ASF_GUID ASF_Bitrate_Mutual_Exclusion_Object_GUID;
extern const ASF_GUID ASF_Error_Correction_Object_GUID;
extern const ASF_GUID ASF_Content_Description_Object_GUID;
extern const ASF_GUID ASF_Extended_Content_Description_Object_GUID;
extern const ASF_GUID ASF_Stream_Bitrate_Properties_Object_GUID;
extern const ASF_GUID ASF_Padding_Object_GUID;
extern const ASF_GUID ASF_Extended_Content_Encryption_Object_GUID;
extern const ASF_GUID ASF_Audio_Media_GUID;
extern const ASF_GUID ASF_Video_Media_GUID;
extern const ASF_GUID ASF_Command_Media_GUID;
extern const ASF_GUID ASF_No_Error_Correction_GUID;
extern const ASF_GUID ASF_Audio_Spread_GUID;

// A cursor on one top-level object: every read seeks to object offset + position, reads and
// advances the position by what it got. Without a reader every read answers -1.
class ASFobjects {
public:
    // The offset is the object's first byte in the file. Nothing is read here; guid and size stay
    // zero until InitCursor fills them.
    ASFobjects(DataReader* reader, SInt64 offset) : fReader(reader), fOffset(offset) {}

    OSErr ReadBytes(void* destination, SInt64 count);  // null destination skips
    OSErr ReadByte(UInt8* v);
    OSErr Read16(UInt16* v);
    OSErr Read32(UInt32* v);
    OSErr Read32(SInt32* v);
    OSErr Read64(UInt64* v);
    OSErr ReadGUID(ASF_GUID* v);
    // A field of 0, 1, 2 or 4 bytes by its two-bit length type; 0 when absent.
    OSErr ReadVar(int lengthType, UInt32* v);

    SInt64 Offset() const { return fOffset; }
    // Counted from the start of the object, its GUID included, not from the start of the file.
    SInt64 Position() const { return fPosition; }
    // Does no I/O and no range check; the next read seeks there. Callers check the bounds first.
    void SetPosition(SInt64 p) { fPosition = p; }
    ASF_GUID guid{};
    UInt64 size = 0;

private:
    // Borrowed from ASFReader, which deletes it in Close and drops its cursors there as well.
    DataReader* fReader;
    SInt64 fOffset;
    SInt64 fPosition = 0;
};

// The fields take 30 bytes in the file. size covers the sub-objects too, so it marks where the
// header walk ends.
struct ASF_Header_Object {
    ASF_GUID guid;
    UInt64 size;
    UInt32 numberOfHeaderObjects;
    UInt8 reserved1, reserved2;
};
// 104 bytes in the file: 24 for GUID and size, 16 for the file ID, six 8-byte and four 4-byte
// fields.
struct ASF_File_Properties_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID fileID;
    UInt64 fileSize, creationDate, dataPacketsCount, playDuration, sendDuration, preroll;
    UInt32 flags, minimumDataPacketSize, maximumDataPacketSize, maximumBitrate;
};
// The fields up to bitsPerSample take 16 bytes. The codec size is read only when the type-specific
// data has at least 18; otherwise it stays zero and the vector empty.
struct ASF_Audio_Media_Type_Data {
    UInt16 formatTag, channels;
    UInt32 samplesPerSecond, averageBytesPerSecond;
    UInt16 blockAlign, bitsPerSample, codecSpecificDataSize;
    std::vector<UInt8> codecSpecificData;
};
// biSize counts the 40 bytes from itself through biClrImportant plus the codec data behind them,
// so codecSpecificData holds biSize - 40 bytes, or none.
struct ASF_Video_Media_Type_Data {
    UInt32 encodedImageWidth, encodedImageHeight;
    UInt8 reservedFlags;
    UInt16 formatDataSize;
    UInt32 biSize;
    SInt32 biWidth, biHeight;
    UInt16 biPlanes, biBitCount;
    UInt8 biCompression[4];
    UInt32 biSizeImage;
    SInt32 biXPelsPerMeter, biYPelsPerMeter;
    UInt32 biClrUsed, biClrImportant;
    std::vector<UInt8> codecSpecificData;
};
// Seven fixed bytes, then silenceDataLength bytes of silence.
struct ASF_Spread_Audio_Error_Correction_Data {
    UInt8 span;
    UInt16 virtualPacketLength, virtualChunkLength, silenceDataLength;
    std::vector<UInt8> silenceData;
};
// streamType decides which of audio, video and commandData is filled, and errorCorrectionType
// which of errorCorrectionData and spread. For other types they stay null or empty, so test the
// pointers before use.
struct ASF_Stream_Properties_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID streamType, errorCorrectionType;
    UInt64 timeOffset;
    UInt32 typeSpecificDataLength, errorCorrectionDataLength;
    UInt16 flags;
    UInt32 reserved;
    std::unique_ptr<ASF_Audio_Media_Type_Data> audio;
    std::unique_ptr<ASF_Video_Media_Type_Data> video;
    std::vector<UInt8> commandData;
    std::vector<UInt8> errorCorrectionData;
    std::unique_ptr<ASF_Spread_Audio_Error_Correction_Data> spread;
};
// The extension's content is kept as raw bytes; the objects inside it are not parsed.
struct ASF_Header_Extension_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID reservedField1;
    UInt16 reservedField2;
    UInt32 dataSize;
    std::vector<UInt8> data;
};
// The three lengths from the file are not stored; the vectors' sizes carry them. An entry takes at
// least 8 bytes.
struct ASF_Codec_Entry {
    UInt16 type;
    std::vector<UInt16> name, description;
    std::vector<UInt8> information;
};
struct ASF_Codec_List_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID reserved;
    UInt32 codecEntriesCount;
    std::vector<ASF_Codec_Entry> entries;
};
// typeIndex is kept as read, so check it against the size of commandTypes before indexing with it.
struct ASF_Script_Command {
    UInt32 presentationTime;
    UInt16 typeIndex;
    std::vector<UInt16> name;
};
struct ASF_Script_Command_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID reserved;
    UInt16 commandsCount, commandTypesCount;
    std::vector<std::vector<UInt16>> commandTypes;
    std::vector<ASF_Script_Command> commands;
};
// 30 fixed bytes, then the description. descriptionLength counts 16-bit characters, so 5 means 10
// bytes.
struct ASF_Marker {
    UInt64 offset, presentationTime;
    UInt16 entryLength;
    UInt32 sendTime, flags, descriptionLength;
    std::vector<UInt16> description;
};
// The name's length stands in the file in bytes, unlike the markers' description lengths, and is
// not stored.
struct ASF_Marker_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID reserved;
    UInt32 markersCount;
    UInt16 reserved2;
    std::vector<UInt16> name;
    std::vector<ASF_Marker> markers;
};
struct ASF_Bitrate_Mutual_Exclusion_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID exclusionType;
    UInt16 streamNumbersCount;
    std::vector<UInt16> streamNumbers;
};
struct ASF_Error_Correction_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID errorCorrectionType;
    UInt32 errorCorrectionDataLength;
    std::vector<UInt8> data;
};
// texts[i] holds lengths[i] raw bytes; they are not turned into 16-bit characters as names
// elsewhere are.
struct ASF_Content_Description_Object {
    ASF_GUID guid;
    UInt64 size;
    UInt16 lengths[5];
    std::vector<UInt8> texts[5];  // title, author, rights notice, description, rating
};
// value keeps the raw file bytes whatever valueDataType says, so numbers in it are still
// little-endian.
struct ASF_Content_Descriptor {
    std::vector<UInt16> name;
    UInt16 valueDataType, valueLength;
    std::vector<UInt8> value;
};
struct ASF_Extended_Content_Description_Object {
    ASF_GUID guid;
    UInt64 size;
    UInt16 contentDescriptorsCount;
    std::vector<ASF_Content_Descriptor> descriptors;
};
// Six bytes in the file, though the struct may be padded to more; hence the reading field by
// field.
struct ASF_Bitrate_Record {
    UInt16 flags;
    UInt32 averageBitrate;
};
struct ASF_Stream_Bitrate_Properties_Object {
    ASF_GUID guid;
    UInt64 size;
    UInt16 bitrateRecordsCount;
    std::vector<ASF_Bitrate_Record> records;
};
// Padding, extended content encryption and unknown objects: GUID, size and (but for padding)
// the content.
struct ASF_Raw_Object {
    ASF_GUID guid;
    UInt64 size;
    // Without the GUID and size, so size - 24 bytes; empty for padding.
    std::vector<UInt8> content;
};
// The 50 bytes in front of the first packet; the packets are not held here.
struct ASF_Data_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID fileID;
    UInt64 totalDataPackets;
    UInt16 reserved;
};
// Reused from packet to packet. data is written only when flags has 0x80 set and 0x60 clear, so
// otherwise it may still hold an earlier packet's bytes.
struct ASF_Error_Correction_Data {
    UInt8 flags;
    UInt8 data[2];
};
// Reused for each packet; a length whose type is 0 is set to zero, not left over.
struct ASF_Payload_Parsing_Information {
    UInt8 lengthTypeFlags, propertyFlags;
    UInt32 packetLength, sequence, paddingLength, sendTime;
    UInt16 duration;
};
struct ASF_Multiple_Payloads_Data {
    UInt8 payloadFlags;
};
// Describes a payload up to and including its replicated data; the media bytes behind it are left
// for the caller to read.
struct ASF_Payload_Data {
    UInt8 streamNumber;
    UInt32 mediaObjectNumber, offsetIntoMediaObject, replicatedDataLength;
    std::vector<UInt8> replicatedData;
};
struct ASF_Index_Entry {
    UInt32 packetNumber;
    UInt16 packetCount;
};
// 56 fixed bytes, then six for each entry.
struct ASF_Simple_Index_Object {
    ASF_GUID guid;
    UInt64 size;
    ASF_GUID fileID;
    UInt64 indexEntryTimeInterval;
    UInt32 maximumPacketCount, indexEntriesCount;
    std::vector<ASF_Index_Entry> entries;
};
