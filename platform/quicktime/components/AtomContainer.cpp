/*
 * Keeps a tree of typed, numbered atoms in one relocatable block: a container header, a root atom,
 * and children nested inside their parent's bytes. An atom is named by the byte offset of its
 * header. Calls that look up or change atoms first parse the whole block into a flat list and work
 * from those offsets. An edit moves the bytes behind it, then corrects the sizes of the enclosing
 * atoms and, where needed, the parent's child count, so offsets a caller holds for atoms behind
 * the edit go stale. The public calls leave their result in a per-thread error that can be read
 * afterwards.
 */
#include "quicktime/AtomContainer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace {

constexpr long kContainerHeader = 12;
constexpr long kAtomHeader = 20;
constexpr long kRootOffset = kContainerHeader;
constexpr UInt32 kRootType = 'sean';

// One value per thread, so calls on one thread do not disturb the result seen by another.
thread_local OSErr tLastMoviesError = noErr;

// Hands the error back so that callers can record and return it in one statement.
OSErr Report(OSErr error) {
    tLastMoviesError = error;
    return error;
}

// One atom as found by Parse. The fields are copies, and they describe the block as it was before
// any later Splice.
struct AtomInfo {
    long offset;
    long parent;  // offset of the parent's header, -1 for the root
    UInt32 type;
    UInt32 id;
    // Counts the atom's own header and everything nested in it.
    long size;
    UInt16 childCount;
};

UInt8* Bytes(QTAtomContainer c) { return reinterpret_cast<UInt8*>(*c); }

// Big-endian layout: size at 0, type at 4, id at 8, child count at 14; the fields at 12 and 16 are
// written as zero. GrowChain and SetChildCount patch size and count in place and depend on these
// positions.
void WriteAtomHeader(UInt8* p, long size, UInt32 type, UInt32 id, UInt16 children) {
    endian::WriteBE32(p, UInt32(size));
    endian::WriteBE32(p + 4, type);
    endian::WriteBE32(p + 8, id);
    endian::WriteBE16(p + 12, 0);
    endian::WriteBE16(p + 14, children);
    endian::WriteBE32(p + 16, 0);
}

// Checks the whole block and lists its atoms in byte order. Iterative, so that a hostile
// nesting depth cannot exhaust the stack.
bool Parse(QTAtomContainer c, std::vector<AtomInfo>& atoms) {
    atoms.clear();
    if (!c || !*c)
        return false;
    const long total = GetHandleSize(c);
    // The smallest valid block is 32 bytes: the container header and an empty root.
    if (total < kContainerHeader + kAtomHeader)
        return false;
    const UInt8* b = Bytes(c);
    // A parent whose children are still being read; the stack holds the chain from the root down
    // to the current one.
    struct Open {
        long index;   // in atoms
        long end;     // end of this parent's bytes
        long next;    // where the next child starts
        UInt16 left;  // children still expected
    };
    std::vector<Open> stack;
    auto readAtom = [&](long off, long limit, long parent) -> bool {
        if (off + kAtomHeader > limit)
            return false;
        long size = long(endian::ReadBE32(b + off));
        // The lower limit guarantees that each step moves forward; the upper one keeps the atom
        // inside its parent. Comparing with limit - off avoids an overflowing sum.
        if (size < kAtomHeader || size > limit - off)
            return false;
        AtomInfo a{off, parent, endian::ReadBE32(b + off + 4), endian::ReadBE32(b + off + 8),
                   size, endian::ReadBE16(b + off + 14)};
        atoms.push_back(a);
        if (a.childCount > 0)
            stack.push_back({long(atoms.size() - 1), off + size, off + kAtomHeader, a.childCount});
        return true;
    };
    // The root must reach exactly to the end of the block. With a single child holding 4 data
    // bytes, the child at 32 has size 24, the root at 12 has size 44, and the block is 56 bytes
    // long.
    if (!readAtom(kRootOffset, total, -1) || atoms[0].offset + atoms[0].size != total)
        return false;
    // A root without children may not carry data.
    if (atoms[0].childCount == 0 && atoms[0].size != kAtomHeader)
        return false;
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.left == 0) {
            // The announced number of children must fill the parent exactly; leftover bytes make
            // the container invalid.
            bool exact = top.next == top.end;
            stack.pop_back();
            if (!exact)
                return false;
            continue;
        }
        // Everything needed from top is used before readAtom can push, because a push may move the
        // stack's storage and leave the reference dangling.
        --top.left;
        const size_t frame = stack.size() - 1;
        const long off = top.next;
        const size_t child = atoms.size();
        // readAtom may push a frame for the child, so the parent is reached by index.
        if (!readAtom(off, top.end, atoms[size_t(top.index)].offset))
            return false;
        // Skips the child with all its descendants; the child's own frame, if one was pushed, is
        // worked off before this parent continues.
        stack[frame].next = off + atoms[child].size;
    }
    return true;
}

