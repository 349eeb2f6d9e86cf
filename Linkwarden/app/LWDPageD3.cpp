// The network settings page (five page identifiers through three header classes) and the
// registration dialog built on it.
#include "Linkwarden/app/LWDPages.h"

#include "Linkwarden/Classes/LWDChecks.h"
#include "Linkwarden/Classes/LWDPageD3State.h"
#include "Linkwarden/Classes/LWDRegistration.h"

namespace {

// A text's position is its item code, the same number as in the menu and in the model, so the
// order must not change.
const char* const kAuthItemKeys[5] = {"Item_Invalid", "Item_WEPOpen", "Item_WEPShare", "Item_TKIP", "Item_AES"};

std::string Text(NSTextField* field) { return field ? field->stringValue()->UTF8String() : std::string(); }

} // namespace

NSObject* PageD3::init() {
    Basepage::init();
    m_step = 2;
    return this;
}

NSObject* PageD3_1::init() {
    PageD3::init();
    m_strHeader = LWDText("HeaderText_D3_");
    return this;
}

NSObject* PageD3_4::init() {
    PageD3::init();
    m_strHeader = LWDText("HeaderText_D3_4");
    return this;
}

NSObject* PageD3_M::init() {
    PageD3::init();
    m_strHeader = LWDText("HeaderText_D3_M");
    return this;
}

// m_netType is filled by loadData, so the name is right only after the page has been loaded. Types
// 2 and 3 come from the detection, 0 and 1 from PageD2, and 4 from the detailed mode.
std::string PageD3::getPageName() {
    switch (m_netType) {
    case 0: m_pageName = "D3-2"; break;
    case 1: m_pageName = "D3-4"; break;
    case 2: m_pageName = "D3-1"; break;
    case 3: m_pageName = "D3-3"; break;
    case 4: m_pageName = "D3-M"; break;
    default: m_pageName = "D3"; break;
    }
    return m_pageName;
}

// Mode 2 means the fields are in the registration dialog, which listens for a notification of its
// own. No field is passed, so there the button is refreshed and the key left alone.
void PageD3::PostUpdate() {
    NSNotificationCenter::defaultCenter()->postNotificationName(
        m_currentWizMode == 2 ? "LWDShoudUpdateButtonModal" : "LWDShoudUpdateButton", nullptr);
}

