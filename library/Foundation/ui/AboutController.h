// The program's about box, from the "aboutDialog" nib: name, version and information texts
// from the program's information dictionary. Closing it only hides it, so the same window
// comes back on every About command.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <string>

class AboutController {
public:
    AboutController() = default;
    AboutController(const AboutController&) = delete;
    AboutController& operator=(const AboutController&) = delete;
    virtual ~AboutController();

    virtual void Init();
    void SetupMessages();
    void ShowAboutDialog();
    void HideAboutDialog();
    WindowRef GetWindow() const { return fWindow; }

    static OSStatus AboutDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);

private:
    WindowRef fWindow = nullptr;
    EventHandlerUPP fHandlerUPP = nullptr;
};

// The version text shown for the dictionary's version value: only its first integer
// conversion is filled with the number of localisations; everything else stays as written.
std::string AboutVersionText(const std::string& versionValue, long localizationCount);
