#include "VKSDK_Source/VKStreams.h"

#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKEvents.h"

#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>

namespace {

constexpr OSType kUnknownType = 0x3F3F3F3F;  // '????'

vkStreamRecord* RecordOf(void* context) {
    auto* rec = static_cast<vkStreamRecord*>(context);
    return rec && rec->magic == kVKMagicStream ? rec : nullptr;
}

void Report(vkResult* result, vkResult value) {
    if (result)
        *result = value;
}

// Makes bytes [length, end) defined before the length covers them, so a read never hands out
// heap bytes nobody wrote.
void ZeroGap(vkStreamRecord* rec, UInt32 end) {
    if (end > rec->length) {
        std::memset(*rec->data + rec->length, 0, end - rec->length);
        rec->length = end;
    }
}

// Grows the data handle to `capacity` bytes. Once the client holds the data's address the
// block may not move, so it cannot grow any more.
bool Grow(vkStreamRecord* rec, UInt32 capacity) {
    if (capacity <= rec->capacity)
        return true;
    if (rec->lockedForClient)
        return false;
    SetHandleSize(rec->data, Size(capacity));
    if (MemError() != noErr)
        return false;
    rec->capacity = capacity;
    return true;
}

// ---- memory streams ----

void MemOpen(vkStreamRecord* rec, UInt16 mode, vkResult* result) {
    rec->position = 0;
    // Writing starts new contents; reading keeps what was written so it can be read back.
    if (mode != kVKStreamRead)
        rec->length = 0;
    Report(result, 0);
}

void MemRead(vkStreamRecord* rec, void* buffer, UInt32* size, vkResult* result) {
    UInt32 n = rec->position < rec->length ? std::min(*size, rec->length - rec->position) : 0;
    if (n)
        std::memcpy(buffer, *rec->data + rec->position, n);
    rec->position += n;
    *size = n;
    Report(result, 0);
}

void MemWrite(vkStreamRecord* rec, const void* buffer, UInt32* size, vkResult* result) {
    vkResult status = 0;
    UInt64 end = UInt64(rec->position) + *size;
    if (end > std::numeric_limits<UInt32>::max())
        end = std::numeric_limits<UInt32>::max();
    if (!Grow(rec, UInt32(end))) {
        status = kVKErrMemoryFull;
        end = std::max(rec->capacity, rec->position);
    }
    UInt32 n = UInt32(end - rec->position);
    if (rec->position > rec->length)
        ZeroGap(rec, rec->position);
    if (n)
        std::memcpy(*rec->data + rec->position, buffer, n);
    rec->position += n;
    rec->length = std::max(rec->length, rec->position);
    *size = n;
    Report(result, status);
}

void MemSeek(vkStreamRecord* rec, UInt16 origin, SInt32 offset, vkResult* result) {
    SInt64 target = origin == kVKSeekFromCurrent ? SInt64(rec->position) + offset
        : origin == kVKSeekFromEnd               ? SInt64(rec->length) - offset
                                                 : SInt64(offset);
    if (target < 0 || target > SInt64(std::numeric_limits<UInt32>::max())) {
        Report(result, kVKErrInvalidArgument);
        return;
    }
    if (target >= SInt64(rec->capacity)) {
        if (!Grow(rec, UInt32(target))) {
            Report(result, kVKErrMemoryFull);
            return;
        }
        ZeroGap(rec, UInt32(target));
    }
    rec->position = UInt32(target);
    Report(result, 0);
}

// ---- file streams ----

void FileOpen(vkStreamRecord* rec, UInt16 mode, vkResult* result) {
    if (rec->refNum >= 0) {
        FSClose(rec->refNum);
        rec->refNum = -1;
    }
    SInt8 permission = mode == kVKStreamRead ? fsRdPerm : fsRdWrPerm;
    FSIORefNum ref = -1;
    OSErr err = FSpOpenDF(rec->spec, permission, &ref);
    if (err == noErr) {
        rec->refNum = ref;
        rec->permission = permission;
    }
    Report(result, MacErrorTovkError(err));
}

void FileRead(vkStreamRecord* rec, void* buffer, UInt32* size, vkResult* result) {
    if (rec->refNum < 0) {
        *size = 0;
        Report(result, 0);
        return;
    }
    SInt32 count = SInt32(std::min<UInt32>(*size, std::numeric_limits<SInt32>::max()));
    OSErr err = FSRead(rec->refNum, &count, buffer);
    *size = count > 0 ? UInt32(count) : 0;
    Report(result, err == eofErr ? 0 : MacErrorTovkError(err));
}

void FileWrite(vkStreamRecord* rec, const void* buffer, UInt32* size, vkResult* result) {
    if (rec->refNum < 0) {
        *size = 0;
        Report(result, 0);
        return;
    }
    SInt32 count = SInt32(std::min<UInt32>(*size, std::numeric_limits<SInt32>::max()));
    OSErr err = FSWrite(rec->refNum, &count, buffer);
    *size = count > 0 ? UInt32(count) : 0;
    Report(result, MacErrorTovkError(err));
}

void FileSeek(vkStreamRecord* rec, UInt16 origin, SInt32 offset, vkResult* result) {
    if (rec->refNum < 0) {
        Report(result, 0);
        return;
    }
    SInt16 mode = origin == kVKSeekFromStart ? fsFromStart
        : origin == kVKSeekFromCurrent       ? fsFromMark
        : origin == kVKSeekFromEnd           ? fsFromLEOF
                                             : fsAtMark;
    OSErr err = SetFPos(rec->refNum, mode, mode == fsAtMark ? 0 : offset);
    if (err == eofErr) {
        // Past the end: the file grows to the target first.
        SInt32 base = 0;
        if (mode == fsFromMark)
            err = GetFPos(rec->refNum, &base);
        else if (mode == fsFromLEOF)
            err = GetEOF(rec->refNum, &base);
        else
            err = noErr;
        SInt64 target = SInt64(base) + offset;
        if (err == noErr && (target < 0 || target > std::numeric_limits<SInt32>::max()))
            err = paramErr;
        if (err == noErr)
            err = SetEOF(rec->refNum, SInt32(target));
        if (err == noErr)
            err = SetFPos(rec->refNum, fsFromStart, SInt32(target));
    }
    Report(result, MacErrorTovkError(err));
}

UInt32 FileTell(vkStreamRecord* rec, vkResult* result) {
    if (rec->refNum < 0) {
        Report(result, 0);
        return 0;
    }
    SInt32 mark = 0;
    OSErr err = GetFPos(rec->refNum, &mark);
    Report(result, MacErrorTovkError(err));
    return err == noErr ? UInt32(mark) : 0;
}

vkStreamRecord* NewRecord() {
    auto* rec = new (std::nothrow) vkStreamRecord{};
    if (!rec)
        return nullptr;
    rec->magic = kVKMagicStream;
    rec->refNum = -1;
    return rec;
}

vkResult MakeFileRecord(const FSSpec* spec, Boolean create, vkStreamRecord** out) {
    *out = nullptr;
    if (!spec)
        return kVKErrInvalidArgument;
    vkStreamRecord* rec = NewRecord();
    if (!rec)
        return kVKErrMemoryFull;
    rec->specCopy = *spec;
    rec->spec = &rec->specCopy;
    if (create) {
        FInfo info{};
        OSErr err = FSpGetFInfo(rec->spec, &info);
        if (err == fnfErr)
            err = FSpCreate(rec->spec, kUnknownType, kUnknownType, smSystemScript);
        else
            err = noErr;
        if (err != noErr) {
            delete rec;
            return MacErrorTovkError(err);
        }
    }
    *out = rec;
    return 0;
}

void FreeRecord(vkStreamRecord* rec, Boolean deleteFile) {
    if (rec->data) {
        if (rec->lockedForClient)
            HUnlock(rec->data);
        DisposeHandle(rec->data);
    }
    if (rec->refNum >= 0)
        FSClose(rec->refNum);
    if (deleteFile && rec->spec)
        FSpDelete(rec->spec);
    rec->magic = 0;
    delete rec;
}

template <class Stream>
vkResult DeleteStream(Stream* stream, Boolean deleteFile) {
    if (!stream)
        return kVKErrInvalidArgument;
    void* context = stream->context;
    *stream = Stream{};
    if (!context)
        return 0;
    vkStreamRecord* rec = RecordOf(context);
    if (!rec)
        return kVKErrInvalidArgument;
    FreeRecord(rec, deleteFile);
    return 0;
}

void FillPlain(vkStream* stream, vkStreamRecord* rec) {
    *stream = vkStream{rec, vkfileOpen, vkfileClose, vkfileRead, vkfileWrite, vkfileSeek, vkfileTell};
}

void FillCall(vkCallStream* stream, vkStreamRecord* rec) {
    *stream = vkCallStream{
        rec, vkfileOpenCall, vkfileCloseCall, vkfileReadCall, vkfileWriteCall, vkfileSeekCall, vkfileTellCall};
}

template <class Block>
Block* BlockOf(vkEventParam* param) {
    return param && param->data ? static_cast<Block*>(param->data) : nullptr;
}

template <class Block>
vkResult CallWith(vkEventCallback op, Block block, vkResult* result) {
    *result = 0;
    vkEventParam param{0, &block, UInt32(sizeof block), 0};
    CallCallBack(op, &param);
    return *result;
}

} // namespace

