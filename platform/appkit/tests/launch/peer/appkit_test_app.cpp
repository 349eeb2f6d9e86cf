// The second process of the launch tests. Two ways to run:
//   appkit_test_app send SIGN CLAS EVID [N]   sends that Apple event (N as its direct object)
//                                               to the program of signature SIGN, no reply
//   appkit_test_app                            (started from a bundle) a Cocoa program whose
//                                               main nib "Launch" holds two LaunchController
//                                               objects; it records its launch in the file
//                                               APPKIT_TEST_RECORD names, one line per step.
// APPKIT_TEST_BUNDLE names the bundle the program stands for (its Info.plist and Resources).
#include "appkit/AppKit.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int gCount = 0;

void Say(const std::string& line) {
    const char* record = std::getenv("APPKIT_TEST_RECORD");
    if (!record || !*record)
        return;
    int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string l = line + "\n";
    ssize_t w = write(fd, l.data(), l.size());
    (void)w;
    close(fd);
}

OSType Code(const char* s) {
    return OSType(UInt8(s[0])) << 24 | OSType(UInt8(s[1])) << 16 | OSType(UInt8(s[2])) << 8 | OSType(UInt8(s[3]));
}

std::string Text(OSType c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

class LaunchController;
LaunchController* gFirst = nullptr;

class LaunchController : public NSObject, public NSApplicationDelegate {
public:
    NSObject* init() override {
        fIndex = ++gCount;
        Say("init " + std::to_string(fIndex));
        return this;
    }
    void awakeFromNib() override;
    void applicationDidFinishLaunching(NSNotification*) override { Say("finished launching"); }
    void applicationWillTerminate(NSNotification*) override { Say("will terminate"); }
    const char* className() const override { return "LaunchController"; }
    Ref<NSWindow> oWindow;
    int fIndex = 0;
};

OSErr Handler(const AppleEvent* e, AppleEvent*, long) {
    OSType cls = 0, id = 0;
    AEGetAttributePtr(e, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
    AEGetAttributePtr(e, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    SInt32 n = -1;
    AEGetParamPtr(e, keyDirectObject, typeSInt32, nullptr, &n, 4, nullptr);
    const bool visible = gFirst && gFirst->oWindow->isVisible();
    Say("event " + Text(cls) + " " + Text(id) + " " + std::to_string(n) + (visible ? " window shown" : " no window"));
    return noErr;
}

void LaunchController::awakeFromNib() {
    Say("awake " + std::to_string(fIndex) + (oWindow ? " with its window" : ""));
    if (!oWindow)
        return;
    // As the wizard does: its handlers are in place before the launch event is handled.
    gFirst = this;
    AEInstallEventHandler('GLYM', kAEOpenDocuments, Handler, 0, false);
    AEInstallEventHandler('GLYM', 'KTLA', Handler, 0, false);
}

const RegisterClass<LaunchController> kController =
    RegisterClass<LaunchController>("LaunchController").outlet("oWindow", &LaunchController::oWindow);

int Send(int argc, char** argv) {
    if (argc < 5 || std::strlen(argv[2]) != 4 || std::strlen(argv[3]) != 4 || std::strlen(argv[4]) != 4)
        return 2;
    OSType sig = Code(argv[2]);
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent(Code(argv[3]), Code(argv[4]), &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    if (argc > 5) {
        SInt32 n = SInt32(std::atoi(argv[5]));
        AEPutParamPtr(&e, keyDirectObject, typeSInt32, &n, 4);
    }
    AppleEvent reply{};
    OSErr err = AESend(&e, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    AEDisposeDesc(&e);
    return err == noErr ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "send") == 0)
        return Send(argc, argv);
    if (const char* bundle = std::getenv("APPKIT_TEST_BUNDLE"))
        vardo::SetMainBundlePathForTesting(bundle);
    return NSApplicationMain(argc, argv);
}
