// The shape of a printf format, for programs that take a format from a translation and must not
// hand snprintf one whose conversions differ from the arguments they pass.
#pragma once

#include <string>

namespace vardo {

// Each conversion of the format with its length modifiers, followed by a comma ("%%" left out):
// "%s of %lu" gives "s,lu,". Flags, width and precision are skipped; a format that ends inside a
// conversion gives "!", which matches no argument list.
std::string PrintfConversions(const std::string& format);

// The translated format when its conversions are those of the built-in one, else the built-in.
std::string SamePrintfShape(const std::string& translated, const std::string& builtIn);

} // namespace vardo