// ---- the SDK's six operations ----

void vkfileOpen(void* context, UInt16 mode, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec)
        return Report(result, kVKErrInvalidArgument);
    rec->spec ? FileOpen(rec, mode, result) : MemOpen(rec, mode, result);
}

void vkfileClose(void* context, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec)
        return Report(result, kVKErrInvalidArgument);
    if (!rec->spec) {
        rec->position = 0;
        return Report(result, 0);
    }
    OSErr err = noErr;
    if (rec->refNum >= 0) {
        err = FSClose(rec->refNum);
        rec->refNum = -1;
    }
    Report(result, MacErrorTovkError(err));
}

void vkfileRead(void* context, void* buffer, UInt32* size, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec || !size || (!buffer && *size))
        return Report(result, kVKErrInvalidArgument);
    rec->spec ? FileRead(rec, buffer, size, result) : MemRead(rec, buffer, size, result);
}

void vkfileWrite(void* context, const void* buffer, UInt32* size, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec || !size || (!buffer && *size))
        return Report(result, kVKErrInvalidArgument);
    rec->spec ? FileWrite(rec, buffer, size, result) : MemWrite(rec, buffer, size, result);
}

void vkfileSeek(void* context, UInt16 origin, SInt32 offset, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec)
        return Report(result, kVKErrInvalidArgument);
    rec->spec ? FileSeek(rec, origin, offset, result) : MemSeek(rec, origin, offset, result);
}

