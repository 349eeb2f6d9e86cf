// The Control Manager calls over the control records; what a widget shows is brought in line by
// ControlWidgets.cpp.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/KeyboardInternal.h"
#include "hitoolbox/ui/TextBox.h"

#include "hitoolbox/Menus.h"

#include <QByteArray>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace vardo::hit;

namespace {

// Implements control calls as a thin layer over control records: entry points check their
// arguments, change or read the record, and have its widget brought in line through the Sync
// calls. Controls form a tree under a window's root, where a later sibling lies above an earlier
// one, so search, hit testing, embedding and z-order share the child lists. Values pass through
// one clamp, while tagged data moves through small copy helpers that check sizes. Text typed into
// a line edit is read back from the widget before it is reported. The creation calls build a
// control of a kind, fill its record, then sync.
bool Alive(ControlRef c) { return c && c->target; }

// Keeps a value within the control's limits: 12 in 0..10 becomes 10. An inverted range, such as
// minimum 5 with maximum 0, yields the minimum, because std::clamp is undefined when its low bound
// exceeds its high one. Callers may therefore set the two limits in either order.
SInt32 Clamp(ControlRef c, SInt32 v) {
    if (c->maximum < c->minimum)
        return c->minimum;
    return std::clamp(v, c->minimum, c->maximum);
}

// Tells whether the value is bound by minimum and maximum. The kinds listed here store whatever
// number they are given; a kind added to the enumeration is clamped unless it is listed too.
bool UsesRange(ControlRef c) {
    switch (c->kind) {
    case kControlKindUserPane:
    case kControlKindRoot:
    case kControlKindScrollingTextBox:
        return false;
    default:
        return true;
    }
}

} // namespace

// Searches depth first, testing a container before its children and earlier siblings before later
// ones. IDs are not checked for uniqueness, so the first match in that order wins. Once the
// arguments pass, out is written even on failure, with null.
OSStatus GetControlByID(WindowRef w, const ControlID* id, ControlRef* out) {
    if (!w || w->disposed || !id || !out)
        return paramErr;
    // The lambda is held in a std::function so that it can call itself by name.
    std::function<ControlRef(ControlRef)> find = [&](ControlRef c) -> ControlRef {
        // The root is left out of the match, so asking for an ID it happens to share still finds a
        // real control.
        if (c != w->root && c->id.signature == id->signature && c->id.id == id->id)
            return c;
        for (ControlRef k : c->children)
            if (ControlRef f = find(k))
                return f;
        return nullptr;
    };
    *out = w->root ? find(w->root) : nullptr;
    return *out ? noErr : errUnknownControl;
}

OSStatus SetControlID(ControlRef c, const ControlID* id) {
    if (!Alive(c) || !id)
        return paramErr;
    c->id = *id;
    return noErr;
}

OSStatus GetControlID(ControlRef c, ControlID* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = c->id;
    return noErr;
}

OSStatus GetControlKind(ControlRef c, ControlKind* out) {
    if (!Alive(c) || !out)
        return paramErr;
    out->signature = kControlKindSignatureApple;
    out->kind = c->kind;
    return noErr;
}

WindowRef GetControlOwner(ControlRef c) { return Alive(c) ? c->window : nullptr; }

EventTargetRef GetControlEventTarget(ControlRef c) { return Alive(c) ? c->target : nullptr; }

// A window without a root yields null in out together with errNoRootControl, which sets it apart
// from a bad argument.
OSStatus GetRootControl(WindowRef w, ControlRef* out) {
    if (!w || w->disposed || !out)
        return paramErr;
    *out = w->root;
    return w->root ? noErr : errNoRootControl;
}

// Counts direct children only; controls nested deeper are reached by asking those children in
// turn.
OSStatus CountSubControls(ControlRef c, UInt16* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = static_cast<UInt16>(c->children.size());
    return noErr;
}

// Indexes run from 1 to the count, so index 1 is children[0], the lowest in the z-order. An index
// outside that range leaves out untouched.
OSStatus GetIndexedSubControl(ControlRef c, UInt16 index, ControlRef* out) {
    if (!Alive(c) || !out)
        return paramErr;
    if (index < 1 || index > c->children.size())
        return errUnknownControl;
    *out = c->children[index - 1];
    return noErr;
}

