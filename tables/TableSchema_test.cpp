// Checks over the generated schema data as a whole, driven by the class-id table.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "tables/AllTables.h"

namespace kx {
namespace {

// Record layouts: members named as the columns, typed by kind, in column order.
static_assert(std::is_same_v<decltype(TkxDBRec_ADAGENCYDEAL_::AAD_ID), int32_t>);
// A smallint column gets a 32-bit member like an integer one, which is why the Integer kind covers
// both field types.
static_assert(std::is_same_v<decltype(TkxDBRec_ADAGENCYDEAL_::AAD_ISARCHIVED), int32_t>); // ftSmallint
static_assert(std::is_same_v<decltype(TkxDBRec_ADAGENCYDEAL_::AAD_CODE), UnicodeString>);
static_assert(std::is_same_v<decltype(TkxDBRec_ADAGENCYDEAL_::AAD_DATEFROM), TDateTime>);
static_assert(std::is_same_v<decltype(TkxDBRec_ADAGENCYDEAL_::AAD_AMOUNT), double>);
static_assert(std::is_same_v<decltype(TkxDBRec_ADALLOCATION_::AALL_COMMENTS), TBytes>); // ftMemo
static_assert(offsetof(TkxDBRec_ADAGENCYDEAL_, AAD_COM_ID) > offsetof(TkxDBRec_ADAGENCYDEAL_, AAD_ID));
static_assert(offsetof(TkxDBRec_ADAGENCYDEAL_, AAD_AMOUNT) > offsetof(TkxDBRec_ADAGENCYDEAL_, AAD_DATETO));
// offsetof is only guaranteed for standard-layout types. The descriptors carry member offsets, so
// a member type that broke the layout would undermine RecordMember.
static_assert(std::is_standard_layout_v<TkxDBRec_ASSET_>);
static_assert(std::is_same_v<decltype(TkxDBRec_ADCONTRACT_::ADC_COMMISSIONRATE), double>); // ftBCD
// Names the implementation reserves are kept exactly.
static_assert(
    std::is_same_v<decltype(TkxDBRec__LM_VIRTUALTABLE__::_LM_VIRTUALTABLE__IDSTRING), UnicodeString>);

std::u16string Name(const TkxTableDescriptor& t) {
    return std::u16string(t.Name);
}

// Scans from class id 1 and returns the descriptor itself, not a copy, so callers may compare
// addresses. An unknown name throws instead of returning null, which lets the tests use the result
// without a check. The first match wins, so names have to be unique.
const TkxTableDescriptor& ByName(std::u16string_view aName) {
    for (int i = 1; i <= SchemaTableCount; ++i)
        if (TableDescriptorsByClassID[i]->Name == aName) return *TableDescriptorsByClassID[i];
    throw Exception(u"no table " + std::u16string(aName));
}

// Works out the empty stream body from the column kinds alone: 4 bytes for an integer or bytes
// member, 8 for text, date or float. CHANNEL's 32 members come to 156, that is 25 members of 4
// bytes and 7 of 8.
int EmptyBodyOf(const TkxTableDescriptor& t) {
    int lSize = 0;
    for (int i = 0; i < t.RecordColumnCount; ++i)
        lSize += RecordColumn(t, i).Kind == TkxColumnKind::Integer ||
                         RecordColumn(t, i).Kind == TkxColumnKind::Bytes
                     ? 4
                     : 8;
    return lSize;
}

// Sums properties over the whole schema and compares them with fixed totals, so a table or column
// that is added, lost or retyped shows up here even when its own descriptor is consistent.
TEST(TableSchema, TotalsOverTheClassIdTable) {
    ASSERT_EQ(SchemaTableCount, 530);
    // Class ids start at 1. The ids just outside the range give null, while the loops below
    // dereference without a check because they stay within 1 to SchemaTableCount.
    EXPECT_EQ(TableDescriptorByClassID(0), nullptr);
    EXPECT_EQ(TableDescriptorByClassID(531), nullptr);
    int lClasses = 0, lStartup = 0, lVirtual = 0, lMaintenance = 0, lFields = 0, lAliases = 0, lNever = 0,
        lMembers = 0;
    std::map<int, int> lSegments, lTypes;
    std::map<TkxColumnKind, int> lKinds;
    for (int id = 1; id <= SchemaTableCount; ++id) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(id);
        lClasses += t.HasClasses;
        lStartup += t.Startup;
        lVirtual += t.IsVirtual;
        lMaintenance += t.IncludeIntoDataLib && t.SynchronizationType == 1;
        lFields += t.ColumnCount;
        ++lSegments[t.KeySegmentCount];
        // Field types are counted over the registered columns, kinds further down over the record
        // members, so the two sums differ by the columns that are registered only.
        for (int c = 0; c < t.ColumnCount; ++c) {
            ++lTypes[t.Columns[c].FieldType];
            lAliases += !t.Columns[c].Alias.empty();
            lNever += t.Columns[c].WriteMode == TkxWriteMode::Never;
        }
        for (int i = 0; i < t.RecordColumnCount; ++i)
            ++lKinds[RecordColumn(t, i).Kind];
        lMembers += t.RecordColumnCount;
    }
    EXPECT_EQ(lClasses, 519);
    EXPECT_EQ(lStartup, 166);
    EXPECT_EQ(lVirtual, 5);
    EXPECT_EQ(lMaintenance, 175);
    EXPECT_EQ(lFields, 6693);
    EXPECT_EQ(SchemaFieldCount, 6693);
    EXPECT_EQ(lAliases, 1515);
    EXPECT_EQ(lNever, 137);
    // The 11 tables without a key segment are the ones without classes: 530 - 11 = 519, the class
    // count above.
    EXPECT_EQ(lSegments, (std::map<int, int>{{0, 11}, {1, 430}, {2, 80}, {3, 9}}));
    namespace F = FieldTypeOrdinal;
    // The eight counts add up to the 6693 registered columns.
    EXPECT_EQ(lTypes, (std::map<int, int>{{F::ftString, 1746},
                                          {F::ftSmallint, 1159},
                                          {F::ftInteger, 2847},
                                          {F::ftFloat, 165},
                                          {F::ftBCD, 29},
                                          {F::ftDateTime, 512},
                                          {F::ftBlob, 30},
                                          {F::ftMemo, 205}}));
    // 6693 registered columns less 6470 members leaves 223 that are registered only.
    EXPECT_EQ(lMembers, 6470);
    // Each kind falls short of its field types by the registered-only columns. Float has 186
    // members against 165 + 29 = 194 ftFloat and ftBCD columns, so 8 have no member. The gaps are
    // 145 integer, 43 text, 17 date, 8 float and 10 bytes, together 223.
    EXPECT_EQ(lKinds, (std::map<TkxColumnKind, int>{{TkxColumnKind::Integer, 3861},
                                                    {TkxColumnKind::Text, 1703},
                                                    {TkxColumnKind::DateTime, 495},
                                                    {TkxColumnKind::Float, 186},
                                                    {TkxColumnKind::Bytes, 225}}));
}

// Field ids form one sequence across the whole schema: lNext is not reset between tables, so a
// table's first id follows the last id of the table before it.
TEST(TableSchema, FieldIdsRunWithoutGapsAndClassIdsRoundTrip) {
    int lNext = 1;
    std::set<std::u16string> lNames;
    for (int id = 1; id <= SchemaTableCount; ++id) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(id);
        ASSERT_EQ(t.ClassID, id);
        // insert reports false for a name already present. Unique names are what make the ByName
        // lookup on the next line land on the same descriptor.
        ASSERT_TRUE(lNames.insert(Name(t)).second);
        EXPECT_EQ(&ByName(t.Name), &t);
        std::set<std::u16string_view> lColumns;
        for (int c = 0; c < t.ColumnCount; ++c) {
            // Stops at the first gap, since one wrong id would put each later column out of step
            // as well.
            ASSERT_EQ(t.Columns[c].FieldID, lNext++) << ToUtf8(Name(t));
            EXPECT_TRUE(lColumns.insert(t.Columns[c].Name).second);
        }
    }
    EXPECT_EQ(lNext, 6694);
    EXPECT_EQ(ByName(u"ASSET").Columns[0].FieldID, 678);
    // Within a table the id is the first id plus the column index: 678 + 202 = 880.
    EXPECT_EQ(ByName(u"ASSET").Columns[202].FieldID, 880);
    EXPECT_EQ(ByName(u"VW_WORKORDER").Columns[0].FieldID, 6636);
}

