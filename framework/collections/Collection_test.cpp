/*
 * Exercises whole collections: saving and loading as bytes, variants and XML, merging, indexing,
 * moving rows, and exchanging changes with client datasets and other collections. Many tests start
 * from MixedCollection, which holds one row for each change state, and compare results through
 * ShapeOf. The fixture installs the table factories before each test. The closing tests feed
 * damaged streams to the loaders and expect either a load or the library's own exception.
 */
#include "framework/collections/Collection.h"

#include "framework/UFunctions.h"
#include "framework/collections/MetadataTestSchema.h"
#include "framework/collections/TestDealCollection.h"
#include "rtl/data/DB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kx;
using namespace kx::test;

namespace {

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override { InstallDealTableFactories(); }

    // Returns the message of the raised exception, or a fixed text when nothing was raised, so a
    // missing exception shows up as a readable mismatch. Exceptions of other types pass through
    // and fail the test.
    static UnicodeString RaisedBy(const std::function<void()>& aAction) {
        try {
            aAction();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(nothing raised)";
    }

    // Being a fixture member, it exists before SetUp runs and lasts until after TearDown.
    TTestSchemaScope Schema;

    // Rows 1 to 5: unchanged, new, modified, deleted, deleted after a change.
    static TDealCollectionPtr MixedCollection() {
        // Row n gets id n, code "Cn", company n * 10 and amount n + 0.5; row 5 therefore starts at
        // 5.5. The tests below rely on these numbers.
        TDealCollectionPtr lCollection = NewDealCollection();
        for (Integer lId = 1; lId <= 5; ++lId)
            lCollection->Add(NewDealRow(lId, u"C" + IntToStr(lId), lId * 10, lId + 0.5));
        // The positions are zero-based: Deal(1) is row 2. The changes are made after the rows have
        // joined, so the collection also learns that it was modified.
        lCollection->Deal(1)->SetIsNew(true);
        lCollection->Deal(2)->SetAAD_CODE(u"M3");
        lCollection->Deal(3)->Delete();
        // Changing the amount before deleting gives row 5 an original copy and code 5, while row
        // 4, deleted untouched, gets code 4.
        lCollection->Deal(4)->SetAAD_AMOUNT(99);
        lCollection->Deal(4)->Delete();
        return lCollection;
    }

    // A comparable summary of one row. The defaulted equality lets a whole collection be checked
    // in one comparison, including the order of its rows.
    struct TShape {
        Integer Id;
        UnicodeString Code;
        Byte Status;
        UnicodeString OriginalCode;
        bool operator==(const TShape&) const = default;
    };
    static std::vector<TShape> ShapeOf(const TDealCollection& aCollection) {
        std::vector<TShape> lResult;
        for (Integer i = 0; i < aCollection.Count(); ++i) {
            TDeal* lRow = aCollection.Deal(i);
            // "-" stands for a missing copy, so it can't be confused with a copy whose code is
            // empty.
            lResult.push_back({lRow->R.AAD_ID, lRow->R.AAD_CODE, lRow->UpdateStatusCode(),
                               lRow->Original() ? lRow->Original()->R.AAD_CODE : u"-"});
        }
        return lResult;
    }
};

} // namespace

