#include "AboutController.h"

#include "HaulierGlobals.h"

namespace {
const RegisterClass<AboutController> kRegistration = RegisterClass<AboutController>("AboutController", "NSWindowController")
                                                         .outlet("oSDKVersion", &AboutController::oSDKVersion)
                                                         .outlet("oHLVersion", &AboutController::oHLVersion);
} // namespace

AboutController* AboutController::init() {
    initWithWindowNibName("About");
    return this;
}

void AboutController::windowWillLoad() {
    // Before the nib is loaded the outlets are still nil, so this fills nothing yet.
    windowDidLoad();
}

void AboutController::windowDidLoad() {
    oSDKVersion->setStringValue(NSString::stringWithFormat("PtarmiganBundle %s", gSDKVersion->UTF8String().c_str())->UTF8String());
    readSelfInfo();
}

void AboutController::readSelfInfo() {
    Ref<NSDictionary> info = NSBundle::mainBundle()->infoDictionary();
    if (!info)
        return;
    Ref<NSString> version = ref_cast<NSString>(info->objectForKey("CFBundleVersion"));
    if (version)
        oHLVersion->setStringValue(version->UTF8String());
}
