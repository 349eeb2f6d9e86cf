/*
 * Reads and writes window controls through their control IDs, keeping no state between calls. An
 * operation first turns the ID into a ControlRef with Find and passes a lookup error back before
 * it touches the control. The number and four-character readers share one path: ReadText fills a
 * local buffer through GetEditTextDataNewCString, and the bytes are then converted. Their results
 * are written only on success, and a null result pointer turns the call into a check of the text.
 */
#include "library/Foundation/ui/ControlUtility.h"

#include <cstring>
#include <vector>

namespace {

// The readers of this class read into 256 bytes: 255 of text and the zero byte, so that the
// length never exceeds what a Pascal length byte holds.
constexpr long kTextBuffer = 256;

// The toolbox status is narrowed to the 16-bit OSErr that the class answers with. The control is
// meaningful only when this answers noErr.
OSErr Find(WindowRef window, ControlID* id, ControlRef* control) {
    return OSErr(GetControlByID(window, id, control));
}

void Redraw(ControlRef control, unsigned char redraw) {
    if (redraw == 1)
        Draw1Control(control);
}

// How many of the first `limit` bytes of UTF-8 text end on a character boundary.
long CutAtCharacter(const char* text, long size, long limit) {
    // Past this test size is greater than limit, so text[limit] below is a byte of the text and
    // may be read.
    if (size <= limit)
        return size;
    // Looks at the first byte left out: while it continues a character, the cut moves back to
    // where that character starts. For the bytes 61 C3 A9 and limit 2, text[2] is A9, so n drops
    // to 1; text[1] is C3, a lead byte, and only the 61 is kept.
    long n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;  // text[n] continues the character before it
    return n;
}

// Number conversion as the Text Utilities read a Pascal string: a sign, then each character
// counts as its code minus 48; the result is 32 bits and wraps as theirs does.
long StringToNumber(const char* text, long length) {
    long i = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Unsigned arithmetic makes the wrap well defined, where a signed overflow would not be:
    // "4294967297" gives 1. Characters that are not digits are not refused: "1 " gives 10 + (32 -
    // 48) = -6. Empty text, or a sign alone, gives 0.
    UInt32 value = 0;
    for (; i < length; ++i)
        value = value * 10u + UInt32(static_cast<unsigned char>(text[i]) - 48);
    // Negating while still unsigned also covers "-2147483648", whose magnitude does not fit a
    // positive SInt32.
    if (negative)
        value = 0u - value;
    return static_cast<SInt32>(value);
}

OSErr ReadText(WindowRef window, ControlID* id, char (&buffer)[kTextBuffer], long* length) {
    *length = kTextBuffer;
    // The length goes in as the buffer's size and comes back as the text's, so a caller's own
    // starting value does not matter.
    return ControlUtility::GetEditTextDataNewCString(window, id, buffer, length);
}

} // namespace

OSErr ControlUtility::GetEditTextDataNewCString(WindowRef window, ControlID* id, char* buffer, long* length) {
    // Room for at least the zero byte is required, since the cut below works with *length - 1.
    if (!buffer || !length || *length <= 0)
        return paramErr;
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    // The control is asked for its size first, so that the whole text is fetched and the cut to
    // the caller's buffer is made here, where character boundaries are respected.
    Size size = 0;
    if (OSErr err = OSErr(GetControlDataSize(control, kControlEditTextPart, kControlEditTextTextTag, &size)))
        return err;
    // The extra byte keeps the vector from being empty when the control holds no text, so data()
    // still points at storage.
    std::vector<char> text(static_cast<size_t>(size) + 1, 0);
    Size actual = 0;
    // The leading :: reaches the toolbox function. Without it the name would find this class's own
    // GetControlData, which takes other arguments.
    if (OSErr err = OSErr(::GetControlData(control, kControlEditTextPart, kControlEditTextTextTag, size,
                                           text.data(), &actual)))
        return err;
    // The reported count is held to the bytes asked for, and one byte of the buffer is kept for
    // the zero. A buffer of 1 therefore gets an empty string and a length of 0.
    long n = CutAtCharacter(text.data(), std::min<long>(actual, size), *length - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    *length = n;
    return noErr;
}

OSErr ControlUtility::GetEditTextDataSInt32(WindowRef window, ControlID* id, long* value) {
    char text[kTextBuffer];
    long length = 0;
    if (OSErr err = ReadText(window, id, text, &length))
        return err;
    if (value)
        *value = StringToNumber(text, length);
    return noErr;
}

OSErr ControlUtility::GetEditTextDataOSType(WindowRef window, ControlID* id, unsigned long* type) {
    char text[kTextBuffer];
    long length = 0;
    // Exactly four bytes make a code, so shorter and longer text is refused. A failed lookup or
    // read also answers -1 here, not its own error.
    if (ReadText(window, id, text, &length) != noErr || length != 4)
        return -1;
    // The first character becomes the highest byte, whatever the machine's byte order: "moov"
    // gives 0x6D6F6F76. The casts through unsigned char keep bytes above 127 from being
    // sign-extended over the others.
    if (type)
        *type = (static_cast<unsigned long>(static_cast<unsigned char>(text[0])) << 24) |
                (static_cast<unsigned long>(static_cast<unsigned char>(text[1])) << 16) |
                (static_cast<unsigned long>(static_cast<unsigned char>(text[2])) << 8) |
                static_cast<unsigned long>(static_cast<unsigned char>(text[3]));
    return noErr;
}

OSErr ControlUtility::GetEditTextDataDouble(WindowRef window, ControlID* id, double* value) {
    char text[kTextBuffer];
    long length = 0;
    if (OSErr err = ReadText(window, id, text, &length))
        return err;
    // The first point splits the text. Without one it is read as a whole number by StringToNumber,
    // with that function's 32-bit wrap.
    const char* stop = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(length)));
    if (!stop) {
        if (value)
            *value = double(StringToNumber(text, length));
        return noErr;
    }
    long at = stop - text;
    // The digits before the point are added from right to left with weights 1, 10, 100, those
    // after it from left to right with 0.1, 0.01. "12.5" is summed as 2 + 10 + 0.5. Either side
    // may be empty: ".5" gives 0.5.
    double sum = 0, weight = 1;
    for (long i = at - 1; i >= 0; --i, weight *= 10)
        sum += (static_cast<unsigned char>(text[i]) - 48) * weight;
    weight = 0.1;
    for (long i = at + 1; i < length; ++i, weight /= 10)
        sum += (static_cast<unsigned char>(text[i]) - 48) * weight;
    if (value)
        *value = sum;
    return noErr;
}

