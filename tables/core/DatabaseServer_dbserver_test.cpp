// Records through a database server reached as host/port:path: tables of several descriptors,
// every value kind by name and by position, a large result in a new connection, and the ways a
// connection fails.
#include "tables/core/RecordOperations.h"

#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "rtl/ib/dbserver/DbServerRun.h"
#include "tables/TableClassIds.h"
#include "tables/core/DatabaseTestSupport.h"
#include "tables/core/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace kx {
namespace {

using test::CreateTableSql;
using test::ExpectRowIs;
using test::Fill;
using test::Quoted;
using test::SaveRecord;
using test::SelectSql;
using test::TRecordBuffer;

// Throws when the variable is unset, since a path can't be built from a null pointer and any
// default folder would hide the cause.
std::filesystem::path RunFolder() {
    const char* lRun = std::getenv("KX_DBSERVER_RUN");
    if (!lRun)
        throw std::runtime_error("KX_DBSERVER_RUN names no server run folder: run these tests through ctest");
    return lRun;
}

TIB_ConnectParams Login() {
    const dbserver::TLogin lLogin = dbserver::ReadLogin(RunFolder());
    TIB_ConnectParams lParams;
    lParams.UserName = lLogin.UserName;
    lParams.Password = lLogin.Password;
    return lParams;
}

// A database of the run's server, named as a client names it: host/port:path.
UnicodeString Database(const std::string& aName,
                       const std::string& aAddress = dbserver::ReadLogin(RunFolder()).Address) {
    // The path is the one the server opens, while the address says how to reach it. Passing
    // another address keeps the path, which is how the closed-port case differs from a good
    // connection in one thing.
    return FromUtf8(aAddress + ":" + (dbserver::DatabaseFolder(RunFolder()) / aName).string());
}

// Tables of the schema until every column type is among them.
std::vector<const TkxTableDescriptor*> TablesOfEveryColumnType() {
    // Walks the class ids and keeps a table if it brings a new field type or if fewer than three
    // are kept so far. It stops once eight types are seen, the number SqlType can declare.
    std::vector<const TkxTableDescriptor*> lTables;
    std::set<uint8_t> lTypes;
    for (Integer lClassID = 1; lClassID <= SchemaTableCount && lTypes.size() < 8; ++lClassID) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(lClassID);
        // Without classes there is no record to create a table from or to write.
        if (!t.HasClasses) continue;
        const size_t lBefore = lTypes.size();
        for (int i = 0; i < t.RecordColumnCount; ++i)
            lTypes.insert(RecordColumn(t, i).FieldType);
        if (lTypes.size() > lBefore || lTables.size() < 3) lTables.push_back(&t);
    }
    return lTables;
}