// Answers null unless the offset is exactly the start of a parsed atom, so an offset pointing
// between headers is refused. The pointer leads into the list and lasts only as long as the list
// is unchanged.
const AtomInfo* Lookup(const std::vector<AtomInfo>& atoms, QTAtom atom) {
    long off = atom == kParentAtomIsContainer ? kRootOffset : atom;
    for (const AtomInfo& a : atoms)
        if (a.offset == off)
            return &a;
    return nullptr;
}

// Adds delta to the size of the atom at 'off' and every ancestor.
void GrowChain(QTAtomContainer c, const std::vector<AtomInfo>& atoms, long off, long delta) {
    UInt8* b = Bytes(c);
    // The list may predate a Splice: the headers patched here lie in front of the changed bytes,
    // so their offsets still hold. The walk ends at the root, whose parent is -1.
    while (off >= 0) {
        const AtomInfo* a = Lookup(atoms, off);
        endian::WriteBE32(b + off, UInt32(long(endian::ReadBE32(b + off)) + delta));
        off = a->parent;
    }
}

// Opens a gap of 'count' bytes at 'at' (count may be negative to close one).
OSErr Splice(QTAtomContainer c, long at, long count) {
    long total = GetHandleSize(c);
    // Growing resizes first and then shifts the tail, while shrinking shifts first and then
    // resizes; the other order would lose or overrun the tail. On failure to grow, nothing has
    // been moved.
    if (count > 0) {
        SetHandleSize(c, total + count);
        if (OSErr err = MemError())
            return err;
        std::memmove(*c + at + count, *c + at, size_t(total - at));
    } else if (count < 0) {
        // With at = 100, count = -8 and 200 bytes in total, the 92 bytes from 108 on move down to
        // 100.
        std::memmove(*c + at, *c + at - count, size_t(total - at + count));
        SetHandleSize(c, total + count);
    }
    return noErr;
}

void SetChildCount(QTAtomContainer c, long off, int delta) {
    UInt8* b = Bytes(c) + off + 14;
    endian::WriteBE16(b, UInt16(endian::ReadBE16(b) + delta));
}

// The bytes must come from outside the container, since Splice may move its block. The parent's
// size and count are changed only after the gap exists, so a failed Splice leaves the container as
// it was.
OSErr InsertBytes(QTAtomContainer c, const std::vector<AtomInfo>& atoms, const AtomInfo& parent,
                  long at, const UInt8* atomBytes, long count) {
    if (OSErr err = Splice(c, at, count))
        return err;
    std::memcpy(*c + at, atomBytes, size_t(count));
    GrowChain(c, atoms, parent.offset, count);
    SetChildCount(c, parent.offset, +1);
    return noErr;
}

// Parses the block and finds the parent of a search; reports and answers null on failure.
const AtomInfo* ParseForParent(QTAtomContainer container, QTAtom parentAtom,
                               std::vector<AtomInfo>& atoms) {
    if (!Parse(container, atoms)) {
        Report(invalidAtomContainerErr);
        return nullptr;
    }
    const AtomInfo* parent = Lookup(atoms, parentAtom);
    if (!parent)
        Report(invalidAtomErr);
    return parent;
}

} // namespace

void QTSetLastMoviesError(OSErr error) { tLastMoviesError = error; }
// Reading the error does not clear it.
OSErr QTGetLastMoviesError() { return tLastMoviesError; }

OSErr QTNewAtomContainer(QTAtomContainer* container) {
    if (!container)
        return Report(paramErr);
    *container = NewHandleClear(kContainerHeader + kAtomHeader);
    if (!*container)
        return Report(memFullErr);
    // An empty root fills the rest of the block, which is the smallest container Parse accepts.
    WriteAtomHeader(Bytes(*container) + kRootOffset, kAtomHeader, kRootType, 1, 0);
    return Report(noErr);
}

