/*
 * Formats AVI headers, index entries and single values as labelled text, and writes dumps of a
 * whole piece beside its file. The builders in the first unnamed namespace take records in file
 * byte order, pass each field through LE and return a string; the public text methods hand that
 * string to deliver, which prints, measures or copies it. The two piece dumps first have the piece
 * parse itself, then read its header and index fields, so they depend on that parse having
 * succeeded. Their output goes into a work file that is closed before it is committed, and an
 * error on the way skips the commit.
 */
#include "cineloom/engine/AVIFileUtility.h"

#include "files/WorkFile.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One line in a 256-byte buffer, so no line exceeds 255 characters.
std::string line(char const* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Serves all three ways of calling the text methods. With "abc" plus a newline, four characters, a
// null text sets *length to 4; a buffer with *length = 4 receives "abc" and the closing zero, and
// *length becomes 3. To get the whole text, a caller must therefore pass the measured length plus
// one.
void deliver(std::string const& s, char* text, long* length) {
    if (!length) {
        std::fputs(s.c_str(), stderr);
        return;
    }
    if (!text) {
        *length = long(s.size());
        return;
    }
    // A capacity of zero or less has no room even for the closing zero, so the buffer and *length
    // stay as they were. Without this test, *length - 1 would turn into a huge size_t.
    if (*length <= 0)
        return;
    size_t n = std::min(s.size(), size_t(*length - 1));
    std::memcpy(text, s.data(), n);
    text[n] = 0;
    *length = long(n);
}

// Takes the lowest byte first, so a code already converted by LE reads in the order it has in the
// file: 0x63643030 gives '00dc'(0x63643030). Bytes outside printable ASCII are left out of the
// quoted part; the hexadecimal number still shows them.
std::string codeText(UInt32 value) {
    std::string s = "'";
    for (int i = 0; i < 4; ++i) {
        char c = char((value >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c <= 0x7E)
            s += c;
    }
    return s + line("'(0x%08x)", (unsigned)value);
}

std::string fourcc(char const* label, UInt32 value) { return std::string(label) + " = " + codeText(value) + "\n"; }
std::string word16(char const* label, UInt16 value) { return line("%s = %u(0x%04x)\n", label, unsigned(value), unsigned(value)); }
std::string dword(char const* label, UInt32 value) {
    return line("%s = %lu(0x%08x)\n", label, (unsigned long)value, (unsigned)value);
}
// Keeps the sign in the decimal part while the hexadecimal part shows the raw bits: -480 prints as
// -480(0xfffffe20).
std::string slong(char const* label, SInt32 value) {
    return line("%s = %ld(0x%08x)\n", label, (long)value, (unsigned)value);
}
// Prints the high half and then the low half, each padded to eight digits, so that the two read as
// one number: 0x100000002 gives (0x0000000100000002).
std::string quad(char const* label, UInt64 value) {
    return line("%s = (0x%08x%08x)\n", label, unsigned(value >> 32), unsigned(value & 0xFFFFFFFF));
}
// Ten places hold the largest 32-bit value, 4294967295, so the columns of an index listing line
// up.
std::string number10(UInt32 value) { return line("%10lu(0x%08x)", (unsigned long)value, (unsigned)value); }

std::string mainHeaderText(MainAVIHeader const& h) {
    return "-- MainAVIHeader\n" + dword("dwMicroSecPerFrame", LE(h.dwMicroSecPerFrame)) +
           dword("dwMaxBytesPerSec", LE(h.dwMaxBytesPerSec)) + dword("dwPaddingGranularity", LE(h.dwPaddingGranularity)) +
           dword("dwFlags", LE(h.dwFlags)) + dword("dwTotalFrames", LE(h.dwTotalFrames)) +
           dword("dwInitialFrames", LE(h.dwInitialFrames)) + dword("dwStreams", LE(h.dwStreams)) +
           dword("dwSuggestedBufferSize", LE(h.dwSuggestedBufferSize)) + dword("dwWidth", LE(h.dwWidth)) +
           dword("dwHeight", LE(h.dwHeight));
}

// The frame's corners pass through UInt16, so a negative coordinate shows as its unsigned value:
// -1 prints as 65535(0xffff).
std::string streamHeaderText(MiniAVIStreamHeader const& h) {
    return fourcc("fccType", LE(h.fccType)) + fourcc("fccHandler", LE(h.fccHandler)) + dword("dwFlags", LE(h.dwFlags)) +
           word16("wPriority", LE(h.wPriority)) + word16("wLanguage", LE(h.wLanguage)) +
           dword("dwInitialFrames", LE(h.dwInitialFrames)) + dword("dwScale", LE(h.dwScale)) +
           dword("dwRate", LE(h.dwRate)) + dword("dwStart", LE(h.dwStart)) + dword("dwLength", LE(h.dwLength)) +
           dword("dwSuggestedBufferSize", LE(h.dwSuggestedBufferSize)) + dword("dwQuality", LE(h.dwQuality)) +
           dword("dwSampleSize", LE(h.dwSampleSize)) + word16("rcFrame.left", UInt16(LE(h.rcFrame.left))) +
           word16("rcFrame.top", UInt16(LE(h.rcFrame.top))) + word16("rcFrame.right", UInt16(LE(h.rcFrame.right))) +
           word16("rcFrame.bottom", UInt16(LE(h.rcFrame.bottom)));
}

std::string bitmapText(tagBITMAPINFOHEADER const& f) {
    return "-- BITMAPINFOHEADER\n" + dword("biSize", LE(f.biSize)) + slong("biWidth", LE(f.biWidth)) +
           slong("biHeight", LE(f.biHeight)) + word16("biPlanes", LE(f.biPlanes)) +
           word16("biBitCount", LE(f.biBitCount)) + fourcc("biCompression", LE(f.biCompression)) +
           dword("biSizeImage", LE(f.biSizeImage)) + slong("biXPelsPerMeter", LE(f.biXPelsPerMeter)) +
           slong("biYPelsPerMeter", LE(f.biYPelsPerMeter)) + dword("biClrUsed", LE(f.biClrUsed)) +
           dword("biClrImportant", LE(f.biClrImportant));
}

std::string pcmText(pcmwaveformat_tag const& f) {
    return "-- PCMWAVEFORMAT\n" + word16("wf.wFormatTag", LE(f.wFormatTag)) + word16("wf.nChannels", LE(f.nChannels)) +
           dword("wf.nSamplesPerSec", LE(f.nSamplesPerSec)) + dword("wf.nAvgBytesPerSec", LE(f.nAvgBytesPerSec)) +
           word16("wf.nBlockAlign", LE(f.nBlockAlign)) + word16("wBitsPerSample", LE(f.wBitsPerSample));
}

std::string entryText(AVIINDEXENTRY const& e) {
    return codeText(LE(e.ckid)) + "  " + number10(LE(e.dwFlags)) + "  " + number10(LE(e.dwChunkOffset)) + "  " +
           number10(LE(e.dwChunkLength)) + "\n";
}

// Merges the two lists by chunk offset, taking for granted that each one already ascends. Video at
// 4 and 900 with audio at 500 and 900 comes out as video 4, audio 500, audio 900, video 900: on
// equal offsets the audio entry goes first.
std::string indexText(std::vector<AVIINDEXENTRY> const& video, std::vector<AVIINDEXENTRY> const& audio) {
    std::string s;
    size_t v = 0, a = 0;
    while (v < video.size() || a < audio.size()) {
        // The tests of a and v against the sizes come before the offsets are compared, so an
        // exhausted list is never indexed and the other one simply runs out.
        bool takeAudio = a < audio.size() &&
                         (v == video.size() || LE(audio[a].dwChunkOffset) <= LE(video[v].dwChunkOffset));
        s += entryText(takeAudio ? audio[a++] : video[v++]);
    }
    return s;
}

// Drops the count of bytes written; callers learn of a short write only through the error code.
SInt32 writeAll(COMMONFILE& file, void const* data, UInt64 length) {
    UInt64 put = 0;
    return file.Write(data, length, &put);
}

} // namespace

void AVIFileUtility::DumpAVIMainHeader(MainAVIHeader h, char* text, long* length) { deliver(mainHeaderText(h), text, length); }
void AVIFileUtility::DumpAVIStreamHeader(MiniAVIStreamHeader h, char* text, long* length) {
    deliver(streamHeaderText(h), text, length);
}
void AVIFileUtility::DumpBITMAPINFOHEADER(tagBITMAPINFOHEADER f, char* text, long* length) {
    deliver(bitmapText(f), text, length);
}
void AVIFileUtility::DumpPCMWAVEFORMAT(pcmwaveformat_tag f, char* text, long* length) { deliver(pcmText(f), text, length); }
void AVIFileUtility::DumpAVIIndexEntry(std::vector<AVIINDEXENTRY> const& video, std::vector<AVIINDEXENTRY> const& audio,
                                       char* text, long* length) {
    deliver(indexText(video, audio), text, length);
}
void AVIFileUtility::DumpOneAVIIndexEntry(AVIINDEXENTRY e, char* text, long* length) { deliver(entryText(e), text, length); }
void AVIFileUtility::DumpFOURCCValue(char const* label, UInt32 value, char* text, long* length) {
    deliver(fourcc(label, value), text, length);
}
void AVIFileUtility::DumpWORDValue(char const* label, UInt16 value, char* text, long* length) {
    deliver(word16(label, value), text, length);
}
void AVIFileUtility::DumpDWORDValue(char const* label, UInt32 value, char* text, long* length) {
    deliver(dword(label, value), text, length);
}
void AVIFileUtility::DumpQUADWORDValue(char const* label, UInt64 value, char* text, long* length) {
    deliver(quad(label, value), text, length);
}
void AVIFileUtility::DumpLONGValue(char const* label, SInt32 value, char* text, long* length) {
    deliver(slong(label, value), text, length);
}
// Joins the string directly instead of going through line, so long text is not cut at 255
// characters. The pointer must not be null.
void AVIFileUtility::DumpChars(char const* chars, char* text, long* length) { deliver(std::string(chars) + "\n", text, length); }

// The suffix goes after the whole leaf name, extension included: clip.avi with _x becomes
// clip.avi_x. The steps run from the path to an FSRef, from there to the folder and the Unicode
// leaf name, and then to the new name in that folder.
SInt32 AVIFileUtility::CreateFileWithSuffix(MjpegBlock* piece, CFStringRef suffix, FSRef* file) {
    if (!piece || !suffix || !file)
        return paramErr;
    char path[512];
    // Goes in as the capacity of path, closing zero included.
    UInt16 length = sizeof path;
    SInt32 err = piece->GetFileFullPath(path, &length);
    if (err != noErr)
        return err;
    FSRef pieceRef, folder;
    HFSUniStr255 leaf;
    if ((err = FSPathMakeRef(reinterpret_cast<UInt8 const*>(path), &pieceRef, nullptr)) != noErr ||
        (err = FSGetCatalogInfo(&pieceRef, kFSCatInfoNone, nullptr, &leaf, nullptr, &folder)) != noErr)
        return err;
    CFIndex suffixLength = CFStringGetLength(suffix);
    std::vector<UniChar> name(leaf.unicode, leaf.unicode + leaf.length);
    name.resize(leaf.length + suffixLength);
    CFStringGetCharacters(suffix, CFRangeMake(0, suffixLength), name.data() + leaf.length);
    FSRef old;
    err = FSMakeFSRefUnicode(&folder, name.size(), name.data(), kTextEncodingUnknown, &old);
    if (err == noErr)
        err = FSDeleteObject(&old);
    // fnfErr is the normal answer when no file of that name exists yet. Another error, such as a
    // failed deletion, ends the call before anything is created.
    if (err != noErr && err != fnfErr)
        return err;
    return FSCreateFileUnicode(&folder, name.size(), name.data(), kFSCatInfoNone, nullptr, file, nullptr);
}

namespace {

// A dump is written beside its file and takes the old dump's place only when whole: a
// failure, a full disk or a killed run leaves the old one as it was.
SInt32 OpenDumpWork(MjpegBlock* piece, char const* suffix, vardo::files::WorkFile* work, FSRef* file) {
    // For a piece at /a/clip.avi and the suffix _header.txt the destination is
    // /a/clip.avi_header.txt. The FSRef handed back names the work file and not this destination,
    // and it can be made only after Create, because FSPathMakeRef needs an existing file.
    std::string destination = piece->Path() + suffix;
    SInt32 err = work->Create(destination);
    if (err == noErr)
        err = FSPathMakeRef(reinterpret_cast<UInt8 const*>(work->path().c_str()), file, nullptr);
    return err;
}

// The Finder calls used here take an FSSpec, so the path is turned into an FSRef and then into a
// spec. The present information is read first and only type and creator are changed, which keeps
// the other Finder fields.
SInt32 TypeAsText(std::string const& path) {
    FSRef ref;
    FSSpec spec;
    FInfo info;
    SInt32 err = FSPathMakeRef(reinterpret_cast<UInt8 const*>(path.c_str()), &ref, nullptr);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (err == noErr)
        err = FSpGetFInfo(&spec, &info);
    if (err != noErr)
        return err;
    info.fdType = 'TEXT';
    info.fdCreator = 'RUVA';
    return FSpSetFInfo(&spec, &info);
}

} // namespace

SInt32 AVIFileUtility::DumpAVIHeader(MjpegBlock* piece) {
    if (!piece)
        return paramErr;
    FSRef file;
    vardo::files::WorkFile work;
    SInt32 err = OpenDumpWork(piece, "_header.txt", &work, &file);
    if (err != noErr)
        return err;
    // A buffer size of zero means no write buffer, so each line goes straight to the descriptor.
    COMMONFILE out(&file);
    if ((err = out.OpenForBufferedWrite(0)) != noErr)
        return err;
    // From here on, errors are kept in err instead of being returned, so that control still
    // reaches the Close below.
    err = piece->SetTime(0.0, 0.0);
    if (err == noErr)
        err = piece->parseAVIFile();
    // The first error sticks: later calls neither print nor write, and the sequence below needs no
    // test after each line. A text reaches the standard error stream before its write is tried, so
    // the line whose write failed is still seen there.
    auto emit = [&](std::string const& text) {
        if (err != noErr)
            return;
        std::fputs(text.c_str(), stderr);
        err = writeAll(out, text.data(), text.size());
    };
    emit("--- AVI HEADER DUMP START.\n");
    emit(mainHeaderText(piece->fMainHeader));
    emit("-- MiniAVIStreamHeader(Video)\n" + streamHeaderText(piece->fVideoStreamHeader));
    emit(bitmapText(piece->fBitmapInfo));
    emit("-- MiniAVIStreamHeader(Audio)\n" + streamHeaderText(piece->fAudioStreamHeader));
    emit(pcmText(piece->fPCMFormat));
    emit("--- AVI HEADER DUMP END.\n");
    emit("\n--- AVI INDEX ENTRY DUMP START.\n");
    long k = 0;
    for (auto const& block : piece->fIndexArrays) {
        emit(line("-- RIFF %ld(videoOrigin = 0x%08x%08x, audioOrigin = 0x%08x%08x)\n", k++,
                  unsigned(block.videoOrigin >> 32), unsigned(block.videoOrigin & 0xFFFFFFFF),
                  unsigned(block.audioOrigin >> 32), unsigned(block.audioOrigin & 0xFFFFFFFF)));
        emit(indexText(block.videoEntries, block.audioEntries));
    }
    emit("--- AVI INDEX ENTRY DUMP END.\n");
    // Closes even after an earlier error, but lets that earlier error win. Commit must wait for a
    // successful close, since a failed one may mean the text is not whole.
    SInt32 closed = out.Close();
    if (err == noErr)
        err = closed;
    if (err == noErr)
        err = work.Commit();
    // Sets the type on the final name, so it has to follow Commit. If it fails, the caller gets
    // the error although the new dump is already in place.
    if (err == noErr)
        err = TypeAsText(work.target());
    return err;
}

// Copies the data of the indexed chunks, without their chunk headers, into one file for video and
// one for audio; wave only has an effect together with audio. The parse comes first because the
// copying loops run over the index it fills.
SInt32 AVIFileUtility::DumpMoviData(MjpegBlock* piece, unsigned char video, unsigned char audio, unsigned char wave) {
    SInt32 err = piece->SetTime(0.0, 0.0);
    if (err == noErr)
        err = piece->parseAVIFile();
    if (err != noErr)
        return err;
    if ((err = piece->OpenForBufferedRead(MjpegBlock::kReadBufferSize)) != noErr)
        return err;
    std::unique_ptr<COMMONFILE> videoOut, audioOut;
    vardo::files::WorkFile videoWork, audioWork;
    // Picks the work file by the address of the output it was given, so out must be videoOut or
    // audioOut itself.
    auto create = [&](char const* suffix, std::unique_ptr<COMMONFILE>& out) -> SInt32 {
        FSRef file;
        SInt32 e = OpenDumpWork(piece, suffix, &out == &videoOut ? &videoWork : &audioWork, &file);
        if (e != noErr)
            return e;
        out = std::make_unique<COMMONFILE>(&file);
        return out->OpenForBufferedWrite(0);
    };
    UInt64 audioBytes = 0;
    std::vector<UInt8> buffer(1 << 20);
    auto copy = [&](UInt64 origin, AVIINDEXENTRY const& e, COMMONFILE& out) -> SInt32 {
        // The chunk header starts at origin + offset - 4 and takes eight bytes, so the data starts
        // at origin + offset + 4. With origin 1000 and offset 4, the header is at 1000 and the
        // data at 1008.
        UInt64 at = origin + LE(e.dwChunkOffset) + 4;
        UInt64 left = LE(e.dwChunkLength);
        // Compares by subtraction, so a large length cannot overflow the sum. A chunk that reaches
        // past the end of the file gives eofErr before any of its bytes are copied.
        if (at > piece->FileSize() || left > piece->FileSize() - at)
            return eofErr;
        SInt32 r = piece->Position(SInt64(at));
        while (r == noErr && left > 0) {
            // Moves at most 1 MiB a round: a chunk of 2.5 MiB takes rounds of 1, 1 and 0.5 MiB.
            // The code writes n bytes and does not look at got, so it relies on a short read
            // coming back as an error.
            UInt64 n = std::min<UInt64>(left, buffer.size()), got = 0;
            if ((r = piece->Read(buffer.data(), n, &got)) == noErr)
                r = writeAll(out, buffer.data(), n);
            left -= n;
        }
        return r;
    };
    // Holds the steps that can fail, so that every return from it leads to the same closing and
    // committing code below.
    auto body = [&]() -> SInt32 {
        SInt32 e;
        if (video && (e = create("_video.dat", videoOut)) != noErr)
            return e;
        if (audio && (e = create(wave ? "_audio.wav" : "_audio.dat", audioOut)) != noErr)
            return e;
        UInt8 waveHeader[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
        // The format record is copied as it stands, since WAVE wants the same little-endian order
        // that the AVI file has. It fills bytes 20 to 35; the sizes at 4 and 40 stay zero until
        // the audio has been copied.
        std::memcpy(waveHeader + 20, &piece->fPCMFormat, 16);
        std::memcpy(waveHeader + 36, "data", 4);
        // Must be written before any chunk, so that the audio data starts at byte 44.
        if (audio && wave && (e = writeAll(*audioOut, waveHeader, 44)) != noErr)
            return e;
        for (auto const& block : piece->fIndexArrays) {
            if (video)
                for (auto const& entry : block.videoEntries)
                    if ((e = copy(block.videoOrigin, entry, *videoOut)) != noErr)
                        return e;
            if (audio)
                for (auto const& entry : block.audioEntries) {
                    if ((e = copy(block.audioOrigin, entry, *audioOut)) != noErr)
                        return e;
                    audioBytes += LE(entry.dwChunkLength);
                }
        }
        if (audio && wave) {
            // Fills in the two sizes left open in the header. For 1000 bytes of audio the file is
            // 1044 bytes long: 1036, the length less the first eight bytes, goes to offset 4, and
            // 1000 goes to offset 40.
            UInt64 size = 0;
            UInt8 v[4];
            if ((e = audioOut->Eof(&size)) != noErr)
                return e;
            endian::WriteLE32(v, UInt32(size - 8));
            if ((e = audioOut->Position(4)) != noErr || (e = writeAll(*audioOut, v, 4)) != noErr)
                return e;
            endian::WriteLE32(v, UInt32(audioBytes));
            if ((e = audioOut->Position(40)) != noErr || (e = writeAll(*audioOut, v, 4)) != noErr)
                return e;
        }
        return noErr;
    };
    err = body();
    // An output is null when it was not asked for or its work file could not be made, and not open
    // when its opening failed. Closing happens after errors too, and a failed close counts as an
    // error of the dump.
    for (auto* out : {&videoOut, &audioOut})
        if (*out && (*out)->IsOpen()) {
            SInt32 closed = (*out)->Close();
            if (err == noErr)
                err = closed;
        }
    piece->Close();
    // Commits only after both outputs are complete and closed, so a failure while copying audio
    // also keeps the new video dump from replacing the old one.
    for (auto* work : {&videoWork, &audioWork})
        if (err == noErr && work->active())
            err = work->Commit();
    return err;
}

// Prints rows of 16 bytes as hexadecimal and as text. A short last row is padded with three blanks
// for each absent byte, so the text column stays in line: 20 bytes give a full row, then one with
// 4 values and 12 pads. A length of zero or less prints just the closing blank line.
void AVIFileUtility::DumpMemory(void const* data, long length) {
    UInt8 const* bytes = static_cast<UInt8 const*>(data);
    for (long at = 0; at < length; at += 16) {
        long n = std::min<long>(16, length - at);
        std::string s;
        for (long i = 0; i < 16; ++i)
            s += i < n ? line(i ? " %02x" : "%02x", bytes[at + i]) : std::string("   ");
        s += "    ";
        for (long i = 0; i < n; ++i)
            s += (bytes[at + i] >= 32 && bytes[at + i] <= 126) ? char(bytes[at + i]) : '.';
        s += "\n";
        std::fputs(s.c_str(), stderr);
    }
    std::fputs("\n", stderr);
}
