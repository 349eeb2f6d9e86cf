/*
 * Turns the packets of an ASF file into a continuous run of bytes from the chosen audio and video
 * payloads, with reading, searching and seeking. Open checks the streams and fixes the packet
 * size; then CheckASFDataPacket and CheckASFNextPayload go from payload to payload and stop at
 * those KindOf accepts. Packet number, payload index, payload bounds and the position of
 * fDataCursor are shared state that must agree, so a jump to another payload parses again through
 * WalkFromPacket or SetDataObjectOffset. Positions count from the start of the Data Object, but
 * GetCurrentOffset and SetCurrentOffset use file offsets.
 */
#include "clipwright/asf/ASFStreamDemux.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr OSErr kMalformed = -1;
constexpr SInt64 kDataHeaderSize = 50;
} // namespace

ASFStreamDemux::ASFStreamDemux(ASFMediaType type, ASFStreamKind kind)
    : fRequestedType(type), fRequestedKind(kind) {}

ASFStreamDemux::~ASFStreamDemux() { Close(); }

// Leaves the requested type and kind alone, so the object can be opened again. An fPacketNumber of
// 0 means that no packet has been parsed; reading, searching and seeking then parse the first one
// themselves.
void ASFStreamDemux::ClearState() {
    fOpen = false;
    fChosenType = fAudioKind = fVideoKind = fCurrentKind = 0;
    fAudioNumber = fAudioTag = fVideoNumber = 0;
    std::memset(fVideoCode, 0, sizeof fVideoCode);
    fPacketSize = fPacketNumber = 0;
    fPacketStart = fPayloadStart = fPayloadEnd = fFirstPayloadPosition = fSubPayloadStart = 0;
    fPayloadCount = fPayloadIndex = fPayloadLengthType = fSubPayloadLength = fPayloadStreamNumber = 0;
    fPayloadLength = 0;
    fNothingFound = true;
    fEnded = false;
    fCompressed = false;
}

OSErr ASFStreamDemux::Open(DataHandler dataHandler, int bufferSize) {
    if (fOpen)
        return paramErr;
    OSErr err = ASFReader::Open(dataHandler, bufferSize);
    if (!err)
        err = CheckHeader();
    if (!err)
        err = CheckData();
    // A failed check can leave the base reader open while fOpen is still false, which is why Close
    // tests fReader and not fOpen.
    if (err) {
        Close();
        return err;
    }
    fOpen = true;
    return noErr;
}

OSErr ASFStreamDemux::Close() {
    OSErr err = fReader ? ASFReader::Close() : noErr;
    ClearState();
    return err;
}

OSErr ASFStreamDemux::CheckHeader() {
    TRY(InitASFTopHeaderObject(0));
    TRY(ReadASFTopHeaderObject());
    DisposePaddingObjectList();
    DisposeUnknownObjectList();
    // The low seven bits of flags are the number by which payloads name their stream. If several
    // streams of one type exist, the last overwrites the earlier ones. Kind 0 marks an unsupported
    // format, and the stream then counts as absent.
    for (const auto& s : GetStreamPropertiesObjectList()) {
        if (ASF_IsEqualGUID(s.streamType, ASF_Audio_Media_GUID) && s.audio) {
            fAudioNumber = s.flags & 0x7F;
            fAudioTag = s.audio->formatTag;
            fAudioKind = fAudioTag == 1      ? kASFStreamPCM
                         : fAudioTag == 0x45 ? kASFStreamG726
                         : fAudioTag == 0x50 ? kASFStreamMPEGAudio
                                             : 0;
        } else if (ASF_IsEqualGUID(s.streamType, ASF_Video_Media_GUID) && s.video &&
                   s.video->formatDataSize != 0) {
            fVideoNumber = s.flags & 0x7F;
            std::memcpy(fVideoCode, s.video->biCompression, 4);
            fVideoKind = (std::memcmp(fVideoCode, "MP4S", 4) == 0 || std::memcmp(fVideoCode, "M4S2", 4) == 0)
                             ? kASFStreamMPEG4Video
                             : 0;
        }
    }
    // A request for both narrows to the one type present, so PCM audio without usable video opens
    // as audio. With neither present the choice stays at both and fails the next test.
    fChosenType = fRequestedType;
    if (fChosenType == kASFMediaBoth) {
        if (fAudioKind && !fVideoKind)
            fChosenType = kASFMediaAudio;
        else if (fVideoKind && !fAudioKind)
            fChosenType = kASFMediaVideo;
    }
    if ((fChosenType == kASFMediaAudio && !fAudioKind) || (fChosenType == kASFMediaVideo && !fVideoKind) ||
        (fChosenType == kASFMediaBoth && (!fAudioKind || !fVideoKind)))
        return kMalformed;
    if (fRequestedKind >= kASFStreamPCM && fRequestedKind <= kASFStreamMPEGAudio && fAudioKind != fRequestedKind)
        return kMalformed;
    if (fRequestedKind == kASFStreamMPEG4Video && fVideoKind != kASFStreamMPEG4Video)
        return kMalformed;
    return noErr;
}

