// The file-system specification and reference of a path that the tests hand to the file calls.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vardo::test::RefOf;
using vardo::test::SpecOf;
using vardo::test::TempFolder;

// A file that exists and one still to be made both have a specification naming their leaf;
// the status says which.
TEST(FileSpecs, SpecOfNamesTheLeafOfAnExistingOrANewFile) {
    TempFolder dir;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("there.mov"), "moov"));
    struct Case {
        const char* leaf;
        OSErr status;
    };
    for (const Case& c : {Case{"there.mov", noErr}, Case{"new.avi", fnfErr}}) {
        SCOPED_TRACE(c.leaf);
        OSErr err = paramErr;
        const FSSpec spec = SpecOf(dir.Path(c.leaf), &err);
        EXPECT_EQ(err, c.status);
        ASSERT_EQ(spec.name[0], std::strlen(c.leaf));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), c.leaf);
    }
}

// A path longer than a Pascal name holds fails the test and gives an empty specification,
// instead of copying its length into the 256-byte name.
TEST(FileSpecs, APathTooLongForAPascalNameFailsTheTest) {
    const std::string longPath = "/tmp/" + std::string(300, 'x');
    OSErr err = noErr;
    FSSpec spec{};
    EXPECT_NONFATAL_FAILURE(spec = SpecOf(longPath, &err), "does not fit a Pascal name");
    EXPECT_EQ(err, bdNamErr);
    EXPECT_EQ(spec.name[0], 0);
    // 255 bytes still fit (the folder does not exist: the status says so, the test goes on).
    const std::string longest = "/tmp/" + std::string(244, 'y') + "/a.mov";
    ASSERT_EQ(longest.size(), 255u);
    SpecOf(longest, &err);
    EXPECT_FALSE(HasNonfatalFailure());
}

// A reference of a missing path fails the test unless the caller asks for the status.
TEST(FileSpecs, RefOfAMissingPathFailsUnlessTheStatusIsAsked) {
    TempFolder dir;
    OSErr err = noErr;
    RefOf(dir.Path("missing"), &err);
    EXPECT_NE(err, noErr);
    EXPECT_NONFATAL_FAILURE(RefOf(dir.Path("missing")), "no file-system reference");
    RefOf(dir.path(), &err);
    EXPECT_EQ(err, noErr);
}

} // namespace
