// The end of a test that cannot run because something the machine's packages bring is not
// there: a program on PATH (ffmpeg, Xvfb, openbox, gphoto2...), a Python module, the free ICC
// profiles, the session bus ctest starts. `VARDO_MISSING_TOOL() << why;` stands where
// `GTEST_SKIP() << why;` would. On a developer's machine the test is skipped with the reason;
// where VARDO_REQUIRE_TOOLS=1 (.ci/run sets it) everything is meant to be installed, so the test
// fails instead, and a run on a machine that lacks a tool cannot pass with the tests that need it
// unrun. A skip that is not about something missing (a test that opts in to a service, a
// privilege the machine does not give, a half run by another test) stays GTEST_SKIP().
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vardo::test {

inline constexpr const char* kRequireToolsVariable = "VARDO_REQUIRE_TOOLS";

// Whether a missing tool fails the test: VARDO_REQUIRE_TOOLS is set, to neither "" nor "0".
inline bool ToolsRequired() {
    const char* value = std::getenv(kRequireToolsVariable);
    return value && *value && std::string_view(value) != "0";
}

} // namespace vardo::test

// Returns from the test body, SetUp or helper as GTEST_SKIP() and GTEST_FAIL() do, with the
// reason streamed after it.
#define VARDO_MISSING_TOOL()                                                                      \
    return ::testing::internal::AssertHelper(                                                     \
               ::vardo::test::ToolsRequired() ? ::testing::TestPartResult::kFatalFailure          \
                                              : ::testing::TestPartResult::kSkip,                 \
               __FILE__, __LINE__,                                                                \
               ::vardo::test::ToolsRequired()                                                     \
                   ? "a tool this test needs is missing, and VARDO_REQUIRE_TOOLS says every one " \
                     "must be there"                                                              \
                   : "") = ::testing::Message()
