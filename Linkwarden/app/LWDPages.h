// The wizard's window side: the page protocol and its glossary help, the thirteen pages, the
// registration and address dialogs, the monitored fields, the window delegates and the
// application controller. Each page fills its controls from the shared data model and stores
// them back; what a page decides apart from its controls lives in Classes/ (LWDFlow,
// LWDRegistration, LWDSummary, LWDPageD3State, LWDChecks).
#pragma once

#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/LWDChecks.h"
#include "Linkwarden/Classes/LWDCommon.h"
#include "Linkwarden/Classes/LWDDataManager.h"
#include "Linkwarden/Classes/LWDRegistration.h"

#include "appkit/AppKit.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// ---- helpers the pages share ---------------------------------------------------------------

// A localized text of the program's strings.
std::string LWDText(const char* key);
// The text of a format key whose one "%@" receives `argument`.
std::string LWDFormatText(const char* formatKey, const std::string& argument);
// An alert panel titled `text`, with an empty message and only the default button.
void LWDAlert(const std::string& text);
// Gives a control the name of the label the person reads beside it (without its colon), and the
// label as its title, so a screen reader says what the field or pop-up is for (a pop-up's own
// name is the item it shows). Either may be missing from a page's layout.
void LWDNameByLabel(NSView* control, NSTextField* label);
// An alert with "BtnName_No" as default and "BtnName_Yes" as alternate button: true for Yes.
bool LWDAskYes(const std::string& question);
// With debug mode on, whether debug chord 1, 2 or 3 (Option+Shift+1/2/3) is held now.
bool LWDDebugChordHeld(int chord);
// Whether Option+Command+J is held now (debug mode at launch).
bool LWDDebugModeChordHeld();
// A read-only text view's whole text replaced, scrolled to its start.
void LWDSetReadOnlyText(NSTextView* view, const std::string& text);
// A caption in the normal or the greyed text colour.
void LWDSetLabelEnabled(NSTextField* label, bool enabled);

// A formatter following one of the wizard's rules (LWDChecks).
class LWDFormatter : public NSFormatter {
public:
    static Ref<LWDFormatter> WithRule(const LWDFormatterRule& rule);
    BOOL isPartialStringValid(NSString* partial, Ref<NSString>* newString, Ref<NSString>* error) override;
    // An edit is judged against the text it changes (LWDFormatterRule).
    BOOL isPartialStringValid(Ref<NSString>* partialStringPtr, NSRange* proposedSelRangePtr, NSString* origString,
                              NSRange origSelRange, Ref<NSString>* error) override;
    int maxLength() const { return fRule ? fRule->maxLength : 0; }
    const char* className() const override { return "LWDFormatter"; }

private:
    std::unique_ptr<LWDFormatterRule> fRule;
};

// ---- glossary ------------------------------------------------------------------------------

// Owner of every page's tracking rectangles: shows the explanation of the control under the
// pointer in its label.
class GlossaryView : public NSObject, public NSTrackingOwner {
public:
    Ref<NSTextField> lblGlossary;
    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;
    const char* className() const override { return "GlossaryView"; }
};

// One control with an explanation: the view that receives the rectangle, the control's title,
// the rectangle in that view's coordinates and the explanation's key.
struct LWDGlossaryRow {
    Ref<NSView> control;
    std::string title;
    NSRect rect;
    std::string keyString;
};

// ---- the page protocol ---------------------------------------------------------------------

class Basepage : public NSObject {
public:
    Ref<GlossaryView> glossaryView;

