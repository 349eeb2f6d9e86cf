// A program folder whose Resources hold the maker's bundles, as the program loads them: links
// to the built stand-ins, or bundles a test makes from another one's code.
#pragma once

#include "haulier/Classes/Engine/HLEngineHooks.h"
#include "haulier/Classes/Engine/HLMakerBundles.h"

#include "testing/support/TestSupport.h"

#include <string>

namespace hltest {

// Where the built stand-ins lie.
extern const std::string kQMStream, kQMDvlp, kQMParse, kQMRawOnly;

class StandInProgram {
public:
    StandInProgram();
    std::string Resources() const;
    // Resources/name.bundle linked to a built bundle.
    void Link(const std::string& name, const std::string& built);
    // Resources/name.bundle whose code (executable.so) is a copy of another shared object; no
    // code when code is empty.
    void Fake(const std::string& name, const std::string& code, const std::string& executable);
    // All three stand-ins.
    void LinkAll();
    CFBundleRef Bundle() const;
    std::string Folder(const std::string& leaf) const { return fDir.Path(leaf); }

private:
    vardo::test::TempFolder fDir{"hl-bundles"};
};

// Engine hooks whose image routines are the maker's bundles', as the program's are.
struct MakerHooks : HLEngineHooks {
    HLMakerBundles* bundles = nullptr;
    int getRuntimeTypeProperty(const std::string& path, UInt16* degrees) override {
        return bundles->getRuntimeTypeProperty(path, degrees);
    }
    int getRuntimeTypeProperty_ColorMatch(const std::string& path, UInt16* space) override {
        return bundles->getRuntimeTypeProperty_ColorMatch(path, space);
    }
    int getJPEGFormQXM(const std::string& path, std::vector<UInt8>* jpeg) override {
        return bundles->getJPEGFormQXM(path, jpeg);
    }
    int copyRotateFile(const std::string& path, std::string* out, UInt16 code) override {
        return bundles->copyRotateFile(path, out, code);
    }
};

} // namespace hltest
