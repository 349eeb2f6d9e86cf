#include "haulier/Classes/DPS/AnalyzeDPOF.h"

#include <cctype>
#include <cstring>
#include <set>

namespace {

// One line from `at` (without its line break) into `line`; the start of the next line
// (behind the run of CR and LF). False when the line does not fit the buffer.
bool StoreLine(const char* at, std::string* line, const char** next) {
    const char* end = at;
    while (*end && *end != '\r' && *end != '\n')
        ++end;
    if (size_t(end - at) >= kDPOFLineBuffer)
        return false;
    line->assign(at, end);
    while (*end == '\r' || *end == '\n')
        ++end;
    *next = end;
    return true;
}

// The line without its comment (";" to the end).
std::string Uncommented(const std::string& line) { return line.substr(0, line.find(';')); }

bool StartsSection(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line[at] == '[';
}

// The section a line starts ("[JOB]" with its blanks and tabs taken off), or empty.
std::string SectionName(const std::string& line) {
    const size_t from = line.find_first_not_of(" \t");
    const size_t to = line.find_last_not_of(" \t");
    return from == std::string::npos ? std::string() : line.substr(from, to - from + 1);
}

} // namespace

bool ANALYZE_DPOF::setDPOFData(const char* data, long size) {
    freeWk();
    if (!data)
        return false;
    size_t n = size > 0 ? size_t(size) : strnlen(data, size_t(kDPOFMaxSize) + 1);
    if (n > size_t(kDPOFMaxSize))
        return false;
    mDpof.assign(data, data + n);
    mDpof.push_back('\0');
    return true;
}

bool ANALYZE_DPOF::freeWk() {
    mDpof.clear();
    mpImgSrcArray.clear();
    mJob = nullptr;
    mScanned = false;
    return true;
}

const char* ANALYZE_DPOF::getMsgPtrForJob() {
    if (mDpof.empty())
        return nullptr;
    if (!mJob)
        mJob = std::strstr(mDpof.data(), "[JOB]");
    return mJob;
}

void ANALYZE_DPOF::Scan() {
    if (mScanned)
        return;
    mScanned = true;
    const char* job = getMsgPtrForJob();
    if (!job)
        return;
    // A camera writes one [JOB] per picture (and a picture may be in several jobs: a standard
    // print and an index print): the entries of every job are read, each picture once.
    std::set<std::string> seen;
    bool inJob = false;
    std::string line;
    const char* at = job;
    while (*at) {
        const char* start = at;
        if (!StoreLine(at, &line, &at))
            return;
        std::string text = Uncommented(line);
        if (StartsSection(text)) {
            inJob = SectionName(text) == "[JOB]";
            continue;
        }
        if (!inJob || (text.find("IMG SRC") == std::string::npos && text.find("DAT SRC") == std::string::npos))
            continue;
        const size_t open = text.find('"'), close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close != std::string::npos) {
            if (!seen.insert(text.substr(open + 1, close - open - 1)).second)
                continue;
        }
        mpImgSrcArray.push_back(start);
    }
}

const char* ANALYZE_DPOF::getMsgPtrForImgSrc(long index) {
    Scan();
    return index >= 0 && size_t(index) < mpImgSrcArray.size() ? mpImgSrcArray[size_t(index)] : nullptr;
}

long ANALYZE_DPOF::getImgSrcNum() {
    if (mDpof.empty())
        return 0;
    Scan();
    return long(mpImgSrcArray.size());
}

bool ANALYZE_DPOF::getImgSrcFname(long index, char* buffer, uint32_t size) {
    const char* entry = getMsgPtrForImgSrc(index);
    if (!entry || !buffer || size == 0)
        return false;
    const char* end = entry;
    while (*end && *end != '\r' && *end != '\n')
        ++end;
    const char* open = static_cast<const char*>(std::memchr(entry, '"', size_t(end - entry)));
    if (!open)
        return false;
    const char* close = static_cast<const char*>(std::memchr(open + 1, '"', size_t(end - open - 1)));
    if (!close || size_t(close - open - 1) >= size)
        return false;
    size_t n = size_t(close - open - 1);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = open[1 + i] == '/' ? '\\' : open[1 + i];
    buffer[n] = '\0';
    return true;
}

std::string DPOFCameraPath(const std::string& volumeLabel, const std::string& fileName) {
    std::string upper = fileName;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t at = upper.find("\\DCIM");
    if (at == std::string::npos)
        return "";
    std::string path = volumeLabel + ":" + upper.substr(at);
    return path.size() > kDPOFMaxCameraPath ? std::string() : path;
}
