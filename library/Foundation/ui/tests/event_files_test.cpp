// The log line's account of an open-documents event's files, as both programs write it when the
// event is refused: the list read as far as it goes, bounded, with unreadable items shown or
// left out as the program asks.
#include "library/Foundation/ui/ApplicationEvents.h"
#include "appleevents/AEDataModel.h"
#include "files/Files.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vardo::test::TempFolder;

FSRef RefOf(const std::string& path) {
    FSRef ref{};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// An open-documents event whose direct object lists the items (an FSRef each, or the wrong
// type); without items at all, an event with no list.
struct Event {
    AppleEvent event{};
    explicit Event(const std::vector<FSRef>* refs, bool withText = false) {
        AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
        if (!refs)
            return;
        AEDescList list{};
        AECreateList(nullptr, 0, false, &list);
        for (const FSRef& ref : *refs)
            AEPutPtr(&list, 0, typeFSRef, &ref, sizeof ref);
        if (withText)
            AEPutPtr(&list, 0, typeChar, "text", 4);
        AEPutParamDesc(&event, keyDirectObject, &list);
        AEDisposeDesc(&list);
    }
    ~Event() { AEDisposeDesc(&event); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

std::string Describe(const std::vector<FSRef>* refs, const char* unreadable, bool withText = false) {
    Event e(refs, withText);
    return DescribeEventFiles(&e.event, unreadable);
}

TEST(EventFiles, TheLogLineNamesTheFilesAsFarAsTheListGoes) {
    TempFolder folder("event-files");
    std::vector<FSRef> refs;
    for (int i = 1; i <= 17; ++i) {
        const std::string path = folder.Path("clip" + std::to_string(i) + ".avi");
        std::ofstream(path) << "x";
        refs.push_back(RefOf(path));
    }
    const std::vector<FSRef> two(refs.begin(), refs.begin() + 2);
    const std::vector<FSRef> none;
    std::string sixteen;
    for (int i = 1; i <= 16; ++i)
        sixteen += (i > 1 ? ", " : "") + folder.Path("clip" + std::to_string(i) + ".avi");

    EXPECT_EQ(Describe(nullptr, "?"), "(no file list)");
    EXPECT_EQ(Describe(&none, "?"), "(no files)");
    EXPECT_EQ(Describe(&two, nullptr), folder.Path("clip1.avi") + ", " + folder.Path("clip2.avi"));
    EXPECT_EQ(Describe(&refs, nullptr), sixteen + ", ...");
    // An item that is no file reference is passed over.
    EXPECT_EQ(Describe(&two, "?", true), folder.Path("clip1.avi") + ", " + folder.Path("clip2.avi"));
}

TEST(EventFiles, AFileWithoutAPathStandsAsAskedOrIsLeftOut) {
    TempFolder folder("event-files");
    const std::string kept = folder.Path("kept.avi"), gone = folder.Path("gone.avi");
    std::ofstream(kept) << "x";
    std::ofstream(gone) << "x";
    const std::vector<FSRef> refs{RefOf(gone), RefOf(kept)};
    std::remove(gone.c_str());
    UInt8 path[1024];
    FSRef probe = refs[0];
    if (FSRefMakePath(&probe, path, sizeof path) == noErr)
        GTEST_SKIP() << "a removed file's reference still makes a path here";

    EXPECT_EQ(Describe(&refs, "?"), "?, " + kept);
    EXPECT_EQ(Describe(&refs, nullptr), kept);
}

} // namespace
