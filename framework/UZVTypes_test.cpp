/*
 * Checks the object list's look-up, index answers, ownership and ordering, and the nesting of the
 * locks. The fixture fills a list with three tracked objects at indexes 0 to 2, and each tracked
 * object raises the fixture's counter when destroyed, so a test reads ownership from that number.
 * Objects that leave a list without being destroyed must be freed by the test itself.
 */
#include "framework/UZVTypes.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Counts destructions so that ownership rules can be checked.
class TTracked : public TSafeRefObject {
public:
    explicit TTracked(int& aDestroyed) : FDestroyed(aDestroyed) {}
    ~TTracked() override { ++FDestroyed; }

private:
    // A reference into the fixture, so the fixture must outlive its tracked objects.
    int& FDestroyed;
};

struct TListFixture {
    explicit TListFixture(bool aHashed) : FList(Create<TzvObjectList>(aHashed)) {
        for (const char16_t* lName : {u"alpha", u"\u00e4rger", u"gamma"})
            FList->Add(lName, New());
    }
    // Runs before the members go, so the counter still exists while the list destroys its objects.
    ~TListFixture() { TObject::Free(FList); }
    TTracked* New() { return Create<TTracked>(FDestroyed); }
    // The cast holds only for objects made by New; an index from Count on gives null.
    TTracked* At(Integer i) { return static_cast<TTracked*>(FList->ObjectAt(i)); }
    int FDestroyed = 0;
    TzvObjectList* FList;
};

} // namespace

TEST(TzvObjectList, NameLookUpLinearAgainstHashed) {
    struct Case {
        const char16_t* name;
        Integer linear, hashed;
    } cases[] = {
        {u"alpha", 0, 0},       {u"ALPHA", 0, 0}, {u"gAmMa", 2, 2}, {u"\u00e4rger", 1, 1}, // exact
        {u"\u00c4RGER", -1, 1}, // A-umlaut: only the hashed list folds letters outside ASCII
        {u"delta", -1, -1},
    };
    TListFixture lLinear(false), lHashed(true);
    for (const Case& c : cases) {
        EXPECT_EQ(lLinear.FList->FindByName(c.name), c.linear) << ToUtf8(c.name);
        EXPECT_EQ(lHashed.FList->FindByName(c.name), c.hashed) << ToUtf8(c.name);
    }
    // The hash follows changes made after a look-up.
    lHashed.FList->Insert(0, u"delta", nullptr);
    EXPECT_EQ(lHashed.FList->FindByName(u"DELTA"), 0);
    // The insertion at 0 pushed gamma from 2 to 3.
    EXPECT_EQ(lHashed.FList->FindByName(u"gamma"), 3);
}

TEST(TzvObjectList, IndexAnswers) {
    TListFixture f(false);
    TzvObjectList& l = *f.FList;
    EXPECT_EQ(l.ObjectByIndex(-1), nullptr);
    EXPECT_EQ(l.ObjectByIndex(3), nullptr);
    EXPECT_EQ(l.ObjectAt(3), nullptr);
    EXPECT_EQ(l.FindByIndex(3), u"");
    EXPECT_EQ(l.FindByIndex(2), u"gamma");
    EXPECT_EQ(l.ObjectByName(u"GAMMA"), f.At(2));
    EXPECT_EQ(l.ObjectByName(u"none"), nullptr);
    EXPECT_FALSE(l.ReplaceByIndex(3, nullptr));
    EXPECT_FALSE(l.ReplaceByIndex(-1, nullptr));
    EXPECT_THROW(l.GetItem(3), EStringListError);
    // ObjectAt has no special case for -1, unlike ObjectByIndex above.
    EXPECT_THROW(l.ObjectAt(-1), EStringListError);
    EXPECT_THROW(l.FindByIndex(-2), EStringListError);
    EXPECT_THROW(l.ObjectByIndex(-2), EStringListError);
    EXPECT_THROW(l.DeleteByIndex(3), EStringListError);
    EXPECT_THROW(l.Insert(5, u"x", nullptr), EStringListError);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(f.FDestroyed, 0);
}

