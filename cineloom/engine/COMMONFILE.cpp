/*
 * Reads and writes one file through a POSIX descriptor and reports results as Mac error codes,
 * with an optional buffer for reading or for writing. Without a read buffer the descriptor's own
 * mark is the current position; with one, fPosition is, and the descriptor is moved to it only
 * when bytes must be fetched. Bytes in the write buffer belong at the descriptor's mark, so
 * methods that move, report or cut at that mark flush first. A writer has to call Close and check
 * its result, because that is where a failure of the last buffered bytes shows.
 */
#include "cineloom/engine/COMMONFILE.h"

#include "files/FileBridge.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the path even when stat fails: the error is only recorded, and OpenForWrite can still
// create a missing file.
COMMONFILE::COMMONFILE(std::string const& path) : fPath(path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        fLastError = vardo::files::ErrnoToOSErr(errno);
}

COMMONFILE::COMMONFILE(FSSpec const* file) {
    if (!file) {
        fLastError = paramErr;
        return;
    }
    FSSpec spec;
    fLastError = FSMakeFSSpec(file->vRefNum, file->parID, file->name, &spec);
    // -43 still gives a valid spec: the file can be created through this object.
    if (fLastError == noErr || fLastError == fnfErr) {
        // A missing file leaves fnfErr in fLastError although the path is now filled in; only a
        // failure to build the path replaces it.
        OSErr err = vardo::files::PathOfSpec(&spec, &fPath);
        if (err != noErr)
            fLastError = err;
    }
}

