/*
 * Drives a paged wizard from one controller object: it owns the data model and the Kestrel glue,
 * hands both to the pages, and moves between tabs as buttons are clicked. A move forward saves the
 * current page, works out the next id, records the old one in the history and ends in changePage,
 * which redraws everything around the page. Camera events arrive through a static callback that
 * finds the controller by gController and defers the work to a timer. LWDRegisterClasses ties the
 * nib's class, outlet and action names to these members and has to run before the nib is loaded.
 */
#include "Linkwarden/app/Linkwarden.h"

#include "appleevents/AppleEvents.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Log(const char* line) { std::fprintf(stderr, "Linkwarden: %s\n", line); }

// Kestrel's callback carries a 32-bit context, too small for the controller's address: the
// controller registers itself here and passes this mark.
Linkwarden* gController = nullptr;
// Doubles as the reference constant of the Apple event handler installed in init.
// EvnetCallBackFunc drops any event that carries another value.
constexpr UInt32 kControllerContext = 0x4C4B5744;  // 'LKWD'

} // namespace

// Sets up what does not need the nib. Outlets are first touched in awakeFromNib, and
// m_currentPageId stays empty until the first changePage.
NSObject* Linkwarden::init() {
    std::srand(unsigned(std::time(nullptr)));
    m_firstPageId = lwd::kFirstPageID;
    m_lastPageId = lwd::kLastPageID;
    m_currentPageId.clear();
    m_dataManager = std::make_unique<LWDDataManager>();
    // The notification is matched by its text, so "LWDShoudUpdateButton" must keep this exact
    // spelling to agree with whoever posts it. The selector has to match the action registered in
    // LWDRegisterClasses as well.
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("updateButtonStatus:"),
                                                       "LWDShoudUpdateButton", nullptr);
    m_pKTLCtr = std::make_unique<KTLUtilsWL>();
    gController = this;
    // Installed during init so that the handler is in place before applicationDidFinishLaunching
    // asks for LWDInitiatorGUID().
    AEInstallEventHandler('GLYM', kAEOpenDocuments, lwd::AEOpenDocForLWCallback, long(kControllerContext), false);
    return this;
}

// Undoes the registrations that hold a plain pointer to this object. The mark is cleared only if
// it still points here, so a controller created later keeps its own; afterwards EvnetCallBackFunc
// sees null and ignores events. NSObject::dealloc comes last because the object must not be used
// after it.
void Linkwarden::dealloc() {
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (gController == this)
        gController = nullptr;
    NSObject::dealloc();
}

Ref<Basepage> Linkwarden::page(const std::string& id) const {
    // Looked up with find, not operator[], which would add an empty entry for an unknown id. The
    // caller gets an empty Ref instead and has to test it, as changePage does.
    auto it = m_dicPages.find(id);
    return it == m_dicPages.end() ? Ref<Basepage>() : it->second;
}

// Loads the executable of the bundle at path. On success the caller owns one reference in *out and
// must release it; on failure *out is null, so a caller may ignore the result and test the
// pointer.
bool Linkwarden::MyLoadPrivateFrameworkBundle(const std::string& path, CFBundleRef* out) {
    if (!out)
        return false;
    *out = nullptr;
    // The length is in bytes, not characters, as UTF-8 paths need, and the last argument marks the
    // path as a directory, which a bundle is.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), true);
    if (!url)
        return false;
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    // Released before the result is tested, so the failure return below does not leak it.
    CFRelease(url);
    if (!bundle) {
        Log("CFBundleCreate failed");
        return false;
    }
    if (!CFBundleLoadExecutable(bundle)) {
        CFRelease(bundle);
        Log("CFBundleLoadExecutable failed");
        return false;
    }
    *out = bundle;
    return true;
}

