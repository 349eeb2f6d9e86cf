/*
 * Builds, reads, coerces and frees Apple Event descriptors. A descriptor is a type code with a
 * pointer to one heap node that it owns; a plain, empty null value has no node at all. The
 * creating calls fill a node and hand it to MakeDesc, while the reading calls go through NodeOf,
 * which also accepts a null descriptor. Getters find an item by index or key and pass it through
 * Coerce, then copy bytes to the caller or build a new descriptor. An event keeps its parameters
 * and attributes in two separate vectors of one node, searched by the same key helpers.
 */
#include "appleevents/AEInternal.h"

#include "corefoundation/CFString.h"
#include "files/Aliases.h"
#include "files/Files.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

using vardo::ae::NodeOf;
using vardo::ae::MakeDesc;
using vardo::ae::PlainNode;

namespace vardo::ae {

// The reference points into the descriptor's own node, so it holds only until that descriptor is
// disposed or its node changed. A missing descriptor or node answers one shared null node, which
// spares callers a null check; it is const, so writers must use Mutable or IsRecordLike instead.
const AENode& NodeOf(const AEDesc* desc) {
    static const AENode kNull;
    return desc && desc->dataHandle ? *desc->dataHandle : kNull;
}

// Takes over the node and puts it on the heap for the descriptor, which AEDisposeDesc must later
// free. A plain null node without data becomes a null pointer, so null descriptors cost no
// allocation.
AEDesc MakeDesc(AENode node) {
    if (node.type == typeNull && node.kind == AENode::kPlain && node.data.empty())
        return AEDesc{typeNull, nullptr};
    DescType t = node.type;
    return AEDesc{t, new AENode(std::move(node))};
}

AENode PlainNode(DescType type, const void* data, size_t size) {
    AENode n;
    n.type = type;
    if (size > 0 && data)
        n.data.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    return n;
}

namespace {

// The alias bytes are copied into a temporary Handle because the resolver takes an AliasHandle.
// Data shorter than the fixed AliasRecord is refused before that. Resolving runs without user
// interface, and the handle is freed whether or not it succeeds.
OSErr AliasToRef(const AENode& alias, FSRef* ref) {
    if (alias.data.size() < sizeof(AliasRecord))
        return errAECoercionFail;
    Handle h = NewHandle(Size(alias.data.size()));
    if (!h)
        return memFullErr;
    std::memcpy(*h, alias.data.data(), alias.data.size());
    Boolean changed = false;
    OSErr err = FSResolveAliasWithMountFlags(nullptr, reinterpret_cast<AliasHandle>(h), ref, &changed, kResolveAliasFileNoUI);
    DisposeHandle(h);
    return err;
}

OSErr RefToSpec(const FSRef& ref, FSSpec* spec) { return FSGetCatalogInfo(&ref, 0, nullptr, nullptr, spec, nullptr); }

} // namespace

// The order of the tests matters. A wildcard or the same type copies the node whatever its kind,
// so a list asked for as a list is not wrapped again. After that a list can be made from anything,
// and only then do the cases split by kind and source type. The result is written only on success.
OSErr Coerce(const AENode& from, DescType to, AENode* out) {
    if (to == typeWildCard || to == from.type) {
        *out = from;
        return noErr;
    }
    if (to == typeAEList) {
        AENode list;
        list.type = typeAEList;
        list.kind = AENode::kList;
        list.items.push_back(from);
        *out = std::move(list);
        return noErr;
    }
    if (from.kind != AENode::kPlain) {
        if (from.type == typeAppleEvent && to == typeAppParameters) {
            // Launch parameters: the length of the event's wire form (host order), then the
            // wire form, so a launch knows how much to read behind an AppParameters pointer.
            std::vector<UInt8> wire = Serialize(from);
            UInt32 length = UInt32(wire.size());
            std::vector<UInt8> appa(sizeof length);
            std::memcpy(appa.data(), &length, sizeof length);
            appa.insert(appa.end(), wire.begin(), wire.end());
            *out = PlainNode(typeAppParameters, appa.data(), appa.size());
            return noErr;
        }
        // The reverse of the wrapping above: a list of exactly one item coerces as that item
        // would. A list holding one 'shor' of 7 asked for as 'long' gives 7 in four bytes, while
        // an empty list or one of two items fails.
        if (from.kind == AENode::kList && from.items.size() == 1)
            return Coerce(from.items[0], to, out);
        return errAECoercionFail;
    }
    const auto& d = from.data;
    switch (from.type) {
    case typeAlias:
        if (to == typeFSRef || to == typeFSS) {
            FSRef ref;
            OSErr err = AliasToRef(from, &ref);
            if (err != noErr)
                return err;
            if (to == typeFSRef) {
                *out = PlainNode(typeFSRef, &ref, sizeof ref);
                return noErr;
            }
            FSSpec spec;
            err = RefToSpec(ref, &spec);
            if (err != noErr)
                return err;
            *out = PlainNode(typeFSS, &spec, sizeof spec);
            return noErr;
        }
        break;
    case typeFSS:
        if (to == typeFSRef) {
            if (d.size() != sizeof(FSSpec))
                return errAECoercionFail;
            FSSpec spec;
            std::memcpy(&spec, d.data(), sizeof spec);
            FSRef ref;
            OSErr err = FSpMakeFSRef(&spec, &ref);
            if (err != noErr)
                return err;
            *out = PlainNode(typeFSRef, &ref, sizeof ref);
            return noErr;
        }
        break;
    case typeFSRef:
        if (to == typeFSS) {
            if (d.size() != sizeof(FSRef))
                return errAECoercionFail;
            FSRef ref;
            std::memcpy(&ref, d.data(), sizeof ref);
            FSSpec spec;
            OSErr err = RefToSpec(ref, &spec);
            if (err != noErr)
                return err;
            *out = PlainNode(typeFSS, &spec, sizeof spec);
            return noErr;
        }
        break;
    case typeFilePath:
        if (to == typeFSRef) {
            const std::string path(d.begin(), d.end());
            // The path goes on as a C string, which would end at an inner zero byte and name a
            // different file, so such a path is refused, as is an empty one.
            if (path.empty() || path.find('\0') != std::string::npos)
                return errAECoercionFail;
            FSRef ref;
            if (OSErr err = OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)))
                return err;
            *out = PlainNode(typeFSRef, &ref, sizeof ref);
            return noErr;
        }
        break;
    case typeUnicodeText:
        if (to == typeChar) {
            // Two bytes make one UniChar, so an odd last byte is dropped: 5 bytes give 2
            // characters.
            CFStringRef s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(d.data()), CFIndex(d.size() / 2));
            CFIndex n = CFStringGetLength(s), used = 0;
            // Mac Roman needs one byte a character, so this leaves room to spare, and the extra
            // byte keeps the buffer non-empty for empty text. Characters that Mac Roman lacks come
            // out as '?', and only the used bytes go into the result.
            std::vector<UInt8> bytes(size_t(n) * 2 + 1);
            CFStringGetBytes(s, CFRangeMake(0, n), kCFStringEncodingMacRoman, '?', false, bytes.data(), CFIndex(bytes.size()), &used);
            CFRelease(s);
            *out = PlainNode(typeChar, bytes.data(), size_t(used));
            return noErr;
        }
        break;
    case typeChar:
        if (to == typeUnicodeText) {
            CFStringRef s = CFStringCreateWithBytes(nullptr, d.data(), CFIndex(d.size()), kCFStringEncodingMacRoman, false);
            if (!s)
                return errAECoercionFail;
            CFIndex n = CFStringGetLength(s);
            std::vector<UniChar> chars{};
            chars.resize(size_t(n));
            CFStringGetCharacters(s, CFRangeMake(0, n), chars.data());
            CFRelease(s);
            *out = PlainNode(typeUnicodeText, chars.data(), chars.size() * 2);
            return noErr;
        }
        break;
    case typeSInt16:
        if (to == typeSInt32 && d.size() == 2) {
            SInt16 v;
            std::memcpy(&v, d.data(), 2);
            SInt32 w = v;
            *out = PlainNode(typeSInt32, &w, 4);
            return noErr;
        }
        break;
    case typeSInt32:
        if (to == typeSInt16 && d.size() == 4) {
            SInt32 v;
            std::memcpy(&v, d.data(), 4);
            // Values that do not fit sixteen bits are refused instead of cut: 32767 passes, 32768
            // fails.
            if (v < -32768 || v > 32767)
                return errAECoercionFail;
            SInt16 w = SInt16(v);
            *out = PlainNode(typeSInt16, &w, 2);
            return noErr;
        }
        break;
    default:
        break;
    }
    return errAECoercionFail;
}

} // namespace vardo::ae

