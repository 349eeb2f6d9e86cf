// Buffered reading of a data handler's file with 64-bit offsets. DataReader keeps the block
// after the current one in flight while the caller parses the current one.
#pragma once

#include "quicktime/DataHandler.h"
#include "toolbox/MacTypes.h"

class BufferedReader {
public:
    explicit BufferedReader(long capacity);
    virtual ~BufferedReader();
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    virtual OSErr Open();
    virtual OSErr Close();
    // Refills the buffer once it is used up; -39 at the end of the file.
    virtual OSErr FillBuffer() = 0;

    // A null destination skips the bytes; got counts what was delivered before any error.
    OSErr GetBytes(void* destination, long count, long* got);
    // Stops on the byte (not behind it); skipped counts the bytes passed.
    OSErr SearchAndSkip(UInt8 byte, bool* found, SInt64* skipped);
    OSErr GetCurrentOffset(SInt64* offset) const;
    OSErr SetCurrentOffset(SInt64 offset);

protected:
    UInt8* fBuffer = nullptr;
    long fCapacity;
    SInt64 fBufferOffset = 0;
    long fPosition = 0;
    long fValid = 0;
};

class DataReader : public BufferedReader {
public:
    DataReader(DataHandler handler, long capacity);
    ~DataReader() override;

    OSErr Open() override;
    OSErr Close() override;
    OSErr FillBuffer() override;
    SInt64 FileSize() const { return fFileSize; }

private:
    OSErr PreloadBuffer(SInt64 offset, long length, bool synchronous);
    OSErr GetNextBufferOffset(SInt64* next, long* size, SInt64 offset, long length) const;
    OSErr LoadFromPreloadBuffer();
    OSErr WaitForPreloading(bool cancel);
    static void PreloadCompletion(Ptr request, long refcon, OSErr error);

    DataHandler fHandler;
    bool fOpen = false;
    bool fHandlerOpen = false;
    SInt64 fFileSize = 0;
    DataHCompletionUPP fCompletion = nullptr;
    UInt8* fPreload = nullptr;
    SInt64 fPreloadOffset = 0;
    long fPreloadSize = 0;
    OSErr fPreloadState = 0;  // 1 while a read is pending
};
