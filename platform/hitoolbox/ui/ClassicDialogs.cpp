// Classic dialogs from resources and the Pascal-string standard alert.
#include "hitoolbox/ui/UIInternal.h"

#include "files/Resources.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Menus.h"
#include "toolbox/ByteReader.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using namespace vardo::hit;

// Reads a resource's bytes front to back; every read is bounded by the handle's size.
class Reader : public vardo::ByteReader {
public:
    // A null handle, or one whose pointer is null, becomes an empty range, so the size is asked
    // for only when there are bytes to measure.
    explicit Reader(Handle h)
        : ByteReader(h ? *h : nullptr, h && *h ? size_t(GetHandleSize(h)) : 0) {}
    size_t position() const { return offset(); }
    // Hides the base class's U8 so that a caller can tell a stored zero from having no byte left.
    std::optional<UInt8> U8() {
        if (!Need(1))
            return std::nullopt;
        return ByteReader::U8();
    }
    SInt16 S16() { return SInt16(BE16()); }
    SInt32 S32() { return SInt32(BE32()); }
    Rect Bounds() {
        Rect r;
        r.top = S16();
        r.left = S16();
        r.bottom = S16();
        r.right = S16();
        return r;
    }
    // A Pascal string in the system encoding.
    CFStringRef PString() {
        // The length byte is looked at directly, before Take, so its presence has to be checked
        // first.
        if (!Need(1))
            return nullptr;
        const size_t length = data()[offset()];
        // The length byte is taken along with the text because the conversion below wants it in
        // front: "OK" takes 3 bytes. The longest string takes 1 + 255, which just fills a Str255.
        const UInt8* bytes = Take(1 + length);
        if (!bytes)
            return nullptr;
        Str255 s;
        std::copy(bytes, bytes + 1 + length, s);
        CFStringRef text = CFStringCreateWithPascalString(nullptr, s, CFStringGetSystemEncoding());
        // Text that cannot be converted fails the reader too, so the callers' one r.ok() test
        // covers it together with a string cut short. The caller owns the returned string.
        if (!text)
            Fail();
        return text;
    }
    bool AtEnd() const { return offset() >= size(); }
};

// Holds one owned CF reference until the scope ends, which covers the early returns below. Null is
// allowed, since CFRelease must not be given it. Keep it a local and do not copy it: each copy
// would release the same string.
struct Released {
    CFStringRef s;
    ~Released() {
        if (s)
            CFRelease(s);
    }
};

// A rectangle of no width or height passes. That is fine for an item, while GetNewDialog refuses
// it separately for the dialog itself.
bool Valid(const Rect& r) { return r.right >= r.left && r.bottom >= r.top; }

// Builds a menu from a 'MENU' resource, item by item up to a zero length byte. Returns null if the
// title or an item cannot be read or there are no items, disposing of a menu already begun.
MenuRef MenuFromResource(SInt16 id) {
    Handle h = GetResource('MENU', id);
    if (!h)
        return nullptr;
    Reader r(h);
    const SInt16 menuID = r.S16();
    r.Skip(8);  // width, height, procID, filler
    const UInt32 enable = UInt32(r.S32());
    // The title is not put on the menu; it is read because its length decides where the items
    // start.
    Released title{r.PString()};
    if (!r.ok())
        return nullptr;
    MenuRef menu = nullptr;
    if (CreateNewMenu(static_cast<MenuID>(menuID), 0, &menu) != noErr || !menu)
        return nullptr;
    for (MenuItemIndex index = 1;; ++index) {
        std::optional<UInt8> length = r.U8();
        if (!length || *length == 0)
            break;
        Str255 s;
        s[0] = *length;
        bool good = true;
        for (UInt8 i = 1; i <= *length && good; ++i) {
            std::optional<UInt8> b = r.U8();
            good = b.has_value();
            s[i] = b.value_or(0);
        }
        r.Skip(4);  // icon, key, mark, style
        if (!good || !r.ok())
            break;
        Released text{CFStringCreateWithPascalString(nullptr, s, CFStringGetSystemEncoding())};
        if (!text.s) {
            DisposeMenu(menu);
            return nullptr;
        }
        AppendMenuItemTextWithCFString(menu, text.s, 0, 0, nullptr);
        // Bit n of the flags belongs to item n. With flags 0xFFFFFFFB, bit 2 is clear, so item 2
        // is disabled. Items from 32 on have no bit and stay enabled; the index test also keeps
        // the shift within the 32 bits.
        if (index < 32 && !(enable & (1u << index)))
            DisableMenuItem(menu, index);
    }
    // An empty menu is refused because the pop-up made from it starts at value 1, which needs a
    // first item.
    if (!r.ok() || CountMenuItems(menu) == 0) {
        DisposeMenu(menu);
        return nullptr;
    }
    return menu;
}