using vardo::ae::Coerce;

namespace {

AENode* Mutable(AEDesc* d) { return d ? d->dataHandle : nullptr; }

// A copy of the node coerced to the asked type, placed in a new descriptor on success.
OSErr CoerceInto(const AENode& n, DescType desired, AEDesc* result) {
    // On failure the caller's descriptor is left as it was, which is why the getters set it to
    // null before they search.
    AENode out;
    OSErr err = Coerce(n, desired, &out);
    if (err == noErr)
        *result = MakeDesc(std::move(out));
    return err;
}

// Reports the full size of the coerced value even when the buffer is smaller. Ten bytes of text
// read into a four-byte buffer copy four, set actualSize to 10 and return noErr, so the caller
// finds a cut value by comparing the sizes. Lists and records arrive in their wire form.
OSErr CopyOut(const AENode& n, DescType desired, DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
    AENode c;
    OSErr err = Coerce(n, desired, &c);
    if (err != noErr)
        return err;
    std::vector<UInt8> bytes = c.kind == AENode::kPlain ? c.data : vardo::ae::Serialize(c);
    if (typeCode)
        *typeCode = c.type;
    if (actualSize)
        *actualSize = Size(bytes.size());
    if (dataPtr && maximumSize > 0 && !bytes.empty())
        std::memcpy(dataPtr, bytes.data(), std::min(bytes.size(), size_t(maximumSize)));
    return noErr;
}

const AENode* FindKey(const std::vector<AEField>& v, AEKeyword k) {
    for (auto& [key, node] : v)
        if (key == k)
            return &node;
    return nullptr;
}

// Replaces the value in place when the key exists, so the order seen by AEGetNthDesc does not
// change; a new key goes to the end. The node comes by value, so a record put into itself is
// copied before its fields change.
void SetKey(std::vector<AEField>& v, AEKeyword k, AENode n) {
    for (auto& [key, node] : v)
        if (key == k) {
            node = std::move(n);
            return;
        }
    v.emplace_back(k, std::move(n));
}

bool IsRecordLike(const AEDesc* d) { return d && d->dataHandle && d->dataHandle->kind == AENode::kRecord; }

} // namespace

