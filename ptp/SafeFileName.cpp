#include "ptp/SafeFileName.h"

namespace ptp {

namespace {

// The name without control characters: C0 and DEL, and the C1 controls as UTF-8 encodes them
// (U+0080 to U+009F), which terminals read as the starts of escape sequences.
std::string WithoutControls(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out.push_back(char(c));
    }
    return out;
}

} // namespace

std::optional<std::string> SafeFileName(std::string_view cameraName, ReservedName reserved) {
    if (cameraName.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string name = WithoutControls(cameraName);
    size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || (reserved && reserved(last)))
        return std::nullopt;
    return last;
}

std::optional<std::string> PathInFolder(std::string_view folder, std::string_view cameraName,
                                        ReservedName reserved) {
    auto name = SafeFileName(cameraName, reserved);
    if (!name)
        return std::nullopt;
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + *name;
}

} // namespace ptp
