/*
 * Reads an ASF file's header, data and simple index objects into records owned by the reader. Open
 * comes first; each top-level object then needs its Init call, which checks GUID and size and sets
 * up a cursor, before its Read call. The header is walked sub-object by sub-object through a table
 * of member functions. Packets are read in sequence on the data cursor: error correction byte,
 * parsing information, the multiple-payloads byte if the caller wants it, then each payload, every
 * step relying on flags left by earlier ones. Close drops all records.
 */
#include "clipwright/asf/ASFReader.h"

#include "toolbox/MacErrors.h"

#include <new>

namespace {

constexpr OSErr kMalformed = -1;

// Whether count elements of at least elementSize bytes each fit before end.
bool Fits(const ASFobjects& c, SInt64 end, UInt64 count, UInt64 elementSize) {
    // Dividing the room avoids the overflow that count * elementSize could bring. With 20 bytes
    // left, three elements of 6 fit and four do not. A position already past the end gives
    // negative room and fails.
    SInt64 room = end - c.Position();
    return room >= 0 && (elementSize == 0 || count <= UInt64(room) / elementSize);
}

// The length comes from the file, so it is held against the enclosing object before memory is
// taken for it. Zero bytes gives an empty vector and success.
OSErr ReadBlob(ASFobjects& c, SInt64 end, UInt64 n, std::vector<UInt8>* out) {
    if (!Fits(c, end, n, 1))
        return kMalformed;
    try {
        out->assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return c.ReadBytes(out->data(), SInt64(n));
}

// A length (in 16-bit characters or in bytes) followed by that many 16-bit characters.
OSErr ReadChars(ASFobjects& c, SInt64 end, UInt64 count, std::vector<UInt16>* out) {
    // count is in characters here, so 5 needs 10 bytes of room.
    if (!Fits(c, end, count, 2))
        return kMalformed;
    try {
        out->assign(size_t(count), 0);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    // Read one at a time because each character must be turned from little-endian to host order.
    for (auto& ch : *out)
        if (OSErr err = c.Read16(&ch))
            return err;
    return noErr;
}

// T{} zeroes the plain fields, so a record whose reading stops early shows zeros and empty
// vectors. Any older record is destroyed first, even if the new read then fails.
template <class T> OSErr Fresh(std::unique_ptr<T>* p) {
    p->reset(new (std::nothrow) T{});
    return *p ? noErr : OSErr(memFullErr);
}
// A list keeps its elements in place, so the pointer handed out stays valid as more are appended.
// It is not set when memory runs out.
template <class T> OSErr Append(std::list<T>* l, T** out) {
    try {
        l->emplace_back();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    *out = &l->back();
    return noErr;
}

} // namespace

ASFReader::~ASFReader() { Close(); }

// A second Open without Close is refused, as it would lose the first reader. If the reader fails
// to open, Close deletes it, so Open can be tried again.
OSErr ASFReader::Open(DataHandler dataHandler, long bufferSize) {
    if (fReader)
        return paramErr;
    fReader = new (std::nothrow) DataReader(dataHandler, bufferSize);
    if (!fReader)
        return memFullErr;
    if (OSErr err = fReader->Open()) {
        Close();
        return err;
    }
    return noErr;
}

// Can be called repeatedly or without Open. The reader's closing status is kept while the clean-up
// goes on, and every pointer obtained from the records is invalid afterwards.
OSErr ASFReader::Close() {
    OSErr err = noErr;
    if (fReader) {
        err = fReader->Close();
        delete fReader;
        fReader = nullptr;
    }
    fHeaderCursor.reset();
    fDataCursor.reset();
    fIndexCursor.reset();
    fHeader.reset();
    fFileProperties.reset();
    fStreams.clear();
    fHeaderExtension.reset();
    fCodecList.reset();
    fScriptCommand.reset();
    fMarker.reset();
    fExclusions.clear();
    fErrorCorrection.reset();
    fContent.reset();
    fExtendedContent.reset();
    fBitrates.reset();
    fPadding.clear();
    fEncryption.reset();
    fUnknown.clear();
    fData.reset();
    fECData.reset();
    fPPI.reset();
    fMultiple.reset();
    fPayload.reset();
    fIndex.reset();
    return err;
}

// The old cursor is dropped first and the new one stored only after all checks, so after a failure
// the matching Read call finds null and answers kMalformed. On success the position is 24, behind
// GUID and size.
OSErr ASFReader::InitCursor(std::unique_ptr<ASFobjects>* cursor, SInt64 offset, const ASF_GUID& want) {
    cursor->reset();
    if (!fReader)
        return kMalformed;
    auto c = std::unique_ptr<ASFobjects>(new (std::nothrow) ASFobjects(fReader, offset));
    if (!c)
        return memFullErr;
    TRY(c->ReadGUID(&c->guid));
    TRY(c->Read64(&c->size));
    // The size must cover its own 24 bytes and end within the file: at offset 900 of a 1000-byte
    // file at most 100 passes. Comparing with the whole file size first keeps the cast to signed
    // in range.
    if (!ASF_IsEqualGUID(c->guid, want))
        return kMalformed;
    // An object that claims more bytes than the file holds is cut short or damaged.
    if (c->size < 24 || c->size > UInt64(fReader->FileSize()) ||
        SInt64(c->size) > fReader->FileSize() - offset)
        return kMalformed;
    *cursor = std::move(c);
    return noErr;
}

OSErr ASFReader::InitASFTopHeaderObject(SInt64 offset) {
    return InitCursor(&fHeaderCursor, offset, ASF_Header_Object_GUID);
}
// Leaves the cursor behind GUID and size, not at the packets; ReadASFTopDataObject has to run
// before the first packet is read.
OSErr ASFReader::InitASFTopDataObject(SInt64 offset) {
    return InitCursor(&fDataCursor, offset, ASF_Data_Object_GUID);
}
OSErr ASFReader::InitASFTopSimpleIndexObject(SInt64 offset) {
    return InitCursor(&fIndexCursor, offset, ASF_Simple_Index_Object_GUID);
}

// Walks from the header's first byte to its end, choosing a reader by GUID. It stops at the first
// failure, and records filled until then remain.
OSErr ASFReader::ReadASFTopHeaderObject() {
    if (!fHeaderCursor)
        return kMalformed;
    ASFobjects& c = *fHeaderCursor;
    struct Entry {
        const ASF_GUID* guid;
        ObjectReader read;
    };
    static const Entry table[] = {
        {&ASF_Header_Object_GUID, &ASFReader::ReadHeaderFields},
        {&ASF_File_Properties_Object_GUID, &ASFReader::ReadFileProperties},
        {&ASF_Stream_Properties_Object_GUID, &ASFReader::ReadStreamProperties},
        {&ASF_Header_Extension_Object_GUID, &ASFReader::ReadHeaderExtension},
        {&ASF_Codec_List_Object_GUID, &ASFReader::ReadCodecList},
        {&ASF_Script_Command_Object_GUID, &ASFReader::ReadScriptCommand},
        {&ASF_Marker_Object_GUID, &ASFReader::ReadMarker},
        {&ASF_Bitrate_Mutual_Exclusion_Object_GUID, &ASFReader::ReadBitrateMutualExclusion},
        {&ASF_Error_Correction_Object_GUID, &ASFReader::ReadErrorCorrectionObject},
        {&ASF_Content_Description_Object_GUID, &ASFReader::ReadContentDescription},
        {&ASF_Extended_Content_Description_Object_GUID, &ASFReader::ReadExtendedContentDescription},
        {&ASF_Stream_Bitrate_Properties_Object_GUID, &ASFReader::ReadStreamBitrateProperties},
        {&ASF_Padding_Object_GUID, &ASFReader::ReadPadding},
        {&ASF_Extended_Content_Encryption_Object_GUID, &ASFReader::ReadExtendedContentEncryption},
    };
    const SInt64 headerEnd = SInt64(c.size);
    // Starting at zero makes the Header Object the first entry the loop meets, so its fields go
    // through the same table.
    c.SetPosition(0);
    bool first = true;
    while (c.Position() < headerEnd) {
        const SInt64 start = c.Position();
        ASF_GUID guid{};
        UInt64 size = 0;
        TRY(c.ReadGUID(&guid));
        TRY(c.Read64(&size));
        // Stays in force when no table entry matches, so unfamiliar objects are kept raw instead
        // of failing the walk.
        ObjectReader read = &ASFReader::ReadUnknown;
        for (const Entry& e : table)
            if (ASF_IsEqualGUID(guid, *e.guid))
                read = e.read;
        // Fails when the first object is not the header (true against false) and when a header
        // GUID turns up later (false against true).
        if (first != (read == &ASFReader::ReadHeaderFields))
            return kMalformed;  // the Header Object's own fields come first, and only once
        first = false;
        // The header's size spans all sub-objects, so stepping over it would end the walk. Its
        // reader leaves the position at 30, where the first sub-object starts.
        if (read == &ASFReader::ReadHeaderFields) {
            TRY(ReadHeaderFields(c, start, headerEnd));
            continue;
        }
        // A sub-object must lie inside the header; one whose size leaves no room for its own
        // GUID and size would make the walk stand still.
        if (size < 24 || size > UInt64(headerEnd - start))
            return kMalformed;
        // For example, a 104-byte object at 30 ends at 134. The size was checked against the space
        // left, so neither the cast nor the sum can overflow.
        const SInt64 end = start + SInt64(size);
        // The readers take GUID and size again into their own record, so the cursor goes back to
        // the object's start.
        c.SetPosition(start);
        TRY((this->*read)(c, start, end));
        // Readers of objects below their minimum size stop behind the size field.
        if (c.Position() != start + 24)
            c.SetPosition(end);
    }
    return noErr;
}

// Unlike the sub-object readers, this one treats a size below its minimum of 30 as an error, since
// the walk cannot start without these fields.
OSErr ASFReader::ReadHeaderFields(ASFobjects& c, SInt64 start, SInt64 end) {
    TRY(Fresh(&fHeader));
    c.SetPosition(start);
    TRY(c.ReadGUID(&fHeader->guid));
    TRY(c.Read64(&fHeader->size));
    if (fHeader->size < 30)
        return kMalformed;
    TRY(c.Read32(&fHeader->numberOfHeaderObjects));
    TRY(c.ReadByte(&fHeader->reserved1));
    return c.ReadByte(&fHeader->reserved2);
}

// Fills guid and size, then returns success from the calling function if the object is below its
// minimum, leaving the other fields zero. It expands to several statements and uses a variable
// named c, so it belongs at the top level of a reader. The minimum includes the 24 bytes of GUID
// and size.
#define BEGIN(record, minimum)                                                                     \
    TRY(c.ReadGUID(&(record)->guid));                                                              \
    TRY(c.Read64(&(record)->size));                                                                \
    if ((record)->size < (minimum))                                                                \
        return noErr;

OSErr ASFReader::ReadFileProperties(ASFobjects& c, SInt64, SInt64) {
    TRY(Fresh(&fFileProperties));
    auto* r = fFileProperties.get();
    BEGIN(r, 104);
    TRY(c.ReadGUID(&r->fileID));
    // The order of the pointers is the order of the fields in the file, here and in the loop
    // below.
    for (UInt64* v : {&r->fileSize, &r->creationDate, &r->dataPacketsCount, &r->playDuration,
                      &r->sendDuration, &r->preroll})
        TRY(c.Read64(v));
    for (UInt32* v : {&r->flags, &r->minimumDataPacketSize, &r->maximumDataPacketSize, &r->maximumBitrate})
        TRY(c.Read32(v));
    return noErr;
}

// Each call adds one stream. The record joins the list before it is read, so a failure further on
// leaves a partly filled one there.
OSErr ASFReader::ReadStreamProperties(ASFobjects& c, SInt64, SInt64 end) {
    ASF_Stream_Properties_Object* r = nullptr;
    TRY(Append(&fStreams, &r));
    BEGIN(r, 78);
    TRY(c.ReadGUID(&r->streamType));
    TRY(c.ReadGUID(&r->errorCorrectionType));
    TRY(c.Read64(&r->timeOffset));
    TRY(c.Read32(&r->typeSpecificDataLength));
    TRY(c.Read32(&r->errorCorrectionDataLength));
    TRY(c.Read16(&r->flags));
    TRY(c.Read32(&r->reserved));
    // Added in 64 bits, since two 32-bit lengths could wrap to a small sum. Passing this puts both
    // typeEnd and errorEnd inside the object.
    if (!Fits(c, end, UInt64(r->typeSpecificDataLength) + r->errorCorrectionDataLength, 1))
        return kMalformed;
    const SInt64 typeEnd = c.Position() + r->typeSpecificDataLength;
    if (ASF_IsEqualGUID(r->streamType, ASF_Audio_Media_GUID)) {
        TRY(Fresh(&r->audio));
        auto* a = r->audio.get();
        TRY(c.Read16(&a->formatTag));
        TRY(c.Read16(&a->channels));
        TRY(c.Read32(&a->samplesPerSecond));
        TRY(c.Read32(&a->averageBytesPerSecond));
        TRY(c.Read16(&a->blockAlign));
        TRY(c.Read16(&a->bitsPerSample));
        // 16 bytes have been read, and the size field needs two more. Shorter data has no codec
        // part.
        if (r->typeSpecificDataLength >= 18) {
            TRY(c.Read16(&a->codecSpecificDataSize));
            TRY(ReadBlob(c, typeEnd, a->codecSpecificDataSize, &a->codecSpecificData));
        }
    } else if (ASF_IsEqualGUID(r->streamType, ASF_Video_Media_GUID)) {
        TRY(Fresh(&r->video));
        auto* v = r->video.get();
        TRY(c.Read32(&v->encodedImageWidth));
        TRY(c.Read32(&v->encodedImageHeight));
        TRY(c.ReadByte(&v->reservedFlags));
        TRY(c.Read16(&v->formatDataSize));
        TRY(c.Read32(&v->biSize));
        TRY(c.Read32(&v->biWidth));
        TRY(c.Read32(&v->biHeight));
        TRY(c.Read16(&v->biPlanes));
        TRY(c.Read16(&v->biBitCount));
        TRY(c.ReadBytes(v->biCompression, 4));
        TRY(c.Read32(&v->biSizeImage));
        TRY(c.Read32(&v->biXPelsPerMeter));
        TRY(c.Read32(&v->biYPelsPerMeter));
        TRY(c.Read32(&v->biClrUsed));
        TRY(c.Read32(&v->biClrImportant));
        // The 40 bytes just read are included in biSize: 52 leaves 12 codec bytes. The test also
        // keeps the unsigned subtraction from wrapping.
        if (v->biSize > 40)
            TRY(ReadBlob(c, typeEnd, v->biSize - 40, &v->codecSpecificData));
    } else if (ASF_IsEqualGUID(r->streamType, ASF_Command_Media_GUID)) {
        TRY(ReadBlob(c, typeEnd, r->typeSpecificDataLength, &r->commandData));
    }
    // Stream types this reader does not describe keep nothing but are stepped over whole.
    c.SetPosition(typeEnd);
    // Counted from typeEnd, not from where the type-specific reading happened to stop.
    const SInt64 errorEnd = typeEnd + r->errorCorrectionDataLength;
    if (ASF_IsEqualGUID(r->errorCorrectionType, ASF_No_Error_Correction_GUID)) {
        TRY(ReadBlob(c, errorEnd, r->errorCorrectionDataLength, &r->errorCorrectionData));
    } else if (ASF_IsEqualGUID(r->errorCorrectionType, ASF_Audio_Spread_GUID) &&
               r->errorCorrectionDataLength >= 7) {
        // Reached only with the 7 bytes that the four fixed fields take; with fewer, spread stays
        // null and the data is stepped over.
        TRY(Fresh(&r->spread));
        auto* s = r->spread.get();
        TRY(c.ReadByte(&s->span));
        TRY(c.Read16(&s->virtualPacketLength));
        TRY(c.Read16(&s->virtualChunkLength));
        TRY(c.Read16(&s->silenceDataLength));
        TRY(ReadBlob(c, errorEnd, s->silenceDataLength, &s->silenceData));
    }
    // Passes over bytes that were not kept, such as those of another error correction type.
    c.SetPosition(errorEnd);
    return noErr;
}

OSErr ASFReader::ReadHeaderExtension(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fHeaderExtension));
    auto* r = fHeaderExtension.get();
    BEGIN(r, 46);
    TRY(c.ReadGUID(&r->reservedField1));
    TRY(c.Read16(&r->reservedField2));
    TRY(c.Read32(&r->dataSize));
    // Bounded by this object's end, so a dataSize too large fails instead of running into the next
    // object.
    return ReadBlob(c, end, r->dataSize, &r->data);
}

OSErr ASFReader::ReadCodecList(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fCodecList));
    auto* r = fCodecList.get();
    BEGIN(r, 44);
    TRY(c.ReadGUID(&r->reserved));
    TRY(c.Read32(&r->codecEntriesCount));
    // Every entry needs at least 8 bytes: its type and three lengths. Checking that before resize
    // stops a damaged 32-bit count from asking for a huge vector.
    if (!Fits(c, end, r->codecEntriesCount, 8))
        return kMalformed;
    r->entries.resize(r->codecEntriesCount);
    for (auto& e : r->entries) {
        // One variable serves three lengths in turn: name and description count characters,
        // information counts bytes.
        UInt16 n = 0;
        TRY(c.Read16(&e.type));
        TRY(c.Read16(&n));
        TRY(ReadChars(c, end, n, &e.name));
        TRY(c.Read16(&n));
        TRY(ReadChars(c, end, n, &e.description));
        TRY(c.Read16(&n));
        TRY(ReadBlob(c, end, n, &e.information));
    }
    return noErr;
}

