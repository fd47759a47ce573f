/*
 * Checks how a single delta and a collection of deltas keep their changes, their key and an
 * optional row, both in memory and as bytes. The helpers build a delta for a deal key, turn it
 * into bytes and read it back, so a test can compare either the literal bytes or the values found
 * through the cursor. Walking the changes goes First, then a read, then Next until it returns
 * false. Failures are compared as text, with the stack trace cut off.
 */
#include "framework/collections/DeltaItem.h"

#include "framework/UFunctions.h"
#include "framework/collections/TestDealRow.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kx;
using kx::test::TkxPrimaryKey_ADAGENCYDEAL_;
using TDeal = kx::test::TkxCollectionItem_ADAGENCYDEAL_;

namespace {

// The key goes straight into the new delta in NewDelta; no test keeps or frees it.
TPrimaryKey_* DealKey(Integer aId) {
    auto* lKey = Create<TkxPrimaryKey_ADAGENCYDEAL_>();
    lKey->AAD_ID = aId;
    return lKey;
}

// The default id 7 is the key value that appears in the literal byte arrays below.
IntfPtr<TDeltaItem> NewDelta(TkxUpdateType aType, Integer aId = 7) {
    return IntfPtr<TDeltaItem>(Create<TDeltaItem>(DealKey(aId), aType));
}

// The cast is unchecked, so the stream handed in must be a memory stream. The copy covers the
// whole buffer from its start, wherever the stream position stands.
TBytes StreamBytes(TStream* aStream) {
    auto* lMemory = static_cast<TMemoryStream*>(aStream);
    const auto* p = static_cast<const uint8_t*>(lMemory->Memory());
    return TBytes(p, p + lMemory->Size());
}

TBytes SaveDelta(IDeltaItem* aDelta) {
    return SaveToBytes([&](TStream* s) { aDelta->SaveToStream(s); });
}

// Starts from a delta with no key and kxutNone, so the key and type seen afterwards must have come
// from the bytes. An error in the load passes through to the caller, which is what the MessageOf
// tests rely on.
IntfPtr<IDeltaItem> LoadDelta(const TBytes& aBytes) {
    IntfPtr<IDeltaItem> lDelta(Create<TDeltaItem>(nullptr, kxutNone));
    LoadFromBytes(aBytes, [&](TStream* s) { lDelta->LoadFromStream(s); });
    return lDelta;
}

// A call that does not throw gives a fixed text, so success and failure can be checked with the
// same string comparison. Exceptions that do not derive from Exception are not caught here.
UnicodeString MessageOf(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return RemoveStackTrace(e.Message());
    }
    return u"<no error>";
}

// A row that reports its own destruction through a caller's flag, so ownership can be observed.
// The flag must outlive the row.
class TProbeRow : public TDeal {
public:
    ~TProbeRow() override { *Destroyed = true; }
    bool* Destroyed = nullptr;
};

TProbeRow* NewProbe(bool& aDestroyed) {
    auto* lRow = Create<TProbeRow>();
    // The destructor writes through this pointer without a null test, so it is set before the row
    // is handed on.
    lRow->Destroyed = &aDestroyed;
    return lRow;
}

class DeltaItem : public ::testing::Test {
protected:
    void SetUp() override { kx::test::InstallDealFactories(); }
};

} // namespace

TEST_F(DeltaItem, FieldChangeBytesAndCursor) {
    auto lDelta = NewDelta(kxutModified);
    lDelta->AddInteger(3, 0);
    lDelta->AddString(4, u"AB");
    EXPECT_EQ(lDelta->Count(), 2);
    // Each change is a four-byte field index, a one-byte kind and the value. The integer takes 4 +
    // 1 + 4 = 9 bytes with kind 3. The string has kind 1, four 0xFF bytes, the length 2 counted in
    // 16-bit units, and then four bytes of text, 17 in all.
    EXPECT_EQ(StreamBytes(lDelta->DeltaStream()),
              (TBytes{3, 0,    0,    0,    3,    0, 0, 0, 0, 4,    0, 0,    0,
                      1, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0x41, 0, 0x42, 0}));
    ASSERT_TRUE(lDelta->First());
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 3);
    EXPECT_EQ(lDelta->ReadInteger(), 0);
    ASSERT_TRUE(lDelta->Next());
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 4);
    EXPECT_EQ(lDelta->ReadString(), u"AB");
    EXPECT_FALSE(lDelta->Next());
}

