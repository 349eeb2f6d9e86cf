// Every frame extraction test runs with the movie toolbox entered, the program's tables
// installed and the run's work folder inside a folder of the test.
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/TempDirectory.h"
#include "testing/stillpick/StillpickFixtures.h"
#include "stillpick/model/ModelMessageTable.h"
#include "quicktime/Movies.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class StillpickEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(EnterMovies(), noErr);
        fTraits.signature = 'Stpk';
        fTraits.modelTable = kMVModelExceptionMessageTable;
        SetCurrentProgram(&fTraits);
        fWork = std::make_unique<sptest::TempFolder>();
        gTempDirectory.SetPrfTempDir(fWork->ref());
    }
    void TearDown() override {
        gTempDirectory.DeleteTempDir();
        SetCurrentProgram(nullptr);
    }

private:
    ProgramTraits fTraits;
    std::unique_ptr<sptest::TempFolder> fWork;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StillpickEnvironment);

} // namespace
