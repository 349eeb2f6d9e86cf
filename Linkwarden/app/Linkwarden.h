// The application controller: the wizard window and its pages, the page history, the data model
// and the camera glue; the launch event, the start-up checks, the buttons, the camera events and
// the quit sequence that tells Haulier the wizard has ended.
#pragma once

#include "Linkwarden/Classes/LWDFlow.h"
#include "Linkwarden/app/LWDPages.h"

#include <map>
#include <memory>
#include <string>

class Linkwarden : public NSObject, public NSApplicationDelegate, public NSMenuValidation {
public:
    Ref<NSButton> btnGoStart, btnNext, btnPrev;
    Ref<NSTextField> lblHeader;
    Ref<NSTextField> lblStep1, lblStep2, lblStep3, lblStep4;
    Ref<NSTextField> lblStep1Process, lblStep2Process, lblStep3Process, lblStep4Process;
    Ref<Basepage> pageD1, pageD2, pageD3_1, pageD3_2, pageD3_3, pageD3_4, pageD3_M, pageD4_2_1_0, pageD4_2_2,
        pageD4_2_1, pageD4_3, pageD5, pageStart;
    Ref<NSTabView> tabPages;
    Ref<NSPanel> pnlDebug;
    Ref<NSTextView> txtvDebug;
    Ref<NSWindow> dlgMain;

    NSObject* init() override;
    void dealloc() override;
    void awakeFromNib() override;

    void clickedGoStart(NSObject* sender);
    void clickedNext(NSObject* sender);
    void clickedPrev(NSObject* sender);
    void selectQuitMenu(NSObject* sender);
    void clickedClose_Debug(NSObject* sender);
    BOOL validateMenuItem(NSMenuItem* item) override;
    void updateButtonStatus(NSObject* notification);

    void changePage(const std::string& pageId, int button);
    std::string getNextID();
    std::string getPrevID();
    void setStepColor();
    void setButtonEnable();
    void setNextBtnName();
    void setDebugInfoDlg();
    void showDebugInfoDlg();
    static bool MyLoadPrivateFrameworkBundle(const std::string& path, CFBundleRef* out);

    void applicationDidFinishLaunching(NSNotification* notification) override;
    void applicationWillTerminate(NSNotification* notification) override;
    BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override { return YES; }

    static void EvnetCallBackFunc(KTL_CALLBACK_CODE code, UInt32 context);
    void switchKTLCallbackCode(NSObject* timer);

    const std::string& currentPageId() const { return m_currentPageId; }
    const std::vector<std::string>& pageStack() const { return m_pageStack.IDs(); }
    LWDDataManager* dataManager() { return m_dataManager.get(); }
    KTLUtilsWL* glue() { return m_pKTLCtr.get(); }
    Ref<Basepage> page(const std::string& id) const;
    const char* className() const override { return "Linkwarden"; }

private:
    std::map<std::string, Ref<Basepage>> m_dicPages;
    lwd::PageStack m_pageStack;
    std::string m_currentPageId;
    std::string m_firstPageId, m_lastPageId;
    Ref<Basepage> m_currentPage;
    std::unique_ptr<LWDDataManager> m_dataManager;
    std::unique_ptr<KTLUtilsWL> m_pKTLCtr;
    bool m_terminated = false;
};

// Registers the wizard's classes for its nib (the program and its tests call it once).
void LWDRegisterClasses();
