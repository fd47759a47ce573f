// The schema compiler's output: per-domain headers and compile units, the class-id table.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tools/tablegen/Schema.h"

namespace kx::tablegen {

// One kind of generated code. Each emitter adds its part of every table to the domain header
// and the domain compile unit; the domain files hold the parts of all emitters in their order.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual const char* Name() const = 0;
    // Include lines ("rtl/System.h") the emitter's header or source parts need.
    virtual void HeaderIncludes(std::vector<std::string>& aIncludes) const { (void)aIncludes; }
    virtual void SourceIncludes(std::vector<std::string>& aIncludes) const { (void)aIncludes; }
    virtual void EmitHeader(const Table& aTable, std::ostream& aOut) const {
        (void)aTable;
        (void)aOut;
    }
    virtual void EmitSource(const Table& aTable, std::ostream& aOut) const {
        (void)aTable;
        (void)aOut;
    }
};

// The emitters by name, in the order given; an unknown name is reported in aError.
std::vector<std::unique_ptr<Emitter>> MakeEmitters(const std::vector<std::string>& aNames,
                                                   std::string& aError);
// Names of every emitter, and of those that run unless a switch says otherwise.
std::vector<std::string> AllEmitterNames();
std::vector<std::string> DefaultEmitterNames();

using EmitterList = std::vector<std::unique_ptr<Emitter>>;

// Generated include paths are rooted at the generated tree: "tables/<domain>.h".
std::string DomainHeaderText(const std::string& aDomain, const std::vector<const Table*>& aTables,
                             const EmitterList& aEmitters);
std::string DomainSourceText(const std::string& aDomain, const std::vector<const Table*>& aTables,
                             const EmitterList& aEmitters);
std::string ClassIdHeaderText(const Schema& aSchema);
std::string ClassIdSourceText(const Schema& aSchema);
std::string AllTablesHeaderText(const Schema& aSchema);

// Writes aText to aPath unless the file already holds exactly that text, so that the build
// tool sees unchanged outputs as up to date.
bool WriteIfChanged(const std::string& aPath, const std::string& aText, std::string& aError);

// Removes from aFolder the temporary files at the output names aNames that runs killed while
// writing left behind. A run still going keeps its own, whatever pid namespace it runs in: it
// holds the lock of its file (rtl/RunFiles.h). Only regular files are removed; a link is never
// followed or removed, and no other name is touched.
void RemoveStaleTemporaryFiles(const std::string& aFolder, const std::vector<std::string>& aNames);

// From here on a run ended by SIGHUP, SIGINT or SIGTERM removes the temporary file it is writing, then
// ends by that signal as it would have. A signal the run was started with ignored stays ignored.
void RemoveTemporaryFileOnSignals();

} // namespace kx::tablegen