// Copies the model into the controls in a fixed order: the menus are filled first, then the stored
// items are selected, and the key and its index come last because setItemByAuthEnc would overwrite
// them.
int PageD3::loadData(int) {
    if (!m_dataManager)
        return 0;
    m_dataManager->Get_WizardMode(&m_currentWizMode);
    m_dataManager->Get_NetworkType(&m_netType);
    const std::pair<NSView*, NSTextField*> named[] = {
        {editSSID.get(), lblSSID.get()},       {editNetKey.get(), lblNetKey.get()},
        {editRegName.get(), lblRegName.get()}, {cmbNetAuth.get(), lblAuthEnc.get()},
        {cmbChannel.get(), lblChannel.get()},  {cmbKeyIndex.get(), lblKeyIndex.get()}};
    for (const auto& [control, label] : named)
        LWDNameByLabel(control, label);
    m_channelMax = 14;
    // 14 is set again because the call may have left another value behind, either by failing or by
    // reporting a maximum below 1.
    if (!m_pKTLCtr || !m_pKTLCtr->GetMaxChannel(&m_channelMax) || m_channelMax < 1)
        m_channelMax = 14;
    int item = 0;
    m_dataManager->Get_AutheEnc(&item, nullptr);
    int connection = 0;
    m_dataManager->Get_ConnectionType(&connection, nullptr);
    const LWDPageD3State s = LWDPageD3Controls(m_netType, connection, item, g_bDebugMode);
    editSSID->setEnabled(s.ssidEnabled);
    LWDSetLabelEnabled(lblSSID.get(), s.ssidEnabled);
    if (m_netType == 2 || m_netType == 3) {
        // The key index belongs to the two WEP items, 1 and 2; debug mode shows it for the others
        // as well.
        const bool shown = item == 1 || item == 2 || g_bDebugMode;
        lblKeyIndex->setHidden(!shown);
        cmbKeyIndex->setHidden(!shown);
    }
    cmbNetAuth->setEnabled(s.authEnabled);
    LWDSetLabelEnabled(lblAuthEnc.get(), s.authEnabled);
    if (m_netType == 1 || m_netType == 3 || m_netType == 4) {
        // Auto takes index 0, so each channel's index equals its number: channel 11 is at index
        // 11. Selecting and saving the channel both rely on this.
        std::vector<std::string> channels{LWDText("Item_Auto")};
        for (int c = 1; c <= m_channelMax; ++c)
            channels.push_back(std::to_string(c));
        cmbChannel->removeAllItems();
        cmbChannel->addItemsWithTitles(channels);
    }
    cmbKeyIndex->removeAllItems();
    cmbKeyIndex->addItemsWithTitles(std::vector<std::string>{"1", "2", "3", "4"});
    // Rebuilds the authentication menu, so it has to come before the stored item is selected.
    setItemByNetworkType(connection);
    if (m_currentWizMode == 2) {
        CStringObject name;
        m_dataManager->Get_CameraSettingName(&name);
        editRegName->setStringValue(name.UTF8());
        // Arms RegModal to erase the key loaded from the registration once the network name is
        // edited.
        m_bClearNetworkKey = true;
    }
    CStringObject ssid;
    m_dataManager->Get_SSID(&ssid);
    editSSID->setStringValue(ssid.UTF8());
    if (m_currentWizMode == 1 || m_currentWizMode == 2)
        radioNetType->selectCellWithTag(connection);
    if (m_netType != 0 && m_netType != 2) {
        int channel = 0;
        CStringObject channelText;
        if (m_dataManager->Get_Channel(&channel, &channelText) == 0 && channel >= 0)
            cmbChannel->selectItemAtIndex(channel);
    }
    cmbNetAuth->selectItemAtIndex(item);
    // Set before the call so that setItemByAuthEnc sees no change of item.
    m_iSelectedAuthEnc = item;
    setItemByAuthEnc();
    CStringObject key;
    m_dataManager->Get_NetworkKey(&key);
    editNetKey->setStringValue(key.UTF8());
    // The call to setItemByAuthEnc above put the menu back to its first entry, so the stored index
    // is selected after it.
    int keyIndex = 1;
    m_dataManager->Get_KeyIndex(&keyIndex);
    cmbKeyIndex->selectItemWithTitle(std::to_string(keyIndex));
    return 0;
}

// Rebuilds the authentication menu for the connection and switches the channel menu. The old
// selection is lost, so callers select an item again afterwards.
void PageD3::setItemByNetworkType(int connection) {
    std::vector<std::string> items;
    const LWDPageD3State s = LWDPageD3Controls(m_netType, connection, 0, g_bDebugMode);
    // The menu is the first authItems entries of the table, so a menu index is also the item code;
    // the count must not exceed the table's 5.
    for (int i = 0; i < s.authItems; ++i)
        items.push_back(LWDText(kAuthItemKeys[i]));
    if ((connection == 0 || connection == 1) && m_netType != 0 && m_netType != 2) {
        cmbChannel->setEnabled(s.channelEnabled);
        LWDSetLabelEnabled(lblChannel.get(), s.channelEnabled);
    }
    cmbNetAuth->removeAllItems();
    cmbNetAuth->addItemsWithTitles(items);
}

