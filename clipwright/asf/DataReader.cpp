/*
 * Serves reads, searches and seeks from a buffer holding one block of the file, which starts at
 * file offset fBufferOffset and has fValid good bytes, with fPosition as the read position in it.
 * When the block is used up, GetBytes and SearchAndSkip call FillBuffer, where DataReader reads
 * the following block into a second buffer and swaps the two. A seek outside the block only
 * empties the buffer; the file is touched at the next read. Open allocates both buffers and opens
 * the handler, and must succeed before reading.
 */
#include "clipwright/asf/DataReader.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

BufferedReader::BufferedReader(long capacity) : fCapacity(capacity > 0 ? capacity : 1) {}

BufferedReader::~BufferedReader() { delete[] fBuffer; }

OSErr BufferedReader::Open() {
    if (fBuffer)
        return paramErr;
    fBuffer = new (std::nothrow) UInt8[size_t(fCapacity)]();
    if (!fBuffer)
        return memFullErr;
    fBufferOffset = 0;
    fPosition = 0;
    fValid = 0;
    return noErr;
}

OSErr BufferedReader::Close() {
    delete[] fBuffer;
    fBuffer = nullptr;
    fValid = fPosition = 0;
    return noErr;
}

OSErr BufferedReader::GetBytes(void* destination, long count, long* got) {
    auto* out = static_cast<UInt8*>(destination);
    long done = 0;
    OSErr err = noErr;
    while (done < count) {
        if (fPosition >= fValid) {
            if ((err = FillBuffer()))
                break;
            // A fill that succeeds without giving bytes counts as the end of the file; otherwise
            // the loop would spin.
            if (fPosition >= fValid) {
                err = eofErr;
                break;
            }
        }
        long n = std::min(count - done, fValid - fPosition);
        if (out)
            std::memcpy(out + done, fBuffer + fPosition, size_t(n));
        fPosition += n;
        done += n;
    }
    if (got)
        *got = done;
    return err;
}

// On an error skipped still holds the number of bytes passed so far, and the position stays behind
// them.
OSErr BufferedReader::SearchAndSkip(UInt8 byte, bool* found, SInt64* skipped) {
    *found = false;
    *skipped = 0;
    for (;;) {
        if (fPosition >= fValid) {
            if (OSErr err = FillBuffer())
                return err;
            if (fPosition >= fValid)
                return eofErr;
        }
        const void* hit = std::memchr(fBuffer + fPosition, byte, size_t(fValid - fPosition));
        if (hit) {
            long at = long(static_cast<const UInt8*>(hit) - fBuffer);
            *skipped += at - fPosition;
            fPosition = at;
            *found = true;
            return noErr;
        }
        *skipped += fValid - fPosition;
        fPosition = fValid;
    }
}

OSErr BufferedReader::GetCurrentOffset(SInt64* offset) const {
    *offset = fBufferOffset + fPosition;
    return noErr;
}

OSErr BufferedReader::SetCurrentOffset(SInt64 offset) {
    if (offset >= fBufferOffset && offset < fBufferOffset + fValid) {
        fPosition = long(offset - fBufferOffset);
        return noErr;
    }
    // With fValid at 0 the next fill computes its start as offset + 0, so it reads from exactly
    // here. The offset is not checked; one at or past the end of the file shows up as eofErr at
    // that fill.
    fBufferOffset = offset;
    fPosition = 0;
    fValid = 0;
    return noErr;
}

DataReader::DataReader(DataHandler handler, long capacity) : BufferedReader(capacity), fHandler(handler) {}

DataReader::~DataReader() { Close(); }

OSErr DataReader::Open() {
    if (fOpen)
        return paramErr;
    if (OSErr err = BufferedReader::Open())
        return err;
    // Set before the steps that can fail, because Close does nothing while fOpen is false and the
    // error path below relies on it to free the buffers.
    fOpen = true;
    fCompletion = NewDataHCompletionUPP(&DataReader::PreloadCompletion);
    fPreload = new (std::nothrow) UInt8[size_t(fCapacity)]();
    OSErr err = fPreload ? noErr : OSErr(memFullErr);
    // fHandlerOpen records that this step succeeded, so that Close calls DataHCloseForRead only
    // for a handler that was opened.
    if (!err && !(err = OSErr(DataHOpenForRead(fHandler))))
        fHandlerOpen = true;
    if (!err)
        err = OSErr(DataHGetFileSize64(fHandler, &fFileSize));
    if (err)
        Close();
    return err;
}