// A control with no parent, such as the root, gets the same errUnknownControl as a dead control or
// a null out.
OSStatus GetSuperControl(ControlRef c, ControlRef* out) {
    if (!Alive(c) || !out || !c->parent)
        return errUnknownControl;
    *out = c->parent;
    return noErr;
}

// Moves a control, with its whole subtree, to the top of a container in the same window. Its
// bounds are left as they are.
OSStatus EmbedControl(ControlRef c, ControlRef container) {
    if (!Alive(c) || !Alive(container) || c == container || c->window != container->window)
        return paramErr;
    // Walks from the container up to the root. Finding the control on the way means the container
    // lies inside it, and linking them would make the recursive tree walks run without end.
    for (ControlRef p = container; p; p = p->parent)
        if (p == c)
            return paramErr;  // no cycles
    // Unlinking comes before the append, so embedding into the present parent leaves one entry and
    // simply moves the control to the top.
    if (c->parent) {
        auto& kids = c->parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
    }
    c->parent = container;
    container->children.push_back(c);
    if (c->widget)
        c->widget->raise();  // drawn above its container
    SyncSubtree(c);
    return noErr;
}

// Places a control directly above or below a sibling, both in the child list that hit testing
// reads and in the widget stack. The two orders must agree, or a click would go to a control other
// than the one seen on top.
OSStatus HIViewSetZOrder(ControlRef c, HIViewZOrderOp op, ControlRef other) {
    if (!Alive(c) || !Alive(other) || c == other || !c->parent || c->parent != other->parent ||
        (op != kHIViewZOrderAbove && op != kHIViewZOrderBelow))
        return paramErr;
    auto& kids = c->parent->children;
    // The control is taken out before the sibling is looked up, since erasing shifts positions and
    // makes iterators stale. With children a, b, c, putting a above b gives b, c after the erase,
    // then an insert at position 1 gives b, a, c.
    kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
    auto at = std::find(kids.begin(), kids.end(), other);
    kids.insert(op == kHIViewZOrderAbove ? at + 1 : at, c);
    if (c->widget && other->widget) {
        // Qt's stackUnder can only put a widget below another. For the above case the sibling is
        // then put under the control, which leaves the control right on top of it.
        c->widget->stackUnder(other->widget);
        if (op == kHIViewZOrderAbove)
            other->widget->stackUnder(c->widget);
    }
    if (c->window)
        InvalWindowRect(c->window, &c->bounds);
    return noErr;
}

// Disposes of a control and those below it. The root is refused here, so it stays for as long as
// its window needs it.
void DisposeControl(ControlRef c) {
    if (!Alive(c) || c->kind == kControlKindRoot)
        return;
    // The window and, further down, the bounds are copied first, because nothing may be read from
    // the record after DisposeControlTree.
    WindowRef w = c->window;
    if (c->parent) {
        auto& kids = c->parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
    }
    Rect b = c->bounds;
    DisposeControlTree(c);
    if (w)
        InvalWindowRect(w, &b);
}

// Finds the topmost visible control at a point. The part is set to kControlNoPart before any
// check, so a caller that ignores a null result still reads a defined part.
ControlRef FindControlUnderMouse(Point pt, WindowRef w, ControlPartCode* outPart) {
    if (outPart)
        *outPart = kControlNoPart;
    if (!w || w->disposed || !w->root)
        return nullptr;
    std::function<ControlRef(ControlRef)> find = [&](ControlRef c) -> ControlRef {
        // A hidden control cuts off its whole subtree, even when children in it have their own
        // visible flag set.
        if (!c->visible)
            return nullptr;
        // Later children lie above earlier ones.
        for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
            if (ControlRef f = find(*it))
                return f;
        // Children are tried first, so a container is hit only where none of them is. Its bounds
        // are not tested before descending, which means a child reaching outside its container can
        // still be hit. The root itself is not reported.
        if (c != w->root && PtInRect(pt, &c->bounds))
            return c;
        return nullptr;
    };
    ControlRef found = find(w->root);
    // Edit fields report their text part; another kind of control reports part 1, with no finer
    // division.
    if (found && outPart)
        *outPart = found->kind == kControlKindEditText || found->kind == kControlKindEditUnicodeText
                       ? kControlEditTextPart
                       : 1;
    return found;
}

