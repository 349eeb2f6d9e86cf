// The page protocol's shared parts (glossary rectangles, the free slot, one registration
// written), the text-only pages, the helpers every page uses, the monitored fields, the address
// dialog and the window delegates.
#include "Linkwarden/app/LWDPages.h"

#include "Linkwarden/Classes/LWDChecks.h"
#include "Linkwarden/Classes/LWDRegistration.h"

#include "hitoolbox/Events.h"

#include <initializer_list>

// ---- helpers ---------------------------------------------------------------------------------

std::string LWDText(const char* key) { return LWDLocalized(key).UTF8(); }

// Replaces the first %@ and no other; a text without one comes back unchanged. The argument is
// inserted as plain text, so a %@ inside it is not expanded.
std::string LWDFormatText(const char* formatKey, const std::string& argument) {
    std::string format = LWDText(formatKey);
    const size_t at = format.find("%@");
    if (at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

void LWDAlert(const std::string& text) { NSRunAlertPanel(text, "", nullptr, nullptr, nullptr); }

// No is the default button and Yes the alternate one, so pressing Return declines. Any result
// other than the alternate counts as no.
bool LWDAskYes(const std::string& question) {
    const std::string no = LWDText("BtnName_No"), yes = LWDText("BtnName_Yes");
    return NSRunAlertPanel(question, "", no.c_str(), yes.c_str(), nullptr) == NSAlertAlternateReturn;
}

namespace {

// Mac virtual key codes of the chords' keys.
enum : UInt8 { kKeyJ = 0x26, kKey1 = 0x12, kKey2 = 0x13, kKey3 = 0x14 };

// GetKeys fills 128 bits, one for each virtual key code, held in four 32-bit words. Code 0x26 is
// 38, so it is found in word 1 at bit 6. One key that is up makes the whole chord false; further
// keys held down do not matter.
bool KeysHeld(std::initializer_list<UInt8> codes) {
    UInt32 keys[4] = {};
    GetKeys(keys);
    for (UInt8 c : codes)
        if (!(keys[c / 32] & (1u << (c % 32))))
            return false;
    return true;
}

} // namespace

bool LWDDebugModeChordHeld() {
    return KeysHeld({vardo::hit::kVirtualOptionKey, vardo::hit::kVirtualCommandKey, kKeyJ});
}

// Answers false outside debug mode, so the page code can ask for a chord without testing the mode
// itself. Chords 1 to 3 are Option, Shift and that digit.
bool LWDDebugChordHeld(int chord) {
    if (!g_bDebugMode || chord < 1 || chord > 3)
        return false;
    const UInt8 digit = chord == 1 ? kKey1 : chord == 2 ? kKey2 : kKey3;
    return KeysHeld({vardo::hit::kVirtualOptionKey, vardo::hit::kVirtualShiftKey, digit});
}

// Whatever state the view was in, it ends read-only and scrolled to its beginning, so a long text
// is not left showing its end.
void LWDSetReadOnlyText(NSTextView* view, const std::string& text) {
    if (!view)
        return;
    view->setEditable(YES);
    view->setString(text);
    view->setEditable(NO);
    view->scrollRangeToVisible(NSMakeRange(0, 0));
}

// Gives assistive technology the visible label as the control's name, both as text and as a link
// to the label. Trailing colons and spaces are dropped: "SSID : " becomes "SSID".
void LWDNameByLabel(NSView* control, NSTextField* label) {
    if (!control || !label)
        return;
    std::string name = label->stringValue()->UTF8String();
    // The empty test comes first because back() on an empty string is undefined; a label of
    // nothing but colons ends as an empty name.
    while (!name.empty() && (name.back() == ':' || name.back() == ' '))
        name.pop_back();
    control->setAccessibilityLabel(name);
    control->setAccessibilityTitleUIElement(label);
}

void LWDSetLabelEnabled(NSTextField* label, bool enabled) {
    if (label)
        label->setTextColor(enabled ? NSColor::controlTextColor() : NSColor::disabledControlTextColor());
}

Ref<LWDFormatter> LWDFormatter::WithRule(const LWDFormatterRule& rule) {
    Ref<LWDFormatter> f = New<LWDFormatter>();
    // The rule is copied into the formatter, so callers may pass a temporary.
    f->fRule = std::make_unique<LWDFormatterRule>(rule);
    return f;
}

// Without a rule or a string every edit is accepted. The two output strings are left alone, so the
// formatter refuses an edit and does not propose a corrected one.
BOOL LWDFormatter::isPartialStringValid(NSString* partial, Ref<NSString>*, Ref<NSString>*) {
    if (!fRule || !partial)
        return YES;
    return fRule->isPartialStringValid(partial->CF()) ? YES : NO;
}

BOOL LWDFormatter::isPartialStringValid(Ref<NSString>* partialStringPtr, NSRange*, NSString* origString, NSRange,
                                        Ref<NSString>*) {
    if (!fRule || !partialStringPtr || !*partialStringPtr)
        return YES;
    // The text before the edit goes along to the rule, or null where there is none.
    return fRule->isPartialStringValid((*partialStringPtr)->CF(), origString ? origString->CF() : nullptr) ? YES : NO;
}

// The whole bounds are painted, not just the part asked for. The colour has to be set first,
// because NSRectFill uses the current one.
void LWDStepBar::drawRect(NSRect) {
    NSColor::colorWithDeviceRed(0.22, 0.25, 0.32, 1.0)->set();
    NSRectFill(bounds());
}

// ---- glossary ----------------------------------------------------------------------------------

void GlossaryView::mouseEntered(NSEvent* event) {
    // The user data is the address of a key string owned by the page's m_trackedKeys. It has to
    // stay alive for as long as the tracking rectangle is registered.
    const auto* key = event ? static_cast<const std::string*>(event->userData()) : nullptr;
    if (key)
        lblGlossary->setStringValue(LWDText(key->c_str()));
}

void GlossaryView::mouseExited(NSEvent*) { lblGlossary->setStringValue(""); }

// ---- Basepage ----------------------------------------------------------------------------------

NSObject* Basepage::init() {
    m_step = 0;
    m_strHeader = LWDText("HeaderText_D_Start");
    m_pageName.clear();
    return this;
}

void Basepage::dealloc() {
    // The tracking rectangles go before the page does, because they carry pointers to strings that
    // the page owns.
    removeGlossaryRect();
    NSObject::dealloc();
}

LWDGlossaryRow Basepage::RowOfControl(NSControl* control, const char* key) {
    LWDGlossaryRow row;
    if (!control)
        return row;
    // A frame is given in the superview's coordinates, so the rectangle has to be tracked there
    // and not on the control. A null control gives a row without a view, which setGlossaryRect
    // passes over.
    row.control = control->superview();
    row.rect = control->frame();
    if (auto* button = dynamic_cast<NSButton*>(control))
        row.title = button->title()->UTF8String();
    else
        row.title = control->stringValue()->UTF8String();
    row.keyString = key;
    return row;
}

LWDGlossaryRow Basepage::RowOfCell(NSMatrix* matrix, NSInteger r, const char* key) {
    LWDGlossaryRow row;
    if (!matrix)
        return row;
    // A cell's frame is in the matrix's own coordinates, so here the matrix itself is the tracked
    // view.
    row.control = Ref<NSView>(matrix);
    row.rect = matrix->cellFrameAtRow(r, 0);
    row.title = matrix->cellAtRow(r, 0)->title()->UTF8String();
    row.keyString = key;
    return row;
}

// Turns the page's glossary rows into tracking rectangles that report to glossaryView. Clearing
// the two lists takes no rectangle off its view, so removeGlossaryRect has to run before the rows
// are set up a second time.
void Basepage::setGlossaryRect() {
    std::vector<LWDGlossaryRow> rows = getGlossaryInfo();
    if (rows.empty())
        return;
    m_trackingRectTags.clear();
    m_trackedKeys.clear();
    for (const LWDGlossaryRow& row : rows) {
        if (!row.control)
            continue;
        // Each key is allocated on its own so that its address holds when the vector grows; the
        // pointer given to the tracking rectangle relies on that.
        m_trackedKeys.push_back(std::make_unique<std::string>(row.keyString));
        const NSTrackingRectTag tag =
            row.control->addTrackingRect(row.rect, glossaryView.get(), m_trackedKeys.back().get(), YES);
        m_trackingRectTags.push_back({row.control, tag});
    }
}

// Rectangles first, strings second: the other way round, a rectangle could still hand out a freed
// key. With nothing registered it does nothing, so dealloc can call it at any time.
void Basepage::removeGlossaryRect() {
    for (const Tracked& t : m_trackingRectTags)
        t.view->removeTrackingRect(t.tag);
    m_trackingRectTags.clear();
    m_trackedKeys.clear();
}

// Returns 0 when the registration was written and -1 otherwise. A refusal arrives as the key of a
// text and is shown here, so the caller needs no message of its own; a missing model fails
// silently.
int Basepage::registerCameraSetting(LWDDataManager* model, int index) {
    if (!model)
        return -1;
    if (const char* alert = LWDRegisterCameraSetting(m_pKTLCtr, *model, index)) {
        LWDAlert(LWDText(alert));
        return -1;
    }
    return 0;
}

int Basepage::getEmptyPairingIndex(int* index) { return LWDGetEmptyPairingIndex(m_pKTLCtr, index); }

NSObject* PageStart::init() {
    Basepage::init();
    m_pageName = "D_Start";
    return this;
}

NSObject* PageD5::init() {
    Basepage::init();
    m_step = 4;
    m_strHeader = LWDText("HeaderText_D5");
    m_pageName = "D5";
    return this;
}

// ---- monitored fields and window delegates -----------------------------------------------------

namespace {
// Tag 501 marks a field of the registration dialog. Its notification carries the field, which
// RegModal uses to see whether the name or the key was edited; other fields announce only that
// something changed.
void PostFieldChange(NSTextField* field) {
    if (field->tag() == 501)
        NSNotificationCenter::defaultCenter()->postNotificationName("LWDShoudUpdateButtonModal", field);
    else
        NSNotificationCenter::defaultCenter()->postNotificationName("LWDShoudUpdateButton", nullptr);
}
} // namespace

void MonitorTextField::textDidChange(NSNotification*) { PostFieldChange(this); }
void MonitorSecureTextField::textDidChange(NSNotification*) { PostFieldChange(this); }

BOOL LWDAppController::windowShouldClose(NSObject*) {
    return LWDAskYes(LWDFormatText("AskMes_Exit", LWDText("TitleName"))) ? YES : NO;
}

// A debug panel left on screen would keep the program running without its wizard, the camera
// connected and Haulier never told that the wizard has ended.
void LWDAppController::windowWillClose(NSNotification*) {
    if (pnlDebug)
        pnlDebug->orderOut(nullptr);
}

// Closing the window by its own button has to end the modal session as well, or runModalForWindow
// would go on without a window. It counts as a cancel.
void LWDdlg::windowWillClose(NSNotification*) { NSApp->stopModalWithCode(kLWDModalCancelled); }

// ---- address dialog ----------------------------------------------------------------------------

// The fields take digits and dots, at most 15; OK judges the form.
void DlgSetIP::setLimitText() {
    editIP->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::IP()).get());
    editSubnetMask->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::IP()).get());
}

