#include "haulier/Classes/AboutController.h"

#include "haulier/Classes/HaulierGlobals.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

namespace {

// The box closes as a person expects of a notice: Escape, Return (or Enter) and Ctrl+W.
OSStatus CloseKey(EventHandlerCallRef, EventRef event, void* data) {
    char ch = 0;
    UInt32 modifiers = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof ch, nullptr, &ch) != noErr)
        return eventNotHandledErr;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
    const bool closes = ch == 0x1B || ch == '\r' || ch == 0x03 || ((modifiers & cmdKey) && (ch == 'w' || ch == 'W'));
    if (!closes)
        return eventNotHandledErr;
    static_cast<NSWindow*>(data)->performClose(nullptr);
    return noErr;
}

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
    // Called once more after the nib is loaded: the window is there then.
    Ref<NSWindow> window = this->window();
    if (window && window->windowRef() && !fKeysTaken) {
        fKeysTaken = true;
        static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown}};
        InstallEventHandler(GetWindowEventTarget(window->windowRef()), NewEventHandlerUPP(CloseKey), 1, kKeys,
                            window.get(), nullptr);
    }
}

void AboutController::readSelfInfo() {
    Ref<NSDictionary> info = NSBundle::mainBundle()->infoDictionary();
    if (!info)
        return;
    Ref<NSString> version = ref_cast<NSString>(info->objectForKey("CFBundleVersion"));
    if (version)
        oHLVersion->setStringValue(version->UTF8String());
}
