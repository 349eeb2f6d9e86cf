// The registered-settings pages (deleting one registration when the camera has no free slot,
// editing registrations in the edit mode), the confirmation page that writes the new
// registration and the summary page that shows and prints it.
#include "Linkwarden/app/LWDPages.h"

#include "Linkwarden/Classes/LWDRegistration.h"
#include "Linkwarden/Classes/LWDSummary.h"

#include "appkit/NSCalendarDate.h"

// ---- PageD4_2 ------------------------------------------------------------------------------------

NSObject* PageD4_2::init() {
    Basepage::init();
    m_bModified = false;
    m_bDeleted = false;
    m_bNextEnable = false;
    m_step = 3;
    return this;
}

NSObject* PageD4_2_1_0::init() {
    PageD4_2::init();
    m_strHeader = LWDText("HeaderText_D4_2_1_0");
    return this;
}

NSObject* PageD4_2_2::init() {
    PageD4_2::init();
    m_strHeader = LWDText("HeaderText_D4_2_2");
    return this;
}

// The name is worked out on each call from the wizard mode that loadData read. Mode 2 gives
// "D4-2-2"; every other value, including the initial 0 before loadData has run, gives "D4-2-1-0".
std::string PageD4_2::getPageName() {
    m_pageName = m_currentWizMode == 2 ? "D4-2-2" : "D4-2-1-0";
    return m_pageName;
}

// Rebuilds the cached rows that the table's data source methods read, so a caller must follow it
// with reloadData. A row's position is also the camera slot number passed on for deleting and
// editing, so rows must not be sorted or filtered here. Outside mode 2 the Next flag is left
// alone: there only a deletion opens Next.
void PageD4_2::setTabledata() {
    bool nextEnable = false;
    m_tableData = LWDRegistrationRows(m_pKTLCtr, &nextEnable);
    m_regMax = int(m_tableData.size());
    if (m_currentWizMode == 2)
        m_bNextEnable = nextEnable;
}

int PageD4_2::loadData(int) {
    tblvRegContents->setTarget(this);
    tblvRegContents->setDoubleAction(sel_registerName("doubleaction:"));
    if (m_dataManager)
        m_dataManager->Get_WizardMode(&m_currentWizMode);
    if (m_currentWizMode == 2) {
        uint8_t mac[6];
        if (m_pKTLCtr && m_pKTLCtr->GetMACAddress(mac))
            lblCameraAdd->setStringValue(m_lwdCommon.MACAddress2String(mac).UTF8());
    }
    // Cleared before setTabledata, which sets it again only in mode 2. The mode must already be
    // read by then.
    m_bNextEnable = false;
    setTabledata();
    tblvRegContents->reloadData();
    // Row 0 can be neither edited nor deleted, so the selection starts on the row after it. NO
    // replaces the selection instead of extending it.
    tblvRegContents->selectRow(1, NO);
    tblvRegContents->tile();
    return 0;
}

// Once the camera has been changed, both ways back close and only Next stays open. Before that,
// Next depends on what setTabledata found.
std::array<bool, 3> PageD4_2::getButtonStatus() {
    if (!m_bModified && !m_bDeleted)
        return {true, true, m_bNextEnable};
    return {false, false, true};
}

NSInteger PageD4_2::numberOfRowsInTableView(NSTableView*) { return NSInteger(m_tableData.size()); }

Ref<NSObject> PageD4_2::tableView(NSTableView*, NSTableColumn* column, NSInteger row) {
    if (!column || row < 0 || size_t(row) >= m_tableData.size())
        return nullptr;
    const LWDRegRow& r = m_tableData[size_t(row)];
    const std::string& id = column->identifier();
    if (id == "RegName")
        return NSString::stringWithString(r.regName);
    if (id == "SSID")
        return NSString::stringWithString(r.ssid);
    if (id == "ConnectTo")
        return NSString::stringWithString(r.connectTo);
    return nullptr;
}

// Greys row 0, matching the index tests in clickedDelete and showModalDlg that refuse slot 0.
void PageD4_2::tableView(NSTableView*, NSCell* cell, NSTableColumn*, NSInteger row) {
    if (cell)
        cell->setTextColor(row == 0 ? NSColor::disabledControlTextColor() : NSColor::controlTextColor());
}

void PageD4_2::tableViewSelectionDidChange(NSNotification*) {
    // selectedRow is -1 when nothing is selected, so a later test for an index above 0 rules out
    // both no selection and row 0.
    m_editIndex = int(tblvRegContents->selectedRow());
    if (m_currentWizMode == 2)
        btnEdit->setEnabled(isEnableEdit());
    else
        btnDelete->setEnabled(isEnableDelete());
}

bool PageD4_2::isEnableEdit() { return LWDIsEnableEdit(m_pKTLCtr, m_editIndex, m_bModified); }
bool PageD4_2::isEnableDelete() { return LWDIsEnableDelete(m_pKTLCtr, m_editIndex, m_bDeleted); }