OSErr ASFReader::ReadScriptCommand(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fScriptCommand));
    auto* r = fScriptCommand.get();
    BEGIN(r, 44);
    TRY(c.ReadGUID(&r->reserved));
    TRY(c.Read16(&r->commandsCount));
    TRY(c.Read16(&r->commandTypesCount));
    // Smallest possible total: 2 bytes per type and 8 per command, so 3 types and 10 commands need
    // 86. The character counts are checked later, one by one.
    if (!Fits(c, end, UInt64(r->commandTypesCount) * 2 + UInt64(r->commandsCount) * 8, 1))
        return kMalformed;
    r->commandTypes.resize(r->commandTypesCount);
    for (auto& t : r->commandTypes) {
        UInt16 n = 0;
        TRY(c.Read16(&n));
        TRY(ReadChars(c, end, n, &t));
    }
    r->commands.resize(r->commandsCount);
    for (auto& cmd : r->commands) {
        UInt16 n = 0;
        TRY(c.Read32(&cmd.presentationTime));
        TRY(c.Read16(&cmd.typeIndex));
        TRY(c.Read16(&n));
        TRY(ReadChars(c, end, n, &cmd.name));
    }
    return noErr;
}

OSErr ASFReader::ReadMarker(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fMarker));
    auto* r = fMarker.get();
    BEGIN(r, 48);
    TRY(c.ReadGUID(&r->reserved));
    TRY(c.Read32(&r->markersCount));
    TRY(c.Read16(&r->reserved2));
    UInt16 n = 0;
    TRY(c.Read16(&n));
    // This length is in bytes while ReadChars takes characters, so 10 becomes 5.
    TRY(ReadChars(c, end, n / 2, &r->name));
    // Done after the name, because the room is measured from the current position.
    if (!Fits(c, end, r->markersCount, 30))
        return kMalformed;
    r->markers.resize(r->markersCount);
    // Markers are read back to back; entryLength is stored but not used to find the next one.
    for (auto& m : r->markers) {
        TRY(c.Read64(&m.offset));
        TRY(c.Read64(&m.presentationTime));
        TRY(c.Read16(&m.entryLength));
        TRY(c.Read32(&m.sendTime));
        TRY(c.Read32(&m.flags));
        TRY(c.Read32(&m.descriptionLength));
        TRY(ReadChars(c, end, m.descriptionLength, &m.description));
    }
    return noErr;
}

