/*
 * Exercises a single row object: how its change flags, its copy of the original values and its
 * status code react to setters, deletion, merging and cancelling, and how it passes changes on
 * through delta items and client dataset records. Most tests build a detached row with NewDeal,
 * drive it through public calls and compare the resulting state. The container tests attach the
 * row to a recording stub, because an attached row uses its container's logging switch instead of
 * its own. Tests that ask for key objects or deltas install the deal factories first.
 */
#include "framework/collections/CollectionItem.h"

#include "framework/collections/DeltaItem.h"
#include "framework/collections/TestDealRow.h"
#include "rtl/data/DB.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kx;
using kx::test::TkxCollectionItem_ADAGENCYDEAL_;
using TDeal = TkxCollectionItem_ADAGENCYDEAL_;

namespace {

// Rows are released through Free, not delete. Taking the base class lets the same deleter serve
// the deal rows as well as the bare and blank rows further down.
struct TRowDeleter {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
using TRowPtr = std::unique_ptr<TDeal, TRowDeleter>;

// Writes the columns straight into R rather than through the setters, so the row starts with no
// change flag and no original copy although logging is on. The caller owns the result.
TRowPtr NewDeal(Integer aId = 7, const UnicodeString& aCode = u"AB") {
    TRowPtr lRow(Create<TDeal>());
    lRow->R.AAD_ID = aId;
    lRow->R.AAD_CODE = aCode;
    return lRow;
}

// Stands in for a row collection: records what the row asks of it.
class TTestContainer : public TkxRowContainer {
public:
    // A row attached here has a container but no real collection behind it.
    TkxCollection_* AsCollection() override { return nullptr; }
    void AttachItem(TkxCollectionItem_* aItem) override {
        // Throws before the row is recorded, so a refused row never shows up in Rows.
        if (Refuse) throw Exception(u"duplicate");
        Rows.push_back(aItem);
    }
    void DetachItem(TkxCollectionItem_* aItem) override { std::erase(Rows, aItem); }
    // Counts notifications instead of keeping a flag, so a test can tell a second notification
    // from none.
    void Modify() override { ++Modifies; }
    // An attached row asks this switch whether to log, so changing Log changes how the row's
    // setters behave.
    bool GetLogChanges() const override { return Log; }
    void SetLogChanges(bool aValue) override { Log = aValue; }
    void MoveItem(TkxCollectionItem_* aItem, Integer aNewIndex) override {
        Moves.push_back({aItem, aNewIndex});
    }