OSErr QTDisposeAtomContainer(QTAtomContainer container) {
    if (!container)
        return Report(nilHandleErr);
    DisposeHandle(container);
    return Report(noErr);
}

// Pointers from QTGetAtomDataPtr lead into the block; locking keeps the block from moving under
// them.
OSErr QTLockContainer(QTAtomContainer container) {
    if (!container)
        return Report(nilHandleErr);
    HLock(container);
    return Report(noErr);
}

OSErr QTUnlockContainer(QTAtomContainer container) {
    if (!container)
        return Report(nilHandleErr);
    HUnlock(container);
    return Report(noErr);
}

// index counts from 1 among the parent's children of the same type, and 0 appends. An id of 0 asks
// for a free one. All checks are done before the first change to the container.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType type, QTAtomID id,
                    short index, long size, const void* data, QTAtom* newAtom) {
    std::vector<AtomInfo> atoms;
    if (!Parse(container, atoms))
        return Report(invalidAtomContainerErr);
    if (size < 0 || (size > 0 && !data && size != 0) || index < 0)
        return Report(paramErr);
    const AtomInfo* parent = Lookup(atoms, parentAtom);
    if (!parent)
        return Report(invalidAtomErr);
    if (parent->childCount == 0 && parent->size > kAtomHeader)
        return Report(invalidAtomErr);  // a leaf with data cannot take children
    // The child count is a 16-bit field and would wrap to zero.
    if (parent->childCount == 0xFFFF)
        return Report(paramErr);
    if (size > 0x7FFFFFFF - kAtomHeader)
        return Report(paramErr);

    UInt32 maxID = 0;
    long sameType = 0;
    long at = parent->offset + parent->size;  // behind the last child
    for (const AtomInfo& a : atoms) {
        if (a.parent != parent->offset || a.type != UInt32(type))
            continue;
        // Ids must be unique among siblings of one type; the same id under another type or parent
        // is fine.
        if (id != 0 && a.id == UInt32(id))
            return Report(invalidAtomIDErr);
        maxID = std::max(maxID, a.id);
        ++sameType;
        // The new atom takes the place of the sibling that now has this index, pushing it back.
        if (index != 0 && sameType == index)
            at = a.offset;
    }
    // With three siblings of the type, index 4 goes behind the parent's last child and 5 is
    // refused.
    if (index > sameType + 1)
        return Report(invalidAtomIndexErr);
    if (id == 0) {
        if (maxID == 0xFFFFFFFF)
            return Report(invalidAtomIDErr);
        // One above the highest id in use: 1 and 7 give 8, no siblings give 1. Gaps are not
        // reused.
        id = QTAtomID(maxID + 1);
    }
    // Header and data are assembled before the container is resized, so data may even point into
    // the container itself.
    std::vector<UInt8> bytes(size_t(kAtomHeader + size));
    WriteAtomHeader(bytes.data(), kAtomHeader + size, UInt32(type), UInt32(id), 0);
    if (size > 0)
        std::memcpy(bytes.data() + kAtomHeader, data, size_t(size));
    if (OSErr err = InsertBytes(container, atoms, *parent, at, bytes.data(), long(bytes.size())))
        return Report(err);
    if (newAtom)
        *newAtom = at;
    return Report(noErr);
}

// Copies the children of the source's root, with all they contain, behind the last child of the
// parent. Atoms store sizes and no offsets, so the run can be moved as plain bytes.
OSErr QTInsertChildren(QTAtomContainer container, QTAtom parentAtom, QTAtomContainer children) {
    std::vector<AtomInfo> atoms, source;
    if (!Parse(container, atoms) || !Parse(children, source))
        return Report(invalidAtomContainerErr);
    const AtomInfo* parent = Lookup(atoms, parentAtom);
    if (!parent || (parent->childCount == 0 && parent->size > kAtomHeader))
        return Report(invalidAtomErr);
    // All root children of the source are one contiguous run behind its root header.
    long runStart = kRootOffset + kAtomHeader;
    long runSize = source[0].size - kAtomHeader;
    int count = source[0].childCount;
    if (count == 0)
        return Report(noErr);
    if (int(parent->childCount) + count > 0xFFFF)
        return Report(paramErr);
    // A separate copy is taken before Splice, so container and children may be the same handle.
    std::vector<UInt8> bytes(Bytes(children) + runStart, Bytes(children) + runStart + runSize);
    long at = parent->offset + parent->size;
    if (OSErr err = Splice(container, at, runSize))
        return Report(err);
    std::memcpy(*container + at, bytes.data(), bytes.size());
    // The run's inner sizes are already right; only the parent and its ancestors grow.
    GrowChain(container, atoms, parent->offset, runSize);
    SetChildCount(container, parent->offset, count);
    return Report(noErr);
}

