// A test that needs a tool the machine lacks: skipped with its reason on a developer's machine,
// failed where VARDO_REQUIRE_TOOLS=1 (as .ci/run sets it), whether it ends in its body or in its
// fixture's SetUp. The probes below run in a process of their own with PATH stripped of the tool.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kProbeVariable = "VARDO_MISSING_TOOL_PROBE";

const char* ProbeTool() { return std::getenv(kProbeVariable); }

// Run by MissingTool.* in a process of its own: needs the tool the variable names.
TEST(MissingToolProbe, InTheBody) {
    if (!ProbeTool())
        GTEST_SKIP() << "run by MissingTool.*";
    if (!vardo::test::ToolInstalled(ProbeTool()))
        VARDO_MISSING_TOOL() << ProbeTool() << " is not installed";
    std::printf("the body ran\n");
}

class MissingToolProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ProbeTool())
            GTEST_SKIP() << "run by MissingTool.*";
        if (!vardo::test::ToolInstalled(ProbeTool()))
            VARDO_MISSING_TOOL() << ProbeTool() << " is not installed";
    }
};

TEST_F(MissingToolProbeFixture, InSetUp) { std::printf("the body ran\n"); }

// The probe's output as a failure here shows it: without gtest's skip mark, which would make
// ctest count this test skipped instead of failed.
std::string Shown(const vardo::test::CommandResult& r) {
    std::string text = r.out + r.err;
    for (size_t at; (at = text.find("[  SKIPPED ]")) != std::string::npos;)
        text.replace(at, 12, "[ (skipped) ]");
    return text;
}

std::string Self() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

TEST(MissingTool, SkipsOnADevelopersMachineAndFailsWhereEveryToolIsRequired) {
    vardo::test::TempFolder empty("vardo-no-tools");
    struct Case {
        const char* required;  // VARDO_REQUIRE_TOOLS, or null for unset
        const char* tool;      // what the probe needs; of the two, only sh is on the stripped PATH
        bool passes;
        const char* says;
    };
    const Case cases[] = {
        {nullptr, "ffmpeg", true, "[  SKIPPED ]"},
        {"0", "ffmpeg", true, "[  SKIPPED ]"},
        {"1", "ffmpeg", false, "[  FAILED  ]"},
        {"1", "sh", true, "the body ran"},
    };
    for (const char* probe : {"MissingToolProbe.InTheBody", "MissingToolProbeFixture.InSetUp"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(probe) + " with VARDO_REQUIRE_TOOLS=" + (c.required ? c.required : "(unset)") +
                         " needing " + c.tool);
            // PATH holds one folder with nothing but a link to sh, when the probe needs it.
            std::string bin = empty.Path(c.tool);
            if (std::string(c.tool) == "sh") {
                ASSERT_TRUE(::symlink("/bin/sh", bin.c_str()) == 0 || errno == EEXIST);
            }
            std::vector<std::string> argv{"env", "-u", vardo::test::kRequireToolsVariable};
            if (c.required)
                argv.push_back(std::string(vardo::test::kRequireToolsVariable) + "=" + c.required);
            argv.push_back(std::string(kProbeVariable) + "=" + c.tool);
            argv.push_back("PATH=" + empty.path());
            argv.push_back(Self());
            argv.push_back(std::string("--gtest_filter=") + probe);
            const vardo::test::CommandResult r = vardo::test::RunCommand(argv);
            EXPECT_EQ(r.ok(), c.passes) << Shown(r);
            EXPECT_NE(r.out.find(c.says), std::string::npos) << Shown(r);
            if (!c.passes || std::string(c.says) == "[  SKIPPED ]") {
                EXPECT_NE(r.out.find("ffmpeg is not installed"), std::string::npos) << Shown(r);
                EXPECT_EQ(r.out.find("the body ran"), std::string::npos) << Shown(r);
            }
            if (!c.passes) {
                EXPECT_NE(r.out.find("VARDO_REQUIRE_TOOLS"), std::string::npos) << Shown(r);
            }
        }
    }
}

} // namespace
