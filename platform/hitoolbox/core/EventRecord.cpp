/*
 * Flattens a Carbon event into a classic EventRecord: class and kind choose the classic code, then
 * time, modifiers, mouse position and key data are copied in. An event outside the five mouse and
 * keyboard kinds matched here gives false and a zeroed record.
 */
#include "hitoolbox/EventRecord.h"

#include <cmath>

Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record) {
    if (!record)
        return false;
    *record = EventRecord{};
    if (!event)
        return false;
    const UInt32 cls = GetEventClass(event);
    const UInt32 kind = GetEventKind(event);
    UInt16 what = nullEvent;
    if (cls == kEventClassMouse && kind == kEventMouseDown)
        what = mouseDown;
    else if (cls == kEventClassMouse && kind == kEventMouseUp)
        what = mouseUp;
    else if (cls == kEventClassKeyboard && kind == kEventRawKeyDown)
        what = keyDown;
    else if (cls == kEventClassKeyboard && kind == kEventRawKeyRepeat)
        what = autoKey;
    else if (cls == kEventClassKeyboard && kind == kEventRawKeyUp)
        what = keyUp;
    if (what == nullEvent)
        return false;
    record->what = what;
    const double ticks = std::round(GetEventTime(event) * 60.0);
    // A tick is a sixtieth of a second, so an event at 2.5 seconds gets 150. The clamp comes
    // before the cast because converting an out-of-range double to UInt32 is undefined.
    record->when = ticks <= 0 ? 0 : ticks >= 4294967295.0 ? 0xFFFFFFFFu : UInt32(ticks);
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    record->modifiers = UInt16(modifiers & 0xFFFF);
    Point where{};
    if (GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr,
                          &where) == noErr)
        record->where = where;
    if (cls == kEventClassKeyboard) {
        UInt32 code = 0;
        char ch = 0;
        GetEventParameter(event, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
        GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof ch, nullptr, &ch);
        // Character in the low byte, key code in the next: 'b' (0x62) on key 0x0B gives 0x0B62.
        record->message = UInt32(UInt8(ch)) | (code & 0xFF) << 8;
    }
    return true;
}