// A type of 0 matches any type. Zero as the answer cannot be mistaken for an atom, because the
// root already starts at 12; the stored error tells a miss from a failure.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType type,
                          short index, QTAtomID* id) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* parent = ParseForParent(container, parentAtom, atoms);
    if (!parent)
        return 0;
    if (index < 1) {
        Report(invalidAtomIndexErr);
        return 0;
    }
    short n = 0;
    for (const AtomInfo& a : atoms) {
        // The order of the tests matters: n is raised only for a child that has passed the other
        // two.
        if (a.parent == parent->offset && (type == 0 || a.type == UInt32(type)) && ++n == index) {
            if (id)
                *id = QTAtomID(a.id);
            Report(noErr);
            return a.offset;
        }
    }
    Report(noErr);  // finding nothing is not an error
    return 0;
}

// index receives the position among siblings of this type, counted from 1. Unlike the search by
// index, 0 is no wildcard for the type here.
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType type, QTAtomID id,
                       short* index) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* parent = ParseForParent(container, parentAtom, atoms);
    if (!parent)
        return 0;
    short n = 0;
    for (const AtomInfo& a : atoms) {
        if (a.parent != parent->offset || a.type != UInt32(type))
            continue;
        ++n;
        if (a.id == UInt32(id)) {
            if (index)
                *index = n;
            Report(noErr);
            return a.offset;
        }
    }
    Report(noErr);
    return 0;
}

short QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType type) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* parent = ParseForParent(container, parentAtom, atoms);
    if (!parent)
        return 0;
    short n = 0;
    for (const AtomInfo& a : atoms)
        if (a.parent == parent->offset && (type == 0 || a.type == UInt32(type)))
            ++n;
    // Marks a count of 0 as genuine; the failure path above also answers 0 but leaves an error.
    Report(noErr);
    return n;
}

OSErr QTGetAtomTypeAndID(QTAtomContainer container, QTAtom atom, QTAtomType* type,
                         QTAtomID* id) {
    std::vector<AtomInfo> atoms;
    if (!Parse(container, atoms))
        return Report(invalidAtomContainerErr);
    const AtomInfo* a = Lookup(atoms, atom);
    if (!a)
        return Report(invalidAtomErr);
    if (type)
        *type = QTAtomType(a->type);
    if (id)
        *id = QTAtomID(a->id);
    return Report(noErr);
}

namespace {
// The leaf's data range; parents (and the root) have none.
OSErr LeafData(QTAtomContainer container, QTAtom atom, std::vector<AtomInfo>& atoms,
               const AtomInfo*& leaf) {
    // The list is owned by the caller because leaf points into it.
    if (!Parse(container, atoms))
        return invalidAtomContainerErr;
    if (atom == kParentAtomIsContainer)
        return invalidAtomErr;
    leaf = Lookup(atoms, atom);
    if (!leaf || leaf->childCount != 0)
        return invalidAtomErr;
    return noErr;
}
} // namespace

// The pointer leads into the container's block, so it holds only until the block moves or is
// edited. Both results are optional.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, Ptr* atomData) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* leaf = nullptr;
    if (OSErr err = LeafData(container, atom, atoms, leaf))
        return Report(err);
    if (dataSize)
        *dataSize = leaf->size - kAtomHeader;
    if (atomData)
        *atomData = *container + leaf->offset + kAtomHeader;
    return Report(noErr);
}

OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK,
                          long size, void* returnedData, long* copiedSize) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* leaf = nullptr;
    if (OSErr err = LeafData(container, atom, atoms, leaf))
        return Report(err);
    long have = leaf->size - kAtomHeader;
    // size is the room in the caller's buffer. A leaf of 6 bytes with a size of 8 passes only with
    // sizeOrLessOK, and a size of 4 is refused either way, since data is not cut short.
    if (size < 0 || have > size || (!sizeOrLessOK && have != size) || (have > 0 && !returnedData))
        return Report(paramErr);
    if (have > 0)
        std::memcpy(returnedData, *container + leaf->offset + kAtomHeader, size_t(have));
    if (copiedSize)
        *copiedSize = have;
    return Report(noErr);
}

