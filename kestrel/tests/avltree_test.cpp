// The library's balanced tree of caller's items: order, balance after every change, equal keys
// chained in insertion order, removal of one item among equals.
#include "kestrel/cAVLTREE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct Item {
    int key;
    int serial;
};

int CompareKeys(const void* a, const void* b)
{
    int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<Item*> InOrder(const cAVLTREE_TREE& tree)
{
    std::vector<Item*> out;
    tree.Walk([](void* item, void* context) { static_cast<std::vector<Item*>*>(context)->push_back(static_cast<Item*>(item)); },
        &out);
    return out;
}

// Height of a subtree, checking on the way that every node is balanced and its height is right.
int Checked(const cAVLTREE_NODE* n, bool* ok)
{
    if (!n)
        return 0;
    int l = Checked(n->left, ok), r = Checked(n->right, ok);
    *ok = *ok && std::abs(l - r) <= 1 && n->height == 1 + std::max(l, r);
    return 1 + std::max(l, r);
}

TEST(AvlTree, StaysOrderedAndBalancedThroughInsertionsAndRemovals)
{
    std::mt19937 random(7);
    std::vector<Item> items(2000);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = {int(random() % 500), int(i)};  // many equal keys
    cAVLTREE_TREE tree(&CompareKeys);
    for (Item& item : items)
        ASSERT_TRUE(tree.Insert(&item));
    EXPECT_EQ(tree.Count(), items.size());
    bool balanced = true;
    Checked(tree.Root(), &balanced);
    EXPECT_TRUE(balanced);
    EXPECT_LE(tree.Height(), 13);  // 500 distinct keys: at most 1.44 log2 n

    // In order by key, equal keys in the order they went in.
    std::vector<Item*> order = InOrder(tree);
    ASSERT_EQ(order.size(), items.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](const Item* a, const Item* b) {
        return a->key < b->key || (a->key == b->key && a->serial < b->serial);
    }));

    // Remove every other item, heads of chains and chained ones alike.
    std::vector<Item*> kept;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(tree.Remove(&items[i]));
        } else {
            kept.push_back(&items[i]);
        }
        if (i % 97 == 0) {
            Checked(tree.Root(), &balanced);
            ASSERT_TRUE(balanced) << "after " << i;
        }
    }
    EXPECT_FALSE(tree.Remove(&items[0]));
    EXPECT_EQ(tree.Count(), kept.size());
    std::sort(kept.begin(), kept.end(), [](const Item* a, const Item* b) {
        return a->key < b->key || (a->key == b->key && a->serial < b->serial);
    });
    EXPECT_EQ(InOrder(tree), kept);
    Checked(tree.Root(), &balanced);
    EXPECT_TRUE(balanced);
}

TEST(AvlTree, FindGivesTheFirstOfEqualItems)
{
    Item a {5, 0}, b {5, 1}, c {3, 2};
    cAVLTREE_TREE tree(&CompareKeys);
    tree.Insert(&a);
    tree.Insert(&b);
    tree.Insert(&c);
    Item key {5, -1};
    EXPECT_EQ(tree.Find(&key), &a);
    ASSERT_TRUE(tree.Remove(&a));
    EXPECT_EQ(tree.Find(&key), &b);
    key.key = 4;
    EXPECT_EQ(tree.Find(&key), nullptr);
    Item missing {5, 9};
    EXPECT_FALSE(tree.Remove(&missing));  // an equal key, but not that item
    EXPECT_EQ(tree.Count(), 2u);
}

} // namespace
