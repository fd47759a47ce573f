// tablegen: validates the schema files and writes the generated C++ of the table layer.
//   tablegen --root <tables> --classids <list> --out <dir> [--emit a,b] --domain <name>...
//   tablegen --root <tables> --classids <list> --out <dir> --index
//   tablegen --root <tables> --classids <list> --check
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/tablegen/Emit.h"
#include "tools/tablegen/Schema.h"

using namespace kx::tablegen;

namespace {

// Exit statuses: schema errors, usage errors, and files or folders that cannot be read or written, among them
// an output's name that holds something else than a regular file (these win over schema errors, since the
// schema may be fine once every file is read).
constexpr int kSchemaErrors = 1;
constexpr int kUsageError = 2;
constexpr int kFileError = 3;

int Usage(const std::string& aMessage) {
    std::cerr << "tablegen: " << PrintableText(aMessage) << "\n"
              << "usage: tablegen --root <dir> --classids <file> [--out <dir>] [--emit <names>]\n"
              << "                (--domain <name>... | --index | --check)\n";
    return kUsageError;
}

std::vector<std::string> SplitList(const std::string& aText) {
    std::vector<std::string> lItems;
    size_t lStart = 0;
    while (lStart <= aText.size()) {
        size_t lEnd = aText.find(',', lStart);
        if (lEnd == std::string::npos) lEnd = aText.size();
        if (lEnd > lStart) lItems.push_back(aText.substr(lStart, lEnd - lStart));
        lStart = lEnd + 1;
    }
    return lItems;
}

} // namespace

int main(int argc, char** argv) {
    std::string lRoot, lClassIds, lOut;
    std::vector<std::string> lDomains;
    std::vector<std::string> lEmit = DefaultEmitterNames();
    bool lIndex = false, lCheck = false;
    for (int i = 1; i < argc; ++i) {
        std::string lArg = argv[i];
        auto lValue = [&]() -> std::string {
            if (i + 1 >= argc) return {};
            return argv[++i];
        };
        if (lArg == "--root")
            lRoot = lValue();
        else if (lArg == "--classids")
            lClassIds = lValue();
        else if (lArg == "--out")
            lOut = lValue();
        else if (lArg == "--domain")
            lDomains.push_back(lValue());
        else if (lArg == "--emit")
            lEmit = SplitList(lValue());
        else if (lArg == "--index")
            lIndex = true;
        else if (lArg == "--check")
            lCheck = true;
        else
            return Usage("unknown argument " + lArg);
    }
    if (lRoot.empty() || lClassIds.empty()) return Usage("--root and --classids are required");
    if (int(!lDomains.empty()) + int(lIndex) + int(lCheck) != 1)
        return Usage("give exactly one of --domain, --index and --check");
    if (!lCheck && lOut.empty()) return Usage("--out is required");

    std::string lError;
    EmitterList lEmitters = MakeEmitters(lEmit, lError);
    if (!lError.empty()) return Usage(lError);

    Schema lSchema;
    Diagnostics lDiag;
    LoadSchema(lRoot, lClassIds, lDomains, lSchema, lDiag);
    for (const std::string& m : lDiag.Messages())
        std::cerr << m << "\n";
    if (lDiag.HasErrors()) {
        std::cerr << "tablegen: " << lDiag.Messages().size() << " error(s)\n";
        return lDiag.HasFileErrors() ? kFileError : kSchemaErrors;
    }
    if (lCheck) return 0;

    RemoveTemporaryFileOnSignals();
    std::error_code lEc;
    std::filesystem::create_directories(lOut, lEc);
    if (lEc) {
        std::cerr << "tablegen: cannot create the output folder " << PrintableText(lOut) << ": "
                  << lEc.message() << "\n";
        return kFileError;
    }
    bool lOk = true;
    auto lWrite = [&](const std::string& aName, const std::string& aText) {
        if (!WriteIfChanged(lOut + "/" + aName, aText, lError)) {
            std::cerr << "tablegen: " << PrintableText(lError) << "\n";
            lOk = false;
        }
    };
    if (lIndex) {
        lWrite("TableClassIds.h", ClassIdHeaderText(lSchema));
        lWrite("TableClassIds.cpp", ClassIdSourceText(lSchema));
        lWrite("AllTables.h", AllTablesHeaderText(lSchema));
    } else {
        for (const std::string& d : lSchema.Domains) {
            std::vector<const Table*> lTables;
            for (const Table& t : lSchema.Tables)
                if (t.Domain == d) lTables.push_back(&t);
            lWrite(d + ".h", DomainHeaderText(d, lTables, lEmitters));
            lWrite(d + ".cpp", DomainSourceText(d, lTables, lEmitters));
        }
    }
    return lOk ? 0 : kFileError;
}
