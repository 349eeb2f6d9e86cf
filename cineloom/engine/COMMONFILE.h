// The file object of the motion-JPEG AVI code: one file's data, 64-bit positions and
// sizes, with an optional read buffer and write buffer in front of the file system.
#pragma once

#include "files/Files.h"
#include "toolbox/MacTypes.h"

#include <memory>
#include <string>

class COMMONFILE {
public:
    enum EPositionMode { eAtMark = 0, eFromStart = 1, eFromLEOF = 2, eFromMark = 3 };

    // fLastError is -43 when the file does not exist yet (it can still be created). The
    // FSSpec and FSRef forms resolve to the file's POSIX path once, here; every later
    // operation works on that path.
    explicit COMMONFILE(std::string const& path);
    explicit COMMONFILE(FSSpec const* file);
    explicit COMMONFILE(FSRef const* file);
    virtual ~COMMONFILE();

    COMMONFILE(COMMONFILE const&) = delete;
    COMMONFILE& operator=(COMMONFILE const&) = delete;

    SInt32 OpenForRead();
    SInt32 OpenForWrite();
    SInt32 OpenForBufferedRead(UInt64 bufferSize);
    SInt32 OpenForBufferedWrite(UInt64 bufferSize);
    SInt32 Close();
    SInt32 Read(void* buffer, UInt64 length, UInt64* bytesRead);
    // Reads exactly `length` bytes at `offset` straight into the caller's memory: past the
    // read buffer, and without moving the mark. eofErr when the file ends first.
    SInt32 ReadAt(UInt64 offset, void* buffer, UInt64 length);
    SInt32 Write(void const* buffer, UInt64 length, UInt64* bytesWritten);
    // Writes `length` bytes at `offset`, past the write buffer and without moving the mark.
    SInt32 WriteAt(UInt64 offset, void const* buffer, UInt64 length);
    // Writes `length` bytes of `source`, from `offset`, at the mark, copied inside the kernel
    // where the file systems allow it. eofErr when the source ends first.
    SInt32 CopyFrom(COMMONFILE& source, UInt64 offset, UInt64 length);
    SInt32 Position(SInt64 offset, EPositionMode mode);
    SInt32 Position(SInt64 offset) { return Position(offset, eFromStart); }
    SInt32 GetPosition(SInt64* position);
    SInt32 Eof(UInt64* size);
    SInt32 SetEof();
    SInt32 Flush();
    SInt32 Delete();
    SInt32 GetFileFullPath(char* path, UInt16* length);

    SInt32 LastError() const { return fLastError; }
    bool IsOpen() const { return fOpen != 0; }
    std::string const& Path() const { return fPath; }

protected:
    SInt32 fLastError = 0;
    std::string fPath;
    int fForkRefNum = -1;
    UInt32 fOpen = 0;
    UInt32 fReadBuffered = 0;
    UInt64 fReadBufferSize = 0;
    UInt64 fPosition = 0;
    UInt64 fReadBufferStart = 0;
    UInt64 fReadBufferLength = 0;
    std::unique_ptr<UInt8[]> fReadBuffer;
    UInt32 fWriteBuffered = 0;
    UInt64 fWriteBufferSize = 0;
    UInt64 fWriteBufferFill = 0;
    std::unique_ptr<UInt8[]> fWriteBuffer;

private:
    SInt32 openFork(int flags);
    SInt32 readAtMark(void* buffer, UInt64 length, UInt64* bytesRead);
    SInt32 writeAtMark(void const* buffer, UInt64 length, UInt64* bytesWritten);
    SInt32 setMark(UInt64 position);
    SInt32 loadBuffer(UInt64 position);
    SInt32 done(SInt32 result) { return fLastError = result; }
};