OSErr ASFStreamDemux::CheckData() {
    const SInt64 headerSize = SInt64(fHeaderCursor->size);
    TRY(InitASFTopDataObject(headerSize));
    TRY(ReadASFTopDataObject());
    const ASF_Data_Object* d = GetDataObject();
    const ASF_File_Properties_Object* fp = GetFilePropertiesObject();
    // Without packets there is nothing to divide the data among; a broadcast file states no
    // count, so its packets must have the one fixed size the file properties give.
    if (fp && fp->size >= 104 && (fp->flags & 1)) {
        if (fp->minimumDataPacketSize == 0 || fp->minimumDataPacketSize != fp->maximumDataPacketSize)
            return kMalformed;
        fPacketSize = fp->minimumDataPacketSize;
    } else {
        if (d->totalDataPackets == 0)
            return kMalformed;
        // The division drops a remainder: a size of 10055 with 10 packets gives (10055 - 50) / 10
        // = 1000, and the last 5 bytes belong to no packet.
        fPacketSize = (d->size - kDataHeaderSize) / d->totalDataPackets;
    }
    // More packets than data bytes round the size down to 0, and SetCurrentOffset divides by it.
    if (fPacketSize == 0)
        return kMalformed;
    // A specific request is tested at once by walking to its first payload, so Open fails if there
    // is none. Otherwise the first packet waits for the first read, search or seek.
    if (fRequestedType != kASFMediaBoth || fRequestedKind != kASFStreamAny) {
        TRY(CheckASFDataPacket());
        fCurrentKind = GetASFNowStreamKind();
    }
    return noErr;
}

// Masks off the top bit, the key frame flag, and returns 0 for a stream that was not chosen. The
// packet walk skips payloads that get 0 here.
ASFStreamKind ASFStreamDemux::KindOf(UInt8 streamNumber) const {
    const UInt16 n = streamNumber & 0x7F;
    const bool audio = fAudioKind && n == fAudioNumber;
    const bool video = fVideoKind && n == fVideoNumber;
    switch (fChosenType) {
    case kASFMediaAudio: return audio ? fAudioKind : 0;
    case kASFMediaVideo: return video ? fVideoKind : 0;
    default: return audio ? fAudioKind : video ? fVideoKind : 0;
    }
}

ASFStreamKind ASFStreamDemux::GetASFNowStreamKind() const {
    return fPayloadIndex ? KindOf(fPayloadStreamNumber) : 0;
}

// Null at the end of the data, before the first payload and on a stream not chosen. The accessors
// below then answer 0, which a real payload may hold too.
const ASF_Payload_Data* ASFStreamDemux::CurrentPayload() const {
    if (fEnded || fPayloadIndex == 0 || !KindOf(fPayloadStreamNumber))
        return nullptr;
    return GetPayloadData();
}

UInt32 ASFStreamDemux::CurrentMediaObjectNumber() const {
    return CurrentPayload() ? CurrentPayload()->mediaObjectNumber : 0;
}
UInt32 ASFStreamDemux::CurrentOffsetIntoMediaObject() const {
    return CurrentPayload() ? CurrentPayload()->offsetIntoMediaObject : 0;
}
bool ASFStreamDemux::CurrentPayloadIsKeyFrame() const { return fPayloadStreamNumber & 0x80; }