// The control of a 'CNTL' resource in the item's rectangle (the item's rectangle wins).
ControlRef ControlFromResource(WindowRef w, SInt16 id, const Rect& itemBounds) {
    Handle h = GetResource('CNTL', id);
    if (!h)
        return nullptr;
    Reader r(h);
    // Read only to move past it, as the item's rectangle is used instead.
    r.Bounds();
    const SInt16 value = r.S16();
    r.Skip(2);  // visible, filler
    r.S16();    // maximum: a pop-up's title width
    // For a pop-up this field holds the ID of its 'MENU' resource, not a lower limit.
    const SInt16 minimum = r.S16();
    const SInt16 procID = r.S16();
    r.S32();
    Released title{r.PString()};
    if (!r.ok())
        return nullptr;
    if (procID == kControlPopupButtonProc) {
        MenuRef menu = MenuFromResource(minimum);
        if (!menu)
            return nullptr;
        // The control is made only once its menu exists, so a missing menu leaves no half-built
        // pop-up in the window. The range is 1 to the item count and the first item is selected,
        // whatever value the resource stored.
        ControlRef c = NewControlOfKind(w, kControlKindPopupButton, itemBounds);
        c->menu = menu;
        c->minimum = 1;
        c->maximum = CountMenuItems(menu);
        c->value = 1;
        SyncControl(c);
        return c;
    }
    // Only push buttons (0) and check boxes (1) are made here. Another procID gives null, which
    // makes BuildItems refuse the whole dialog.
    if (procID == 0 || procID == 1) {
        ControlRef c = NewControlOfKind(w, procID == 0 ? kControlKindPushButton : kControlKindCheckBox, itemBounds);
        c->text = QStringFromCF(title.s);
        c->maximum = 1;
        // The stored value is forced into the 0 to 1 range: 5 becomes 1 and -3 becomes 0.
        c->value = std::clamp<SInt16>(value, 0, 1);
        SyncControl(c);
        return c;
    }
    return nullptr;
}

// Makes the controls of a 'DITL' in resource order, so item n ends up at index n - 1 of d->items.
// It stops at the first bad item and leaves the window and the controls already made to the
// caller, which disposes of the window.
bool BuildItems(DialogRef d, SInt16 itemsID) {
    Handle h = GetResource('DITL', itemsID);
    if (!h)
        return false;
    Reader r(h);
    // The resource stores the count less one: 2 means three items, and -1 means none, which is
    // refused.
    const int count = r.S16() + 1;
    if (!r.ok() || count <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        r.S32();
        const Rect bounds = r.Bounds();
        std::optional<UInt8> typeByte = r.U8();
        if (!r.ok() || !typeByte || !Valid(bounds))
            return false;
        // One byte carries both the type and the disable flag. The flag is masked off for the
        // comparisons here and read again from typeByte when itemEnabled is filled.
        const int type = *typeByte & ~kItemDisableBit;
        ControlRef c = nullptr;
        if (type == kResourceControlDialogItem) {
            std::optional<UInt8> length = r.U8();
            const SInt16 id = r.S16();
            // The data must be exactly the two bytes of a resource ID. A missing length byte also
            // compares unequal to 2 and is refused.
            if (!r.ok() || length != 2)
                return false;
            c = ControlFromResource(d->window, id, bounds);
        } else {
            const size_t start = r.position();
            Released text{r.PString()};
            if (!r.ok())
                return false;
            // Item data is padded to an even length, counting the length byte. "OK" takes 3 bytes,
            // so one is skipped; "Yes" takes 4 and none is. Without this, every later item would
            // be read one byte off.
            if ((r.position() - start) % 2)
                r.Skip(1);
            switch (type) {
            case kButtonDialogItem:
                CreatePushButtonControl(d->window, &bounds, text.s, &c);
                break;
            case kCheckBoxDialogItem:
                c = NewControlOfKind(d->window, kControlKindCheckBox, bounds);
                c->text = QStringFromCF(text.s);
                c->maximum = 1;
                SyncControl(c);
                break;
            case kStaticTextDialogItem:
                CreateStaticTextControl(d->window, &bounds, text.s, nullptr, &c);
                break;
            case kEditTextDialogItem:
                CreateEditUnicodeTextControl(d->window, &bounds, text.s, false, nullptr, &c);
                break;
            default:
                return false;
            }
        }
        // Refusing here keeps nulls out of d->items, which LabelItems relies on when it follows
        // each pointer unchecked.
        if (!c)
            return false;
        d->items.push_back(c);
        // Both lists grow together, so one index serves both. Static text counts as disabled
        // whatever its flag says, so a click on it never ends ModalDialog.
        d->itemEnabled.push_back(!(*typeByte & kItemDisableBit) && type != kStaticTextDialogItem);
    }
    return r.ok();
}

