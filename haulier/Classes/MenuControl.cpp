#include "haulier/Classes/MenuControl.h"

#include "haulier/Classes/HaulierGlobals.h"

#include <chrono>
#include <thread>

namespace {

const char* const kOwnDomain = "com.vardo.Haulier";
const char* const kAutoLaunchLU = "AutoLaunchLU";
const char* const kShowPreview = "ShowPreview";

const RegisterClass<MenuControl> kRegistration = RegisterClass<MenuControl>("MenuControl")
                                                     .outlet("oLUmenuitem", &MenuControl::oLUmenuitem)
                                                     .outlet("oPrevmenuitem", &MenuControl::oPrevmenuitem)
                                                     .outlet("oMenuItemMenu", &MenuControl::oMenuItemMenu)
                                                     .outlet("oRec_IconView", &MenuControl::oRec_IconView)
                                                     .action("chkLUmenu:", &MenuControl::chkLUmenu)
                                                     .action("chkPrevmenu:", &MenuControl::chkPrevmenu)
                                                     .action("showAbout:", &MenuControl::showAbout)
                                                     .action("setAnimeTimer:", &MenuControl::setAnimeTimer);

void SetMenuItemsEnabled(NSMenu* menu, BOOL enabled) {
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i)
        menu->itemAtIndex(i)->setEnabled(enabled);
}

} // namespace

void MenuControl::awakeFromNib() {
    Ref<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    defaults->synchronize();
    if (defaults->persistentDomainForName(kOwnDomain)) {
        oLUmenuitem->setState(defaults->boolForKey(kAutoLaunchLU) ? NSOnState : NSOffState);
        oPrevmenuitem->setState(defaults->boolForKey(kShowPreview) ? NSOnState : NSOffState);
    }
    defaults->synchronize();
}

void MenuControl::setHLicon() {
    mBar = NSStatusBar::systemStatusBar();
    mMenuItem = mBar->statusItemWithLength(NSVariableStatusItemLength);
}

void MenuControl::setHLicon_ON() {
    mMenuItem->setImage(NSImage::imageNamed("ICOtrayon_16").get());
    mMenuItem->setHighlightMode(YES);
    mMenuItem->setMenu(oMenuItemMenu.get());
}

void MenuControl::setHLicon_OFF() {
    mMenuItem->setImage(NSImage::imageNamed("ICOtrayoff_16").get());
    mMenuItem->setHighlightMode(NO);
    mMenuItem->setMenu(nullptr);
}

void MenuControl::setAnimeStart(bool flag) { mAnimeStart.store(flag ? 1 : 0, std::memory_order_relaxed); }

void MenuControl::setAnimeTimer(NSObject*) {
    auto pool = New<NSAutoreleasePool>();
    if (mBlinking.exchange(true))
        return;
    do {
        SetMenuItemsEnabled(oMenuItemMenu.get(), NO);
        unsigned long step = 0;
        while (mAnimeStart.load(std::memory_order_relaxed)) {
            if (mIconState.load(std::memory_order_relaxed)) {
                mMenuItem->setImage(NSImage::imageNamed("ICOtrayon_16").get());
                mIconState.store(0, std::memory_order_relaxed);
            } else {
                mMenuItem->setImage(NSImage::imageNamed("ICOtrayoff_16").get());
                mIconState.store(1, std::memory_order_relaxed);
            }
            mMenuItem->setHighlightMode(YES);
            mMenuItem->setMenu(oMenuItemMenu.get());
            if (gRecMode.load(std::memory_order_relaxed)) {
                oRec_IconView->setImage(NSImage::imageNamed(step % 2 == 0 ? "PVW_dialog_B" : "PVW_dialog_A").get());
                ++step;
            }
            NSThread::sleepForTimeInterval(0.3);
        }
        mMenuItem->setImage(NSImage::imageNamed("ICOtrayon_16").get());
        if (gRecMode.load(std::memory_order_relaxed))
            oRec_IconView->setImage(NSImage::imageNamed("PVW_dialog_A").get());
        mMenuItem->setHighlightMode(YES);
        mMenuItem->setMenu(oMenuItemMenu.get());
        SetMenuItemsEnabled(oMenuItemMenu.get(), YES);
        mBlinking = false;
        // A transfer that began while this thread came to rest blinks on here.
    } while (mAnimeStart.load(std::memory_order_relaxed) && !mBlinking.exchange(true));
}

void MenuControl::stopBlinking() {
    mAnimeStart.store(0, std::memory_order_relaxed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mBlinking.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

NSInteger MenuControl::luChkState() { return oLUmenuitem->state(); }

NSInteger MenuControl::prevChkState() { return oPrevmenuitem->state(); }

void MenuControl::chkLUmenu(NSObject* sender) {
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (item)
        item->setState(item->state() == NSOnState ? NSOffState : NSOnState);
}

void MenuControl::chkPrevmenu(NSObject* sender) {
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    if (item)
        item->setState(item->state() == NSOnState ? NSOffState : NSOnState);
}

void MenuControl::saveWindowProperties() {
    Ref<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    defaults->setBool(oLUmenuitem->state() == NSOnState, kAutoLaunchLU);
    defaults->setBool(oPrevmenuitem->state() == NSOnState, kShowPreview);
    defaults->synchronize();
}

void MenuControl::showAbout(NSObject* sender) {
    if (!cAboutController)
        cAboutController = New<AboutController>();
    cAboutController->showWindow(sender);
    cAboutController->window()->center();
}