OSErr ASFReader::ReadBitrateMutualExclusion(ASFobjects& c, SInt64, SInt64 end) {
    ASF_Bitrate_Mutual_Exclusion_Object* r = nullptr;
    TRY(Append(&fExclusions, &r));
    BEGIN(r, 42);
    TRY(c.ReadGUID(&r->exclusionType));
    TRY(c.Read16(&r->streamNumbersCount));
    // Stream numbers are 16-bit values like characters, so ReadChars gives the bounds check and
    // byte order here too.
    return ReadChars(c, end, r->streamNumbersCount, &r->streamNumbers);
}

OSErr ASFReader::ReadErrorCorrectionObject(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fErrorCorrection));
    auto* r = fErrorCorrection.get();
    BEGIN(r, 44);
    TRY(c.ReadGUID(&r->errorCorrectionType));
    TRY(c.Read32(&r->errorCorrectionDataLength));
    return ReadBlob(c, end, r->errorCorrectionDataLength, &r->data);
}

OSErr ASFReader::ReadContentDescription(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fContent));
    auto* r = fContent.get();
    BEGIN(r, 34);
    // All five lengths stand before the first text, hence two loops.
    for (auto& n : r->lengths)
        TRY(c.Read16(&n));
    for (int i = 0; i < 5; ++i)
        TRY(ReadBlob(c, end, r->lengths[i], &r->texts[i]));
    return noErr;
}

