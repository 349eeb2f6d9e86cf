// The open dialogs' object filters: what passes in the browser list, through alias files.
#include "testing/support/TestSupport.h"
#include "library/Foundation/FileIdentifier.h"

#include "files/Aliases.h"
#include "files/Resources.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// Lumbra::Init binds the program's handler; these tests never send.
OSErr OpenDocumentsAppleEventHandler(const AEDesc*, AEDesc*, long) { return noErr; }

namespace {

class NavFilterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since every test takes its filters from this
    // shared object.
    static void SetUpTestSuite() { gFileIdentifier.Init(); }

    FSRef Ref(const std::string& name) {
        std::string p = fTemp.path() + "/" + name;
        FSRef ref{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr) << p;
        return ref;
    }
    // The content is a single "x", so a file made here can pass as a movie by its name but not by
    // its data.
    FSRef MakeFile(const std::string& name) {
        std::ofstream(fTemp.path() + "/" + name) << "x";
        return Ref(name);
    }
    // An alias file as the Finder makes it: the record as 'alis' 0 and the alias Finder flag.
    FSRef MakeAliasFile(const std::string& name, const FSRef& target) {
        FSRef file = MakeFile(name);
        // The resource and Finder info calls below take an FSSpec, so the new file's FSRef is
        // converted first.
        FSSpec spec;
        EXPECT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        AliasHandle alias = nullptr;
        EXPECT_EQ(FSNewAlias(&file, &target, &alias), noErr);
        FSpCreateResFile(&spec, 0, 0, smSystemScript);
        // Opening a resource file makes it the current one, and AddResource writes to the current
        // one. The earlier file is noted here and put back after the close, so one alias file does
        // not affect the next.
        SInt16 saved = CurResFile();
        SInt16 refNum = FSpOpenResFile(&spec, fsRdWrPerm);
        EXPECT_GT(refNum, 0);
        // Once added, the handle belongs to the resource file, and CloseResFile writes it out and
        // releases it. Disposing of the alias here as well would free it twice.
        AddResource(reinterpret_cast<Handle>(alias), rAliasType, 0, nullptr);
        CloseResFile(refNum);
        UseResFile(saved);
        // Type and creator stay zero, so the flag set below is all that the Finder info says about
        // the file.
        FInfo info{};
        info.fdFlags = kIsAlias;
        EXPECT_EQ(FSpSetFInfo(&spec, &info), noErr);
        return file;
    }
    // The descriptor holds its own copy of the FSRef, so the caller has to release it with
    // AEDisposeDesc.
    static AEDesc Item(const FSRef& ref) {
        AEDesc d;
        AECreateDesc(typeFSRef, &ref, sizeof ref, &d);
        return d;
    }

    vardo::test::TempFolder fTemp{"vardo-navfilter"};
};

// The getter is kept as a member pointer, so one loop can put the same items through all the
// filters.
struct Filter {
    const char* name;
    NavObjectFilterUPP (FileIdentifier::*get)() const;
};
const Filter kFilters[] = {
    {"audio", &FileIdentifier::GetAudioFileNavObjectFilter},
    {"movie", &FileIdentifier::GetMovieFileNavObjectFilter},
    {"image or movie", &FileIdentifier::GetImageOrMovieFileNavObjectFilter},
    {"QuickTime", &FileIdentifier::GetQuickTimeFileNavObjectFilter},
    {"QuickTime movie", &FileIdentifier::GetQuickTimeMovieFileNavObjectFilter},
};

} // namespace

TEST_F(NavFilterTest, FoldersPassEveryFilterOnlyInTheBrowserList) {
    std::filesystem::create_directories(fTemp.path() + "/Clips");
    FSRef folder = Ref("Clips");
    FSRef folderAlias = MakeAliasFile("Clips alias", folder);
    FSRef movie = MakeFile("clip.mov");
    for (const Filter& f : kFilters) {
        SCOPED_TRACE(f.name);
        NavObjectFilterUPP upp = (gFileIdentifier.*f.get)();
        ASSERT_NE(upp, nullptr);
        for (FSRef ref : {folder, folderAlias}) {
            AEDesc item = Item(ref);
            EXPECT_TRUE(upp(&item, nullptr, nullptr, kNavFilteringBrowserList));
            // Favourites, recent items, volumes and the location pop-up show nothing.
            for (NavFilterModes mode : {kNavFilteringFavorites, kNavFilteringRecents, kNavFilteringShortCutVolumes,
                     kNavFilteringLocationPopup})
                EXPECT_FALSE(upp(&item, nullptr, nullptr, mode)) << mode;
            AEDisposeDesc(&item);
        }
        // Even the movie filters refuse a movie in the recent items, so the mode outranks the kind
        // of file.
        AEDesc item = Item(movie);
        EXPECT_FALSE(upp(&item, nullptr, nullptr, kNavFilteringRecents));
        AEDisposeDesc(&item);
    }
}

TEST_F(NavFilterTest, AliasFilesAreJudgedByTheirTargets) {
    FSRef movie = MakeFile("clip.mov");
    FSRef notes = MakeFile("notes.txt");
    FSRef movieAlias = MakeAliasFile("clip alias", movie);
    FSRef chain = MakeAliasFile("alias of alias", movieAlias);
    // The alias is called notes.mov but leads to a text file. A filter that went by the alias's
    // own name would let it through.
    FSRef notesAlias = MakeAliasFile("notes.mov", notes); // its own name is no movie's
    FSRef gone = MakeFile("gone.mov");
    FSRef broken = MakeAliasFile("broken alias", gone);
    // The target has to exist while its alias is made, so it is removed only now, which leaves the
    // alias broken.
    std::remove((fTemp.path() + "/gone.mov").c_str());
    NavObjectFilterUPP movies = gFileIdentifier.GetMovieFileNavObjectFilter();
    struct Case {
        const char* name;
        FSRef ref;
        bool passes;
    } cases[] = {
        {"movie", movie, true},
        {"alias to a movie", movieAlias, true},
        {"alias chain to a movie", chain, true},
        {"text", notes, false},
        {"alias to text", notesAlias, false},
        {"alias to a missing file", broken, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AEDesc item = Item(c.ref);
        EXPECT_EQ(bool(movies(&item, nullptr, nullptr, kNavFilteringBrowserList)), c.passes);
        AEDisposeDesc(&item);
    }
    // An item given as an alias record rather than an FSRef, and one that names nothing.
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAliasMinimal(&movie, &alias), noErr);
    AEDesc aliasItem;
    // The lock keeps *alias valid while AECreateDesc copies from it, because a call that allocates
    // memory may move an unlocked block.
    HLock(reinterpret_cast<Handle>(alias));
    AECreateDesc(typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)), &aliasItem);
    HUnlock(reinterpret_cast<Handle>(alias));
    EXPECT_TRUE(movies(&aliasItem, nullptr, nullptr, kNavFilteringBrowserList));
    AEDisposeDesc(&aliasItem);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    AEDesc text;
    // The 8 is the length of "clip.mov" without its terminator. The text looks like a movie's
    // name, but a typeChar descriptor must not be taken for a file.
    AECreateDesc(typeChar, "clip.mov", 8, &text);
    EXPECT_FALSE(movies(&text, nullptr, nullptr, kNavFilteringBrowserList));
    AEDisposeDesc(&text);
}
