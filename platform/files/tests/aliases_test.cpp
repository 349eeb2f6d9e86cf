// Alias records, their resolution, and alias files (Finder alias files and symbolic links).
#include "files/Aliases.h"
#include "files/Resources.h"
#include "files/tests/support/TempTree.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <cstdio>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vardo::testing;

namespace {

std::string PathOf(const FSRef& ref) {
    char p[2048];
    return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(p), sizeof p) == noErr ? p : "";
}

// An alias file as the Finder makes it: the record as 'alis' 0 and the alias Finder flag.
void MakeAliasFile(const TempTree& t, const std::string& rel, const FSRef& target) {
    t.WriteFile(rel, "");
    FSRef file = t.Ref(rel);
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&file, 0, nullptr, nullptr, &spec, nullptr), noErr);
    AliasHandle alias;
    ASSERT_EQ(FSNewAlias(&file, &target, &alias), noErr);
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    SInt16 saved = CurResFile();
    SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(ref, 0);
    AddResource(reinterpret_cast<Handle>(alias), rAliasType, 0, nullptr);
    CloseResFile(ref);
    UseResFile(saved);
    FInfo info{};
    info.fdFlags = kIsAlias;
    ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
}

TEST(Alias, MinimalAndFullRecordsResolve) {
    TempTree t;
    t.WriteFile("clip.avi", "x");
    FSRef clip = t.Ref("clip.avi"), out;
    AliasHandle minimal, full;
    ASSERT_EQ(FSNewAliasMinimal(&clip, &minimal), noErr);
    ASSERT_EQ(FSNewAlias(nullptr, &clip, &full), noErr);
    EXPECT_EQ(GetAliasSize(minimal), GetHandleSize(reinterpret_cast<Handle>(minimal)));
    Boolean changed = true;
    ASSERT_EQ(FSResolveAliasWithMountFlags(nullptr, minimal, &out, &changed, kResolveAliasFileNoUI), noErr);
    EXPECT_EQ(FSCompareFSRefs(&out, &clip), noErr);
    EXPECT_FALSE(changed);
    // Renamed outside the layer: the full alias finds it by identity, the minimal one not.
    ASSERT_EQ(rename(t.Path("clip.avi").c_str(), t.Path("renamed.avi").c_str()), 0);
    ASSERT_EQ(FSResolveAlias(nullptr, full, &out, &changed), noErr);
    EXPECT_EQ(PathOf(out), t.Path("renamed.avi"));
    EXPECT_TRUE(changed);
    EXPECT_EQ(FSResolveAlias(nullptr, minimal, &out, &changed), fnfErr);
    unlink(t.Path("renamed.avi").c_str());
    EXPECT_EQ(FSResolveAlias(nullptr, full, &out, &changed), fnfErr);
    // The record travels as bytes (an 'alis' descriptor): a copy resolves the same way.
    t.WriteFile("again", "");
    FSRef again = t.Ref("again");
    AliasHandle a2;
    ASSERT_EQ(FSNewAliasMinimal(&again, &a2), noErr);
    Handle copy = reinterpret_cast<Handle>(a2);
    ASSERT_EQ(HandToHand(&copy), noErr);
    ASSERT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(copy), &out, &changed), noErr);
    EXPECT_EQ(FSCompareFSRefs(&out, &again), noErr);
    for (Handle h : {reinterpret_cast<Handle>(minimal), reinterpret_cast<Handle>(full),
                     reinterpret_cast<Handle>(a2), copy})
        DisposeHandle(h);
}

TEST(Alias, DamagedRecordsAreRefused) {
    TempTree t;
    t.WriteFile("f", "");
    FSRef f = t.Ref("f"), out;
    AliasHandle alias;
    ASSERT_EQ(FSNewAliasMinimal(&f, &alias), noErr);
    Handle h = reinterpret_cast<Handle>(alias);
    Size full = GetHandleSize(h);
    for (Size cut : {Size(0), Size(5), Size(20), full - 1}) {
        Handle c = h;
        ASSERT_EQ(HandToHand(&c), noErr);
        SetHandleSize(c, cut);
        Boolean changed;
        EXPECT_EQ(FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(c), &out, &changed), paramErr) << cut;
        DisposeHandle(c);
    }
    DisposeHandle(h);
}

TEST(AliasFile, ChainsOfAliasFilesAndLinksResolve) {
    TempTree t;
    mkdir(t.Path("movies").c_str(), 0700);
    t.WriteFile("movies/clip.mov", "m");
    FSRef target = t.Ref("movies/clip.mov");
    MakeAliasFile(t, "alias1", target);
    MakeAliasFile(t, "alias2", t.Ref("alias1"));
    ASSERT_EQ(symlink("alias2", t.Path("link").c_str()), 0);
    ASSERT_EQ(symlink(t.Path("movies").c_str(), t.Path("dirlink").c_str()), 0);

    struct Row { const char* start; bool chains; const char* end; bool aliased; bool folder; } rows[] = {
        {"link", true, "movies/clip.mov", true, false},
        {"link", false, "alias2", true, false},
        {"alias2", false, "alias1", true, false},
        {"alias1", true, "movies/clip.mov", true, false},
        {"movies/clip.mov", true, "movies/clip.mov", false, false},
        {"dirlink", true, "movies", true, true},
    };
    for (const auto& r : rows) {
        FSRef ref = t.Ref(r.start);
        Boolean isAlias = false, isFolder = true, wasAliased = false;
        ASSERT_EQ(FSIsAliasFile(&ref, &isAlias, &isFolder), noErr);
        EXPECT_EQ(bool(isAlias), r.aliased) << r.start;
        ASSERT_EQ(FSResolveAliasFileWithMountFlags(&ref, r.chains, &isFolder, &wasAliased, kResolveAliasFileNoUI),
                  noErr)
            << r.start;
        EXPECT_EQ(PathOf(ref), t.Path(r.end)) << r.start;
        EXPECT_EQ(bool(wasAliased), r.aliased) << r.start;
        EXPECT_EQ(bool(isFolder), r.folder) << r.start;
    }
    // A missing target answers -43, also at the end of a chain and for a dangling link.
    unlink(t.Path("movies/clip.mov").c_str());
    FSRef ref = t.Ref("link");
    Boolean isFolder, wasAliased;
    EXPECT_EQ(FSResolveAliasFile(&ref, true, &isFolder, &wasAliased), fnfErr);
    ASSERT_EQ(symlink("nowhere", t.Path("dangling").c_str()), 0);
    ref = t.Ref("dangling");
    EXPECT_EQ(FSResolveAliasFile(&ref, true, &isFolder, &wasAliased), fnfErr);
    // A loop of links ends with an error instead of hanging.
    ASSERT_EQ(symlink("loop2", t.Path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", t.Path("loop2").c_str()), 0);
    ref = t.Ref("loop1");
    EXPECT_EQ(FSResolveAliasFile(&ref, true, &isFolder, &wasAliased), fnfErr);
}

} // namespace
