// Parses an ASF file through a data handler: the Header Object with the sub-objects it knows,
// the Data Object and, packet by packet, the data packets' parsing fields, and the Simple
// Index Object. Counts and lengths from the file are bounded by the object that holds them
// before anything is allocated for them.
#pragma once

#include "clipwright/asf/ASFObjects.h"

#include <list>

// Base for readers that work through the protected cursors. Use goes Open, then the Init and the
// Read call of a top object, then Close. The getters lend pointers to objects the reader owns,
// null until the matching object is stored.
class ASFReader {
public:
    ASFReader() = default;
    virtual ~ASFReader();
    ASFReader(const ASFReader&) = delete;
    ASFReader& operator=(const ASFReader&) = delete;

    OSErr Open(DataHandler dataHandler, long bufferSize);
    OSErr Close();

    // The Init call sets up the cursor that the matching Read call uses, so it comes first.
    OSErr InitASFTopHeaderObject(SInt64 offset);
    // With a header at 0, the offset to pass is the header's size; ASFStreamDemux takes it from
    // fHeaderCursor->size once the header is read.
    OSErr InitASFTopDataObject(SInt64 offset);
    OSErr InitASFTopSimpleIndexObject(SInt64 offset);
    OSErr ReadASFTopHeaderObject();
    OSErr ReadASFTopDataObject();
    OSErr ReadASFTopSimpleIndexObject();

    // One data packet's fields at the data cursor's position, in this order.
    OSErr ReadErrorCorrectionData();
    // Bit 0 of the lengthTypeFlags read here decides what follows: if set,
    // ReadMultiplePayloadsData must run before the first ReadPayloadData; if clear,
    // ReadPayloadData comes next.
    OSErr ReadPayloadParsingInformation();
    OSErr ReadMultiplePayloadsData();
    // Runs once per payload, not once per packet. In a packet with several payloads the data
    // length comes after these fields, and the caller reads it from the cursor itself.
    OSErr ReadPayloadData();

    const ASF_Header_Object* GetHeaderObject() const { return fHeader.get(); }
    const ASF_File_Properties_Object* GetFilePropertiesObject() const { return fFileProperties.get(); }
    const std::list<ASF_Stream_Properties_Object>& GetStreamPropertiesObjectList() const { return fStreams; }
    const ASF_Header_Extension_Object* GetHeaderExtensionObject() const { return fHeaderExtension.get(); }
    const ASF_Codec_List_Object* GetCodecListObject() const { return fCodecList.get(); }
    const ASF_Script_Command_Object* GetScriptCommandObject() const { return fScriptCommand.get(); }
    const ASF_Marker_Object* GetMarkerObject() const { return fMarker.get(); }
    const std::list<ASF_Bitrate_Mutual_Exclusion_Object>& GetBitrateMutualExclusionObjectList() const { return fExclusions; }
    const ASF_Error_Correction_Object* GetErrorCorrectionObject() const { return fErrorCorrection.get(); }
    const ASF_Content_Description_Object* GetContentDescriptionObject() const { return fContent.get(); }
    const ASF_Extended_Content_Description_Object* GetExtendedContentDescriptionObject() const { return fExtendedContent.get(); }
    const ASF_Stream_Bitrate_Properties_Object* GetStreamBitratePropertiesObject() const { return fBitrates.get(); }
    const std::list<ASF_Raw_Object>& GetPaddingObjectList() const { return fPadding; }
    const ASF_Raw_Object* GetExtendedContentEncryptionObject() const { return fEncryption.get(); }
    const std::list<ASF_Raw_Object>& GetUnknownObjectList() const { return fUnknown; }
    const ASF_Data_Object* GetDataObject() const { return fData.get(); }
    const ASF_Error_Correction_Data* GetErrorCorrectionData() const { return fECData.get(); }
    const ASF_Payload_Parsing_Information* GetPayloadParsingInformation() const { return fPPI.get(); }
    const ASF_Multiple_Payloads_Data* GetMultiplePayloadsData() const { return fMultiple.get(); }
    const ASF_Payload_Data* GetPayloadData() const { return fPayload.get(); }
    const ASF_Simple_Index_Object* GetSimpleIndexObject() const { return fIndex.get(); }

