// Diagnostic dumps of a motion-JPEG AVI piece: beside its file, a text file with its
// headers and its whole index as the reader parsed them, and on request the raw video
// data and the raw or WAVE-wrapped audio data of all its chunks. Every text line written
// to a file also goes to the standard error stream.
#pragma once

#include "cineloom/engine/AVIRecords.h"
#include "cineloom/engine/MjpegBlock.h"
#include "corefoundation/CFString.h"

#include <string>
#include <vector>

class AVIFileUtility {
public:
    SInt32 DumpAVIHeader(MjpegBlock* piece);
    SInt32 DumpMoviData(MjpegBlock* piece, unsigned char video, unsigned char audio, unsigned char wave);
    // Makes an empty file named by the piece's file name followed by the suffix, in the
    // piece's folder, replacing one of that name (with its Finder information).
    SInt32 CreateFileWithSuffix(MjpegBlock* piece, CFStringRef suffix, FSRef* file);
    static void DumpMemory(void const* data, long length);

    // Text builders. With a null length the text goes to the standard error stream;
    // otherwise a null text only measures it, and a text buffer receives it cut to the
    // capacity given in *length, less one byte for the closing zero. *length then holds
    // the characters written (or needed).
    static void DumpAVIMainHeader(MainAVIHeader header, char* text, long* length);
    static void DumpAVIStreamHeader(MiniAVIStreamHeader header, char* text, long* length);
    static void DumpBITMAPINFOHEADER(tagBITMAPINFOHEADER format, char* text, long* length);
    static void DumpPCMWAVEFORMAT(pcmwaveformat_tag format, char* text, long* length);
    static void DumpAVIIndexEntry(std::vector<AVIINDEXENTRY> const& video, std::vector<AVIINDEXENTRY> const& audio,
                                  char* text, long* length);
    static void DumpOneAVIIndexEntry(AVIINDEXENTRY entry, char* text, long* length);
    static void DumpFOURCCValue(char const* label, UInt32 value, char* text, long* length);
    static void DumpWORDValue(char const* label, UInt16 value, char* text, long* length);
    static void DumpDWORDValue(char const* label, UInt32 value, char* text, long* length);
    static void DumpQUADWORDValue(char const* label, UInt64 value, char* text, long* length);
    static void DumpLONGValue(char const* label, SInt32 value, char* text, long* length);
    static void DumpChars(char const* chars, char* text, long* length);
};
