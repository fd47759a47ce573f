#include "framework/collections/Metadata.h"

#include "framework/collections/MetadataTestSchema.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kx {
namespace {

using test::TTestSchemaScope;

// UTF-8 lets the results be compared with narrow literals and printed readably by the test
// library.
std::string Utf8(const UnicodeString& aText) {
    return ToUtf8(aText);
}

// Gives a call's error text for comparison. A call that raises nothing yields a text that matches
// no expected message, so a missing error fails the test instead of slipping by.
template <class F> std::string MessageOf(F&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return Utf8(e.Message());
    }
    return "(no exception)";
}

// True when another thread can take the registry's lock within a few seconds.
bool LockIsFree(TkxMetadata* aMetadata) {
    // The attempt needs a thread of its own: the lock is re-entrant, so the calling thread would
    // get it even while still holding it. The launch policy forces that thread, since a deferred
    // call would run on the caller. For the same reason the caller must not hold the lock here.
    auto lResult = std::async(std::launch::async, [aMetadata] {
        aMetadata->Lock();
        aMetadata->Unlock();
    });
    return lResult.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Copies the names out during the walk. The walk uses the cursor of the name index, so no other
// walk may run until this one has reached nullptr.
std::vector<std::string> TableNamesInWalk(TkxMetadata* aMetadata) {
    std::vector<std::string> lNames;
    for (TkxMetadataTableItem* lTable = aMetadata->First(); lTable; lTable = aMetadata->Next())
        lNames.push_back(Utf8(lTable->TableName()));
    return lNames;
}

TEST(MetadataTest, RegisteredTableCarriesFlagsFieldsAndKey) {
    // Declared first and therefore destroyed last: locals that refer to registry items, such as
    // field lists and lock guards, are gone before the registry is freed.
    TTestSchemaScope lSchema;
    TkxMetadataTableItem* lTable = MetadataInstance()->GetTable(1);
    EXPECT_EQ(lTable->TableName(), u"ADAGENCYDEAL");
    EXPECT_EQ(lTable->kxMetadata(), MetadataInstance());
    EXPECT_TRUE(lTable->IncludeIntoDataLib());
    EXPECT_EQ(lTable->SynchronizationType(), 1);
    EXPECT_FALSE(lTable->AutoRefresh());
    EXPECT_TRUE(lTable->StoreInLocalFile());
    EXPECT_FALSE(lTable->IsVirtual());
    EXPECT_TRUE(lTable->IsMaintenanceTable());
    // A wrong count ends the test here, because the loop and the checks after it index up to item
    // 7. The schema numbers these columns 1 to 8, so matching ids also show that the list keeps
    // the order in which fields were added.
    ASSERT_EQ(lTable->Fields()->Count(), 8);
    for (Integer i = 0; i < 8; ++i) {
        EXPECT_EQ(lTable->Fields()->Items(i)->FieldID(), i + 1);
        EXPECT_EQ(lTable->Fields()->Items(i)->Table(), lTable);
    }
    EXPECT_EQ(lTable->Fields()->Items(7)->FieldName(), u"AAD_AMOUNT");
    EXPECT_EQ(lTable->Fields()->Items(7)->FieldType(), ftFloat);
    ASSERT_EQ(lTable->PrimaryKeySegments()->Count(), 1);
    // The same pointer is expected, not an equal copy: the key list refers to the field item that
    // the registry owns.
    EXPECT_EQ(lTable->PrimaryKeySegments()->Items(0), lTable->GetField(u"AAD_ID"));

    TkxMetadataFieldItem* lField = FindFieldMetadata(1, u"AAD_CODE");
    EXPECT_EQ(lField->FieldID(), 4);
    EXPECT_EQ(lField->ClassID(), 1);
    EXPECT_EQ(lField->TableName(), u"ADAGENCYDEAL");
    // The registry-wide field index ignores ASCII letter case, unlike the table's own list, where
    // only the exact name is found.
    EXPECT_EQ(MetadataInstance()->Fields()->Find(u"adagencydeal", u"aad_code"), lField);
    EXPECT_EQ(MetadataInstance()->Fields()->Find(u"ADAGENCYDEAL", u"NOPE"), nullptr);
}

TEST(MetadataTest, MissRegistersOnceByClassIDAndByName) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    // FindTable never registers, so nullptr shows that the table is still absent and that the next
    // call is a real miss.
    EXPECT_EQ(lMetadata->FindTable(2), nullptr);
    TkxMetadataTableItem* lTable = lMetadata->GetTable(2);
    EXPECT_EQ(TTestSchemaScope::Registrations(2), 1);
    EXPECT_EQ(lMetadata->GetTable(2), lTable);
    // A registration made by class id also fills the name index, so this look-up hits and the
    // count stays at 1.
    EXPECT_EQ(lMetadata->GetTable(u"ADALLOCATION"), lTable);
    EXPECT_EQ(FindTableMetadata(u"ADALLOCATION"), lTable);
    EXPECT_EQ(TTestSchemaScope::Registrations(2), 1);
}