void AEInitializeDesc(AEDesc* desc) {
    if (desc)
        *desc = AEDesc{typeNull, nullptr};
}

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    if (!result || dataSize < 0 || (dataSize > 0 && !dataPtr))
        return paramErr;
    *result = MakeDesc(PlainNode(typeCode, dataPtr, size_t(dataSize)));
    return noErr;
}

// Disposing the same descriptor twice does no harm because the first call resets it to null. A
// struct copy of an AEDesc shares the node, though, so only one of the copies may be disposed.
OSErr AEDisposeDesc(AEDesc* d) {
    if (!d)
        return noErr;
    delete d->dataHandle;
    *d = AEDesc{typeNull, nullptr};
    return noErr;
}

// Copies the node with everything nested in it, so either descriptor can be changed or freed
// alone. Whatever result held before is overwritten without being freed.
OSErr AEDuplicateDesc(const AEDesc* d, AEDesc* result) {
    if (!d || !result)
        return paramErr;
    *result = MakeDesc(NodeOf(d));
    return noErr;
}

OSErr AEGetDescData(const AEDesc* d, void* dataPtr, Size maximumSize) {
    const AENode& n = NodeOf(d);
    if (n.kind != AENode::kPlain)
        return errAEWrongDataType;
    if (dataPtr && maximumSize > 0 && !n.data.empty())
        std::memcpy(dataPtr, n.data.data(), std::min(n.data.size(), size_t(maximumSize)));
    return noErr;
}

