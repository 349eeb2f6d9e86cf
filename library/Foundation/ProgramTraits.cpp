#include "Foundation/ProgramTraits.h"

#include <atomic>
#include <cstring>

namespace {
const ProgramTraits kNeutralProgram;
std::atomic<const ProgramTraits*> gProgram{&kNeutralProgram};
} // namespace

const ProgramTraits& CurrentProgram() { return *gProgram.load(std::memory_order_acquire); }

void SetCurrentProgram(const ProgramTraits* traits) {
    gProgram.store(traits ? traits : &kNeutralProgram, std::memory_order_release);
}

std::string LocalizedText(const std::string& key) {
    const ProgramTraits& program = CurrentProgram();
    return program.localize ? program.localize(key) : key;
}

namespace {

// The conversions of a printf format, each with its length modifiers ("%%" left out); a
// format cut short inside a conversion gives "!".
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

} // namespace

std::string LocalizedPrintfFormat(const char* format) {
    std::string text = LocalizedText(format);
    return PrintfConversions(text) == PrintfConversions(format) ? text : std::string(format);
}