// Compares how far the cursor moved, so a read that stops short without an error is reported as
// eofErr.
OSErr ASFStreamDemux::ReadAt(void* destination, SInt64 count) {
    const SInt64 before = fDataCursor->Position();
    OSErr err = fDataCursor->ReadBytes(destination, count);
    if (!err && fDataCursor->Position() - before != count)
        err = eofErr;
    return err;
}

// Parses one packet up to its first wanted payload. noErr with *found false means it has none, and
// the caller must move on to the next packet.
OSErr ASFStreamDemux::ParsePacket(bool* found) {
    *found = false;
    fNothingFound = true;
    ASFobjects& c = *fDataCursor;
    const ASF_Data_Object* d = GetDataObject();
    // Counting up first makes the number one-based and leaves it above the total when the packets
    // run out, by which GetDataPayloadBytes knows the end.
    if (++fPacketNumber > d->totalDataPackets)
        return eofErr;
    fPacketStart = c.Position();
    if (fPacketStart >= SInt64(d->size) || UInt64(fPacketStart) + fPacketSize > d->size)
        return eofErr;
    fPayloadIndex = fPayloadCount = 0;
    TRY(ReadErrorCorrectionData());
    const UInt8 ec = GetErrorCorrectionData()->flags;
    if ((ec & 0x80) && (ec & 0x10))
        return noErr;  // opaque data: the packet is skipped whole
    // eofErr passes unchanged because CheckASFDataPacket sets fEnded by it; other failures become
    // kMalformed.
    if (OSErr err = ReadPayloadParsingInformation())
        return err == eofErr ? err : kMalformed;
    if (GetPayloadParsingInformation()->lengthTypeFlags & 1) {
        TRY(ReadMultiplePayloadsData());
        const UInt8 flags = GetMultiplePayloadsData()->payloadFlags;
        // The low six bits hold the payload count and the top two the length type: 0x82 means 2
        // payloads with lengths of type 2.
        fPayloadCount = flags & 0x3F;
        fPayloadLengthType = flags >> 6;
        fFirstPayloadPosition = c.Position();
        fPayloadIndex = 0;
        return ExamineMultiplePayloads(found);
    }
    return ExamineSinglePayload(found);
}

// Expects the cursor on the payload's first byte and its fields in GetPayloadData. A wanted
// payload leaves the cursor there; an unwanted one moves it to the end, where the next payload's
// fields begin.
OSErr ASFStreamDemux::BeginPayload(UInt32 length, bool* found) {
    ASFobjects& c = *fDataCursor;
    fPayloadLength = length;
    fPayloadStart = c.Position();
    fPayloadEnd = fPayloadStart + length;
    fPayloadStreamNumber = GetPayloadData()->streamNumber;
    fCompressed = GetPayloadData()->replicatedDataLength == 1;
    fSubPayloadStart = 0;
    fSubPayloadLength = 0;
    if (length == 0)
        return noErr;
    // A replicated data length of 1 marks compressed data: sub-payloads led by a length byte. The
    // first such byte is read ahead and the cursor put back on it.
    if (fCompressed) {
        UInt8 n = 0;
        TRY(ReadAt(&n, 1));
        fSubPayloadStart = fPayloadStart;
        fSubPayloadLength = n;
        c.SetPosition(fPayloadStart);
    }
    if (KindOf(fPayloadStreamNumber)) {
        fNothingFound = false;
        *found = true;
        return noErr;
    }
    c.SetPosition(fPayloadEnd);
    return noErr;
}

OSErr ASFStreamDemux::ExamineSinglePayload(bool* found) {
    ASFobjects& c = *fDataCursor;
    fPayloadCount = fPayloadIndex = 1;
    if (OSErr err = ReadPayloadData())
        return err == eofErr ? err : kMalformed;
    const ASF_Payload_Parsing_Information* p = GetPayloadParsingInformation();
    const UInt64 packetLength = (p->lengthTypeFlags & 0x60) ? p->packetLength : fPacketSize;
    const UInt64 used = UInt64(c.Position() - fPacketStart);
    // The payload must lie inside its packet: a length field that says otherwise would make
    // the following packets' bytes read as this payload.
    if (packetLength > fPacketSize || used + p->paddingLength > packetLength)
        return kMalformed;
    // What the fields and the padding leave is the payload: of 1000 packet bytes, 20 used and 80
    // of padding leave 900.
    return BeginPayload(UInt32(packetLength - used - p->paddingLength), found);
}