    // Plain pointers without ownership: the tests keep their rows in a TRowPtr.
    std::vector<TkxCollectionItem_*> Rows;
    std::vector<std::pair<TkxCollectionItem_*, Integer>> Moves;
    bool Log = true;
    bool Refuse = false;
    int Modifies = 0;
};

// A row class that keeps every base operation.
class TBareRow : public TkxCollectionItem_ {};

// Reports its destruction.
class TProbeRow : public TDeal {
public:
    // The flag pointed to must still exist when the row is freed; a null pointer means nobody is
    // listening.
    ~TProbeRow() override {
        if (Destroyed) *Destroyed = true;
    }
    bool* Destroyed = nullptr;
};

// The members are filled by position in the case table, so their order is part of every expected
// value: new, modified, deleted, has a copy, status code.
struct TState {
    bool New, Modified, Deleted, Copy;
    Byte Status;
};

// Copy reports whether the row holds an original object at all. It is read apart from the flags
// because the two can differ: a deleted row may or may not have a copy.
TState StateOf(const TDeal& aRow) {
    return {aRow.IsNew(), aRow.IsModified(), aRow.IsDeleted(), aRow.OriginalObject() != nullptr,
            aRow.UpdateStatusCode()};
}

} // namespace

// Each case starts from a fresh row 7/"AB", applies one short sequence of calls and checks flags,
// copy and status code together. The codes seen here are 0 unchanged, 1 new, 3 modified, 4 deleted
// and 5 deleted with a copy.
TEST(TkxCollectionItem_, StateTable) {
    struct TCase {
        const char* Name;
        bool Log;
        // Receives the row after its logging switch has been set from Log, so an action can still
        // change the switch midway.
        std::function<void(TDeal&)> Act;
        TState Expected;
    };
    // Example of reading an entry: "column set" changes AB to XY and expects {false, true, false,
    // true, 3}, that is modified, with a copy, code 3. Setting AB again is no change and leaves
    // everything at zero.
    const std::vector<TCase> lCases = {
        {"fresh", true, [](TDeal&) {}, {false, false, false, false, 0}},
        {"column set", true, [](TDeal& r) { r.SetAAD_CODE(u"XY"); }, {false, true, false, true, 3}},
        {"same value", true, [](TDeal& r) { r.SetAAD_CODE(u"AB"); }, {false, false, false, false, 0}},
        {"new then set",
         true,
         [](TDeal& r) {
             // New outranks modified: a setter on a new row adds neither the modified flag nor a
             // copy, so the code stays 1.
             r.SetIsNew(true);
             r.SetAAD_CODE(u"XY");
         },
         {true, false, false, false, 1}},
        {"modified then new",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             // Marking the row new after a change also drops the modified flag and the copy that
             // the setter had made.
             r.SetIsNew(true);
         },
         {true, false, false, false, 1}},
        {"deleted", true, [](TDeal& r) { r.Delete(); }, {false, false, true, false, 4}},
        {"modified then deleted",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             // Deleting clears the modified flag but keeps the copy, which is what turns code 4
             // into code 5.
             r.Delete();
         },
         {false, false, true, true, 5}},
        {"deleted then set",
         true,
         [](TDeal& r) {
             r.Delete();
             // On a row already deleted the setter makes no copy, so the order of the two calls
             // decides between 4 here and 5 in the case above.
             r.SetAAD_CODE(u"XY");
         },
         {false, false, true, false, 4}},
        {"modified, merged",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             // Merging accepts the new value as the unchanged state, so the copy has no further
             // use and goes.
             r.MergeChanges();
         },
         {false, false, false, false, 0}},
        {"new, merged",
         true,
         [](TDeal& r) {
             r.SetIsNew(true);
             r.MergeChanges();
         },
         {false, false, false, false, 0}},
        {"deleted with copy, merged",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.Delete();
             // Merging removes the deleted flag, yet the copy stays behind. The row then counts as
             // unchanged with code 0 although OriginalObject is not null, so a copy alone must not
             // be read as a change.
             r.MergeChanges();
         },
         {false, false, false, true, 0}},
        {"deleted with copy, cancelled",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.Delete();
             // Cancelling a deletion leaves the same state as merging one: no flags, code 0, and
             // the copy still held.
             r.CancelChanges();
         },
         {false, false, false, true, 0}},
        {"modified, cancelled",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.CancelChanges();
         },
         {false, false, false, false, 0}},
        {"new, cancelled",
         true,
         [](TDeal& r) {
             r.SetIsNew(true);
             // A new row has no earlier state to go back to, so cancelling leaves it new.
             r.CancelChanges();
         },
         {true, false, false, false, 1}},
        {"off: new", false, [](TDeal& r) { r.SetIsNew(true); }, {false, false, false, false, 0}},
        {"off: deleted", false, [](TDeal& r) { r.Delete(); }, {false, false, false, false, 0}},
        {"off: column set", false, [](TDeal& r) { r.SetAAD_CODE(u"XY"); }, {false, false, false, false, 0}},
        {"modified, off, cleared",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.SetLogChanges(false);
             // Clearing the flag works even with logging off, and it takes the copy with it.
             r.SetIsModified(false);
         },
         {false, false, false, false, 0}},
        {"modified, off, merged",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.SetLogChanges(false);
             // With logging off, merging still clears a modified row, unlike the new row in the
             // next case.
             r.MergeChanges();
         },
         {false, false, false, false, 0}},
        {"new, off, merged",
         true,
         [](TDeal& r) {
             r.SetIsNew(true);
             r.SetLogChanges(false);
             // The new flag survives a merge made with logging off. Code that switches logging off
             // before merging must not count on new rows becoming unchanged.
             r.MergeChanges();
         },
         {true, false, false, false, 1}},
        {"cleared",
         true,
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.Delete();
             // Clearing the data resets the change state completely, including the copy that a
             // merge or cancel of a deleted row would leave.
             r.ClearData();
         },
         {false, false, false, false, 0}},
    };
    for (const TCase& c : lCases) {
        SCOPED_TRACE(c.Name);
        TRowPtr lRow = NewDeal();
        // Set before the action runs: the "off" cases expect that flags are never raised, not that
        // they are removed later.
        lRow->SetLogChanges(c.Log);
        c.Act(*lRow);
        TState s = StateOf(*lRow);
        EXPECT_EQ(s.New, c.Expected.New);
        EXPECT_EQ(s.Modified, c.Expected.Modified);
        EXPECT_EQ(s.Deleted, c.Expected.Deleted);
        EXPECT_EQ(s.Copy, c.Expected.Copy);
        EXPECT_EQ(s.Status, c.Expected.Status);
        // HasChanges follows the three flags only. In the merged and cancelled deletion cases a
        // copy exists and HasChanges must still be false.
        EXPECT_EQ(lRow->HasChanges(), c.Expected.New || c.Expected.Modified || c.Expected.Deleted);
    }
}