TEST_F(CollectionTest, StreamRoundTripKeepsRowsAndChangeState) {
    TDealCollectionPtr lSource = MixedCollection();
    const TBytes lBytes = lSource->DataAsString();

    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->SetDataAsString(lBytes);
    const std::vector<TShape> lExpected = {{1, u"C1", 0, u"-"},
                                           {2, u"C2", 1, u"-"},
                                           {3, u"M3", 3, u"C3"},
                                           {4, u"C4", 4, u"-"},
                                           {5, u"C5", 5, u"C5"}};
    EXPECT_TRUE(ShapeOf(*lTarget) == lExpected);
    EXPECT_DOUBLE_EQ(lTarget->Deal(4)->R.AAD_AMOUNT, 99);
    EXPECT_DOUBLE_EQ(lTarget->Deal(4)->Original()->R.AAD_AMOUNT, 5.5);
    EXPECT_TRUE(lTarget->Deal(2)->Original()->IsOriginal());
    // Saving the loaded collection again must give identical bytes, which also covers columns that
    // the shape does not include.
    EXPECT_EQ(lTarget->DataAsString(), lBytes);
    // A collection that received changed rows counts as modified, even though nobody edited it
    // after loading.
    EXPECT_TRUE(lTarget->Modified());

    TDealCollectionPtr lByVariant = NewDealCollection();
    lByVariant->SetDataAsOleVariant(lSource->DataAsOleVariant());
    EXPECT_EQ(lByVariant->DataAsString(), lBytes);

    // Cancelling the loaded change gives back the stored original values.
    lTarget->Deal(2)->CancelChanges();
    EXPECT_EQ(lTarget->Deal(2)->R.AAD_CODE, u"C3");
    EXPECT_FALSE(lTarget->Deal(2)->HasChanges());
}

// The stream carries original copies for rows 3 and 5. A collection that does not log must still
// read past them, or the following rows would start at the wrong byte.
TEST_F(CollectionTest, StreamWithOriginalCopiesReadsBackWithLoggingOff) {
    const TBytes lBytes = MixedCollection()->DataAsString();
    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->SetLogChanges(false);
    lTarget->SetDataAsString(lBytes);

    // Every row read back in step, none with change flags or copies.
    const std::vector<TShape> lExpected = {{1, u"C1", 0, u"-"},
                                           {2, u"C2", 0, u"-"},
                                           {3, u"M3", 0, u"-"},
                                           {4, u"C4", 0, u"-"},
                                           {5, u"C5", 0, u"-"}};
    EXPECT_TRUE(ShapeOf(*lTarget) == lExpected);
    // The current value 99 is kept, not the original 5.5: with logging off the copy is dropped,
    // not restored.
    EXPECT_DOUBLE_EQ(lTarget->Deal(4)->R.AAD_AMOUNT, 99);
    EXPECT_FALSE(lTarget->Modified());
}

TEST_F(CollectionTest, DeltaAsStringHoldsTheChangedRowsOnly) {
    TDealCollectionPtr lEmpty = NewDealCollection();
    lEmpty->Add(NewDealRow(1));
    // Without changes the result is just a row count of zero in four bytes, not an empty array.
    EXPECT_EQ(lEmpty->DeltaAsString(), (TBytes{0, 0, 0, 0}));

    TDealCollectionPtr lTarget = NewDealCollection();
    // The delta has the same format as the full data, so the ordinary loader reads it. Row 1 is
    // unchanged and missing, which leaves rows 2 to 5.
    lTarget->SetDataAsString(MixedCollection()->DeltaAsString());
    ASSERT_EQ(lTarget->Count(), 4);
    EXPECT_EQ(lTarget->Deal(0)->R.AAD_ID, 2);
    EXPECT_TRUE(lTarget->Deal(0)->IsNew());
}

TEST_F(CollectionTest, XmlRoundTrip) {
    TDealCollectionPtr lSource = MixedCollection();
    const UnicodeString lXml = lSource->SaveToXML();

    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->LoadFromXML(lXml);
    const std::vector<TShape> lExpected = {{1, u"C1", 0, u"-"},
                                           {2, u"C2", 1, u"-"},
                                           {3, u"M3", 3, u"C3"},
                                           {4, u"C4", 4, u"-"},
                                           {5, u"C5", 5, u"C5"}};
    EXPECT_TRUE(ShapeOf(*lTarget) == lExpected);
    // Saving again must reproduce the same text, so nothing is lost or reordered on the way.
    EXPECT_EQ(lTarget->SaveToXML(), lXml);

    TDealCollectionPtr lQuiet = NewDealCollection();
    // With logging off all five rows are loaded, deleted ones included, but none keeps a change
    // flag.
    lQuiet->SetLogChanges(false);
    lQuiet->LoadFromXML(lXml);
    ASSERT_EQ(lQuiet->Count(), 5);
    EXPECT_FALSE(lQuiet->HasChanges());
}