// Returns the caller's own pointer so the call can be used inside an expression. For a dead
// control the rectangle keeps its earlier contents.
Rect* GetControlBounds(ControlRef c, Rect* bounds) {
    if (Alive(c) && bounds)
        *bounds = c->bounds;
    return bounds;
}

// Stores the new bounds, syncs the widget, then tells the control's event target. The order
// matters: a handler of the bounds event already sees the new rectangle. The event goes out even
// when the bounds are unchanged, so a handler that sets them again without a test would recurse.
void SetControlBounds(ControlRef c, const Rect* bounds) {
    if (!Alive(c) || !bounds)
        return;
    c->bounds = *bounds;
    SyncControl(c);
    EventRef e;
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
    SendEventToEventTarget(e, c->target);
    // CreateEvent hands this function a reference, which it gives up once the send is over.
    ReleaseEvent(e);
}

// Sets the control's own flag only; children keep theirs, so hiding and showing a container brings
// back the earlier mix. The subtree is synced because descendants are affected too. The last
// argument is ignored.
OSStatus SetControlVisibility(ControlRef c, Boolean visible, Boolean) {
    if (!Alive(c))
        return paramErr;
    c->visible = visible;
    SyncSubtree(c);
    if (c->window)
        InvalWindowRect(c->window, &c->bounds);
    return noErr;
}

void ShowControl(ControlRef c) { SetControlVisibility(c, true, true); }
void HideControl(ControlRef c) { SetControlVisibility(c, false, true); }
Boolean IsControlVisible(ControlRef c) { return Alive(c) && EffectivelyVisible(c); }

OSStatus EnableControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->enabled = true;
    SyncSubtree(c);
    return noErr;
}

OSStatus DisableControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->enabled = false;
    SyncSubtree(c);
    return noErr;
}

Boolean IsControlEnabled(ControlRef c) { return Alive(c) && EffectivelyEnabled(c); }

OSStatus ActivateControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->active = true;
    SyncSubtree(c);
    return noErr;
}

OSStatus DeactivateControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->active = false;
    SyncSubtree(c);
    return noErr;
}

// Reads the control's own flag alone, unlike the visible and enabled queries, which go through an
// Effectively call.
Boolean IsControlActive(ControlRef c) { return Alive(c) && c->active; }

// The widget is synced before drawing so that the port receives the record's present state.
void Draw1Control(ControlRef c) {
    if (!Alive(c))
        return;
    SyncControl(c);
    DrawControlIntoPort(c);
}

SInt32 GetControl32BitValue(ControlRef c) { return Alive(c) ? c->value : 0; }

void SetControl32BitValue(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    // A radio group hands its clamped value to SetRadioGroupValue and returns, so the plain store
    // and sync below are skipped for it.
    if (c->kind == kControlKindRadioGroup) {
        SetRadioGroupValue(c, Clamp(c, v));
        return;
    }
    c->value = UsesRange(c) ? Clamp(c, v) : v;
    SyncControl(c);
}

SInt32 GetControl32BitMinimum(ControlRef c) { return Alive(c) ? c->minimum : 0; }

// Moving a limit pulls the value along: with value 3 and maximum 10, a minimum of 5 makes the
// value 5. Raising the minimum past the old maximum sets the value to the new minimum, where it
// stays when the maximum is raised afterwards.
void SetControl32BitMinimum(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    c->minimum = v;
    if (UsesRange(c))
        c->value = Clamp(c, c->value);
    SyncControl(c);
}

SInt32 GetControl32BitMaximum(ControlRef c) { return Alive(c) ? c->maximum : 0; }

// The value is clamped at once and its earlier number is lost: value 8 under a new maximum of 5
// becomes 5, and raising the maximum again does not bring back 8.
void SetControl32BitMaximum(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    c->maximum = v;
    if (UsesRange(c))
        c->value = Clamp(c, c->value);
    SyncControl(c);
}

SInt32 GetControlViewSize(ControlRef c) { return Alive(c) ? c->viewSize : 0; }

void SetControlViewSize(ControlRef c, SInt32 size) {
    if (!Alive(c))
        return;
    c->viewSize = size;
    SyncControl(c);
}

// Saturates instead of wrapping, so a 32-bit value of 40000 reads as 32767 and not as a negative
// number.
SInt16 GetControlValue(ControlRef c) {
    SInt32 v = GetControl32BitValue(c);
    return static_cast<SInt16>(std::clamp<SInt32>(v, -32768, 32767));
}

