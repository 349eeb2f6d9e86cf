// Typed reads and writes of the current application's preferences, shared by both movie
// programs' preference models.
#pragma once

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "toolbox/MacTypes.h"

namespace vardo {

// The stored Boolean, or `missing` when the key is absent or not a Boolean.
bool ReadBooleanPreference(CFStringRef key, bool missing);
// The stored integer, or `missing` when the key is absent or not a number.
SInt32 ReadIntegerPreference(CFStringRef key, SInt32 missing);
void WriteBooleanPreference(CFStringRef key, bool value);
void WriteIntegerPreference(CFStringRef key, SInt32 value);
// The folder stored as a URL string: true and *folder set when the key holds a string whose URL
// names an existing item; false, *folder untouched, otherwise.
bool ReadFolderPreference(CFStringRef key, FSRef* folder);
// Stores the folder's URL string; nothing is stored when the folder has no URL.
void WriteFolderPreference(CFStringRef key, const FSRef& folder);
// The rectangle stored as 8 big-endian bytes (top, left, bottom, right); the empty rectangle
// when the key is absent, not data or shorter.
Rect ReadRectPreference(CFStringRef key);
void WriteRectPreference(CFStringRef key, const Rect& rect);

} // namespace vardo