UInt32 vkfileTell(void* context, vkResult* result) {
    vkStreamRecord* rec = RecordOf(context);
    if (!rec) {
        Report(result, kVKErrInvalidArgument);
        return 0;
    }
    if (rec->spec)
        return FileTell(rec, result);
    Report(result, 0);
    return rec->position;
}

// ---- making and freeing ----

vkResult NewMemvkStream(UInt32 initialSize, UInt32 clientValue, vkStream* stream) {
    if (!stream)
        return kVKErrInvalidArgument;
    *stream = vkStream{};
    vkStreamRecord* rec = NewRecord();
    if (!rec)
        return kVKErrMemoryFull;
    rec->clientValue = clientValue;
    rec->data = NewHandle(Size(initialSize));
    if (!rec->data) {
        delete rec;
        return kVKErrMemoryFull;
    }
    rec->capacity = initialSize;
    FillPlain(stream, rec);
    return 0;
}

vkResult NewFilevkStream(const FSSpec* spec, Boolean create, vkStream* stream) {
    if (!stream)
        return kVKErrInvalidArgument;
    *stream = vkStream{};
    vkStreamRecord* rec = nullptr;
    vkResult r = MakeFileRecord(spec, create, &rec);
    if (r)
        return r;
    FillPlain(stream, rec);
    return 0;
}

