// The workspace: programs found and launched through the registry of installed programs,
// folders revealed through the desktop's opener, and the power-off notice
// ("NSWorkspaceWillPowerOffNotification") from logind, posted on the workspace's own
// notification centre on the main thread before the machine goes down.
#pragma once

#include "appkit/NSNotification.h"
#include "appkit/NSValues.h"

#include <memory>
#include <string>

class PowerSessionSource;

inline constexpr const char* NSWorkspaceWillPowerOffNotification = "NSWorkspaceWillPowerOffNotification";

class NSWorkspace : public NSObject {
public:
    static Ref<NSWorkspace> sharedWorkspace();
    // The bundle path of an installed program by name (with or without ".app"); nil when none.
    Ref<NSString> fullPathForApplication(const std::string& name);
    BOOL launchApplication(const std::string& name);
    // Opens the folder in the desktop's file viewer; NO when that fails.
    BOOL selectFile(const std::string& path, const std::string& rootFullPath);
    Ref<NSNotificationCenter> notificationCenter();
    const char* className() const override { return "NSWorkspace"; }

private:
    void startPowerOffNotices();
    Ref<NSNotificationCenter> fCenter;
};

namespace vardo::ak {
// Tests: the power and session source the workspace listens to (before its first use).
void SetWorkspacePowerSourceForTesting(PowerSessionSource* source);
} // namespace vardo::ak