// Brings the key and key index fields in line with the selected item. The previous item in
// m_iSelectedAuthEnc decides whether the key is dropped: choosing another item empties it, while
// choosing the same one again keeps it, provided the item takes a key.
void PageD3::setItemByAuthEnc() {
    const int item = int(cmbNetAuth->indexOfSelectedItem());
    if (item != m_iSelectedAuthEnc)
        editNetKey->setStringValue("");
    const LWDPageD3State s = LWDPageD3Controls(m_netType, 0, item, g_bDebugMode);
    const bool type2 = !g_bDebugMode && m_netType == 2;
    // On this page the index is hidden first and shown again below only if the item uses it.
    if (type2) {
        lblKeyIndex->setHidden(YES);
        cmbKeyIndex->setHidden(YES);
    }
    if (!s.keyEnabled)
        editNetKey->setStringValue("");
    LWDSetLabelEnabled(lblNetKey.get(), s.keyEnabled);
    editNetKey->setEnabled(s.keyEnabled);
    LWDSetLabelEnabled(lblKeyIndex.get(), s.keyIndexEnabled);
    cmbKeyIndex->setEnabled(s.keyIndexEnabled);
    cmbKeyIndex->selectItemAtIndex(0);
    if (s.keyIndexEnabled && type2) {
        lblKeyIndex->setHidden(NO);
        cmbKeyIndex->setHidden(NO);
    }
    m_iSelectedAuthEnc = item;
    // Comes last because the key's typing rule depends on the item now selected.
    setLimitText();
}

// Each field refuses, while typing, an edit that would not fit the camera's record (too long, a
// character outside printable ASCII); the refusal is whole and heard, never a paste cut short.
// Next still judges the finished entry, which may have come from the camera.
void PageD3::setLimitText() {
    editSSID->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::SSID()).get());
    if (m_currentWizMode == 2)
        editRegName->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::RegName()).get());
    // The WEP items 1 and 2 share one rule for the key, and the WPA items 3 and 4 the other.
    const int item = int(cmbNetAuth->indexOfSelectedItem());
    if (item == 1 || item == 2)
        editNetKey->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::NetworkKeyWEP()).get());
    else if (item == 3 || item == 4)
        editNetKey->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::NetworkKeyWPA()).get());
}

void PageD3::clickedInfrast_NetType(NSObject*) {
    setItemByNetworkType(0);
    // The rebuilt menu has lost its selection. Restoring the remembered item also lets
    // setItemByAuthEnc see no change and keep the typed key.
    cmbNetAuth->selectItemAtIndex(m_iSelectedAuthEnc);
    setItemByAuthEnc();
    PostUpdate();
}

void PageD3::clicekdAdhoc_NetType(NSObject*) {
    setItemByNetworkType(1);
    // An item that is not available in ad hoc mode comes back changed, and the menu then falls to
    // index 0, Item_Invalid. The remembered item moves with it, so the key is emptied only if that
    // item takes none.
    const int item = LWDItemAfterAdhoc(m_iSelectedAuthEnc);
    if (item != m_iSelectedAuthEnc) {
        cmbNetAuth->selectItemAtIndex(0);
        m_iSelectedAuthEnc = 0;
    } else {
        cmbNetAuth->selectItemAtIndex(m_iSelectedAuthEnc);
    }
    setItemByAuthEnc();
    PostUpdate();
}

void PageD3::clickedAuthEncType(NSObject*) {
    // On this page the key index can appear or vanish with the item, and its glossary rectangle
    // with it. The rectangles are therefore removed before the change and built again from what is
    // visible after it.
    const bool retrack = !g_bDebugMode && m_netType == 2;
    if (retrack)
        removeGlossaryRect();
    setItemByAuthEnc();
    if (retrack)
        setGlossaryRect();
    PostUpdate();
}

void PageD3::clickedSetIP(NSObject*) {
    if (!dlgSetIP || !pnl_setIP)
        return;
    // The dialog gets the model before loadData, which reads from it. It writes back to that same
    // model on OK alone, so the modal result needs no check here.
    dlgSetIP->setDM(m_dataManager);
    dlgSetIP->loadData();
    NSApp->runModalForWindow(pnl_setIP.get());
    pnl_setIP->orderOut(nullptr);
}

// Judges the fields as they stand on screen, not the model, so the button follows the typing
// before anything is saved.
bool PageD3::isEnableNextButton() {
    return LWDIsEnableNextButton(m_currentWizMode, Text(editRegName.get()), Text(editSSID.get()),
                                 editNetKey->isEnabled() == YES, Text(editNetKey.get()));
}

