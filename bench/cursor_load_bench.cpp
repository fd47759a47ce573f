// Loading rows from a Firebird cursor: a collection of the generated ADAGENCYDEAL row class
// filled through LoadFromCursor_FieldIndex, against a plain loop on the client library's own
// interfaces that fetches the same query into a message buffer and copies each column into a
// struct of the same members (text decoded from code page 1252 to UTF-16 as the rows do).
// The database is a temporary embedded file, filled once and dropped at the end.
// Prints both times and their ratio (collection / plain loop), as the median and the best of
// interleaved repetitions (SteadyRuns.h), and the goal. --rows=N changes the row count
// (--help gives its bounds).
#include "framework/collections/Collection.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/advertising-contracts.h"

#include "bench/BenchmarkCommandLine.h"
#include "bench/SteadyRuns.h"
#include "bench/TemporaryDatabase.h"

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kx;

namespace {

// The --rows option replaces this before the table is filled. The benchmarks and CheckSameRows
// then compare their row counts with it.
int gRows = 100000;
// Borrowed, not owned: main sets it inside the WithTemporaryDatabase callback. It is a global
// because benchmark functions receive nothing but their State.
TIB_Connection* gConnection = nullptr;

// Same column order as the row's record, which the by-position loader relies on.
const char16_t* const kQuery =
    u"select AAD_ID, AAD_COM_ID, AAD_ISARCHIVED, AAD_CODE, AAD_DESC, AAD_DATEFROM, "
    u"AAD_DATETO, AAD_AMOUNT from ADAGENCYDEAL";

class TDealRowCollection : public TkxCollection_ {
public:
    // CheckSameRows casts the collection's items to this class without a check, so the two places
    // have to name the same type.
    TkxCollectionItem_* CreateNewItem() override { return Create<TkxCollectionItem_ADAGENCYDEAL_>(); }
    UnicodeString GetDBTableName() const override { return u"ADAGENCYDEAL"; }
    Integer GetClassID() const override { return 1; }
};

// Lets unique_ptr give the collection back through TObject::Free instead of a plain delete.
struct TFreeObject {
    void operator()(TObject* aObject) const { TObject::Free(aObject); }
};

// Creates the table and inserts aRows rows whose values follow from the row number, so any run
// with the same count reads the same data.
void FillDatabase(TIB_Connection& aConnection, int aRows) {
    aConnection.ExecuteImmediate(
        u"create table ADAGENCYDEAL (AAD_ID integer not null primary key, "
        u"AAD_COM_ID integer, AAD_ISARCHIVED smallint, "
        u"AAD_CODE varchar(6) character set WIN1252, "
        u"AAD_DESC varchar(80) character set WIN1252, "
        u"AAD_DATEFROM timestamp, AAD_DATETO timestamp, AAD_AMOUNT double precision)");
    // Firebird needs the new table committed before a statement that uses it can be prepared.
    aConnection.Commit();
    TIB_Statement lInsert(aConnection,
                          u"insert into ADAGENCYDEAL (AAD_ID, AAD_COM_ID, AAD_ISARCHIVED, AAD_CODE, "
                          u"AAD_DESC, AAD_DATEFROM, AAD_DATETO, AAD_AMOUNT) values (:AAD_ID, "
                          u":AAD_COM_ID, :AAD_ISARCHIVED, :AAD_CODE, :AAD_DESC, :AAD_DATEFROM, "
                          u":AAD_DATETO, :AAD_AMOUNT)");
    // The parameters are looked up by name once, ahead of the loop. The references belong to
    // lInsert and are good for as long as it lives.
    TIB_Column& lId = lInsert.ParamByName("AAD_ID");
    TIB_Column& lComId = lInsert.ParamByName("AAD_COM_ID");
    TIB_Column& lArchived = lInsert.ParamByName("AAD_ISARCHIVED");
    TIB_Column& lCode = lInsert.ParamByName("AAD_CODE");
    TIB_Column& lDesc = lInsert.ParamByName("AAD_DESC");
    TIB_Column& lFrom = lInsert.ParamByName("AAD_DATEFROM");
    TIB_Column& lTo = lInsert.ParamByName("AAD_DATETO");
    TIB_Column& lAmount = lInsert.ParamByName("AAD_AMOUNT");
    for (int i = 0; i < aRows; ++i) {
        lId.SetAsInteger(i + 1);
        lComId.SetAsInteger(i % 1000);
        lArchived.SetAsInteger(i % 2);
        // The column holds six characters, so the number is cut to five digits: row 100000 gets
        // "C0" again, and codes are not unique in larger tables.
        lCode.SetAsString("C" + std::to_string(i % 100000));
        // Every tenth description carries a character outside ASCII (e-acute, euro sign).
        lDesc.SetAsString((i % 10 == 0 ? "Caf\xE9 deal \x80 " : "Agency deal number ") + std::to_string(i));
        // The quarter day is 06:00, so this column exercises the time part of the conversion,
        // while AAD_DATETO below stays at midnight.
        lFrom.SetAsDateTime(40969 + i % 365 + 0.25);
        lTo.SetAsDateTime(41334 + i % 365);
        lAmount.SetAsFloat(1.5 * i);
        lInsert.Execute();
    }
    aConnection.Commit();
}

// The plain loop's row: the members of the generated record.
struct TPlainDeal {
    // These initial values are also what a NULL column loads as, since PlainFetch leaves the
    // member alone in that case.
    int32_t AAD_ID = 0;
    int32_t AAD_COM_ID = 0;
    int32_t AAD_ISARCHIVED = 0;
    std::u16string AAD_CODE;
    std::u16string AAD_DESC;
    double AAD_DATEFROM = 0;
    double AAD_DATETO = 0;
    double AAD_AMOUNT = 0;
};

struct TPlainColumn {
    // Byte positions of a column's value and of its null indicator within the message buffer,
    // taken from the statement's metadata.
    unsigned Offset;
    unsigned NullOffset;
};

// The indicator is a 16-bit number, and anything other than zero means NULL. It is copied out with
// memcpy so that the read does not depend on the buffer's alignment.
bool IsNull(const unsigned char* aBuffer, const TPlainColumn& c) {
    int16_t lNull;
    std::memcpy(&lNull, aBuffer + c.NullOffset, sizeof lNull);
    return lNull != 0;
}

// Copies sizeof(T) bytes from the column's place, so T must have exactly the width of the column's
// type. PlainFetch compares the types with kTypes before it reads any row.
template <class T> T Raw(const unsigned char* aBuffer, const TPlainColumn& c) {
    T v;
    std::memcpy(&v, aBuffer + c.Offset, sizeof v);
    return v;
}

// A varying text is a 16-bit byte count followed by the bytes, which is why the text starts at
// Offset + 2. The count must be respected: for "C12" it is 3, and what lies behind those three
// bytes is not part of the value. The returned string is a copy and survives the next fetch.
std::u16string Varying(const unsigned char* aBuffer, const TPlainColumn& c) {
    uint16_t lLength;
    std::memcpy(&lLength, aBuffer + c.Offset, sizeof lLength);
    return Cp1252ToText(std::string_view(reinterpret_cast<const char*>(aBuffer + c.Offset + 2), lLength));
}

// Day 0 of the row's date-time is day 15018 of the engine's calendar.
double Timestamp(const unsigned char* aBuffer, const TPlainColumn& c) {
    // The time part counts ten-thousandths of a second, 864,000,000 to a day. Date 55987 with time
    // 216,000,000 becomes 40969 + 0.25, the AAD_DATEFROM of row 0.
    const ISC_TIMESTAMP v = Raw<ISC_TIMESTAMP>(aBuffer, c);
    return static_cast<double>(v.timestamp_date - 15018) +
           static_cast<double>(v.timestamp_time) / (86400.0 * ISC_TIME_SECONDS_PRECISION);
}

// Appends the query's rows to aRows. Preparing, opening and closing are done on each call and so
// fall within the measured time. The attachment and the transaction belong to gConnection and are
// not released here.
void PlainFetch(std::vector<TPlainDeal>& aRows) {
    using namespace Firebird;
    // Expected types in the column order of kQuery. The reads in the fetch loop rely on this order
    // and on these widths.
    static const unsigned kTypes[8] = {SQL_LONG,    SQL_LONG,      SQL_SHORT,     SQL_VARYING,
                                       SQL_VARYING, SQL_TIMESTAMP, SQL_TIMESTAMP, SQL_DOUBLE};
    IMaster* lMaster = fb_get_master_interface();
    // With this wrapper a failing call throws FbException, which is why the calls below do not
    // test a status one by one.
    ThrowStatusWrapper lStatus(lMaster->getStatus());
    IAttachment* lAttachment = gConnection->Attachment();
    ITransaction* lTransaction = gConnection->Transaction();
    const std::string lSql = ToUtf8(kQuery);
    // Declared outside the try block and set to null, so that the handler can tell which of them
    // were obtained.
    IStatement* lStatement = nullptr;
    IMessageMetadata* lMeta = nullptr;
    IResultSet* lResultSet = nullptr;
    try {
        // The length 0 tells Firebird that the SQL text ends at its terminating zero.
        lStatement = lAttachment->prepare(&lStatus, lTransaction, 0, lSql.c_str(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
        lMeta = lStatement->getOutputMetadata(&lStatus);
        TPlainColumn c[8];
        if (lMeta->getCount(&lStatus) != 8) throw Exception(u"unexpected column count");
        for (unsigned i = 0; i < 8; ++i) {
            // The lowest bit of an SQL type code marks a nullable column, so it is masked off
            // before the comparison: 497 and 496 both count as SQL_LONG.
            if ((lMeta->getType(&lStatus, i) & ~1u) != kTypes[i]) throw Exception(u"unexpected column type");
            c[i] = {lMeta->getOffset(&lStatus, i), lMeta->getNullOffset(&lStatus, i)};
        }
        std::vector<unsigned char> lBuffer(lMeta->getMessageLength(&lStatus));
        // Stays valid throughout the loop because the buffer is not resized after this.
        const unsigned char* b = lBuffer.data();
        // The two null arguments stand for the input parameters, of which the query has none.
        // Passing lMeta makes the rows arrive in the layout the offsets in c were taken from.
        lResultSet = lStatement->openCursor(&lStatus, lTransaction, nullptr, nullptr, lMeta, 0);
        // Every fetch overwrites the same buffer, so a row's values must be copied out before the
        // next call. The loop ends at the first result other than RESULT_OK.
        while (lResultSet->fetchNext(&lStatus, lBuffer.data()) == IStatus::RESULT_OK) {
            TPlainDeal& d = aRows.emplace_back();
            if (!IsNull(b, c[0])) d.AAD_ID = Raw<int32_t>(b, c[0]);
            if (!IsNull(b, c[1])) d.AAD_COM_ID = Raw<int32_t>(b, c[1]);
            // Read in the column's own 16 bits, then widened to the 32-bit member.
            if (!IsNull(b, c[2])) d.AAD_ISARCHIVED = Raw<int16_t>(b, c[2]);
            if (!IsNull(b, c[3])) d.AAD_CODE = Varying(b, c[3]);
            if (!IsNull(b, c[4])) d.AAD_DESC = Varying(b, c[4]);
            if (!IsNull(b, c[5])) d.AAD_DATEFROM = Timestamp(b, c[5]);
            if (!IsNull(b, c[6])) d.AAD_DATETO = Timestamp(b, c[6]);
            if (!IsNull(b, c[7])) d.AAD_AMOUNT = Raw<double>(b, c[7]);
        }
        // A successful close also gives up the interface. The pointer is cleared at once so that
        // the handler does not release it a second time if a later call throws; the statement's
        // free below follows the same pattern.
        lResultSet->close(&lStatus);
        lResultSet = nullptr;
        lMeta->release();
        lMeta = nullptr;
        lStatement->free(&lStatus);
        lStatement = nullptr;
    } catch (const FbException& e) {
        char lText[1024];
        lMaster->getUtilInterface()->formatStatus(lText, sizeof lText, e.getStatus());
        // Uses release rather than close or free: release takes no status and so cannot raise a
        // second error while the first is being handled.
        if (lResultSet) lResultSet->release();
        if (lMeta) lMeta->release();
        if (lStatement) lStatement->release();
        lStatus.dispose();
        // Passes the engine's message on as the exception type used in the rest of the program.
        throw Exception(FromUtf8(lText));
    }
    lStatus.dispose();
}

void BM_CursorLoad_collection(benchmark::State& aState) {
    for (auto _ : aState) {
        std::unique_ptr<TDealRowCollection, TFreeObject> lCollection(Create<TDealRowCollection>());
        {
            // The inner block ends the cursor's life while the clock is still running, so its
            // cleanup is measured just as the closing calls in PlainFetch are.
            TIB_Cursor lCursor(*gConnection, kQuery);
            lCursor.First();
            lCollection->LoadFromCursor_FieldIndex(&lCursor);
        }
        if (lCollection->Count() != gRows) aState.SkipWithError("row count differs");
        // Freeing the rows is left out of the time, here and in the plain loop, because the
        // comparison is about loading.
        aState.PauseTiming();
        lCollection.reset();
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * gRows);
}

void BM_CursorLoad_plain(benchmark::State& aState) {
    for (auto _ : aState) {
        // Starts empty and without a reservation, so growing the vector is part of the plain
        // loop's time.
        std::vector<TPlainDeal> lRows;
        PlainFetch(lRows);
        if (static_cast<int>(lRows.size()) != gRows) aState.SkipWithError("row count differs");
        aState.PauseTiming();
        lRows = {};
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * gRows);
}

// The shared machine's load swings single runs widely: with repetitions the best run is kept too.
double Fastest(const std::vector<double>& aTimes) {
    // The empty case is answered first because min_element would return the end iterator, which
    // must not be dereferenced.
    return aTimes.empty() ? 0.0 : *std::min_element(aTimes.begin(), aTimes.end());
}
// The statistic's name becomes a suffix of the reported run, "BM_CursorLoad_collection_min".
// ReportRuns looks for exactly "_min", so the two must agree.
BENCHMARK(BM_CursorLoad_collection)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_CursorLoad_plain)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// Both ways must read the same rows before their times mean anything.
void CheckSameRows() {
    std::unique_ptr<TDealRowCollection, TFreeObject> lCollection(Create<TDealRowCollection>());
    {
        TIB_Cursor lCursor(*gConnection, kQuery);
        lCursor.First();
        lCollection->LoadFromCursor_FieldIndex(&lCursor);
    }
    std::vector<TPlainDeal> lRows;
    PlainFetch(lRows);
    // Checked ahead of the loop, which uses one index for both containers.
    if (lCollection->Count() != gRows || static_cast<int>(lRows.size()) != gRows)
        throw Exception(u"row counts differ");
    // Rows are paired by position although the query has no order by, so the check expects both
    // reads to deliver them in the same order.
    for (int i = 0; i < gRows; ++i) {
        const auto& r = static_cast<TkxCollectionItem_ADAGENCYDEAL_*>(lCollection->Items(i))->DataRecord();
        const TPlainDeal& p = lRows[static_cast<size_t>(i)];
        // The doubles are compared exactly, so the arithmetic in Timestamp has to give the very
        // same value as the row loader.
        if (r.AAD_ID != p.AAD_ID || r.AAD_COM_ID != p.AAD_COM_ID || r.AAD_ISARCHIVED != p.AAD_ISARCHIVED ||
            r.AAD_CODE != p.AAD_CODE || r.AAD_DESC != p.AAD_DESC || r.AAD_DATEFROM != p.AAD_DATEFROM ||
            r.AAD_DATETO != p.AAD_DATETO || r.AAD_AMOUNT != p.AAD_AMOUNT)
            throw Exception(u"row " + IntToStr(i) + u" differs between the two ways");
    }
    // Equality alone would not notice both ways decoding wrongly in the same manner. Row 0 was
    // stored with byte 0x80, which is the euro sign U+20AC in code page 1252. The index is valid
    // because --rows accepts nothing below 1.
    if (lRows[0].AAD_DESC.find(u'\u20AC') == std::u16string::npos) throw Exception(u"text not decoded");
}

// Keeps each run's time so that the collection can be set against the plain loop afterwards.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        // A single run stands for itself; with repetitions the median and the best one count.
        for (const Run& r : aRuns) {
            std::string lName = r.benchmark_name();
            if (r.run_type != Run::RT_Aggregate) {
                // With repetitions the single runs land here first, and the median reported after
                // them takes their place.
                FTimes[lName] = r.GetAdjustedRealTime();
                continue;
            }
            for (const std::string lSuffix : {"_median", "_min"}) {
                // Aggregates with neither ending, such as the mean, are not stored.
                if (lName.size() <= lSuffix.size() || !lName.ends_with(lSuffix)) continue;
                lName.resize(lName.size() - lSuffix.size());
                (lSuffix == "_min" ? FBest : FTimes)[lName] = r.GetAdjustedRealTime();
                // The name has already been shortened, so it must not be tested against the other
                // suffix.
                break;
            }
        }
    }
    void PrintRatios() const {
        std::fputs("\ncursor load, collection / plain fetch loop (time per run, ms):\n", stdout);
        std::fputs(
            ToUtf8(Format(u"  %-7s %8s %10s %12s %7s\n", {u"", u"rows", u"plain", u"collection", u"ratio"}))
                .c_str(),
            stdout);
        // FBest fills up only when there are repetitions. Without them the first line is labelled
        // "one run" and the "best" line drops out, because its map has no entries to find.
        const std::pair<const char16_t*, const std::map<std::string, double>*> lLines[] = {
            {FBest.empty() ? u"one run" : u"median", &FTimes}, {u"best", &FBest}};
        for (const auto& [lLabel, lTimes] : lLines) {
            auto a = lTimes->find("BM_CursorLoad_collection"), b = lTimes->find("BM_CursorLoad_plain");
            if (a == lTimes->end() || b == lTimes->end() || b->second <= 0) continue;
            // The plain time is printed before the collection's, and the ratio is collection over
            // plain: 55 ms against 50 ms shows as 1.10.
            std::fputs(
                ToUtf8(Format(u"  %-7s %8d %10.3f %12.3f %7.2f\n",
                              {UnicodeString(lLabel), gRows, b->second, a->second, a->second / b->second}))
                    .c_str(),
                stdout);
        }
        // A printed reminder; the ratio is not compared with it and the exit status does not
        // depend on it.
        std::fputs("  goal: median ratio <= 1.10\n", stdout);
    }

private:
    // Per benchmark: the median of the repetitions (or the single run), and the best repetition.
    std::map<std::string, double> FTimes;
    std::map<std::string, double> FBest;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> lArgs = SteadyRunArguments(argc, argv);
    // One less than the vector's size, so its last element is not counted as an argument.
    int lArgc = static_cast<int>(lArgs.size()) - 1;
    // The lower bound guarantees the first row that CheckSameRows looks at, and the upper bound
    // fits an int, which the cast below needs.
    constexpr TWholeRange kRows{1, 10000000};
    InitializeBenchmarks(
        lArgc, lArgs.data(),
        {{"--rows", "N", "rows in the table", kRows.Words(), std::to_string(gRows), [&](std::string_view v) {
              // A value that Read rejects leaves gRows unchanged, and the handler reports it by
              // returning false.
              auto lRows = kRows.Read(v);
              if (lRows) gRows = static_cast<int>(*lRows);
              return lRows.has_value();
          }}});
    // The order inside matters: the connection is published first, the table is filled next, the
    // two readers are compared, and only then is anything timed. The callback's result becomes the
    // exit status.
    const int lStatus = WithTemporaryDatabase("kx_cursor_load_bench", [](TIB_Connection& aConnection) {
        gConnection = &aConnection;
        FillDatabase(aConnection, gRows);
        CheckSameRows();
        TRatioReporter lReporter;
        const bool lRan = RunBenchmarks(lReporter);
        if (lRan) lReporter.PrintRatios();
        return lRan ? 0 : 1;
    });
    benchmark::Shutdown();
    return lStatus;
}