TEST_F(DeltaItem, RecordStreamBytes) {
    auto lDelta = NewDelta(kxutModified);
    lDelta->AddFloat(8, 1.5);
    // The size 13 is the index (4), the kind byte 6 and the eight bytes of the double 1.5, whose
    // high end is 0x3F 0xF8 and so comes last.
    TBytes lExpected = {1,  0, 0, 0, // class id
                        7,  0, 0, 0, // key
                        2,  0, 0, 0, // update type
                        0,           // no row
                        1,  0, 0, 0, // one change
                        13, 0, 0, 0, // its bytes
                        8,  0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(SaveDelta(lDelta.get()), lExpected);

    auto lEmpty = NewDelta(kxutDeleted);
    // With no changes both cursor calls return false instead of raising.
    EXPECT_FALSE(lEmpty->First());
    EXPECT_FALSE(lEmpty->Next());
    // Count and size are written even when both are zero: 4 + 4 + 4 + 1 + 4 + 4 = 21 bytes.
    EXPECT_EQ(SaveDelta(lEmpty.get()),
              (TBytes{1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    IntfPtr<IDeltaItem> lRead = LoadDelta(SaveDelta(lEmpty.get()));
    EXPECT_TRUE(lRead->GetIsDeleted());
    EXPECT_EQ(lRead->GetPrimaryKey()->GetKeyValueAsString(), u"7");
    EXPECT_EQ(MessageOf([&] { lRead->GetItem(); }), u"Item is not accessable for \"Deleted\" item");
}

TEST_F(DeltaItem, RoundTripOfEveryKindAndOfANewRow) {
    auto lDelta = NewDelta(kxutModified);
    lDelta->AddBoolean(1, true);
    // The date and the floats here are sums of powers of two, so they are exact doubles and can be
    // compared with plain equality.
    lDelta->AddDateTime(2, 40969.25);
    lDelta->AddFloat(3, -2.5);
    lDelta->AddInteger(4, -9);
    lDelta->AddString(5, u"\u00e9\u4e2d");
    IntfPtr<IDeltaItem> lRead = LoadDelta(SaveDelta(lDelta.get()));
    ASSERT_TRUE(lRead->First());
    EXPECT_TRUE(lRead->ReadBoolean());
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->ReadDateTime(), 40969.25);
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->ReadFloat(), -2.5);
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->ReadInteger(), -9);
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->GetCurrentFieldIndex(), 5);
    EXPECT_EQ(lRead->ReadString(), u"\u00e9\u4e2d");
    EXPECT_FALSE(lRead->Next());

    auto lNew = NewDelta(kxutNew, 8);
    auto* lRow = Create<TDeal>();
    lRow->R = kx::test::WorkedDealRecord();
    lRow->SetIsNew(true);
    // From here on the delta frees the row, see SetItemOwnership.
    lNew->SetItem(lRow);
    IntfPtr<IDeltaItem> lNewRead = LoadDelta(SaveDelta(lNew.get()));
    EXPECT_TRUE(lNewRead->GetIsNew());
    // The cast proves that loading rebuilt a row of the concrete deal class and not just some base
    // object.
    auto* lReadRow = dynamic_cast<TDeal*>(lNewRead->GetItem());
    ASSERT_NE(lReadRow, nullptr);
    EXPECT_TRUE(lReadRow->IsNew());
    EXPECT_EQ(lReadRow->R.AAD_CODE, u"AB");
    EXPECT_EQ(lReadRow->R.AAD_AMOUNT, 1.5);
}