// Runs once the outlets are connected. It fills the id table that page() searches, lends each page
// the shared model and glue, and then loads the Kestrel bundle from the resources.
void Linkwarden::awakeFromNib() {
    lblHeader->setFont(QFont(lblHeader->font().family(), 20));
    // Each id serves twice in changePage: as the key into m_dicPages and as the identifier of the
    // tab item. An id changed here must change in the nib and in the lwd flow functions too.
    const std::pair<const char*, Ref<Basepage>*> pages[] = {
        {"D_Start", &pageStart}, {"D1", &pageD1},       {"D2", &pageD2},         {"D3_1", &pageD3_1},
        {"D3_2", &pageD3_2},     {"D3_3", &pageD3_3},   {"D3_4", &pageD3_4},     {"D3_M", &pageD3_M},
        {"D4_2_1_0", &pageD4_2_1_0}, {"D4_2_2", &pageD4_2_2}, {"D4_2_1", &pageD4_2_1}, {"D4_3", &pageD4_3},
        {"D5", &pageD5}};
    // The outlets are dereferenced without a test, so all thirteen must be connected in the nib.
    // The pages receive raw pointers, while ownership stays with the controller's unique_ptr
    // members.
    for (const auto& [id, outlet] : pages) {
        m_dicPages[id] = *outlet;
        (*outlet)->setDM(m_dataManager.get());
        (*outlet)->setKTLUtil(m_pKTLCtr.get());
    }
    // Drops the reference from an earlier load, since the call at the end overwrites the global.
    if (gKTLBundleRef) {
        CFRelease(gKTLBundleRef);
        gKTLBundleRef = nullptr;
    }
    Ref<NSString> resource = NSBundle::mainBundle()->pathForResource("Kestrel", "bundle");
    if (!resource) {
        Log("Bundle not found");
        return;
    }
    std::string path = resource->UTF8String();
    const size_t slash = path.rfind('/');
    // Only the folder of the found resource is kept and the bundle name is put back on:
    // "/a/Resources/Kestrel.bundle" is cut at its last slash to "/a/Resources", then extended
    // again. A path without a slash falls back to the current directory.
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/Kestrel.bundle";
    // The result is not needed: a failure leaves gKTLBundleRef null, and launching goes on.
    MyLoadPrivateFrameworkBundle(path, &gKTLBundleRef);
}

// ---- pages and buttons ---------------------------------------------------------------------------

std::string Linkwarden::getNextID() { return lwd::NextPageID(m_currentPageId, *m_dataManager); }
// Takes the id from the history that clickedNext fills, so it is not a plain getter: call it once
// for each step back.
std::string Linkwarden::getPrevID() { return m_pageStack.PopPrevious(); }

// Shows a page and brings the header, steps and buttons in line with it. The button code tells the
// page how it was reached: 1 for Next, 0 for Back, 2 for a start from the first page; saveData
// gets the same codes. An id without a tab or a page changes nothing, because both tests come
// before the first change.
void Linkwarden::changePage(const std::string& pageId, int button) {
    if (tabPages->indexOfTabViewItemWithIdentifier(pageId) == NSNotFound)
        return;
    Ref<Basepage> next = page(pageId);
    if (!next)
        return;
    m_currentPage->removeGlossaryRect();
    tabPages->selectTabViewItemWithIdentifier(pageId);
    // The id and the page are replaced together before the helpers below run, since those read
    // m_currentPageId and m_currentPage rather than taking arguments.
    m_currentPageId = pageId;
    m_currentPage = next;
    lblHeader->setStringValue(m_currentPage->getHeaderText());
    setStepColor();
    setNextBtnName();
    m_currentPage->loadData(button);
    // Follows loadData so that the page answers getButtonStatus with its new contents.
    setButtonEnable();
    m_currentPage->setGlossaryRect();
    if (g_bDebugMode)
        setDebugInfoDlg();
}

void Linkwarden::clickedNext(NSObject*) {
    // On the last page the same button ends the program, without a call to saveData.
    if (m_currentPageId == m_lastPageId) {
        NSApp->terminate(this);
        return;
    }
    // Any result but 0 keeps the user on the page, with the history untouched.
    if (m_currentPage->saveData(1) != 0)
        return;
    // Asked after saveData because the choice of the next page depends on the data model. The push
    // below must precede changePage, which overwrites m_currentPageId.
    const std::string next = getNextID();
    m_pageStack.Push(m_currentPageId);
    changePage(next, 1);
}

void Linkwarden::clickedPrev(NSObject*) {
    // Saved before getPrevID is called, so a refused save does not consume a history entry.
    if (m_currentPage->saveData(0) != 0)
        return;
    changePage(getPrevID(), 0);
}

void Linkwarden::clickedGoStart(NSObject*) {
    if (m_currentPage->saveData(2) != 0)
        return;
    // The history begins anew, so Back cannot return to pages visited before the restart.
    m_pageStack.Restart();
    changePage(m_firstPageId, 2);
}

void Linkwarden::selectQuitMenu(NSObject*) { NSApp->terminate(this); }

void Linkwarden::clickedClose_Debug(NSObject*) { pnlDebug->orderOut(this); }