void PageD4_2::clickedDelete(NSObject*) {
    if (m_bDeleted || m_editIndex <= 0)
        return;
    if (!LWDAskYes(LWDText("AskMes_Del")))
        return;
    // The flag and the button change only after the camera has accepted the deletion, so a failure
    // leaves the page as it was and the person can try again.
    if (!m_pKTLCtr || !m_pKTLCtr->DeleteWirelessSetting(m_editIndex)) {
        LWDAlert(LWDText("ErrMes_FailedDelFromCamera"));
        return;
    }
    btnDelete->setEnabled(NO);
    m_bDeleted = true;
    setTabledata();
    tblvRegContents->reloadData();
    // Posted last, so that a receiver asking getButtonStatus already sees m_bDeleted set.
    NSNotificationCenter::defaultCenter()->postNotificationName("LWDShoudUpdateButton", nullptr);
}

void PageD4_2::doubleaction(NSObject*) {
    // A double-click on a column header reports clickedRow as -1, which differs from a selected
    // row and is ignored.
    if (m_currentWizMode != 2 || tblvRegContents->clickedRow() != tblvRegContents->selectedRow())
        return;
    // The alert is kept for a slot that should be editable but is not. Row 0, or a second edit
    // after a successful one, passes on to showModalDlg, which returns silently unless the debug
    // chord is held.
    if (!isEnableEdit() && m_editIndex != 0 && !m_bModified) {
        LWDAlert(LWDText("ErrMes_FailedGetFromCamera"));
        return;
    }
    showModalDlg();
}

void PageD4_2::showModalDlg() {
    if (!((!m_bModified && m_editIndex > 0) || LWDDebugChordHeld(1)))
        return;
    if (!regModal || !pnl_regModal)
        return;
    // The dialog works on this local model, filled from the chosen slot, so the wizard's shared
    // model stays untouched.
    LWDDataManager model;
    bool registered = false;
    if (!m_pKTLCtr || !m_pKTLCtr->GetWirelessSetting(m_editIndex, &model, &registered)) {
        LWDAlert(LWDText("ErrMes_FailedGetFromCamera"));
        return;
    }
    model.Set_WizardMode(2);
    model.Set_NetworkType(4);
    regModal->setDM(&model);
    regModal->setKTLUtil(m_pKTLCtr);
    regModal->loadData(1);
    NSNotificationCenter::defaultCenter()->postNotificationName("LWDShoudUpdateButtonModal", nullptr);
    regModal->setCurrentIndex(m_editIndex);
    const NSInteger result = NSApp->runModalForWindow(pnl_regModal.get());
    // Ending the modal session does not hide the panel, so it is taken off the screen here.
    pnl_regModal->orderOut(nullptr);
    // The dialog outlives this call but the local model does not, so its pointer is cleared before
    // returning.
    regModal->setDM(nullptr);
    // Any result other than kLWDModalCancelled counts as a change, and the rows are then read
    // again.
    if (result != kLWDModalCancelled) {
        btnEdit->setEnabled(NO);
        m_bModified = true;
        setTabledata();
        tblvRegContents->reloadData();
        NSNotificationCenter::defaultCenter()->postNotificationName("LWDShoudUpdateButton", nullptr);
    }
}

// ---- PageD4_2_1 ----------------------------------------------------------------------------------

NSObject* PageD4_2_1::init() {
    Basepage::init();
    m_step = 3;
    m_strHeader = LWDText("HeaderText_D4_2_1");
    m_pageName = "D4-2-1";
    return this;
}

void PageD4_2_1::setItems() {
    if (m_dataManager)
        LWDSetReadOnlyText(txtvRegContents.get(), LWDSettingsLines(*m_dataManager) + LWDCameraAddressLines(*m_dataManager));
    setLimitText();
}

// Ten printable ASCII characters while typing; Next judges the finished name (checkRegName).
void PageD4_2_1::setLimitText() { editRegName->setFormatter(LWDFormatter::WithRule(LWDFormatterRule::RegName()).get()); }

std::string PageD4_2_1::createRegName() { return LWDProposedRegName(m_pKTLCtr); }

int PageD4_2_1::loadData(int direction) {
    setItems();
    LWDNameByLabel(editRegName.get(), lblRegName.get());
    CStringObject name;
    if (m_dataManager)
        m_dataManager->Get_CameraSettingName(&name);
    std::string text = name.UTF8();
    // A name is proposed only when the page is entered forwards with none stored. A stored name is
    // always kept, and entering backwards leaves an empty one empty.
    if (direction == 1 && text.empty())
        text = createRegName();
    editRegName->setStringValue(text);
    return 0;
}

std::array<bool, 3> PageD4_2_1::getButtonStatus() {
    int settingMode = 0;
    if (m_dataManager)
        m_dataManager->Get_CameraSettingMode(&settingMode);
    // Setting mode 1 closes both ways back; without a model the mode stays 0 and they remain open.
    const bool back = settingMode != 1;
    return {back, back, !editRegName->stringValue()->UTF8String().empty()};
}

std::vector<LWDGlossaryRow> PageD4_2_1::getGlossaryInfo() { return {RowOfControl(lblRegName.get(), "Glossary_RegName")}; }