// Resumes after fPayloadIndex, so the cursor must stand on the next payload's fields. *found must
// come in false; if it is still false at noErr, the packet has no further wanted payload.
OSErr ASFStreamDemux::ExamineMultiplePayloads(bool* found) {
    ASFobjects& c = *fDataCursor;
    const SInt64 packetEnd = fPacketStart + SInt64(fPacketSize);
    while (fPayloadIndex < fPayloadCount) {
        ++fPayloadIndex;
        if (OSErr err = ReadPayloadData())
            return err == eofErr ? err : kMalformed;
        UInt32 length = 0;
        TRY(c.ReadVar(fPayloadLengthType, &length));
        if (c.Position() > packetEnd || SInt64(length) > packetEnd - c.Position())
            return kMalformed;
        TRY(BeginPayload(length, found));
        if (*found)
            return noErr;
    }
    return noErr;
}

// Parses packets until a wanted payload is entered. fEnded is set anew on each pass, so a jump
// back into the data clears it.
OSErr ASFStreamDemux::CheckASFDataPacket() {
    for (;;) {
        bool found = false;
        OSErr err = ParsePacket(&found);
        fEnded = err == eofErr;
        if (err)
            return err;
        if (found)
            return noErr;
        fDataCursor->SetPosition(fPacketStart + SInt64(fPacketSize));
    }
}

// index counts from 0 and ParsePacket adds one, so index 2 is parsed as packet 3. The walk ends in
// a later packet if this one has no wanted payload; callers compare fPacketNumber to notice.
OSErr ASFStreamDemux::WalkFromPacket(UInt64 index) {
    fPacketNumber = index;
    fDataCursor->SetPosition(PacketStartOf(index));
    return CheckASFDataPacket();
}

// Leaves the current payload, whether read to its end or not, and tries the rest of its packet
// before the packets that follow.
OSErr ASFStreamDemux::CheckASFNextPayload() {
    fDataCursor->SetPosition(fPayloadEnd);
    fSubPayloadStart = 0;
    fSubPayloadLength = 0;
    if (fPayloadIndex < fPayloadCount) {
        bool found = false;
        TRY(ExamineMultiplePayloads(&found));
        if (found)
            return noErr;
    }
    fDataCursor->SetPosition(fPacketStart + SInt64(fPacketSize));
    return CheckASFDataPacket();
}

// Moves the cursor off length bytes, onto sub-payload data or the payload's end. With length 10 at
// position 100, data fills 101 to 110; a cursor at 111 is on the next length byte and moves to 112
// if that length is not 0.
OSErr ASFStreamDemux::CheckASFCurrentSubPayload() {
    ASFobjects& c = *fDataCursor;
    SInt64 pos = c.Position();
    if (pos < fPayloadStart || pos > fPayloadEnd)
        return kMalformed;
    if (pos == fPayloadEnd) {
        fSubPayloadStart = 0;
        fSubPayloadLength = 0;
        return noErr;
    }
    // A remembered sub-payload outside this payload or behind a cursor that moved back is useless.
    // Length bytes can be followed forwards only, so the chain restarts at the payload's first
    // byte.
    if (pos == fPayloadStart || fSubPayloadStart < fPayloadStart || fSubPayloadStart >= fPayloadEnd ||
        fSubPayloadStart > pos) {
        c.SetPosition(fPayloadStart);
        UInt8 n = 0;
        TRY(ReadAt(&n, 1));
        fSubPayloadStart = fPayloadStart;
        fSubPayloadLength = n;
    }
    for (;;) {
        const SInt64 dataStart = fSubPayloadStart + 1;
        const SInt64 dataEnd = std::min(dataStart + fSubPayloadLength, fPayloadEnd);
        if (pos < dataStart)
            pos = dataStart;
        if (pos < dataEnd) {
            c.SetPosition(pos);
            return noErr;
        }
        if (dataEnd >= fPayloadEnd) {
            fSubPayloadStart = 0;
            fSubPayloadLength = 0;
            c.SetPosition(fPayloadEnd);
            return noErr;
        }
        c.SetPosition(dataEnd);
        UInt8 n = 0;
        TRY(ReadAt(&n, 1));
        fSubPayloadStart = dataEnd;
        fSubPayloadLength = n;
    }
}

