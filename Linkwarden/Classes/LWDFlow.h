// What the application controller decides, apart from its windows: the page graph and the
// page stack, the start-up checks and the connection, what a camera event leads to, which
// buttons and steps show, the launch event that carries the camera index and the 'obit' that
// tells Haulier the wizard has ended.
#pragma once

#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include "appleevents/AppleEvents.h"

#include <array>
#include <string>
#include <vector>

// The camera index Haulier sent with the launch event; -1 before.
extern int g_cameraIndex;

namespace lwd {

inline constexpr const char* kFirstPageID = "D_Start";
inline constexpr const char* kLastPageID = "D5";
// The thirteen page identifiers.
extern const char* const kPageIDs[13];

// The page after `current` for the data model's wizard mode, network type and camera setting mode.
std::string NextPageID(const std::string& current, const LWDDataManager& model);

// The pages to go back to.
class PageStack {
public:
    void Push(const std::string& id) { fIDs.push_back(id); }
    // The last identifier, removed; "D_Start" (and a stack holding it alone) when empty.
    std::string PopPrevious();
    // Go to start: the stack holds "D_Start" alone.
    void Restart() { fIDs.assign(1, kFirstPageID); }
    const std::vector<std::string>& IDs() const { return fIDs; }

private:
    std::vector<std::string> fIDs;
};

// The wizard window's close button (and the Quit item, which follows it).
bool CloseEnabled(const std::string& current, bool goStartEnabled, bool prevEnabled);
// Which of the four steps are highlighted for a page's step (0 and other values: none).
std::array<bool, 4> HighlightedSteps(int step);
// The Next button's title key.
const char* NextButtonKey(const std::string& current);

// A camera whose firmware cannot pair: model 0x01650000 with firmware at most 0x0100FFFF.
bool FirmwareRefused(UInt32 modelID, UInt32 firmware);

struct StartupResult {
    const char* alertKey = nullptr;  // the alert to show, none when everything went well
    bool formatWithTitle = false;    // the alert's text is the key's format with "TitleName"
    bool quit = false;
};
// Start-up after the first page is shown: the initiator GUID, the camera index (0 in debug
// mode without one), the connection and the firmware, in this order.
StartupResult Startup(bool debug, bool hasInitiatorGUID, KTLUtilsWL* glue, KTLUserEventCallBack callback,
                      UInt32 context);

struct EventAction {
    std::vector<const char*> alertKeys;  // joined by a line break into one alert
    bool quit = false;
};
EventAction ActionForEvent(KTL_CALLBACK_CODE code);

// The launch event 'GLYM'/'odoc': its direct parameter, a 16-bit integer, is the camera index.
OSErr AEOpenDocForLWCallback(const AppleEvent* event, AppleEvent* reply, long refcon);
// The quit sequence: disconnect (PairingComplete first after a write), end Kestrel's use, and
// send Haulier ('HlAp') the 'obit' naming 'LKWD', waiting half a second for the answer.
// Failures are logged; the quit goes on. Answers the send's status.
OSStatus QuitSequence(KTLUtilsWL* glue);

} // namespace lwd
