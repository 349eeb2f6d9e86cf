// The program of the launch tests, started from a bundle: a Cocoa program whose main nib
// "Launch" holds two LaunchController objects. It records its launch in the file
// APPKIT_TEST_RECORD names, one line per step. APPKIT_TEST_BUNDLE names the bundle it stands
// for (its Info.plist and Resources).
#include "appkit/AppKit.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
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

} // namespace

int main(int argc, char** argv) {
    if (const char* bundle = std::getenv("APPKIT_TEST_BUNDLE"))
        vardo::SetMainBundlePathForTesting(bundle);
    return NSApplicationMain(argc, argv);
}
