/*
 * Checks a doubly linked list that keeps a cursor, a node with its index, beside its head and
 * count. ProbeList opens that inner state, so a test can compare the values in order and then have
 * ExpectInvariants verify that links, count and cursor agree. Fill makes lists whose values equal
 * their indexes, which lets an index double as the expected value. ExpectRefused wraps a call that
 * must throw and proves that list and cursor are as they were.
 */
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ItemList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Shared by the tests here and raised by every Node that dies, so a test that reads it must first
// set it to 0.
int gDestroyed = 0;

struct Node : ItemNode {
    explicit Node(int v) : value(v) {}
    ~Node() override { ++gDestroyed; }
    int value;
};

// Reads the list's state so every operation can be checked against the invariants.
class ProbeList : public ItemList {
public:
    SInt32 CursorIndex() const { return fCursorIndex; }
    ItemNode* CursorNode() const { return fCursorNode; }
    ItemNode* Head() const { return fHead; }

    std::vector<int> Values() const {
        std::vector<int> out;
        // The cast holds only while the tests link nothing but Node and types derived from it.
        for (ItemNode* n = fHead; n; n = n->GetNext())
            out.push_back(static_cast<Node*>(n)->value);
        return out;
    }

    // The chain is consistent both ways, its length is the count, and the cursor is the node
    // at the cursor index (or the head at 0).
    void ExpectInvariants() const {
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_TRUE(fHead == nullptr || fHead->GetPrev() == nullptr);
        SInt32 length = 0;
        // Stays null for an empty list, which then requires a null cursor node too.
        ItemNode* atCursor = nullptr;
        for (ItemNode* n = fHead; n; n = n->GetNext()) {
            if (n->GetNext()) {
                ASSERT_EQ(n->GetNext()->GetPrev(), n);
            }
            if (length == fCursorIndex)
                atCursor = n;
            ++length;
        }
        EXPECT_EQ(length, fNumber);
        EXPECT_EQ(fCursorNode, atCursor);
        // With no nodes even index 0 is not below the count, so the range is checked only when
        // there are some.
        EXPECT_TRUE(fNumber == 0 || fCursorIndex < fNumber);
    }
};

// The list takes over the nodes. Append puts the cursor on the new node, so it ends at n - 1.
std::vector<int> Fill(ProbeList& list, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        list.Append(new Node(i));
        v.push_back(i);
    }
    return v;
}

// Takes a snapshot before the call and compares after it. The node pointer is compared as well as
// the index, since either could change without the other.
void ExpectRefused(ProbeList& list, const std::function<void()>& call, const char* location) {
    std::vector<int> before = list.Values();
    SInt32 cursor = list.CursorIndex();
    ItemNode* cursorNode = list.CursorNode();
    try {
        call();
        // Records the failure without leaving, so the state checks below still run.
        ADD_FAILURE() << "no exception for " << location;
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), -50);
        EXPECT_EQ(e.GetExplanation(), location);
    }
    EXPECT_EQ(list.Values(), before) << location;
    EXPECT_EQ(list.CursorIndex(), cursor) << location;
    EXPECT_EQ(list.CursorNode(), cursorNode) << location;
    list.ExpectInvariants();
}

TEST(ItemNode, LinksAndUnlinks) {
    // Linking by hand takes no ownership, so nodes on the stack will do here.
    Node a(1), b(2), c(3);
    EXPECT_TRUE(a.IsFirst() && a.IsLast());
    // The argument is the node being placed: c goes after a, then b goes before c.
    a.InsertAfter(&c);
    c.InsertBefore(&b); // a b c
    EXPECT_EQ(a.GetNext(), &b);
    EXPECT_EQ(b.GetPrev(), &a);
    EXPECT_EQ(b.GetNext(), &c);
    EXPECT_EQ(c.GetPrev(), &b);
    EXPECT_TRUE(a.IsFirst() && c.IsLast() && !b.IsFirst() && !b.IsLast());
    // Removing the middle node joins its neighbours and clears its own links.
    b.Remove();
    EXPECT_EQ(a.GetNext(), &c);
    EXPECT_EQ(c.GetPrev(), &a);
    EXPECT_EQ(b.GetPrev(), nullptr);
    EXPECT_EQ(b.GetNext(), nullptr);
    c.Remove();
    EXPECT_TRUE(a.IsLast());
}

