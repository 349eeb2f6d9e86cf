/*
 * Lays out a temporary Haulier.app whose Resources folder tests fill with bundles, then opens it
 * through CoreFoundation. The constructor makes Resources first, because links and made-up bundles
 * both need that parent folder. Fill it before code that looks bundles up runs.
 */
#include "haulier/Classes/Engine/tests/support/StandInBundles.h"

#include <filesystem>

namespace hltest {

namespace fs = std::filesystem;

const std::string kQMStream = HL_QM_STREAM_BUNDLE, kQMDvlp = HL_QM_DVLP_BUNDLE, kQMParse = HL_QM_PARSE_BUNDLE,
                  kQMRawOnly = HL_QM_RAWONLY_BUNDLE;

StandInProgram::StandInProgram() { fs::create_directories(Resources()); }

std::string StandInProgram::Resources() const { return fDir.Path("Haulier.app/Resources"); }

void StandInProgram::Link(const std::string& name, const std::string& built) {
    // Throws if the name is already taken, so each name can be linked once per program folder.
    fs::create_directory_symlink(built, Resources() + "/" + name + ".bundle");
}

void StandInProgram::Fake(const std::string& name, const std::string& code, const std::string& executable) {
    std::string b = Resources() + "/" + name + ".bundle";
    fs::create_directories(b);
    // Both strings enter the XML unescaped, so neither may hold & or <. The plist names the
    // executable without the .so suffix its file carries.
    vardo::test::WriteFile(b + "/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "<key>CFBundleExecutable</key><string>" + executable + "</string>\n"
                           "<key>CFBundleIdentifier</key><string>com.vardo.test." + name +
                           "</string>\n</dict>\n</plist>\n");
    if (!code.empty())
        fs::copy_file(code, b + "/" + executable + ".so");
}

void StandInProgram::LinkAll() {
    Link("qmStream", kQMStream);
    Link("qmcDvlp", kQMDvlp);
    Link("qmcParse", kQMParse);
}

CFBundleRef StandInProgram::Bundle() const {
    std::string app = fDir.Path("Haulier.app");
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(app.data()),
                                                           CFIndex(app.size()), true);
    CFBundleRef b = CFBundleCreate(nullptr, url);
    // The bundle keeps what it needs of the URL; the caller owns the returned reference and must
    // release it.
    CFRelease(url);
    return b;
}

} // namespace hltest