TEST_F(CollectionTest, XmlReadsThePresentItemsUpToCount) {
    // Builds a document whose stated count and real number of items can disagree.
    auto lXml = [](const char16_t* aCount, int aItems) {
        UnicodeString lText = u"<ADAGENCYDEAL><count>" + UnicodeString(aCount) + u"</count><items>";
        for (int i = 1; i <= aItems; ++i)
            lText += u"<item><updateStatus>0</updateStatus><dataRecord><AAD_ID>" + IntToStr(i) +
                     u"</AAD_ID></dataRecord></item>";
        return lText + u"</items></ADAGENCYDEAL>";
    };
    // The smaller of the two numbers wins: count 2 with 3 items loads 2, count 3 with 1 item loads
    // 1. A count that is not a number or is negative loads nothing.
    struct TCase {
        const char16_t* Count;
        int Items;
        Integer Expected;
    } lCases[] = {{u"2", 3, 2}, {u"3", 1, 1}, {u"x", 2, 0}, {u"-1", 2, 0}, {u"2", 0, 0}};
    for (const TCase& lCase : lCases) {
        TDealCollectionPtr lTarget = NewDealCollection();
        lTarget->LoadFromXML(lXml(lCase.Count, lCase.Items));
        EXPECT_EQ(lTarget->Count(), lCase.Expected)
            << "count " << ToUtf8(lCase.Count) << ", items " << lCase.Items;
    }

    TDealCollectionPtr lTarget = NewDealCollection();
    // A missing items element is treated like an empty list, whatever the count says.
    lTarget->LoadFromXML(u"<ADAGENCYDEAL><count>1</count></ADAGENCYDEAL>");
    EXPECT_EQ(lTarget->Count(), 0);
}

// The document is parsed and its root checked before the collection is emptied, so a failed load
// leaves the existing row in place.
TEST_F(CollectionTest, WrongXmlRootIsRefusedBeforeAnythingIsCleared) {
    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->Add(NewDealRow(1));
    EXPECT_EQ(RaisedBy([&] { lTarget->LoadFromXML(u"<OTHER><count>0</count></OTHER>"); }),
              u"Wrong XML root node (\"OTHER) for class \"ADAGENCYDEAL\"");
    EXPECT_EQ(lTarget->Count(), 1);
    EXPECT_THROW(lTarget->LoadFromXML(u"<ADAGENCYDEAL>"), EXmlError);
    EXPECT_EQ(lTarget->Count(), 1);
}

TEST_F(CollectionTest, MergeChangesAcceptsEveryChange) {
    TDealCollectionPtr lCollection = MixedCollection();
    ASSERT_TRUE(lCollection->Modified());
    // Merging removes the deleted rows 4 and 5 for good and turns the new and modified rows into
    // unchanged ones. Row 3 keeps M3 as its accepted value.
    lCollection->MergeChanges();
    const std::vector<TShape> lExpected = {{1, u"C1", 0, u"-"}, {2, u"C2", 0, u"-"}, {3, u"M3", 0, u"-"}};
    EXPECT_TRUE(ShapeOf(*lCollection) == lExpected);
    EXPECT_FALSE(lCollection->Modified());
    EXPECT_FALSE(lCollection->HasChanges());
}