    // Pointers and iterators into the list that were taken from its getter die with the elements.
    void DisposePaddingObjectList() { fPadding.clear(); }
    void DisposeUnknownObjectList() { fUnknown.clear(); }
    void DisposeSimpleIndexObject() { fIndex.reset(); }

    // Up to 16 bits, most significant first, from a byte array; advances the positions.
    static UInt32 GetBitData(const UInt8* bytes, long length, long* bytePosition, int* bitPosition,
                             int bitCount);

protected:
    // Null until a reader is attached; ASFStreamDemux::Close tests it to see whether there is
    // anything to close.
    DataReader* fReader = nullptr;
    // Protected because the demux seeks fDataCursor itself between packet reads. Positions count
    // from the start of the cursor's object; Offset() plus Position() gives the place in the file.
    std::unique_ptr<ASFobjects> fHeaderCursor, fDataCursor, fIndexCursor;

private:
    OSErr InitCursor(std::unique_ptr<ASFobjects>* cursor, SInt64 offset, const ASF_GUID& want);
    using ObjectReader = OSErr (ASFReader::*)(ASFobjects& c, SInt64 start, SInt64 end);
    // The private readers share this signature so that one ObjectReader pointer can stand for any
    // of them.
    OSErr ReadHeaderFields(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadFileProperties(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadStreamProperties(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadHeaderExtension(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadCodecList(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadScriptCommand(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadMarker(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadBitrateMutualExclusion(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadErrorCorrectionObject(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadContentDescription(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadExtendedContentDescription(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadStreamBitrateProperties(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadPadding(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadExtendedContentEncryption(ASFobjects& c, SInt64 start, SInt64 end);
    OSErr ReadUnknown(ASFobjects& c, SInt64 start, SInt64 end);

    std::unique_ptr<ASF_Header_Object> fHeader;
    std::unique_ptr<ASF_File_Properties_Object> fFileProperties;
    // A list is used where several objects of a kind may be kept, a unique_ptr where one at most
    // is. List entries do not move when others are added.
    std::list<ASF_Stream_Properties_Object> fStreams;
    std::unique_ptr<ASF_Header_Extension_Object> fHeaderExtension;
    std::unique_ptr<ASF_Codec_List_Object> fCodecList;
    std::unique_ptr<ASF_Script_Command_Object> fScriptCommand;
    std::unique_ptr<ASF_Marker_Object> fMarker;
    std::list<ASF_Bitrate_Mutual_Exclusion_Object> fExclusions;
    std::unique_ptr<ASF_Error_Correction_Object> fErrorCorrection;
    std::unique_ptr<ASF_Content_Description_Object> fContent;
    std::unique_ptr<ASF_Extended_Content_Description_Object> fExtendedContent;
    std::unique_ptr<ASF_Stream_Bitrate_Properties_Object> fBitrates;
    std::list<ASF_Raw_Object> fPadding;
    std::unique_ptr<ASF_Raw_Object> fEncryption;
    std::list<ASF_Raw_Object> fUnknown;
    std::unique_ptr<ASF_Data_Object> fData;
    // These four describe one packet or payload at a time, so values needed beyond the next Read
    // call must be copied, as the demux does with the stream number.
    std::unique_ptr<ASF_Error_Correction_Data> fECData;
    std::unique_ptr<ASF_Payload_Parsing_Information> fPPI;
    std::unique_ptr<ASF_Multiple_Payloads_Data> fMultiple;
    std::unique_ptr<ASF_Payload_Data> fPayload;
    std::unique_ptr<ASF_Simple_Index_Object> fIndex;
};