vkResult DeletevkStream(vkStream* stream, Boolean deleteFile) { return DeleteStream(stream, deleteFile); }

vkResult GetvkStreamBuffer(vkStream* stream, UInt32* length, void** data) {
    vkStreamRecord* rec = stream ? RecordOf(stream->context) : nullptr;
    if (!rec || !rec->data)
        return kVKErrInvalidArgument;
    if (!rec->lockedForClient) {
        HLock(rec->data);
        rec->lockedForClient = 1;
    }
    if (length)
        *length = rec->length;
    if (data)
        *data = *rec->data;
    return 0;
}

vkResult GetvkStreamGetPos(vkStream* stream, UInt32* position) {
    vkStreamRecord* rec = stream ? RecordOf(stream->context) : nullptr;
    if (!rec || !position)
        return kVKErrInvalidArgument;
    vkResult r = 0;
    *position = vkfileTell(rec, &r);
    return r;
}

vkResult NewGetvkStream(const vkStgMedium* medium, vkStream* stream, Boolean create) {
    if (!medium || !stream)
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumFile:
        return NewFilevkStream(static_cast<const FSSpec*>(medium->pointer), create, stream);
    case kVKMediumStream:
        if (!medium->pointer)
            return kVKErrInvalidArgument;
        *stream = *static_cast<const vkStream*>(medium->pointer);
        return 0;
    default:
        return kVKErrNotSupported;
    }
}

vkResult FreeGetvkStream(const vkStgMedium* medium, vkStream* stream, Boolean deleteFile) {
    if (!medium)
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumFile:
        return DeletevkStream(stream, deleteFile);
    case kVKMediumStream:
        return 0;
    default:
        return kVKErrNotSupported;
    }
}

VK_EXPORT vkResult VKCreateMemStream(UInt32 initialSize, UInt32 clientValue, vkStream* stream) {
    return NewMemvkStream(initialSize, clientValue, stream);
}

VK_EXPORT vkResult VKDestroyMemStream(vkStream* stream) { return DeletevkStream(stream, false); }

VK_EXPORT vkResult VKGetStreamInfo(vkStream* stream, UInt32* length, void** data) {
    return GetvkStreamBuffer(stream, length, data);
}

// ---- calling a descriptor ----

vkResult CallvkStreamOpen(const vkStream* stream, UInt16 mode) {
    if (!stream || !stream->open)
        return kVKErrNotImplemented;
    vkResult r = 0;
    stream->open(stream->context, mode, &r);
    return r;
}

vkResult CallvkStreamClose(const vkStream* stream) {
    if (!stream || !stream->close)
        return kVKErrNotImplemented;
    vkResult r = 0;
    stream->close(stream->context, &r);
    return r;
}

vkResult CallvkStreamRead(const vkStream* stream, void* buffer, UInt32* size) {
    if (!stream || !stream->read)
        return kVKErrNotImplemented;
    vkResult r = 0;
    stream->read(stream->context, buffer, size, &r);
    return r;
}

vkResult CallvkStreamWrite(const vkStream* stream, const void* buffer, UInt32* size) {
    if (!stream || !stream->write)
        return kVKErrNotImplemented;
    vkResult r = 0;
    stream->write(stream->context, buffer, size, &r);
    return r;
}

vkResult CallvkStreamSeek(const vkStream* stream, UInt16 origin, SInt32 offset) {
    if (!stream || !stream->seek)
        return kVKErrNotImplemented;
    vkResult r = 0;
    stream->seek(stream->context, origin, offset, &r);
    return r;
}

vkResult CallvkStreamTell(const vkStream* stream, UInt32* position) {
    if (!stream || !stream->tell)
        return kVKErrNotImplemented;
    vkResult r = 0;
    UInt32 at = stream->tell(stream->context, &r);
    if (position)
        *position = at;
    return r;
}

// ---- progress ----