// For compressed data the current sub-payload is the limit: start 111 and length 10 end at 122, so
// from 115 there are 7 bytes. Start and length both 0 mean no sub-payload, hence nothing
// available.
SInt64 ASFStreamDemux::AvailableInPayload() const {
    const SInt64 pos = fDataCursor->Position();
    SInt64 end = fPayloadEnd;
    if (fCompressed)
        end = fSubPayloadLength || fSubPayloadStart ? std::min(end, fSubPayloadStart + 1 + fSubPayloadLength)
                                                    : pos;
    return std::max<SInt64>(end - pos, 0);
}

// Gathers up to count bytes across payloads and packets but stops where the kind changes, so one
// call does not mix audio with video. *delivered may therefore be less than count with noErr.
OSErr ASFStreamDemux::GetDataPayloadBytes(void* destination, int count, int* delivered) {
    int done = 0;
    if (delivered)
        *delivered = 0;
    if (!fOpen)
        return kMalformed;
    if (fPacketNumber == 0)
        TRY(CheckASFDataPacket());
    auto* out = static_cast<UInt8*>(destination);
    UInt64 rememberedPacket = 0;
    UInt8 rememberedIndex = 0;
    SInt64 rememberedPosition = 0;
    OSErr err = noErr;
    while (done < count) {
        if (fPacketNumber > GetDataObject()->totalDataPackets) {
            err = eofErr;
            break;
        }
        if (fCompressed && (err = CheckASFCurrentSubPayload()))
            break;
        const SInt64 n = std::min<SInt64>(count - done, AvailableInPayload());
        if (n > 0) {
            if ((err = ReadAt(out ? out + done : nullptr, n)))
                break;
            done += int(n);
            rememberedPacket = fPacketNumber;
            rememberedIndex = fPayloadIndex;
            rememberedPosition = fDataCursor->Position();
            fCurrentKind = KindOf(fPayloadStreamNumber);
        }
        if (fDataCursor->Position() < fPayloadEnd)
            continue;
        const ASFStreamKind kind = fCurrentKind;
        if ((err = CheckASFNextPayload())) {
            // Delivering the stream's last bytes is no failure; the next read reports the end.
            if (err == eofErr && done == count)
                err = noErr;
            break;
        }
        // Goes back to just after the last delivered byte, so the stream state still describes the
        // bytes handed out. The next call enters with done at 0, does not stop here and reads on
        // into the new kind.
        if (done > 0 && KindOf(fPayloadStreamNumber) != kind) {
            err = SetDataObjectOffset(rememberedPacket, rememberedIndex, rememberedPosition);
            break;
        }
    }
    if (delivered)
        *delivered = done;
    return err;
}

OSErr ASFStreamDemux::GetCurrentOffset(long long* offset) const {
    *offset = fDataCursor ? fDataCursor->Offset() + fDataCursor->Position() : 0;
    return noErr;
}

// Rebuilds the payload state by parsing from the packet's start, then sets position, which the
// caller must have taken from that payload. packetNumber is one-based; payloadIndex must name a
// wanted payload, since the walk stops at no other.
OSErr ASFStreamDemux::SetDataObjectOffset(UInt64 packetNumber, UInt8 payloadIndex, SInt64 position) {
    if (packetNumber == 0)
        return kMalformed;
    TRY(WalkFromPacket(packetNumber - 1));
    while (fPacketNumber == packetNumber && fPayloadIndex != payloadIndex)
        TRY(CheckASFNextPayload());
    if (fPacketNumber != packetNumber || fPayloadIndex != payloadIndex)
        return kMalformed;
    fDataCursor->SetPosition(position);
    fCurrentKind = KindOf(fPayloadStreamNumber);
    return noErr;
}

