/*
 * Decides whether an image is named in a mark file, a text made either of a [HDR] part and [JOB]
 * blocks (DPOF) or of <IMG marks after a <PRE> tag. IsMarkedInListedFiles turns list items into
 * names for IsFileMarked, which looks for such a file among the camera's objects, reads its first
 * block and hands it to IsMarkedInMarkFile. There the kind and version are settled before
 * SearchMark goes through the jobs and compares their image sources with the item's paths. The
 * parsers work on views of the caller's buffer, so the offsets they report refer to it.
 */
#include "VKSDK_Source/VKMarkFile.h"

#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKResources.h"

#include <optional>

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kDPOFJob = "[JOB]";
constexpr std::string_view kPREJob = "<IMG ";
// A job mark and its line end: the next job is looked for past them.
constexpr size_t kJobMarkSkip = 7;

// A null buffer becomes an empty view, so the parsers need no null check of their own.
std::string_view View(const UInt8* data, size_t length) {
    return data ? std::string_view(reinterpret_cast<const char*>(data), length) : std::string_view();
}

// Folds ASCII letters only and does not depend on the locale.
char CharUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls `each` with every complete line (without its CR LF) of the text and its offset, until
// `each` answers false. A last line without CR LF is not read: the block may have cut it.
template <typename F>
void ForEachLine(std::string_view text, F each) {
    // For A, B and C with a CR LF after the first two, each is called with A at offset 0 and B at
    // offset 3; C is not read.
    size_t p = 0;
    for (;;) {
        size_t end = text.find(kCRLF, p);
        if (end == std::string_view::npos)
            return;
        if (!each(text.substr(p, end - p), p))
            return;
        p = end + kCRLF.size();
    }
}

// The value of a parameter line of the name (and of the group, when one is given), as an
// offset within the line.
std::optional<size_t> ParamValue(std::string_view line, const char* group, const char* name) {
    // Names are looked for from the fifth character on. "PRT PID = 001" with group "PRT " and name
    // PID gives 10, the offset of the first zero. Without a group the first four characters are
    // skipped unread, which is how SRC is found after "<IMG".
    std::string_view g = group ? std::string_view(group) : std::string_view();
    std::string_view n(name);
    if (line.size() < 4 || (group && line.substr(0, 4) != g.substr(0, 4)))
        return std::nullopt;
    size_t i = 4;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (line.size() - i < n.size() || line.substr(i, n.size()) != n)
        return std::nullopt;
    i += n.size();
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    // Requiring the equals sign here refuses a longer name that merely begins with the wanted one,
    // such as PIDX for PID.
    if (i >= line.size() || line[i] != '=')
        return std::nullopt;
    ++i;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return i;
}

enum class Source { None, Path, Broken };

// The path of an image source line: the text between the first two double quotes of its
// value, all within the line.
Source GetImageSource(std::string_view line, std::string_view* path) {
    std::optional<size_t> value = ParamValue(line, nullptr, "SRC");
    if (!value)
        return Source::None;
    size_t open = line.find('"', *value);
    // A source line without both quotes is Broken and not None, which makes SearchSources stop
    // instead of going on to the next line.
    if (open == std::string_view::npos)
        return Source::Broken;
    size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos)
        return Source::Broken;
    *path = line.substr(open + 1, close - open - 1);
    return Source::Path;
}

SInt32 GetMarkJob(std::string_view text, std::string_view mark, size_t* position, size_t* jobLength) {
    if (*position > text.size() || text.size() - *position < kJobMarkSkip)
        return kMarkNotFound;
    // The search starts 7 characters past *position on the first call too, so with *position 0 a
    // mark within the first 7 characters is not seen; "[HDR]" with its CR LF is just that long.
    // Both outputs stay unchanged when nothing is found.
    size_t start = text.find(mark, *position + kJobMarkSkip);
    if (start == std::string_view::npos)
        return kMarkNotFound;
    size_t next = start + kJobMarkSkip <= text.size() ? text.find(mark, start + kJobMarkSkip) : std::string_view::npos;
    // The last job runs to the end of the text.
    if (next == std::string_view::npos)
        next = text.size();
    *position = start;
    *jobLength = next - start;
    return 0;
}

