// The descriptor tree behind AEDesc, and its wire form. Private to platform/appleevents
// (the fuzz target reads the wire form too).
#pragma once

#include "appleevents/AEDataModel.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

struct AEField;

struct AENode {
    enum Kind : UInt8 { kPlain = 0, kList = 1, kRecord = 2 };
    DescType type = typeNull;
    Kind kind = kPlain;
    std::vector<UInt8> data;
    std::vector<AENode> items;                        // lists
    std::vector<AEField> fields; // records, event parameters
    std::vector<AEField> attrs;  // event attributes
};

// A keyword and its descriptor (a pair, spelled out so the tree may hold itself).
struct AEField {
    AEField() = default;
    AEField(AEKeyword k, AENode n) : first(k), second(std::move(n)) {}
    AEKeyword first = 0;
    AENode second;
};

namespace vardo::ae {

const AENode& NodeOf(const AEDesc* desc);
AEDesc MakeDesc(AENode node);
AENode PlainNode(DescType type, const void* data, size_t size);

// The wire form: compact, nested, every length checked against the bytes received. FSRefs travel
// as paths ('fsrf' becomes 'fpth') and become FSRefs of the receiving process again.
std::vector<UInt8> Serialize(const AENode& node);
// nullopt for anything malformed (never a half-read tree).
std::optional<AENode> Parse(const UInt8* data, size_t size);

OSErr Coerce(const AENode& from, DescType to, AENode* out);

// The Process Manager's half of the bus object: an activation request arrived (any thread), and
// the watch of other programs' "became active" announcements (bus thread work, made once).
void ActivationRequested();
void WatchFrontProcess();

} // namespace vardo::ae