BOOL Linkwarden::validateMenuItem(NSMenuItem* item) {
    // The Quit item follows the close button that setButtonEnable maintains, so a page that bars
    // closing the window also bars quitting from the menu. Other items stay enabled.
    if (item && item->action() == sel_registerName("selectQuitMenu:"))
        return dlgMain->isCloseButtonEnabled();
    return YES;
}

void Linkwarden::updateButtonStatus(NSObject*) { setButtonEnable(); }

void Linkwarden::setButtonEnable() {
    // The page answers in the order start, back, next. The close button has no entry of its own:
    // it is derived from the page id and the first two.
    const std::array<bool, 3> s = m_currentPage->getButtonStatus();
    btnGoStart->setEnabled(s[0]);
    btnPrev->setEnabled(s[1]);
    btnNext->setEnabled(s[2]);
    dlgMain->setCloseButtonEnabled(lwd::CloseEnabled(m_currentPageId, s[0], s[1]));
}

void Linkwarden::setNextBtnName() { btnNext->setTitle(LWDText(lwd::NextButtonKey(m_currentPageId))); }

void Linkwarden::setStepColor() {
    // Each row pairs a step's title with its second label, and both take the same colour. Row
    // order must match the indices of HighlightedSteps.
    Ref<NSTextField> steps[4][2] = {{lblStep1, lblStep1Process}, {lblStep2, lblStep2Process},
                                    {lblStep3, lblStep3Process}, {lblStep4, lblStep4Process}};
    const Ref<NSColor> white = NSColor::colorWithDeviceRed(1.0, 1.0, 1.0, 1.0);
    const Ref<NSColor> orange = NSColor::colorWithDeviceRed(1.0, 0.6, 0.0, 1.0);
    const std::array<bool, 4> on = lwd::HighlightedSteps(m_currentPage->getStep());
    for (size_t i = 0; i < 4; ++i) {
        for (auto& label : steps[i])
            label->setTextColor(on[i] ? orange : white);
        // The colour is not all a screen reader hears: the current step says so in its name.
        const std::string text = steps[i][0]->stringValue()->UTF8String();
        // Built from the visible text each time, not from the previous label, so the suffix never
        // piles up and disappears when the step is no longer current. A title "Camera" with the
        // text "current" is read as "Camera (current)".
        steps[i][0]->setAccessibilityLabel(on[i] ? text + " (" + LWDText("Step_Current") + ")" : text);
    }
}

void Linkwarden::setDebugInfoDlg() {
    if (!pnlDebug)
        return;
    std::string text = "PageName: " + m_currentPage->getPageName() + "\n\n";
    // The title is shown as stored, while the guide is looked up by its key, so the panel shows
    // the text the key leads to.
    for (const LWDGlossaryRow& row : m_currentPage->getGlossaryInfo())
        text += "Control: " + row.title + "\nGuide: " + LWDText(row.keyString.c_str()) + "\n\n";
    LWDSetReadOnlyText(txtvDebug.get(), text);
}

void Linkwarden::showDebugInfoDlg() {
    if (g_bDebugMode)
        pnlDebug->orderFront(this);
    else
        pnlDebug->orderOut(this);
}

// ---- launch, events and quit -------------------------------------------------------------------

void Linkwarden::applicationDidFinishLaunching(NSNotification*) {
    // The flag has to be set first: changePage reads it to fill the debug panel, and Startup
    // receives it as an argument.
    if (LWDDebugModeChordHeld()) {
        Log("DEBUG MODE");
        g_bDebugMode = true;
    }
    changePage(m_firstPageId, 2);
    // The first page is already loaded, but the window is not ordered in until these checks are
    // over. The callback is handed over together with the mark that it will test.
    const lwd::StartupResult r = lwd::Startup(g_bDebugMode, !LWDInitiatorGUID().IsEmpty(), m_pKTLCtr.get(),
                                              &Linkwarden::EvnetCallBackFunc, kControllerContext);
    // Without an alert key, quit is not looked at. An alert without quit is shown and the wizard
    // still opens; with quit, the return skips showing the window.
    if (r.alertKey) {
        LWDAlert(r.formatWithTitle ? LWDFormatText(r.alertKey, LWDText("TitleName")) : LWDText(r.alertKey));
        if (r.quit) {
            NSApp->terminate(this);
            return;
        }
    }
    showDebugInfoDlg();
    dlgMain->center();
    dlgMain->makeKeyAndOrderFront(this);
}