void DlgSetIP::loadData() {
    setLimitText();
    LWDNameByLabel(editIP.get(), lblIP.get());
    LWDNameByLabel(editSubnetMask.get(), lblSubnetMask.get());
    if (!m_dataManager)
        return;
    int mode = 0;
    m_dataManager->Get_IPmode(&mode, nullptr);
    radioIPSetting->selectCellWithTag(mode);
    // With mode 0 the fields are blanked and locked, and the stored address is not shown.
    if (mode == 0) {
        setEnableIPItems(false);
        return;
    }
    setEnableIPItems(true);
    uint32_t ip = 0, mask = 0;
    m_dataManager->Get_IPaddress(&ip, nullptr);
    m_dataManager->Get_SubnetMask(&mask, nullptr);
    editIP->setStringValue(LWDAddressText(ip));
    editSubnetMask->setStringValue(LWDAddressText(mask));
}

// Switching off also erases both texts; switching on does not bring them back.
void DlgSetIP::setEnableIPItems(bool on) {
    if (!on) {
        editIP->setStringValue("");
        editSubnetMask->setStringValue("");
    }
    editIP->setEnabled(on);
    editSubnetMask->setEnabled(on);
    LWDSetLabelEnabled(lblIP.get(), on);
    LWDSetLabelEnabled(lblSubnetMask.get(), on);
}