TEST_F(CollectionTest, DuplicateKeyThroughAddItemIsRolledBack) {
    TDealCollectionPtr lCollection = NewDealCollection();
    auto* lByCode = lCollection->AddStringIndex(u"idxCode", u"AAD_CODE", false);
    // From here on each added row has to be accepted by the primary key index and by the code
    // index.
    lCollection->SetIsIndexed(true);
    lCollection->Add(NewDealRow(7, u"A"));

    // Held as a raw pointer because a refused row stays with the caller, who has to free it.
    TDeal* lTwin = NewDealRow(7, u"B");
    EXPECT_EQ(RaisedBy([&] { lCollection->Add(lTwin); }),
              u"TPrimaryKeyIndex.Add failed: duplicates are not allowed (IndexName=idxPrimaryKey; Key=7)");
    EXPECT_EQ(lTwin->kxCollection(), nullptr);
    EXPECT_EQ(lCollection->Count(), 1);
    // The code index must not keep an entry for a row that the collection refused.
    EXPECT_EQ(lByCode->Find(u"B"), nullptr);
    lTwin->Free();

    // Key 8 is free but code A is taken, so the failure comes from the second index, after the
    // first one has already accepted the row.
    TDeal* lSameCode = NewDealRow(8, u"A");
    EXPECT_EQ(RaisedBy([&] { lCollection->Add(lSameCode); }),
              u"TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxCode; Key=A)");
    // The primary-key index took the row first and let it go again.
    EXPECT_EQ(lCollection->FindByPK(kDealTable, {8}), nullptr);
    lSameCode->Free();
}

TEST_F(CollectionTest, FailingLoaderFreesItsRowAndKeepsThoseBefore) {
    // Two rows with one key: the second cannot join an indexed collection.
    TDealCollectionPtr lSource = NewDealCollection();
    // The source is not indexed, so it accepts two rows with key 1 and can write a stream that an
    // indexed collection has to refuse.
    lSource->Add(NewDealRow(1));
    lSource->Add(NewDealRow(1));
    const TBytes lBytes = lSource->DataAsString();

    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->SetIsIndexed(true);
    EXPECT_THROW(lTarget->SetDataAsString(lBytes), Exception);
    // The load is not undone as a whole: rows read before the failure remain, so a caller that
    // catches the exception finds a partly filled collection.
    EXPECT_EQ(lTarget->Count(), 1);

    // A stream that ends inside the second row.
    TBytes lShort = lBytes;
    // Cutting three bytes off the end breaks the last row only, so the first one still loads
    // completely.
    lShort.resize(lShort.size() - 3);
    TDealCollectionPtr lPlain = NewDealCollection();
    EXPECT_THROW(lPlain->SetDataAsString(lShort), Exception);
    EXPECT_EQ(lPlain->Count(), 1);
}

TEST_F(CollectionTest, InsertMovesTheInsertedRow) {
    TDealCollectionPtr lCollection = NewDealCollection();
    for (Integer lId = 1; lId <= 3; ++lId)
        lCollection->Add(NewDealRow(lId));
    // A row already in the collection stays in it once and moves to the position.
    lCollection->Insert(0, lCollection->Deal(1));
    ASSERT_EQ(lCollection->Count(), 3);
    EXPECT_EQ(lCollection->Deal(0)->R.AAD_ID, 2);
    EXPECT_EQ(lCollection->Deal(1)->R.AAD_ID, 1);
    EXPECT_EQ(lCollection->Deal(2)->R.AAD_ID, 3);

    // The order was 2, 1, 3 and becomes 2, 4, 1, 3. A row from outside joins the collection first
    // and is then moved to its position.
    lCollection->Insert(1, NewDealRow(4));
    EXPECT_EQ(lCollection->Deal(1)->R.AAD_ID, 4);
    EXPECT_EQ(lCollection->Deal(1)->kxCollection(), lCollection.get());
}

