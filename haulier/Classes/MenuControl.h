// The status-bar menu: the status item's icon (on, off, blinking during a transfer), the rec-mode
// window's blinking icon, the two check items kept in the application's defaults, and the about
// box.
#pragma once

#include "haulier/Classes/AboutController.h"

#include "appkit/AppKit.h"

#include <atomic>
#include <cstdint>

class MenuControl : public NSObject {
public:
    void awakeFromNib() override;
    void setHLicon();
    void setHLicon_ON();
    void setHLicon_OFF();
    void setAnimeStart(bool flag);
    // The blink thread's body.
    void setAnimeTimer(NSObject* argument);
    // At the program's end: the blink stops and its thread has taken its last step (it loads
    // images, which the process's exit takes away), or two seconds have passed.
    void stopBlinking();
    NSInteger luChkState();
    NSInteger prevChkState();
    void chkLUmenu(NSObject* sender);
    void chkPrevmenu(NSObject* sender);
    void saveWindowProperties();
    void showAbout(NSObject* sender);
    const char* className() const override { return "MenuControl"; }

    Ref<AboutController> cAboutController;
    Ref<NSStatusItem> mMenuItem;
    Ref<NSStatusBar> mBar;
    // Written by transfer threads, read by the blink thread.
    std::atomic<uint8_t> mAnimeStart{0};
    std::atomic<uint8_t> mIconState{0};
    // A blink thread runs: a transfer that begins while the last one's thread still takes its
    // step goes on with that thread, so the icon never changes in two threads' steps.
    std::atomic<bool> mBlinking{false};
    Ref<NSMenuItem> oLUmenuitem;
    Ref<NSMenuItem> oPrevmenuitem;
    Ref<NSMenu> oMenuItemMenu;
    Ref<NSImageView> oRec_IconView;
};