OSErr ControlUtility::GetEditTextDataNewCFString(WindowRef window, ControlID* id, CFStringRef* text) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    Size size = 0;
    if (OSErr err = OSErr(GetControlDataSize(control, kControlEditTextPart, kControlEditTextCFStringTag, &size)))
        return err;
    CFStringRef got = nullptr;
    if (OSErr err = OSErr(::GetControlData(control, kControlEditTextPart, kControlEditTextCFStringTag,
                                           sizeof got, &got, nullptr)))
        return err;
    // The string obtained is a reference to be released: it passes to the caller, or is released
    // here when the caller gave nowhere to put it.
    if (text)
        *text = got;
    else if (got)
        CFRelease(got);
    return noErr;
}

OSErr ControlUtility::SetEditTextCFString(WindowRef window, ControlID* id, CFStringRef text, unsigned char redraw) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    ::SetControlData(control, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text);
    Redraw(control, redraw);
    return noErr;
}

OSErr ControlUtility::SetEditTextCString(WindowRef window, ControlID* id, const char* text, unsigned char redraw) {
    // Null text and bytes that are not valid UTF-8 both leave no string and answer -1, with the
    // control unchanged.
    CFStringRef s = text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8) : nullptr;
    if (!s)
        return -1;
    OSErr err = SetEditTextCFString(window, id, s, redraw);
    CFRelease(s);
    return err;
}

OSErr ControlUtility::SetStaticTextCFString(WindowRef window, ControlID* id, CFStringRef text, unsigned char redraw) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    // Static text is set on the control as a whole, with kControlNoPart, where edit text names its
    // text part. An error returns before the redraw.
    if (OSErr err = OSErr(::SetControlData(control, kControlNoPart, kControlStaticTextCFStringTag,
                                           sizeof text, &text)))
        return err;
    Redraw(control, redraw);
    return noErr;
}

OSErr ControlUtility::GetControlData(WindowRef window, ControlID* id, long* value) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    if (value)
        *value = GetControl32BitValue(control);
    return noErr;
}

OSErr ControlUtility::SetControlData(WindowRef window, ControlID* id, long value, unsigned char redraw) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    // Control values are 32 bits; where long is wider, only the low 32 bits arrive.
    SetControl32BitValue(control, SInt32(value));
    Redraw(control, redraw);
    return noErr;
}

OSErr ControlUtility::EnableDisableControl(WindowRef window, ControlID* id, unsigned char enable, unsigned char redraw) {
    // Only exactly 1 enables. Any other value disables, even a nonzero one such as 2.
    return enable == 1 ? EnableControl(window, id, redraw) : DisableControl(window, id, redraw);
}

OSErr ControlUtility::EnableControl(WindowRef window, ControlID* id, unsigned char redraw) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    if (OSErr err = OSErr(::EnableControl(control)))
        return err;
    Redraw(control, redraw);
    return noErr;
}

OSErr ControlUtility::DisableControl(WindowRef window, ControlID* id, unsigned char redraw) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    if (OSErr err = OSErr(::DisableControl(control)))
        return err;
    Redraw(control, redraw);
    return noErr;
}

OSErr ControlUtility::SetControlFontFixedWidth(WindowRef window, ControlID* id) {
    ControlRef control = nullptr;
    if (OSErr err = Find(window, id, &control))
        return err;
    ControlFontStyleRec style{};
    // The flags tell the toolbox which of the fields below to apply, so a field added here has no
    // effect unless its bit is set too.
    style.flags = 0x00FF;
    style.font = 22;
    style.size = 12;
    style.style = 0;
    style.mode = 0;
    style.just = -2;
    style.foreColor = RGBColor{0, 0, 0};
    style.backColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    if (OSErr err = OSErr(SetControlFontStyle(control, &style)))
        return err;
    // There is no redraw argument: once the style is accepted, the control is drawn at once.
    Draw1Control(control);
    return noErr;
}
