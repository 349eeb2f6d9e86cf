#include "library/Foundation/CodeFormat.h"

#include <algorithm>
#include <cctype>

namespace vardo {

namespace {

// Parses one integer conversion at text[i] (just after '%'); on success appends the
// formatted code to out and returns the index after the conversion, else returns npos.
std::size_t FormatConversion(std::string_view text, std::size_t i, long code, std::string& out) {
    bool left = false, zero = false, plus = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-')
            left = true;
        else if (c == '0')
            zero = true;
        else if (c == '+')
            plus = true;
        else
            break;
    }
    std::size_t width = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        width = std::min<std::size_t>(width * 10 + std::size_t(text[i] - '0'), 255);
    if (i < text.size() && text[i] == 'l')
        ++i;
    if (i >= text.size() || (text[i] != 'd' && text[i] != 'i'))
        return std::string_view::npos;

    std::string digits = std::to_string(code < 0 ? -(long long)code : (long long)code);
    std::string sign = code < 0 ? "-" : plus ? "+" : "";
    std::size_t length = sign.size() + digits.size();
    std::size_t pad = width > length ? width - length : 0;
    if (left)
        out += sign + digits + std::string(pad, ' ');
    else if (zero)
        out += sign + std::string(pad, '0') + digits;
    else
        out += std::string(pad, ' ') + sign + digits;
    return i + 1;
}

} // namespace

std::string FormatWithCode(std::string_view text, long code) {
    std::string out;
    out.reserve(text.size() + 12);
    bool substituted = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        if (!substituted) {
            std::size_t next = FormatConversion(text, i + 1, code, out);
            if (next != std::string_view::npos) {
                substituted = true;
                i = next;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace vardo