// Copies the controls into the model unchecked; saveData does the judging afterwards.
int PageD3::saveDataSub() {
    if (!m_dataManager)
        return 0;
    if (m_currentWizMode == 2)
        m_dataManager->Set_CameraSettingName(CStringObject(Text(editRegName.get())));
    m_dataManager->Set_SSID(CStringObject(Text(editSSID.get())));
    const int item = int(cmbNetAuth->indexOfSelectedItem());
    int authentication = 0, encryption = 0;
    LWDCodesOfItem(item, &authentication, &encryption);
    // The menu reports -1 when nothing is selected, which is stored as item 0.
    m_dataManager->Set_AutheEnc(item < 0 ? 0 : item);
    m_dataManager->Set_Authentication(authentication);
    m_dataManager->Set_Encryption(encryption);
    m_dataManager->Set_NetworkKey(CStringObject(Text(editNetKey.get())));
    // Key indexes count from 1 and menu positions from 0, so position 2 is saved as 3. No
    // selection, -1, gives 0 and is raised to 1.
    m_dataManager->Set_KeyIndex(std::max<int>(1, int(cmbKeyIndex->indexOfSelectedItem()) + 1));
    // The menu position is the channel number itself, with 0 for automatic.
    if (m_netType != 0 && m_netType != 2)
        m_dataManager->Set_Channel(std::max<int>(0, int(cmbChannel->indexOfSelectedItem())));
    // Only the D3-M page lets the person choose the connection type; on the others it was settled
    // earlier and must not be overwritten.
    if (m_netType == 4)
        m_dataManager->Set_ConnectionType(int(radioNetType->selectedCell()->tag()));
    return 0;
}

int PageD3::CheckField(NSTextField* field, const char* itemKey, const LWDFormatterRule& limit, const char* tooLongKey) {
    if (const char* error = LWDCheckEntry(Text(field), limit.maxLength, tooLongKey)) {
        // The too-long message is recognised by its pointer being the very one passed in, not by
        // comparing text. It is shown as it is, while the other messages have the field's name
        // inserted.
        LWDAlert(error == tooLongKey ? LWDText(error) : LWDFormatText(error, LWDText(itemKey)));
        field->selectText(nullptr);
        return -1;
    }
    return 0;
}

int PageD3::checkRegName() {
    return m_currentWizMode == 2
               ? CheckField(editRegName.get(), "ItemName_RegName", LWDFormatterRule::RegName(), "ErrMes_TooLongRegName")
               : 0;
}
int PageD3::checkSSID() { return CheckField(editSSID.get(), "ItemName_SSID", LWDFormatterRule::SSID(), "ErrMes_TooLongSSID"); }

int PageD3::checkNetKey() {
    int item = 0;
    // The item is read from the model, so saveDataSub has to run first. Item 0 uses no key and
    // passes without a check.
    if (m_dataManager)
        m_dataManager->Get_AutheEnc(&item, nullptr);
    if (item < 1 || item > 4)
        return 0;
    const std::string key = Text(editNetKey.get());
    const char* error = LWDCheckNetKey(item, key);
    if (!error)
        return 0;
    // These two messages have a place for the field's name. The others explain one kind of key and
    // are shown below a general introduction.
    if (std::string(error) == "ErrMes_NoEntered" || std::string(error) == "ErrMes_InvalidChar")
        LWDAlert(LWDFormatText(error, LWDText("ItemName_NetKey")));
    else
        LWDAlert(LWDText("ErrMes_InvalidCharNetKey") + "\n\n" + LWDText(error));
    editNetKey->selectText(nullptr);
    return -1;
}

int PageD3::saveData(int direction) {
    // Saved even when going back, so what was typed is there on return; for the same reason a
    // refused entry is already in the model when the checks fail.
    saveDataSub();
    if (direction != 1)
        return 0;
    // Evaluation stops at the first failure, so the person gets one alert at a time.
    if (checkRegName() != 0 || checkSSID() != 0 || checkNetKey() != 0)
        return -1;
    int slot = 0;
    // Records whether the camera has a free place: 0 if so, 1 if not. The index found is not kept.
    // In debug mode, holding chord 1 counts a full camera as having room.
    const bool free = getEmptyPairingIndex(&slot) == 0 || LWDDebugChordHeld(1);
    if (m_dataManager)
        m_dataManager->Set_CameraSettingMode(free ? 0 : 1);
    return 0;
}