// Decimal value of a PID, at most nine digits.
SInt32 DecimalValue(std::string_view text) {
    SInt32 v = 0;
    size_t digits = 0;
    for (char c : text) {
        // Nine digits keep the value at or below 999999999, which fits an SInt32. "001" gives 1,
        // and text that does not start with a digit gives 0.
        if (c < '0' || c > '9' || digits == 9)
            break;
        v = v * 10 + (c - '0');
        ++digits;
    }
    return v;
}

struct JobInfo {
    bool lineByLine = false; // index prints, and slide-show and transfer jobs
};

// The kind of a DPOF job; kMarkNotFound for a job without a PID above 0, which is skipped.
SInt32 GetJobInfo(std::string_view job, JobInfo* info) {
    // The first line that begins with one of the three groups settles the group of the job, and
    // the second pass reads PID and TYP only from lines of that group.
    const char* group = nullptr;
    ForEachLine(job, [&](std::string_view line, size_t) {
        for (const char* g : {"PRT ", "PMT ", "PLY "})
            if (line.substr(0, 4) == g) {
                group = g;
                return false;
            }
        return true;
    });
    if (!group)
        return kMarkNotFound;
    SInt32 pid = 0;
    std::optional<std::string_view> type;
    ForEachLine(job, [&](std::string_view line, size_t) {
        // A PID of 000 leaves pid at 0, so a later PID line can still supply the number, whereas
        // the first TYP line is final.
        if (auto v = ParamValue(line, group, "PID"); v && pid == 0)
            pid = DecimalValue(line.substr(*v));
        if (auto v = ParamValue(line, group, "TYP"); v && !type)
            type = line.substr(*v);
        return true;
    });
    if (pid <= 0)
        return kMarkNotFound;
    info->lineByLine = std::string_view(group) != "PRT " || (type && type->substr(0, 3) == "IDX");
    return 0;
}

// 0 when a line of the range holds an image source naming the path, kMarkNotFound when none
// does, kMarkBadLength when an image source is broken.
SInt32 SearchSources(std::string_view range, std::string_view dcimPath) {
    SInt32 status = kMarkNotFound;
    ForEachLine(range, [&](std::string_view line, size_t) {
        std::string_view path;
        switch (GetImageSource(line, &path)) {
        case Source::None:
            return true;
        case Source::Broken:
            status = kMarkBadLength;
            return false;
        case Source::Path:
            if (ImageSourceInPath(dcimPath, path)) {
                status = 0;
                return false;
            }
            return true;
        }
        return true;
    });
    return status;
}

SInt32 SearchDPOFMark(std::string_view dcimPath, std::string_view text, size_t* jobOffset, size_t* jobLength) {
    size_t position = 0, length = 0;
    // Each round moves position to the job just found, also when that job is then skipped, so the
    // next search begins past its mark and the loop ends with the text.
    while (GetMarkJob(text, kDPOFJob, &position, &length) == 0) {
        std::string_view job = text.substr(position, length);
        JobInfo info;
        if (GetJobInfo(job, &info) != 0)
            continue;
        // Index, slide-show and transfer jobs are read line by line to the end of the file.
        std::string_view range = info.lineByLine ? text.substr(position) : job;
        SInt32 status = SearchSources(range, dcimPath);
        if (status == 0) {
            *jobOffset = position;
            *jobLength = length;
        }
        // A broken image source ends the whole search, and the jobs after it are not read.
        if (status != kMarkNotFound)
            return status;
    }
    return kMarkNotFound;
}

