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

// Whether a leaf name is one the local file layer keeps for files of its own. The vocabulary
// stands below the file layer, so whoever writes the files passes the layer's own test
// (vardo::files::IsReservedName); nullptr where no file of the layer sits beside the name.
using ReservedName = bool (*)(const std::string& leaf);

std::optional<std::string> SafeFileName(std::string_view cameraName, ReservedName reserved);

// folder + "/" + SafeFileName(cameraName, reserved), or nothing when the name is refused.
std::optional<std::string> PathInFolder(std::string_view folder, std::string_view cameraName,
                                        ReservedName reserved);

} // namespace ptp
