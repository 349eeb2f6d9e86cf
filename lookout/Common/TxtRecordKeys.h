// The keys of a PTP/IP camera's Bonjour TXT record that Lookout and Skyhook's debug path read:
// the initiator GUID the camera is paired with, and its model name. The simulated camera
// announces the same keys.
#pragma once

#define InitiatorGUIDTxtKey CFSTR("InitiatorGUID")
#define ModelNameTxtKey CFSTR("ModelName")

// Outside input: a TXT value longer than this is refused.
inline constexpr long kMaxTxtValueLength = 255;