// Filled as far as each column takes: text at its full length in code page 1252 letters beyond
// ASCII, a blob of many segments, decimals of four places, dates on both sides of day 0.
void FillToTheFull(const TkxTableDescriptor& t, void* aRecord, int aRow) {
    // Fill gives each column a value first; the switch then replaces those of five field types.
    // Smallint, integer and float columns keep what Fill gave them.
    Fill(t, aRecord);
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        switch (c.FieldType) {
        case FieldTypeOrdinal::ftString: {
            UnicodeString& s = RecordMember<UnicodeString>(aRecord, c);
            s.clear();
            // Each of the eight letters is one UTF-16 unit and one byte in code page 1252, so the
            // loop ends exactly at the declared length. The start shifts with row and column: a
            // length of 6 in column 3, row 0, takes letters 3, 4, 5, 6, 7, 0.
            for (int k = 0; static_cast<int>(s.size()) < c.Length; ++k)
                s += u"\u20AC\u00E9\u0160\u00FF\u201Dz9 "[(k + aRow + i) % 8];
            break;
        }
        case FieldTypeOrdinal::ftMemo:
            // Bytes above 127 and a line break have to come back unchanged, with no character or
            // newline conversion on the way.
            RecordMember<TBytes>(aRecord, c) = TBytes{'M', 0x80, 0xE9, 0x8A, '\r', '\n', 0xFF};
            break;
        case FieldTypeOrdinal::ftBlob: {
            TBytes& b = RecordMember<TBytes>(aRecord, c);
            // A blob segment holds at most 65535 bytes, so 70000 can't travel as one.
            b.resize(70000);
            // The value wraps at 256: byte 9 of row 0 is 279 - 256 = 23. Rows differ at each
            // position, so swapped blobs or misplaced segments show.
            for (size_t k = 0; k < b.size(); ++k)
                b[k] = static_cast<Byte>(k * 31 + static_cast<size_t>(aRow));
            break;
        }
        case FieldTypeOrdinal::ftBCD:
            // Steps of 0.0003 stay within the four decimals of NUMERIC(18,4): column 2 gets
            // 123456789.1240. Odd rows are negative.
            RecordMember<double>(aRecord, c) = (aRow % 2 ? -1 : 1) * (123456789.1234 + i * 0.0003);
            break;
        case FieldTypeOrdinal::ftDateTime:
            // Before day 0 the fraction still counts forward from midnight, so -693.25 is 06:00 on
            // day -693. Even rows take the last millisecond of a year, where rounding up would
            // change the date.
            RecordMember<TDateTime>(aRecord, c) =
                aRow % 2 ? -693.25 - i : EncodeDateTime(2031, 12, 31, 23, 59, 59, 999);
            break;
        default:
            break;
        }
    }
}

// Writes two full rows per table on one connection and reads them on another, so what is compared
// has been through the server. lWritten holds the buffers in table and row order, and lNext walks
// them in that same order.
TEST(DatabaseServer, RecordsOfSeveralTablesGoThroughByNameAndByPosition) {
    const std::vector<const TkxTableDescriptor*> lTables = TablesOfEveryColumnType();
    ASSERT_GE(lTables.size(), 3u);
    std::set<uint8_t> lTypes;
    for (const TkxTableDescriptor* t : lTables)
        for (int i = 0; i < t->RecordColumnCount; ++i)
            lTypes.insert(RecordColumn(*t, i).FieldType);
    EXPECT_EQ(lTypes.size(), 8u);
    TIB_Connection lWriter;
    lWriter.CreateDatabase(Database("records.fdb"), Login());
    for (const TkxTableDescriptor* t : lTables)
        lWriter.ExecuteImmediate(CreateTableSql(*t));
    // The new tables have to be committed before statements can be prepared against them.
    lWriter.Commit();
    std::vector<std::unique_ptr<TRecordBuffer>> lWritten;
    for (const TkxTableDescriptor* t : lTables)
        for (int lRow = 0; lRow < 2; ++lRow) {
            lWritten.push_back(std::make_unique<TRecordBuffer>(*t));
            FillToTheFull(*t, lWritten.back()->Data(), lRow);
            SaveRecord(lWriter, *t, lWritten.back()->Data());
        }
    // The reader's transaction sees committed rows only.
    lWriter.Commit();

    TIB_Connection lReader;
    lReader.Connect(Database("records.fdb"), Login());
    size_t lNext = 0;
    for (const TkxTableDescriptor* t : lTables) {
        SCOPED_TRACE(ToUtf8(UnicodeString(t->Name)));
        // The select states no order, so the check counts on the two rows arriving as they were
        // inserted.
        TIB_Cursor lCursor(lReader, SelectSql(*t));
        lCursor.First();
        for (int lRow = 0; lRow < 2; ++lRow, lCursor.Next()) {
            ASSERT_FALSE(lCursor.Eof());
            ExpectRowIs(lCursor, *t, lWritten[lNext++]->Data());
        }
        EXPECT_TRUE(lCursor.Eof());
    }
    // A database can't be dropped while another connection is attached to it.
    lReader.Disconnect();
    lWriter.DropDatabase();
}