// The code goes from AB to XY to ZZ. Only the first setter takes a copy, so the copy holds AB and
// cancelling returns to AB, not to the intermediate XY.
TEST(TkxCollectionItem_, OriginalCopyKeepsTheValuesBeforeTheFirstChange) {
    TRowPtr lRow = NewDeal();
    lRow->SetAAD_CODE(u"XY");
    lRow->SetAAD_CODE(u"ZZ");
    ASSERT_NE(lRow->Original(), nullptr);
    EXPECT_EQ(lRow->Original()->R.AAD_CODE, u"AB");
    // The copy is itself a row, marked as an original with a status code of its own, and it must
    // not count as changed.
    EXPECT_TRUE(lRow->Original()->IsOriginal());
    EXPECT_EQ(lRow->Original()->UpdateStatusCode(), kxusOriginal);
    EXPECT_FALSE(lRow->Original()->HasChanges());

    lRow->CancelChanges();
    EXPECT_EQ(lRow->R.AAD_CODE, u"AB");
    EXPECT_FALSE(lRow->IsModified());
}

// The row owns its original object: replacing it frees the old one, and freeing the row frees the
// current one.
TEST(TkxCollectionItem_, WritingTheOriginalObjectFreesThePreviousCopy) {
    TRowPtr lRow = NewDeal();
    bool lFirstGone = false, lSecondGone = false;
    auto* lFirst = Create<TProbeRow>();
    lFirst->Destroyed = &lFirstGone;
    auto* lSecond = Create<TProbeRow>();
    lSecond->Destroyed = &lSecondGone;
    lRow->SetOriginalObject(lFirst);
    // Storing the object already held must not free it, or the row would keep a pointer to a
    // destroyed copy.
    lRow->SetOriginalObject(lFirst);
    EXPECT_FALSE(lFirstGone);
    lRow->SetOriginalObject(lSecond);
    EXPECT_TRUE(lFirstGone);
    EXPECT_FALSE(lSecondGone);
    // Released by hand while both flags still exist. They are declared after lRow, so at the end
    // of the scope they would go before the row and its probe.
    lRow.reset();
    EXPECT_TRUE(lSecondGone);
}

