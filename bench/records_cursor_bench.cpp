// Loading records from a Firebird cursor: the record operations (by name through a field
// reference array, and by position) against a raw fetch loop over the client library that
// decodes the same message buffer into the same record by hand. 10,000 rows of ADAGENCYDEAL
// in a temporary database; prints the medians of interleaved repetitions (SteadyRuns.h), their
// ratios and the goals.
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/advertising-contracts.h"
#include "tables/core/UDBRecords.h"

#include "bench/BenchmarkCommandLine.h"
#include "bench/SteadyRuns.h"
#include "bench/TemporaryDatabase.h"
#include "bench/TimesReporter.h"

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace kx;

namespace {

// Both the fill and the items-per-second figures use this count, so they change together.
constexpr int kRows = 10000;
// The order of the columns is part of the contract: the raw loop decodes them by position, from
// AAD_ID at 0 to AAD_AMOUNT at 7, and ReadRecordByIndex goes by position as well.
const char16_t* const kSelect =
    u"SELECT AAD_ID, AAD_COM_ID, AAD_ISARCHIVED, AAD_CODE, AAD_DESC, AAD_DATEFROM, AAD_DATETO, AAD_AMOUNT "
    u"FROM ADAGENCYDEAL";

// The run's database, filled once through the record writer.
TIB_Connection* gConnection = nullptr;

void FillDatabase(TIB_Connection& aConnection) {
    aConnection.ExecuteImmediate(
        u"CREATE TABLE ADAGENCYDEAL (AAD_ID INTEGER, AAD_COM_ID INTEGER, AAD_ISARCHIVED SMALLINT, "
        u"AAD_CODE VARCHAR(6) CHARACTER SET WIN1252, AAD_DESC VARCHAR(80) CHARACTER SET WIN1252, "
        u"AAD_DATEFROM TIMESTAMP, AAD_DATETO TIMESTAMP, AAD_AMOUNT DOUBLE PRECISION)");
    // Firebird makes a new table usable for data statements only after the creating transaction
    // commits, so this precedes the insert.
    aConnection.Commit();
    TIB_Statement lInsert(aConnection, u"INSERT INTO ADAGENCYDEAL VALUES (:AAD_ID, :AAD_COM_ID, "
                                       u":AAD_ISARCHIVED, :AAD_CODE, :AAD_DESC, :AAD_DATEFROM, "
                                       u":AAD_DATETO, :AAD_AMOUNT)");
    TFieldRefArray lArray;
    // The parameters are matched to the record's columns once, and the array then serves all rows.
    FillFieldRefArrayFromCursor(lInsert, lArray);
    for (int i = 0; i < kRows; ++i) {
        TkxDBRec_ADAGENCYDEAL_ r;
        // For i = 400 the row gets AAD_ID 401, AAD_COM_ID 1012, code "C400", AAD_DATEFROM 41004.25
        // and amount 600. The code has at most five characters and so fits its VARCHAR(6).
        r.AAD_ID = i + 1;
        r.AAD_COM_ID = 1000 + i % 97;
        r.AAD_ISARCHIVED = i % 2;
        r.AAD_CODE = u"C" + IntToStr(i % 10000);
        r.AAD_DESC = u"Agency deal \u00e9 number " + IntToStr(i);
        r.AAD_DATEFROM = 40969 + i % 365 + 0.25;
        // Every third row, starting with the first, has 0.0, which is also what the raw loop's
        // Stamp returns for a null.
        r.AAD_DATETO = i % 3 ? 41334.5 : 0.0;
        r.AAD_AMOUNT = 1.5 * i;
        WriteRecordToCursor(lArray, r, lInsert);
        lInsert.Execute();
    }
    aConnection.Commit();
}

void BM_CursorLoad_byName(benchmark::State& aState) {
    TIB_Cursor lCursor(*gConnection, kSelect);
    TkxDBRec_ADAGENCYDEAL_ r;
    for (auto _ : aState) {
        lCursor.First();
        // The array is built anew inside the timed loop, so matching the names is part of the
        // figure, paid once per 10,000 rows.
        TFieldRefArray lArray;
        FillFieldRefArrayFromCursor(lCursor, lArray);
        for (; !lCursor.Eof(); lCursor.Next()) {
            ReadRecordByName(lArray, lCursor, r);
            benchmark::DoNotOptimize(&r);
        }
        // Closing lets the next iteration start the select again with First.
        lCursor.Close();
    }
    aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_CursorLoad_byIndex(benchmark::State& aState) {
    TIB_Cursor lCursor(*gConnection, kSelect);
    TkxDBRec_ADAGENCYDEAL_ r;
    for (auto _ : aState) {
        for (lCursor.First(); !lCursor.Eof(); lCursor.Next()) {
            ReadRecordByIndex(lCursor, r);
            benchmark::DoNotOptimize(&r);
        }
        lCursor.Close();
    }
    aState.SetItemsProcessed(aState.iterations() * kRows);
}

// The client library's own loop: one message buffer, columns decoded at their offsets.
void BM_CursorLoad_raw(benchmark::State& aState) {
    using namespace Firebird;
    IMaster* lMaster = fb_get_master_interface();
    // With this wrapper a failing client call throws, which is why none of the calls below tests a
    // status.
    ThrowStatusWrapper lStatus(lMaster->getStatus());
    TIB_Connection& lConnection = *gConnection;
    // The length 0 tells prepare that the text is zero-terminated. The temporary UTF-8 string
    // lives until the call has returned. The flag fetches the metadata along with the statement.
    IStatement* lStatement =
        lConnection.Attachment()->prepare(&lStatus, lConnection.Transaction(), 0, ToUtf8(kSelect).c_str(), 3,
                                          IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* lMeta = lStatement->getOutputMetadata(&lStatus);
    std::vector<unsigned char> lBuffer(lMeta->getMessageLength(&lStatus));
    // Eight is the number of columns in kSelect. Offsets are looked up once here, so that the
    // fetch loop only copies from known places.
    unsigned lOffset[8], lNull[8];
    for (unsigned i = 0; i < 8; ++i) {
        lOffset[i] = lMeta->getOffset(&lStatus, i);
        lNull[i] = lMeta->getNullOffset(&lStatus, i);
    }
    // The null indicator is a 16-bit value, nonzero for null. memcpy is used here and in the
    // decoders below because the offsets address a plain byte buffer.
    auto IsNull = [&](unsigned i) {
        short n;
        std::memcpy(&n, &lBuffer[lNull[i]], 2);
        return n != 0;
    };
    auto Int = [&](unsigned i) {
        int32_t v = 0;
        if (!IsNull(i)) std::memcpy(&v, &lBuffer[lOffset[i]], 4);
        return v;
    };
    auto Small = [&](unsigned i) {
        int16_t v = 0;
        if (!IsNull(i)) std::memcpy(&v, &lBuffer[lOffset[i]], 2);
        return static_cast<int32_t>(v);
    };
    // A VARCHAR is a 16-bit byte count followed by the characters: "C42" has the count 3 and its
    // text two bytes after the offset.
    auto Text = [&](unsigned i) {
        if (IsNull(i)) return UnicodeString();
        uint16_t lLength;
        std::memcpy(&lLength, &lBuffer[lOffset[i]], 2);
        return Cp1252ToText(
            std::string_view(reinterpret_cast<const char*>(&lBuffer[lOffset[i] + 2]), lLength));
    };
    auto Stamp = [&](unsigned i) {
        if (IsNull(i)) return 0.0;
        ISC_TIMESTAMP v;
        std::memcpy(&v, &lBuffer[lOffset[i]], sizeof v);
        // Firebird counts days from an earlier start and time in ten-thousandths of a second,
        // 864,000,000 to a day. Day 55987 with time 216,000,000 becomes 40969 + 0.25. Before day
        // zero the fraction is subtracted, as date-time values carry it as a magnitude: day -1 at
        // the same time is -1.25.
        const double lDays = static_cast<double>(v.timestamp_date - 15018);
        const double lFraction = static_cast<double>(v.timestamp_time) / 864000000.0;
        return lDays < 0 ? lDays - lFraction : lDays + lFraction;
    };
    auto Double = [&](unsigned i) {
        double v = 0;
        if (!IsNull(i)) std::memcpy(&v, &lBuffer[lOffset[i]], 8);
        return v;
    };
    TkxDBRec_ADAGENCYDEAL_ r;
    for (auto _ : aState) {
        // Passing lMeta makes the rows arrive in the layout from which the offsets were taken.
        IResultSet* lCursor =
            lStatement->openCursor(&lStatus, lConnection.Transaction(), nullptr, nullptr, lMeta, 0);
        // Each fetch overwrites the same buffer, so the values have to be copied out before the
        // next one.
        while (lCursor->fetchNext(&lStatus, lBuffer.data()) == IStatus::RESULT_OK) {
            r.AAD_ID = Int(0);
            r.AAD_COM_ID = Int(1);
            r.AAD_ISARCHIVED = Small(2);
            r.AAD_CODE = Text(3);
            r.AAD_DESC = Text(4);
            r.AAD_DATEFROM = Stamp(5);
            r.AAD_DATETO = Stamp(6);
            r.AAD_AMOUNT = Double(7);
            benchmark::DoNotOptimize(&r);
        }
        // A successful close also releases the result set, and free below does the same for the
        // statement; the metadata needs its own release.
        lCursor->close(&lStatus);
    }
    lMeta->release();
    lStatement->free(&lStatus);
    lStatus.dispose();
    aState.SetItemsProcessed(aState.iterations() * kRows);
}

BENCHMARK(BM_CursorLoad_byName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorLoad_byIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorLoad_raw)->Unit(benchmark::kMillisecond);

void PrintRatios(const TTimesReporter& aReporter) {
    std::fputs("\nratio (record operations time / raw fetch loop time), 10,000 rows:\n", stdout);
    for (const char* lOp : {"byName", "byIndex"})
        aReporter.PrintRatio(lOp, std::string("BM_CursorLoad_") + lOp, "BM_CursorLoad_raw");
    // The goals are only printed and have no effect on the exit status.
    std::fputs("  goal: byName <= 1.20, byIndex <= 1.05\n", stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> lArgs = SteadyRunArguments(argc, argv);
    // The last element of lArgs is left out of the count, in the place where argv[argc] stands.
    int lArgc = static_cast<int>(lArgs.size()) - 1;
    InitializeBenchmarks(lArgc, lArgs.data());
    const int lStatus = WithTemporaryDatabase("kx_records_cursor_bench", [](TIB_Connection& aConnection) {
        // Benchmark functions take no argument but the state, so the connection reaches them
        // through this global. It has to be set, and the table filled, before RunBenchmarks.
        gConnection = &aConnection;
        FillDatabase(aConnection);
        TTimesReporter lReporter;
        const bool lRan = RunBenchmarks(lReporter);
        if (lRan) PrintRatios(lReporter);
        return lRan ? 0 : 1;
    });
    benchmark::Shutdown();
    return lStatus;
}