TEST(DatabaseServer, TwentyThousandRowsReadBackInANewConnection) {
    const TkxTableDescriptor& t = *TablesOfEveryColumnType().front();
    // Picks the first integer and the first text column that may be written. -1 means not found,
    // and the assertions stop the test before it is used as an index.
    int lKey = -1, lText = -1;
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        if (lKey < 0 && c.FieldType == FieldTypeOrdinal::ftInteger && c.WriteMode != TkxWriteMode::Never)
            lKey = i;
        if (lText < 0 && c.FieldType == FieldTypeOrdinal::ftString && c.WriteMode != TkxWriteMode::Never)
            lText = i;
    }
    ASSERT_GE(lKey, 0);
    ASSERT_GE(lText, 0);
    const TkxColumnDescriptor& lKeyColumn = RecordColumn(t, lKey);
    const TkxColumnDescriptor& lTextColumn = RecordColumn(t, lText);
    constexpr int kRows = 20000;
    {
        // Made by the server itself: what is measured here is the reading.
        TIB_Connection lWriter;
        lWriter.CreateDatabase(Database("rows.fdb"), Login());
        lWriter.ExecuteImmediate(CreateTableSql(t));
        lWriter.Commit();
        // The loop runs inside the server, so 20000 rows cost one call. Keys run from 1 to 20000;
        // the text is a euro sign and the key less one, such as key 1 with 0 after the sign. LEFT
        // cuts it to the declared length, as a longer value would be refused.
        lWriter.ExecuteImmediate(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
                                 IntToStr(kRows) + u") DO BEGIN INSERT INTO " + Quoted(t.Name) + u" (" +
                                 Quoted(lKeyColumn.Name) + u", " + Quoted(lTextColumn.Name) +
                                 u") VALUES (:I + 1, LEFT('\u20AC' || :I, " + IntToStr(lTextColumn.Length) +
                                 u")); I = I + 1; END END");
        lWriter.Commit();
    }
    TIB_Connection lReader;
    lReader.Connect(Database("rows.fdb"), Login());
    // Sorting by key makes the running row count the expected key.
    TIB_Cursor lCursor(lReader, SelectSql(t) + u" ORDER BY " + Quoted(lKeyColumn.Name));
    TRecordBuffer lRecord(t);
    int lRows = 0;
    // HasFailure ends the loop at the first wrong row instead of reporting thousands.
    for (lCursor.First(); !lCursor.Eof() && !HasFailure(); lCursor.Next()) {
        ReadRecordByIndex(t, lCursor, lRecord.Data());
        ++lRows;
        EXPECT_EQ(RecordMember<Integer>(lRecord.Data(), lKeyColumn), lRows);
        // Repeats the server's LEFT: lRows is already counted up, so the number in the text is one
        // less.
        EXPECT_EQ(RecordMember<UnicodeString>(lRecord.Data(), lTextColumn),
                  (u"\u20AC" + IntToStr(lRows - 1)).substr(0, static_cast<size_t>(lTextColumn.Length)));
    }
    EXPECT_EQ(lRows, kRows);
    // The cursor is closed first because its own connection goes on to drop the database.
    lCursor.Close();
    lReader.DropDatabase();
}

// A loopback port that nothing listens on.
int ClosedPort() {
    // Binding to port 0 lets the system choose a free port, and getsockname tells which. The
    // socket never listens and is closed again, so a connection there is refused. Nothing reserves
    // the number afterwards, so it should be used at once.
    const int lSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t lLength = sizeof lAddress;
    bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress);
    getsockname(lSocket, reinterpret_cast<sockaddr*>(&lAddress), &lLength);
    close(lSocket);
    return ntohs(lAddress.sin_port);
}