OSErr DataReader::Close() {
    if (!fOpen)
        return noErr;
    // Has to come before fPreload is freed, since a pending read would still write into it.
    WaitForPreloading(true);
    if (fHandlerOpen)
        DataHCloseForRead(fHandler);
    fHandlerOpen = false;
    delete[] fPreload;
    fPreload = nullptr;
    fPreloadSize = 0;
    DisposeDataHCompletionUPP(fCompletion);
    fCompletion = nullptr;
    fOpen = false;
    return BufferedReader::Close();
}

// Gives the start and size of the block that follows the one at offset. In a file of 100000 bytes
// with a capacity of 32768, the block at 65536 is followed by one at 98304 with 1696 bytes; behind
// that nothing is left, and eofErr is returned.
OSErr DataReader::GetNextBufferOffset(SInt64* next, long* size, SInt64 offset, long length) const {
    *next = offset + length;
    SInt64 left = fFileSize - *next;
    *size = long(std::min<SInt64>(fCapacity, std::max<SInt64>(left, 0)));
    return *size <= 0 ? OSErr(eofErr) : OSErr(noErr);
}

OSErr DataReader::FillBuffer() {
    if (!fOpen)
        return paramErr;
    SInt64 next = 0;
    long size = 0;
    if (OSErr err = GetNextBufferOffset(&next, &size, fBufferOffset, fValid))
        return err;
    const bool present = fPreloadSize > 0 || fPreloadState == 1;
    if (present && next >= fPreloadOffset && next < fPreloadOffset + fPreloadSize) {
        if (OSErr err = LoadFromPreloadBuffer())
            return err;
        fPosition = long(next - fBufferOffset);
    } else {
        bool before = present && next < fPreloadOffset;
        // The block is read synchronously into the preload buffer and swapped in.
        if (OSErr err = PreloadBuffer(next, 0, true))
            return err;
        if (OSErr err = LoadFromPreloadBuffer())
            return err;
        fPosition = 0;
        if (before)
            return noErr;
    }
    // No read-ahead: the data handler runs each scheduled read on a thread of its own, and a
    // thread per block cost more than the page-cache copy it would overlap; the demultiplexer
    // also jumps over other streams' payloads, so the next block is often not the one wanted.
    return noErr;
}

OSErr DataReader::PreloadBuffer(SInt64 offset, long length, bool synchronous) {
    SInt64 next = 0;
    long size = 0;
    if (OSErr err = GetNextBufferOffset(&next, &size, offset, length))
        return err;
    if ((fPreloadSize > 0 || fPreloadState == 1) && fPreloadOffset == next)
        return noErr;
    WaitForPreloading(true);
    fPreloadSize = 0;
    OSErr err;
    if (synchronous) {
        // A read without a completion routine is finished when the call returns, so no pending
        // state is set and the wait in LoadFromPreloadBuffer ends at once.
        fPreloadState = 0;
        err = OSErr(DataHScheduleData64(fHandler, reinterpret_cast<Ptr>(fPreload), &next, size, 0,
                                        nullptr, nullptr));
    } else {
        fPreloadState = 1;
        DataHScheduleRecord schedule{};
        err = OSErr(DataHScheduleData64(fHandler, reinterpret_cast<Ptr>(fPreload), &next, size,
                                        reinterpret_cast<long>(this), &schedule, fCompletion));
    }
    if (err) {
        fPreloadState = 0;
        return err;
    }
    fPreloadOffset = next;
    fPreloadSize = size;
    DataHTask(fHandler);
    return noErr;
}

OSErr DataReader::LoadFromPreloadBuffer() {
    if (OSErr err = WaitForPreloading(false)) {
        fPreloadSize = 0;
        fPreloadState = 0;
        return err;
    }
    // Swapping the pointers avoids a copy and works because both buffers have fCapacity bytes.
    // fPosition still belongs to the old block here, so FillBuffer sets it afterwards.
    std::swap(fBuffer, fPreload);
    fBufferOffset = fPreloadOffset;
    fValid = fPreloadSize;
    fPreloadSize = 0;
    return noErr;
}

OSErr DataReader::WaitForPreloading(bool cancel) {
    while (fPreloadState == 1) {
        DataHTask(fHandler);
        if (fPreloadState != 1)
            break;
        DataHFinishData(fHandler, reinterpret_cast<Ptr>(fPreload), cancel);
        if (fPreloadState == 1)
            fPreloadState = paramErr;  // the handler knew no such read
    }
    OSErr state = fPreloadState;
    if (cancel) {
        fPreloadSize = 0;
        fPreloadState = 0;
    }
    return state;
}

// refcon carries the reader, as a static callback has no object of its own. Storing the result
// replaces the 1 that WaitForPreloading loops on.
void DataReader::PreloadCompletion(Ptr, long refcon, OSErr error) {
    reinterpret_cast<DataReader*>(refcon)->fPreloadState = error;
}
