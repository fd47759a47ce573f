// A schema file through tablegen's parser, its validation against the real class-id list and,
// when valid, every emitter; the same bytes also as a class-id list. Nothing may raise: the
// schema compiler reports every fault as a diagnostic.
#include "fuzz/FuzzSupport.h"
#include "tools/tablegen/Emit.h"
#include "tools/tablegen/Schema.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx::fuzz {

namespace {

namespace tg = kx::tablegen;

// The list is built on the first call and lives until the process ends. Initialize fills it once,
// and each TestOne run then validates against that same list.
tg::ClassIdList& ClassIds() {
    static tg::ClassIdList sList;
    return sList;
}

const std::string kClassIdFile = std::string(KX_FUZZ_SOURCE_DIR) + "/tables/classids.lst";

// Turns a std::exception into a Fail that carries its text. An early return inside the passed
// lambda ends only that lambda, so TestOne still goes on to its second block.
template <class F> void NothingRaises(F&& aCall) {
    try {
        aCall();
    } catch (const std::exception& e) {
        Fail(std::string("tablegen raised: ") + e.what());
    }
}

} // namespace

void Initialize() {
    std::ifstream lIn(kClassIdFile);
    tg::Diagnostics lDiag;
    if (!tg::ParseClassIdList(lIn, kClassIdFile, ClassIds(), lDiag) || lDiag.HasErrors())
        Fail("cannot read " + kClassIdFile);
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const std::string lText(reinterpret_cast<const char*>(aData), aSize);
    NothingRaises([&] {
        std::istringstream lIn(lText);
        tg::Table lTable;
        lTable.Domain = "fuzz";
        tg::Diagnostics lDiag;
        const bool lParsed = tg::ParseTable(lIn, "FUZZ.tbl", lTable, lDiag);
        Expect(lParsed == !lDiag.HasErrors(), "the parser's result disagrees with its diagnostics");
        // A failed parse stops here only when the table has no name. A named but faulty table
        // still goes through validation, so ValidateTable also meets half-read tables.
        if (!lParsed && lTable.Name.empty()) return;
        tg::ValidateTable(lTable, ClassIds(), lDiag);
        // lDiag still holds the parser's errors as well as those of the validation, so the
        // emitters see only tables that passed both.
        if (lDiag.HasErrors()) return;
        std::string lError;
        const tg::EmitterList lEmitters = tg::MakeEmitters(tg::AllEmitterNames(), lError);
        Expect(lError.empty(), "the emitters cannot be made");
        const std::vector<const tg::Table*> lTables = {&lTable};
        Expect(!tg::DomainHeaderText("fuzz", lTables, lEmitters).empty(), "an empty domain header");
        Expect(!tg::DomainSourceText("fuzz", lTables, lEmitters).empty(), "an empty domain source");
    });
    // The first stream has been read, so the same bytes get a stream and a diagnostics object of
    // their own.
    NothingRaises([&] {
        std::istringstream lIn(lText);
        tg::ClassIdList lList;
        tg::Diagnostics lDiag;
        const bool lParsed = tg::ParseClassIdList(lIn, "classids.lst", lList, lDiag);
        Expect(lParsed == !lDiag.HasErrors(), "the class-id parser's result disagrees with its diagnostics");
    });
}

// Real schema files: the first two of every domain, and the head of the class-id list.
void WriteSeeds(TSeedWriter& aSeeds) {
    namespace fs = std::filesystem;
    std::vector<fs::path> lDomains;
    for (const auto& e : fs::directory_iterator(aSeeds.SourceDir() + "/tables"))
        if (e.is_directory()) lDomains.push_back(e.path());
    // The directory iterator gives no fixed order. Sorting makes the seeds come out in the same
    // order on every machine.
    std::sort(lDomains.begin(), lDomains.end());
    auto lRead = [](const fs::path& aPath) {
        std::ifstream lIn(aPath, std::ios::binary);
        std::ostringstream lOut;
        lOut << lIn.rdbuf();
        return lOut.str();
    };
    for (const fs::path& lDomain : lDomains) {
        std::vector<fs::path> lFiles;
        for (const auto& e : fs::directory_iterator(lDomain))
            if (e.path().extension() == ".tbl") lFiles.push_back(e.path());
        // Sorted before the cut to two, or the chosen files would depend on the directory order.
        std::sort(lFiles.begin(), lFiles.end());
        for (size_t k = 0; k < lFiles.size() && k < 2; ++k)
            aSeeds.Add(lDomain.filename().string() + "-" + lFiles[k].filename().string(), lRead(lFiles[k]));
    }
    std::string lClassIds = lRead(kClassIdFile);
    // Cuts at the first line end at or after offset 2000, so no line is split: a line end at 2031
    // gives 2031 bytes. With none found, find gives npos and the whole text is taken.
    aSeeds.Add("classids-head", lClassIds.substr(0, lClassIds.find('\n', 2000)));
}

} // namespace kx::fuzz