TEST(MetadataTest, NameInAnotherLetterCaseFindsTheTable) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    // Not yet registered: the lower-case name registers the table under its own name.
    TkxMetadataTableItem* lTable = lMetadata->GetTable(u"adagencydeal");
    EXPECT_EQ(lTable->TableName(), u"ADAGENCYDEAL");
    // Registered: other letter cases find it instead of registering it a second time.
    EXPECT_EQ(lMetadata->GetTable(u"adagencydeal"), lTable);
    // The exact look-up fails for this spelling; its upper-case form ADAGENCYDEAL then hits, so no
    // driver runs and the count below remains 1.
    EXPECT_EQ(lMetadata->GetTable(u"AdAgencyDeal"), lTable);
    EXPECT_EQ(lMetadata->GetTable(1), lTable);
    EXPECT_EQ(TTestSchemaScope::Registrations(1), 1);
    EXPECT_EQ(lMetadata->Tables()->Count(), 1);
    EXPECT_TRUE(LockIsFree(lMetadata));
}

TEST(MetadataTest, MissWithoutDriverRaisesAndLeavesTheLockFree) {
    // With false the scope installs empty drivers, so the messages below come from the registry's
    // own fallbacks. They quote the name as the caller wrote it, not upper-cased.
    TTestSchemaScope lSchema(false);
    TkxMetadata* lMetadata = MetadataInstance();
    EXPECT_EQ(MessageOf([&] { lMetadata->GetTable(7); }),
              "RegisterTableMetadata error: ClassID=7 is not supported");
    EXPECT_EQ(MessageOf([&] { lMetadata->GetTable(u"NoSuchTable"); }),
              "RegisterTableMetadata error: table \"NoSuchTable\" is not supported");
    EXPECT_EQ(MessageOf([] { MetadataTableNameToClassID(u"adagencydeal"); }),
              "TableNameToClassID error: Table \"adagencydeal\" is not supported");
    EXPECT_TRUE(LockIsFree(lMetadata));
}

TEST(MetadataTest, DriverErrorsPassThrough) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    // No schema table has class id 0, so the driver finds no match and raises while the registry's
    // lock is held. The check at the end shows that the lock is released on that path too.
    EXPECT_EQ(MessageOf([&] { lMetadata->GetTable(0); }),
              "RegisterTableMetadata error: ClassID=0 is not supported");
    EXPECT_EQ(MessageOf([&] { lMetadata->GetTable(u"NoSuchTable"); }),
              "RegisterTableMetadata error: table \"NoSuchTable\" is not supported");
    EXPECT_TRUE(LockIsFree(lMetadata));
}