Size AEGetDescDataSize(const AEDesc* d) {
    const AENode& n = NodeOf(d);
    return n.kind == AENode::kPlain ? Size(n.data.size()) : 0;
}

OSErr AEReplaceDescData(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* d) {
    if (!d)
        return paramErr;
    // The old node goes first, so dataPtr must not point into it, and when the new data is refused
    // the descriptor stays null.
    AEDisposeDesc(d);
    return AECreateDesc(typeCode, dataPtr, dataSize, d);
}

OSErr AECoerceDesc(const AEDesc* d, DescType toType, AEDesc* result) {
    if (!d || !result)
        return paramErr;
    AENode out;
    OSErr err = Coerce(NodeOf(d), toType, &out);
    AEInitializeDesc(result);
    if (err == noErr)
        *result = MakeDesc(std::move(out));
    return err;
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result) {
    AEDesc tmp;
    OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &tmp);
    if (err != noErr)
        return err;
    err = AECoerceDesc(&tmp, toType, result);
    AEDisposeDesc(&tmp);
    return err;
}

OSErr AECreateList(const void*, Size, Boolean isRecord, AEDescList* resultList) {
    if (!resultList)
        return paramErr;
    AENode n;
    n.type = isRecord ? typeAERecord : typeAEList;
    n.kind = isRecord ? AENode::kRecord : AENode::kList;
    *resultList = MakeDesc(std::move(n));
    return noErr;
}

OSErr AECountItems(const AEDescList* l, long* theCount) {
    const AENode& n = NodeOf(l);
    if (!theCount)
        return paramErr;
    if (n.kind == AENode::kList)
        *theCount = long(n.items.size());
    else if (n.kind == AENode::kRecord)
        *theCount = long(n.fields.size());
    else
        return errAEWrongDataType;
    return noErr;
}

// Indexes start at 1. In a list of two items, 0 and 3 append, 1 and 2 replace, and 4 or a negative
// index gives errAEIllegalIndex. Records are refused, since a value without a keyword has no place
// in them.
OSErr AEPutDesc(AEDescList* l, long index, const AEDesc* d) {
    AENode* n = Mutable(l);
    if (!n || n->kind != AENode::kList || !d)
        return errAEWrongDataType;
    long count = long(n->items.size());
    if (index == 0 || index == count + 1)
        n->items.push_back(NodeOf(d));
    else if (index >= 1 && index <= count)
        n->items[size_t(index - 1)] = NodeOf(d);
    else
        return errAEIllegalIndex;
    return noErr;
}

OSErr AEPutPtr(AEDescList* l, long index, DescType typeCode, const void* dataPtr, Size dataSize) {
    AEDesc tmp;
    OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &tmp);
    if (err == noErr)
        err = AEPutDesc(l, index, &tmp);
    AEDisposeDesc(&tmp);
    return err;
}