OSErr ASFStreamDemux::SetCurrentOffset(long long offset) {
    if (!fOpen)
        return kMalformed;
    if (fPacketNumber == 0) {
        TRY(CheckASFDataPacket());
        fCurrentKind = GetASFNowStreamKind();
    }
    // Kept so that a failed seek can return to its start; parsing the first packet above ensures
    // there is such a place.
    const UInt64 savedPacket = fPacketNumber;
    const UInt8 savedIndex = fPayloadIndex;
    const SInt64 savedPosition = fDataCursor->Position();
    const ASF_Data_Object* d = GetDataObject();
    const SInt64 base = fDataCursor->Offset();
    const SInt64 last = base + SInt64(d->size) - 1;
    SInt64 rel = std::clamp<SInt64>(offset, base, last) - base;
    rel = std::max(rel, kDataHeaderSize);
    const UInt64 total = d->totalDataPackets;
    // With base 5000 and packets of 1000 bytes, offset 7600 gives rel 2600 and target (2600 - 50)
    // / 1000 = 2, which is packet 3. The cap catches bytes left over after the last packet.
    const UInt64 target = std::min<UInt64>(UInt64(rel - kDataHeaderSize) / fPacketSize, total - 1);
    bool placed = false;
    OSErr err = noErr;
    if (fPacketNumber == target + 1 && rel >= fPayloadStart && rel < fPayloadEnd) {
        fDataCursor->SetPosition(rel);
        placed = true;
    } else {
        err = WalkFromPacket(target);
        while (!err && fPacketNumber == target + 1) {
            if (rel >= fPayloadStart && rel < fPayloadEnd) {
                fDataCursor->SetPosition(rel);
                placed = true;
                break;
            }
            if (fPayloadIndex >= fPayloadCount)
                break;
            fDataCursor->SetPosition(fPayloadEnd);
            bool found = false;
            if ((err = ExamineMultiplePayloads(&found)) || !found)
                break;
        }
        // Running out of packets here just means the offset was not placed; the search below can
        // still find an earlier payload.
        if (err == eofErr)
            err = noErr;
    }
    if (!placed && !err) {
        // The offset falls on another stream's payload or on padding: take the nearest edge
        // of a payload of this stream, looking back from the target packet first.
        std::vector<UInt64> order;
        for (UInt64 k = target; k-- > 0;)
            order.push_back(k);
        order.push_back(target);
        for (UInt64 k = target + 1; k < total; ++k)
            order.push_back(k);
        bool any = false;
        for (UInt64 k : order) {
            fPacketNumber = k;
            fDataCursor->SetPosition(PacketStartOf(k));
            bool found = false;
            // ParsePacket is called directly because CheckASFDataPacket would run on into later
            // packets and break the search order.
            OSErr e = ParsePacket(&found);
            if (e && e != eofErr) {
                err = e;
                break;
            }
            if (found) {
                any = true;
                break;
            }
        }
        if (any) {
            UInt64 bestPacket = 0;
            UInt8 bestIndex = 0;
            SInt64 bestDistance = 0;
            bool have = false;
            // Goes forward and keeps the nearer payload edge until the distance grows. For rel
            // 1000, payload 700 to 900 offers -100, payload 1050 to 1200 offers 50, and one
            // starting at 1300 is farther, so the place is 1050.
            for (;;) {
                const SInt64 toStart = fPayloadStart - rel;
                const SInt64 toEnd = fPayloadEnd - rel;
                const SInt64 dist = std::llabs(toStart) <= std::llabs(toEnd) ? toStart : toEnd;
                if (have && std::llabs(dist) > std::llabs(bestDistance))
                    break;
                bestPacket = fPacketNumber;
                bestIndex = fPayloadIndex;
                bestDistance = dist;
                have = true;
                if (CheckASFNextPayload())
                    break;
            }
            // The loop has usually moved past the best payload by now, so that payload's state
            // must be parsed again.
            err = SetDataObjectOffset(bestPacket, bestIndex, rel + bestDistance);
            placed = !err;
        } else if (!err) {
            err = kMalformed;
        }
    }
    if (placed) {
        fCurrentKind = KindOf(fPayloadStreamNumber);
        if (fCompressed)
            err = CheckASFCurrentSubPayload();
    }
    if (!placed || err) {
        if (savedPacket)
            SetDataObjectOffset(savedPacket, savedIndex, savedPosition);
        return err ? err : kMalformed;
    }
    return noErr;
}

