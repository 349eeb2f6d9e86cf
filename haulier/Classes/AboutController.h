// The about box: a window controller on the nib "About" showing the SDK's and the
// application's versions.
#pragma once

#include "appkit/AppKit.h"

class AboutController : public NSWindowController {
public:
    // Loads the nib "About".
    AboutController* init() override;
    void windowWillLoad() override;
    void windowDidLoad() override;
    void readSelfInfo();
    const char* className() const override { return "AboutController"; }

    Ref<NSTextField> oSDKVersion;
    Ref<NSTextField> oHLVersion;

private:
    bool fKeysTaken = false;
};
