// The scrolling text box: a read-only QTextBrowser showing a 'TEXT' resource.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/TextBox.h"

#include "files/Resources.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>

namespace vardo::hit {

namespace {

// 'TEXT' resources of the original stayed below 32 KB; anything past a megabyte is no text box's.
constexpr Size kMaxText = 1 << 20;

// The resource's text, Mac Roman with CR line ends; empty when the chain has no such resource.
QString ResourceText(SInt16 id) {
    Handle h = GetResource('TEXT', id);
    if (!h || !*h)
        return {};
    const Size size = std::min(GetHandleSize(h), kMaxText);
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(*h), size,
                                            kCFStringEncodingMacRoman, false);
    ReleaseResource(h);
    if (!s)
        return {};
    QString text = QStringFromCF(s);
    CFRelease(s);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void Show(ControlRef c, SInt16 id) {
    c->value = id;
    c->text = ResourceText(id);
    SyncControl(c);
}

} // namespace

OSStatus GetScrollingTextBoxContents(ControlRef c, Size bufferSize, void* buffer, Size* actualSize) {
    if (c->kind != kControlKindScrollingTextBox)
        return errDataNotSupported;
    const SInt16 id = static_cast<SInt16>(c->value);
    if (actualSize)
        *actualSize = sizeof id;
    if (buffer) {
        if (bufferSize < Size(sizeof id))
            return paramErr;
        std::memcpy(buffer, &id, sizeof id);
    }
    return noErr;
}

OSStatus SetScrollingTextBoxContents(ControlRef c, Size size, const void* data) {
    SInt16 id = 0;
    if (c->kind != kControlKindScrollingTextBox || size != Size(sizeof id) || !data)
        return errDataNotSupported;
    std::memcpy(&id, data, sizeof id);
    Show(c, id);
    return noErr;
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus CreateScrollingTextBoxControl(WindowRef w, const Rect* bounds, SInt16 contentResID, Boolean,
                                       UInt32, UInt32, UInt16, ControlRef* out) {
    if (!w || !bounds || !out)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindScrollingTextBox, *bounds);
    if (!c)
        return paramErr;
    Show(c, contentResID);
    *out = c;
    return noErr;
}
