// The camera's mark files: which images are to be printed, shown or transferred. A mark file
// is either a DPOF text ("[HDR]" header, "[JOB]" jobs) or an older PRE mark file ("<PRE>"
// header, "<IMG " jobs); lines end with CR LF. Everything here reads only the bytes it is
// given (the first block of the file, as the camera delivered it): the file is outside input.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Status values of the text routines.
inline constexpr SInt32 kMarkNotFound = -10; // nothing found, or a broken file
inline constexpr SInt32 kMarkNoKind = -11;   // neither DPOF nor PRE
inline constexpr SInt32 kMarkBadLength = -14;

inline constexpr OSType kMarkKindDPOF = 'DPOF';
inline constexpr OSType kMarkKindPRE = 'PREM';
// The newest mark file version searched.
inline constexpr SInt32 kMarkNewestVersion = 0x00010010;
inline constexpr SInt32 kMarkPREVersion = 0x00010000;

// Items of the bundle's string list 21000 naming each kind of mark file; a slide-show mark
// may be in any of three files, asked in this order.
inline constexpr short kMarkListPrint = 2;
inline constexpr short kMarkListSlide1 = 3;
inline constexpr short kMarkListSlide2 = 4;
inline constexpr short kMarkListSlide3 = 5;
inline constexpr short kMarkListTransfer = 6;

// "01.10" is 0x00010010: each digit a hexadecimal nibble. False when the text is not two
// digits, a point and two digits.
bool StringToVersion(std::string_view text, SInt32* version);
std::string VersionToString(SInt32 version);

// Kind ('DPOF' or 'PREM') and version of a mark file; kMarkNoKind for anything else,
// kMarkNotFound for a DPOF header without a readable GEN REV.
SInt32 GetMarkFileInfo(const UInt8* data, size_t length, SInt32* version, OSType* kind);

// The next job at or after 7 bytes past `*position`: its offset in `*position` and its
// length up to the next job or the end. kMarkNotFound when there is none.
SInt32 GetDPOFMarkJob(const UInt8* data, size_t length, size_t* position, size_t* jobLength);
SInt32 GetPREMarkJob(const UInt8* data, size_t length, size_t* position, size_t* jobLength);

// The value of the first parameter line "<group><blanks><name><blanks>=<blanks>value" in the
// range; a null group matches any group. Only complete lines (ending in CR LF) are read.
SInt32 GetDPOFParam(const UInt8* data, size_t length, const char* group, const char* name, size_t* valueOffset,
    size_t* valueLength);

// Whether the image source path names the DCIM path: the path occurs in it, letter case
// aside, but not at its first character.
bool ImageSourceInPath(std::string_view dcimPath, std::string_view sourcePath);

// Searches the mark file for an image source naming the DCIM path: 0 and the job's range when
// found, kMarkNotFound when not, and for a broken image source.
SInt32 SearchMark(OSType kind, std::string_view dcimPath, const UInt8* data, size_t length, size_t* jobOffset,
    size_t* jobLength);

// Whether a camera file's name is the mark file that the string list names: it begins with
// the list's name.
bool IsMarkFileName(std::string_view objectName, std::string_view listName);

// Whether an item is marked in the mark file it was given (the first block the camera sent):
// its main file's DCIM path is searched, then the second file's (empty when the item has
// none). An empty file is not marked. Results as the entry points give them: 0, 0x0C000022
// for a file that is not a mark file, 0x0C000006 for a newer version, kMarkNotFound for a
// broken one.
vkResult IsMarkedInMarkFile(const UInt8* data, size_t length, std::string_view mainPath, std::string_view secondPath,
    UInt16* flag);

// What asking an item's mark needs of the open camera; the source layer fills it in.
struct MarkFileAccess {
    // The objects of format 0x3006 (DPOF) on the item's storage: handle and name.
    std::function<vkResult(std::vector<std::pair<UInt32, std::string>>* objects)> listMarkObjects;
    // The first block of an object, as many bytes as the camera delivered in one read.
    std::function<vkResult(UInt32 handle, std::vector<UInt8>* bytes)> readFirstBlock;
    // The DCIM paths of the item's main file and of its second file (empty when none).
    std::string mainPath;
    std::string secondPath;
    // When set, the paths come from here once a mark file has been read (an item's path costs
    // the camera several questions, and a camera without mark files needs none of them).
    std::function<vkResult(std::string* mainPath, std::string* secondPath)> itemPaths;
};

// The name of a kind of mark file: item `listItem` of the bundle's string list 21000 (the
// caller has the bundle's resource map open). 0x0C000022 when the list has no such item.
vkResult MarkFileNameOf(short listItem, std::string* name);

// The handle of the first DPOF object whose name is the mark file's, 0 when there is none.
UInt32 SearchDPOFFile(const std::vector<std::pair<UInt32, std::string>>& objects, std::string_view markName);

// Whether the item is marked in the camera's mark file of that name: a camera without the
// file, a file the camera cannot deliver (0x22) or an empty one mean not marked.
vkResult IsFileMarked(const MarkFileAccess& access, std::string_view markName, UInt16* flag);

// The entry points' question: the mark files named by these items of string list 21000 are
// asked in turn until one names the item (print {2}, slide show {3, 4, 5}, transfer {6}); the
// status of the last question is the answer. The caller has the bundle's resource map open.
vkResult IsMarkedInListedFiles(const MarkFileAccess& access, std::initializer_list<short> listItems, UInt16* flag);
