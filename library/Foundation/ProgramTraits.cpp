#include "library/Foundation/ProgramTraits.h"

#include "toolbox/PrintfFormat.h"

#include <atomic>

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

std::string LocalizedPrintfFormat(const char* format) {
    std::string text = LocalizedText(format);
    return vardo::SamePrintfShape(text, format);
}