void Linkwarden::applicationWillTerminate(NSNotification*) {
    if (m_terminated)
        return;
    // Set before the call, so neither a second notification nor one arriving during QuitSequence
    // runs the sequence again.
    m_terminated = true;
    lwd::QuitSequence(m_pKTLCtr.get());
}

// Static because Kestrel takes a plain function pointer. It does no work itself, only schedules
// switchKTLCallbackCode, and catches everything so that no exception unwinds into the calling
// library.
void Linkwarden::EvnetCallBackFunc(KTL_CALLBACK_CODE code, UInt32 context) {
    try {
        if (context != kControllerContext || !gController)
            return;
        // Fires once, half a second later, outside the callback. The event code travels boxed as
        // the timer's user info.
        Ref<NSTimer> timer = NSTimer::timerWithTimeInterval(0.5, gController, sel_registerName("switchKTLCallbackCode:"),
                                                            NSNumber::numberWithInt(int(code)).get(), NO);
        // A timer in the default mode does not fire while a modal dialog runs its own loop, so the
        // modal mode is used when one is up; otherwise the event would wait until the dialog
        // closed.
        NSRunLoop::currentRunLoop()->addTimer(timer.get(),
                                              NSApp->modalWindow() ? NSModalPanelRunLoopMode() : NSDefaultRunLoopMode());
    } catch (...) {
        Log("ERROR : camera event not scheduled");
    }
}

void Linkwarden::switchKTLCallbackCode(NSObject* sender) {
    // Anything but a timer carrying a number is ignored, as the method is also registered as an
    // ordinary action.
    auto* timer = dynamic_cast<NSTimer*>(sender);
    Ref<NSNumber> code = timer ? ref_cast<NSNumber>(timer->userInfo()) : Ref<NSNumber>();
    if (!code)
        return;
    const lwd::EventAction action = lwd::ActionForEvent(KTL_CALLBACK_CODE(code->intValue()));
    if (!action.alertKeys.empty()) {
        std::string text;
        // Texts are joined into a single alert with a line break only between them: two keys give
        // two lines and no blank first line.
        for (const char* key : action.alertKeys)
            text += (text.empty() ? "" : "\n") + LWDText(key);
        LWDAlert(text);
    }
    // Tested apart from the alert, so an event can quit silently. When there is a message, it is
    // put up first.
    if (action.quit)
        NSApp->terminate(this);
}

// ---- classes of the nib --------------------------------------------------------------------------

namespace {

// An outlet a page class inherits from its base.
template <class T, class B, class U>
void Out(RegisterClass<T>& r, const char* name, Ref<U> B::*field) {
    // For an inherited member, &T::field has the type of the class that declares it, so B is
    // deduced as the base. The cast turns it into a pointer to member of T, which outlet() needs.
    r.outlet(name, static_cast<Ref<U> T::*>(field));
}

template <class T>
void PageOutlets(RegisterClass<T>& r) {
    Out(r, "glossaryView", &T::glossaryView);
}

// Shared by the PageD3 children and RegModal. It includes PageOutlets, so callers do not add that
// themselves.
template <class T>
void D3Outlets(RegisterClass<T>& r) {
    PageOutlets(r);
    Out(r, "cmbChannel", &T::cmbChannel);
    Out(r, "cmbKeyIndex", &T::cmbKeyIndex);
    Out(r, "cmbNetAuth", &T::cmbNetAuth);
    Out(r, "editNetKey", &T::editNetKey);
    Out(r, "editRegName", &T::editRegName);
    Out(r, "editSSID", &T::editSSID);
    Out(r, "radioNetType", &T::radioNetType);
    Out(r, "lblSSID", &T::lblSSID);
    Out(r, "lblAuthEnc", &T::lblAuthEnc);
    Out(r, "lblNetKey", &T::lblNetKey);
    Out(r, "lblKeyIndex", &T::lblKeyIndex);
    Out(r, "lblChannel", &T::lblChannel);
    Out(r, "lblNetType", &T::lblNetType);
    Out(r, "lblRegName", &T::lblRegName);
    Out(r, "btnIPSetting", &T::btnIPSetting);
    Out(r, "pnl_setIP", &T::pnl_setIP);
    Out(r, "dlgSetIP", &T::dlgSetIP);
    Out(r, "radioInfrastructure_NetType", &T::radioInfrastructure_NetType);
    Out(r, "radioAdhoc_NetType", &T::radioAdhoc_NetType);
    // Selector strings have to match the nib letter for letter, including "clicekdAdhoc_NetType:";
    // correcting one side alone would disconnect the radio button.
    r.action("clickedInfrast_NetType:", &T::clickedInfrast_NetType).action("clicekdAdhoc_NetType:", &T::clicekdAdhoc_NetType).action("clickedAuthEncType:", &T::clickedAuthEncType).action("clickedSetIP:", &T::clickedSetIP);
}

// Used for PageD4_2_1_0 and PageD4_2_2 only. PageD4_2_1 derives from Basepage despite its name and
// lists its own outlets.
template <class T>
void D42Outlets(RegisterClass<T>& r) {
    PageOutlets(r);
    Out(r, "btnDelete", &T::btnDelete);
    Out(r, "btnEdit", &T::btnEdit);
    Out(r, "lblCameraAdd", &T::lblCameraAdd);
    Out(r, "lblMessage", &T::lblMessage);
    Out(r, "tblvRegContents", &T::tblvRegContents);
    Out(r, "pnl_regModal", &T::pnl_regModal);
    Out(r, "regModal", &T::regModal);
    r.action("clickedDelete:", &T::clickedDelete).action("clickedEdit:", &T::clickedEdit).action("doubleaction:", &T::doubleaction);
}

} // namespace

