#include "clipwright/src/DataWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "files/FileBridge.h"
#include "toolbox/MacErrors.h"

namespace clipwright {

FileWriteTarget::~FileWriteTarget() { CloseForWrite(); }

OSErr FileWriteTarget::OpenForWrite() {
    if (fDescriptor >= 0)
        return paramErr;
    fDescriptor = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fDescriptor >= 0 ? noErr : vardo::files::ErrnoToOSErr(errno);
}

OSErr FileWriteTarget::Write64(const void* data, SInt64 offset, long size) {
    if (fDescriptor < 0 || offset < 0 || size < 0)
        return paramErr;
    const OSErr err = vardo::files::WriteFully(fDescriptor, data, size_t(size), off_t(offset));
    // The file system's or the process's size limit cuts the file short: an error, unlike the
    // export's own size limit (-1310), which finishes the file.
    return err == fsDataTooBigErr ? ioErr : err;
}

OSErr FileWriteTarget::CloseForWrite() {
    if (fDescriptor < 0)
        return noErr;
    int rc = ::close(fDescriptor);
    fDescriptor = -1;
    return rc == 0 ? noErr : vardo::files::ErrnoToOSErr(errno);
}

DataWriter::DataWriter(DataHandlerWriteTarget* handler, long capacity)
    : fHandler(handler), fCapacity(capacity > 0 ? capacity : 0) {}

DataWriter::~DataWriter() { Close(); }

OSErr DataWriter::Open() {
    if (fOpen || !fHandler)
        return paramErr;
    if (OSErr err = fHandler->OpenForWrite())
        return err;
    if (fCapacity > 0) {
        try {
            fBuffer.resize(size_t(fCapacity));
        } catch (const std::bad_alloc&) {
            fHandler->CloseForWrite();
            return memFullErr;
        }
    }
    fOpen = true;
    fOffset = fTotal = fBufferOffset = 0;
    fFilled = 0;
    return noErr;
}

OSErr DataWriter::Close() {
    if (!fOpen)
        return noErr;
    OSErr flushed = PutBuffer();
    fBuffer.clear();
    fBuffer.shrink_to_fit();
    fOpen = false;
    OSErr closed = fHandler->CloseForWrite();
    return flushed ? flushed : closed;
}

OSErr DataWriter::PutBuffer() {
    if (fFilled == 0)
        return noErr;
    OSErr err = fHandler->Write64(fBuffer.data(), fBufferOffset, fFilled);
    fFilled = 0;
    return err;
}

OSErr DataWriter::PutBytes(const void* data, long count) {
    if (!fOpen || count < 0 || (count > 0 && !data))
        return paramErr;
    if (fCapacity == 0) {
        if (OSErr err = fHandler->Write64(data, fOffset, count))
            return err;
    } else {
        // Gather contiguous writes; anything that does not continue the buffer flushes it.
        if (fFilled > 0 && (fBufferOffset + fFilled != fOffset || fFilled + count > fCapacity))
            if (OSErr err = PutBuffer())
                return err;
        if (count > fCapacity) {
            if (OSErr err = fHandler->Write64(data, fOffset, count))
                return err;
        } else {
            if (fFilled == 0)
                fBufferOffset = fOffset;
            std::memcpy(fBuffer.data() + fFilled, data, size_t(count));
            fFilled += count;
        }
    }
    fOffset += count;
    if (fOffset > fTotal)
        fTotal = fOffset;
    return noErr;
}

OSErr DataWriter::GetCurrentOffset(SInt64* offset) const {
    if (!offset)
        return paramErr;
    *offset = fOffset;
    return noErr;
}

OSErr DataWriter::SetCurrentOffset(SInt64 offset) {
    if (offset < 0)
        return paramErr;
    if (fFilled > 0 && (offset < fBufferOffset || offset > fBufferOffset + fFilled))
        if (OSErr err = PutBuffer())
            return err;
    fOffset = offset;
    return noErr;
}

OSErr DataWriter::GetTotalDataSize(SInt64* size) const {
    if (!size)
        return paramErr;
    *size = fTotal;
    return noErr;
}

} // namespace clipwright