UInt32 CallvkProgressCall(vkEventCallback callback, UInt32 context, UInt32 mode, UInt32 kind, UInt32 done,
    UInt32 total) {
    if (!callback || mode == kVKProgressNever)
        return 0;
    double ratio = total ? double(done) * 100.0 / double(total) : 100.0;
    UInt32 percent = ratio <= 0 ? 0 : ratio >= 4294967295.0 ? 0xFFFFFFFFu : UInt32(ratio);
    if (mode == kVKProgressAtEnd && percent != 100)
        return 0;
    vkProgressInfo info{percent, kind, context};
    vkEventParam param{kind, &info, UInt32(sizeof info), context};
    return CallCallBack(callback, &param);
}

// ---- one buffer to or from a medium ----

Boolean IsLockedFile(const FSSpec* spec) {
    std::string path;
    struct stat st {};
    return spec && vardo::files::PathOfSpec(spec, &path) == noErr && ::stat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

vkResult WriteStgMedium(const void* buffer, UInt32 size, const vkStgMedium* medium) {
    if (!medium || (!buffer && size))
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumStream: {
        auto* stream = static_cast<const vkStream*>(medium->pointer);
        if (!stream)
            return kVKErrInvalidArgument;
        vkResult r = CallvkStreamOpen(stream, kVKStreamWrite);
        if (r)
            return r;
        UInt32 n = size;
        vkResult w = CallvkStreamWrite(stream, buffer, &n);
        vkResult c = CallvkStreamClose(stream);
        return c ? c : w;
    }
    case kVKMediumFile:
        try {
            auto* spec = static_cast<const FSSpec*>(medium->pointer);
            std::string path;
            if (!spec || vardo::files::PathOfSpec(spec, &path) != noErr || IsLockedFile(spec))
                return kVKErrFileOpen;
            // The file's presence, not its readable Finder information, decides.
            FSRef before{};
            bool existed = FSpMakeFSRef(spec, &before) != fnfErr;
            // A failure half way leaves the file that was there as it was.
            vardo::files::WorkFile work;
            if (work.Create(path) != noErr)
                return kVKErrFileOpen;
            if (vardo::files::WriteFully(work.descriptor(), buffer, size) != noErr)
                return kVKErrFileWrite;
            return CommitMediumWorkFile(&work, spec, existed);
        } catch (...) {
            return kVKErrMemoryFull;
        }
    default:
        return kVKErrNotSupported;
    }
}

vkResult CommitMediumWorkFile(vardo::files::WorkFile* work, const FSSpec* spec, Boolean existed) {
    if (!work || !spec || work->Commit() != noErr)
        return kVKErrFileWrite;
    if (!existed) {
        FInfo info{};
        info.fdType = kUnknownType;
        info.fdCreator = kUnknownType;
        FSpSetFInfo(spec, &info);
    }
    return 0;
}

vkResult ReadStgMedium(void* buffer, UInt32 size, const vkStgMedium* medium) {
    if (!medium || (!buffer && size))
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumStream: {
        auto* stream = static_cast<const vkStream*>(medium->pointer);
        if (!stream)
            return kVKErrInvalidArgument;
        vkResult r = CallvkStreamOpen(stream, kVKStreamRead);
        if (r)
            return r;
        UInt32 n = size;
        vkResult rd = CallvkStreamRead(stream, buffer, &n);
        vkResult c = CallvkStreamClose(stream);
        return rd ? rd : c;
    }
    case kVKMediumFile: {
        auto* spec = static_cast<const FSSpec*>(medium->pointer);
        FSIORefNum ref = -1;
        if (!spec || FSpOpenDF(spec, fsRdPerm, &ref) != noErr)
            return kVKErrFileOpen;
        SInt32 count = SInt32(std::min<UInt32>(size, std::numeric_limits<SInt32>::max()));
        OSErr err = FSRead(ref, &count, buffer);
        FSClose(ref);
        return err == noErr ? 0 : 39;
    }
    default:
        return kVKErrNotSupported;
    }
}

// ---- the callback-convention family ----

UInt32 vkfileOpenCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamOpenBlock>(param);
    if (b)
        vkfileOpen(b->context, b->mode, b->result);
    return 0;
}

UInt32 vkfileCloseCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamCloseBlock>(param);
    if (b)
        vkfileClose(b->context, b->result);
    return 0;
}