OSErr ASFReader::ReadExtendedContentDescription(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fExtendedContent));
    auto* r = fExtendedContent.get();
    BEGIN(r, 26);
    TRY(c.Read16(&r->contentDescriptorsCount));
    // Six bytes is a descriptor with empty name and value: name length, data type and value
    // length.
    if (!Fits(c, end, r->contentDescriptorsCount, 6))
        return kMalformed;
    r->descriptors.resize(r->contentDescriptorsCount);
    for (auto& d : r->descriptors) {
        UInt16 n = 0;
        TRY(c.Read16(&n));
        // Name length in bytes, halved for ReadChars; the value length below stays in bytes.
        TRY(ReadChars(c, end, n / 2, &d.name));
        TRY(c.Read16(&d.valueDataType));
        TRY(c.Read16(&d.valueLength));
        TRY(ReadBlob(c, end, d.valueLength, &d.value));
    }
    return noErr;
}

OSErr ASFReader::ReadStreamBitrateProperties(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fBitrates));
    auto* r = fBitrates.get();
    BEGIN(r, 26);
    TRY(c.Read16(&r->bitrateRecordsCount));
    // Records have a fixed size of 6 bytes, so this one check covers the whole loop.
    if (!Fits(c, end, r->bitrateRecordsCount, 6))
        return kMalformed;
    r->records.resize(r->bitrateRecordsCount);
    for (auto& b : r->records) {
        TRY(c.Read16(&b.flags));
        TRY(c.Read32(&b.averageBitrate));
    }
    return noErr;
}