// Checks each descriptor against itself: positions, offsets, lengths, write modes, field list and
// body size all have to agree with the record columns they describe.
TEST(TableSchema, EveryTableIsConsistentWithItsRecord) {
    for (int id = 1; id <= SchemaTableCount; ++id) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(id);
        SCOPED_TRACE(ToUtf8(Name(t)));
        ASSERT_EQ(t.HasClasses, t.KeySegmentCount > 0);
        std::u16string lList;
        uint32_t lLastOffset = 0;
        for (int i = 0; i < t.RecordColumnCount; ++i) {
            const TkxColumnDescriptor& c = RecordColumn(t, i);
            // RecordIndex is the way back from RecordColumn: looking up member i has to give a
            // column that says it is member i.
            EXPECT_EQ(c.RecordIndex, i);
            // The first member may sit at offset 0, the starting value of lLastOffset, so the
            // strict comparison starts with the second.
            if (i > 0) {
                EXPECT_GT(c.Offset, lLastOffset);
            }
            EXPECT_LT(c.Offset, t.RecordSize);
            lLastOffset = c.Offset;
            EXPECT_EQ(c.Kind == TkxColumnKind::Text, c.Length > 0);
            EXPECT_EQ(c.WriteMode == TkxWriteMode::Never, !c.Tracked);
            // The suffix implies Never but not the reverse; other columns may be unwritten too.
            if (c.Name.ends_with(u"_CM")) {
                EXPECT_EQ(c.WriteMode, TkxWriteMode::Never);
            }
            lList += (i ? u", " : u"") + std::u16string(c.Name);
        }
        EXPECT_EQ(t.FieldList, lList);
        EXPECT_EQ(t.EmptyBodySize, EmptyBodyOf(t));
        // A key column needs a record member to take its value from; a registered-only column
        // would show -1 here.
        for (int s = 0; s < t.KeySegmentCount; ++s)
            EXPECT_GE(KeyColumn(t, s).RecordIndex, 0);
    }
}