TEST(ItemList, InsertPutsTheNodeAtTheIndexAndTheCursorOnIt) {
    // An index equal to the size is valid and appends: size 3, index 3 gives 0 1 2 99.
    struct Case {
        int size;
        long index;
        std::vector<int> expected;
    } cases[] = {
        {0, 0, {99}},
        {3, 0, {99, 0, 1, 2}},
        {3, 1, {0, 99, 1, 2}},
        {3, 2, {0, 1, 99, 2}},
        {3, 3, {0, 1, 2, 99}},
    };
    for (const auto& c : cases) {
        ProbeList list;
        Fill(list, c.size);
        Node* node = new Node(99);
        list.Insert(c.index, node);
        EXPECT_EQ(list.Values(), c.expected);
        EXPECT_EQ(list.CursorIndex(), c.index);
        EXPECT_EQ(list.CursorNode(), node);
        // Read last, because the operator can move the cursor that the two checks above look at.
        EXPECT_EQ(list[c.index], node);
        list.ExpectInvariants();
    }
}

TEST(ItemList, RemoveMovesTheCursorToTheSuccessorOrTheHead) {
    // Removing index 1 from 0 1 2 brings the 2 into its place: the cursor index stays 1 while its
    // node changes. Only removing the last node has no successor and falls back to the head, or to
    // null if nothing is left.
    struct Case {
        int size;
        long index;
        std::vector<int> expected;
        SInt32 cursor;
        int cursorValue; // -1: null
    } cases[] = {
        {1, 0, {}, 0, -1},
        {3, 0, {1, 2}, 0, 1},
        {3, 1, {0, 2}, 1, 2},
        {3, 2, {0, 1}, 0, 0}, // the last node: back to the head
        {5, 3, {0, 1, 2, 4}, 3, 4},
    };
    for (const auto& c : cases) {
        ProbeList list;
        Fill(list, c.size);
        // Fill left the cursor on the last node. With it at 1, a removal elsewhere must place the
        // cursor itself; a list of one has only index 0.
        list[1 < c.size ? 1 : 0]; // move the cursor away from the end
        ItemNode* removed = list.Remove(c.index);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(static_cast<Node*>(removed)->value, c.index);
        EXPECT_EQ(removed->GetPrev(), nullptr);
        EXPECT_EQ(removed->GetNext(), nullptr);
        EXPECT_EQ(list.Values(), c.expected);
        EXPECT_EQ(list.CursorIndex(), c.cursor);
        if (c.cursorValue < 0)
            EXPECT_EQ(list.CursorNode(), nullptr);
        else
            EXPECT_EQ(static_cast<Node*>(list.CursorNode())->value, c.cursorValue);
        list.ExpectInvariants();
        // Remove hands the node to the caller, so the list's destructor won't delete it.
        delete removed;
    }
}

TEST(ItemList, IndexAccessWalksFromTheCursor) {
    ProbeList list;
    Fill(list, 6);
    for (long i = 0; i < list.GetNumber(); ++i)
        EXPECT_EQ(static_cast<Node*>(list[i])->value, i);
    EXPECT_EQ(list.CursorIndex(), 5);
    // Back down through GetItem, which moves the same cursor as the operator: after the last step
    // it stands at 1.
    for (long i = list.GetNumber() - 1; i >= 1; --i)
        EXPECT_EQ(static_cast<Node*>(list.GetItem(i))->value, i);
    EXPECT_EQ(list.CursorIndex(), 1);
    // Index 0 answers the head and leaves the cursor alone.
    list[4];
    EXPECT_EQ(static_cast<Node*>(list[0])->value, 0);
    EXPECT_EQ(list.CursorIndex(), 4);
    list.ExpectInvariants();

    ProbeList empty;
    EXPECT_EQ(empty[0], nullptr);
}