void SetControlValue(ControlRef c, SInt16 v) { SetControl32BitValue(c, v); }

void SetControlAction(ControlRef c, ControlActionUPP action) {
    if (Alive(c))
        c->action = action;
}

ControlActionUPP GetControlAction(ControlRef c) { return Alive(c) ? c->action : nullptr; }

// Shares one field with the pointer accessors. A number stored by SetControlReference comes back
// intact, negatives included, but a pointer must be read with GetControlReferencePtr, since only
// 32 bits are returned here.
SInt32 GetControlReference(ControlRef c) {
    return Alive(c) ? static_cast<SInt32>(reinterpret_cast<intptr_t>(c->reference)) : 0;
}

void SetControlReference(ControlRef c, SInt32 data) {
    if (Alive(c))
        c->reference = reinterpret_cast<void*>(static_cast<intptr_t>(data));
}

void* GetControlReferencePtr(ControlRef c) { return Alive(c) ? c->reference : nullptr; }

void SetControlReferencePtr(ControlRef c, void* data) {
    if (Alive(c))
        c->reference = data;
}

OSStatus GetControlCommandID(ControlRef c, UInt32* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = c->command;
    return noErr;
}

OSStatus SetControlCommandID(ControlRef c, UInt32 command) {
    if (!Alive(c))
        return paramErr;
    c->command = command;
    SyncControlReach(c);  // a picture or pane that now carries a command is pressed from the keys
    return noErr;
}

// Copies as much as fits and still returns noErr. With 8 bytes stored and a 4-byte buffer, 4 are
// copied and actualSize says 8, so a caller detects a short read by comparing sizes. A null buffer
// just asks for the size.
OSStatus GetControlProperty(ControlRef c, OSType creator, OSType tag, UInt32 bufferSize,
                            UInt32* actualSize, void* buffer) {
    if (!Alive(c))
        return paramErr;
    auto it = c->properties.find({creator, tag});
    if (it == c->properties.end())
        return controlPropertyNotFoundErr;
    if (actualSize)
        *actualSize = static_cast<UInt32>(it->second.size());
    if (buffer)
        std::memcpy(buffer, it->second.data(), std::min<size_t>(bufferSize, it->second.size()));
    return noErr;
}

// The bytes are copied into the record, replacing an earlier value under the same creator and tag,
// so the caller may reuse its buffer. Size 0 stores an empty property that is still found later,
// which differs from one that was not set.
OSStatus SetControlProperty(ControlRef c, OSType creator, OSType tag, UInt32 size,
                            const void* data) {
    if (!Alive(c) || (size && !data))
        return paramErr;
    auto* p = static_cast<const UInt8*>(data);
    c->properties[{creator, tag}] = std::vector<UInt8>(p, p + size);
    return noErr;
}

namespace {

bool IsText(ControlRef c) {
    return c->kind == kControlKindEditText || c->kind == kControlKindEditUnicodeText ||
           c->kind == kControlKindStaticText;
}

bool IsEdit(ControlRef c) {
    return c->kind == kControlKindEditText || c->kind == kControlKindEditUnicodeText;
}

// Gives null when the control has no widget or its widget is not a line edit, so callers test the
// result instead of the kind.
QLineEdit* EditOf(ControlRef c) { return qobject_cast<QLineEdit*>(c->widget.data()); }

// Answers a fixed-size query. The size is reported first, so it is known even when the buffer is
// null or too small. Pointers and references are copied as bare values, which gives the caller no
// ownership of what they refer to.
template <typename T>
OSStatus Put(const T& value, Size bufferSize, void* buffer, Size* actualSize) {
    if (actualSize)
        *actualSize = sizeof(T);
    if (!buffer)
        return noErr;
    if (bufferSize < static_cast<Size>(sizeof(T)))
        return paramErr;
    std::memcpy(buffer, &value, sizeof(T));
    return noErr;
}

// A new string goes out only when the caller gave room for it: asking the size makes nothing
// the caller would have to release.
OSStatus PutNewString(const QString& text, Size bufferSize, void* buffer, Size* actualSize) {
    if (actualSize)
        *actualSize = sizeof(CFStringRef);
    if (!buffer)
        return noErr;
    if (bufferSize < static_cast<Size>(sizeof(CFStringRef)))
        return paramErr;
    // Made only after the buffer has passed the size test, since on a failure nobody would hold
    // the string to release it. On success that duty is the caller's.
    CFStringRef s = CFStringFromQ(text);
    std::memcpy(buffer, &s, sizeof s);
    return noErr;
}

// Copies a value in from the caller's bytes. A larger size is accepted and the excess ignored. On
// failure the target is untouched, which lets SetControlData pass record fields directly without
// losing their old contents.
template <typename T>
bool Take(Size size, const void* data, T* out) {
    if (!data || size < static_cast<Size>(sizeof(T)))
        return false;
    std::memcpy(out, data, sizeof(T));
    return true;
}

// A tab control's tab of a 'tabi' part: 1 to its count of tabs.
bool TabIndex(ControlRef c, ControlPartCode part, int* index) {
    if (c->kind != kControlKindTabs || part < 1 || part > c->maximum)
        return false;
    *index = part - 1;
    return true;
}

} // namespace

