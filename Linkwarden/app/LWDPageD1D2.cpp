// The mode page (easy, detailed, editing the camera's registrations) and the network-type page
// of the easy mode (with or without an access point).
#include "Linkwarden/app/LWDPages.h"

#include "Linkwarden/Classes/WLanObjectControl.h"

NSObject* PageD1::init() {
    Basepage::init();
    m_step = 1;
    m_strHeader = LWDText("HeaderText_D1");
    m_pageName = "D1";
    return this;
}

void PageD1::setEnabledModeRadio(bool on) { radioMode->setEnabled(on); }

int PageD1::loadData(int) {
    if (!m_dataManager)
        return 0;
    // The mode has to be read before setDefaultParam below resets the model. Mode 2, editing, is
    // shown by the checkbox, with the radio buttons locked and resting on the first choice.
    int mode = 0;
    m_dataManager->Get_WizardMode(&mode);
    if (mode == 2) {
        chkEdit->setState(NSOnState);
        radioMode->selectCellWithTag(0);
    } else {
        chkEdit->setState(NSOffState);
        radioMode->selectCellWithTag(mode);
    }
    setEnabledModeRadio(chkEdit->state() == NSOffState);
    // Every visit starts the wizard's data afresh; the controls keep the choice shown.
    m_dataManager->setDefaultParam();
    return 0;
}

void PageD1::clickedCheckboxEdit(NSObject*) { setEnabledModeRadio(chkEdit->state() == NSOffState); }

// The mode is stored in either direction, but the network type is settled only when going forward,
// with direction 1. Mode 0 detects the network, mode 1 takes type 4, and mode 2 leaves the type as
// it is.
int PageD1::saveData(int direction) {
    if (!m_dataManager)
        return 0;
    int mode = 0;
    if (chkEdit->state() == NSOnState) {
        m_dataManager->Set_CameraSettingMode(0);
        mode = 2;
    } else {
        mode = radioMode->selectedCell()->tag() == 1 ? 1 : 0;
    }
    m_dataManager->Set_WizardMode(mode);
    if (direction != 1)
        return 0;
    if (mode == 0) {
        // In debug mode a held chord sets the result directly and skips the detection: 1 gives
        // type 2, 2 gives type 3, and 3 gives -1, as if nothing had been found.
        if (LWDDebugChordHeld(1))
            m_dataManager->Set_NetworkType(2);
        else if (LWDDebugChordHeld(2))
            m_dataManager->Set_NetworkType(3);
        else if (LWDDebugChordHeld(3))
            m_dataManager->Set_NetworkType(-1);
        else
            LWDAutoSettingWirelessNetwork(m_dataManager);
    } else if (mode == 1) {
        // PageD3 shows type 4 as its D3-M page, where the person chooses the connection type too.
        m_dataManager->Set_NetworkType(4);
    }
    return 0;
}

NSObject* PageD2::init() {
    Basepage::init();
    m_step = 2;
    m_strHeader = LWDText("HeaderText_D2");
    m_pageName = "D2";
    return this;
}

int PageD2::loadData(int) {
    // Type 1 selects the second choice; -1 and all other values fall back to the first.
    int type = -1;
    if (m_dataManager)
        m_dataManager->Get_NetworkType(&type);
    radioNetType->selectCellWithTag(type == 1 ? 1 : 0);
    return 0;
}

int PageD2::saveData(int direction) {
    if (!m_dataManager)
        return 0;
    // Network type and connection type get the same 0 or 1 here, so the two agree when PageD3
    // reads them.
    const int v = radioNetType->selectedCell()->tag() != 0 ? 1 : 0;
    m_dataManager->Set_NetworkType(v);
    m_dataManager->Set_ConnectionType(v);
    // Going forward with 1 draws a new network name and key every time, so returning to this page
    // and advancing again replaces the earlier ones. Going back leaves them.
    if (direction == 1)
        LWDSetDefaultForNewSetting(m_dataManager, v);
    return 0;
}

std::vector<LWDGlossaryRow> PageD2::getGlossaryInfo() {
    return {RowOfCell(radioNetType.get(), 0, "Glossary_AccessPoint"), RowOfCell(radioNetType.get(), 1, "Glossary_AccessPoint"),
            RowOfControl(lblMesNoUseAP.get(), "Glossary_Adhoc"), RowOfControl(lblMesUseAP.get(), "Glossary_Infrastructure")};
}