TEST(ItemList, RefusedCallsThrowAndChangeNothing) {
    for (int size : {0, 1, 4}) {
        SCOPED_TRACE(size);
        ProbeList list;
        Fill(list, size);
        // A cursor in the middle, at 2 of 0 to 3, shows up a refused call that resets it to either
        // end.
        if (size > 2)
            list[2];
        const long n = list.GetNumber();
        ExpectRefused(list, [&] { list[-1]; }, "ItemList::operator []");
        // For an empty list n is 0, and the operator answers that with null instead of throwing.
        // GetItem below does refuse it.
        if (n > 0)
            ExpectRefused(list, [&] { list[n]; }, "ItemList::operator []");
        ExpectRefused(list, [&] { list.GetItem(-1); }, "ItemList::GetItem");
        ExpectRefused(list, [&] { list.GetItem(n); }, "ItemList::GetItem");
        // It lives on the stack, so a call that linked it by mistake would leave the list with a
        // node it must not delete.
        Node spare(7);
        ExpectRefused(list, [&] { list.Insert(n + 1, &spare); }, "ItemList::Insert");
        ExpectRefused(list, [&] { list.Insert(-1, &spare); }, "ItemList::Insert");
        ExpectRefused(list, [&] { list.Insert(0, nullptr); }, "ItemList::Insert");
        ExpectRefused(list, [&] { list.Append(nullptr); }, "ItemList::Append");
        ExpectRefused(list, [&] { list.Push(nullptr); }, "ItemList::Push");
        ExpectRefused(list, [&] { list.Remove(n); }, "ItemList::Remove");
        ExpectRefused(list, [&] { list.Remove(-1); }, "ItemList::Remove");
        ExpectRefused(list, [&] { list.Delete(n); }, "ItemList::Delete");
        ExpectRefused(list, [&] { list.Delete(-1); }, "ItemList::Delete");
        if (size == 0)
            ExpectRefused(list, [&] { list.Pop(); }, "ItemList::Pop");
        // A refused insertion must leave the links of the node it was given untouched too.
        EXPECT_EQ(spare.GetPrev(), nullptr);
        EXPECT_EQ(spare.GetNext(), nullptr);
    }
}

TEST(ItemList, PushPopAppendAndOwnership) {
    gDestroyed = 0;
    {
        ProbeList list;
        list.Append(new Node(1));
        list.Push(new Node(0));
        list.Append(new Node(2));
        EXPECT_EQ(list.Values(), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(list.CursorIndex(), 2);
        list.ExpectInvariants();

        // Pop gives up the node without destroying it: the counter reaches 1 only through the
        // delete below.
        ItemNode* popped = list.Pop();
        EXPECT_EQ(static_cast<Node*>(popped)->value, 0);
        EXPECT_EQ(list.Values(), (std::vector<int>{1, 2}));
        EXPECT_EQ(list.CursorIndex(), 0);
        list.ExpectInvariants();
        delete popped;
        EXPECT_EQ(gDestroyed, 1);

        // Delete, unlike Remove, destroys the node itself: here the 2, at index 1 of 1 2.
        list.Delete(1);
        EXPECT_EQ(gDestroyed, 2);
        EXPECT_EQ(list.Values(), (std::vector<int>{1}));
        list.ExpectInvariants();
        // With these two, the nodes 1, 3 and 4 are left for the list's destructor, which takes the
        // counter from 2 to 5.
        list.Append(new Node(3));
        list.Append(new Node(4));
    }
    // The list destroys what is still linked.
    EXPECT_EQ(gDestroyed, 5);
}

TEST(ItemList, DeleteAllEmptiesFrontFirst) {
    // Static because the local class below can't use the function's automatic variables.
    static std::vector<int> order;
    struct Recorded : Node {
        using Node::Node;
        ~Recorded() override { order.push_back(value); }
    };
    // A static keeps its content when the test is repeated in one run.
    order.clear();
    ProbeList list;
    for (int i = 0; i < 4; ++i)
        list.Append(new Recorded(i));
    // The cursor is at the far end, so the order checked below can't come from deleting from the
    // cursor onward, and DeleteAll has to reset it.
    list[3];
    list.DeleteAll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.CursorIndex(), 0);
    EXPECT_EQ(list.CursorNode(), nullptr);
    list.DeleteAll(); // nothing to do
    EXPECT_TRUE(list.IsEmpty());
}

} // namespace
