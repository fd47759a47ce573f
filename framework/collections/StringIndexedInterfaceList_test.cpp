/*
 * Tests the string-keyed interface list through its list and cursor interfaces, and TkxIndex on
 * its own. Reference counts show whether the list has let go of an object: a count of 1 means that
 * only the test's own variable is left. Walks in key order show the state of the key index, while
 * access by position shows that of the underlying list, so the two together reveal whether
 * removals and refused calls kept them in step.
 */
#include "framework/collections/StringIndexedInterfaceList.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

class TRef : public TInterfacedObject {};

IntfPtr<IInterface> NewRef() {
    return IntfPtr<IInterface>(new TRef);
}

Integer Refs(const IntfPtr<IInterface>& aRef) {
    return dynamic_cast<TRef*>(aRef.get())->RefCount();
}

IntfPtr<IkxStringIndexedInterfaceList> NewList(bool aUniqueItems) {
    return IntfPtr<IkxStringIndexedInterfaceList>(new TkxStringIndexedInterfaceList(aUniqueItems));
}

// An empty list gives an empty vector, as First returns false. The walk moves the cursor that the
// whole list shares and leaves it at the end.
std::vector<UnicodeString> WalkKeys(IkxStringIndexedInterfaceList& aList) {
    std::vector<UnicodeString> lKeys;
    auto lCursor = aList.GetCursor();
    for (bool lOk = lCursor->First(); lOk; lOk = lCursor->Next())
        lKeys.push_back(lCursor->GetCurrentIndexValue());
    return lKeys;
}

} // namespace

TEST(TkxStringIndexedInterfaceList, KeysIgnoreLetterCase) {
    auto lList = NewList(false);
    auto a = NewRef(), b = NewRef();
    EXPECT_TRUE(lList->Add(u"Key", a));
    EXPECT_FALSE(lList->Add(u"KEY", b));
    EXPECT_EQ(lList->GetItem(u"kEy"), a);
    EXPECT_EQ(lList->GetItem(u"none"), nullptr);
    EXPECT_EQ(lList->GetCount(), 1);
    for (const char16_t* k : {u"b", u"C", u"a"})
        lList->Add(k, NewRef());
    EXPECT_EQ(WalkKeys(*lList), (std::vector<UnicodeString>{u"a", u"b", u"C", u"Key"}));
    // GetCursor gives the same cursor again, still past the last key after WalkKeys.
    EXPECT_TRUE(lList->GetCursor()->GetEof());
}

// Deleting an item moves the last one into its position; nothing else shifts.
TEST(TkxStringIndexedInterfaceList, DeleteMovesLastIntoPlace) {
    auto lList = NewList(false);
    auto r1 = NewRef(), r2 = NewRef(), r3 = NewRef();
    lList->Add(u"one", r1);
    lList->Add(u"two", r2);
    lList->Add(u"three", r3);
    // Before this, one, two and three stand at 0, 1 and 2. Afterwards three stands at 0 and two is
    // still at 1.
    EXPECT_TRUE(lList->Remove(u"ONE"));
    EXPECT_EQ(lList->GetCount(), 2);
    EXPECT_EQ(lList->GetIndexReferenceAt(0), r3);
    EXPECT_EQ(lList->GetIndexValueAt(1), u"two");
    EXPECT_EQ(Refs(r1), 1); // the list let go of it
    EXPECT_THROW(lList->GetIndexValueAt(2), EListError);
    // The moved item still knows its new position: removing it by key takes position 0.
    EXPECT_TRUE(lList->Remove(u"three"));
    EXPECT_EQ(lList->GetIndexReferenceAt(0), r2);
    EXPECT_FALSE(lList->Remove(u"three"));
}

TEST(TkxStringIndexedInterfaceList, SetItemAndCursorRemoval) {
    auto lList = NewList(false);
    auto r1 = NewRef(), r2 = NewRef();
    lList->SetItem(u"x", nullptr); // missing key, no reference: nothing
    EXPECT_EQ(lList->GetCount(), 0);
    EXPECT_FALSE(lList->GetCursor()->RemoveCurrent());
    lList->SetItem(u"x", r1);
    lList->SetItem(u"X", r2); // replaces
    EXPECT_EQ(lList->GetItem(u"x"), r2);
    EXPECT_EQ(Refs(r1), 1);
    lList->Add(u"y", r1);
    lList->Add(u"z", r1);
    lList->SetItem(u"x", nullptr); // deletes
    EXPECT_EQ(lList->GetCount(), 2);

    auto lCursor = lList->GetCursor();
    ASSERT_TRUE(lCursor->Locate(u"Y", true));
    EXPECT_TRUE(lCursor->RemoveCurrent());
    EXPECT_EQ(lCursor->GetCurrentIndexValue(), u"z"); // stands on the entry that followed
    EXPECT_FALSE(lCursor->Locate(u"y", true));
    // Only z is left, and it is the first key after a.
    EXPECT_TRUE(lCursor->Locate(u"a", false));
    EXPECT_EQ(lCursor->GetCurrentReference(), r1);
    lList->Clear();
    EXPECT_EQ(lList->GetCount(), 0);
    EXPECT_EQ(Refs(r1), 1);
}