    NSObject* init() override;
    void dealloc() override;
    void setDM(LWDDataManager* model) { m_dataManager = model; }
    void setKTLUtil(KTLUtilsWL* glue) { m_pKTLCtr = glue; }
    virtual int getStep() { return m_step; }
    virtual std::string getHeaderText() { return m_strHeader; }
    virtual std::string getPageName() { return m_pageName; }
    virtual int loadData(int direction) { return 0; }
    virtual int saveData(int direction) { return 0; }
    // Go to start, previous, next.
    virtual std::array<bool, 3> getButtonStatus() { return {false, false, true}; }
    virtual std::vector<LWDGlossaryRow> getGlossaryInfo() { return {}; }
    void setGlossaryRect();
    void removeGlossaryRect();
    // 0 written; -1 refused (after its alert).
    int registerCameraSetting(LWDDataManager* model, int index);
    // 0 and the first free slot after slot 0; -1 (slot untouched) when none or no glue.
    int getEmptyPairingIndex(int* index);
    const char* className() const override { return "Basepage"; }

protected:
    // A glossary row for a label or button: its frame in its superview, and its text.
    static LWDGlossaryRow RowOfControl(NSControl* control, const char* key);
    // A glossary row for a matrix cell.
    static LWDGlossaryRow RowOfCell(NSMatrix* matrix, NSInteger row, const char* key);

    int m_step = 0;
    std::string m_strHeader;
    LWDDataManager* m_dataManager = nullptr;
    std::string m_pageName;
    LWDCommon m_lwdCommon;
    KTLUtilsWL* m_pKTLCtr = nullptr;

private:
    struct Tracked {
        Ref<NSView> view;
        NSTrackingRectTag tag;
    };
    std::vector<Tracked> m_trackingRectTags;
    // The explanation keys the rectangles carry as user data; kept while they are tracked.
    std::vector<std::unique_ptr<std::string>> m_trackedKeys;
};

class PageStart : public Basepage {
public:
    NSObject* init() override;
    const char* className() const override { return "PageStart"; }
};

class PageD5 : public Basepage {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD5"; }
};

// ---- mode and network-type pages -------------------------------------------------------------

class PageD1 : public Basepage {
public:
    Ref<NSButton> chkEdit;
    Ref<NSMatrix> radioMode;
    Ref<NSTextField> lblDescriptionEasy, lblDescriptionDetail;

    NSObject* init() override;
    int loadData(int direction) override;
    int saveData(int direction) override;
    std::array<bool, 3> getButtonStatus() override { return {true, true, true}; }
    void clickedCheckboxEdit(NSObject* sender);
    void setEnabledModeRadio(bool on);
    const char* className() const override { return "PageD1"; }
};

class PageD2 : public Basepage {
public:
    Ref<NSMatrix> radioNetType;
    Ref<NSTextField> lblMesNoUseAP, lblMesUseAP;
    Ref<NSButton> radioUseAP, radioNoUseAP;

    NSObject* init() override;
    int loadData(int direction) override;
    int saveData(int direction) override;
    std::array<bool, 3> getButtonStatus() override { return {true, true, true}; }
    std::vector<LWDGlossaryRow> getGlossaryInfo() override;
    const char* className() const override { return "PageD2"; }
};

// ---- address dialog ------------------------------------------------------------------------

class DlgSetIP : public NSObject {
public:
    Ref<NSTextField> editIP, editSubnetMask, lblIP, lblSubnetMask;
    Ref<NSMatrix> radioIPSetting;

    void setDM(LWDDataManager* model) { m_dataManager = model; }
    void loadData();
    void setLimitText();
    void setEnableIPItems(bool on);
    void clickedRadio_Auto(NSObject* sender) { setEnableIPItems(false); }
    void clickedRadio_Manual(NSObject* sender) { setEnableIPItems(true); }
    void clickedOK(NSObject* sender);
    void clickedCancel(NSObject* sender);
    static int checkIPstring(const std::string& text);
    static uint32_t getLongValueIP(const std::string& text);
    const char* className() const override { return "DlgSetIP"; }

private:
    LWDDataManager* m_dataManager = nullptr;
};

// ---- network settings page -----------------------------------------------------------------

