// The workspace's power-off notice and its refusals.
#include "appkit/NSWorkspace.h"
#include "session/PowerSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what a notification centre delivers: the names in order, so a repeated notice would show
// as a second entry, and whether the last call came on the main thread.
class PowerOffObserver : public NSObject {
public:
    // Action methods receive a plain NSObject; the cast holds because this one is used only as a
    // notification observer.
    void heard(NSObject* note) {
        names.push_back(static_cast<NSNotification*>(note)->name());
        onMain = vardo::ak::IsMainThread();
    }
    const char* className() const override { return "PowerOffObserver"; }
    std::vector<std::string> names;
    bool onMain = false;
};
// Ties the selector "heard:" to the method, so that the addObserver calls below can name it
// through sel_registerName.
const RegisterClass<PowerOffObserver> kObserver =
    RegisterClass<PowerOffObserver>("PowerOffObserver").action("heard:", &PowerOffObserver::heard);

TEST(Workspace, ThePowerOffNoticeReachesTheWorkspaceObserversOnTheMainThread) {
    // Static because its address is handed to the workspace and not taken back at the end of the
    // test, so the fake must outlive this function.
    static FakePowerSessionSource source;
    vardo::ak::SetWorkspacePowerSourceForTesting(&source);
    Ref<NSWorkspace> workspace = NSWorkspace::sharedWorkspace();
    auto observer = New<PowerOffObserver>();
    workspace->notificationCenter()->addObserver(observer.get(), sel_registerName("heard:"),
                                                 NSWorkspaceWillPowerOffNotification, nullptr);
    ASSERT_TRUE(source.fListener) << "the workspace asked for power-off notices";
    source.PowerOff();
    // Comparing the whole vector also checks that one power-off gives exactly one notice.
    EXPECT_EQ(observer->names, (std::vector<std::string>{NSWorkspaceWillPowerOffNotification}));
    EXPECT_TRUE(observer->onMain);
    // The default centre hears nothing of it.
    auto other = New<PowerOffObserver>();
    NSNotificationCenter::defaultCenter()->addObserver(other.get(), sel_registerName("heard:"), "", nullptr);
    source.PowerOff();
    EXPECT_TRUE(other->names.empty());
    // Both centres outlive the test while the observers are its locals, so each is unregistered
    // before its reference goes.
    NSNotificationCenter::defaultCenter()->removeObserver(other.get());
    workspace->notificationCenter()->removeObserver(observer.get());
}

TEST(Workspace, UnknownProgramsAndFoldersAreRefused) {
    Ref<NSWorkspace> workspace = NSWorkspace::sharedWorkspace();
    EXPECT_FALSE(workspace->fullPathForApplication("No Such Program"));
    EXPECT_EQ(workspace->launchApplication("No Such Program"), NO);
    EXPECT_EQ(workspace->selectFile("/no/such/folder/file", "/no/such/folder"), NO);
}

} // namespace