// Refused registrations: the message of the index that refused, and the registry as before.
TEST(MetadataTest, DuplicatesAreRefusedAndLeaveEveryIndexAsBefore) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    TkxMetadataTableItem* lDeal = lMetadata->GetTable(1);
    // A second table makes the later totals telling: 2 tables, and 8 + 2 = 10 fields.
    lMetadata->GetTable(11);
    const std::vector<std::string> lWalk = TableNamesInWalk(lMetadata);

    struct TCase {
        Integer ClassID;
        const char16_t* Name;
        const char* Message;
    };
    // The first case clashes on both name and class id and expects the name index's message, which
    // fixes which refusal is reported. In the third only the class id clashes, so the refusal must
    // leave no trace of NEWNAME in the name index.
    const TCase lCases[] = {
        {1, u"ADAGENCYDEAL",
         "TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTableName; "
         "Key=ADAGENCYDEAL)"},
        {99, u"ADAGENCYDEAL",
         "TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTableName; "
         "Key=ADAGENCYDEAL)"},
        {1, u"NEWNAME",
         "TkxIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxClassID; Key=1)"},
    };
    for (const TCase& lCase : lCases) {
        // AddTable requires the caller to hold the lock. The guard lasts for one case and is
        // released before the next.
        TkxMetadataLockGuard lGuard(*lMetadata);
        EXPECT_EQ(
            MessageOf([&] { lMetadata->AddTable(lCase.ClassID, lCase.Name, false, 0, false, false, false); }),
            lCase.Message);
        EXPECT_EQ(lMetadata->Tables()->Count(), 2);
        EXPECT_EQ(lMetadata->FindTable(u"NEWNAME"), nullptr);
        EXPECT_EQ(lMetadata->FindTable(99), nullptr);
        EXPECT_EQ(lMetadata->FindTable(1), lDeal);
        EXPECT_EQ(lMetadata->FindTable(u"ADAGENCYDEAL"), lDeal);
        EXPECT_EQ(TableNamesInWalk(lMetadata), lWalk);
    }

    // A field name again in another letter case.
    {
        TkxMetadataLockGuard lGuard(*lMetadata);
        // The refusal comes from the registry-wide index, which takes aad_code and AAD_CODE as the
        // same name. The table's own index is case-sensitive and would accept the new spelling, so
        // the checks below make sure that nothing was left there.
        EXPECT_EQ(MessageOf([&] { lMetadata->AddField(lDeal, 99, u"aad_code", ftString); }),
                  "TkxStrStrKeyIndex.Add failed: duplicates are not allowed (IndexName=idxPrimary; "
                  "Key=ADAGENCYDEAL; aad_code)");
    }
    EXPECT_EQ(lDeal->Fields()->Count(), 8);
    EXPECT_EQ(lMetadata->Fields()->Count(), 10);
    EXPECT_EQ(lDeal->Fields()->Find(u"aad_code"), nullptr);
    EXPECT_TRUE(LockIsFree(lMetadata));
}

TEST(MetadataTest, FailedRegistrationIsTakenBack) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    lMetadata->GetTable(1);
    // The table and its column B_ID are already in when the key segment B_NONE fails. The driver
    // then calls RemoveTable and raises the error again, so neither table nor column may remain
    // and only the 8 fields of table 1 are counted.
    EXPECT_EQ(MessageOf([&] { lMetadata->GetTable(601); }),
              "kxMetadata: field \"KXTEST_BADKEY.B_NONE\" not found");
    EXPECT_EQ(lMetadata->FindTable(601), nullptr);
    EXPECT_EQ(lMetadata->FindTable(u"KXTEST_BADKEY"), nullptr);
    EXPECT_EQ(lMetadata->Fields()->Find(u"KXTEST_BADKEY", u"B_ID"), nullptr);
    EXPECT_EQ(lMetadata->Tables()->Count(), 1);
    EXPECT_EQ(lMetadata->Fields()->Count(), 8);
    EXPECT_TRUE(LockIsFree(lMetadata));

    // Taking back a complete table leaves the others untouched, and it can join again.
    TkxMetadataTableItem* lTable = lMetadata->GetTable(11);
    // This frees the table item, so lTable must not be used afterwards; the checks look the table
    // up by class id and name instead. The field count falls from 10 to 8.
    lMetadata->RemoveTable(lTable);
    EXPECT_EQ(lMetadata->FindTable(11), nullptr);
    EXPECT_EQ(lMetadata->Fields()->Count(), 8);
    EXPECT_EQ(lMetadata->GetTable(u"ADCONTRACT_ADPLACEMENTRULE")->Fields()->Count(), 2);
    EXPECT_EQ(lMetadata->GetTable(1)->Fields()->Count(), 8);
}

