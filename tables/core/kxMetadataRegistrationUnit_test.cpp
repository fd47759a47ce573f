/*
 * Runs the registration routines and the registry's look-ups against the full schema and compares
 * ids, names, keys, counts and error texts with fixed expectations. The registry is one shared
 * instance, so the fixture frees it before each test, which makes the counts absolute, and
 * rebuilds the start-up state afterwards. GetTable registers a table it does not find, while
 * FindTable only looks; many tests rest on that difference.
 */
#include "tables/core/kxMetadataRegistrationUnit.h"

#include "framework/collections/Metadata.h"
#include "tables/AllTables.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace kx {

// The binary starts as the program does: drivers installed, start-up tables registered.
void RegisterTestUnits(TUnitList& aUnits) {
    RegisterUnits_kxMetadataRegistrationUnit(aUnits);
}

namespace {

// The fallback text makes a missing error show up as a mismatch in the comparison. Exceptions of
// other types pass through and fail the test.
template <class TCall> UnicodeString ErrorOf(TCall&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

Integer TableCount() {
    return MetadataInstance()->Tables()->Count();
}
Integer FieldCount() {
    return MetadataInstance()->Fields()->Count();
}

// Each test starts from an empty registry with the drivers installed and leaves the registry
// as the program's start-up does.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the drivers, GetTable could not register on demand. They are not part of the
        // instance: freeing the registry drops its tables, and look-ups afterwards still register.
        ASSERT_NE(GetMetadataDrivers().RegisterByClassID, nullptr);
        FreeMetadataInstance();
    }
    void TearDown() override {
        // Freed before the start-up tables go in, since one that the test has already registered
        // would make RegisterStartupTables raise.
        FreeMetadataInstance();
        RegisterStartupTables();
    }
};

TEST_F(Registration, WorkedExampleTable) {
    TkxMetadataTableItem* t = RegisterMetadata_ADAGENCYDEAL();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ClassID(), 1);
    EXPECT_EQ(t->TableName(), u"ADAGENCYDEAL");
    EXPECT_TRUE(t->IncludeIntoDataLib());
    EXPECT_EQ(t->SynchronizationType(), 1);
    EXPECT_FALSE(t->AutoRefresh());
    EXPECT_TRUE(t->StoreInLocalFile());
    EXPECT_FALSE(t->IsVirtual());
    // This flag and the next are not among the values handed to AddTable, so they check what the
    // registry works out for itself. For the key flag that is one segment, AAD_ID, of type
    // ftInteger.
    EXPECT_TRUE(t->IsMaintenanceTable());
    EXPECT_TRUE(t->IsPrimaryKeySingleSegInt());
    struct Field {
        Integer ID;
        const char16_t* Name;
        TFieldType Type;
    };
    const Field lFields[] = {{1, u"AAD_ID", ftInteger},          {2, u"AAD_COM_ID", ftInteger},
                             {3, u"AAD_ISARCHIVED", ftSmallint}, {4, u"AAD_CODE", ftString},
                             {5, u"AAD_DESC", ftString},         {6, u"AAD_DATEFROM", ftDateTime},
                             {7, u"AAD_DATETO", ftDateTime},     {8, u"AAD_AMOUNT", ftFloat}};
    // Asserted rather than expected, so that the loop does not index past the end of a shorter
    // list.
    ASSERT_EQ(t->Fields()->Count(), 8);
    for (Integer i = 0; i < 8; ++i) {
        EXPECT_EQ(t->Fields()->Items(i)->FieldID(), lFields[i].ID);
        EXPECT_EQ(t->Fields()->Items(i)->FieldName(), lFields[i].Name);
        EXPECT_EQ(t->Fields()->Items(i)->FieldType(), lFields[i].Type);
    }
    ASSERT_EQ(t->PrimaryKeySegments()->Count(), 1);
    EXPECT_EQ(t->PrimaryKeySegments()->Items(0)->FieldName(), u"AAD_ID");

    // A second run fails on the registry's unique indexes, keeps the first table and frees the lock.
    EXPECT_THROW(RegisterMetadata_ADAGENCYDEAL(), Exception);
    // The same pointer and 8 fields, not 16: the failed second run neither replaced the first
    // table nor added to it.
    EXPECT_EQ(MetadataInstance()->FindTable(1), t);
    EXPECT_EQ(FieldCount(), 8);
    // Looks from another thread, because a lock still held by this thread need not stop this
    // thread itself. The wait is checked before get(), which would block without limit.
    auto lOther =
        std::async(std::launch::async, [] { return MetadataInstance()->FindTable(u"ADAGENCYDEAL"); });
    ASSERT_EQ(lOther.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(lOther.get(), t);
}

