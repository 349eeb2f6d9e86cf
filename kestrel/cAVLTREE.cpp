#include "kestrel/cAVLTREE.h"

#include <algorithm>
#include <new>

namespace {

int HeightOf(const cAVLTREE_NODE* n) { return n ? n->height : 0; }

void Update(cAVLTREE_NODE* n) { n->height = 1 + std::max(HeightOf(n->left), HeightOf(n->right)); }

cAVLTREE_NODE* RotateRight(cAVLTREE_NODE* n)
{
    cAVLTREE_NODE* l = n->left;
    n->left = l->right;
    l->right = n;
    Update(n);
    Update(l);
    return l;
}

cAVLTREE_NODE* RotateLeft(cAVLTREE_NODE* n)
{
    cAVLTREE_NODE* r = n->right;
    n->right = r->left;
    r->left = n;
    Update(n);
    Update(r);
    return r;
}

cAVLTREE_NODE* Rebalance(cAVLTREE_NODE* n);

// The subtree without its smallest node, which goes to *smallest.
cAVLTREE_NODE* DetachSmallest(cAVLTREE_NODE* n, cAVLTREE_NODE** smallest)
{
    if (!n->left) {
        *smallest = n;
        return n->right;
    }
    n->left = DetachSmallest(n->left, smallest);
    return Rebalance(n);
}

} // namespace

cAVLTREE_TREE::~cAVLTREE_TREE()
{
    Free(fRoot);
}

void cAVLTREE_TREE::Free(cAVLTREE_NODE* node)
{
    // Iterative over the chains, recursive over the (logarithmic) height.
    if (!node)
        return;
    Free(node->left);
    Free(node->right);
    while (node) {
        cAVLTREE_NODE* next = node->same;
        delete node;
        node = next;
    }
}

cAVLTREE_NODE* cAVLTREE_TREE::Balance(cAVLTREE_NODE* n)
{
    return Rebalance(n);
}

namespace {

cAVLTREE_NODE* Rebalance(cAVLTREE_NODE* n)
{
    Update(n);
    int balance = HeightOf(n->left) - HeightOf(n->right);
    if (balance > 1) {
        if (HeightOf(n->left->left) < HeightOf(n->left->right))
            n->left = RotateLeft(n->left);
        return RotateRight(n);
    }
    if (balance < -1) {
        if (HeightOf(n->right->right) < HeightOf(n->right->left))
            n->right = RotateRight(n->right);
        return RotateLeft(n);
    }
    return n;
}

} // namespace

bool cAVLTREE_TREE::Insert(void* item)
{
    auto* fresh = new (std::nothrow) cAVLTREE_NODE;
    if (!fresh)
        return false;
    fresh->item = item;
    bool chained = false;
    fRoot = Insert(fRoot, fresh, &chained);
    ++fCount;
    return true;
}

cAVLTREE_NODE* cAVLTREE_TREE::Insert(cAVLTREE_NODE* node, cAVLTREE_NODE* fresh, bool* chained)
{
    if (!node)
        return fresh;
    int order = fCompare(fresh->item, node->item);
    if (order == 0) {
        cAVLTREE_NODE* tail = node;
        while (tail->same)
            tail = tail->same;
        tail->same = fresh;
        *chained = true;
        return node;
    }
    if (order < 0)
        node->left = Insert(node->left, fresh, chained);
    else
        node->right = Insert(node->right, fresh, chained);
    return *chained ? node : Balance(node);
}

void* cAVLTREE_TREE::Find(const void* key) const
{
    for (const cAVLTREE_NODE* n = fRoot; n;) {
        int order = fCompare(key, n->item);
        if (order == 0)
            return n->item;
        n = order < 0 ? n->left : n->right;
    }
    return nullptr;
}

bool cAVLTREE_TREE::Remove(void* item)
{
    bool removed = false;
    fRoot = RemoveNode(fRoot, item, item, &removed);
    if (removed)
        --fCount;
    return removed;
}

cAVLTREE_NODE* cAVLTREE_TREE::RemoveNode(cAVLTREE_NODE* node, const void* key, void* item, bool* removed)
{
    if (!node)
        return nullptr;
    int order = fCompare(key, node->item);
    if (order < 0) {
        node->left = RemoveNode(node->left, key, item, removed);
        return Balance(node);
    }
    if (order > 0) {
        node->right = RemoveNode(node->right, key, item, removed);
        return Balance(node);
    }
    // A chained item goes from the chain; the head hands its place to the next in the chain.
    if (node->item != item) {
        for (cAVLTREE_NODE* prev = node; prev->same; prev = prev->same) {
            if (prev->same->item == item) {
                cAVLTREE_NODE* gone = prev->same;
                prev->same = gone->same;
                delete gone;
                *removed = true;
                break;
            }
        }
        return node;
    }
    *removed = true;
    if (cAVLTREE_NODE* next = node->same) {
        next->left = node->left;
        next->right = node->right;
        next->height = node->height;
        delete node;
        return next;
    }
    cAVLTREE_NODE* left = node->left;
    cAVLTREE_NODE* right = node->right;
    delete node;
    if (!left || !right)
        return left ? left : right;
    // The smallest node of the right subtree, with its chain, takes the place.
    cAVLTREE_NODE* smallest = nullptr;
    right = DetachSmallest(right, &smallest);
    smallest->left = left;
    smallest->right = right;
    return Balance(smallest);
}

void cAVLTREE_TREE::Walk(Visit visit, void* context) const
{
    Walk(fRoot, visit, context);
}

void cAVLTREE_TREE::Walk(const cAVLTREE_NODE* node, Visit visit, void* context)
{
    if (!node)
        return;
    Walk(node->left, visit, context);
    for (const cAVLTREE_NODE* n = node; n; n = n->same)
        visit(n->item, context);
    Walk(node->right, visit, context);
}