TEST(MetadataTest, FieldLookupsAndFillFieldList) {
    TTestSchemaScope lSchema;
    TkxMetadataTableItem* lTable = FindTableMetadata(1);
    EXPECT_EQ(MessageOf([&] { lTable->GetField(u"aad_id"); }),
              "kxMetadata: field \"ADAGENCYDEAL.aad_id\" not found");

    TkxMetadataFieldList lList(false);
    // The value-list elements refer to these texts, so the strings must outlive the calls that
    // read them.
    UnicodeString lLower = u"aad_id", lCode = u"AAD_CODE";
    // FillFieldList upper-cases the names first, so aad_id is found here although GetField refused
    // it above.
    FillFieldList(u"ADAGENCYDEAL", &lList, {lLower, lCode});
    ASSERT_EQ(lList.Count(), 2);
    EXPECT_EQ(lList[0], lTable->GetField(u"AAD_ID"));
    EXPECT_EQ(lList.FieldListToStr(), u"AAD_ID; AAD_CODE");

    UnicodeString lMissing = u"NOPE";
    // The list held two fields before this call. Ending with one shows that it is emptied first,
    // then receives AAD_CODE, and then the error for NOPE is raised.
    EXPECT_EQ(MessageOf([&] {
                  FillFieldList(u"ADAGENCYDEAL", &lList, {lCode, lMissing});
              }),
              "Function FillFieldList failed: kxMetadata: field \"ADAGENCYDEAL.NOPE\" not found");
    EXPECT_EQ(lList.Count(), 1); // the fields before the failure stay
    // An integer element has no text. Both routines put their own prefix before the error, the
    // outer one first.
    EXPECT_EQ(
        MessageOf([&] { FillFieldList(u"ADAGENCYDEAL", &lList, {5}); }),
        "Function FillFieldList failed: Function GetStringFromVarRec failed: Param type 0 not supported");
}

TEST(MetadataTest, GetStringFromVarRecByKind) {
    UnicodeString lText = u"aad_Id";
    UnicodeString lOutside = u"t_\u03a9\U0001F600"; // outside code page 1252
    AnsiString lAnsi = "aad_\xE9\x80";              // code page 1252 e acute and euro sign
    struct TCase {
        TVarRec Element;
        const char* Expected;
    };
    // Only ASCII letters are upper-cased, so the e acute keeps its lower-case form in the expected
    // bytes. The third and the last case both concern the AnsiString kind: one holds code page
    // 1252 bytes, the other UTF-16 text that such a code page could not carry.
    const TCase lCases[] = {
        {TVarRec(lText), "AAD_ID"},
        {TVarRec::WideString(lText), "AAD_ID"},
        {TVarRec(lAnsi), "AAD_\xC3\xA9\xE2\x82\xAC"},
        {TVarRec::ShortString(lAnsi), "AAD_\xC3\xA9\xE2\x82\xAC"},
        {TVarRec(u"aad_id"), "AAD_ID"},
        {TVarRec::Utf16AnsiString(lOutside), "T_\xCE\xA9\xF0\x9F\x98\x80"},
    };
    for (const TCase& lCase : lCases)
        EXPECT_EQ(Utf8(GetStringFromVarRec(lCase.Element)), lCase.Expected);
    EXPECT_EQ(MessageOf([] { GetStringFromVarRec(TVarRec(2.5)); }),
              "Function GetStringFromVarRec failed: Param type 3 not supported");
}

TEST(MetadataTest, FieldNameListsCarryUtf16Text) {
    TTestSchemaScope lSchema;
    TkxMetadataFieldList* lFields = FindTableMetadata(u"KXTEST_TEXTS")->Fields();
    TVarRecArray lNames = lFields->DataAsVarRecArray();
    ASSERT_EQ(lNames.Count(), 3);
    TVarRecArray lCopy = lNames;
    // Clearing the source destroys its texts. If the copied elements still pointed to them, the
    // loop below would read freed strings.
    lNames = TVarRecArray(); // the copy keeps texts of its own
    for (Integer i = 0; i < lCopy.Count(); ++i) {
        EXPECT_EQ(lCopy[i].VType, vtAnsiString);
        EXPECT_EQ(GetStringFromVarRec(lCopy[i]), lFields->Items(i)->FieldName());
    }
    TkxMetadataFieldList lBack(false);
    // The names go back through the upper-casing of FillFieldList, which leaves characters outside
    // ASCII alone, so they still match exactly.
    FillFieldList(u"KXTEST_TEXTS", &lBack, lCopy);
    EXPECT_EQ(lBack.FieldListToStr(), u"T_\u03a9; T_\u20ac; T_\U0001F600");
}