// A static text just left of a pop-up or an edit field, on its row, is that control's label:
// the screen reader reads it for the control.
void LabelItems(DialogRef d) {
    for (ControlRef text : d->items) {
        auto* label = qobject_cast<QLabel*>(text->widget.data());
        if (!label)
            continue;
        ControlRef nearest = nullptr;
        for (ControlRef c : d->items) {
            const bool labelled = c->kind == kControlKindPopupButton || c->kind == kControlKindEditText ||
                                  c->kind == kControlKindEditUnicodeText;
            // Two items share a row when their vertical spans overlap. Text at 10 to 26 matches a
            // field at 20 to 36 but not one at 26 to 42, as touching edges do not count.
            const bool sameRow = c->bounds.top < text->bounds.bottom && text->bounds.top < c->bounds.bottom;
            // Among the candidates that start at or beyond the text's right edge, the leftmost
            // wins; on a tie the earlier item stays.
            if (labelled && sameRow && c->bounds.left >= text->bounds.right &&
                (!nearest || c->bounds.left < nearest->bounds.left))
                nearest = c;
        }
        if (nearest && nearest->widget)
            label->setBuddy(nearest->widget);
    }
}

// The classic dialogs now alive, in order of creation. GetNewDialog adds to the end,
// ForgetClassicDialog removes, and ModalDialog runs the last one.
std::vector<DialogRef>& ClassicDialogs() {
    static std::vector<DialogRef> dialogs;
    return dialogs;
}

// Clicks and keys both end here. An item out of range or disabled is ignored, so the loop goes on.
// Outside ModalDialog there is no loop to quit, and the recorded hit is cleared when the next run
// starts.
void Hit(DialogRef d, DialogItemIndex item) {
    if (item < 1 || item > DialogItemIndex(d->items.size()) || !d->itemEnabled[size_t(item - 1)])
        return;
    d->hit = item;
    if (d->loop)
        d->loop->quit();
}

OSStatus ClassicDialogHandler(EventHandlerCallRef, EventRef e, void* data) {
    auto* d = static_cast<DialogRef>(data);
    if (GetEventClass(e) == kEventClassControl) {
        ControlRef c = nullptr;
        GetEventParameter(e, kEventParamDirectObject, typeControlRef, nullptr, sizeof c, nullptr, &c);
        auto it = std::find(d->items.begin(), d->items.end(), c);
        if (it != d->items.end())
            Hit(d, DialogItemIndex(it - d->items.begin() + 1));
        // Reported as not handled even after a hit, so that other handlers still get the event.
        return eventNotHandledErr;
    }
    UInt32 code = 0, modifiers = 0;
    char ch = 0;
    GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
    GetEventParameter(e, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
    GetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof ch, nullptr, &ch);
    if (code == 0x24 || code == 0x4C) {
        // The desktop's rule: Return presses the button that has the focus, else the default.
        if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget()))
            for (size_t i = 0; i < d->items.size(); ++i)
                if (ControlWidget(d->items[i]) == focused && focused->isEnabled()) {
                    // The key counts as handled even if Hit refuses a disabled item, so it does
                    // not go on to press the default item instead.
                    Hit(d, DialogItemIndex(i + 1));
                    return noErr;
                }
        // Zero means no default item, and the key then passes on unhandled.
        if (d->defaultItem) {
            Hit(d, d->defaultItem);
            return noErr;
        }
    }
    // Command with a period cancels just as key 0x35 does, provided a cancel item is set.
    if ((code == 0x35 || (ch == '.' && (modifiers & cmdKey))) && d->cancelItem) {
        Hit(d, d->cancelItem);
        return noErr;
    }
    return eventNotHandledErr;
}

} // namespace