OSErr QTCopyAtomDataToHandle(QTAtomContainer container, QTAtom atom, Handle targetHandle) {
    if (!targetHandle)
        return Report(nilHandleErr);
    std::vector<AtomInfo> atoms;
    const AtomInfo* leaf = nullptr;
    if (OSErr err = LeafData(container, atom, atoms, leaf))
        return Report(err);
    long have = leaf->size - kAtomHeader;
    // The target takes exactly the leaf's size, so an empty leaf leaves an empty handle. The leaf
    // was checked first, so a bad atom does not touch the target.
    SetHandleSize(targetHandle, have);
    if (OSErr err = MemError())
        return Report(err);
    if (have > 0)
        std::memcpy(*targetHandle, *container + leaf->offset + kAtomHeader, size_t(have));
    return Report(noErr);
}

OSErr QTSetAtomData(QTAtomContainer container, QTAtom atom, long dataSize, const void* data) {
    std::vector<AtomInfo> atoms;
    const AtomInfo* leaf = nullptr;
    if (OSErr err = LeafData(container, atom, atoms, leaf))
        return Report(err);
    if (dataSize < 0 || (dataSize > 0 && !data) || dataSize > 0x7FFFFFFF - kAtomHeader)
        return Report(paramErr);
    long have = leaf->size - kAtomHeader;
    // Only the difference is spliced, at the end of the data. Going from 10 bytes to 4 gives -6
    // and closes the 6 bytes behind the first 4; going to 16 opens 6 behind the old data.
    long delta = dataSize - have;
    long dataAt = leaf->offset + kAtomHeader;
    if (delta > 0) {
        if (OSErr err = Splice(container, dataAt + have, delta))
            return Report(err);
    } else if (delta < 0) {
        Splice(container, dataAt + dataSize, delta);
    }
    if (dataSize > 0)
        std::memmove(*container + dataAt, data, size_t(dataSize));
    // Starts at the leaf itself, since its own size changes too; the number of children does not.
    GrowChain(container, atoms, leaf->offset, delta);
    return Report(noErr);
}

OSErr QTRemoveAtom(QTAtomContainer container, QTAtom atom) {
    std::vector<AtomInfo> atoms;
    if (!Parse(container, atoms))
        return Report(invalidAtomContainerErr);
    // The root cannot be removed through the container constant.
    const AtomInfo* a = atom == kParentAtomIsContainer ? nullptr : Lookup(atoms, atom);
    if (!a)
        return Report(invalidAtomErr);
    long size = a->size;
    long parent = a->parent;
    Splice(container, a->offset, -size);
    // Starts at the parent, because the atom's own header is gone along with its descendants.
    GrowChain(container, atoms, parent, -size);
    SetChildCount(container, parent, -1);
    return Report(noErr);
}

OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* targetContainer) {
    // The target is cleared before the work starts, so it is null after a later failure.
    if (!targetContainer)
        return Report(paramErr);
    *targetContainer = nullptr;
    std::vector<AtomInfo> atoms;
    if (!Parse(container, atoms))
        return Report(invalidAtomContainerErr);
    const AtomInfo* a = Lookup(atoms, atom);
    if (!a)
        return Report(invalidAtomErr);
    if (a->offset == kRootOffset) {
        // HandToHand replaces the handle it is given with the copy, so it works on a local
        // variable and the caller's container stays untouched.
        Handle copy = container;
        if (OSErr err = HandToHand(&copy))
            return Report(err);
        *targetContainer = copy;
        return Report(noErr);
    }
    // Any other atom becomes the only child of a fresh root, with its descendants. A 24-byte atom
    // needs 12 + 20 + 24 = 56 bytes, and the new root's size is 44.
    Handle copy = NewHandle(kContainerHeader + kAtomHeader + a->size);
    if (!copy)
        return Report(memFullErr);
    std::memset(*copy, 0, kContainerHeader);
    WriteAtomHeader(Bytes(copy) + kRootOffset, kAtomHeader + a->size, kRootType, 1, 1);
    std::memcpy(*copy + kRootOffset + kAtomHeader, *container + a->offset, size_t(a->size));
    *targetContainer = copy;
    return Report(noErr);
}