// Stops on the first byte equal to byteValue, so the next read delivers it; *skipped counts the
// payload bytes before it. Packet fields, sub-payload length bytes and payloads of a kind other
// than fCurrentKind are neither searched nor counted.
OSErr ASFStreamDemux::SearchAndSkip(int byteValue, bool* found, long long* skipped) {
    *found = false;
    *skipped = 0;
    if (!fOpen)
        return kMalformed;
    if (fPacketNumber == 0)
        TRY(CheckASFDataPacket());
    UInt64 rememberedPacket = fPacketNumber;
    UInt8 rememberedIndex = fPayloadIndex;
    SInt64 rememberedPosition = fDataCursor->Position();
    std::vector<UInt8> bytes;
    OSErr err = noErr;
    for (;;) {
        if (KindOf(fPayloadStreamNumber) == fCurrentKind) {
            if (fCompressed && (err = CheckASFCurrentSubPayload()))
                break;
            const SInt64 from = fDataCursor->Position();
            const SInt64 n = AvailableInPayload();
            if (n > 0) {
                try {
                    bytes.resize(size_t(n));
                } catch (const std::bad_alloc&) {
                    err = memFullErr;
                    break;
                }
                if ((err = ReadAt(bytes.data(), n)))
                    break;
                const void* hit = std::memchr(bytes.data(), byteValue & 0xFF, size_t(n));
                if (hit) {
                    const SInt64 at = static_cast<const UInt8*>(hit) - bytes.data();
                    fDataCursor->SetPosition(from + at);
                    *skipped += at;
                    *found = true;
                    return noErr;
                }
                *skipped += n;
                rememberedPacket = fPacketNumber;
                rememberedIndex = fPayloadIndex;
                rememberedPosition = from + n - 1;
            }
            if (fDataCursor->Position() < fPayloadEnd)
                continue;
        }
        if ((err = CheckASFNextPayload()))
            break;
    }
    // Without a hit the demux returns to the last payload it searched. The caller gets the error
    // that ended the search, not the result of going back.
    if (rememberedPacket)
        SetDataObjectOffset(rememberedPacket, rememberedIndex, rememberedPosition);
    return err;
}

// The result is borrowed from the stream list and lives as long as its entry. The loop does not
// stop at a match: the last fitting entry wins.
const ASF_Audio_Media_Type_Data* ASFStreamDemux::GetASFAudioMediaType() const {
    if (!fAudioKind)
        return nullptr;
    const auto& list = GetStreamPropertiesObjectList();
    const ASF_Audio_Media_Type_Data* found = nullptr;
    size_t i = 0;
    for (const auto& s : list) {
        const bool lastEntry = ++i == list.size();
        if ((lastEntry || s.size >= 78) && (s.flags & 0x7F) == fAudioNumber && s.audio)
            found = s.audio.get();
    }
    return found;
}

const ASF_Video_Media_Type_Data* ASFStreamDemux::GetASFVideoMediaType() const {
    if (!fVideoKind)
        return nullptr;
    const auto& list = GetStreamPropertiesObjectList();
    const ASF_Video_Media_Type_Data* found = nullptr;
    size_t i = 0;
    for (const auto& s : list) {
        const bool lastEntry = ++i == list.size();
        if ((lastEntry || s.size >= 78) && (s.flags & 0x7F) == fVideoNumber && s.video)
            found = s.video.get();
    }
    return found;
}

// The bytes belong to the media type data, so the caller must not free them. Missing data gives
// null and a length of 0.
const UInt8* ASFStreamDemux::GetASFAudioCodecSpecificData(unsigned short* length) const {
    const ASF_Audio_Media_Type_Data* a = GetASFAudioMediaType();
    if (!a || a->codecSpecificData.empty()) {
        *length = 0;
        return nullptr;
    }
    *length = UInt16(a->codecSpecificData.size());
    return a->codecSpecificData.data();
}

const UInt8* ASFStreamDemux::GetASFVideoCodecSpecificData(unsigned short* length) const {
    const ASF_Video_Media_Type_Data* v = GetASFVideoMediaType();
    // A biSize of 40 is the bare bitmap header, with no codec data after it.
    if (!v || v->biSize <= 40 || v->codecSpecificData.empty()) {
        *length = 0;
        return nullptr;
    }
    *length = UInt16(v->codecSpecificData.size());
    return v->codecSpecificData.data();
}