std::vector<LWDGlossaryRow> PageD3::getGlossaryInfo() {
    std::vector<LWDGlossaryRow> rows{RowOfControl(lblSSID.get(), "Glossary_SSID"),
                                     RowOfControl(lblAuthEnc.get(), "Glossary_NetAuth"),
                                     RowOfControl(lblNetKey.get(), "Glossary_NetKey")};
    // Called again after the item changes, so the hidden state decides whether the key index gets
    // a row.
    if (cmbKeyIndex && !cmbKeyIndex->isHidden())
        rows.push_back(RowOfControl(lblKeyIndex.get(), "Glossary_KeyIndex"));
    if (m_netType != 0 && m_netType != 2 && lblChannel)
        rows.push_back(RowOfControl(lblChannel.get(), "Glossary_Channel"));
    if (m_netType == 4) {
        rows.push_back(RowOfControl(lblNetType.get(), "Glossary_NetType"));
        rows.push_back(RowOfCell(radioNetType.get(), 0, "Glossary_Infrastructure"));
        rows.push_back(RowOfCell(radioNetType.get(), 1, "Glossary_Adhoc"));
        rows.push_back(RowOfControl(btnIPSetting.get(), "Glossary_IP"));
    }
    // A control that is not on this page gave a row without a view; those are dropped here.
    std::vector<LWDGlossaryRow> present;
    for (auto& r : rows)
        if (r.control)
            present.push_back(r);
    return present;
}

// ---- RegModal ----------------------------------------------------------------------------------

NSObject* RegModal::init() {
    PageD3::init();
    m_strHeader.clear();
    // The null object means that the notification is taken from any sender.
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("updateButtonStatusModal:"),
                                                       "LWDShoudUpdateButtonModal", nullptr);
    return this;
}

void RegModal::dealloc() {
    // Has to happen before the object goes, or the notification center would keep a pointer to it
    // and message it later.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    PageD3::dealloc();
}

void RegModal::updateButtonStatusModal(NSObject* notification) {
    btnModal_OK->setEnabled(isEnableNextButton());
    auto* note = dynamic_cast<NSNotification*>(notification);
    NSObject* field = note ? note->object().get() : nullptr;
    if (field && field == editSSID.get()) {
        const NSInteger item = cmbNetAuth->indexOfSelectedItem();
        // The loaded key belongs to the old network name. The first edit of the name under a WPA
        // item, 3 or 4, erases it, and the flag makes sure this happens once, so a key typed
        // afterwards survives.
        if (m_bClearNetworkKey && (item == 3 || item == 4)) {
            editNetKey->setStringValue("");
            m_bClearNetworkKey = false;
            // The button was judged above with the key still there, so it is judged again now that
            // the field is empty.
            btnModal_OK->setEnabled(isEnableNextButton());
        }
    } else if (field && field == editNetKey.get()) {
        // A key the person has edited is their own, and later changes to the name must leave it.
        m_bClearNetworkKey = false;
    }
}

void RegModal::clickedReg_modal(NSObject*) {
    // saveData(1) stores and checks the entries and has shown its own alert when it fails, so the
    // dialog simply stays open.
    if (saveData(1) != 0 || !m_dataManager)
        return;
    // Only a successful write closes the dialog. Otherwise it stays open with the entries in
    // place, after an alert if the outcome names one.
    const LWDRegWriteOutcome out = LWDRegModalWrite(m_pKTLCtr, m_currentIndex, *m_dataManager);
    if (out.written) {
        NSApp->stopModalWithCode(kLWDModalDone);
        return;
    }
    if (out.alert)
        LWDAlert(LWDText(out.alert));
}

void RegModal::clickedCancel_modal(NSObject*) { NSApp->stopModalWithCode(kLWDModalCancelled); }
