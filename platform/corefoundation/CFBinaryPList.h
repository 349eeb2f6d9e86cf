// The binary property list format ("bplist00"), read and written here rather than through
// libplist: its reader aborts on some damaged files and slows with the square of the nesting,
// and its node API cuts strings at a NUL and holds dates only between 1932 and 2069.
#pragma once

#include "corefoundation/CFPropertyList.h"

#include <string>

namespace cfbplist {

// Containers nested deeper than this are refused, as in XML.
inline constexpr int kMaxDepth = 256;

bool IsBinary(const UInt8* bytes, size_t length);
// NULL with *problem for data that is not a whole, sound binary property list (a dictionary key
// holding U+0000 is damage too: no writer makes one).
CFTypeRef Read(const UInt8* bytes, size_t length, CFOptionFlags mutability, const char** problem);
// False for objects that are not property-list types or nest deeper than kMaxDepth.
bool Write(CFTypeRef plist, std::string* out);
// True when the XML form cannot hold the value whole: a string with a character XML 1.0
// refuses (controls other than tab and line ends, U+FFFE, U+FFFF, unpaired surrogates) or a
// date that libplist's XML writer would store as another date.
bool NeedsBinary(CFTypeRef plist);

} // namespace cfbplist
