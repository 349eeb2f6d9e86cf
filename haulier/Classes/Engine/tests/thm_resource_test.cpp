// The movie's thumbnail resource: made in a file without a resource fork, replaced (not added
// twice) by a second store, the current resource file kept, and no file touched for a path
// that names none.
#include "haulier/Classes/Engine/THMResource.h"
#include "testing/haulier/THMResources.h"

#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using hltest::THMResources;

Handle HandleOf(const std::vector<UInt8>& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h && !bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

TEST(THMResource, OneThumbnailPerMovieTheLastStored) {
    vardo::test::TempFolder dir("thm");
    std::string movie = dir.Path("MOV_0001.AVI");
    vardo::test::WriteFile(movie, std::vector<UInt8>{'R', 'I', 'F', 'F'});
    SInt16 before = CurResFile();
    for (const std::vector<UInt8>& thm : {std::vector<UInt8>{1, 2, 3}, std::vector<UInt8>{4, 5}, std::vector<UInt8>{}}) {
        Handle h = HandleOf(thm);
        EXPECT_EQ(AddTHMResource(h, movie), noErr);
        DisposeHandle(h);  // the handle stays the caller's
        EXPECT_EQ(THMResources(movie), std::vector<std::vector<UInt8>>{thm});
        EXPECT_EQ(CurResFile(), before);
    }
    // The movie's own bytes are untouched.
    EXPECT_EQ(vardo::test::ReadBytes(movie), (std::vector<UInt8>{'R', 'I', 'F', 'F'}));
    // No file at the path: an error, and nothing made there.
    Handle h = HandleOf({9});
    EXPECT_NE(AddTHMResource(h, dir.Path("MISSING.AVI")), noErr);
    DisposeHandle(h);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("MISSING.AVI")));
    EXPECT_EQ(CurResFile(), before);
}

} // namespace
