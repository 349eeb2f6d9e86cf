/*
 * Builds a window from a nib, fills its three static texts and keeps the window for reuse by
 * hiding it on close. Init has to succeed before the show and hide calls, which pass fWindow on
 * unchecked. It creates the window, lets SetupMessages write the texts, then installs the close
 * handler with the object itself as handler data, so the object must outlive the window's events.
 * Toolbox failures on the way leave Init as exceptions.
 */
#include "library/Foundation/ui/AboutController.h"

#include "library/Foundation/CodeFormat.h"
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Nibs.h"

namespace {

// The buffer is sized for the worst case plus the terminator, then cut at the first zero byte, so
// "1.0" comes back as 3 bytes. A failed conversion gives an empty string.
std::string Utf8(CFStringRef text) {
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// The program's key for an information-dictionary value ("CNLBundleName", "SPQBundleName").
CFStringRef CopyInfoKey(const char* suffix) {
    // Any signature other than 'Cnlm' gets the "SPQ" keys.
    const char* prefix = CurrentProgram().signature == 'Cnlm' ? "CNL" : "SPQ";
    return CFStringCreateWithCString(nullptr, (std::string(prefix) + suffix).c_str(), kCFStringEncodingUTF8);
}

// The returned string still belongs to the bundle's dictionary, so callers must not release it. A
// missing value or one of another type gives null; the type check is what makes the cast below
// valid.
CFStringRef InfoString(const char* suffix) {
    CFStringRef key = CopyInfoKey(suffix);
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), key);
    CFRelease(key);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return nullptr;
    return static_cast<CFStringRef>(value);
}

void SetText(ControlRef control, CFStringRef text) {
    // This tag takes the string reference itself as its data, hence the size and address of the
    // pointer rather than of the characters.
    SetControlData(control, kControlNoPart, kControlStaticTextCFStringTag, sizeof text, &text);
}

} // namespace

std::string AboutVersionText(const std::string& versionValue, long localizationCount) {
    return vardo::FormatWithCode(versionValue, localizationCount);
}

AboutController::~AboutController() {
    // fWindow is still null when Init never ran or failed before making the window.
    if (fWindow)
        ReleaseWindow(fWindow);
    DisposeEventHandlerUPP(fHandlerUPP);
}

void AboutController::Init() {
    IBNibRef nib = nullptr;
    ThrowIfError(CreateNibReference(CFSTR("aboutDialog"), &nib));
    OSStatus err = CreateWindowFromNib(nib, CFSTR("AboutDialog"), &fWindow);
    // Disposed before the error check, so a failed window creation does not leak the nib
    // reference.
    DisposeNibReference(nib);
    ThrowIfError(err);
    SetupMessages();
    fHandlerUPP = NewEventHandlerUPP(AboutDialogEventHandler);
    const EventTypeSpec type{kEventClassWindow, kEventWindowClose};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fHandlerUPP, 1, &type, this, nullptr));
}

void AboutController::SetupMessages() {
    const OSType signature = CurrentProgram().signature;
    ControlRef controls[3] = {};
    for (SInt32 i = 0; i < 3; ++i) {
        // The nib must hold controls 2700 (name), 2701 (version) and 2702 (information) under the
        // program's signature; a missing one throws before any text is set.
        const ControlID id{signature, 2700 + i};
        ThrowIfError(GetControlByID(fWindow, &id, &controls[i]));
        ControlFontStyleRec style{};
        style.flags = kControlUseFontMask | kControlUseJustMask;
        style.font = i == 0 ? kControlFontSmallBoldSystemFont : kControlFontSmallSystemFont;
        style.just = teCenter;
        SetControlFontStyle(controls[i], &style);
    }
    // A value absent from the dictionary leaves the nib's own text in its control.
    if (CFStringRef name = InfoString("BundleName"))
        SetText(controls[0], name);
    if (CFStringRef version = InfoString("BundleShortVersionString")) {
        // This array is a copy and has to be released, unlike the strings from InfoString. With 3
        // localisations a version value of "1.0 (%d)" is shown as "1.0 (3)".
        CFArrayRef localizations = CFBundleCopyBundleLocalizations(CFBundleGetMainBundle());
        const long count = localizations ? CFArrayGetCount(localizations) : 0;
        if (localizations)
            CFRelease(localizations);
        CFStringRef shown = CFStringCreateWithCString(nullptr, AboutVersionText(Utf8(version), count).c_str(),
                                                      kCFStringEncodingUTF8);
        if (shown) {
            SetText(controls[1], shown);
            CFRelease(shown);
        }
    }
    if (CFStringRef info = InfoString("BundleGetInfoString"))
        SetText(controls[2], info);
}

void AboutController::ShowAboutDialog() {
    ShowWindow(fWindow);
    SelectWindow(fWindow);
}

void AboutController::HideAboutDialog() { HideWindow(fWindow); }

OSStatus AboutController::AboutDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    try {
        if (GetEventClass(event) == kEventClassWindow && GetEventKind(event) == kEventWindowClose) {
            static_cast<AboutController*>(data)->HideAboutDialog();
            // noErr ends the event here; passed on, the standard handler would dispose of the
            // window that fWindow still refers to.
            return noErr;
        }
    } catch (...) {
        // Closing stays the standard handler's.
    }
    return eventNotHandledErr;
}