// Steps over the filler without reading it, so a large padding object costs no memory.
OSErr ASFReader::ReadPadding(ASFobjects& c, SInt64, SInt64 end) {
    ASF_Raw_Object* r = nullptr;
    TRY(Append(&fPadding, &r));
    BEGIN(r, 25);
    c.SetPosition(end);
    return noErr;
}

// Only one record is held, so a later object of this kind replaces the earlier one.
OSErr ASFReader::ReadExtendedContentEncryption(ASFobjects& c, SInt64, SInt64 end) {
    TRY(Fresh(&fEncryption));
    auto* r = fEncryption.get();
    BEGIN(r, 25);
    // The minimum of 25 in BEGIN keeps this subtraction above zero.
    return ReadBlob(c, end, r->size - 24, &r->content);
}

// Each unknown object gets its own list element, in file order.
OSErr ASFReader::ReadUnknown(ASFobjects& c, SInt64, SInt64 end) {
    ASF_Raw_Object* r = nullptr;
    TRY(Append(&fUnknown, &r));
    BEGIN(r, 25);
    return ReadBlob(c, end, r->size - 24, &r->content);
}

// Leaves the cursor at 50, the first packet. Calling it again rewinds to that point, whatever
// packets were read in between.
OSErr ASFReader::ReadASFTopDataObject() {
    if (!fDataCursor)
        return kMalformed;
    ASFobjects& c = *fDataCursor;
    TRY(Fresh(&fData));
    c.SetPosition(0);
    TRY(c.ReadGUID(&fData->guid));
    TRY(c.Read64(&fData->size));
    if (fData->size < 50)
        return kMalformed;
    TRY(c.ReadGUID(&fData->fileID));
    TRY(c.Read64(&fData->totalDataPackets));
    return c.Read16(&fData->reserved);
}

