// Names that a camera supplies become local file names only through here: the last path
// component (either separator) without control characters, never ".", "..", empty, holding
// NUL or a name the file layer keeps for its own files (a "._" sidecar, a work file), so a
// written file always lands inside the folder chosen for it as a file of its own, and a name
// shown or logged carries no terminal escape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ptp {

std::optional<std::string> SafeFileName(std::string_view cameraName);

// folder + "/" + SafeFileName(cameraName), or nothing when the name is refused.
std::optional<std::string> PathInFolder(std::string_view folder, std::string_view cameraName);

} // namespace ptp