// Main calls this ahead of NSApplicationMain, so that the nib's class names can be resolved.
// Further calls return at once, which lets several tests in one process call it.
void LWDRegisterClasses() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterClass<Linkwarden> c("Linkwarden");
    // The strings are the nib's names and the members are where the connections land, so renaming
    // a member is harmless while its string stays the same.
    c.outlet("btnGoStart", &Linkwarden::btnGoStart).outlet("btnNext", &Linkwarden::btnNext)
        .outlet("btnPrev", &Linkwarden::btnPrev).outlet("lblHeader", &Linkwarden::lblHeader)
        .outlet("lblStep1", &Linkwarden::lblStep1).outlet("lblStep2", &Linkwarden::lblStep2)
        .outlet("lblStep3", &Linkwarden::lblStep3).outlet("lblStep4", &Linkwarden::lblStep4)
        .outlet("lblStep1Process", &Linkwarden::lblStep1Process).outlet("lblStep2Process", &Linkwarden::lblStep2Process)
        .outlet("lblStep3Process", &Linkwarden::lblStep3Process).outlet("lblStep4Process", &Linkwarden::lblStep4Process)
        .outlet("pageD1", &Linkwarden::pageD1).outlet("pageD2", &Linkwarden::pageD2)
        .outlet("pageD3_1", &Linkwarden::pageD3_1).outlet("pageD3_2", &Linkwarden::pageD3_2)
        .outlet("pageD3_3", &Linkwarden::pageD3_3).outlet("pageD3_4", &Linkwarden::pageD3_4)
        .outlet("pageD3_M", &Linkwarden::pageD3_M).outlet("pageD4_2_1_0", &Linkwarden::pageD4_2_1_0)
        .outlet("pageD4_2_2", &Linkwarden::pageD4_2_2).outlet("pageD4_2_1", &Linkwarden::pageD4_2_1)
        .outlet("pageD4_3", &Linkwarden::pageD4_3).outlet("pageD5", &Linkwarden::pageD5)
        .outlet("pageStart", &Linkwarden::pageStart).outlet("tabPages", &Linkwarden::tabPages)
        .outlet("pnlDebug", &Linkwarden::pnlDebug).outlet("txtvDebug", &Linkwarden::txtvDebug)
        .outlet("dlgMain", &Linkwarden::dlgMain)
        .action("clickedGoStart:", &Linkwarden::clickedGoStart).action("clickedNext:", &Linkwarden::clickedNext)
        .action("clickedPrev:", &Linkwarden::clickedPrev).action("selectQuitMenu:", &Linkwarden::selectQuitMenu)
        .action("clickedClose_Debug:", &Linkwarden::clickedClose_Debug)
        .action("updateButtonStatus:", &Linkwarden::updateButtonStatus)
        .action("switchKTLCallbackCode:", &Linkwarden::switchKTLCallbackCode);

    RegisterClass<GlossaryView>("GlossaryView").outlet("lblGlossary", &GlossaryView::lblGlossary);
    RegisterClass<LWDAppController>("LWDAppController").outlet("pnlDebug", &LWDAppController::pnlDebug);
    RegisterClass<LWDdlg>("LWDdlg");
    // The second argument names the superclass, here a stock view class that the nib's custom view
    // is based on.
    RegisterClass<LWDStepBar>("LWDStepBar", "NSView");
    RegisterClass<MonitorTextField>("MonitorTextField", "NSTextField");
    RegisterClass<MonitorSecureTextField>("MonitorSecureTextField", "NSSecureTextField");
    RegisterClass<LWDTextView>("LWDTextView", "NSTextView");
    RegisterClass<DlgSetIP>("DlgSetIP")
        .outlet("editIP", &DlgSetIP::editIP).outlet("editSubnetMask", &DlgSetIP::editSubnetMask)
        .outlet("lblIP", &DlgSetIP::lblIP).outlet("lblSubnetMask", &DlgSetIP::lblSubnetMask)
        .outlet("radioIPSetting", &DlgSetIP::radioIPSetting)
        .action("clickedRadio_Auto:", &DlgSetIP::clickedRadio_Auto).action("clickedRadio_Manual:", &DlgSetIP::clickedRadio_Manual)
        .action("clickedOK:", &DlgSetIP::clickedOK).action("clickedCancel:", &DlgSetIP::clickedCancel);

    { RegisterClass<Basepage> r("Basepage"); PageOutlets(r); }
    // Registered without outlets, as named parents for the classes below; each child lists the
    // inherited outlets itself through D3Outlets or D42Outlets.
    RegisterClass<PageD3>("PageD3", "Basepage");
    RegisterClass<PageD4_2>("PageD4_2", "Basepage");
    { RegisterClass<PageStart> r("PageStart", "Basepage"); PageOutlets(r); }
    { RegisterClass<PageD5> r("PageD5", "Basepage"); PageOutlets(r); }
    {
        RegisterClass<PageD1> r("PageD1", "Basepage");
        PageOutlets(r);
        r.outlet("chkEdit", &PageD1::chkEdit).outlet("radioMode", &PageD1::radioMode)
            .outlet("lblDescriptionEasy", &PageD1::lblDescriptionEasy)
            .outlet("lblDescriptionDetail", &PageD1::lblDescriptionDetail)
            .action("clickedCheckboxEdit:", &PageD1::clickedCheckboxEdit);
    }
    {
        RegisterClass<PageD2> r("PageD2", "Basepage");
        PageOutlets(r);
        r.outlet("radioNetType", &PageD2::radioNetType).outlet("lblMesNoUseAP", &PageD2::lblMesNoUseAP)
            .outlet("lblMesUseAP", &PageD2::lblMesUseAP).outlet("radioUseAP", &PageD2::radioUseAP)
            .outlet("radioNoUseAP", &PageD2::radioNoUseAP);
    }
    { RegisterClass<PageD3_1> r("PageD3_1", "PageD3"); D3Outlets(r); }
    { RegisterClass<PageD3_4> r("PageD3_4", "PageD3"); D3Outlets(r); }
    { RegisterClass<PageD3_M> r("PageD3_M", "PageD3"); D3Outlets(r); }
    {
        // The modal editor takes the full set of network fields from PageD3 and adds only its OK
        // button and its own actions.
        RegisterClass<RegModal> r("RegModal", "PageD3");
        D3Outlets(r);
        r.outlet("btnModal_OK", &RegModal::btnModal_OK)
            .action("updateButtonStatusModal:", &RegModal::updateButtonStatusModal)
            .action("clickedReg_modal:", &RegModal::clickedReg_modal)
            .action("clickedCancel_modal:", &RegModal::clickedCancel_modal);
    }
    { RegisterClass<PageD4_2_1_0> r("PageD4_2_1_0", "PageD4_2"); D42Outlets(r); }
    { RegisterClass<PageD4_2_2> r("PageD4_2_2", "PageD4_2"); D42Outlets(r); }
    {
        RegisterClass<PageD4_2_1> r("PageD4_2_1", "Basepage");
        PageOutlets(r);
        r.outlet("editRegName", &PageD4_2_1::editRegName).outlet("txtvRegContents", &PageD4_2_1::txtvRegContents)
            .outlet("lblRegName", &PageD4_2_1::lblRegName);
    }
    {
        RegisterClass<PageD4_3> r("PageD4_3", "Basepage");
        PageOutlets(r);
        r.outlet("chkChangeWith", &PageD4_3::chkChangeWith).outlet("txtvRegContents", &PageD4_3::txtvRegContents)
            .outlet("pnl_regAlert", &PageD4_3::pnl_regAlert).outlet("txtvRegContentsPopup", &PageD4_3::txtvRegContentsPopup)
            .action("clickedPrint:", &PageD4_3::clickedPrint).action("clickedOK_alert:", &PageD4_3::clickedOK_alert);
    }
}