// The Startup flag is data of its own and can't be worked out from the AddTable flags, as the two
// commented names below show in opposite directions.
TEST(TableSchema, StartupListIsItsOwnList) {
    std::set<std::u16string> lStartup;
    for (int id = 1; id <= SchemaTableCount; ++id)
        if (TableDescriptorByClassID(id)->Startup) lStartup.insert(Name(*TableDescriptorByClassID(id)));
    EXPECT_EQ(lStartup.size(), 166u);
    EXPECT_TRUE(lStartup.count(u"ALLIANTCONTRACTMODEL")); // StoreInLocalFile False, still listed
    EXPECT_FALSE(lStartup.count(u"ASSETSERIES"));         // start-up flags, not listed
    EXPECT_TRUE(lStartup.count(u"ADAGENCYDEAL"));
    EXPECT_TRUE(lStartup.count(u"WITHHOLDINGTAX"));
    EXPECT_FALSE(lStartup.count(u"ADALLOCATION"));
}

TEST(TableSchema, TablesWithDepartures) {
    // 15 of CHANNEL's 47 columns are registered only, so its record positions and column positions
    // drift apart and RecordColumn has to go through RecordColumnIndexes.
    const TkxTableDescriptor& lChannel = ByName(u"CHANNEL");
    EXPECT_EQ(lChannel.ClassID, 111);
    EXPECT_EQ(lChannel.ColumnCount, 47);
    EXPECT_EQ(lChannel.RecordColumnCount, 32);
    EXPECT_EQ(lChannel.Columns[0].FieldID, 1239);
    EXPECT_EQ(lChannel.Columns[11].Name, u"CHA_NOTE");
    EXPECT_EQ(lChannel.Columns[11].RecordIndex, -1);
    EXPECT_EQ(lChannel.Columns[11].WriteMode, TkxWriteMode::None);
    EXPECT_EQ(lChannel.EmptyBodySize, 156);
    EXPECT_EQ(RecordColumn(lChannel, 31).Name, u"CHA_ID_SPOTBANKPARENT");

    EXPECT_EQ(ByName(u"ASSET").ColumnCount, 203);
    EXPECT_EQ(ByName(u"ASSET").EmptyBodySize, 1052);
    EXPECT_EQ(ByName(u"ASSET").FieldList.size(), 3771u);

    // KeyColumn follows the order of the key segments, and that order is fixed here: the sequence
    // comes first, the series id third.
    const TkxTableDescriptor& lSeries = ByName(u"SERIESAUTOREPEATLIST");
    ASSERT_EQ(lSeries.KeySegmentCount, 3);
    EXPECT_EQ(KeyColumn(lSeries, 0).Name, u"SARL_SEQUENCE");
    EXPECT_EQ(KeyColumn(lSeries, 0).FieldType, FieldTypeOrdinal::ftSmallint);
    EXPECT_EQ(KeyColumn(lSeries, 2).Name, u"SARL_ASS_ID_SERIES");

    // Keys are not limited to integers: one table is keyed by a date and three by a single text
    // column.
    EXPECT_EQ(KeyColumn(ByName(u"DATES"), 0).Kind, TkxColumnKind::DateTime);
    for (auto lName : {u"SYSCONTROLNUMBER", u"SYS_CINEGY_NODES", u"SYS_DBUPDATE"}) {
        ASSERT_EQ(ByName(lName).KeySegmentCount, 1);
        EXPECT_EQ(KeyColumn(ByName(lName), 0).Kind, TkxColumnKind::Text);
    }
    const TkxTableDescriptor& lVirtual = ByName(u"_LM_VIRTUALTABLE_");
    EXPECT_EQ(lVirtual.ClassID, 526);
    EXPECT_TRUE(lVirtual.IsVirtual);
    EXPECT_EQ(KeyColumn(lVirtual, 1).Name, u"_LM_VIRTUALTABLE__IDSTRING");

    // A registry-only view still has columns and field ids, but no record members and no key.
    const TkxTableDescriptor& lView = ByName(u"VW_WORKORDER");
    EXPECT_FALSE(lView.HasClasses);
    EXPECT_EQ(lView.ColumnCount, 25);
    EXPECT_EQ(lView.RecordColumnCount, 0);
    EXPECT_EQ(lView.KeySegmentCount, 0);

    // Stated initial values start the record, and the struct carries them too.
    const TkxTableDescriptor& lCalendar = ByName(u"CALENDARDAY");
    // Stays false both when the column is missing and when its initial value is not 1, so the
    // single check after the loop covers both.
    bool lFound = false;
    for (int c = 0; c < lCalendar.ColumnCount; ++c)
        if (lCalendar.Columns[c].Name == u"CAD_SCHEDULER") lFound = lCalendar.Columns[c].InitialValue == 1;
    EXPECT_TRUE(lFound);
    EXPECT_EQ(TkxDBRec_CALENDARDAY_{}.CAD_SCHEDULER, 1);
    EXPECT_EQ(TkxDBRec_SYSLOGVIEWROW_{}.LVR_FONTSIZE, 8);

    // The untracked joined columns of ADLINE are never written.
    const TkxTableDescriptor& lAdLine = ByName(u"ADLINE");
    for (int c = 0; c < lAdLine.ColumnCount; ++c)
        if (lAdLine.Columns[c].Name == u"ADL_ISINVOICED") {
            EXPECT_FALSE(lAdLine.Columns[c].Tracked);
        }
}