// Answers a tagged query. A null buffer asks for the size alone, and a tag that does not suit the
// kind gives errDataNotSupported. The part matters only for tab information.
OSStatus GetControlData(ControlRef c, ControlPartCode part, ResTypeTag tag, Size bufferSize,
                        void* buffer, Size* actualSize) {
    if (!Alive(c))
        return paramErr;
    switch (tag) {
    case kControlTabInfoTag: {
        int index = 0;
        if (c->kind != kControlKindTabs)
            return errDataNotSupported;
        if (!TabIndex(c, part, &index))
            return paramErr;
        if (actualSize)
            *actualSize = sizeof(ControlTabInfoRecV1);
        if (!buffer)
            return noErr;
        ControlTabInfoRecV1 info{};
        if (bufferSize < static_cast<Size>(sizeof info))
            return paramErr;
        // The structure goes both ways: the caller must fill in the version before the call, so
        // the buffer is read before it is written.
        std::memcpy(&info, buffer, sizeof info);
        if (info.version != kControlTabInfoVersionOne)
            return paramErr;
        info.iconSuiteID = 0;
        // The tab count comes from the maximum while labels are added on demand, so a tab within
        // the count may have no label yet and then reports an empty name. The name is a new string
        // for the caller to release.
        info.name = CFStringFromQ(index < c->tabLabels.size() ? c->tabLabels[index] : QString());
        std::memcpy(buffer, &info, sizeof info);
        return noErr;
    }
    case kControlUserPaneDrawProcTag:
        return Put(c->draw, bufferSize, buffer, actualSize);
    case kControlIconContentTag: {
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        ControlButtonContentInfo info{};
        // An empty icon control is reported as text only, the same content type that clears the
        // icon in SetIconContent.
        info.contentType = c->icon ? kControlContentIconRef : kControlContentTextOnly;
        info.u.iconRef = c->icon;
        return Put(info, bufferSize, buffer, actualSize);
    }
    case kControlIconTransformTag:
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        return Put(c->iconTransform, bufferSize, buffer, actualSize);
    case kControlIconAlignmentTag:
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        return Put(c->iconAlignment, bufferSize, buffer, actualSize);
    case kControlUserPaneBackgroundProcTag:
        return Put(c->background, bufferSize, buffer, actualSize);
    case kControlEditTextKeyFilterTag:
        return Put(c->keyFilter, bufferSize, buffer, actualSize);
    case kControlEditTextCFStringTag: {
        if (!IsText(c))
            return errDataNotSupported;
        // What the user typed is in the line edit, so the record is refreshed from it before
        // answering. Static text has no line edit and answers from the record.
        if (QLineEdit* e = EditOf(c))
            c->text = e->text();
        return PutNewString(c->text, bufferSize, buffer, actualSize);
    }
    case kControlEditTextTextTag: {
        if (!IsText(c))
            return errDataNotSupported;
        if (QLineEdit* e = EditOf(c))
            c->text = e->text();
        // Sizes here count UTF-8 bytes, not characters: a single é takes 2. No terminating zero is
        // added. A short buffer receives the leading bytes with noErr while actualSize gives the
        // full length, and a negative buffer size counts as 0.
        QByteArray bytes = c->text.toUtf8();
        if (actualSize)
            *actualSize = bytes.size();
        if (buffer)
            std::memcpy(buffer, bytes.constData(),
                        std::min<size_t>(std::max<Size>(bufferSize, 0), bytes.size()));
        return noErr;
    }
    case kControlEditTextSelectionTag: {
        if (!IsEdit(c))
            return errDataNotSupported;
        ControlEditTextSelectionRec sel{0, 0};
        if (QLineEdit* e = EditOf(c)) {
            // Without a selection both ends report the cursor position, so an empty range still
            // tells where the insertion point is.
            int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
            int end = e->hasSelectedText() ? e->selectionEnd() : e->cursorPosition();
            sel = {static_cast<SInt16>(start), static_cast<SInt16>(end)};
        }
        return Put(sel, bufferSize, buffer, actualSize);
    }
    case kControlEditTextLockedTag: {
        Boolean locked = c->locked;
        return Put(locked, bufferSize, buffer, actualSize);
    }
    case kControlPictureHandleTag:
        return Put(c->picture, bufferSize, buffer, actualSize);
    case kControlPopupButtonMenuRefTag:
        if (c->kind != kControlKindPopupButton)
            return errDataNotSupported;
        return Put(c->menu, bufferSize, buffer, actualSize);
    case kControlScrollTextBoxContentsTag:
        return GetScrollingTextBoxContents(c, bufferSize, buffer, actualSize);
    default:
        return errDataNotSupported;
    }
}

