// The fixture store: media made by ffmpeg from generated sources are made once and copied.
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vardo::test::TempFolder;

// The store's files other than their keys.
std::vector<std::string> Kept(const std::string& store) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(store, ec))
        if (e.path().extension() != ".key")
            names.push_back(e.path().filename().string());
    return names;
}

// A second call with the same arguments copies what the first made, whatever the output's
// name; other arguments or another container make a file of their own; a source read from a
// file is never kept (its contents may change under the same name); a kept file whose key no
// longer matches is made again, not trusted.
TEST(FixtureStore, GeneratedMediaAreMadeOnceAndCopied) {
    TempFolder store("fixture-store"), work("fixture-work");
    ASSERT_EQ(::setenv("VARDO_FIXTURE_STORE", store.path().c_str(), 1), 0);
    const std::vector<std::string> still{"-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1"};
    std::string log;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(still, work.Path("a.png"), &log)) << log;
    ASSERT_EQ(Kept(store.path()).size(), 1u);
    const std::string kept = store.Path(Kept(store.path())[0]);
    // Marked: a copy of the kept file, not a new run of ffmpeg, comes back.
    std::vector<std::uint8_t> marked = vardo::test::ReadBytes(kept);
    ASSERT_FALSE(marked.empty());
    marked.push_back(0x55);
    ASSERT_TRUE(vardo::test::WriteFile(kept, marked));
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(still, work.Path("b.png"), &log)) << log;
    EXPECT_EQ(vardo::test::ReadBytes(work.Path("b.png")), marked);

    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(still, work.Path("c.jpg"), &log)) << log;
    std::vector<std::string> bigger = still;
    bigger[3] = "testsrc=size=64x48";
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(bigger, work.Path("d.png"), &log)) << log;
    EXPECT_EQ(Kept(store.path()).size(), 3u);
    EXPECT_NE(vardo::test::ReadBytes(work.Path("d.png")), vardo::test::ReadBytes(work.Path("a.png")));

    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-i", work.Path("a.png"), "-vf", "scale=16:12"}, work.Path("e.png"), &log))
        << log;
    EXPECT_EQ(Kept(store.path()).size(), 3u);

    for (const auto& e : std::filesystem::directory_iterator(store.path()))
        if (e.path().extension() == ".key")
            vardo::test::WriteFile(e.path().string(), "another key");
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(still, work.Path("f.png"), &log)) << log;
    EXPECT_EQ(vardo::test::ReadBytes(work.Path("f.png")).size() + 1, marked.size());

    // An empty store turns keeping off.
    ASSERT_EQ(::setenv("VARDO_FIXTURE_STORE", "", 1), 0);
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(bigger, work.Path("g.png"), &log)) << log;
    EXPECT_EQ(Kept(store.path()).size(), 3u);
    ::unsetenv("VARDO_FIXTURE_STORE");
}

} // namespace