TEST_F(CollectionTest, RowsLeaveThroughDeleteClearAndMoves) {
    TDealCollectionPtr lCollection = NewDealCollection();
    for (Integer lId = 1; lId <= 3; ++lId)
        lCollection->Add(NewDealRow(lId));
    // Position 3 is one past the last of three rows; deleting there does nothing instead of
    // raising.
    lCollection->Delete(3);
    EXPECT_EQ(lCollection->Count(), 3);

    TDealCollectionPtr lOther = NewDealCollection();
    TDeal* lMoved = lCollection->Deal(0);
    // The row object itself changes collection and is not copied, so the pointer stays valid.
    lMoved->MoveTo(lOther.get());
    EXPECT_EQ(lCollection->Count(), 2);
    EXPECT_EQ(lOther->Deal(0), lMoved);

    // Rows 2 and 3 are left, and moving the second one to the front gives 3, 2.
    lCollection->Deal(1)->Move(0);
    EXPECT_EQ(lCollection->Deal(0)->R.AAD_ID, 3);

    // A row still referenced outlives the collection's Clear without pointing back at it.
    TDeal* lKept = lCollection->Deal(0);
    // This reference keeps the row alive through Clear. The raw pointer lKept may be used only
    // until lRef is released below.
    IntfPtr<ISafeRefObject> lRef = lKept->SafeRef();
    lCollection->Clear();
    EXPECT_EQ(lCollection->Count(), 0);
    EXPECT_EQ(lKept->kxCollection(), nullptr);
    // The row must still work on its own: without a collection it goes by its own logging switch.
    lKept->SetIsNew(true);
    EXPECT_TRUE(lKept->IsNew());
    lRef = nullptr;
}

TEST_F(CollectionTest, LoadFromDeltaReadsAClientDataSetChangeLog) {
    TClientDataSet lData;
    lData.AddFieldDef(u"AAD_ID", ftInteger);
    lData.AddFieldDef(u"AAD_CODE", ftString, 6);
    lData.AddFieldDef(u"AAD_AMOUNT", ftFloat);
    lData.CreateDataSet();
    for (Integer lId = 1; lId <= 3; ++lId) {
        lData.Append();
        lData.FieldByName(u"AAD_ID").SetAsInteger(lId);
        lData.FieldByName(u"AAD_CODE").SetAsString(u"C" + IntToStr(lId));
        lData.Post();
    }
    // Makes the three appended records the unchanged starting point, so that the log holds only
    // the edit, the deletion and the insertion that follow.
    lData.MergeChangeLog();
    lData.First();
    lData.Edit();
    lData.FieldByName(u"AAD_CODE").SetAsString(u"NEW1");
    lData.Post();
    lData.Next();
    // The dataset stands on record 2 here; record 3 is never touched and must not appear in the
    // delta.
    lData.Delete();
    lData.Append();
    lData.FieldByName(u"AAD_ID").SetAsInteger(4);
    lData.Post();

    TClientDataSet lDelta;
    lData.GetDelta(lDelta);

    TDealCollectionPtr lCollection = NewDealCollection();
    // An empty key field name takes in every change. The row for id 4 has an empty code because
    // only its id was set.
    lCollection->LoadFromDelta(&lDelta, u"", 0);
    const std::vector<TShape> lExpected = {{1, u"NEW1", 3, u"C1"}, {2, u"C2", 4, u"-"}, {4, u"", 1, u"-"}};
    EXPECT_TRUE(ShapeOf(*lCollection) == lExpected);

    // Loading replaces the rows of the previous call, and the key filter keeps only the change to
    // id 1.
    lCollection->LoadFromDelta(&lDelta, u"AAD_ID", 1);
    ASSERT_EQ(lCollection->Count(), 1);
    EXPECT_EQ(lCollection->Deal(0)->R.AAD_CODE, u"NEW1");
}