SInt32 SearchPREMark(std::string_view dcimPath, std::string_view text, size_t* jobOffset, size_t* jobLength) {
    size_t position = 0, length = 0;
    while (GetMarkJob(text, kPREJob, &position, &length) == 0) {
        // A job begins right at its "<IMG " mark, so SRC on the same line sits where ParamValue
        // looks for it. The line counts only if its CR LF lies before the next mark.
        SInt32 status = SearchSources(text.substr(position, length), dcimPath);
        if (status == 0) {
            *jobOffset = position;
            *jobLength = length;
        }
        if (status != kMarkNotFound)
            return status;
    }
    return kMarkNotFound;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool StringToVersion(std::string_view text, SInt32* version) {
    // The four digits become separate nibbles, so "01.10" gives 0x00010010 and packed versions can
    // be compared as numbers. Characters after the fifth are ignored.
    if (text.size() < 5 || !IsDigit(text[0]) || !IsDigit(text[1]) || text[2] != '.' || !IsDigit(text[3]) ||
        !IsDigit(text[4]))
        return false;
    *version = ((text[0] - '0') << 20) | ((text[1] - '0') << 16) | ((text[3] - '0') << 4) | (text[4] - '0');
    return true;
}

std::string VersionToString(SInt32 version) {
    // The remainder keeps the character a digit even for a nibble above 9; 0xA comes out as 0.
    auto digit = [](SInt32 nibble) { return char('0' + (nibble & 0x0F) % 10); };
    return {digit(version >> 20), digit(version >> 16), '.', digit(version >> 4), digit(version)};
}

SInt32 GetMarkFileInfo(const UInt8* data, size_t length, SInt32* version, OSType* kind) {
    std::string_view text = View(data, length);
    if (text.size() >= 5 && text.substr(0, 4) == "<PRE" && text[4] == '>') {
        *kind = kMarkKindPRE;
        *version = kMarkPREVersion;
        return 0;
    }
    if (text.size() < 5 || text.substr(0, 4) != "[HDR" || text[4] != ']')
        return kMarkNoKind;
    // Only the part before the first job is searched, so a REV line inside a job cannot pass for
    // the version of the file.
    size_t headerEnd = text.find(kDPOFJob);
    std::string_view header = text.substr(0, headerEnd == std::string_view::npos ? text.size() : headerEnd);
    size_t offset = 0, valueLength = 0;
    if (GetDPOFParam(reinterpret_cast<const UInt8*>(header.data()), header.size(), "GEN ", "REV", &offset,
            &valueLength) != 0)
        return kMarkNotFound;
    SInt32 v = 0;
    if (!StringToVersion(header.substr(offset, valueLength), &v))
        return kMarkNotFound;
    *kind = kMarkKindDPOF;
    *version = v;
    return 0;
}

SInt32 GetDPOFMarkJob(const UInt8* data, size_t length, size_t* position, size_t* jobLength) {
    return GetMarkJob(View(data, length), kDPOFJob, position, jobLength);
}

SInt32 GetPREMarkJob(const UInt8* data, size_t length, size_t* position, size_t* jobLength) {
    return GetMarkJob(View(data, length), kPREJob, position, jobLength);
}

SInt32 GetDPOFParam(const UInt8* data, size_t length, const char* group, const char* name, size_t* valueOffset,
    size_t* valueLength) {
    SInt32 status = kMarkNotFound;
    // The first matching line wins. Adding the line's offset turns the position within the line
    // into one within data; the outputs are untouched when no line matches.
    ForEachLine(View(data, length), [&](std::string_view line, size_t at) {
        std::optional<size_t> v = ParamValue(line, group, name);
        if (!v)
            return true;
        *valueOffset = at + *v;
        *valueLength = line.size() - *v;
        status = 0;
        return false;
    });
    return status;
}

bool ImageSourceInPath(std::string_view dcimPath, std::string_view sourcePath) {
    const size_t n = dcimPath.size();
    // A source of the same length as the path is refused as well. With a path of 26 characters and
    // a source of 29, the starts 3, 2 and 1 are tried.
    if (n == 0 || sourcePath.size() <= n)
        return false;
    // The occurrence ends somewhere from the source's last character back to index n, so it
    // never starts at the source's first character.
    for (size_t end = sourcePath.size(); end > n; --end) {
        size_t start = end - n;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i)
            same = CharUpper(sourcePath[start + i]) == CharUpper(dcimPath[i]);
        if (same)
            return true;
    }
    return false;
}

SInt32 SearchMark(OSType kind, std::string_view dcimPath, const UInt8* data, size_t length, size_t* jobOffset,
    size_t* jobLength) {
    std::string_view text = View(data, length);
    if (kind == kMarkKindDPOF)
        return SearchDPOFMark(dcimPath, text, jobOffset, jobLength);
    if (kind == kMarkKindPRE)
        return SearchPREMark(dcimPath, text, jobOffset, jobLength);
    return kMarkNoKind;
}