// Runs the query with a null buffer, so it depends on the tag cases reporting the size before they
// look at the buffer. A new tag must keep that order.
OSStatus GetControlDataSize(ControlRef c, ControlPartCode part, ResTypeTag tag, Size* outSize) {
    if (!outSize)
        return paramErr;
    return GetControlData(c, part, tag, 0, nullptr, outSize);
}

namespace {

// Swaps the icon held by the control. An unsuitable content type or a failed acquire returns
// before the record is touched, so the old icon stays. Text-only content leaves the control with
// no icon.
OSStatus SetIconContent(ControlRef c, const ControlButtonContentInfo& info) {
    IconRef icon = nullptr;
    if (info.contentType == kControlContentIconRef) {
        icon = info.u.iconRef;
        // The new reference is taken before the old one is released; otherwise setting the icon
        // the control already holds could free it in between.
        if (AcquireIconRef(icon) != noErr)
            return paramErr;
    } else if (info.contentType != kControlContentTextOnly) {
        return errDataNotSupported;
    }
    if (c->icon)
        ReleaseIconRef(c->icon);
    c->icon = icon;
    SyncControl(c);
    DrawControlIntoPort(c);
    return noErr;
}

} // namespace

// Stores tagged data in the record, then syncs, and for icons and pictures also draws, where the
// change shows. The user pane and key filter procedures are only stored. The error for a bad size
// differs by tag: some give paramErr, others errDataNotSupported.
OSStatus SetControlData(ControlRef c, ControlPartCode part, ResTypeTag tag, Size size,
                        const void* data) {
    if (!Alive(c))
        return paramErr;
    switch (tag) {
    case kControlTabInfoTag: {
        int index = 0;
        ControlTabInfoRecV1 info{};
        if (c->kind != kControlKindTabs)
            return errDataNotSupported;
        if (!TabIndex(c, part, &index) || !Take(size, data, &info) || info.version != kControlTabInfoVersionOne)
            return paramErr;
        // Fills the gap with empty labels up to the wanted tab. Naming part 3 when one label
        // exists means index 2, so two empty labels are appended and the second is then replaced.
        while (c->tabLabels.size() <= index)
            c->tabLabels.append(QString());
        c->tabLabels[index] = QStringFromCF(info.name);
        SyncControl(c);
        return noErr;
    }
    case kControlUserPaneDrawProcTag:
        return Take(size, data, &c->draw) ? noErr : paramErr;
    case kControlUserPaneBackgroundProcTag:
        return Take(size, data, &c->background) ? noErr : paramErr;
    case kControlEditTextKeyFilterTag:
        return Take(size, data, &c->keyFilter) ? noErr : paramErr;
    case kControlEditTextCFStringTag: {
        CFStringRef s = nullptr;
        if (!IsText(c) || !Take(size, data, &s))
            return errDataNotSupported;
        c->text = QStringFromCF(s);  // a copy: the caller keeps its string
        SyncControl(c);
        return noErr;
    }
    case kControlEditTextTextTag: {
        if (!IsText(c) || (size && !data) || size < 0)
            return errDataNotSupported;
        // The size is a byte count, so the data needs no terminating zero. Size 0 with null data
        // is allowed and empties the text.
        c->text = QString::fromUtf8(static_cast<const char*>(data), size);
        SyncControl(c);
        return noErr;
    }
    case kControlEditTextSelectionTag: {
        ControlEditTextSelectionRec sel;
        if (!IsEdit(c) || !Take(size, data, &sel))
            return errDataNotSupported;
        if (QLineEdit* e = EditOf(c)) {
            int len = e->text().size();
            // The start is held within the text and the end between start and the text's length.
            // In a text of 5 characters, 2 to -1 selects the 3 characters from 2 on, since a
            // negative end means the end of the text; 10 to 20 becomes 5 to 5.
            int start = std::clamp<int>(sel.selStart, 0, len);
            int end = std::clamp<int>(sel.selEnd < 0 ? len : sel.selEnd, start, len);
            e->setSelection(start, end - start);
        }
        return noErr;
    }
    case kControlEditTextLockedTag: {
        Boolean locked;
        if (!Take(size, data, &locked))
            return paramErr;
        c->locked = locked;
        SyncControl(c);
        return noErr;
    }
    case kControlIconContentTag: {
        ControlButtonContentInfo info{};
        if (c->kind != kControlKindIcon || !Take(size, data, &info))
            return errDataNotSupported;
        return SetIconContent(c, info);
    }
    case kControlIconTransformTag:
        if (c->kind != kControlKindIcon || !Take(size, data, &c->iconTransform))
            return errDataNotSupported;
        SyncControl(c);
        DrawControlIntoPort(c);
        return noErr;
    case kControlIconAlignmentTag:
        if (c->kind != kControlKindIcon || !Take(size, data, &c->iconAlignment))
            return errDataNotSupported;
        return noErr;
    case kControlPictureHandleTag:
        // Only the handle is stored, not a copy of the picture data behind it.
        if (!Take(size, data, &c->picture))
            return paramErr;
        SyncControl(c);
        DrawControlIntoPort(c);
        return noErr;
    case kControlPopupButtonMenuRefTag:
        if (c->kind != kControlKindPopupButton || !Take(size, data, &c->menu))
            return errDataNotSupported;
        SyncControl(c);
        return noErr;
    case kControlScrollTextBoxContentsTag:
        return SetScrollingTextBoxContents(c, size, data);
    default:
        return errDataNotSupported;
    }
}

