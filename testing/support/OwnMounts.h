// Mounts of a command's own, as any user may make them (a small file system on a folder, say),
// for tests that need a full disk without root.
#pragma once

#include <string>
#include <vector>

namespace vardo::test {

// The command that runs the shell script `script`, $0 and $1... from `args`, in a new user
// namespace of this user (who keeps its ID there, so the session bus still knows it) with its
// own mount namespace. The script has the namespace's capabilities to mount.
std::vector<std::string> InOwnMounts(const std::string& script, const std::vector<std::string>& args);
// The command prefix that drops every capability before the program it runs: a program the
// script starts so meets the folders as any program of the user would, root's as well.
std::vector<std::string> WithoutCapabilities();
// Empty when such mounts can be made here (one is tried on `folder`), else why not (user
// namespaces refused, as for a CI runner in a container that forbids them).
std::string NoMountsOfItsOwn(const std::string& folder);

} // namespace vardo::test