bool IsMarkFileName(std::string_view objectName, std::string_view listName) {
    // A prefix is enough: the list name ABC fits ABC.MRK and ABCD, but not abc.mrk. An empty list
    // name would fit every object and is therefore refused.
    return !listName.empty() && objectName.substr(0, listName.size()) == listName;
}

vkResult IsMarkedInMarkFile(const UInt8* data, size_t length, std::string_view mainPath, std::string_view secondPath,
    UInt16* flag) {
    if (!flag)
        return kVKErrInvalidArgument;
    *flag = 0;
    // No data means not marked, which is a successful answer.
    if (!data || length == 0)
        return 0;
    SInt32 version = 0;
    OSType kind = 0;
    SInt32 status = GetMarkFileInfo(data, length, &version, &kind);
    if (status == kMarkNoKind)
        return kVKErrFileNotFound;
    if (status != 0)
        return vkResult(status);
    // A newer version is an error and not an unmarked answer, because its jobs are not read at
    // all.
    if (version > kMarkNewestVersion)
        return kVKErrMarkFileVersion;
    for (std::string_view path : {mainPath, secondPath}) {
        if (path.empty())
            continue;
        size_t offset = 0, jobLength = 0;
        status = SearchMark(kind, path, data, length, &offset, &jobLength);
        if (status == 0) {
            *flag = 1;
            return 0;
        }
        // A broken image source ends the check and reaches the caller as kMarkNotFound. A path
        // that is merely absent leads on to the second path, and after both to a result of 0 with
        // the flag still 0.
        if (status != kMarkNotFound)
            return vkResult(kMarkNotFound);
    }
    return 0;
}

vkResult MarkFileNameOf(short listItem, std::string* name) {
    return listItem > 0 && NSDKU_GetIndString(21000, UInt16(listItem), name) && !name->empty() ? 0
                                                                                              : kVKErrFileNotFound;
}

UInt32 SearchDPOFFile(const std::vector<std::pair<UInt32, std::string>>& objects, std::string_view markName) {
    for (const auto& [handle, name] : objects)
        if (IsMarkFileName(name, markName))
            return handle;
    return 0;
}

vkResult IsFileMarked(const MarkFileAccess& access, std::string_view markName, UInt16* flag) {
    if (!flag)
        return kVKErrInvalidArgument;
    *flag = 0;
    if (!access.listMarkObjects || !access.readFirstBlock)
        return kVKErrNullHandle;
    std::vector<std::pair<UInt32, std::string>> objects;
    vkResult result = access.listMarkObjects(&objects);
    if (result != 0)
        return result;
    UInt32 handle = SearchDPOFFile(objects, markName);
    // A camera without this mark file has marked nothing, so the call succeeds with the flag at 0.
    if (handle == 0)
        return 0;
    std::vector<UInt8> bytes;
    result = access.readFirstBlock(handle, &bytes);
    // A result whose low half is 0x22 and an empty block both count as not marked; other failures
    // go back to the caller.
    if ((result & 0xFFFF) == 0x22 || (result == 0 && bytes.empty()))
        return 0;
    if (result != 0)
        return result;
    std::string mainPath = access.mainPath, secondPath = access.secondPath;
    // The item's paths are asked for only once a mark file with content has been read, and they
    // start from the values given in access.
    if (access.itemPaths) {
        result = access.itemPaths(&mainPath, &secondPath);
        if (result != 0)
            return result;
    }
    return IsMarkedInMarkFile(bytes.data(), bytes.size(), mainPath, secondPath, flag);
}

vkResult IsMarkedInListedFiles(const MarkFileAccess& access, std::initializer_list<short> listItems, UInt16* flag) {
    if (!flag)
        return kVKErrInvalidArgument;
    *flag = 0;
    vkResult result = 0;
    // The search stops at the first file that marks the item. Otherwise the result is that of the
    // last file tried, so a later success replaces an earlier error.
    for (short item : listItems) {
        std::string name;
        result = MarkFileNameOf(item, &name);
        if (result == 0)
            result = IsFileMarked(access, name, flag);
        if (*flag != 0)
            break;
    }
    return result;
}