TEST(MetadataTest, SingleSegmentIntegerKeyAndMaintenanceFlags) {
    TTestSchemaScope lSchema;
    struct TKeyCase {
        Integer ClassID;
        bool SingleSegInt;
        const char16_t* KeyField;
    };
    // Only a key of exactly one integer field counts. Table 1 has that; 11 has two integer
    // segments, 151 a single date, 453 a single string and 600 no key at all, and these four give
    // false and an empty name.
    for (const TKeyCase& lCase :
         {TKeyCase{1, true, u"AAD_ID"}, TKeyCase{11, false, u""}, TKeyCase{151, false, u""},
          TKeyCase{453, false, u""}, TKeyCase{600, false, u""}}) {
        TkxMetadataTableItem* lTable = FindTableMetadata(lCase.ClassID);
        EXPECT_EQ(lTable->IsPrimaryKeySingleSegInt(), lCase.SingleSegInt) << lCase.ClassID;
        EXPECT_EQ(lTable->PrimaryKeyFieldName(), lCase.KeyField) << lCase.ClassID;
    }
    // A second segment clears what the first one set.
    TkxMetadataTableItem* lTable = FindTableMetadata(1);
    {
        TkxMetadataLockGuard lGuard(*MetadataInstance());
        // AAD_COM_ID is an integer field as well, so it is the number of segments and not the type
        // that clears the flag and the name.
        lTable->AddPrimaryKeySegment(u"AAD_COM_ID");
    }
    EXPECT_FALSE(lTable->IsPrimaryKeySingleSegInt());
    EXPECT_EQ(lTable->PrimaryKeyFieldName(), u"");

    struct TFlagCase {
        bool IncludeIntoDataLib;
        Integer SynchronizationType;
        bool Maintenance;
    };
    // Class ids from 700 and the names T700 to T703 clash with nothing in the schema, so no
    // AddTable call is refused as a duplicate.
    Integer lClassID = 700;
    // A maintenance table needs both conditions: inclusion in the data library and a
    // synchronization type of exactly 1. The last three cases each break one of them.
    for (const TFlagCase& lCase : {TFlagCase{true, 1, true}, TFlagCase{false, 1, false},
                                   TFlagCase{true, 2, false}, TFlagCase{true, 0, false}}) {
        TkxMetadataLockGuard lGuard(*MetadataInstance());
        TkxMetadataTableItem* lItem =
            MetadataInstance()->AddTable(lClassID, u"T" + IntToStr(lClassID), lCase.IncludeIntoDataLib,
                                         lCase.SynchronizationType, false, false, false);
        ++lClassID;
        EXPECT_EQ(lItem->IsMaintenanceTable(), lCase.Maintenance);
    }
}

TEST(MetadataTest, ValuesByNameOfTheItems) {
    TTestSchemaScope lSchema;
    TkxMetadataTableItem* lTable = FindTableMetadata(1);
    // Any name but the exact TableName yields the class id, here 1. The lower-case tablename shows
    // that the comparison is case-sensitive.
    for (const char16_t* lName : {u"ClassID", u"tablename", u"Whatever"}) {
        Variant lValue;
        lTable->GetValueByName(lName, lValue);
        EXPECT_EQ(lValue.VarType(), varInteger);
        EXPECT_EQ(lValue.AsInteger(), 1);
    }
    Variant lValue;
    lTable->GetValueByName(u"TableName", lValue);
    EXPECT_EQ(lValue.AsString(), u"ADAGENCYDEAL");

    TkxMetadataFieldItem* lField = lTable->GetField(u"AAD_DESC");
    lField->GetValueByName(u"TableName", lValue);
    EXPECT_EQ(lValue.AsString(), u"ADAGENCYDEAL");
    lField->GetValueByName(u"FieldName", lValue);
    EXPECT_EQ(lValue.AsString(), u"AAD_DESC");
    // A field item has no such fallback: a name it does not know raises, even for a value it does
    // hold.
    EXPECT_EQ(MessageOf([&] { lField->GetValueByName(u"FieldID", lValue); }),
              "TkxMetadataFieldItem.GetValueByName: Field \"FieldID\" is not supported");
}