TEST_F(CollectionTest, ApplyUpdatesToDataSetLogsEveryChangeInTheDataSet) {
    TClientDataSet lData;
    lData.AddFieldDef(u"AAD_ID", ftInteger);
    lData.AddFieldDef(u"AAD_CODE", ftString, 6);
    lData.AddFieldDef(u"AAD_AMOUNT", ftFloat);
    lData.CreateDataSet();
    for (Integer lId = 1; lId <= 3; ++lId) {
        lData.Append();
        lData.FieldByName(u"AAD_ID").SetAsInteger(lId);
        lData.Post();
    }
    lData.MergeChangeLog();

    TDealCollectionPtr lCollection = NewDealCollection();
    // Rows read from a dataset arrive unchanged, so only the three edits below are applied later.
    lCollection->LoadFromDataSet(&lData);
    ASSERT_EQ(lCollection->Count(), 3);
    EXPECT_FALSE(lCollection->HasChanges());
    lCollection->Deal(0)->SetAAD_CODE(u"X1");
    lCollection->Deal(1)->Delete();
    TDeal* lNew = NewDealRow(9, u"N9");
    lNew->SetIsNew(true);
    lCollection->Add(lNew);

    lCollection->ApplyUpdatesToDataSet(&lData, false);
    // One entry for each kind of change: an edit of id 1, a deletion of id 2 and an insertion of
    // id 9.
    EXPECT_EQ(lData.ChangeCount(), 3);
    EXPECT_FALSE(lCollection->Modified());
    EXPECT_FALSE(lCollection->HasChanges());
    // Three records, less the deleted one and plus the inserted one, make three again, so the
    // Locate calls are needed to tell which ones remain.
    EXPECT_EQ(lData.RecordCount(), 3);
    ASSERT_TRUE(lData.Locate(u"AAD_ID", Variant(1)));
    EXPECT_EQ(lData.FieldByName(u"AAD_CODE").AsString(), u"X1");
    EXPECT_TRUE(lData.Locate(u"AAD_ID", Variant(9)));
    EXPECT_FALSE(lData.Locate(u"AAD_ID", Variant(2)));
}

TEST_F(CollectionTest, ExchangingChangesBetweenCollections) {
    TDealCollectionPtr lSource = MixedCollection();

    TDealCollectionPtr lCopy = NewDealCollection();
    // Copies the current values without any change state, so rows 4 and 5 arrive as ordinary rows
    // and row 3 arrives with M3.
    lCopy->CopyFrom(lSource.get());
    ASSERT_EQ(lCopy->Count(), 5);
    EXPECT_FALSE(lCopy->HasChanges());
    EXPECT_FALSE(lCopy->Modified());

    TDealCollectionPtr lDelta = NewDealCollection();
    lDelta->UppendDeltaFromCollection(lSource.get());
    const std::vector<TShape> lDeltaShape = {
        {2, u"C2", 1, u"-"}, {3, u"M3", 3, u"C3"}, {4, u"C4", 4, u"-"}, {5, u"C5", 5, u"C5"}};
    EXPECT_TRUE(ShapeOf(*lDelta) == lDeltaShape);

    // The unchanged copy of rows 1, 3, 4, 5 takes the changes.
    TDealCollectionPtr lTarget = NewDealCollection();
    lTarget->CopyFrom(lCopy.get());
    // Removes row 2, so its change finds no matching row and has to be added. Row 3 moves up to
    // position 1.
    lTarget->Delete(1);
    // Written directly to R to put back the old value without marking the row as changed, so that
    // the delta finds C3 and records it as the original.
    lTarget->Deal(1)->R.AAD_CODE = u"C3";
    // Row 5 ends with code 4 and no copy, although the delta row had code 5: only the deletion is
    // carried over. Row 2 is appended at the end as a new row.
    lTarget->UpdateFromDeltaCollection(lDelta.get());
    const std::vector<TShape> lTargetShape = {{1, u"C1", 0, u"-"},
                                              {3, u"M3", 3, u"C3"},
                                              {4, u"C4", 4, u"-"},
                                              {5, u"C5", 4, u"-"},
                                              {2, u"C2", 1, u"-"}};
    EXPECT_TRUE(ShapeOf(*lTarget) == lTargetShape);
}