// Applies the style to the widget alone and keeps nothing in the record, so a control without a
// widget reports success with no effect. Starting from the present font keeps whatever the flags
// do not ask to change.
OSStatus SetControlFontStyle(ControlRef c, const ControlFontStyleRec* style) {
    if (!Alive(c) || !style)
        return paramErr;
    if (!c->widget)
        return noErr;
    QFont f = c->widget->font();
    // Flags 0x00FF with font 22 ask for a fixed-width face: monospaced, 12 pixels, plain.
    if ((style->flags & 0x0001) && style->font == 22) {
        f = QFont(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        // The requested size counts only for this face; zero or a negative size gives 12 pixels.
        f.setPixelSize(style->size > 0 ? style->size : 12);
    } else if ((style->flags & 0x0001) && (style->font == -3 || style->font == -5)) {
        // Both font numbers give 11 pixels, and -5 is the bold one. The style's own size is
        // ignored here.
        f.setPixelSize(11);  // small system font
        f.setBold(style->font == -5);
    }
    c->widget->setFont(f);
    if (auto* label = qobject_cast<QLabel*>(c->widget.data())) {
        if (style->flags & 0x0040) {
            Qt::Alignment a = style->just == 1    ? Qt::AlignHCenter
                              : style->just == -1 ? Qt::AlignRight
                                                  : Qt::AlignLeft;
            // setAlignment replaces both directions at once, so vertical centring is given again
            // with the horizontal choice. A justification of 1 centres, -1 aligns right, and other
            // values align left.
            label->setAlignment(a | Qt::AlignVCenter);
        }
    }
    if (auto* edit = qobject_cast<QLineEdit*>(c->widget.data()))
        if (style->flags & 0x0040)
            edit->setAlignment(style->just == 1    ? Qt::AlignHCenter
                               : style->just == -1 ? Qt::AlignRight
                                                   : Qt::AlignLeft);
    return noErr;
}

// Moves the focus within one window. A null control or the no-part code clears it instead, and a
// control of another window is refused. A control without a widget can still hold the focus, in
// the window record alone.
OSStatus SetKeyboardFocus(WindowRef w, ControlRef c, ControlPartCode part) {
    if (!w || w->disposed)
        return paramErr;
    if (part == kControlFocusNoPart || !c)
        return ClearKeyboardFocus(w);
    if (!Alive(c) || c->window != w)
        return paramErr;
    // Recorded before the widget is focused, so code run by Qt's focus change already sees the new
    // holder.
    w->focus = c;
    if (c->widget) {
        c->widget->setFocus(Qt::OtherFocusReason);
        // Focusing an edit text selects all of it, as the validators expect when they reset.
        if (QLineEdit* e = EditOf(c))
            e->selectAll();
    }
    return noErr;
}

OSStatus ClearKeyboardFocus(WindowRef w) {
    if (!w || w->disposed)
        return paramErr;
    // The widget is reached through the focus field, so it must drop the focus before the field is
    // cleared.
    if (w->focus && w->focus->widget)
        w->focus->widget->clearFocus();
    w->focus = nullptr;
    return noErr;
}

// No focus is not an error: out is then null and the result noErr.
OSStatus GetKeyboardFocus(WindowRef w, ControlRef* out) {
    if (!w || w->disposed || !out)
        return paramErr;
    *out = w->focus;
    return noErr;
}

namespace {

// Shared ending of the creation calls: hands over the control and turns a null one into paramErr.
OSStatus Made(ControlRef c, ControlRef* out) {
    if (!out)
        return paramErr;
    *out = c;
    return c ? noErr : paramErr;
}

} // namespace

OSStatus CreateUserPaneControl(WindowRef w, const Rect* b, UInt32, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    return Made(NewControlOfKind(w, kControlKindUserPane, *b), out);
}

OSStatus CreatePushButtonControl(WindowRef w, const Rect* b, CFStringRef title, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindPushButton, *b);
    c->text = QStringFromCF(title);
    SyncControl(c);
    return Made(c, out);
}

