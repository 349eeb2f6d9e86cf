/*
 * Keeps text typed into an edit field fit for use as a file name, in two stages. Init finds the
 * control and hangs a key filter on it, which turns away single keystrokes. Validate then goes
 * over the whole text, catching what came in without a keystroke, such as a paste, and writes a
 * cleaned or shortened version back. It uses the control that Init found, so Init comes first.
 * CreateTruncatedName does the cutting and can also hold a string to a number of UTF-8 bytes.
 */
#include "stillpick/app/PathTextFieldValidator.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ControlUtility.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// F1 to F13, F16, Escape, Home, End, Page Up, Page Down, keypad Clear, Return, keypad Enter.
constexpr SInt16 kRefusedKeyCodes[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67,
                                       0x6F, 0x69, 0x6A, 0x35, 0x73, 0x77, 0x74, 0x79, 0x47, 0x24, 0x4C};
// Compared with the whole modifier word, so option with shift (0x0A00) is not refused by this
// test.
constexpr UInt16 kControlOnly = 0x1000;
constexpr UInt16 kOptionOnly = 0x0800;

} // namespace

CFStringRef CreateTruncatedName(CFStringRef string, CFIndex maxUnits, size_t maxBytes) {
    const CFIndex length = CFStringGetLength(string);
    // Never between the halves of a surrogate pair.
    auto boundary = [&](CFIndex i) {
        // A low half at the cut means its high half would be left alone, so the cut moves back one
        // unit. An "a" followed by one pair has units 0 to 2; a cut at 2 becomes 1.
        if (i > 0 && i < length) {
            const UniChar c = CFStringGetCharacterAtIndex(string, i);
            if (c >= 0xDC00 && c <= 0xDFFF)
                return i - 1;
        }
        return i;
    };
    CFIndex end = boundary(std::max<CFIndex>(0, std::min(length, maxUnits)));
    // Drops one character at a time until the bytes fit. Three "é" of two bytes each with a limit
    // of 5 take 6 bytes, then two take 4 and are returned. The empty string ends the loop at the
    // latest.
    for (;;) {
        CFStringRef part = CFStringCreateWithSubstring(nullptr, string, CFRangeMake(0, end));
        const CFIndex bytes = CFStringGetMaximumSizeForEncoding(CFStringGetLength(part), kCFStringEncodingUTF8) + 1;
        std::string utf8(size_t(bytes), '\0');
        CFStringGetCString(part, utf8.data(), bytes, kCFStringEncodingUTF8);
        if (std::strlen(utf8.c_str()) <= maxBytes || end == 0)
            return part;
        CFRelease(part);
        end = boundary(end - 1);
    }
}

PathTextFieldValidator::PathTextFieldValidator(WindowRef window, unsigned long controlNumber, long maxTextLength)
    : fWindowRef(window), fControlNumber(UInt32(controlNumber)), fMaxTextLength(SInt32(maxTextLength)) {}

PathTextFieldValidator::~PathTextFieldValidator() {
    // The control can outlive this object, so the filter comes off before its UPP is disposed of.
    // The reference is cleared only while it still points here, so one set by another owner is
    // left alone.
    if (fControl && fKeyFilterUPP) {
        ControlKeyFilterUPP none = nullptr;
        SetControlData(fControl, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof none, &none);
        if (GetControlReferencePtr(fControl) == this)
            SetControlReferencePtr(fControl, nullptr);
    }
    DisposeControlKeyFilterUPP(fKeyFilterUPP);
}

void PathTextFieldValidator::Init() {
    constexpr const char* kWhere = "PathTextFieldValidator::Init()";
    ControlID id{kSPQApplicationSignature, SInt32(fControlNumber)};
    OSStatus err = GetControlByID(fWindowRef, &id, &fControl);
    if (err != noErr || !fControl)
        throw StillpickException(err != noErr ? err : errUnknownControl, kWhere);
    fKeyFilterUPP = NewControlKeyFilterUPP(ControlKeyFilter);
    SetControlReferencePtr(fControl, this);
    err = SetControlData(fControl, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof fKeyFilterUPP,
                         &fKeyFilterUPP);
    if (err != noErr)
        throw StillpickException(err, kWhere);
}

SInt16 PathTextFieldValidator::ControlKeyFilter(ControlRef, SInt16* keyCode, SInt16* charCode, UInt16* modifiers) {
    try {
        const UInt16 held = modifiers ? *modifiers : 0;
        const SInt16 code = keyCode ? *keyCode : 0;
        const SInt16 character = charCode ? *charCode : 0;
        bool refused = held == kControlOnly || held == kOptionOnly ||
                       std::find(std::begin(kRefusedKeyCodes), std::end(kRefusedKeyCodes), code) !=
                           std::end(kRefusedKeyCodes);
        // Backspace (8) and the arrows (0x1C to 0x1F) pass here, but not with a refused modifier:
        // option with an arrow falls through and is blocked.
        if (!refused && (character == 8 || (character >= 0x1C && character <= 0x1F)))
            return kControlKeyFilterPassKey;
        refused = refused || character == '/' || character == ':';
        if (!refused)
            return kControlKeyFilterPassKey;
        SysBeep(10);
        return kControlKeyFilterBlockKey;
    } catch (...) {
        // A key that cannot be checked is kept out of the name.
        return kControlKeyFilterBlockKey;
    }
}

bool PathTextFieldValidator::Validate() {
    try {
        ControlID id{kSPQApplicationSignature, SInt32(fControlNumber)};
        CFStringRef text = nullptr;
        if (ControlUtility::GetEditTextDataNewCFString(fWindowRef, &id, &text) != noErr || !text)
            return true;
        CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, text);
        CFRelease(text);
        if (!copy)
            return true;
        bool replaced = false;
        // Each replacement puts one unit for one, so "a/b:c" becomes "a-b-c" and the length tested
        // below is that of the typed text.
        for (CFStringRef find : {CFSTR("\u00A5"), CFSTR(":"), CFSTR("/")})
            replaced |= CFStringFindAndReplace(copy, find, CFSTR("-"), CFRangeMake(0, CFStringGetLength(copy)), 0) > 0;
        const bool cut = CFStringGetLength(copy) > fMaxTextLength;
        // A cut never ends inside a character: a surrogate pair on the limit goes as a whole.
        CFStringRef result = cut ? CreateTruncatedName(copy, fMaxTextLength, SIZE_MAX) : CFStringCreateCopy(nullptr, copy);
        CFRelease(copy);
        if (!result)
            return !cut;
        // Unchanged text is not written back, which leaves the field as the user has it.
        if (replaced || cut) {
            if (ControlUtility::SetEditTextCFString(fWindowRef, &id, result, true) != noErr) {
                CFRelease(result);
                return !cut;
            }
        }
        if (cut) {
            const SInt16 end = SInt16(CFStringGetLength(result));
            ControlEditTextSelectionRec selection{end, end};
            SetControlData(fControl, kControlEditTextPart, kControlEditTextSelectionTag, sizeof selection, &selection);
            Draw1Control(fControl);
            SysBeep(10);
        }
        CFRelease(result);
        return !cut;
    } catch (...) {
        // Left as typed, as when the text cannot be read: the names are checked again before use.
        return true;
    }
}