TEST_F(CollectionTest, BaseOperationsThatConcreteCollectionsSupply) {
    // The base class can be created by itself. Creating a row raises an abstract error, while a
    // template search raises an ordinary message naming the class.
    TkxCollection_ lBase;
    EXPECT_THROW(lBase.CreateNewItem(), EAbstractError);
    EXPECT_EQ(RaisedBy([&] { lBase.FindByTemplate(nullptr); }),
              u"TkxCollection_.FindByTemplate is not implemented");
}

// A negative row count is refused with the count, and no row is read.
TEST_F(CollectionTest, NegativeRowCountIsRefused) {
    TBytes lBytes = MixedCollection()->DataAsString();
    for (Integer lCount : {-1, INT32_MIN}) {
        // The row count is the first thing in the stream, so overwriting the leading bytes changes
        // the count and leaves the rows as they were.
        std::memcpy(lBytes.data(), &lCount, sizeof lCount);
        TDealCollectionPtr lTarget = NewDealCollection();
        try {
            lTarget->SetDataAsString(lBytes);
            ADD_FAILURE() << "loaded " << lTarget->Count() << " rows";
        } catch (const EReadError& e) {
            EXPECT_EQ(ToUtf8(e.Message()),
                      "Stream read error: the row count " + std::to_string(lCount) + " is negative");
        }
        EXPECT_EQ(lTarget->Count(), 0);
    }
}

// Every cut and every overwritten byte of a collection stream and of a change-record stream
// either loads or raises the system's own error: no other exception, and nothing read beyond
// the bytes (the sanitizer builds check the latter).
TEST_F(CollectionTest, DamagedStreamsLoadOrRaiseButNeverBreak) {
    TDealCollectionPtr lSource = MixedCollection();
    const IntfPtr<IDeltaItemCollection> lDelta = lSource->GetDelta();
    // Pairs each saved form with the loader that reads it, so both go through the same damage.
    const std::vector<std::pair<TBytes, std::function<void(const TBytes&)>>> lForms = {
        {lSource->DataAsString(),
         [](const TBytes& aBytes) {
             // Both settings are tried because with logging off the loader has to read past
             // original copies instead of keeping them.
             for (bool lLog : {true, false}) {
                 TDealCollectionPtr lTarget = NewDealCollection();
                 lTarget->SetLogChanges(lLog);
                 lTarget->SetDataAsString(aBytes);
             }
         }},
        {SaveToBytes([&](TStream* aStream) { lDelta->SaveToStream(aStream); }),
         [](const TBytes& aBytes) {
             IntfPtr<IDeltaItemCollection> lRead(Create<TDeltaItemCollection>());
             LoadFromBytes(aBytes, [&](TStream* aStream) { lRead->LoadFromStream(aStream); });
             // Applies whatever was read, so damage that survives loading is also carried through
             // to the use of the delta.
             NewDealCollection()->ApplyDelta(lRead, true);
         }},
    };
    for (const auto& [lBytes, lLoad] : lForms) {
        std::vector<TBytes> lDamaged;
        // A stream of n bytes gives 3n cases: for each position, one cut just before it and two
        // overwritten bytes. Position 0 gives the empty stream.
        for (size_t i = 0; i < lBytes.size(); ++i) {
            lDamaged.emplace_back(lBytes.begin(), lBytes.begin() + static_cast<std::ptrdiff_t>(i));
            // In the highest byte of a signed 32-bit number, 7F gives a very large positive value
            // and FF a negative one, so counts and lengths are pushed to both extremes.
            for (Byte lValue : {Byte(0x7F), Byte(0xFF)}) {
                lDamaged.push_back(lBytes);
                lDamaged.back()[i] = lValue;
            }
        }
        for (const TBytes& lCase : lDamaged) {
            // Loading without an error is also a valid outcome, since a changed byte may just give
            // another value. Exceptions outside the library's own base class are not caught and
            // fail the test.
            try {
                lLoad(lCase);
            } catch (const Exception&) {
            }
        }
    }
}