TEST_F(DeltaItem, WrongReadIsWrappedAndTheCursorStillMovesOn) {
    auto lDelta = NewDelta(kxutModified);
    lDelta->AddFloat(1, 2.0);
    lDelta->AddInteger(2, 5);
    ASSERT_TRUE(lDelta->First());
    try {
        lDelta->ReadInteger();
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL();
    } catch (const Exception& e) {
        // 3 is the kind byte of an integer and 6 that of a float, as in the byte tests above.
        EXPECT_EQ(RemoveStackTrace(e.Message()),
                  u"TDeltaItem.ReadInteger failed: Wrong READ. Requested - 3, on Stream - 6");
        EXPECT_NE(e.Message().find(StackTraceBeginMarker), UnicodeString::npos);
    }
    // The failed read must not leave the cursor inside the float; the next change is still found
    // at its own start.
    ASSERT_TRUE(lDelta->Next());
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 2);
    EXPECT_EQ(lDelta->ReadInteger(), 5);
}

TEST_F(DeltaItem, SkippedChangesDoNotDesynchroniseTheRest) {
    // A reader that ignores changes it does not know (a byte-array column, a column outside the
    // table) reads nothing of them and just moves on.
    auto lDelta = NewDelta(kxutModified);
    // Index 99 belongs to no column of the deal row, so it must be passed over and the changes to
    // 2 and 4 still applied.
    lDelta->AddString(99, u"not a column");
    lDelta->AddInteger(2, 44);
    lDelta->AddString(4, u"XY");
    IntfPtr<IDeltaItem> lRead = LoadDelta(SaveDelta(lDelta.get()));
    auto* lRow = Create<TDeal>();
    lRow->R = kx::test::WorkedDealRecord();
    lRow->ApplyChangesFromDelta(lRead.get());
    EXPECT_EQ(lRow->R.AAD_COM_ID, 44);
    EXPECT_EQ(lRow->R.AAD_CODE, u"XY");
    EXPECT_TRUE(lRow->IsModified());
    // This row was never given to a delta, so the test frees it itself.
    lRow->Free();

    // A value read twice, or half of it, changes nothing for the next one either.
    ASSERT_TRUE(lRead->First());
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->ReadInteger(), 44);
    // Reading does not advance the cursor, only Next does, so the same value comes back.
    EXPECT_EQ(lRead->ReadInteger(), 44);
    ASSERT_TRUE(lRead->Next());
    EXPECT_EQ(lRead->GetCurrentFieldIndex(), 4);
}

TEST_F(DeltaItem, StoredSizeIsCheckedAgainstTheStream) {
    auto lDelta = NewDelta(kxutModified);
    lDelta->AddInteger(2, 44);
    TBytes lBytes = SaveDelta(lDelta.get());
    // The size field stands right before the nine bytes of the change.
    const size_t lSizeAt = lBytes.size() - 9 - 4;
    ASSERT_EQ(lBytes[lSizeAt], 9);
    struct TCase {
        Integer Size;
        bool Fails;
    };
    // 9 is the true size, 10 reaches one byte past the end, -1 is negative and 0x7FFFFFFF is the
    // largest Integer. The last three must all end in the same read error.
    for (TCase c : {TCase{9, false}, TCase{10, true}, TCase{-1, true}, TCase{0x7FFFFFFF, true}}) {
        SCOPED_TRACE(c.Size);
        TBytes lCopy = lBytes;
        // Offset 17 is not a multiple of four, so the bytes are copied rather than written through
        // an Integer pointer.
        std::memcpy(&lCopy[lSizeAt], &c.Size, 4);
        UnicodeString lMessage = MessageOf([&] { LoadDelta(lCopy); });
        if (c.Fails)
            EXPECT_EQ(lMessage, u"TDeltaItem.LoadFromStream failed: Stream read error");
        else
            EXPECT_EQ(lMessage, u"<no error>");
    }
    // A count that the bytes do not hold fails on the read, not beyond the stream.
    TBytes lCopy = lBytes;
    // Sets the low byte of the count to 2 while one change is stored. Loading still succeeds,
    // because the size matches; the error comes when Next looks for the second change.
    lCopy[lSizeAt - 4] = 2;
    IntfPtr<IDeltaItem> lRead = LoadDelta(lCopy);
    ASSERT_TRUE(lRead->First());
    EXPECT_EQ(MessageOf([&] { lRead->Next(); }), u"TDeltaItem.Next failed: Stream read error");
}

