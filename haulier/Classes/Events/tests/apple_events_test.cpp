// The import program's Apple events: the source record read only whole and within its size,
// the open-documents event listing only the files still there, and the hand-over to the photo
// library that gives up after its time limit on the test clock.
#include "haulier/Classes/Events/HLAppleEvents.h"

#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

AppleEvent EventWith(DescType type, const std::vector<UInt8>& data, bool withParameter = true) {
    OSType sig = kHLSignature;
    AEAddressDesc address;
    AECreateDesc(typeApplSignature, &sig, sizeof sig, &address);
    AppleEvent event = {typeNull, nullptr};
    AECreateAppleEvent(kHLEventClass, 'VKSI', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AEDisposeDesc(&address);
    if (withParameter)
        AEPutParamPtr(&event, keyDirectObject, type, data.data(), Size(data.size()));
    return event;
}

TEST(HaulierEvents, TheSourceRecordIsTakenOnlyWholeAndWithinItsSize) {
    int starts = 0;
    gHLConnectionStart = [&] { ++starts; };
    struct Case {
        const char* what;
        size_t size;
        bool withParameter;
        OSErr result;
    } cases[] = {{"156 bytes", 156, true, noErr},
                 {"157 bytes", 157, true, paramErr},
                 {"no parameter", 0, false, paramErr},
                 {"10 bytes", 10, true, noErr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(gSourceInfo, 0xEE, sizeof gSourceInfo);
        std::vector<UInt8> record(c.size);
        for (size_t i = 0; i < c.size; ++i)
            record[i] = UInt8(i + 1);
        AppleEvent event = EventWith(typeAppParameters, record, c.withParameter);
        int before = starts;
        EXPECT_EQ(AEVKSourceInfoCallback(&event, nullptr, 0), c.result);
        EXPECT_EQ(starts, before + (c.result == noErr ? 1 : 0));
        if (c.result == noErr)
            EXPECT_EQ(std::memcmp(gSourceInfo, record.data(), c.size), 0);
        else
            EXPECT_EQ(gSourceInfo[0], 0xEE);  // nothing of a refused record is kept
        AEDisposeDesc(&event);
    }
    gHLConnectionStart = nullptr;
}

TEST(HaulierEvents, TheOpenDocumentsEventListsOnlyTheFilesStillThere) {
    vardo::test::TempFolder dir("hlae");
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir.Path("IMG_000" + std::to_string(i) + ".JPG"));
        std::ofstream(paths.back()) << "x";
    }
    for (int i : {1, 4, 7})
        std::remove(paths[size_t(i)].c_str());
    long count = -1;
    CAP_SendAEToLU_CurrentFile(kPhotoLibrarySignature, paths, &count);
    EXPECT_EQ(count, 7);
}

TEST(HaulierEvents, TheHandOverToThePhotoLibraryEndsAfterItsTimeLimit) {
    vardo::ManualClock clock;
    std::atomic<int> attempts{0};
    std::atomic<bool> done{false};
    bool sent = true;
    std::thread t([&] {
        sent = SendToPhotoLibraryWithRetry({"/x"}, [&](const std::vector<std::string>&) {
            ++attempts;
            return OSErr(procNotFound);
        });
        done = true;
    });
    while (!done) {
        clock.Advance(10ms);
        std::this_thread::sleep_for(200us);
    }
    t.join();
    EXPECT_FALSE(sent);
    EXPECT_GE(clock.Now(), 30s);
    EXPECT_LE(attempts, 602);  // one try every 0.05 s, then the end
    // A library that becomes ready takes the files on the try it is ready.
    attempts = 0;
    done = false;
    std::thread u([&] {
        sent = SendToPhotoLibraryWithRetry({"/x"}, [&](const std::vector<std::string>&) {
            return OSErr(++attempts < 3 ? procNotFound : noErr);
        });
        done = true;
    });
    while (!done) {
        clock.Advance(10ms);
        std::this_thread::sleep_for(200us);
    }
    u.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(attempts, 3);
}

} // namespace

namespace {

TEST(HaulierEvents, ThePrintEventNamesTheFileWithFourAndItsName) {
    vardo::test::TempFolder dir("hlpr");
    std::string path = dir.Path("IMG_0001.JPG");
    std::ofstream(path) << "x";
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        if (!present)
            std::remove(path.c_str());
        AppleEvent event = {typeNull, nullptr};
        ASSERT_EQ(CreatePrintAE(path, &event), noErr);
        AEDescList files = {typeNull, nullptr};
        ASSERT_EQ(AEGetParamDesc(&event, keyDirectObject, typeAEList, &files), noErr);
        long count = -1;
        AECountItems(&files, &count);
        EXPECT_EQ(count, present ? 1 : 0);
        SInt32 copies = 0;
        DescType type = 0;
        Size size = 0;
        ASSERT_EQ(AEGetParamPtr(&event, 'CPpm', typeSInt32, &type, &copies, sizeof copies, &size), noErr);
        EXPECT_EQ(copies, 4);
        AEDescList names = {typeNull, nullptr};
        ASSERT_EQ(AEGetParamDesc(&event, 'CPdn', typeAEList, &names), noErr);
        AECountItems(&names, &count);
        EXPECT_EQ(count, 1);
        UniChar text[32] = {};
        AEKeyword key;
        ASSERT_EQ(AEGetNthPtr(&names, 1, typeUnicodeText, &key, &type, text, sizeof text, &size), noErr);
        EXPECT_EQ(size, Size(12 * sizeof(UniChar)));
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text), 12), u"IMG_0001.JPG");
        AEDisposeDesc(&names);
        AEDisposeDesc(&files);
        AEDisposeDesc(&event);
    }
}

} // namespace