// Each case spoils one part of a working connection: password, address or path. Besides the error
// it checks that the failed attempt leaves the object usable.
TEST(DatabaseServer, FailedConnectionsRaiseTheEngineTextAndStayUnconnected) {
    TIB_Connection lOwner;
    lOwner.CreateDatabase(Database("faults.fdb"), Login());
    TIB_ConnectParams lWrongPassword = Login();
    lWrongPassword.Password += "x";
    struct Case {
        const char* What;
        UnicodeString Database;
        TIB_ConnectParams Params;
        const char* Text; // of the engine's message
    };
    const Case lCases[] = {
        {"wrong password", Database("faults.fdb"), lWrongPassword, "user name and password are not defined"},
        {"closed port", Database("faults.fdb", "127.0.0.1/" + std::to_string(ClosedPort())), Login(),
         "Unable to complete network request"},
        {"missing database", Database("missing.fdb"), Login(), "missing.fdb"},
    };
    for (const Case& c : lCases) {
        TIB_Connection lConnection;
        try {
            // Returning normally is the failure here, as each case has to throw.
            lConnection.Connect(c.Database, c.Params);
            ADD_FAILURE() << c.What << ": connected";
        } catch (const EIB_Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << c.What << ": " << e.what();
            EXPECT_NE(e.ErrorCode(), 0) << c.What;
        }
        EXPECT_FALSE(lConnection.Connected()) << c.What;
        // The same connection connects once given what it lacked.
        lConnection.Connect(Database("faults.fdb"), Login());
        EXPECT_TRUE(lConnection.Connected()) << c.What;
    }
    lOwner.DropDatabase();
}

// Stops the server that the whole run shares, so no test that needs it can follow in the same run.
TEST(ServerLost, ACursorOpenWhenTheServerStopsRaisesAndEndsTheConnection) {
    TIB_Connection lConnection;
    lConnection.CreateDatabase(Database("lost.fdb"), Login());
    lConnection.ExecuteImmediate(u"CREATE TABLE T (ID INTEGER, NAME VARCHAR(200))");
    lConnection.Commit();
    // 20000 rows of 200 characters are about 4 MB, meant to exceed what the client fetches ahead,
    // so that reading on has to ask the server again.
    lConnection.ExecuteImmediate(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN "
                                 u"INSERT INTO T VALUES (:I, LPAD('', 200, 'x')); I = I + 1; END END");
    lConnection.Commit();
    TIB_Cursor lCursor(lConnection, u"SELECT ID, NAME FROM T");
    lCursor.First();
    ASSERT_FALSE(lCursor.Eof());
    // A second connection learns of it only when it ends its transaction.
    TIB_Connection lIdle;
    lIdle.Connect(Database("lost.fdb"), Login());
    TIB_Cursor lIdleCursor(lIdle, u"SELECT ID FROM T");
    // Leaves this connection with a transaction and a cursor on a row, then idle until its commit
    // below.
    lIdleCursor.First();

    const pid_t lServer = dbserver::RecordedPid(RunFolder());
    ASSERT_GT(lServer, 0);
    dbserver::StopServer(lServer, RunFolder());
    // The process has to be gone before reading goes on, or it could still deliver rows.
    ASSERT_FALSE(dbserver::RunsForRun(lServer, RunFolder()));

    // The rows fetched ahead come first; the next fetch finds the server gone.
    int lRows = 0;
    try {
        for (; !lCursor.Eof(); lCursor.Next())
            ++lRows;
        ADD_FAILURE() << "all rows read from a stopped server";
    } catch (const EIB_Error& e) {
        EXPECT_NE(e.ErrorCode(), 0) << e.what();
        EXPECT_NE(std::string(e.what()).find("connection"), std::string::npos) << e.what();
    }
    EXPECT_LT(lRows, 20000);
    // No Disconnect was called: the failed fetch itself marks the connection as ended, and the
    // later calls raise as well.
    EXPECT_FALSE(lConnection.Connected());
    EXPECT_THROW(lConnection.ExecuteImmediate(u"DELETE FROM T"), EIB_Error);
    EXPECT_THROW(lCursor.First(), EIB_Error);

    try {
        // The first call on this connection since the stop, so this is where the loss shows.
        lIdle.Commit();
        ADD_FAILURE() << "a commit reached a stopped server";
    } catch (const EIB_Error& e) {
        EXPECT_NE(std::string(e.what()).find("connection"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(lIdle.Connected());
    // The cursor stood on a row and was not moved; losing the connection is what puts it at the
    // end.
    EXPECT_TRUE(lIdleCursor.Eof());
}

} // namespace
} // namespace kx
