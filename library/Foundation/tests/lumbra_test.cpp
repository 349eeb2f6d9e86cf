/*
 * Sends real files through Lumbra as an Apple event and checks what arrives, then checks how
 * single descriptors turn back into an FSRef. The first test registers its own process under the
 * library's signature, so Notify's event travels through the run loop to the handler defined here,
 * which notes it in gReceived for the test to compare. The second test hands built descriptors
 * straight to GetFSRefFromAEDesc. gReceived is not reset anywhere, so the event counts run from
 * the start of the process.
 */
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/Lumbra.h"

#include "corefoundation/CFRunLoop.h"
#include "files/Aliases.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Received {
    long refcon = 0;
    std::vector<DescType> types;
    std::vector<std::string> paths;
    int events = 0;
} gReceived;

std::string PathOf(const FSRef& ref) {
    UInt8 buf[2048] = {};
    return FSRefMakePath(&ref, buf, sizeof buf) == noErr ? reinterpret_cast<char*>(buf) : "";
}

// The process id in the folder name keeps parallel runs apart, but two Files alive in one process
// would share a folder, and the first destructor would empty it for both. The refs and paths are
// of use only while the object lives.
struct Files {
    std::filesystem::path dir;
    std::vector<FSRef> refs;
    std::vector<std::string> paths;
    explicit Files(int n) {
        dir = std::filesystem::temp_directory_path() / ("lumbra-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < n; ++i) {
            std::string p = (dir / ("clip" + std::to_string(i) + ".mov")).string();
            // The temporary stream closes at the end of this statement, so the file exists on disk
            // before FSPathMakeRef looks it up.
            std::ofstream(p) << i;
            FSRef r;
            EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &r, nullptr), noErr);
            refs.push_back(r);
            paths.push_back(p);
        }
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

} // namespace

// The program's handler, as Cineloom and Stillpick supply theirs.
OSErr OpenDocumentsAppleEventHandler(const AEDesc* event, AEDesc*, long refcon) {
    gReceived.events++;
    gReceived.refcon = refcon;
    AEDescList list;
    if (AEGetParamDesc(event, keyDirectObject, typeAEList, &list) != noErr)
        return errAEDescNotFound;
    long n = 0;
    AECountItems(&list, &n);
    // Apple event lists count from 1, so the last item is n itself. If the count fails, n stays 0
    // and the loop is skipped.
    for (long i = 1; i <= n; ++i) {
        AEDesc item;
        AEKeyword key;
        // The wild card returns the item in the type it was sent in. Asking for typeFSRef here
        // would coerce it and hide whether Notify sent aliases.
        AEGetNthDesc(&list, i, typeWildCard, &key, &item);
        gReceived.types.push_back(item.descriptorType);
        FSRef ref;
        // An item that can't be resolved still adds a type but no path, so the two vectors then
        // differ in length and the path comparison fails.
        if (GetFSRefFromAEDesc(&ref, &item) == noErr)
            gReceived.paths.push_back(PathOf(ref));
        AEDisposeDesc(&item);
    }
    AEDisposeDesc(&list);
    return noErr;
}

TEST(Lumbra, NotifySendsAliasesInOrderAndIsQuietWithoutTheLibrary) {
    Files files(3);
    Lumbra lumbra(nullptr);
    // The library does not run: Notify returns normally.
    EXPECT_NO_THROW(lumbra.Notify(files.refs.data(), 3));
    // This process becomes the library, so the event comes back to the handler Init installs.
    char name[] = "lumbra_test";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(vardo::AEStartApplication(kLumbraSignature, 1, argv), noErr);
    lumbra.Init();
    lumbra.Notify(files.refs.data(), 3);
    // Each pass handles what is waiting without blocking. The limit of ten makes a lost event fail
    // the assertion below instead of hanging the test.
    for (int i = 0; i < 10 && gReceived.events == 0; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    ASSERT_EQ(gReceived.events, 1);
    EXPECT_EQ(gReceived.refcon, reinterpret_cast<long>(&lumbra));
    EXPECT_EQ(gReceived.types, std::vector<DescType>(3, typeAlias));
    EXPECT_EQ(gReceived.paths, files.paths);

    // A file that no longer exists: -43, and nothing is sent.
    std::filesystem::remove(files.paths[1]);
    try {
        lumbra.Notify(files.refs.data(), 3);
        ADD_FAILURE() << "no exception";
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), fnfErr);
    }
    // An event sent in spite of the exception would arrive only in the run loop, so these passes
    // give it the chance before the count is checked again.
    for (int i = 0; i < 5; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(gReceived.events, 1);
}

TEST(FileIdentifier, GetFSRefFromAEDescTakesExactRecordsOnly) {
    Files files(1);
    const FSRef& ref = files.refs[0];
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAliasMinimal(&ref, &alias), noErr);
    // The bytes are copied out of the handle because it is disposed of on the next line, while the
    // cases still need the record.
    std::vector<UInt8> aliasBytes(reinterpret_cast<UInt8*>(*alias), reinterpret_cast<UInt8*>(*alias) + GetAliasSize(alias));
    DisposeHandle(reinterpret_cast<Handle>(alias));
    // A record passes only at its full size: 80 bytes for an FSRef and 70 for an FSSpec, while the
    // first 40 or 10 bytes of the same data must be refused.
    struct Case {
        const char* what;
        DescType type;
        std::vector<UInt8> data;
        bool ok;
    } cases[] = {
        {"fsrf", typeFSRef, {reinterpret_cast<const UInt8*>(&ref), reinterpret_cast<const UInt8*>(&ref) + 80}, true},
        {"alis", typeAlias, aliasBytes, true},
        {"fss ", typeFSS, {reinterpret_cast<const UInt8*>(&spec), reinterpret_cast<const UInt8*>(&spec) + 70}, true},
        {"short fsrf", typeFSRef, {reinterpret_cast<const UInt8*>(&ref), reinterpret_cast<const UInt8*>(&ref) + 40}, false},
        {"short fss ", typeFSS, {reinterpret_cast<const UInt8*>(&spec), reinterpret_cast<const UInt8*>(&spec) + 10}, false},
        {"long", typeSInt32, {1, 2, 3, 4}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        AEDesc d;
        ASSERT_EQ(AECreateDesc(c.type, c.data.data(), Size(c.data.size()), &d), noErr);
        FSRef out;
        // The fill pattern lets the failing cases prove that the output was not written, not even
        // in part.
        std::memset(&out, 0xAB, sizeof out);
        OSErr err = GetFSRefFromAEDesc(&out, &d);
        if (c.ok) {
            EXPECT_EQ(err, noErr);
            EXPECT_EQ(PathOf(out), files.paths[0]);
        } else {
            EXPECT_NE(err, noErr);
            FSRef untouched;
            std::memset(&untouched, 0xAB, sizeof untouched);
            EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
        }
        AEDisposeDesc(&d);
    }
}
