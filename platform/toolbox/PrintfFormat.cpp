#include "toolbox/PrintfFormat.h"

#include <cstring>

namespace vardo {

std::string PrintfConversions(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < format.size() && std::strchr("0123456789.-+ #", format[j]))
            ++j;
        std::string conversion;
        while (j < format.size() && std::strchr("lhqjzt", format[j]))
            conversion += format[j++];
        if (j >= format.size())
            return "!";
        if (format[j] != '%')
            out += conversion + format[j] + ',';
        i = j;
    }
    return out;
}

std::string SamePrintfShape(const std::string& translated, const std::string& builtIn) {
    return PrintfConversions(translated) == PrintfConversions(builtIn) ? translated : builtIn;
}

} // namespace vardo