TEST_F(DeltaItem, SetItemOwnership) {
    bool lFirstGone = false, lSecondGone = false;
    TProbeRow* lFirst = NewProbe(lFirstGone);
    TProbeRow* lSecond = NewProbe(lSecondGone);
    {
        auto lDelta = NewDelta(kxutNew);
        lDelta->SetItem(lFirst);
        // Setting the row it already holds must not free it.
        lDelta->SetItem(lFirst);
        EXPECT_FALSE(lFirstGone);
        lDelta->SetItem(lSecond);
        EXPECT_TRUE(lFirstGone);
        // Setting null lets go of the row without destroying it, unlike replacing it with another
        // row.
        lDelta->SetItem(nullptr);
        EXPECT_EQ(lDelta->GetItem(), nullptr);
    }
    EXPECT_FALSE(lSecondGone); // taken over by the caller
    lSecond->Free();
    EXPECT_TRUE(lSecondGone);

    bool lThirdGone = false;
    {
        auto lDelta = NewDelta(kxutNew);
        lDelta->SetItem(NewProbe(lThirdGone));
    }
    EXPECT_TRUE(lThirdGone);
    auto lModified = NewDelta(kxutModified);
    EXPECT_EQ(MessageOf([&] { lModified->GetItem(); }), u"Item is not accessable for \"Modified\" item");
}

TEST_F(DeltaItem, UnknownClassIdFailsWrapped) {
    // The bytes end after the class id and key, so the expected message also shows that the class
    // id is refused before anything later is read.
    TBytes lBytes = {2, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(MessageOf([&] { LoadDelta(lBytes); }),
              u"TDeltaItem.LoadFromStream failed: Class ID 2 is not supported");
}

TEST_F(DeltaItem, CollectionStream) {
    IntfPtr<IDeltaItemCollection> lList(Create<TDeltaItemCollection>());
    // The ids are deliberately unsorted, so the checks below can tell stored order from key order.
    for (Integer lId : {3, 1, 2}) {
        auto lDelta = NewDelta(kxutModified, lId);
        lDelta->AddInteger(2, lId * 10);
        lList->Add(IntfPtr<IDeltaItem>(lDelta.get()));
    }
    TBytes lBytes = SaveToBytes([&](TStream* s) { lList->SaveToStream(s); });
    IntfPtr<IDeltaItemCollection> lRead(Create<TDeltaItemCollection>());
    LoadFromBytes(lBytes, [&](TStream* s) { lRead->LoadFromStream(s); });
    ASSERT_EQ(lRead->GetCount(), 3);
    for (Integer i = 0; i < 3; ++i) {
        IntfPtr<IDeltaItem> lItem = lRead->GetItem(i);
        // Maps the positions 0, 1, 2 back to the ids 3, 1, 2.
        EXPECT_EQ(lItem->GetPrimaryKey()->GetKeyValueAsString(), IntToStr(i == 0 ? 3 : i));
        ASSERT_TRUE(lItem->First());
        EXPECT_EQ(lItem->ReadInteger(), (i == 0 ? 3 : i) * 10);
    }
    EXPECT_THROW(lRead->GetItem(3), Exception);

    // Count 0 reads exactly four bytes.
    TBytes lEmpty = {0, 0, 0, 0, 0xAA};
    // The list still holds three deltas here, so a final count of 0 shows that loading replaces
    // the contents rather than appending. The trailing 0xAA must stay unread.
    LoadFromBytes(lEmpty, [&](TStream* s) {
        lRead->LoadFromStream(s);
        EXPECT_EQ(s->Position(), 4);
    });
    EXPECT_EQ(lRead->GetCount(), 0);
}