TEST_F(Registration, StatedTables) {
    struct Case {
        Integer ClassID;
        const char16_t* Name;
        Integer FirstField, LastField;
        std::vector<UnicodeString> Key;
        bool SingleSegInt;
    };
    // DATES and SYSCONTROLNUMBER have one key segment and still expect false, so a single segment
    // is not enough for the flag. The keys are compared as vectors, so their order counts: MEF_ID
    // comes before AVT_ID.
    const Case lCases[] = {
        {525, u"VW_WORKORDER", 6636, 6660, {}, false},
        {151, u"DATES", 0, 0, {u"DAT_DATE"}, false},
        {381, u"SYSCONTROLNUMBER", 0, 0, {u"SCN_CONTROLID"}, false},
        {111, u"CHANNEL", 1239, 1285, {u"CHA_ID"}, true},
        {370,
         u"SERIESAUTOREPEATLIST",
         0,
         0,
         {u"SARL_SEQUENCE", u"SARL_ASS_ID_CONTENT", u"SARL_ASS_ID_SERIES"},
         false},
        {78, u"ASSETVERSIONTYPE_MEDIAFEATURE", 0, 0, {u"MEF_ID", u"AVT_ID"}, false},
        {66, u"ASSET", 678, 880, {u"ASS_ID"}, true},
        {530, u"VT_ADLINE_ROTATIONTIME", 6691, 6693, {u"VTADLRT_ADL_ID"}, true},
    };
    for (const Case& c : lCases) {
        TkxMetadataTableItem* t = RegisterTableMetadata(c.ClassID);
        EXPECT_EQ(t->TableName(), c.Name);
        // A FirstField of 0 means that the field range is not checked for this table, not that it
        // has no fields.
        if (c.FirstField) {
            // Both ends are included: VW_WORKORDER has 6660 - 6636 + 1 = 25 fields.
            ASSERT_EQ(t->Fields()->Count(), c.LastField - c.FirstField + 1) << ToUtf8(c.Name);
            EXPECT_EQ(t->Fields()->Items(0)->FieldID(), c.FirstField);
            EXPECT_EQ(t->Fields()->Items(t->Fields()->Count() - 1)->FieldID(), c.LastField);
        }
        std::vector<UnicodeString> lKey;
        for (Integer i = 0; i < t->PrimaryKeySegments()->Count(); ++i)
            lKey.push_back(t->PrimaryKeySegments()->Items(i)->FieldName());
        EXPECT_EQ(lKey, c.Key) << ToUtf8(c.Name);
        EXPECT_EQ(t->IsPrimaryKeySingleSegInt(), c.SingleSegInt) << ToUtf8(c.Name);
    }
}

// Driven by the registry: every class id registers on its first look-up, with field ids that
// run on without gaps over the whole schema, and its name leads back to it.
TEST_F(Registration, WholeSchema) {
    // Not reset between tables, since field ids run through the whole schema: table 1 takes 1 to
    // 8, so table 2 has to start at 9.
    Integer lNextField = 1;
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID) {
        // The registry starts empty, so each of these calls goes through the class-id driver.
        TkxMetadataTableItem* t = MetadataInstance()->GetTable(lClassID);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->ClassID(), lClassID);
        ASSERT_GE(t->Fields()->Count(), 1);
        for (Integer i = 0; i < t->Fields()->Count(); ++i)
            ASSERT_EQ(t->Fields()->Items(i)->FieldID(), lNextField++) << ToUtf8(t->TableName());
        EXPECT_LE(t->PrimaryKeySegments()->Count(), 3);
        EXPECT_EQ(TableNameToClassID(t->TableName()), lClassID);
        // The same pointer shows that the look-up by name finds the table just registered and does
        // not register it again.
        EXPECT_EQ(MetadataInstance()->GetTable(t->TableName()), t);
        // Class ids 526 to 530 are the five virtual tables.
        EXPECT_EQ(t->IsVirtual(), lClassID >= 526);
    }
    // The counter stands one past the last id used, at 6694.
    EXPECT_EQ(lNextField - 1, 6693);
    EXPECT_EQ(TableCount(), 530);
    EXPECT_EQ(FieldCount(), 6693);
    Integer lMaintenance = 0;
    // FindTable is enough here, because the loop above has registered every class id. Each true
    // adds 1 to the sum.
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID)
        lMaintenance += MetadataInstance()->FindTable(lClassID)->IsMaintenanceTable();
    EXPECT_EQ(lMaintenance, 175);
}

