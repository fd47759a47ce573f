// The schema compiler's model of the schema files: parsing, validation, loading a schema tree.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx::tablegen {

struct SourceLoc {
    std::string File;
    int Line = 0;
};

// The text with every byte outside printable ASCII written as \xNN, so a message never carries raw bytes.
std::string PrintableText(const std::string& aText);

// Collects "file:line: error: message" lines; a run fails when any was reported.
class Diagnostics {
public:
    void Error(const SourceLoc& aLoc, const std::string& aMessage);
    // A file or folder that cannot be read; an error that the schema itself is not to blame for.
    void FileError(const SourceLoc& aLoc, const std::string& aMessage);
    bool HasErrors() const { return !FMessages.empty(); }
    bool HasFileErrors() const { return FFileErrors; }
    const std::vector<std::string>& Messages() const { return FMessages; }

private:
    std::vector<std::string> FMessages;
    bool FFileErrors = false;
};

enum class ColumnKind { Integer, Text, DateTime, Float, Bytes };
enum class WriteMode { NullIfEmpty, Value, Never, None };

struct FieldTypeInfo {
    const char* Name;
    int Ordinal;
    ColumnKind Kind;
};
// nullptr for a name that is not one of the eight field types in use.
const FieldTypeInfo* FindFieldType(const std::string& aName);
const char* KindName(ColumnKind aKind);

struct Column {
    SourceLoc Loc;
    int FieldID = 0;
    std::string Name;
    const FieldTypeInfo* Type = nullptr; // nullptr for an unknown field type (reported by the parser)
    int Length = 0;                      // declared text length, 0 when none was given
    bool RegisteredOnly = false;
    WriteMode Write = WriteMode::NullIfEmpty;
    bool Tracked = true;
    std::string Alias;
    int InitialValue = 0;
    int RecordIndex = -1; // set by FinishTable
};

struct Table {
    SourceLoc Loc; // the "table" line
    std::string Domain;
    std::string Name;
    int ClassID = 0;
    SourceLoc ClassIDLoc;
    SourceLoc FlagsLoc; // Line 0 when the file has no flags line
    bool IncludeIntoDataLib = false;
    int SynchronizationType = 0;
    bool AutoRefresh = false;
    bool StoreInLocalFile = false;
    bool IsVirtual = false;
    std::optional<bool> Startup;
    SourceLoc StartupLoc;
    bool RegistryOnly = false;
    std::vector<std::string> Key;
    SourceLoc KeyLoc;
    std::optional<std::string> FieldList;
    SourceLoc FieldListLoc;
    std::optional<int> EmptyBody;
    SourceLoc EmptyBodyLoc;
    std::vector<Column> Columns;

    // Derived by FinishTable.
    std::vector<int> RecordColumns; // indexes into Columns
    std::vector<int> KeyColumns;    // indexes into Columns, -1 for an unknown name
    bool HasClasses() const { return !RegistryOnly; }
    std::string ComputedFieldList() const;
    int ComputedEmptyBody() const;
};

struct ClassIdEntry {
    SourceLoc Loc;
    int ClassID = 0;
    std::string Name;
    bool Startup = false;
};

struct ClassIdList {
    std::vector<ClassIdEntry> Entries; // in file order
    std::map<std::string, size_t> ByName;
    const ClassIdEntry* Find(const std::string& aName) const;
};

// Parses one schema file. aFile names it in messages. Returns false on syntax errors.
bool ParseTable(std::istream& aIn, const std::string& aFile, Table& aTable, Diagnostics& aDiag);
bool ParseClassIdList(std::istream& aIn, const std::string& aFile, ClassIdList& aList, Diagnostics& aDiag);

// Derives record and key columns; reports everything that concerns one table alone and its
// agreement with the class-id list.
void ValidateTable(Table& aTable, const ClassIdList& aList, Diagnostics& aDiag);
// Reports what concerns the schema as a whole: one file per listed table, unique names, field
// ids 1..N without gaps in class-id and column order. aTables must hold every table.
void ValidateSchema(const std::vector<Table>& aTables, const ClassIdList& aList, Diagnostics& aDiag);

struct Schema {
    ClassIdList ClassIds;
    std::vector<std::string> Domains; // sorted folder names that hold schema files
    std::vector<Table> Tables;        // sorted by class id (file order for unknown ids)
};

// Reads the class-id list and the schema files of the named domains (all when aDomains is
// empty) below aRoot, validating as it goes; the whole-schema checks run only for all domains.
bool LoadSchema(const std::string& aRoot, const std::string& aClassIdFile,
                const std::vector<std::string>& aDomains, Schema& aSchema, Diagnostics& aDiag);

} // namespace kx::tablegen
