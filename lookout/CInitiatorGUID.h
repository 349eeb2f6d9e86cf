// This computer's initiator GUID from the discovery preferences, and the pairing check of a
// camera's TXT record against it.
#pragma once

#include "corefoundation/CFData.h"
#include "corefoundation/CFUUID.h"

class CInitiatorGUID {
public:
    CInitiatorGUID(); // reads InitiatorGUID of the agent's domain
    ~CInitiatorGUID();
    CInitiatorGUID(const CInitiatorGUID&) = delete;
    CInitiatorGUID& operator=(const CInitiatorGUID&) = delete;

    bool IsValid() const { return m_uuid != nullptr; }
    // True only when valid and equal (UUIDs compare by their bytes, so case does not matter).
    bool IsEqual(CFUUIDRef uuid) const;

private:
    CFUUIDRef m_uuid = nullptr;
};

// True when the TXT record names this computer's GUID or the all-ones GUID (any initiator);
// *namesThisComputer, when given, tells which. The record is outside input: a value longer than
// a UUID's text is refused.
bool checkInitiatorGUID(const CInitiatorGUID& mine, CFDataRef txtData, bool* namesThisComputer = nullptr);

// The ping interval of the start sequence from PingIntervalInSeconds: 0 when absent or 0, 5
// when 4 or less or above 60 (logged), the value itself from 5 to 60; *interval keeps its value
// when the number cannot be read as an int.
void ReadPingInterval(double* interval);

// The agent's preference domain.
#define kLookoutDomain CFSTR("com.vardo.Lookout")