UInt32 vkfileReadCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamIOBlock>(param);
    if (b)
        vkfileRead(b->context, b->buffer, b->size, b->result);
    return 0;
}

UInt32 vkfileWriteCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamIOBlock>(param);
    if (b)
        vkfileWrite(b->context, b->buffer, b->size, b->result);
    return 0;
}

UInt32 vkfileSeekCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamSeekBlock>(param);
    if (b)
        vkfileSeek(b->context, b->origin, b->offset, b->result);
    return 0;
}

UInt32 vkfileTellCall(vkEventParam* param) {
    auto* b = BlockOf<vkStreamTellBlock>(param);
    return b ? vkfileTell(b->context, b->result) : 0;
}

vkResult NewFilevkStreamCall(const FSSpec* spec, Boolean create, vkCallStream* stream) {
    if (!stream)
        return kVKErrInvalidArgument;
    *stream = vkCallStream{};
    vkStreamRecord* rec = nullptr;
    vkResult r = MakeFileRecord(spec, create, &rec);
    if (r)
        return r;
    FillCall(stream, rec);
    return 0;
}

vkResult NewGetvkStreamCall(const vkStgMedium* medium, vkCallStream* stream, Boolean create) {
    if (!medium || !stream)
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumFile:
        return NewFilevkStreamCall(static_cast<const FSSpec*>(medium->pointer), create, stream);
    case kVKMediumStream:
        if (!medium->pointer)
            return kVKErrInvalidArgument;
        *stream = *static_cast<const vkCallStream*>(medium->pointer);
        return 0;
    default:
        return kVKErrNotSupported;
    }
}

vkResult DeletevkStreamCall(vkCallStream* stream, Boolean deleteFile) { return DeleteStream(stream, deleteFile); }

vkResult FreeGetvkStreamCall(const vkStgMedium* medium, vkCallStream* stream, Boolean deleteFile) {
    if (!medium)
        return kVKErrInvalidArgument;
    switch (medium->kind) {
    case kVKMediumFile:
        return DeletevkStreamCall(stream, deleteFile);
    case kVKMediumStream:
        return 0;
    default:
        return kVKErrNotSupported;
    }
}

vkResult CallvkStreamOpenCall(const vkCallStream* stream, UInt16 mode) {
    if (!stream || !stream->open)
        return kVKErrNotImplemented;
    vkResult r = 0;
    return CallWith(stream->open, vkStreamOpenBlock{stream->context, mode, &r}, &r);
}

vkResult CallvkStreamCloseCall(const vkCallStream* stream) {
    if (!stream || !stream->close)
        return kVKErrNotImplemented;
    vkResult r = 0;
    return CallWith(stream->close, vkStreamCloseBlock{stream->context, &r}, &r);
}

vkResult CallvkStreamReadCall(const vkCallStream* stream, void* buffer, UInt32* size) {
    if (!stream || !stream->read)
        return kVKErrNotImplemented;
    vkResult r = 0;
    return CallWith(stream->read, vkStreamIOBlock{stream->context, buffer, size, &r}, &r);
}

vkResult CallvkStreamWriteCall(const vkCallStream* stream, const void* buffer, UInt32* size) {
    if (!stream || !stream->write)
        return kVKErrNotImplemented;
    vkResult r = 0;
    return CallWith(stream->write, vkStreamIOBlock{stream->context, const_cast<void*>(buffer), size, &r}, &r);
}

vkResult CallvkStreamSeekCall(const vkCallStream* stream, UInt16 origin, SInt32 offset) {
    if (!stream || !stream->seek)
        return kVKErrNotImplemented;
    vkResult r = 0;
    return CallWith(stream->seek, vkStreamSeekBlock{stream->context, origin, offset, &r}, &r);
}

vkResult CallvkStreamTellCall(const vkCallStream* stream, UInt32* position) {
    if (!stream || !stream->tell)
        return kVKErrNotImplemented;
    vkResult r = 0;
    vkStreamTellBlock block{stream->context, &r};
    vkEventParam param{0, &block, UInt32(sizeof block), 0};
    UInt32 at = CallCallBack(stream->tell, &param);
    if (position)
        *position = at;
    return r;
}