// The target starts as 1/"--" and must end up with the source's current value XY, its original AB
// and its deletion, which together give the status code for deleted with an original.
TEST(TkxCollectionItem_, AssignChangesCarriesTheChangeState) {
    TRowPtr lSource = NewDeal();
    lSource->SetAAD_CODE(u"XY");
    lSource->Delete();
    TRowPtr lTarget = NewDeal(1, u"--");
    lTarget->AssignChanges(lSource.get());
    EXPECT_TRUE(lTarget->IsDeleted());
    ASSERT_NE(lTarget->Original(), nullptr);
    EXPECT_EQ(lTarget->Original()->R.AAD_CODE, u"AB");
    EXPECT_EQ(lTarget->R.AAD_CODE, u"XY");
    EXPECT_EQ(lTarget->UpdateStatusCode(), kxusDeletedWithOriginal);

    TRowPtr lNewSource = NewDeal();
    lNewSource->SetIsNew(true);
    TRowPtr lOff = NewDeal();
    // A target that does not log ignores the source's new flag, so its own switch decides and not
    // the source's.
    lOff->SetLogChanges(false);
    lOff->AssignChanges(lNewSource.get());
    EXPECT_FALSE(lOff->HasChanges());
}

TEST(TkxCollectionItem_, CollectionSwitchesAndNotifications) {
    // The containers are declared before the row, so they outlive it and a row still attached at
    // the end never points at a destroyed container.
    TTestContainer lA, lB;
    TRowPtr lRow = NewDeal();
    lRow->SetkxCollection(&lA);
    EXPECT_EQ(lA.Rows.size(), 1u);
    EXPECT_EQ(lRow->Container(), &lA);

    // The row reads and writes its collection's switch.
    lRow->SetLogChanges(false);
    EXPECT_FALSE(lA.Log);
    // The value changes but is not marked, because the container's switch is off. ZZ below is
    // therefore the first logged change and brings Modifies to 1.
    lRow->SetAAD_CODE(u"XY");
    EXPECT_FALSE(lRow->IsModified());
    lRow->SetLogChanges(true);
    lRow->SetAAD_CODE(u"ZZ");
    EXPECT_EQ(lA.Modifies, 1);
    // Clearing the flag does not notify the container; raising the modified or deleted flag does.
    // That is why the count stays at 1 here and reaches 2 after Delete.
    lRow->SetIsModified(false);
    EXPECT_EQ(lA.Modifies, 1);
    lRow->Delete();
    EXPECT_EQ(lA.Modifies, 2);

    // The row only forwards the wanted position to its container. The stub records the request
    // without reordering, so index 3 is accepted although one row is held.
    lRow->Move(3);
    ASSERT_EQ(lA.Moves.size(), 1u);
    EXPECT_EQ(lA.Moves[0].second, 3);

    // Moving to null is ignored and the row stays where it is. Leaving a collection for good takes
    // SetkxCollection(nullptr), as below.
    lRow->MoveTo(nullptr);
    EXPECT_EQ(lRow->Container(), &lA);
    // The move must detach from the old container as well as attach to the new one, so the row is
    // never listed in both.
    lRow->MoveTo(&lB);
    EXPECT_TRUE(lA.Rows.empty());
    EXPECT_EQ(lB.Rows.size(), 1u);
    lRow->SetkxCollection(nullptr);
    EXPECT_TRUE(lB.Rows.empty());
    EXPECT_EQ(lRow->Container(), nullptr);
    lRow->Move(0); // no collection: nothing
}

// The row leaves its old container before the new one is asked. When the attach throws, the row is
// not put back into lA and ends with no container, so the caller still owns a usable detached row.
TEST(TkxCollectionItem_, RefusedAttachLeavesTheRowDetached) {
    TTestContainer lA, lB;
    lB.Refuse = true;
    TRowPtr lRow = NewDeal();
    lRow->SetkxCollection(&lA);
    EXPECT_THROW(lRow->SetkxCollection(&lB), Exception);
    EXPECT_EQ(lRow->Container(), nullptr);
    EXPECT_TRUE(lA.Rows.empty());
    // Its own switch again, not the refusing collection's.
    lB.Log = false;
    EXPECT_TRUE(lRow->LogChanges());
}