OSErr ASFReader::ReadASFTopSimpleIndexObject() {
    if (!fIndexCursor)
        return kMalformed;
    ASFobjects& c = *fIndexCursor;
    TRY(Fresh(&fIndex));
    auto* r = fIndex.get();
    c.SetPosition(0);
    TRY(c.ReadGUID(&r->guid));
    if (!ASF_IsEqualGUID(r->guid, ASF_Simple_Index_Object_GUID))
        return kMalformed;
    TRY(c.Read64(&r->size));
    // Too short for the fixed fields: success with no entries, so callers should look at the
    // entries vector and not just the status.
    if (r->size < 56)
        return noErr;
    TRY(c.ReadGUID(&r->fileID));
    TRY(c.Read64(&r->indexEntryTimeInterval));
    TRY(c.Read32(&r->maximumPacketCount));
    TRY(c.Read32(&r->indexEntriesCount));
    // InitCursor has already checked that the size lies within the file. An object of 86 bytes has
    // room for (86 - 56) / 6 = 5 entries.
    if (!Fits(c, SInt64(r->size), r->indexEntriesCount, 6))
        return kMalformed;
    r->entries.resize(r->indexEntriesCount);
    for (auto& e : r->entries) {
        TRY(c.Read32(&e.packetNumber));
        TRY(c.Read16(&e.packetCount));
    }
    return noErr;
}

