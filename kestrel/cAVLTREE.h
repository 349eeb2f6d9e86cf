// A height-balanced binary tree of caller's items, ordered by the caller's comparison. Items
// that compare equal share one node, chained in the order they were inserted. The tree owns its
// nodes, never the items. (Kept for clients of the library's classes; no operation uses it.)
#pragma once

#include <cstddef>

struct cAVLTREE_NODE {
    void* item = nullptr;
    cAVLTREE_NODE* left = nullptr;
    cAVLTREE_NODE* right = nullptr;
    cAVLTREE_NODE* same = nullptr;  // the next item that compares equal
    int height = 1;
};

class cAVLTREE_TREE {
public:
    // Negative, zero or positive as a orders before, with or after b.
    typedef int (*Compare)(const void* a, const void* b);
    typedef void (*Visit)(void* item, void* context);

    explicit cAVLTREE_TREE(Compare compare) : fCompare(compare) {}
    ~cAVLTREE_TREE();
    cAVLTREE_TREE(const cAVLTREE_TREE&) = delete;
    cAVLTREE_TREE& operator=(const cAVLTREE_TREE&) = delete;

    // False only when no node could be allocated.
    bool Insert(void* item);
    // The first inserted of the items equal to key, or NULL.
    void* Find(const void* key) const;
    // Removes this very item (found by its key, then by identity); false when it is not there.
    bool Remove(void* item);
    // Every item in order; equal items in the order they were inserted.
    void Walk(Visit visit, void* context) const;

    size_t Count() const { return fCount; }
    int Height() const { return fRoot ? fRoot->height : 0; }
    const cAVLTREE_NODE* Root() const { return fRoot; }

private:
    cAVLTREE_NODE* Insert(cAVLTREE_NODE* node, cAVLTREE_NODE* fresh, bool* chained);
    cAVLTREE_NODE* RemoveNode(cAVLTREE_NODE* node, const void* key, void* item, bool* removed);
    static cAVLTREE_NODE* Balance(cAVLTREE_NODE* node);
    static void Free(cAVLTREE_NODE* node);
    static void Walk(const cAVLTREE_NODE* node, Visit visit, void* context);

    Compare fCompare;
    cAVLTREE_NODE* fRoot = nullptr;
    size_t fCount = 0;
};