// Builds a dialog from its 'DLOG' resource and the 'DITL' that names. Returns null with nothing
// left behind if either is missing or malformed. The last two parameters are ignored; the caller
// releases the result with DisposeDialog.
DialogRef GetNewDialog(SInt16 dialogID, void*, WindowRef) {
    Handle h = GetResource('DLOG', dialogID);
    if (!h)
        return nullptr;
    Reader r(h);
    Rect bounds = r.Bounds();
    r.S16();  // procID: every dialog here is movable-modal
    std::optional<UInt8> visible = r.U8();
    r.Skip(3);
    r.S32();
    const SInt16 itemsID = r.S16();
    Released title{r.PString()};
    if (!r.ok() || !Valid(bounds) || bounds.right == bounds.left || bounds.bottom == bounds.top)
        return nullptr;
    // Qt needs its application object before the first widget is made.
    EnsureApplication();
    auto* d = new OpaqueDialogPtr;
    d->classic = true;
    if (CreateNewWindow(kMovableModalWindowClass, 0, &bounds, &d->window) != noErr || !d->window) {
        delete d;
        return nullptr;
    }
    if (title.s)
        SetWindowTitleWithCFString(d->window, title.s);
    // The dialog has no handler and is not yet listed, so on failure the window and the record are
    // all there is to undo.
    if (!BuildItems(d, itemsID)) {
        DisposeWindow(d->window);
        delete d;
        return nullptr;
    }
    // Tab goes through the items as they are seen, not in item order (OK and Cancel first).
    OrderTabStops(d->window);
    // Runs after all the items exist, since a label may come before or after its control in the
    // resource.
    LabelItems(d);
    const EventTypeSpec types[] = {{kEventClassControl, kEventControlHit}, {kEventClassKeyboard, kEventRawKeyDown}};
    // The handler is given d itself, so it must be removed before d is deleted, as DisposeDialog
    // does.
    InstallEventHandler(GetWindowEventTarget(d->window), ClassicDialogHandler, 2, types, d, &d->handler);
    ClassicDialogs().push_back(d);
    // A dialog created hidden is still shown by ModalDialog when its loop starts.
    if (visible.value_or(0))
        ShowWindow(d->window);
    return d;
}

