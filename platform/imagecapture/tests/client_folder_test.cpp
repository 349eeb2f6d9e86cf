// A client of this user without a private folder for the device host: it cannot reach the
// cameras, and says so once however often it is asked, not once a call.
#include "imagecapture/ImageCapture.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

size_t Count(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

TEST(ClientWithoutAFolder, SaysOnceThatCamerasCannotBeReached)
{
    simcamtest::TempDir dir;
    // The runtime folder holds a file where the host's folder would be: no private folder.
    std::string runtime = dir / "run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    vardo::test::WriteFile(runtime + "/vardo", std::string("not a folder"));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::string log = dir / "stderr";
    fflush(stderr);
    int saved = dup(2);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(out, 0);
    dup2(out, 2);
    close(out);
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        ICAGetDeviceListPB pb {};
        failed += ICAGetDeviceList(&pb, nullptr) != 0 && pb.object == 0;
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    EXPECT_EQ(failed, 200);
    std::string said = vardo::test::ReadFile(log);
    EXPECT_EQ(Count(said, "no private folder of this user for the device host: cameras cannot be reached"), 1u)
        << said;
}

} // namespace
