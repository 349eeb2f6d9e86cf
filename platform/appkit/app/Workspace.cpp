/*
 * Gives the process one shared workspace object that finds and launches installed applications by
 * name, opens folders in the desktop's viewer and announces that the machine is about to power
 * off. The first request for the workspace builds it, gives it its own notification centre and
 * then starts the power source on the main thread, which feeds a listener that posts on that
 * centre. The lookups work on a nil workspace too and report failure through a null or NO result.
 */
#include "appkit/NSWorkspace.h"

#include "appkit/NSLog.h"
#include "appleevents/LaunchServices.h"
#include "session/PowerSession.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <mutex>

namespace {

// Read once, when startPowerOffNotices first runs, so a test has to set it before the first
// sharedWorkspace call. While it is null the system source is created instead.
PowerSessionSource* gTestSource = nullptr;

// Posts the power-off notice on the workspace's centre; it arrives on the main run loop (the
// source was started there) and the machine waits until the observers have returned.
class PowerOffListener : public PowerSessionListener {
public:
    explicit PowerOffListener(NSNotificationCenter* center) : fCenter(center) {}
    void handlePowerMessage(UInt32) override {}
    void userSessionActivated() override {}
    void userSessionDeactivated() override {}
    void systemWillPowerOff() override {
        vardo::ak::Guarded("power-off notice",
                           [&] { fCenter->postNotificationName(NSWorkspaceWillPowerOffNotification, nullptr); });
    }

private:
    Ref<NSNotificationCenter> fCenter;
};

} // namespace

void vardo::ak::SetWorkspacePowerSourceForTesting(PowerSessionSource* source) { gTestSource = source; }

Ref<NSWorkspace> NSWorkspace::sharedWorkspace() {
    static Ref<NSWorkspace>* workspace = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        workspace = new Ref<NSWorkspace>(New<NSWorkspace>());
        (*workspace)->fCenter = New<NSNotificationCenter>();
        // The centre must be in place before this call, because the listener takes it from fCenter
        // when it is built.
        vardo::ak::CallOnMain([] { (*workspace)->startPowerOffNotices(); });
    });
    return *workspace;
}

void NSWorkspace::startPowerOffNotices() {
    // Source and listener are function statics that are not deleted here, so they outlive this
    // call and later notices still find them.
    static PowerSessionSource* source = gTestSource ? gTestSource : CreateSystemPowerSessionSource();
    static PowerOffListener* listener = new PowerOffListener(fCenter.get());
    if (!source || !source->StartPowerOff(listener))
        NSLogLine("no power-off notices: the session's power events cannot be listened to");
}

Ref<NSNotificationCenter> NSWorkspace::notificationCenter() { return isNil() ? nullptr : fCenter; }

Ref<NSString> NSWorkspace::fullPathForApplication(const std::string& name) {
    vardo::InstalledApplication app;
    if (isNil() || !vardo::LSFindApplicationByName(name, &app))
        return nullptr;
    return NSString::stringWithString(app.bundle);
}

BOOL NSWorkspace::launchApplication(const std::string& name) {
    vardo::InstalledApplication app;
    if (isNil() || !vardo::LSFindApplicationByName(name, &app))
        return NO;
    return vardo::LaunchBundle(app.bundle, nullptr, nullptr) == noErr ? YES : NO;
}

BOOL NSWorkspace::selectFile(const std::string& path, const std::string& rootFullPath) {
    if (isNil())
        return NO;
    // The viewer shows the folder: the given one, or the file's own.
    std::string folder = rootFullPath.empty() ? QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()
                                              : rootFullPath;
    // With an empty root, "/a/b.txt" leads to "/a". A folder that is missing or is really a file
    // ends here with NO.
    if (folder.empty() || !QFileInfo(QString::fromStdString(folder)).isDir())
        return NO;
    return vardo::ak::CallOnMain([&] {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))) ? YES : NO;
    });
}