// Finds the item for both AEGetNth calls and sets err only when it returns null. The pointer leads
// into the list itself, so it is good until the list changes. List items have no keyword and
// report typeWildCard in its place; a record reports the field's own.
static const AENode* Nth(const AEDescList* l, long index, AEKeyword* key, OSErr* err) {
    const AENode& n = NodeOf(l);
    if (n.kind == AENode::kList) {
        if (index < 1 || size_t(index) > n.items.size()) {
            *err = errAEIllegalIndex;
            return nullptr;
        }
        if (key)
            *key = typeWildCard;
        return &n.items[size_t(index - 1)];
    }
    if (n.kind == AENode::kRecord) {
        if (index < 1 || size_t(index) > n.fields.size()) {
            *err = errAEIllegalIndex;
            return nullptr;
        }
        if (key)
            *key = n.fields[size_t(index - 1)].first;
        return &n.fields[size_t(index - 1)].second;
    }
    *err = errAEWrongDataType;
    return nullptr;
}

OSErr AEGetNthPtr(const AEDescList* l, long index, DescType desiredType, AEKeyword* key, DescType* typeCode,
    void* dataPtr, Size maximumSize, Size* actualSize) {
    OSErr err = noErr;
    const AENode* item = Nth(l, index, key, &err);
    return item ? CopyOut(*item, desiredType, typeCode, dataPtr, maximumSize, actualSize) : err;
}

OSErr AEGetNthDesc(const AEDescList* l, long index, DescType desiredType, AEKeyword* key, AEDesc* result) {
    OSErr err = noErr;
    AEInitializeDesc(result);
    const AENode* item = Nth(l, index, key, &err);
    if (!item)
        return err;
    return CoerceInto(*item, desiredType, result);
}

// Later items move down by one, so a loop that deletes several should run from the last index to
// the first. Deleting item 1 of three turns items 2 and 3 into 1 and 2.
OSErr AEDeleteItem(AEDescList* l, long index) {
    AENode* n = Mutable(l);
    if (!n || n->kind != AENode::kList)
        return errAEWrongDataType;
    if (index < 1 || size_t(index) > n->items.size())
        return errAEIllegalIndex;
    n->items.erase(n->items.begin() + (index - 1));
    return noErr;
}

OSErr AEPutKeyDesc(AERecord* r, AEKeyword key, const AEDesc* d) {
    if (!IsRecordLike(r) || !d)
        return errAEWrongDataType;
    SetKey(r->dataHandle->fields, key, NodeOf(d));
    return noErr;
}

OSErr AEPutKeyPtr(AERecord* r, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize) {
    if (!IsRecordLike(r))
        return errAEWrongDataType;
    if (dataSize < 0 || (dataSize > 0 && !dataPtr))
        return paramErr;
    SetKey(r->dataHandle->fields, key, PlainNode(typeCode, dataPtr, size_t(dataSize)));
    return noErr;
}

OSErr AEGetKeyPtr(const AERecord* r, AEKeyword key, DescType desiredType, DescType* typeCode, void* dataPtr,
    Size maximumSize, Size* actualSize) {
    const AENode* n = FindKey(NodeOf(r).fields, key);
    return n ? CopyOut(*n, desiredType, typeCode, dataPtr, maximumSize, actualSize) : errAEDescNotFound;
}

OSErr AEGetKeyDesc(const AERecord* r, AEKeyword key, DescType desiredType, AEDesc* result) {
    AEInitializeDesc(result);
    const AENode* n = FindKey(NodeOf(r).fields, key);
    return n ? CoerceInto(*n, desiredType, result) : errAEDescNotFound;
}

OSErr AECreateAppleEvent(AEEventClass cls, AEEventID eid, const AEAddressDesc* target, AEReturnID returnID,
    AETransactionID transactionID, AppleEvent* result) {
    if (!result)
        return paramErr;
    // Generated IDs stay positive: when the 16-bit counter has run past 32767 the value read is
    // negative, and the counting starts again from 1.
    static std::atomic<SInt16> nextReturnID{1};
    if (returnID == kAutoGenerateReturnID) {
        returnID = nextReturnID++;
        if (returnID <= 0)
            returnID = nextReturnID = 1;
    }
    AENode n;
    n.type = typeAppleEvent;
    n.kind = AENode::kRecord;
    // Class and ID are stored as four raw bytes each, the size the dispatcher requires before it
    // reads them back as codes. The address is a copy, so the caller still disposes its own
    // target.
    n.attrs.emplace_back(keyEventClassAttr, PlainNode(typeType, &cls, 4));
    n.attrs.emplace_back(keyEventIDAttr, PlainNode(typeType, &eid, 4));
    n.attrs.emplace_back(keyAddressAttr, NodeOf(target));
    SInt32 rtid = returnID;
    n.attrs.emplace_back(keyReturnIDAttr, PlainNode(typeSInt32, &rtid, 4));
    n.attrs.emplace_back(keyTransactionIDAttr, PlainNode(typeSInt32, &transactionID, 4));
    *result = MakeDesc(std::move(n));
    return noErr;
}

