// What the confirmation and summary pages show, apart from their windows: the settings lines,
// the camera's (or the computer's) address lines, the summary with the camera's MAC address,
// the printed text, the proposed registration name and the write into a free slot.
#pragma once

#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include <string>

// Lines 1-6: SSID, network type, channel (ad hoc only), security item, key (always), key index
// (WEP only); each "<localized item name> : <value>\n".
std::string LWDSettingsLines(const LWDDataManager& model);
// The camera's address: the DHCP text in automatic mode, else the address and the mask.
std::string LWDCameraAddressLines(const LWDDataManager& model);
// The summary; for the computer: no registration name, the computer's address and mask, no MAC.
// `mac6` null: no dashes line and no camera address line.
std::string LWDContentsString(const LWDDataManager& model, bool forComputer, const uint8_t* mac6);
// The printed page's text, `date` already formatted ("%y/%m/%d %H:%M").
std::string LWDPrintText(const LWDDataManager& model, const uint8_t* mac6, const std::string& date);
// Whether the computer's settings panel is shown when leaving the summary (a new ad hoc network).
bool LWDShowComputerPanel(int networkType, bool debug);
// The name proposed on the confirmation page: the glue's first free "Computer-n", else empty.
std::string LWDProposedRegName(KTLUtilsWL* glue);
// The write into a free slot: 0, or -1 with `alert` set to the refusal's alert (null when no
// slot is free: no message).
int LWDAddCameraSetting(KTLUtilsWL* glue, const LWDDataManager& model, const char** alert);
