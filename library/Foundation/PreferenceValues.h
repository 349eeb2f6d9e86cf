// Typed reads and writes of the current application's preferences, shared by both movie
// programs' preference models.
#pragma once

#include "corefoundation/CFString.h"
#include "toolbox/MacTypes.h"

namespace vardo {

// The stored Boolean, or `missing` when the key is absent or not a Boolean.
bool ReadBooleanPreference(CFStringRef key, bool missing);
// The stored integer, or `missing` when the key is absent or not a number.
SInt32 ReadIntegerPreference(CFStringRef key, SInt32 missing);
void WriteBooleanPreference(CFStringRef key, bool value);
void WriteIntegerPreference(CFStringRef key, SInt32 value);

} // namespace vardo