OSStatus CreateIconControl(WindowRef w, const Rect* b, const ControlButtonContentInfo* content, Boolean dontTrack,
                           ControlRef* out) {
    if (!w || !b || !content)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindIcon, *b);
    // The control already sits in the window when its content is refused, so it is disposed of and
    // the caller gets the error with out unwritten.
    if (OSStatus err = SetIconContent(c, *content); err != noErr) {
        DisposeControl(c);
        return err;
    }
    // Qt then passes mouse events on to what lies beneath the icon.
    if (dontTrack && c->widget)
        c->widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return Made(c, out);
}

OSStatus CreateSeparatorControl(WindowRef w, const Rect* b, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    return Made(NewControlOfKind(w, kControlKindSeparator, *b), out);
}

OSStatus CreateStaticTextControl(WindowRef w, const Rect* b, CFStringRef text,
                                 const ControlFontStyleRec* style, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindStaticText, *b);
    c->text = QStringFromCF(text);
    SyncControl(c);
    if (style)
        SetControlFontStyle(c, style);
    return Made(c, out);
}

OSStatus CreateEditUnicodeTextControl(WindowRef w, const Rect* b, CFStringRef text, Boolean password,
                                      const ControlFontStyleRec* style, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindEditUnicodeText, *b);
    c->text = QStringFromCF(text);
    // The echo mode is set before the sync, so an initial password is not brought to the widget
    // while it would still show as plain characters.
    if (password)
        if (QLineEdit* e = EditOf(c))
            e->setEchoMode(QLineEdit::Password);
    SyncControl(c);
    if (style)
        SetControlFontStyle(c, style);
    return Made(c, out);
}

OSStatus CreateScrollBarControl(WindowRef w, const Rect* b, SInt32 value, SInt32 minimum,
                                SInt32 maximum, SInt32 viewSize, Boolean, ControlActionUPP action,
                                ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindScrollBar, *b);
    // Both limits are in place before the value is clamped, so 150 in 0..100 starts at 100.
    // Writing the fields directly avoids clamping against a half-set range and needs one sync at
    // the end.
    c->minimum = minimum;
    c->maximum = maximum;
    c->viewSize = viewSize;
    c->value = Clamp(c, value);
    c->action = action;
    SyncControl(c);
    return Made(c, out);
}
