/*
 * Builds command lines around unshare and setpriv for the caller to run, and tries one such mount
 * to learn whether this machine allows it.
 */
#include "testing/support/OwnMounts.h"

#include "testing/support/TestSupport.h"

namespace vardo::test {

std::vector<std::string> InOwnMounts(const std::string& script, const std::vector<std::string>& args) {
    // Without --keep-caps a user other than root would lose the capabilities at the exec of sh.
    std::vector<std::string> argv = {"unshare", "--map-current-user", "--keep-caps", "-m", "--propagation",
                                     "private", "sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> WithoutCapabilities() {
    // The bounding set goes too, since root would regain capabilities from it at exec.
    return {"setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"};
}

std::string NoMountsOfItsOwn(const std::string& folder) {
    // The trial mount ends with its namespace when sh exits, so the folder needs no unmounting.
    const CommandResult probe = RunCommand(InOwnMounts("mount -t tmpfs -o size=1m tmpfs \"$0\"", {folder}));
    return probe.ok() ? std::string() : "no mounts of its own here: " + probe.err;
}

} // namespace vardo::test