// Writes through descriptor offsets and reads the named members back. This catches an offset that
// is in ascending order but belongs to a different member, which the consistency test would let
// pass.
TEST(TableSchema, DescriptorOffsetsReachTheNamedMembers) {
    TkxDBRec_ADAGENCYDEAL_ lRecord;
    const TkxTableDescriptor& t = ByName(u"ADAGENCYDEAL");
    // The template argument has to match the column's kind, because RecordMember casts without
    // checking.
    RecordMember<int32_t>(&lRecord, RecordColumn(t, 1)) = 12;
    RecordMember<UnicodeString>(&lRecord, RecordColumn(t, 3)) = u"AB";
    RecordMember<double>(&lRecord, RecordColumn(t, 7)) = 1.5;
    EXPECT_EQ(lRecord.AAD_COM_ID, 12);
    EXPECT_EQ(lRecord.AAD_CODE, u"AB");
    EXPECT_EQ(lRecord.AAD_AMOUNT, 1.5);
    EXPECT_EQ(RecordColumn(t, 3).Length, 6);
    EXPECT_EQ(RecordColumn(t, 3).Alias, u"Code");
    EXPECT_EQ(RecordColumn(t, 2).WriteMode, TkxWriteMode::Value);
    EXPECT_EQ(t.RecordSize, sizeof(TkxDBRec_ADAGENCYDEAL_));

    TkxDBRec_CHANNEL_ lChannel;
    const TkxTableDescriptor& c = ByName(u"CHANNEL");
    // Record position 30 is not column 30 here: CHA_NOTE, column 11, has no member, so later
    // members lie further along in Columns.
    RecordMember<double>(&lChannel, RecordColumn(c, 30)) = 2.0;
    EXPECT_EQ(lChannel.CHA_COPYPLANDATE, 2.0);
}

} // namespace
} // namespace kx