TEST(MetadataTest, FieldListTextsAndOrder) {
    TTestSchemaScope lSchema;
    TkxMetadataTableItem* lTable = FindTableMetadata(1);
    TkxMetadataFieldList lEmpty(false), lOne(false), lTwo(false), lThree(false), lOther(false);
    lOne.Add(lTable->GetField(u"AAD_ID"));
    FillFieldList(u"ADAGENCYDEAL", &lTwo, {u"AAD_ID", u"AAD_COM_ID"});
    FillFieldList(u"ADAGENCYDEAL", &lThree, {u"AAD_ID", u"AAD_COM_ID", u"AAD_CODE"});
    FillFieldList(u"ADAGENCYDEAL", &lOther, {u"AAD_ID", u"AAD_CODE"});
    EXPECT_EQ(lEmpty.FieldListToStr(), u"");
    EXPECT_EQ(lOne.FieldListToStr(), u"AAD_ID");

    TVarRecArray lNames = lTwo.DataAsVarRecArray();
    ASSERT_EQ(lNames.Count(), 2);
    EXPECT_EQ(lNames[1].VType, vtAnsiString);
    EXPECT_EQ(GetStringFromVarRec(lNames[1]), u"AAD_COM_ID");
    TVarRecArray lCopy = lNames;
    lNames = TVarRecArray();
    TkxMetadataFieldList lBack(false);
    FillFieldList(u"ADAGENCYDEAL", &lBack, lCopy);
    // The lists are different objects filled separately; the result is 0 because the comparison
    // goes by field names.
    EXPECT_EQ(CompareFieldLists(&lBack, &lTwo), 0);

    EXPECT_EQ(CompareFieldLists(nullptr, nullptr), 0);
    EXPECT_EQ(CompareFieldLists(nullptr, &lEmpty), -1);
    EXPECT_EQ(CompareFieldLists(&lEmpty, nullptr), 1);
    // Fewer fields sort first: two against three gives -1, although the two names equal the first
    // two of the longer list.
    EXPECT_EQ(CompareFieldLists(&lTwo, &lThree), -1);
    EXPECT_EQ(CompareFieldLists(&lThree, &lTwo), 1);
    // Both lists have two fields and the same first name, so the second decides: after the common
    // AAD_CO, M sorts behind D. Only the sign is checked.
    EXPECT_GT(CompareFieldLists(&lTwo, &lOther), 0); // AAD_COM_ID after AAD_CODE
    EXPECT_LT(CompareFieldLists(&lOther, &lTwo), 0);

    EXPECT_EQ(MessageOf([&] { lEmpty.Find(u"AAD_ID"); }),
              "TkxMetadataFieldList.FindByFieldName failed: list is not indexed");
    EXPECT_EQ(lTable->Fields()->Find(u"AAD_ID"), lTable->GetField(u"AAD_ID"));
}

TEST(MetadataTest, WalkVisitsTablesInNameOrder) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    EXPECT_EQ(lMetadata->First(), nullptr);
    // Registered out of name order, so the walk cannot pass by merely repeating the order of
    // registration.
    for (Integer lClassID : {453, 1, 151, 11})
        lMetadata->GetTable(lClassID);
    EXPECT_EQ(
        TableNamesInWalk(lMetadata),
        (std::vector<std::string>{"ADAGENCYDEAL", "ADCONTRACT_ADPLACEMENTRULE", "DATES", "SYS_DBUPDATE"}));
}

TEST(MetadataTest, UnitEndFreesTheRegistry) {
    TTestSchemaScope lSchema;
    // Puts a table into the registry, so that the zero count at the end can only come from a new
    // one.
    FindTableMetadata(1);
    {
        TUnitList lUnits;
        RegisterUnits_kxCollectionClassesUnit(lUnits);
        EXPECT_TRUE(lUnits.Contains("kxCollectionClassesUnit"));
        lUnits.Initialize();
        // The finalization of the unit frees the registry. The drivers stay installed, but
        // counting the tables below registers nothing, so the new registry is seen empty.
        lUnits.Finalize();
    }
    // A new, empty registry.
    EXPECT_EQ(MetadataInstance()->Tables()->Count(), 0);
}

} // namespace
} // namespace kx