// An FSRef stands for an existing file, so unlike the FSSpec constructor this one treats every
// error as final and leaves the path empty.
COMMONFILE::COMMONFILE(FSRef const* file) {
    if (!file) {
        fLastError = paramErr;
        return;
    }
    FSSpec spec;
    fLastError = FSGetCatalogInfo(file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (fLastError == noErr)
        fLastError = vardo::files::PathOfRef(file, &fPath);
}

// Closes the descriptor without flushing. Bytes still in the write buffer are lost unless Close or
// Flush ran before.
COMMONFILE::~COMMONFILE() {
    if (fOpen)
        ::close(fForkRefNum);
}

// Every way of opening ends here. An object holds one descriptor at a time, so a second open gives
// opWrErr whatever the mode and leaves the first one as it was.
SInt32 COMMONFILE::openFork(int flags) {
    if (fOpen)
        return done(opWrErr);
    int fd = -1;
    if (OSErr err = vardo::files::OpenRegularFile(fPath, flags, &fd))
        return done(err);
    fForkRefNum = fd;
    fOpen = 1;
    return done(noErr);
}

SInt32 COMMONFILE::OpenForRead() { return openFork(O_RDONLY); }

SInt32 COMMONFILE::OpenForWrite() {
    // Creates the file only if the name is really absent; other access errors are left for
    // openFork to report. The new descriptor is closed again so that new and existing files are
    // opened by the same path. An existing file keeps its contents, as nothing here cuts it;
    // SetEof does that.
    if (!fOpen && ::access(fPath.c_str(), F_OK) != 0 && errno == ENOENT) {
        int fd;
        if (OSErr err = vardo::files::CreateExclusive(fPath, 0644, &fd))
            return done(err);
        ::close(fd);
    }
    return openFork(O_RDWR);
}

SInt32 COMMONFILE::OpenForBufferedRead(UInt64 bufferSize) {
    // The buffer is made before the file is opened, so a lack of memory returns memFullErr with no
    // descriptor to clean up. A size of zero skips this and gives plain unbuffered reading.
    if (bufferSize != 0 && !fOpen) {
        fReadBufferSize = bufferSize;
        fReadBuffered = 1;
        fReadBuffer.reset(new (std::nothrow) UInt8[bufferSize]);
        // A window of length zero makes the first Read load from position 0.
        fReadBufferLength = fPosition = fReadBufferStart = 0;
        if (!fReadBuffer) {
            fReadBuffered = 0;
            return done(memFullErr);
        }
    }
    SInt32 err = OpenForRead();
    // Takes the buffering back when the open fails, so a later unbuffered open does not find it
    // switched on.
    if (err != noErr && bufferSize != 0) {
        fReadBuffer.reset();
        fReadBuffered = 0;
    }
    return done(err);
}

// Works as OpenForBufferedRead does: buffer first, then the open, and the buffer is dropped again
// if the open fails. Zero means that each Write goes directly to the descriptor.
SInt32 COMMONFILE::OpenForBufferedWrite(UInt64 bufferSize) {
    if (bufferSize != 0 && !fOpen) {
        fWriteBufferSize = bufferSize;
        fWriteBuffered = 1;
        fWriteBuffer.reset(new (std::nothrow) UInt8[bufferSize]);
        fWriteBufferFill = 0;
        if (!fWriteBuffer) {
            fWriteBuffered = 0;
            return done(memFullErr);
        }
    }
    SInt32 err = OpenForWrite();
    if (err != noErr && bufferSize != 0) {
        fWriteBuffer.reset();
        fWriteBuffered = 0;
    }
    return done(err);
}

SInt32 COMMONFILE::Close() {
    if (!fOpen) {
        fLastError = noErr;
        return fnOpnErr;
    }
    SInt32 result = noErr;
    if (fReadBuffered) {
        Flush();
        fReadBuffer.reset();
        fReadBufferStart = fPosition = fReadBufferLength = 0;
        fReadBuffered = 0;
    }
    if (fWriteBuffered) {
        // The flush must come before the descriptor is closed. The buffer is released even if the
        // flush fails, so the returned error is the caller's sign that bytes were lost.
        result = Flush();
        fWriteBuffer.reset();
        fWriteBufferFill = 0;
        fWriteBuffered = 0;
    }
    // A close error counts only when the flush went well, so the first failure is the one
    // reported. The object is marked closed either way and can be opened again.
    if (::close(fForkRefNum) != 0 && result == noErr)
        result = vardo::files::ErrnoToOSErr(errno);
    fOpen = 0;
    fForkRefNum = -1;
    return done(result);
}

SInt32 COMMONFILE::setMark(UInt64 position) {
    // A position above LLONG_MAX would become negative as an off_t, so it is refused before the
    // seek.
    if (position > UInt64(LLONG_MAX) || ::lseek(fForkRefNum, off_t(position), SEEK_SET) < 0)
        return posErr;
    return noErr;
}

SInt32 COMMONFILE::readAtMark(void* buffer, UInt64 length, UInt64* bytesRead) {
    if (length > SIZE_MAX)
        return paramErr;
    size_t got = 0;
    // The offset of -1 selects the descriptor's current mark, where ReadAt passes a real offset.
    SInt32 result = vardo::files::ReadFully(fForkRefNum, buffer, size_t(length), -1, &got);
    *bytesRead = got;
    return result;
}

SInt32 COMMONFILE::writeAtMark(void const* buffer, UInt64 length, UInt64* bytesWritten) {
    if (length > SIZE_MAX)
        return paramErr;
    size_t put = 0;
    SInt32 result = vardo::files::WriteFully(fForkRefNum, buffer, size_t(length), -1, &put);
    if (bytesWritten)
        *bytesWritten = put;
    return result;
}

// Makes the buffer a window on the file that begins at position. Reaching the end of the file is
// no error here: the window is just shorter, or empty, and Read decides whether that is enough.
SInt32 COMMONFILE::loadBuffer(UInt64 position) {
    SInt32 err = setMark(position);
    if (err != noErr)
        return err;
    UInt64 got = 0;
    err = readAtMark(fReadBuffer.get(), fReadBufferSize, &got);
    if (err != noErr && err != eofErr)
        return err;
    fReadBufferLength = got;
    fReadBufferStart = position;
    return noErr;
}

SInt32 COMMONFILE::Read(void* buffer, UInt64 length, UInt64* bytesRead) {
    UInt64 ignored;
    if (!bytesRead)
        bytesRead = &ignored;
    *bytesRead = 0;
    if (!fOpen)
        return done(fnOpnErr);
    if (!fReadBuffered)
        return done(readAtMark(buffer, length, bytesRead));

    UInt8* out = static_cast<UInt8*>(buffer);
    UInt64& P = fPosition;
    // A request larger than the buffer, or one that starts before the window, is read directly at
    // fPosition and leaves the window alone. On an error fPosition does not move; on success the
    // whole length has arrived, so it advances by length.
    if (length > fReadBufferSize || P < fReadBufferStart) {
        SInt32 err = setMark(P);
        if (err == noErr)
            err = readAtMark(out, length, bytesRead);
        if (err != noErr)
            return done(err);
        P += length;
        return done(Flush());
    }
    // Written with subtractions only: a hostile move can put P anywhere in 64 bits.
    auto buffered = [this, &P]() -> UInt64 {
        // With a window at 1000 of 400 bytes, position 1300 has 100 bytes left, and position 5000
        // has none and causes a new load. Positions before the window were dealt with above, so
        // the subtraction does not wrap.
        UInt64 into = P - fReadBufferStart;
        return into < fReadBufferLength ? fReadBufferLength - into : 0;
    };
    if (fReadBufferLength == 0 || buffered() == 0) {
        SInt32 err = loadBuffer(P);
        if (err != noErr)
            return done(err);
    }
    UInt64 copied = 0;
    // A read may straddle the end of the window. With 4096 bytes buffered from 0, position 4000
    // and length 200, the first copy takes 96 bytes, the reload starts at 4096 and the second copy
    // takes 104. One reload is enough because length is at most the buffer size.
    UInt64 first = std::min(buffered(), length);
    std::memcpy(out, fReadBuffer.get() + (P - fReadBufferStart), size_t(first));
    P += first;
    copied = first;
    // If first is zero, the load just made found the end of the file, and a second one would find
    // nothing more.
    if (copied < length && first > 0) {
        SInt32 err = loadBuffer(P);
        if (err != noErr) {
            *bytesRead = copied;
            return done(err);
        }
        UInt64 rest = std::min(fReadBufferLength, length - copied);
        std::memcpy(out + copied, fReadBuffer.get(), size_t(rest));
        P += rest;
        copied += rest;
    }
    *bytesRead = copied;
    // A short read is the caller's to judge (the end of a valid file is one): the result says
    // it, nothing is written to the standard error stream.
    if (copied < length)
        return done(eofErr);
    return done(noErr);
}

// Goes round both buffers and leaves fPosition and the read window alone. Bytes still waiting in
// the write buffer are not seen until they are flushed.
SInt32 COMMONFILE::ReadAt(UInt64 offset, void* buffer, UInt64 length) {
    if (!fOpen)
        return done(fnOpnErr);
    if (length > SIZE_MAX || offset > UInt64(LLONG_MAX))
        return done(paramErr);
    return done(vardo::files::ReadFully(fForkRefNum, buffer, size_t(length), off_t(offset)));
}

SInt32 COMMONFILE::Write(void const* buffer, UInt64 length, UInt64* bytesWritten) {
    UInt64 ignored;
    if (!bytesWritten)
        bytesWritten = &ignored;
    *bytesWritten = 0;
    if (!fOpen)
        return done(fnOpnErr);
    if (fWriteBuffered) {
        if (length <= fWriteBufferSize) {
            // Flushes only when the new bytes do not fit behind the waiting ones: with a buffer of
            // 100 and 70 waiting, a write of 40 flushes the 70 and then holds the 40. If that
            // flush fails, none of the new bytes are taken. Success here means that the bytes are
            // in memory; a disk error can still come from a later call.
            if (fWriteBufferFill + length > fWriteBufferSize) {
                SInt32 err = Flush();
                if (err != noErr)
                    return err;
            }
            std::memcpy(fWriteBuffer.get() + fWriteBufferFill, buffer, size_t(length));
            fWriteBufferFill += length;
            *bytesWritten = length;
            return done(noErr);
        }
        // A block larger than the buffer is written directly, so the waiting bytes have to go out
        // first to keep the order.
        SInt32 err = Flush();
        if (err != noErr)
            return err;
    }
    return done(writeAtMark(buffer, length, bytesWritten));
}

// Does not flush: waiting bytes stay in the buffer and go out later at the descriptor's own mark.
SInt32 COMMONFILE::WriteAt(UInt64 offset, void const* buffer, UInt64 length) {
    if (!fOpen)
        return done(fnOpnErr);
    if (length > SIZE_MAX || offset > UInt64(LLONG_MAX))
        return done(paramErr);
    return done(vardo::files::WriteFully(fForkRefNum, buffer, size_t(length), off_t(offset)));
}

SInt32 COMMONFILE::CopyFrom(COMMONFILE& source, UInt64 offset, UInt64 length) {
    if (!fOpen || !source.fOpen)
        return done(fnOpnErr);
    // A read buffer keeps its own mark; the copy goes where the descriptor stands.
    if (fReadBuffered || length > SIZE_MAX || offset > UInt64(LLONG_MAX))
        return done(paramErr);
    // Puts the waiting bytes in the file first, so that the copy lands behind them and not in
    // their place.
    if (SInt32 err = Flush(); err != noErr)
        return err;
    return done(vardo::files::CopyFully(source.fForkRefNum, off_t(offset), fForkRefNum, size_t(length)));
}

SInt32 COMMONFILE::Position(SInt64 offset, EPositionMode mode) {
    if (!fOpen)
        return done(fnOpnErr);
    SInt32 err = noErr;
    // The waiting bytes belong at the old mark, so they must be written before it moves. If that
    // fails, the mark stays where it is.
    if ((fReadBuffered || fWriteBuffered) && (err = Flush()) != noErr)
        return err;
    if (!fReadBuffered) {
        off_t r = -1;
        switch (mode) {
        case eAtMark: return done(noErr);
        case eFromStart: r = ::lseek(fForkRefNum, off_t(offset), SEEK_SET); break;
        case eFromLEOF: r = ::lseek(fForkRefNum, off_t(offset), SEEK_END); break;
        case eFromMark: r = ::lseek(fForkRefNum, off_t(offset), SEEK_CUR); break;
        }
        return done(r < 0 ? posErr : noErr);
    }
    // With a read buffer only fPosition changes. The window is kept, so a move within it costs no
    // new read, and a position that cannot be reached shows up at the next Read.
    switch (mode) {
    case eAtMark: break;
    case eFromStart: fPosition = UInt64(offset); break;
    case eFromLEOF: {
        UInt64 size = 0;
        if ((err = Eof(&size)) != noErr)
            return err;
        // A negative offset works through unsigned wrap-around: size 1000 and offset -100 give
        // 900.
        fPosition = size + UInt64(offset);
        break;
    }
    case eFromMark: fPosition += UInt64(offset); break;
    }
    return done(noErr);
}

SInt32 COMMONFILE::GetPosition(SInt64* position) {
    if (!fOpen)
        return done(fnOpnErr);
    SInt32 err;
    // After the flush the descriptor's mark also counts the bytes that were waiting.
    if (fWriteBuffered && (err = Flush()) != noErr)
        return err;
    // The descriptor stands where the last load ended, not where the caller has read to, so
    // fPosition is the answer.
    if (fReadBuffered) {
        *position = SInt64(fPosition);
        return done(noErr);
    }
    off_t r = ::lseek(fForkRefNum, 0, SEEK_CUR);
    if (r < 0)
        return done(vardo::files::ErrnoToOSErr(errno));
    *position = r;
    return done(noErr);
}

// Asks for the size by path, so it also works while the file is closed. Waiting bytes are flushed
// first, or the size would miss them.
SInt32 COMMONFILE::Eof(UInt64* size) {
    SInt32 err;
    if (fWriteBuffered && fOpen && (err = Flush()) != noErr)
        return err;
    struct stat st;
    if (::stat(fPath.c_str(), &st) != 0)
        return done(vardo::files::ErrnoToOSErr(errno));
    *size = UInt64(st.st_size);
    return done(noErr);
}

// Makes the descriptor's mark the end of the file: bytes beyond it are cut off, and a mark past
// the end lengthens the file with zeros. The flush comes first because it moves the mark.
SInt32 COMMONFILE::SetEof() {
    if (!fOpen)
        return done(fnOpnErr);
    SInt32 err;
    if (fWriteBuffered && (err = Flush()) != noErr)
        return err;
    off_t mark = ::lseek(fForkRefNum, 0, SEEK_CUR);
    if (mark < 0 || ::ftruncate(fForkRefNum, mark) != 0)
        return done(vardo::files::ErrnoToOSErr(errno));
    return done(noErr);
}

// Flushing hands waiting bytes to the kernel; every reader of the file sees them from
// then on, which is what the callers rely on. Forcing them to the disk would turn a join
// into a disk-speed operation, and the file's durability is the file system's business.
SInt32 COMMONFILE::Flush() {
    if (!fOpen)
        return done(fnOpnErr);
    if (fWriteBuffered && fWriteBufferFill > 0) {
        UInt64 put = 0;
        SInt32 err = writeAtMark(fWriteBuffer.get(), fWriteBufferFill, &put);
        // After a partial write the unwritten tail moves to the front, so that the next flush goes
        // on where this one stopped and repeats nothing. With 100 waiting and 60 written, the last
        // 40 move down and the fill becomes 40. The two ranges can overlap, hence memmove.
        if (put > 0 && put < fWriteBufferFill)
            std::memmove(fWriteBuffer.get(), fWriteBuffer.get() + put, size_t(fWriteBufferFill - put));
        fWriteBufferFill -= put;
        if (err != noErr)
            return done(err);
    }
    return done(noErr);
}

// Removes the name only. A descriptor that is open stays open and still needs Close.
SInt32 COMMONFILE::Delete() {
    if (::unlink(fPath.c_str()) != 0)
        return done(vardo::files::ErrnoToOSErr(errno));
    return done(noErr);
}

SInt32 COMMONFILE::GetFileFullPath(char* path, UInt16* length) {
    if (!path || !length)
        return paramErr;
    // *length comes in as the capacity including the closing zero and goes out as the length
    // without it: a path of 10 characters needs 11. When it does not fit, neither the buffer nor
    // *length is changed.
    if (fPath.size() + 1 > *length)
        return bdNamErr;
    std::memcpy(path, fPath.c_str(), fPath.size() + 1);
    *length = UInt16(fPath.size());
    return noErr;
}
