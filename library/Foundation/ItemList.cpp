#include "library/Foundation/ItemList.h"

#include "library/Foundation/FoundationException.h"
#include "toolbox/MacErrors.h"

void ItemNode::InsertBefore(ItemNode* node) {
    if (fPrev)
        fPrev->fNext = node;
    node->fNext = this;
    node->fPrev = fPrev;
    fPrev = node;
}

void ItemNode::InsertAfter(ItemNode* node) {
    if (fNext)
        fNext->fPrev = node;
    node->fPrev = this;
    node->fNext = fNext;
    fNext = node;
}

void ItemNode::Remove() {
    if (fNext)
        fNext->fPrev = fPrev;
    if (fPrev)
        fPrev->fNext = fNext;
    fPrev = nullptr;
    fNext = nullptr;
}

ItemList::~ItemList() {
    try {
        DeleteAll();
    } catch (...) {
        // Only a broken chain can make DeleteAll refuse; a destructor cannot report it.
    }
}

ItemNode* ItemList::operator[](long index) {
    if (index == 0)
        return fHead;
    if (index < 1 || index >= fNumber)
        throw FoundationException(paramErr, "ItemList::operator []");
    // Sequential walks are the usual pattern, so always walk from the cursor.
    while (fCursorIndex < index) {
        fCursorNode = fCursorNode->GetNext();
        ++fCursorIndex;
    }
    while (fCursorIndex > index) {
        fCursorNode = fCursorNode->GetPrev();
        --fCursorIndex;
    }
    return fCursorNode;
}

ItemNode* ItemList::GetItem(long index) {
    if (index < 0 || index >= fNumber)
        throw FoundationException(paramErr, "ItemList::GetItem");
    return (*this)[index];
}

void ItemList::Insert(long index, ItemNode* node) {
    if (index < 0 || index > fNumber)
        throw FoundationException(paramErr, "ItemList::Insert");
    if (!node)
        throw FoundationException(paramErr, "ItemList::Insert");
    if (index == 0) {
        if (fHead)
            fHead->InsertBefore(node);
        fHead = node;
    } else {
        (*this)[index - 1]->InsertAfter(node);
    }
    ++fNumber;
    fCursorIndex = SInt32(index);
    fCursorNode = node;
}

void ItemList::Append(ItemNode* node) {
    if (!node)
        throw FoundationException(paramErr, "ItemList::Append");
    Insert(fNumber, node);
}

ItemNode* ItemList::Remove(long index) {
    if (index < 0 || index >= fNumber)
        throw FoundationException(paramErr, "ItemList::Remove");
    ItemNode* node;
    if (index == 0) {
        if (!fHead)
            throw FoundationException(paramErr, "ItemList::Remove");
        node = fHead;
        fHead = node->GetNext();
    } else {
        node = (*this)[index];
    }
    if (node->GetNext()) {
        fCursorIndex = SInt32(index);
        fCursorNode = node->GetNext();
    } else {
        fCursorIndex = 0;
        fCursorNode = fHead;
    }
    node->Remove();
    --fNumber;
    return node;
}

void ItemList::Delete(long index) {
    if (index < 0 || index >= fNumber)
        throw FoundationException(paramErr, "ItemList::Delete");
    delete Remove(index);
}

void ItemList::DeleteAll() {
    while (fNumber > 0)
        delete Remove(0);
    if (fNumber != 0 || fHead)
        throw FoundationException(paramErr, "ItemList::DeleteAll");
}

void ItemList::Push(ItemNode* node) {
    if (!node)
        throw FoundationException(paramErr, "ItemList::Push");
    Insert(0, node);
}

ItemNode* ItemList::Pop() {
    if (!fHead)
        throw FoundationException(paramErr, "ItemList::Pop");
    return Remove(0);
}