TEST(TkxStringIndexedInterfaceList, IndexNeedsUniqueItems) {
    auto lList = NewList(false);
    try {
        lList->GetIndex(NewRef());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"UniqueItems flag TRUE must be specified to use Index property");
    }
}

// With unique items a reference held by another key is refused, and the refused call leaves
// the list exactly as it was. Searches leave no reference behind in the shared search item.
TEST(TkxStringIndexedInterfaceList, UniqueItemsRefusalRollsBack) {
    auto lList = NewList(true);
    auto a = NewRef(), b = NewRef();
    ASSERT_TRUE(lList->Add(u"a", a));
    ASSERT_TRUE(lList->Add(u"b", b));
    // The count is 2 here, for the variable a and the list's item; later calls are measured
    // against it.
    const Integer lRefsA = Refs(a);
    EXPECT_EQ(lList->GetIndex(a), u"a");
    EXPECT_EQ(lList->GetIndex(NewRef()), u"");
    EXPECT_EQ(Refs(a), lRefsA);

    // The key c is new, so it enters the key index before the reference is refused and has to be
    // taken out again.
    EXPECT_THROW(lList->Add(u"c", a), Exception);
    EXPECT_EQ(lList->GetCount(), 2);
    EXPECT_EQ(lList->GetItem(u"c"), nullptr);
    EXPECT_EQ(WalkKeys(*lList), (std::vector<UnicodeString>{u"a", u"b"}));
    EXPECT_EQ(Refs(a), lRefsA);

    // Here the key exists. Its item has left the reference index by the time a is refused, so
    // finding b by reference afterwards proves that it was put back.
    EXPECT_THROW(lList->SetItem(u"b", a), Exception);
    EXPECT_EQ(lList->GetItem(u"b"), b);
    EXPECT_EQ(lList->GetIndex(b), u"b");
    EXPECT_EQ(lList->GetIndex(a), u"a");

    auto c = NewRef();
    // A free reference replaces b; the index must then know c and no longer b.
    lList->SetItem(u"b", c);
    EXPECT_EQ(lList->GetIndex(c), u"b");
    EXPECT_EQ(lList->GetIndex(b), u"");
}

namespace {
bool IntAfter(void* a, void* b) {
    return *static_cast<int*>(a) > *static_cast<int*>(b);
}
} // namespace

TEST(TkxIndex, FindExactAndNearest) {
    IntfPtr<IkxIndex> lIndex(new TkxIndex(TCompareProc::Of<&IntAfter>(), true));
    // probe and dup are separate objects with equal values, so a match comes from the comparison
    // and not from the address.
    int v10 = 10, v20 = 20, probe = 10, dup = 20;
    EXPECT_TRUE(lIndex->Add(&v20));
    EXPECT_TRUE(lIndex->Add(&v10));
    EXPECT_EQ(lIndex->Find(&probe, true), &v10);
    // An inexact search skips the equal value: from 10 it gives 20, and from 20 nothing.
    EXPECT_EQ(lIndex->Find(&probe, false), &v20);
    probe = 20;
    EXPECT_EQ(lIndex->Find(&probe, false), nullptr);
    try {
        lIndex->Add(&dup);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TkxGenericIndex.Add failed: duplicates are not allowed (IndexName=" +
                                   lIndex->GetName() + u"; Key=n/a)");
    }
    // The same object is reached as a cursor, so a removal through either interface changes both.
    IntfPtr<IkxIndexCursor> lCursor(dynamic_cast<IkxIndexCursor*>(lIndex.get()));
    lCursor->Lock();
    ASSERT_TRUE(lCursor->First());
    EXPECT_EQ(lCursor->GetCurrentValue(), &v10);
    EXPECT_TRUE(lCursor->RemoveValue(&v10));
    lCursor->Unlock();
    EXPECT_TRUE(lIndex->RemoveValue(&v20));
    EXPECT_FALSE(lCursor->First());
}