TEST_F(Registration, StartupTablesOnly) {
    RegisterStartupTables();
    EXPECT_EQ(TableCount(), 166);
    // A set drops repeats, so 166 names mean that the walk with First and Next reached 166
    // different tables.
    std::set<UnicodeString> lNames;
    for (TkxMetadataTableItem* t = MetadataInstance()->First(); t; t = MetadataInstance()->Next())
        lNames.insert(t->TableName());
    EXPECT_EQ(lNames.size(), 166u);
    for (const char16_t* lIn : {u"ADAGENCYDEAL", u"ALLIANTCONTRACTMODEL", u"CHANNEL", u"WITHHOLDINGTAX"})
        EXPECT_TRUE(lNames.count(lIn)) << ToUtf8(lIn);
    for (const char16_t* lOut : {u"ASSETSERIES", u"ADALLOCATION", u"VW_WORKORDER"})
        EXPECT_FALSE(lNames.count(lOut)) << ToUtf8(lOut);
    // Has to be FindTable: GetTable would register the table and spoil the counts that follow.
    EXPECT_EQ(MetadataInstance()->FindTable(u"ASSETSERIES"), nullptr);

    // A start-up table is found as it is; another one registers on its first look-up, once.
    TkxMetadataTableItem* lStart = MetadataInstance()->FindTable(1);
    const Integer lFields = FieldCount();
    EXPECT_EQ(MetadataInstance()->GetTable(1), lStart);
    EXPECT_EQ(FieldCount(), lFields);
    // The one look-up here that registers: it adds a table and its 8 fields, taking the tables
    // from 166 to 167. The two look-ups after it return the same pointer and add nothing.
    TkxMetadataTableItem* lAllocation = MetadataInstance()->GetTable(2);
    EXPECT_EQ(lAllocation->TableName(), u"ADALLOCATION");
    EXPECT_EQ(FieldCount(), lFields + 8);
    EXPECT_EQ(MetadataInstance()->GetTable(2), lAllocation);
    EXPECT_EQ(MetadataInstance()->GetTable(u"ADALLOCATION"), lAllocation);
    EXPECT_EQ(TableCount(), 167);
}

TEST_F(Registration, NamesAndTexts) {
    EXPECT_EQ(TableNameToClassID(u"ADAGENCYDEAL"), 1);
    EXPECT_EQ(TableNameToClassID(u"VW_WORKORDER"), 525);
    EXPECT_EQ(TableNameToClassID(u"VT_ADLINE_ROTATIONTIME"), 530);
    EXPECT_EQ(TableNameToClassID(u"_LM_VIRTUALTABLE_"), 526);
    // The mapping neither folds case nor trims, and the empty name gets the same error with
    // nothing between the quotes.
    for (const char16_t* lName : {u"adagencydeal", u" ADAGENCYDEAL", u""})
        EXPECT_EQ(ErrorOf([&] { TableNameToClassID(lName); }),
                  u"TableNameToClassID error: Table \"" + UnicodeString(lName) + u"\" is not supported");
    EXPECT_EQ(ErrorOf([] { RegisterTableMetadata(u"NoSuchTable"); }),
              u"RegisterTableMetadata error: table \"NoSuchTable\" is not supported");
    // The text repeats the name in lower case, as passed, although the search used the upper-cased
    // form.
    EXPECT_EQ(ErrorOf([] { RegisterTableMetadata(u"ad\u00e4gencydeal"); }),
              u"RegisterTableMetadata error: table \"ad\u00e4gencydeal\" is not supported");
    // 0 and 531 lie just outside the valid range of 1 to 530.
    for (Integer lBad : {0, 531, -1})
        EXPECT_EQ(ErrorOf([&] { RegisterTableMetadata(lBad); }),
                  u"RegisterTableMetadata error: ClassID=" + IntToStr(lBad) + u" is not supported");
    // All the failures so far come before a descriptor is chosen, so the registry is still empty.
    EXPECT_EQ(TableCount(), 0);

    // A table may have no key at all: this one registers with 8 fields and no segment.
    TkxMetadataTableItem* lView = RegisterTableMetadata(499);
    EXPECT_EQ(lView->TableName(), u"VW_ADCONTRACT_DEALLEGACY_ER");
    EXPECT_EQ(lView->Fields()->Count(), 8);
    EXPECT_EQ(lView->PrimaryKeySegments()->Count(), 0);
    EXPECT_EQ(RegisterTableMetadata(u"adagencydeal")->ClassID(), 1);
}

