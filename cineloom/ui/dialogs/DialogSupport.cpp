/*
 * Turns keys into localised text, finds and fills a window's controls, and sends commands to a
 * window. The std::string forms build a temporary CFString, pass it to the CFString form and
 * release it themselves. CreateLocalizedCFString hands its result over instead, so its caller must
 * release it.
 */
#include "cineloom/ui/dialogs/DialogSupport.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/CarbonEvents.h"

#include <vector>

CFStringRef CreateLocalizedCFString(const char* key) {
    CFStringRef k = CreateCFString(key ? key : "");
    if (!k)
        return nullptr;
    // The key also serves as the fallback value, so a key without an entry comes back as its own
    // text.
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CFRelease(k);
    return text;
}

std::string BundleLocalizedText(const std::string& key) {
    CFStringRef text = CreateLocalizedCFString(key.c_str());
    std::string out = text ? StdString(text) : key;
    if (text)
        CFRelease(text);
    return out;
}

ControlRef CNLControl(WindowRef window, SInt32 id) {
    const ControlID cid{'Cnlm', id};
    ControlRef control = nullptr;
    if (!window || GetControlByID(window, &cid, &control) != noErr)
        return nullptr;
    return control;
}

OSStatus SetControlText(ControlRef control, CFStringRef text) {
    // When the string overload below fails to make its CFString, the null ends up here and is
    // answered with paramErr.
    if (!control || !text)
        return paramErr;
    return SetControlData(control, kControlNoPart, kControlStaticTextCFStringTag, sizeof text,
                          &text);
}

OSStatus SetControlText(ControlRef control, const std::string& text) {
    CFStringRef s = CreateCFString(text);
    const OSStatus err = SetControlText(control, s);
    if (s)
        CFRelease(s);
    return err;
}

OSStatus SendCommandToWindow(WindowRef window, UInt32 commandID) {
    if (!window || commandID == 0)
        return paramErr;
    HICommand command{};
    command.commandID = commandID;
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &event);
    if (err != noErr)
        return err;
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    err = SendEventToEventTarget(event, GetWindowEventTarget(window));
    ReleaseEvent(event);
    return err;
}