int DlgSetIP::checkIPstring(const std::string& text) { return LWDCheckIPString(text); }
uint32_t DlgSetIP::getLongValueIP(const std::string& text) { return LWDGetLongValueIP(text); }

// Checks run from form to meaning, and the first failure shows its alert, selects the field and
// returns with nothing stored and the dialog still open. The model is written only after all of
// them pass.
void DlgSetIP::clickedOK(NSObject*) {
    const NSInteger mode = radioIPSetting->selectedCell()->tag();
    // These stay 0 unless mode is 1, so choosing the automatic address also overwrites a fixed one
    // stored earlier.
    uint32_t ip = 0, mask = 0;
    if (mode == 1) {
        // A number with a leading zero is refused with the form's own alert: read as decimal
        // here but as octal by other tools, it would leave the person unsure which was meant.
        const std::string ipText = editIP->stringValue()->UTF8String();
        if (checkIPstring(ipText) != 0 || LWDCheckNoLeadingZeros(ipText) != 0) {
            LWDAlert(LWDText("ErrMes_InvalidIP"));
            editIP->selectText(nullptr);
            return;
        }
        const std::string maskText = editSubnetMask->stringValue()->UTF8String();
        if (checkIPstring(maskText) != 0 || LWDCheckNoLeadingZeros(maskText) != 0) {
            LWDAlert(LWDText("ErrMes_InvalidSubnet"));
            editSubnetMask->selectText(nullptr);
            return;
        }
        ip = getLongValueIP(ipText);
        mask = getLongValueIP(maskText);
        // Well-formed is not enough: the camera cannot join a network with a mask that has gaps
        // or with an address that is no single device's.
        if (LWDCheckSubnetMask(mask) != 0) {
            LWDAlert(LWDText("ErrMes_InvalidSubnetMask"));
            editSubnetMask->selectText(nullptr);
            return;
        }
        // Judged after the mask, since which addresses belong to a single device depends on it.
        if (LWDCheckHostAddress(ip, mask) != 0) {
            LWDAlert(LWDText("ErrMes_InvalidIPHost"));
            editIP->selectText(nullptr);
            return;
        }
    }
    if (m_dataManager) {
        m_dataManager->Set_IPmode(int(mode));
        m_dataManager->Set_IPaddress(ip);
        m_dataManager->Set_SubnetMask(mask);
    }
    NSApp->stopModalWithCode(kLWDModalDone);
}

void DlgSetIP::clickedCancel(NSObject*) { NSApp->stopModalWithCode(kLWDModalCancelled); }