// Another letter case of a table's name is that table: the look-up finds the registered one,
// or registers it once under its own name.
TEST_F(Registration, LetterCaseOfLookUps) {
    // The first look-up misses and registers the table under its upper-case name. The later
    // spellings have to hit that entry, which is why one table and 8 fields remain.
    TkxMetadataTableItem* t = MetadataInstance()->GetTable(u"AdAgencyDeal");
    EXPECT_EQ(t->TableName(), u"ADAGENCYDEAL");
    EXPECT_EQ(MetadataInstance()->GetTable(u"adagencydeal"), t);
    EXPECT_EQ(MetadataInstance()->GetTable(u"ADAGENCYDEAL"), t);
    EXPECT_EQ(MetadataInstance()->GetTable(1), t);
    EXPECT_EQ(TableCount(), 1);
    EXPECT_EQ(FieldCount(), 8);
    // The error of the name driver comes out of the look-up with its text unchanged.
    EXPECT_EQ(ErrorOf([] { MetadataInstance()->GetTable(u"NoSuchTable"); }),
              u"RegisterTableMetadata error: table \"NoSuchTable\" is not supported");
}

// A registration that fails part-way leaves nothing behind, so a corrected one can follow.
TEST_F(Registration, FailedRegistrationIsTakenBack) {
    // Starts from a filled registry, so that taking the broken table back is also shown to leave
    // the other tables and fields alone.
    RegisterStartupTables();
    const Integer lTables = TableCount(), lFields = FieldCount();
    // The two columns differ in id but share a name. The first is added and the second raises, so
    // the failure falls in the middle of the column loop, with a table and a field to take back.
    // The ids 9001 and 9002 and class 900 lie above the schema's 6693 and 530, so nothing else can
    // clash.
    constexpr TkxColumnDescriptor lTwice[] = {
        {u"FIX_ID", 9001, FieldTypeOrdinal::ftInteger, TkxColumnKind::Integer, TkxWriteMode::NullIfEmpty,
         true, 0, 0, 0, u"", 0},
        {u"FIX_ID", 9002, FieldTypeOrdinal::ftString, TkxColumnKind::Text, TkxWriteMode::NullIfEmpty, true, 1,
         0, 10, u"", 0},
    };
    constexpr TkxKeySegmentDescriptor lKey[] = {{0}};
    TkxTableDescriptor lBroken = {900,    u"FIXTURE", false,   0, false, false, false, false, true,
                                  lTwice, 2,          nullptr, 2, lKey,  1,     u"",   0,     0};
    EXPECT_THROW(RegisterMetadataFromDescriptor(lBroken), Exception);
    EXPECT_EQ(TableCount(), lTables);
    EXPECT_EQ(FieldCount(), lFields);
    EXPECT_EQ(MetadataInstance()->FindTable(900), nullptr);
    EXPECT_EQ(MetadataInstance()->FindTable(u"FIXTURE"), nullptr);

    // Keeps the class id and the name and drops only the second column. Any remnant of the failed
    // attempt would make this registration clash. The key still fits, as its segment refers to
    // column 0.
    TkxTableDescriptor lFixed = lBroken;
    lFixed.ColumnCount = 1;
    TkxMetadataTableItem* t = RegisterMetadataFromDescriptor(lFixed);
    EXPECT_EQ(MetadataInstance()->FindTable(u"FIXTURE"), t);
    EXPECT_EQ(t->Fields()->Count(), 1);
    EXPECT_EQ(FieldCount(), lFields + 1);
}

} // namespace
} // namespace kx
