// Nudger answering the installer stand-in, as processes on a private session bus, and its
// answer on a processor that is not Intel (the probe faked in this process).
#include "nudger/Nudger.h"

#include "testing/support/TestSupport.h"
#include "hitoolbox/EventLoop.h"
#include "toolbox/Gestalt.h"

#include <gtest/gtest.h>

using vardo::test::RunCommand;

TEST(Nudger, AnswersTheInstallerByProcessor) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // This machine's processor is Intel as Gestalt answers it.
    const Case cases[] = {
        {{VARDO_INSTALLER, NUDGER_BUNDLE, "/any/folder", "/hub"}, 0, "IFin 451 errn=451\n"},
        {{VARDO_INSTALLER, NUDGER_BUNDLE, ""}, 0, "IFin 451 errn=451\n"},
        {{VARDO_INSTALLER, "--no-text", NUDGER_BUNDLE}, 0, "IFin 100 errn=100\n"},
        {{VARDO_INSTALLER, "--open-app", NUDGER_BUNDLE}, 2, ""},
    };
    for (const Case& c : cases) {
        auto r = RunCommand(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

namespace {
std::vector<SInt32> gCodes;
OSErr Record(const AppleEvent* e, AppleEvent*, long) {
    SInt32 code = 0;
    AEGetParamPtr(e, keyErrorNumber, typeSInt32, nullptr, &code, 4, nullptr);
    gCodes.push_back(code);
    return noErr;
}
} // namespace

TEST(Nudger, AnswersOnceAndNotIntelGives100) {
    char name[] = "nudger_test";
    char* argv[] = {name, nullptr};
    AEInstallEventHandler('Vrdo', 'IFin', NewAEEventHandlerUPP(Record), 0, false);
    ASSERT_EQ(vardo::AEStartApplication('TAIT', 1, argv), noErr);
    vardo::SetGestaltForTesting(gestaltSysArchitecture, gestaltPowerPC);
    AEDesc target;
    OSType sig = 'TAIT';
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent odoc, reply{typeNull, nullptr};
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &odoc);
    AEPutParamPtr(&odoc, keyDirectObject, typeChar, "x\ry", 3);
    EXPECT_EQ(AEOpenDocForLWCallback(&odoc, &reply, 0), noErr);
    EXPECT_EQ(AEOpenDocForLWCallback(&odoc, &reply, 0), noErr); // a second event is not answered
    for (int i = 0; i < 20 && gCodes.empty(); ++i)
        RunCurrentEventLoop(0.05);
    RunCurrentEventLoop(0.05);
    EXPECT_EQ(gCodes, std::vector<SInt32>{tNoError});
    vardo::ResetGestaltForTesting();
    AEDisposeDesc(&odoc);
    AEDisposeDesc(&target);
}