// Must be the first read of each packet, with the cursor at the packet's start. The record is made
// once and then reused.
OSErr ASFReader::ReadErrorCorrectionData() {
    if (!fDataCursor)
        return kMalformed;
    if (!fECData)
        TRY(Fresh(&fECData));
    TRY(fDataCursor->ReadByte(&fECData->flags));
    const UInt8 f = fECData->flags;
    // 0x82 is followed by two data bytes and 0x85 is refused. With the top bit clear, as in 0x10,
    // the byte is already the length type flags and no data follows.
    if ((f & 0x80) && (f & 0x60) == 0) {
        if ((f & 0x0F) != 2)
            return kMalformed;
        return fDataCursor->ReadBytes(fECData->data, 2);
    }
    return noErr;
}

OSErr ASFReader::ReadPayloadParsingInformation() {
    if (!fDataCursor || !fECData)
        return kMalformed;
    if (!fPPI)
        TRY(Fresh(&fPPI));
    ASFobjects& c = *fDataCursor;
    auto* p = fPPI.get();
    // With the top bit set, the flags are the next byte. Otherwise the byte read before was the
    // flags, and reading another would shift every later field.
    if (fECData->flags & 0x80)
        TRY(c.ReadByte(&p->lengthTypeFlags));
    else
        p->lengthTypeFlags = fECData->flags;
    TRY(c.ReadByte(&p->propertyFlags));
    // The fields come in file order, which is not the order of their bits. With flags 0x10, packet
    // length and sequence are absent, and the padding length has type 2, two bytes.
    TRY(c.ReadVar(p->lengthTypeFlags >> 5, &p->packetLength));
    TRY(c.ReadVar(p->lengthTypeFlags >> 1, &p->sequence));
    TRY(c.ReadVar(p->lengthTypeFlags >> 3, &p->paddingLength));
    TRY(c.Read32(&p->sendTime));
    return c.Read16(&p->duration);
}