TEST(TzvObjectList, DeletingAndReplacingOwnership) {
    TListFixture f(false);
    TzvObjectList& l = *f.FList;
    TTracked* lForeign = f.New();
    l.DeleteByName(u"missing");
    // Not in the list, so its index is -1 and nothing is deleted or destroyed.
    l.DeleteObject(lForeign);
    EXPECT_EQ(l.Count(), 3);
    l.DeleteObject(f.At(1));
    EXPECT_EQ(f.FDestroyed, 1);
    EXPECT_EQ(l.GetItem(1), u"gamma");
    // Replacing by the object itself keeps it alive.
    TTracked* lGamma = f.At(1);
    EXPECT_TRUE(l.ReplaceByName(u"gamma", lGamma));
    EXPECT_EQ(f.FDestroyed, 1);
    EXPECT_EQ(l.ObjectAt(1), lGamma);
    // Without FreeObjectsOnDelete, deleting and clearing leave objects alone, replacing does not.
    l.SetFreeObjectsOnDelete(false);
    EXPECT_TRUE(l.ReplaceByIndex(1, lForeign));
    // The old gamma object is destroyed, 1 + 1 = 2, while its name stays.
    EXPECT_EQ(f.FDestroyed, 2);
    EXPECT_EQ(l.GetItem(1), u"gamma");
    TTracked* lAlpha = f.At(0);
    l.DeleteByIndex(0);
    l.ClearList();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(f.FDestroyed, 2);
    // Both survived the list, so they are freed here: 2 + 2 = 4.
    TObject::Free(lAlpha);
    TObject::Free(lForeign);
    EXPECT_EQ(f.FDestroyed, 4);
}

TEST(TzvObjectList, ReferencedObjectStopsClearList) {
    TListFixture f(false);
    IntfPtr<ISafeRefObject> lRef = f.At(1)->SafeRef();
    // Index 0 is destroyed and nulled, then index 1 refuses; the names are not cleared, so all
    // three pairs remain.
    EXPECT_THROW(f.FList->ClearList(), Exception);
    EXPECT_EQ(f.FDestroyed, 1); // the pair before it is gone, the referenced one intact
    EXPECT_EQ(f.FList->ObjectAt(0), nullptr);
    EXPECT_EQ(lRef->GetObject(), f.At(1));
    lRef.reset();
    f.FList->ClearList();
    // Slot 0 is already null, so the second pass adds two: 1 + 2 = 3.
    EXPECT_EQ(f.FDestroyed, 3);
}

TEST(TzvObjectList, SortAndMove) {
    TListFixture f(false);
    TzvObjectList& l = *f.FList;
    l.Sort(); // no function: order kept
    EXPECT_EQ(l.GetItem(0), u"alpha");
    EXPECT_EQ(l.GetItem(2), u"gamma");
    l.SetCustomSortFunction(
        [](TStringList* aList, Integer a, Integer b) { return -CompareStr(aList->Get(a), aList->Get(b)); });
    l.Sort();
    // The negated comparison sorts downwards: U+00E4 is above g, and g above a.
    EXPECT_EQ(l.GetItem(0), u"\u00e4rger");
    EXPECT_EQ(l.GetItem(2), u"alpha");
    l.Move(2, 0);
    EXPECT_EQ(l.GetItem(0), u"alpha");
    EXPECT_EQ(l.FindByName(u"alpha"), 0);
}

TEST(TzvCriticalSectionObject, LockNestsOnOneThreadAndFollowsSafeRefLifetime) {
    TzvCriticalSectionObject* lObject = Create<TzvCriticalSectionObject>();
    lObject->Lock();
    lObject->Lock();
    lObject->Unlock();
    lObject->Unlock();
    IntfPtr<ISafeRefObject> lRef = lObject->SafeRef();
    // The outstanding reference makes Destroy throw; Free gives up only the owner's hold, so the
    // object lives on until lRef goes.
    EXPECT_THROW(lObject->Destroy(), Exception);
    lObject->Free();
    EXPECT_EQ(lRef->GetObject(), lObject);
}

TEST(TzvCriticalSectionObjectList, LinearLookUpAndNestedLock) {
    TzvCriticalSectionObjectList* l = Create<TzvCriticalSectionObjectList>();
    l->Lock();
    l->Lock();
    l->Add(u"\u00e4", nullptr);
    // Linear look-up folds ASCII letters only, so the capital umlaut misses.
    EXPECT_EQ(l->FindByName(u"\u00c4"), -1);
    l->Unlock();
    l->Unlock();
    TObject::Free(l);
}