class PageD3 : public Basepage {
public:
    Ref<NSPopUpButton> cmbChannel, cmbKeyIndex, cmbNetAuth;
    Ref<NSTextField> editNetKey, editRegName, editSSID;
    Ref<NSMatrix> radioNetType;
    Ref<NSTextField> lblSSID, lblAuthEnc, lblNetKey, lblKeyIndex, lblChannel, lblNetType;
    Ref<NSTextField> lblRegName;  // the registration dialog's caption of editRegName
    Ref<NSButton> btnIPSetting;
    Ref<NSPanel> pnl_setIP;
    Ref<DlgSetIP> dlgSetIP;
    Ref<NSButton> radioInfrastructure_NetType, radioAdhoc_NetType;

    NSObject* init() override;
    int loadData(int direction) override;
    int saveData(int direction) override;
    std::array<bool, 3> getButtonStatus() override { return {true, true, isEnableNextButton()}; }
    std::vector<LWDGlossaryRow> getGlossaryInfo() override;
    std::string getPageName() override;

    void clickedInfrast_NetType(NSObject* sender);
    void clicekdAdhoc_NetType(NSObject* sender);
    void clickedAuthEncType(NSObject* sender);
    void clickedSetIP(NSObject* sender);

    void setItemByNetworkType(int connectionType);
    void setItemByAuthEnc();
    void setLimitText();
    int saveDataSub();
    int checkRegName();
    int checkSSID();
    int checkNetKey();
    bool isEnableNextButton();
    const char* className() const override { return "PageD3"; }

protected:
    // The update notification after a change of network type or security item.
    void PostUpdate();
    // A finished entry's check: its alert and the field's text selected on failure.
    // The finished entry's check (an alert and the text selected when it fails); an entry longer
    // than the limit's length is refused with `tooLongKey`.
    int CheckField(NSTextField* field, const char* itemKey, const LWDFormatterRule& limit, const char* tooLongKey);

    int m_currentWizMode = 0;
    int m_channelMax = 14;
    int m_iSelectedAuthEnc = 0;
    int m_netType = -1;
    bool m_bClearNetworkKey = false;
};

class PageD3_1 : public PageD3 {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD3_1"; }
};
class PageD3_4 : public PageD3 {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD3_4"; }
};
class PageD3_M : public PageD3 {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD3_M"; }
};

// The registration dialog: the manual settings page with a registration name, writing
// straight into the camera's slot.
class RegModal : public PageD3 {
public:
    Ref<NSButton> btnModal_OK;

    NSObject* init() override;
    void dealloc() override;
    void setCurrentIndex(int index) { m_currentIndex = index; }
    void updateButtonStatusModal(NSObject* notification);
    void clickedReg_modal(NSObject* sender);
    void clickedCancel_modal(NSObject* sender);
    const char* className() const override { return "RegModal"; }

private:
    int m_currentIndex = -1;
};

// ---- registered-settings pages -------------------------------------------------------------

class PageD4_2 : public Basepage, public NSTableViewDataSource, public NSTableViewDelegate {
public:
    Ref<NSButton> btnDelete, btnEdit;
    Ref<NSTextField> lblCameraAdd, lblMessage;
    Ref<NSTableView> tblvRegContents;
    Ref<NSPanel> pnl_regModal;
    Ref<RegModal> regModal;

    NSObject* init() override;
    int loadData(int direction) override;
    std::array<bool, 3> getButtonStatus() override;
    std::string getPageName() override;
    void clickedDelete(NSObject* sender);
    void clickedEdit(NSObject* sender) { showModalDlg(); }
    void doubleaction(NSObject* sender);
    NSInteger numberOfRowsInTableView(NSTableView* table) override;
    Ref<NSObject> tableView(NSTableView* table, NSTableColumn* column, NSInteger row) override;
    void tableView(NSTableView* table, NSCell* cell, NSTableColumn* column, NSInteger row) override;
    void tableViewSelectionDidChange(NSNotification* notification) override;
    void setTabledata();
    void showModalDlg();
    bool isEnableEdit();
    bool isEnableDelete();
    const char* className() const override { return "PageD4_2"; }

protected:
    int m_currentWizMode = 0;
    bool m_bModified = false;
    bool m_bDeleted = false;
    int m_editIndex = -1;
    int m_regMax = 0;
    std::vector<LWDRegRow> m_tableData;
    bool m_bNextEnable = false;
};

