// tablegen: validates the schema files and writes the generated C++ of the table layer.
//   tablegen --root <tables> --classids <list> --out <dir> [--emit a,b] --domain <name>...
//   tablegen --root <tables> --classids <list> --out <dir> --index
//   tablegen --root <tables> --classids <list> --check
//   tablegen --help
#include <algorithm>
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

const char* const kUsage =
    "usage: tablegen --root <dir> --classids <file> --out <dir> [--emit <names>] --domain <name>...\n"
    "       tablegen --root <dir> --classids <file> --out <dir> --index\n"
    "       tablegen --root <dir> --classids <file> --check\n"
    "       tablegen --help\n";

int Usage(const std::string& aMessage) {
    std::cerr << "tablegen: " << PrintableText(aMessage) << "\n" << kUsage;
    return kUsageError;
}

int Help() {
    std::string lAll;
    for (const std::string& n : AllEmitterNames())
        lAll += (lAll.empty() ? "" : ", ") + n;
    std::string lDefault;
    for (const std::string& n : DefaultEmitterNames())
        lDefault += (lDefault.empty() ? "" : ",") + n;
    std::cout
        << kUsage << "\n"
        << "Checks the schema files under --root against the class-id list --classids and writes the\n"
        << "generated C++ of the table layer into --out.\n\n"
        << "  --domain <name>  write <name>.h and <name>.cpp of the domain folder; may be repeated\n"
        << "  --index          check the whole schema; write the class-id table and AllTables.h\n"
        << "  --check          check the whole schema; write nothing\n"
        << "  --emit <names>   comma-separated emitters of the domain files, in output order, each once\n"
        << "                   (known: " << lAll << "; default " << lDefault << ")\n"
        << "  --help           print this text\n\n"
        << "Exit status: 0 done, 1 schema errors, 2 usage errors, 3 a file or folder cannot be read or\n"
        << "written.\n";
    return 0;
}

// The comma-separated names of aText; an empty text names none, and an empty name is kept for the emitter
// check to refuse.
std::vector<std::string> SplitList(const std::string& aText) {
    std::vector<std::string> lItems;
    if (aText.empty()) return lItems;
    size_t lStart = 0;
    for (;;) {
        const size_t lEnd = aText.find(',', lStart);
        lItems.push_back(aText.substr(lStart, lEnd == std::string::npos ? std::string::npos : lEnd - lStart));
        if (lEnd == std::string::npos) return lItems;
        lStart = lEnd + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string lRoot, lClassIds, lOut;
    std::vector<std::string> lDomains;
    std::vector<std::string> lEmit = DefaultEmitterNames();
    bool lIndex = false, lCheck = false;
    for (int i = 1; i < argc; ++i) {
        const std::string lArg = argv[i];
        if (lArg == "--help") return Help();
        if (lArg == "--index") {
            lIndex = true;
            continue;
        }
        if (lArg == "--check") {
            lCheck = true;
            continue;
        }
        if (lArg != "--root" && lArg != "--classids" && lArg != "--out" && lArg != "--domain" &&
            lArg != "--emit")
            return Usage("unknown argument " + lArg);
        // A value is an argument of its own; the next option in its place means the value was left out. An
        // empty list of emitters is refused as such by the emitter check.
        if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0 ||
            (argv[i + 1][0] == '\0' && lArg != "--emit"))
            return Usage(lArg + " needs a value");
        const std::string lValue = argv[++i];
        if (lArg == "--root")
            lRoot = lValue;
        else if (lArg == "--classids")
            lClassIds = lValue;
        else if (lArg == "--out")
            lOut = lValue;
        else if (lArg == "--emit")
            lEmit = SplitList(lValue);
        else if (std::find(lDomains.begin(), lDomains.end(), lValue) != lDomains.end())
            return Usage("--domain " + lValue + " is given twice");
        else
            lDomains.push_back(lValue);
    }
    if (lRoot.empty() || lClassIds.empty()) return Usage("--root and --classids are required");
    if (int(!lDomains.empty()) + int(lIndex) + int(lCheck) != 1)
        return Usage("give exactly one of --domain, --index and --check");
    if (!lCheck && lOut.empty()) return Usage("--out is required");

    std::string lError;
    EmitterList lEmitters = MakeEmitters(lEmit, lError);
    if (!lError.empty()) return Usage("--emit: " + lError);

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
    std::vector<std::pair<std::string, std::string>> lOutputs; // name and text
    if (lIndex) {
        lOutputs = {{"TableClassIds.h", ClassIdHeaderText(lSchema)},
                    {"TableClassIds.cpp", ClassIdSourceText(lSchema)},
                    {"AllTables.h", AllTablesHeaderText(lSchema)}};
    } else {
        for (const std::string& d : lSchema.Domains) {
            std::vector<const Table*> lTables;
            for (const Table& t : lSchema.Tables)
                if (t.Domain == d) lTables.push_back(&t);
            lOutputs.emplace_back(d + ".h", DomainHeaderText(d, lTables, lEmitters));
            lOutputs.emplace_back(d + ".cpp", DomainSourceText(d, lTables, lEmitters));
        }
    }
    // One look at the folder for what killed runs left at these names, even those not rewritten.
    std::vector<std::string> lNames;
    for (const auto& [lName, lText] : lOutputs)
        lNames.push_back(lName);
    RemoveStaleTemporaryFiles(lOut, lNames);
    bool lOk = true;
    for (const auto& [lName, lText] : lOutputs)
        if (!WriteIfChanged(lOut + "/" + lName, lText, lError)) {
            std::cerr << "tablegen: " << PrintableText(lError) << "\n";
            lOk = false;
        }
    return lOk ? 0 : kFileError;
}