OSErr SetDialogDefaultItem(DialogRef d, DialogItemIndex item) {
    // Zero is accepted and clears the default: no button's number equals 0, so the loop below
    // turns the mark off on each of them.
    if (!d || !d->classic || item < 0 || item > DialogItemIndex(d->items.size()))
        return paramErr;
    d->defaultItem = item;
    for (size_t i = 0; i < d->items.size(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(static_cast<QWidget*>(ControlWidget(d->items[i]))))
            b->setDefault(DialogItemIndex(i + 1) == item);
    return noErr;
}

OSErr SetDialogCancelItem(DialogRef d, DialogItemIndex item) {
    if (!d || !d->classic || item < 0 || item > DialogItemIndex(d->items.size()))
        return paramErr;
    d->cancelItem = item;
    return noErr;
}

OSErr GetDialogItemAsControl(DialogRef d, DialogItemIndex item, ControlRef* out) {
    if (!out)
        return paramErr;
    *out = nullptr;
    if (!d || !d->classic || item < 1 || item > DialogItemIndex(d->items.size()))
        return errItemNotControl;
    *out = d->items[size_t(item - 1)];
    return noErr;
}

DialogItemIndex CountDITL(DialogRef d) { return d && d->classic ? DialogItemIndex(d->items.size()) : 0; }

// Runs the newest classic dialog until one enabled item is hit, then returns its number. The
// dialog is left open, so callers usually call again until they get the item that closes it, and
// then dispose of it. The filter is ignored.
void ModalDialog(ModalFilterUPP, DialogItemIndex* itemHit) {
    // Cleared first, so a call with no classic dialog open reports item 0.
    if (itemHit)
        *itemHit = 0;
    auto& dialogs = ClassicDialogs();
    if (dialogs.empty())
        return;
    DialogRef d = dialogs.back();
    d->hit = 0;
    InteractionRequest req;
    req.kind = InteractionRequest::ModalDialog;
    req.window = d->window;
    // When the program ends from outside, the dialog answers its Cancel item (else its default
    // item), so a caller asking again until one of those comes gets it.
    auto quitAnswer = [d] { return d->cancelItem ? d->cancelItem : d->defaultItem ? d->defaultItem : DialogItemIndex(1); };
    EndHeldPresses();
    // While the program is ending, the hook is not asked and no loop starts. A negative answer
    // from the hook means it has none, and the person is asked instead.
    SInt32 answer = ModalRun::Ending() ? SInt32(quitAnswer()) : AskInteractionHook(req);
    if (answer >= 0) {
        d->hit = DialogItemIndex(answer);
    } else {
        ShowWindow(d->window);
        auto& stack = ModalStack();
        stack.push_back(d->window);
        QEventLoop loop;
        d->loop = &loop;
        // Sets the hit directly rather than through Hit, which would refuse a disabled item and
        // leave the loop running.
        ModalRun run([d, &loop, quitAnswer] {
            d->hit = quitAnswer();
            loop.quit();
        });
        loop.exec();
        d->loop = nullptr;
        stack.erase(std::remove(stack.begin(), stack.end(), d->window), stack.end());
    }
    if (itemHit)
        *itemHit = d->hit;
}

DialogRef GetDialogFromWindow(WindowRef window) {
    for (DialogRef d : ClassicDialogs())
        if (window && d->window == window)
            return d;
    return nullptr;
}

// Component shared objects never link the layer: they call the classic dialog routines of
// their host's one copy. Every program linking the layer carries these (the build names this
// table as undefined for it), and hosting programs export them.
extern "C" __attribute__((used)) const void* const VardoClassicDialogCalls[] = {
    reinterpret_cast<const void*>(&GetNewDialog),           reinterpret_cast<const void*>(&SetDialogDefaultItem),
    reinterpret_cast<const void*>(&SetDialogCancelItem),    reinterpret_cast<const void*>(&GetDialogItemAsControl),
    reinterpret_cast<const void*>(&GetControl32BitValue),   reinterpret_cast<const void*>(&SetControl32BitValue),
    reinterpret_cast<const void*>(&GetDialogWindow),        reinterpret_cast<const void*>(&ShowWindow),
    reinterpret_cast<const void*>(&ModalDialog),            reinterpret_cast<const void*>(&DisposeDialog),
    reinterpret_cast<const void*>(&GetDialogFromWindow),
};

namespace vardo::hit {
// Called by DisposeDialog for a classic dialog before its window goes.
void ForgetClassicDialog(DialogRef d) {
    // Once it is off the list, ModalDialog falls back to the dialog created before it.
    auto& dialogs = ClassicDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), d), dialogs.end());
    if (d->loop)
        d->loop->quit();
}
} // namespace vardo::hit

// Converts the Pascal strings and runs the alert through the CFString routines. There is nothing
// to dispose of here, because RunStandardAlert disposes of the alert itself.
OSErr StandardAlert(AlertType type, ConstStr255Param message, ConstStr255Param explanation,
                    const AlertStdAlertParamRec* param, SInt16* outItemHit) {
    auto text = [](ConstStr255Param p) -> CFStringRef {
        if (!p || p == reinterpret_cast<ConstStr255Param>(-1))
            return nullptr;
        return CFStringCreateWithPascalString(nullptr, p, CFStringGetSystemEncoding());
    };
    Released m{text(message)}, e{text(explanation)};
    AlertStdCFStringAlertParamRec rec;
    // These defaults stand when param is null. A caution alert still gets a Cancel button then,
    // because Make is handed &rec and so sees a parameter block.
    GetStandardAlertDefaultParams(&rec, kStdCFStringAlertVersionOne);
    // Declared outside the block because rec only borrows these strings and is used after it.
    Released ok{nullptr}, cancel{nullptr};
    if (param) {
        rec.movable = param->movable;
        ok.s = text(param->defaultText);
        cancel.s = text(param->cancelText);
        rec.defaultText = ok.s ? ok.s : kAlertDefaultOKText;
        // text() gives null both for a null pointer and for -1, so the original pointer is tested
        // first. Null means no cancel text; -1, or text that cannot be converted, means the
        // default wording.
        rec.cancelText = param->cancelText ? (cancel.s ? cancel.s : kAlertDefaultCancelText) : nullptr;
        rec.defaultButton = param->defaultButton;
        rec.cancelButton = param->cancelButton;
        rec.position = param->position;
    }
    DialogRef alert = nullptr;
    OSStatus err = CreateStandardAlert(type, m.s, e.s, &rec, &alert);
    if (err != noErr)
        return OSErr(err);
    DialogItemIndex hit = 0;
    err = RunStandardAlert(alert, nullptr, &hit);
    if (outItemHit)
        *outItemHit = hit;
    return OSErr(err);
}