class PageD4_2_1_0 : public PageD4_2 {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD4_2_1_0"; }
};
class PageD4_2_2 : public PageD4_2 {
public:
    NSObject* init() override;
    const char* className() const override { return "PageD4_2_2"; }
};

// ---- confirmation and summary pages ----------------------------------------------------------

class PageD4_2_1 : public Basepage {
public:
    Ref<NSTextField> editRegName;
    Ref<NSTextView> txtvRegContents;
    Ref<NSTextField> lblRegName;

    NSObject* init() override;
    int loadData(int direction) override;
    int saveData(int direction) override;
    std::array<bool, 3> getButtonStatus() override;
    std::vector<LWDGlossaryRow> getGlossaryInfo() override;
    void setItems();
    void setLimitText();
    int checkRegName();
    int addCameraSetting(LWDDataManager* model);
    std::string createRegName();
    const char* className() const override { return "PageD4_2_1"; }
};

class PageD4_3 : public Basepage {
public:
    Ref<NSButton> chkChangeWith;
    Ref<NSTextView> txtvRegContents;
    Ref<NSPanel> pnl_regAlert;
    Ref<NSTextView> txtvRegContentsPopup;

    NSObject* init() override;
    int loadData(int direction) override;
    int saveData(int direction) override;
    std::array<bool, 3> getButtonStatus() override { return {false, false, true}; }
    std::string getPageName() override;
    void clickedPrint(NSObject* sender);
    void clickedOK_alert(NSObject* sender);
    void setItems();
    std::string getContentsString(bool forComputer);
    const char* className() const override { return "PageD4_3"; }
};

// The text view printed from the summary page; its job is named after the program.
class LWDTextView : public NSTextView {
public:
    Ref<NSString> printJobTitle() override;
    const char* className() const override { return "LWDTextView"; }
};

// ---- fields and window delegates -------------------------------------------------------------

// Fields that announce every accepted edit: tag 501 (the registration dialog's fields) posts
// "LWDShoudUpdateButtonModal" with the field, any other "LWDShoudUpdateButton".
class MonitorTextField : public NSTextField {
public:
    void textDidChange(NSNotification* notification) override;
    const char* className() const override { return "MonitorTextField"; }
};
class MonitorSecureTextField : public NSSecureTextField {
public:
    void textDidChange(NSNotification* notification) override;
    const char* className() const override { return "MonitorSecureTextField"; }
};

// The wizard window's delegate: asks before the window closes, and takes the debug panel away
// with it, so that the program ends with its wizard in debug mode too.
class LWDAppController : public NSObject, public NSWindowDelegate {
public:
    Ref<NSPanel> pnlDebug;

    BOOL windowShouldClose(NSObject* sender) override;
    void windowWillClose(NSNotification* notification) override;
    const char* className() const override { return "LWDAppController"; }
};

// The modal panels' delegate: closing one is a cancel.
class LWDdlg : public NSObject, public NSWindowDelegate {
public:
    void windowWillClose(NSNotification* notification) override;
    const char* className() const override { return "LWDdlg"; }
};

// The dark strip behind the step indicator, on which the step labels show white or orange.
class LWDStepBar : public NSView {
public:
    void drawRect(NSRect rect) override;
    const char* className() const override { return "LWDStepBar"; }
};

// Modal results of the dialogs.
inline constexpr NSInteger kLWDModalCancelled = 100;
inline constexpr NSInteger kLWDModalDone = 101;