// Does not look at the length type flags; the caller decides whether the packet has this byte, and
// calling it otherwise eats a payload byte.
OSErr ASFReader::ReadMultiplePayloadsData() {
    if (!fDataCursor || !fPPI)
        return kMalformed;
    if (!fMultiple)
        TRY(Fresh(&fMultiple));
    return fDataCursor->ReadByte(&fMultiple->payloadFlags);
}

OSErr ASFReader::ReadPayloadData() {
    if (!fDataCursor || !fPPI)
        return kMalformed;
    // Made anew for each payload, so replicated data from the one before cannot linger; pointers
    // to the previous record become invalid.
    TRY(Fresh(&fPayload));
    ASFobjects& c = *fDataCursor;
    auto* p = fPayload.get();
    const UInt8 prop = fPPI->propertyFlags;
    TRY(c.ReadByte(&p->streamNumber));
    // Each length type is a bit pair of the property flags. With 0x5D the object number takes one
    // byte, the offset four and the replicated length one.
    TRY(c.ReadVar(prop >> 4, &p->mediaObjectNumber));
    TRY(c.ReadVar(prop >> 2, &p->offsetIntoMediaObject));
    TRY(c.ReadVar(prop, &p->replicatedDataLength));
    if (p->replicatedDataLength) {
        // Replicated data lives inside one packet, which is far below 64 KB.
        if (p->replicatedDataLength > 0xFFFF)
            return kMalformed;
        // The limit above comes first because a four-byte length could otherwise ask for up to 4
        // GB here.
        p->replicatedData.resize(p->replicatedDataLength);
        TRY(c.ReadBytes(p->replicatedData.data(), p->replicatedDataLength));
    }
    return noErr;
}

// Takes bits from the top of each byte down and moves both positions on, so calls can follow one
// another. From 0xB4 at bit 0, a count of 3 gives binary 101, or 5, and leaves the bit position at
// 3. bitPosition must be 0 to 7 on entry.
UInt32 ASFReader::GetBitData(const UInt8* bytes, long length, long* bytePosition, int* bitPosition,
                             int bitCount) {
    UInt32 v = 0;
    // Stops after 16 bits or at the end of the data. The bits got so far are then returned
    // right-aligned, with no sign that some are missing.
    for (int i = 0; i < bitCount && i < 16 && *bytePosition < length; ++i) {
        v = v << 1 | ((bytes[*bytePosition] >> (7 - *bitPosition)) & 1);
        if (++*bitPosition == 8) {
            *bitPosition = 0;
            ++*bytePosition;
        }
    }
    return v;
}