// A row class that overrides nothing must raise a message naming its own runtime class and the
// missing method. The wording differs between methods, so each text is compared in full.
TEST(TkxCollectionItem_, BaseTexts) {
    TRowPtr lHolder;
    std::unique_ptr<TBareRow, TRowDeleter> lRow(Create<TBareRow>());
    // The calls go through the base type, so what is tested is the base implementation reached by
    // virtual dispatch.
    TkxCollectionItem_* r = lRow.get();
    Variant v;
    struct TCase {
        std::function<void()> Call;
        const char16_t* Message;
    };
    const std::vector<TCase> lCases = {
        {[&] { r->AddChangesToDelta(nullptr); },
         u"TBareRow.AddChangesToDelta(aDeltaItem: IDeltaItem) is not implemented"},
        {[&] { r->ApplyChangesFromDelta(nullptr); },
         u"TBareRow.ApplyChangesFromDelta(aDelta: IDeltaItem) is not implemented"},
        {[&] { r->GetValueByName(u"X", v); }, u"TBareRow.GetValueByName is not implemented"},
        {[&] { r->SetValueByName(u"X", v); }, u"TBareRow.SetValueByName is not implemented"},
        {[&] { r->ApplyFieldChanges(r); },
         u"TBareRow.ApplyFieldChanges(aSource: TkxCollectionItem_) is not implemented"},
        {[&] { r->ApplyFieldChanges(static_cast<TClientDataSet*>(nullptr)); },
         u"TBareRow.ApplyFieldChanges(aDeltaDataSet: TCustomClientDataSet) is not implemented"},
        {[&] { r->AssignFieldValues(r); }, u"TBareRow.AssignFieldValues is not implemented"},
        {[&] { r->GetFieldData(nullptr, nullptr); }, u"Method TBareRow.GetFieldData is not implemented"},
        {[&] { r->GetKeyValueString(); }, u"TBareRow.GetKeyValueString is not implemented"},
        {[&] { r->LoadFromCursor(nullptr); }, u"DEBUG: method TBareRow.LoadFromCursor not implemented"},
        {[&] { r->LoadFromCursor_FieldIndex(nullptr); },
         u"DEBUG: method TBareRow.LoadFromCursor_FieldIndex not implemented"},
        {[&] { r->SaveToCursor(nullptr); }, u"DEBUG: method TBareRow.SaveToCursor not implemented"},
        {[&] { r->LoadFromDataSet(nullptr); }, u"TBareRow.LoadFromDataSet is not implemented"},
        {[&] { r->LoadFromDataSet_FieldIndex(nullptr); },
         u"TBareRow.LoadFromDataSet_FieldIndex is not implemented"},
        {[&] { r->LocateInDataSet(nullptr, false); }, u"TBareRow.LocateInDataSet is not implemented"},
        {[&] { r->SaveToDataSet(nullptr); }, u"TBareRow.SaveToDataSet is not implemented"},
        {[&] { r->SetKeyValuesFromString(u""); }, u"TBareRow.SetKeyValuesFromString is not implemented"},
        // A copy needs the row's own class.
        {[&] { r->NewInstance(); }, u"TBareRow.NewInstance is not implemented"},
    };
    for (const TCase& c : lCases) {
        try {
            c.Call();
            // Reached only if the call returned without raising. The expected text identifies the
            // entry, and the loop goes on to the remaining ones.
            ADD_FAILURE() << ToUtf8(c.Message);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // These operations have usable defaults instead of raising: the class name as the XML name,
    // class id 0, not virtual and string length 0.
    EXPECT_EQ(r->GetXMLTableName(), u"TBareRow");
    EXPECT_EQ(r->GetClassID(), 0);
    EXPECT_FALSE(r->IsVirtual());
    EXPECT_EQ(r->GetTotalStringLength(), 0);
}

// A table name made only of spaces counts as blank, so the class name is used in its place. A deal
// row has a real table name, and that one wins.
TEST(TkxCollectionItem_, XmlTableNameOfABlankTableIsTheClassName) {
    class TBlankRow : public TBareRow {
    public:
        UnicodeString GetDBTableName() const override { return u"  "; }
    };
    std::unique_ptr<TBlankRow, TRowDeleter> lRow(Create<TBlankRow>());
    EXPECT_EQ(lRow->GetXMLTableName(), u"TBlankRow");
    TRowPtr lDeal = NewDeal();
    EXPECT_EQ(lDeal->GetXMLTableName(), u"ADAGENCYDEAL");
}

TEST(TkxCollectionItem_, ClearDataFreesTheKeyObject) {
    kx::test::InstallDealFactories();
    TRowPtr lRow = NewDeal(5);
    // The key object is built on request and kept by the row, which is why the next steps see an
    // outdated key.
    TPrimaryKey_* lKey = lRow->PrimaryKey();
    ASSERT_NE(lKey, nullptr);
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"5");
    lRow->SetAAD_ID(6);
    EXPECT_EQ(lRow->PrimaryKey()->GetKeyValueAsString(), u"5"); // not rebuilt
    // Clearing resets the id to 0 and drops the kept key, so the next request builds a new one
    // that reads "0". The pointer in lKey must not be used after this call.
    lRow->ClearData();
    EXPECT_EQ(lRow->PrimaryKey()->GetKeyValueAsString(), u"0");
}

TEST(TkxCollectionItem_, GetDeltaAndApplyDelta) {
    kx::test::InstallDealFactories();
    TRowPtr lUnchanged = NewDeal();
    // An unchanged row yields no delta at all, so callers have to check for null before using the
    // result.
    EXPECT_EQ(lUnchanged->GetDelta(), nullptr);

    TRowPtr lNew = NewDeal(8, u"NEW");
    lNew->SetIsNew(true);
    IntfPtr<IDeltaItem> lNewDelta = lNew->GetDelta();
    ASSERT_TRUE(lNewDelta);
    EXPECT_TRUE(lNewDelta->GetIsNew());
    EXPECT_EQ(lNewDelta->GetPrimaryKey()->GetKeyValueAsString(), u"8");
    // The delta has its own key object and, as checked below, its own copy of the row, so it does
    // not depend on the row it was taken from.
    EXPECT_NE(lNewDelta->GetPrimaryKey(), lNew->PrimaryKey());
    auto* lItem = dynamic_cast<TDeal*>(lNewDelta->GetItem());
    ASSERT_NE(lItem, nullptr);
    EXPECT_NE(lItem, lNew.get());
    EXPECT_EQ(lItem->R.AAD_CODE, u"NEW");
    EXPECT_TRUE(lItem->IsNew());

    TRowPtr lModified = NewDeal();
    lModified->SetAAD_COM_ID(44);
    lModified->SetAAD_CODE(u"XY");
    IntfPtr<IDeltaItem> lModDelta = lModified->GetDelta();
    ASSERT_TRUE(lModDelta);
    EXPECT_TRUE(lModDelta->GetIsModified());
    TRowPtr lTarget = NewDeal();
    // Applying works like setting the columns by hand: the target becomes modified and keeps its
    // own previous values, AB here, as the original.
    lTarget->ApplyDelta(lModDelta.get());
    EXPECT_EQ(lTarget->R.AAD_COM_ID, 44);
    EXPECT_EQ(lTarget->R.AAD_CODE, u"XY");
    EXPECT_TRUE(lTarget->IsModified());
    EXPECT_EQ(lTarget->Original()->R.AAD_CODE, u"AB");

    TRowPtr lDeleted = NewDeal();
    lDeleted->SetAAD_CODE(u"XY");
    lDeleted->Delete();
    IntfPtr<IDeltaItem> lDelDelta = lDeleted->GetDelta();
    ASSERT_TRUE(lDelDelta);
    EXPECT_TRUE(lDelDelta->GetIsDeleted());
    // The delta of a deleted row holds no field changes, even though the code was changed from AB
    // to XY before the deletion.
    EXPECT_FALSE(lDelDelta->First());
    TRowPtr lOther = NewDeal();
    lOther->ApplyDelta(lDelDelta.get());
    EXPECT_TRUE(lOther->IsDeleted());
    // A null delta is accepted and does nothing, which matches GetDelta returning null for an
    // unchanged row.
    lOther->ApplyDelta(nullptr);
    // A new-row change changes nothing on an existing row.
    TRowPtr lThird = NewDeal();
    lThird->ApplyDelta(lNewDelta.get());
    EXPECT_FALSE(lThird->HasChanges());
}

namespace {

// A change log as a client dataset keeps it: AAD_ID, AAD_CODE, AAD_AMOUNT.
std::unique_ptr<TClientDataSet> NewDeltaSet() {
    auto lSet = std::make_unique<TClientDataSet>();
    // The values passed to AppendDeltaRecord follow the order of these definitions.
    lSet->AddFieldDef(u"AAD_ID", ftInteger);
    lSet->AddFieldDef(u"AAD_CODE", ftString, 6);
    lSet->AddFieldDef(u"AAD_AMOUNT", ftFloat);
    lSet->CreateDataSet();
    return lSet;
}

} // namespace

// A modification takes two records in the log: the unmodified one with the old values, then the
// modified one with only the changed fields filled. Insertions and deletions take one record each.
TEST(TkxCollectionItem_, LoadFromDeltaDataSetReadsEachKindOfChange) {
    auto lSet = NewDeltaSet();
    lSet->AppendDeltaRecord(usUnmodified, {Variant(1), Variant(u"AB"), Variant(1.5)});
    // Empty variants mark fields that did not change. The loaded row must take XY from here and
    // keep the amount 1.5 from the record before.
    lSet->AppendDeltaRecord(usModified, {Variant(), Variant(u"XY"), Variant()});
    lSet->AppendDeltaRecord(usInserted, {Variant(2), Variant(u"NEW"), Variant(2.5)});
    lSet->AppendDeltaRecord(usDeleted, {Variant(3), Variant(u"OLD"), Variant(3.5)});
    lSet->First();

    TRowPtr lRow(Create<TDeal>());
    ASSERT_TRUE(lRow->LoadFromDeltaDataSet(lSet.get(), u"", 0));
    // Loading looks at the second half too, yet the dataset must be left on the record where the
    // caller had it.
    EXPECT_EQ(lSet->RecNo(), 1);
    EXPECT_TRUE(lRow->IsModified());
    EXPECT_EQ(lRow->R.AAD_CODE, u"XY");
    EXPECT_EQ(lRow->R.AAD_AMOUNT, 1.5);
    EXPECT_EQ(lRow->Original()->R.AAD_CODE, u"AB");

    // From the modified half: the record before it is read with it.
    lSet->SetRecNo(2);
    TRowPtr lFromSecond(Create<TDeal>());
    // The modified record has no AAD_ID value of its own, so the key 1 can only be matched through
    // the record before it.
    ASSERT_TRUE(lFromSecond->LoadFromDeltaDataSet(lSet.get(), u"AAD_ID", 1));
    EXPECT_EQ(lFromSecond->R.AAD_CODE, u"XY");
    EXPECT_EQ(lSet->RecNo(), 2);

    lSet->SetRecNo(3);
    TRowPtr lInserted(Create<TDeal>());
    ASSERT_TRUE(lInserted->LoadFromDeltaDataSet(lSet.get(), u"AAD_ID", 2));
    EXPECT_TRUE(lInserted->IsNew());
    lSet->SetRecNo(4);
    TRowPtr lDeleted(Create<TDeal>());
    ASSERT_TRUE(lDeleted->LoadFromDeltaDataSet(lSet.get(), u"", 0));
    EXPECT_TRUE(lDeleted->IsDeleted());
    EXPECT_EQ(lDeleted->R.AAD_CODE, u"OLD");
    TRowPtr lWrongKey(Create<TDeal>());
    // The dataset still stands on the deleted record with key 3, so asking for key 99 must report
    // false.
    EXPECT_FALSE(lWrongKey->LoadFromDeltaDataSet(lSet.get(), u"AAD_ID", 99));
}

TEST(TkxCollectionItem_, RefusedDeltaRecordLeavesTheDataSetWhereItStood) {
    // An unchanged record not followed by its modified half, and a modified half whose record
    // before it belongs to another key.
    auto lSet = NewDeltaSet();
    lSet->AppendDeltaRecord(usUnmodified, {Variant(1), Variant(u"AB"), Variant(1.5)});
    lSet->AppendDeltaRecord(usInserted, {Variant(2), Variant(u"NEW"), Variant(2.5)});
    lSet->AppendDeltaRecord(usUnmodified, {Variant(3), Variant(u"CD"), Variant(1.0)});
    lSet->AppendDeltaRecord(usModified, {Variant(), Variant(u"ZZ"), Variant()});
    lSet->First();
    TRowPtr lRow(Create<TDeal>());
    // Record 1 is unmodified but is followed by an insertion, so there is no modified half to pair
    // it with.
    EXPECT_FALSE(lRow->LoadFromDeltaDataSet(lSet.get(), u"", 0));
    EXPECT_EQ(lSet->RecNo(), 1);
    EXPECT_FALSE(lSet->Eof());

    lSet->SetRecNo(4);
    // Record 4 is a modified half whose partner, record 3, has key 3. Asking for key 1 must fail
    // without moving the dataset.
    EXPECT_FALSE(lRow->LoadFromDeltaDataSet(lSet.get(), u"AAD_ID", 1));
    EXPECT_EQ(lSet->RecNo(), 4);

    // The last record alone: still there afterwards, not at the end.
    lSet->SetRecNo(3);
    auto lLast = NewDeltaSet();
    lLast->AppendDeltaRecord(usUnmodified, {Variant(3), Variant(u"CD"), Variant(1.0)});
    lLast->First();
    // Looking for the second half runs past the only record. The position must be restored so that
    // Eof is false again, or a caller's loop would stop too early.
    EXPECT_FALSE(lRow->LoadFromDeltaDataSet(lLast.get(), u"", 0));
    EXPECT_EQ(lLast->RecNo(), 1);
    EXPECT_FALSE(lLast->Eof());
}

TEST(TkxCollectionItem_, ApplyUpdatesToDataSetLogsTheChange) {
    auto lSet = NewDeltaSet();
    // The starting record is written unlogged, so ChangeCount later counts only what the rows
    // write.
    lSet->SetLogChanges(false);
    lSet->Append();
    lSet->FieldByName(u"AAD_ID").SetAsInteger(7);
    lSet->FieldByName(u"AAD_CODE").SetAsString(u"AB");
    lSet->Post();
    lSet->SetLogChanges(true);

    TRowPtr lModified = NewDeal();
    lModified->SetAAD_CODE(u"XY");
    lModified->ApplyUpdatesToDataSet(lSet.get(), false);
    // Once written, the row counts as unchanged, so applying it again would not log the same
    // change twice.
    EXPECT_FALSE(lModified->HasChanges());
    EXPECT_EQ(lSet->ChangeCount(), 1);
    // The dataset is left on the record just written, so its fields and status can be read without
    // locating it first.
    EXPECT_EQ(lSet->FieldByName(u"AAD_CODE").AsString(), u"XY");

    // A modified row the dataset does not hold: its original copy is appended unlogged first.
    TRowPtr lMissing = NewDeal(9, u"OLD");
    lMissing->SetAAD_CODE(u"NEWER");
    lMissing->ApplyUpdatesToDataSet(lSet.get(), false);
    EXPECT_EQ(lSet->RecordCount(), 2);
    EXPECT_EQ(lSet->UpdateStatus(), usModified);
    // The old value is OLD because the original copy went in before the change. Had NEWER been
    // appended directly, the record would count as inserted.
    EXPECT_EQ(lSet->FieldByName(u"AAD_CODE").OldValue().AsString(), u"OLD");
    // Logging was switched off to append the original and must be on again afterwards, or later
    // changes would be lost from the log.
    EXPECT_TRUE(lSet->LogChanges());

    TRowPtr lNew = NewDeal(10, u"N");
    lNew->SetIsNew(true);
    lNew->ApplyUpdatesToDataSet(lSet.get(), false);
    EXPECT_EQ(lSet->UpdateStatus(), usInserted);
    EXPECT_FALSE(lNew->IsNew());
}