OSErr AEPutParamPtr(AppleEvent* e, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize) {
    return AEPutKeyPtr(e, key, typeCode, dataPtr, dataSize);
}
OSErr AEPutParamDesc(AppleEvent* e, AEKeyword key, const AEDesc* d) { return AEPutKeyDesc(e, key, d); }
OSErr AEGetParamPtr(const AppleEvent* e, AEKeyword key, DescType desiredType, DescType* typeCode, void* dataPtr,
    Size maximumSize, Size* actualSize) {
    return AEGetKeyPtr(e, key, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}
OSErr AEGetParamDesc(const AppleEvent* e, AEKeyword key, DescType desiredType, AEDesc* result) {
    return AEGetKeyDesc(e, key, desiredType, result);
}

OSErr AESizeOfParam(const AppleEvent* e, AEKeyword key, DescType* typeCode, Size* dataSize) {
    const AENode* n = FindKey(NodeOf(e).fields, key);
    if (!n)
        return errAEDescNotFound;
    if (typeCode)
        *typeCode = n->type;
    // For a nested value this is the length of the wire form, the same size AEGetParamPtr reports
    // for typeWildCard, so a buffer of this size takes the whole value.
    if (dataSize)
        *dataSize = n->kind == AENode::kPlain ? Size(n->data.size()) : Size(vardo::ae::Serialize(*n).size());
    return noErr;
}

OSErr AEDeleteParam(AppleEvent* e, AEKeyword key) {
    if (!IsRecordLike(e))
        return errAEWrongDataType;
    auto& f = e->dataHandle->fields;
    auto it = std::find_if(f.begin(), f.end(), [key](auto& p) { return p.first == key; });
    if (it == f.end())
        return errAEDescNotFound;
    f.erase(it);
    return noErr;
}

OSErr AEGetAttributePtr(const AppleEvent* e, AEKeyword key, DescType desiredType, DescType* typeCode, void* dataPtr,
    Size maximumSize, Size* actualSize) {
    const AENode* n = FindKey(NodeOf(e).attrs, key);
    return n ? CopyOut(*n, desiredType, typeCode, dataPtr, maximumSize, actualSize) : errAEDescNotFound;
}

OSErr AEGetAttributeDesc(const AppleEvent* e, AEKeyword key, DescType desiredType, AEDesc* result) {
    AEInitializeDesc(result);
    const AENode* n = FindKey(NodeOf(e).attrs, key);
    return n ? CoerceInto(*n, desiredType, result) : errAEDescNotFound;
}

OSErr AEPutAttributePtr(AppleEvent* e, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize) {
    if (!IsRecordLike(e))
        return errAEWrongDataType;
    // A negative size counts as 0 here and stores an empty attribute, where AEPutKeyPtr would
    // return paramErr.
    SetKey(e->dataHandle->attrs, key, PlainNode(typeCode, dataPtr, size_t(std::max<Size>(dataSize, 0))));
    return noErr;
}

OSErr AEPutAttributeDesc(AppleEvent* e, AEKeyword key, const AEDesc* d) {
    if (!IsRecordLike(e) || !d)
        return errAEWrongDataType;
    SetKey(e->dataHandle->attrs, key, NodeOf(d));
    return noErr;
}
