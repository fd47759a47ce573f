/*
 * Checks the schema compiler by feeding it small texts and comparing messages and generated C++
 * word for word. The schema tests go through ParseIds for the class-id list, then Load for each
 * table text, with one Diagnostics collecting what both report, and Joined turns that into a
 * string to compare. Some then pass the loaded tables to ValidateSchema, which looks across
 * tables. The emit tests instead load a fixture tree from disk with LoadSchema, build emitters by
 * name and search the generated text. Line numbers in the expected messages depend on the exact
 * layout of the texts here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tablegen/Emit.h"
#include "tools/tablegen/Schema.h"

namespace kx::tablegen {
namespace {

// DEMO is listed for start-up and OTHER is not, and expected messages cite these lines as
// ids.lst:1 and ids.lst:2. Reordering them changes those messages as well as the class ids that
// the table texts must agree with.
const char* const kClassIds = "1 DEMO startup\n2 OTHER\n";

// A valid table; the cases below change one line of it.
const char* const kGoodTable = R"(table DEMO
class-id 1
flags IncludeIntoDataLib=True SynchronizationType=1 AutoRefresh=False StoreInLocalFile=True IsVirtual=False
startup True
key DEM_ID
field-list "DEM_ID, DEM_CODE, DEM_X_CM"
empty-body 16

column 1 DEM_ID ftInteger alias=Id
column 2 DEM_CODE ftString(6) alias=Code
column 3 DEM_X_CM ftInteger read-only
column 4 DEM_BLOB ftBlob registered-only
)";

// Lines count from 1, as in the messages, and aText must have a line aLine. The text comes in by
// value, so the shared constant stays as it is for the next case.
std::string ReplaceLine(std::string aText, int aLine, const std::string& aNew) {
    size_t lStart = 0;
    for (int i = 1; i < aLine; ++i)
        lStart = aText.find('\n', lStart) + 1;
    size_t lEnd = aText.find('\n', lStart);
    return aText.replace(lStart, lEnd - lStart, aNew);
}

// The parser's return value is dropped because the tests judge by aDiag; a list with errors still
// comes back with whatever was parsed.
ClassIdList ParseIds(const std::string& aText, Diagnostics& aDiag) {
    ClassIdList lList;
    std::istringstream lIn(aText);
    ParseClassIdList(lIn, "ids.lst", lList, aDiag);
    return lList;
}

// Validation runs even after a failed parse, so aDiag may hold messages from both steps. The order
// matters: ValidateTable derives the record and key columns from the columns that ParseTable has
// read.
Table Load(const std::string& aText, const std::string& aFile, const ClassIdList& aIds, Diagnostics& aDiag) {
    Table lTable;
    std::istringstream lIn(aText);
    ParseTable(lIn, aFile, lTable, aDiag);
    ValidateTable(lTable, aIds, aDiag);
    return lTable;
}

// Every message ends in a newline, also the last one, so a test can search for a message plus "\n"
// and not match one that merely begins the same way. No messages give an empty string.
std::string Joined(const Diagnostics& aDiag) {
    std::string lText;
    for (const std::string& m : aDiag.Messages())
        lText += m + "\n";
    return lText;
}

TEST(TablegenSchema, GoodTableHasNoErrors) {
    Diagnostics lDiag;
    Table t = Load(kGoodTable, "d.tbl", ParseIds(kClassIds, lDiag), lDiag);
    EXPECT_EQ(Joined(lDiag), "");
    // These are positions in Columns counted from 0, not field ids. The fourth column, DEM_BLOB,
    // is registered-only and so has no place in the record.
    EXPECT_EQ(t.RecordColumns, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(t.Columns[2].Write, WriteMode::Never);
    // The text says only read-only; that one attribute sets the write mode to Never and also turns
    // tracking off.
    EXPECT_FALSE(t.Columns[2].Tracked);
    EXPECT_EQ(t.Columns[3].Write, WriteMode::None);
}

// Shared by two tests that use Expected differently: one looks for it among the messages, the
// other demands that it be the only message.
struct BadCase {
    int Line;             // line of kGoodTable replaced, 0 to append
    const char* Text;     // its new text
    const char* Expected; // one of the messages, exactly
};

TEST(TablegenSchema, BadInputsAreReportedWithFileAndLine) {
    const BadCase kCases[] = {
        {10, "column 2 DEM_CODE ftString alias=Code",
         "d.tbl:10: error: text column DEM_CODE has no declared length"},
        {9, "column 1 DEM_ID ftInteger(4) alias=Id",
         "d.tbl:9: error: column DEM_ID is not text and takes no length"},
        {11, "column 3 DEM_X_CM ftInteger",
         "d.tbl:11: error: column DEM_X_CM ends in _CM and must be read-only, but it is written"},
        {11, "column 3 DEM_ID ftInteger read-only", "d.tbl:11: error: duplicate column name DEM_ID (line 9)"},
        {9, "column 1 DEM_ID ftInteger alias=Code",
         "d.tbl:10: error: alias Code of DEM_CODE collides with the name on line 9"},
        {9, "column 1 DEM_ID ftInteger alias=DEM_CODE",
         "d.tbl:9: error: alias DEM_CODE of DEM_ID collides with the name on line 10"},
        {9, "column 1 DEM_ID ftInteger alias=DataRecord",
         "d.tbl:9: error: alias DataRecord collides with a row member of that name"},
        {9, "column 1 DEM_ID ftInteger alias=Id alias=Ident",
         "d.tbl:9: error: column DEM_ID has more than one alias"},
        {5, "key DEM_NO", "d.tbl:5: error: key column DEM_NO is not a column of DEMO"},
        {5, "key DEM_BLOB", "d.tbl:5: error: key column DEM_BLOB is not a record column"},
        {5, "key DEM_ID DEM_ID", "d.tbl:5: error: key column DEM_ID is named twice"},
        {5, "key DEM_ID DEM_CODE DEM_X_CM DEM_BLOB", "d.tbl:5: error: a key has at most three segments"},
        {5, "", "d.tbl:1: error: table DEMO has classes but no key line"},
        {2, "class-id 2", "d.tbl:2: error: class id 2 disagrees with the class-id list (1 at ids.lst:1)"},
        {4, "startup False",
         "d.tbl:4: error: startup False disagrees with the class-id list (listed for start-up at ids.lst:1)"},
        {1, "table NEWTABLE", "d.tbl:1: error: table NEWTABLE is not in the class-id list"},
        {10, "column 3 DEM_CODE ftString(6)",
         "d.tbl:10: error: field id 3 of DEM_CODE does not follow 1: field ids run without gaps in column "
         "order"},
        {10, "column 2 DEM_CODE ftWord", "d.tbl:10: error: unknown field type \"ftWord\""},
        {10, "column 2 DEM_CODE ftString(0)",
         "d.tbl:10: error: declared length in \"ftString(0)\" is not a positive integer"},
        {10, "column 2 DEM_CODE ftString(6) nullable",
         "d.tbl:10: error: unknown column attribute \"nullable\""},
        {10, "column 2 DEM_CODE ftString(6) as-is read-only",
         "d.tbl:10: error: column DEM_CODE has more than one write mode"},
        {10, "column 2 DEM_CODE ftString(6) init=1",
         "d.tbl:10: error: only integer columns take an initial value (DEM_CODE)"},
        {12, "column 4 DEM_BLOB ftBlob registered-only alias=Blob",
         "d.tbl:12: error: column DEM_BLOB has no record member and takes no length, write mode, alias or "
         "initial value"},
        {10, "column 2 class ftString(6)", "d.tbl:10: error: column name \"class\" is not an identifier"},
        {10, "column 2 DEM_Code ftString(6)", "d.tbl:10: error: column name DEM_Code is not upper case"},
        {10, "column 2 DEM_CODE_THAT_IS_LONGER_THAN_IDS ftString(6)",
         "d.tbl:10: error: column name DEM_CODE_THAT_IS_LONGER_THAN_IDS is longer than 31 characters"},
        {6, "field-list \"DEM_ID, DEM_X_CM, DEM_CODE\"",
         "d.tbl:6: error: field list disagrees with the record columns: item 2 is \"DEM_X_CM\" where the "
         "record has DEM_CODE"},
        {7, "empty-body 12",
         "d.tbl:7: error: empty-body 12 disagrees with the record columns, which give 16"},
        {3,
         "flags IncludeIntoDataLib=True AutoRefresh=False SynchronizationType=1 StoreInLocalFile=True "
         "IsVirtual=False",
         "d.tbl:3: error: flag 2 must read SynchronizationType=<integer>, not \"AutoRefresh=False\""},
        {3, "", "d.tbl:1: error: table DEMO has no flags line"},
        {4, "startup", "d.tbl:4: error: \"startup\" takes 1 argument(s)"},
        {8, "class-id 1", "d.tbl:8: error: repeated \"class-id\" line"},
        {8, "primary DEM_ID", "d.tbl:8: error: unknown directive \"primary\""},
        {6, "field-list \"DEM_ID, DEM_CODE", "d.tbl:6: error: unterminated quoted text"},
        {8, "registry-only", "d.tbl:5: error: a registry-only table has no key"},
        {1, "column 1 X ftInteger", "d.tbl:1: error: the file must start with a \"table\" line"},
        // Bytes outside printable ASCII are quoted escaped.
        {8, "prim\xC3\xA4r DEM_ID", "d.tbl:8: error: unknown directive \"prim\\xC3\\xA4r\""},
        {9,
         "column 1 DEM_ID ftInteger alias=I\x01"
         "d",
         "d.tbl:9: error: alias \"I\\x01d\" is not an identifier"},
        {8,
         "\xEF\xBB\xBF"
         "class-id 1",
         "d.tbl:8: error: unknown directive \"\\xEF\\xBB\\xBFclass-id\""},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.Text);
        // Fresh for every case, so that a message left by an earlier case cannot satisfy a later
        // one.
        Diagnostics lDiag;
        ClassIdList lIds = ParseIds(kClassIds, lDiag);
        Load(ReplaceLine(kGoodTable, c.Line, c.Text), "d.tbl", lIds, lDiag);
        // A search and not an equality, because one changed line may break several rules and only
        // the named message matters here. On failure the complete list of messages is printed.
        EXPECT_NE(Joined(lDiag).find(std::string(c.Expected) + "\n"), std::string::npos) << Joined(lDiag);
    }
}

// A column of unknown type must not set off follow-up errors about its length, the key, the field
// list or the empty body, nor a gap in the field ids. Hence the comparison with the full message
// text, after both the table and the whole-schema checks.
TEST(TablegenSchema, AnUnknownFieldTypeIsTheOnlyErrorOfItsTable) {
    const BadCase kCases[] = {
        {10, "column 2 DEM_CODE ftWord alias=Code", "d.tbl:10: error: unknown field type \"ftWord\""},
        {10, "column 2 DEM_CODE ftWord(6)", "d.tbl:10: error: unknown field type \"ftWord\""},
        // The key's column.
        {9, "column 1 DEM_ID ftNumber alias=Id", "d.tbl:9: error: unknown field type \"ftNumber\""},
    };
    // Built to add no message of its own: registry-only lets it go without a key, startup False
    // agrees with the list, and field id 5 follows DEMO's ids 1 to 4, where the column of unknown
    // type still counts.
    const char* const kOther = "table OTHER\nclass-id 2\n"
                               "flags IncludeIntoDataLib=False SynchronizationType=0 AutoRefresh=False "
                               "StoreInLocalFile=False IsVirtual=False\nstartup False\nregistry-only\n"
                               "column 5 OTH_ID ftInteger\n";
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.Text);
        Diagnostics lDiag;
        ClassIdList lIds = ParseIds(kClassIds, lDiag);
        std::vector<Table> lTables;
        // DEMO goes in before OTHER because field ids are checked in class-id order across tables.
        lTables.push_back(Load(ReplaceLine(kGoodTable, c.Line, c.Text), "d.tbl", lIds, lDiag));
        lTables.push_back(Load(kOther, "o.tbl", lIds, lDiag));
        ValidateSchema(lTables, lIds, lDiag);
        EXPECT_EQ(Joined(lDiag), std::string(c.Expected) + "\n");
    }
}

TEST(TablegenSchema, AByteOrderMarkOpensAFile) {
    Diagnostics lDiag;
    // The std::string is needed because a literal and a const char* cannot be added with +.
    ClassIdList lIds = ParseIds(std::string("\xEF\xBB\xBF") + kClassIds, lDiag);
    Table t = Load(std::string("\xEF\xBB\xBF") + kGoodTable, "d.tbl", lIds, lDiag);
    EXPECT_EQ(Joined(lDiag), "");
    // Two entries show that the marked first line was read as an entry and not skipped.
    EXPECT_EQ(lIds.Entries.size(), 2u);
    EXPECT_EQ(t.Name, "DEMO");
}

// Covers a gap in the ids (3 where 2 is due), a name listed twice, and a third word other than
// startup.
TEST(TablegenSchema, ClassIdListErrors) {
    const std::pair<const char*, const char*> kCases[] = {
        {"1 DEMO\n3 OTHER\n",
         "ids.lst:2: error: class id \"3\" where 2 is due: class ids run from 1 without gaps"},
        {"1 DEMO\n2 DEMO\n", "ids.lst:2: error: table DEMO is already listed at ids.lst:1"},
        {"1 DEMO early\n", "ids.lst:1: error: expected \"<class id> <table> [startup]\""},
    };
    for (const auto& [lText, lExpected] : kCases) {
        Diagnostics lDiag;
        ParseIds(lText, lDiag);
        EXPECT_NE(Joined(lDiag).find(std::string(lExpected) + "\n"), std::string::npos) << Joined(lDiag);
    }
}

TEST(TablegenSchema, WholeSchemaChecks) {
    const char* const kOther = "table OTHER\nclass-id 2\n"
                               "flags IncludeIntoDataLib=False SynchronizationType=0 AutoRefresh=False "
                               "StoreInLocalFile=False IsVirtual=False\nstartup False\nregistry-only\n"
                               "column 6 OTH_ID ftInteger\n";
    Diagnostics lDiag;
    ClassIdList lIds = ParseIds(kClassIds, lDiag);
    std::vector<Table> lTables;
    lTables.push_back(Load(kGoodTable, "d.tbl", lIds, lDiag));
    lTables.push_back(Load(kOther, "o.tbl", lIds, lDiag));
    // Neither table has a fault when looked at alone, as a table's ids need not start at 1. Since
    // lDiag goes on collecting, it must be empty here for the next comparison to show only what
    // ValidateSchema adds.
    ASSERT_EQ(Joined(lDiag), "");
    ValidateSchema(lTables, lIds, lDiag);
    EXPECT_EQ(Joined(lDiag),
              "o.tbl:6: error: field id 6 where 5 is due after the last field of DEMO: field ids run "
              "without gaps in class-id and column order\n");

    // A second collector, because lDiag already holds the gap message.
    Diagnostics lMissing;
    // DEMO given twice yields two messages: the repeated definition, and OTHER left without a
    // file. The repeated field ids 1 to 4 add no gap message of their own.
    ValidateSchema({lTables[0], lTables[0]}, lIds, lMissing);
    EXPECT_EQ(Joined(lMissing), "d.tbl:1: error: table DEMO is also defined at d.tbl:1\n"
                                "ids.lst:2: error: no schema file defines table OTHER (class id 2)\n");
}

// Without the environment variable the path is relative, so the tests must then run from the
// folder that contains tools.
std::string Fixtures() {
    const char* lDir = std::getenv("TABLEGEN_FIXTURES");
    return lDir ? lDir : "tools/tablegen/fixtures";
}

TEST(TablegenEmit, GoodFixtureEmitsRecordsAndDescriptors) {
    Schema lSchema;
    Diagnostics lDiag;
    std::string lRoot = Fixtures() + "/good";
    // An empty domain list loads every domain and so includes the whole-schema checks. This is an
    // ASSERT because the code below indexes into lSchema.Tables.
    ASSERT_TRUE(LoadSchema(lRoot, lRoot + "/classids.lst", {}, lSchema, lDiag)) << Joined(lDiag);
    EXPECT_EQ(lSchema.Domains, (std::vector<std::string>{"reference", "views"}));
    ASSERT_EQ(lSchema.Tables.size(), 3u);
    EXPECT_EQ(lSchema.Tables[1].Name, "DEMOVIEW");

    std::string lError;
    EmitterList lEmitters = MakeEmitters(DefaultEmitterNames(), lError);
    ASSERT_EQ(lError, "");
    // The emitter functions take pointers into lSchema.Tables, so that vector must not grow or be
    // reordered while they are in use.
    std::string lHeader = DomainHeaderText("reference", {&lSchema.Tables[0]}, lEmitters);
    // DEM_ID starts at its declared initial value 7, the other numeric members at 0. DEM_HIDDEN
    // has no member, though it is a column of the table.
    EXPECT_NE(lHeader.find("struct TkxDBRec_DEMO_ {\n"
                           "    int32_t DEM_ID = 7;\n"
                           "    UnicodeString DEM_CODE;\n"
                           "    TDateTime DEM_WHEN = 0;\n"
                           "    double DEM_RATE = 0;\n"
                           "    TBytes DEM_NOTE;\n"
                           "    int32_t DEM_X_CM = 0;\n"
                           "};\n"
                           "extern const TkxTableDescriptor TableDescriptor_DEMO;\n"),
              std::string::npos)
        << lHeader;
    EXPECT_NE(lHeader.find("struct TkxDBRec_DEMO_;\n"
                           "inline const TkxTableDescriptor& DescriptorOf(const TkxDBRec_DEMO_*) noexcept {\n"
                           "    return TableDescriptor_DEMO;\n}\n"),
              std::string::npos)
        << lHeader;
    std::string lSource = DomainSourceText("reference", {&lSchema.Tables[0]}, lEmitters);
    // Field id and record position drift apart after DEM_HIDDEN, which has record index -1.
    // DEM_RATE has field id 5, thus column index 4, and record index 3, matching
    // RecordColumns_DEMO, whose entry 3 is 4. The key lists column 1 before column 0, so its
    // segments keep their own order and not that of the columns.
    for (const char* lLine : {"    {u\"DEM_ID\", 1, 3, K::Integer, W::Value, true, 0, "
                              "offsetof(TkxDBRec_DEMO_, DEM_ID), 0, u\"Id\", 7},\n",
                              "    {u\"DEM_CODE\", 2, 1, K::Text, W::NullIfEmpty, true, 1, "
                              "offsetof(TkxDBRec_DEMO_, DEM_CODE), 6, u\"Code\", 0},\n",
                              "    {u\"DEM_HIDDEN\", 3, 15, K::Bytes, W::None, false, -1, 0, 0, u\"\", 0},\n",
                              "    {u\"DEM_RATE\", 5, 8, K::Float, W::NullIfEmpty, true, 3, "
                              "offsetof(TkxDBRec_DEMO_, DEM_RATE), 0, u\"\", 0},\n",
                              "    {u\"DEM_X_CM\", 7, 2, K::Integer, W::Never, false, 5, "
                              "offsetof(TkxDBRec_DEMO_, DEM_X_CM), 0, u\"\", 0},\n",
                              "constexpr uint16_t RecordColumns_DEMO[] = {0, 1, 3, 4, 5, 6};\n",
                              "constexpr TkxKeySegmentDescriptor Key_DEMO[] = {{1}, {0}};\n",
                              "constexpr TkxTableDescriptor TableDescriptor_DEMO = {1, u\"DEMO\", true, 1, "
                              "false, true, false, true, true, "
                              "Columns_DEMO, 7, RecordColumns_DEMO, 6, Key_DEMO, 2, u\"DEM_ID, DEM_CODE, "
                              "DEM_WHEN, DEM_RATE, DEM_NOTE, "
                              "DEM_X_CM\", 36, sizeof(TkxDBRec_DEMO_)};\n"})
        EXPECT_NE(lSource.find(lLine), std::string::npos) << lLine << "\n" << lSource;

    std::string lViews = DomainSourceText("views", {&lSchema.Tables[1], &lSchema.Tables[2]}, lEmitters);
    // DEMOVIEW has no record, so its descriptor keeps the two columns but has null pointers and
    // zero counts for record columns and key, and a record size of 0.
    EXPECT_NE(
        lViews.find(
            "constexpr TkxTableDescriptor TableDescriptor_DEMOVIEW = {2, u\"DEMOVIEW\", false, 0, false, "
            "false, false, false, false, Columns_DEMOVIEW, 2, nullptr, 0, nullptr, 0, u\"\", 0, 0};\n"),
        std::string::npos)
        << lViews;
    // The record name is the table name between a fixed prefix and one underscore, so _LM_DEMO_
    // ends up with two underscores on each side.
    EXPECT_NE(lViews.find("offsetof(TkxDBRec__LM_DEMO__, _LM_DEMO__ID)"), std::string::npos);
    EXPECT_EQ(DomainHeaderText("views", {&lSchema.Tables[1]}, lEmitters).find("struct"), std::string::npos);

    std::string lIds = ClassIdSourceText(lSchema);
    // The leading nullptr fills slot 0, since class ids start at 1; each table's descriptor then
    // sits at the index equal to its class id.
    EXPECT_NE(lIds.find("    nullptr,\n    &TableDescriptor_DEMO,\n    &TableDescriptor_DEMOVIEW,\n"
                        "    &TableDescriptor__LM_DEMO_,\n};"),
              std::string::npos)
        << lIds;
    // The count spans all tables: 7 columns of DEMO, 2 of DEMOVIEW and 1 of _LM_DEMO_.
    EXPECT_NE(ClassIdHeaderText(lSchema).find("SchemaFieldCount = 10;"), std::string::npos);

    EmitterList lWithRegistration = MakeEmitters({"records", "descriptors", "registration"}, lError);
    std::string lRegistration = DomainSourceText("reference", {&lSchema.Tables[0]}, lWithRegistration);
    EXPECT_NE(lRegistration.find("TkxMetadataTableItem* RegisterMetadata_DEMO() {\n"
                                 "    return RegisterMetadataFromDescriptor(TableDescriptor_DEMO);\n}\n"),
              std::string::npos)
        << lRegistration;
    // lSource came from the default emitters, so this shows that registration code appears only
    // when its emitter is asked for by name.
    EXPECT_EQ(lSource.find("RegisterMetadata_"), std::string::npos);

    // The returned list is ignored; a caller learns of an unknown name through the error text.
    MakeEmitters({"records", "nosuch"}, lError);
    EXPECT_EQ(lError, "unknown emitter \"nosuch\"");
}

// With the other emitters left out, the records emitter has to bring in the descriptor header by
// itself.
TEST(TablegenEmit, TheRecordsAloneMakeACompileUnitThatIncludesWhatItNames) {
    Schema lSchema;
    Diagnostics lDiag;
    std::string lRoot = Fixtures() + "/good";
    ASSERT_TRUE(LoadSchema(lRoot, lRoot + "/classids.lst", {}, lSchema, lDiag)) << Joined(lDiag);
    std::string lError;
    EmitterList lRecords = MakeEmitters({"records"}, lError);
    ASSERT_EQ(lError, "");
    // The compile unit's aliases name the descriptor types, which only the other emitters' includes bring.
    const std::string lSource = DomainSourceText("reference", {&lSchema.Tables[0]}, lRecords);
    const size_t lInclude = lSource.find("#include \"tables/TableDescriptors.h\"\n");
    ASSERT_NE(lInclude, std::string::npos) << lSource;
    // Presence alone is not enough: a using alias needs its target type declared earlier in the
    // text, so the include must come first.
    EXPECT_LT(lInclude, lSource.find("using K = TkxColumnKind;")) << lSource;
}

// DEMO takes field ids 1 to 7, so the views start at 8. A check for ids from 1 without gaps would
// reject them when loaded without the reference domain.
TEST(TablegenEmit, LoadingOneDomainSkipsTheWholeSchemaChecks) {
    Schema lSchema;
    Diagnostics lDiag;
    std::string lRoot = Fixtures() + "/good";
    // The view's field ids follow DEMO's; alone it is still consistent in itself.
    EXPECT_TRUE(LoadSchema(lRoot, lRoot + "/classids.lst", {"views"}, lSchema, lDiag)) << Joined(lDiag);
    EXPECT_EQ(lSchema.Tables.size(), 2u);
    // A domain name that matches nothing is a failure, not an empty schema.
    EXPECT_FALSE(LoadSchema(lRoot, lRoot + "/classids.lst", {"nosuch"}, lSchema, lDiag));
}

} // namespace
} // namespace kx::tablegen