int PageD4_2_1::checkRegName() {
    const char* tooLong = "ErrMes_TooLongRegName";
    if (const char* error = LWDCheckEntry(editRegName->stringValue()->UTF8String(), LWDFormatterRule::RegName().maxLength, tooLong)) {
        // This compares addresses, not characters: it holds only when the very pointer passed in
        // comes back. That text is shown as it is, while any other key is a format that takes the
        // item's name.
        LWDAlert(error == tooLong ? LWDText(error) : LWDFormatText(error, LWDText("ItemName_RegName")));
        editRegName->selectText(nullptr);
        return -1;
    }
    return 0;
}

int PageD4_2_1::addCameraSetting(LWDDataManager* model) {
    if (!model)
        return -1;
    int slot = 0;
    // The slot is valid only when the search returns 0, so a failure must end here and not fall
    // through to registering in slot 0.
    if (getEmptyPairingIndex(&slot) != 0)
        return -1;
    return registerCameraSetting(model, slot);
}

int PageD4_2_1::saveData(int direction) {
    // Stored in both directions and before the check, so an unfinished name survives going back,
    // and the model already holds the name when it is registered.
    if (m_dataManager)
        m_dataManager->Set_CameraSettingName(CStringObject(editRegName->stringValue()->UTF8String()));
    if (direction != 1)
        return 0;
    if (checkRegName() != 0)
        return -1;
    // In debug mode the held chord reports success without writing to the camera.
    if (g_bDebugMode && LWDDebugChordHeld(1))
        return 0;
    return addCameraSetting(m_dataManager);
}

// ---- PageD4_3 ------------------------------------------------------------------------------------

NSObject* PageD4_3::init() {
    Basepage::init();
    m_step = 3;
    m_strHeader = LWDText("HeaderText_D4_3_");
    return this;
}

std::string PageD4_3::getPageName() {
    // Stays -1 without a model, which gives the plain "D4-3"; 0 gives "D4-3-1" and 1 gives
    // "D4-3-2".
    int connection = -1;
    if (m_dataManager)
        m_dataManager->Get_ConnectionType(&connection, nullptr);
    m_pageName = connection == 0 ? "D4-3-1" : connection == 1 ? "D4-3-2" : "D4-3";
    return m_pageName;
}

std::string PageD4_3::getContentsString(bool forComputer) {
    if (!m_dataManager)
        return {};
    uint8_t mac[6];
    const bool haveMac = !forComputer && m_pKTLCtr && m_pKTLCtr->GetMACAddress(mac);
    // The buffer is filled only if GetMACAddress succeeded, so a null pointer stands for no
    // address. The computer's text never asks for it.
    return LWDContentsString(*m_dataManager, forComputer, haveMac ? mac : nullptr);
}

void PageD4_3::setItems() {
    LWDSetReadOnlyText(txtvRegContents.get(), getContentsString(false));
    chkChangeWith->setHidden(YES);
}

int PageD4_3::loadData(int) {
    setItems();
    return 0;
}

int PageD4_3::saveData(int) {
    int type = -1;
    if (m_dataManager)
        m_dataManager->Get_NetworkType(&type);
    // Every path returns 0, so the panel informs but cannot hold the person on this page.
    if (!LWDShowComputerPanel(type, g_bDebugMode) || !pnl_regAlert)
        return 0;
    LWDSetReadOnlyText(txtvRegContentsPopup.get(), getContentsString(true));
    NSApp->runModalForWindow(pnl_regAlert.get());
    pnl_regAlert->orderOut(nullptr);
    return 0;
}

// Ends the modal session that saveData is waiting in; the code itself is not examined there.
void PageD4_3::clickedOK_alert(NSObject*) { NSApp->stopModalWithCode(kLWDModalDone); }

void PageD4_3::clickedPrint(NSObject*) {
    if (!m_dataManager)
        return;
    // A view made only for printing and never placed in a window; adopt takes over the reference
    // that new created.
    Ref<LWDTextView> view = Ref<LWDTextView>::adopt(new LWDTextView);
    view->initWithFrame(NSMakeRect(0, 0, 400, 500));
    view->setFont(NSFont::systemFontOfSize(10));
    view->setEditable(YES);
    // Two-digit year and 24-hour clock: 9 March 2024 at 14:05 prints as "24/03/09 14:05".
    const std::string date = NSCalendarDate::calendarDate()->descriptionWithCalendarFormat("%y/%m/%d %H:%M")->UTF8String();
    uint8_t mac[6];
    const bool haveMac = m_pKTLCtr && m_pKTLCtr->GetMACAddress(mac);
    view->setString(LWDPrintText(*m_dataManager, haveMac ? mac : nullptr, date));
    Ref<NSPrintInfo> info = NSPrintInfo::sharedPrintInfo();
    info->setHorizontallyCentered(NO);
    info->setVerticallyCentered(NO);
    Ref<NSPrintOperation> op = NSPrintOperation::printOperationWithView(view.get(), info.get());
    op->setShowPanels(YES);
    op->runOperation();
}

// Names the print job, since this view has no window whose title could serve.
Ref<NSString> LWDTextView::printJobTitle() { return NSString::stringWithString(LWDText("AppName")); }
