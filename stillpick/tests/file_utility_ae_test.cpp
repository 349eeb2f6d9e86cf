/*
 * Checks that a file reference packed in an Apple event descriptor comes back as the same file,
 * and that a truncated one is refused.
 */
#include "stillpick/model/FileUtility.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

TEST(FileUtility, GetFSRefFromAEDescReadsFSRefsAndRefusesShortData) {
    auto path = std::filesystem::temp_directory_path() / ("fu-ae-" + std::to_string(getpid()) + ".mov");
    // The file must exist, because FSPathMakeRef fails for a missing path.
    std::ofstream(path) << "x";
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    AEDesc whole, part;
    AECreateDesc(typeFSRef, &ref, sizeof ref, &whole);
    // An FSRef is 80 bytes, so this is one byte short.
    AECreateDesc(typeFSRef, &ref, 79, &part);
    FSRef out;
    EXPECT_EQ(FileUtility::GetFSRefFromAEDesc(&out, &whole), noErr);
    EXPECT_EQ(FSCompareFSRefs(&out, &ref), noErr);
    // Cleared so that a partial copy would show.
    std::memset(&out, 0, sizeof out);
    EXPECT_NE(FileUtility::GetFSRefFromAEDesc(&out, &part), noErr);
    FSRef zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    AEDisposeDesc(&whole);
    AEDisposeDesc(&part);
    std::filesystem::remove(path);
}
