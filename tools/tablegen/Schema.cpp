/*
 * Reads the class-id list and the .tbl schema files, checks them against each other and leaves the
 * tables sorted by class id. LoadSchema drives the work: the list comes first because
 * ValidateTable looks tables up in it, then each file goes through ParseTable and ValidateTable,
 * and ValidateSchema compares the tables with one another at the end. Both parsers share Tokenize
 * and the strict number and name checks. Problems are collected in one Diagnostics, and reading
 * mostly goes on after an error so that one run reports many. ValidateTable also fills
 * RecordColumns and KeyColumns, so ComputedFieldList and ComputedEmptyBody give nothing useful
 * before it has run.
 */
#include "tools/tablegen/Schema.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>

namespace kx::tablegen {

namespace {

// Several type names share one kind: ftFloat and ftBCD are both Float, ftBlob and ftMemo both
// Bytes. The array length is written out, so a new type needs a new row and a higher count.
constexpr std::array<FieldTypeInfo, 8> kFieldTypes = {{
    {"ftString", 1, ColumnKind::Text},
    {"ftSmallint", 2, ColumnKind::Integer},
    {"ftInteger", 3, ColumnKind::Integer},
    {"ftFloat", 6, ColumnKind::Float},
    {"ftBCD", 8, ColumnKind::Float},
    {"ftDateTime", 11, ColumnKind::DateTime},
    {"ftBlob", 15, ColumnKind::Bytes},
    {"ftMemo", 16, ColumnKind::Bytes},
}};

// Words that cannot name a generated member or property.
const std::set<std::string>& ReservedWords() {
    // The set is built on the first call and lives until the program ends. Its words are all lower
    // case and the lookup is case-sensitive, so INT passes as a column name while an alias "int"
    // is refused.
    static const std::set<std::string> kWords = {
        "alignas", "alignof",   "and",    "asm",      "auto",      "bool",     "break",    "case",
        "catch",   "char",      "class",  "const",    "constexpr", "continue", "default",  "delete",
        "do",      "double",    "else",   "enum",     "explicit",  "export",   "extern",   "false",
        "float",   "for",       "friend", "goto",     "if",        "inline",   "int",      "long",
        "mutable", "namespace", "new",    "noexcept", "not",       "nullptr",  "operator", "or",
        "private", "protected", "public", "register", "return",    "short",    "signed",   "sizeof",
        "static",  "struct",    "switch", "template", "this",      "throw",    "true",     "try",
        "typedef", "typename",  "union",  "unsigned", "using",     "virtual",  "void",     "volatile",
        "while",   "xor"};
    return kWords;
}

// Row members that an alias property would clash with.
const std::set<std::string>& RowMemberNames() {
    // Checked for aliases only, in ValidateTable. These names contain lower-case letters, so a
    // column name that keeps to the upper-case rule cannot equal one of them.
    static const std::set<std::string> kNames = {"DataRecord", "IsVirtual", "FDataRecord"};
    return kNames;
}

// Accepts ASCII letters, digits and '_', with no digit in front, and refuses reserved words. The
// explicit ranges keep the result independent of the locale and are well defined for negative char
// values, which the <cctype> functions are not.
bool IsIdentifier(const std::string& aText) {
    if (aText.empty()) return false;
    auto lIsAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!lIsAlpha(aText[0])) return false;
    for (char c : aText)
        if (!lIsAlpha(c) && !(c >= '0' && c <= '9')) return false;
    return ReservedWords().count(aText) == 0;
}

// Table and column names are registered upper case and must fit the database's identifiers.
constexpr size_t kMaxSchemaName = 31;
// Returns the end of an error sentence for the caller to put behind the name, or an empty string
// when the name is fine. Only the first problem is told, case before length; a name of 31
// characters passes and one of 32 does not.
std::string SchemaNameProblem(const std::string& aName) {
    for (char c : aName)
        if (c >= 'a' && c <= 'z') return "is not upper case";
    if (aName.size() > kMaxSchemaName)
        return "is longer than " + std::to_string(kMaxSchemaName) + " characters";
    return {};
}

// Strict decimal parse: the whole text must be digits, with no blanks and no '+', and a '-' only
// where the caller allows it. The limit of ten characters counts the sign too. aValue is written
// on success only, so a caller's default survives a bad number.
bool ParseInt(const std::string& aText, int& aValue, bool aAllowNegative = false) {
    if (aText.empty() || aText.size() > 10) return false;
    size_t i = 0;
    bool lNegative = false;
    if (aText[0] == '-') {
        if (!aAllowNegative || aText.size() == 1) return false;
        lNegative = true;
        i = 1;
    }
    // Ten digits can reach 9999999999, which overflows 32 bits but not 64, so the sum is built
    // wide and compared with INT32_MAX afterwards: "2147483647" passes and "2147483648" fails.
    int64_t lValue = 0;
    for (; i < aText.size(); ++i) {
        if (aText[i] < '0' || aText[i] > '9') return false;
        lValue = lValue * 10 + (aText[i] - '0');
    }
    if (lValue > INT32_MAX) return false;
    aValue = static_cast<int>(lNegative ? -lValue : lValue);
    return true;
}

// Only the exact spellings True and False count; "true" or "1" fails and leaves aValue as it was.
bool ParseBool(const std::string& aText, bool& aValue) {
    if (aText == "True")
        aValue = true;
    else if (aText == "False")
        aValue = false;
    else
        return false;
    return true;
}

// Quoted records whether the text stood in quotes, which Text alone no longer shows. ParseTable
// needs it to refuse a quoted directive and to insist on quotes around the field list.
struct Token {
    std::string Text;
    bool Quoted = false;
};

// Splits a line into blank-separated tokens; "..." is one token; '#' starts a comment.
bool Tokenize(const std::string& aLine, std::vector<Token>& aTokens, std::string& aError) {
    aTokens.clear();
    size_t i = 0;
    while (i < aLine.size()) {
        char c = aLine[i];
        // A carriage return counts as a blank, so files with Windows line ends, which are read in
        // binary mode, give the same tokens as others.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            // Reached only where a token could start. A '#' inside quotes or in the middle of a
            // bare word is ordinary text, so A#B stays one token.
            break;
        } else if (c == '"') {
            // There is no escape character: the next quote ends the text, so quoted text cannot
            // itself hold a quote. Two quotes in a row give a token with empty text.
            size_t lEnd = aLine.find('"', i + 1);
            if (lEnd == std::string::npos) {
                aError = "unterminated quoted text";
                return false;
            }
            aTokens.push_back({aLine.substr(i + 1, lEnd - i - 1), true});
            i = lEnd + 1;
        } else {
            // A quote also ends a bare word, so alias="X" becomes two tokens, the bare alias= and
            // the quoted X.
            size_t lEnd = i;
            while (lEnd < aLine.size() && aLine[lEnd] != ' ' && aLine[lEnd] != '\t' && aLine[lEnd] != '\r' &&
                   aLine[lEnd] != '"')
                ++lEnd;
            aTokens.push_back({aLine.substr(i, lEnd - i), false});
            i = lEnd;
        }
    }
    return true;
}

std::string Quote(const std::string& aText) {
    return "\"" + aText + "\"";
}

// The whole text of a file; false when it cannot be opened or read to its end.
bool ReadFileText(const std::string& aPath, std::string& aText) {
    std::ifstream lIn(aPath, std::ios::binary);
    if (!lIn) return false;
    std::ostringstream lText;
    char lBuffer[65536];
    // The last block is usually short, and read() then reports failure although it delivered
    // bytes; the gcount() test keeps that block. The following read on the failed stream yields
    // zero bytes and ends the loop.
    while (lIn.read(lBuffer, sizeof lBuffer) || lIn.gcount() > 0)
        lText.write(lBuffer, lIn.gcount());
    // Reaching the end sets only the eof and fail bits. The bad bit means a real read error, and
    // aText then stays untouched instead of receiving half a file.
    if (lIn.bad()) return false;
    aText = lText.str();
    return true;
}

std::string LocText(const SourceLoc& aLoc) {
    return aLoc.File + ":" + std::to_string(aLoc.Line);
}

// Turns one "column" line into aColumn. False means the line is too broken to use and ParseTable
// drops the column; true may still come with reported errors. Rules that depend on other columns
// or on the table, such as alias clashes, wait for ValidateTable.
bool ParseColumn(const std::vector<Token>& aTokens, const SourceLoc& aLoc, Column& aColumn,
                 Diagnostics& aDiag) {
    aColumn.Loc = aLoc;
    if (aTokens.size() < 4) {
        aDiag.Error(aLoc, "column needs a field id, a name and a field type");
        return false;
    }
    if (!ParseInt(aTokens[1].Text, aColumn.FieldID) || aColumn.FieldID <= 0) {
        aDiag.Error(aLoc, "field id " + Quote(aTokens[1].Text) + " is not a positive integer");
        return false;
    }
    aColumn.Name = aTokens[2].Text;
    if (!IsIdentifier(aColumn.Name)) {
        aDiag.Error(aLoc, "column name " + Quote(aColumn.Name) + " is not an identifier");
        return false;
    }
    // A name in the wrong case or too long is reported but kept, because the column can still take
    // part in the later checks.
    if (std::string lProblem = SchemaNameProblem(aColumn.Name); !lProblem.empty())
        aDiag.Error(aLoc, "column name " + aColumn.Name + " " + lProblem);
    std::string lType = aTokens[3].Text;
    size_t lParen = lType.find('(');
    if (lParen != std::string::npos) {
        // With ftString(40) the parenthesis is at 8 and the size is 12, so the length is the 12 -
        // 8 - 2 = 2 characters from position 9, "40". Testing for the closing ')' first means
        // there are at least two characters from the '(' on, so the subtraction cannot wrap below
        // zero.
        if (lType.back() != ')' ||
            !ParseInt(lType.substr(lParen + 1, lType.size() - lParen - 2), aColumn.Length) ||
            aColumn.Length <= 0) {
            aDiag.Error(aLoc, "declared length in " + Quote(lType) + " is not a positive integer");
            return false;
        }
        lType = lType.substr(0, lParen);
    }
    // A column of unknown type is kept, so its line's one error has no follow-on errors about field ids, the
    // field list or the key.
    aColumn.Type = FindFieldType(lType);
    // Type stays null from here on, and each later use of it has to test for that, as
    // ValidateTable and ComputedEmptyBody do.
    if (!aColumn.Type) aDiag.Error(aLoc, "unknown field type " + Quote(lType));
    // Attribute errors are reported but keep the column, so one slip gives one message.
    bool lWriteGiven = false;
    // A flag of its own is needed because init=0 is a legal line and leaves InitialValue looking
    // as if nothing had been given.
    bool lInitGiven = false;
    for (size_t i = 4; i < aTokens.size(); ++i) {
        const std::string& lAttr = aTokens[i].Text;
        if (lAttr == "as-is" || lAttr == "read-only") {
            if (lWriteGiven) {
                aDiag.Error(aLoc, "column " + aColumn.Name + " has more than one write mode");
            }
            lWriteGiven = true;
            // "as-is" gives Value and tracked, "read-only" gives Never and untracked. When both
            // are given the error is reported and the later one stands.
            aColumn.Write = lAttr == "as-is" ? WriteMode::Value : WriteMode::Never;
            aColumn.Tracked = lAttr == "as-is";
        } else if (lAttr == "registered-only") {
            aColumn.RegisteredOnly = true;
        } else if (lAttr.rfind("alias=", 0) == 0) {
            if (!aColumn.Alias.empty()) {
                aDiag.Error(aLoc, "column " + aColumn.Name + " has more than one alias");
            }
            // Six is the length of "alias=". Only the form of the alias is checked here; clashes
            // with other names have to wait until all columns are known.
            aColumn.Alias = lAttr.substr(6);
            if (!IsIdentifier(aColumn.Alias)) {
                aDiag.Error(aLoc, "alias " + Quote(aColumn.Alias) + " is not an identifier");
            }
        } else if (lAttr.rfind("init=", 0) == 0) {
            // The repeat test comes first, so a second init= is not parsed and the first value
            // stands. This is the one place where a negative number is allowed: init=-1 gives -1.
            if (lInitGiven || !ParseInt(lAttr.substr(5), aColumn.InitialValue, true)) {
                aDiag.Error(aLoc, "bad or repeated initial value " + Quote(lAttr));
            }
            lInitGiven = true;
        } else {
            aDiag.Error(aLoc, "unknown column attribute " + Quote(lAttr));
        }
    }
    return true;
}

} // namespace

// Keeps printable ASCII and writes each other byte as \x and two hex digits, so a tab becomes
// \x09. Text from a schema file or a path therefore cannot break a message over several lines or
// send control codes to a terminal.
std::string PrintableText(const std::string& aText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string lText;
    lText.reserve(aText.size());
    for (char c : aText) {
        // Plain char may be signed; without the cast a byte above 0x7F would turn negative and b
        // >> 4 would index in front of kHex.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            lText += c;
        } else {
            lText += "\\x";
            lText += kHex[b >> 4];
            lText += kHex[b & 0xF];
        }
    }
    return lText;
}

// Escaping is applied to the finished line, so the file path is covered as well as the message,
// and callers can pass raw input text.
void Diagnostics::Error(const SourceLoc& aLoc, const std::string& aMessage) {
    FMessages.push_back(PrintableText(LocText(aLoc) + ": error: " + aMessage));
}

// Adds the ordinary error and also sets a flag, which keeps input that could not be read apart
// from input that was read and found wrong. LoadSchema uses it for unreadable files and folders.
void Diagnostics::FileError(const SourceLoc& aLoc, const std::string& aMessage) {
    Error(aLoc, aMessage);
    FFileErrors = true;
}

// Case-sensitive search by name. The pointer goes into a constant table that lives as long as the
// program, so columns may keep it; an unknown name gives null.
const FieldTypeInfo* FindFieldType(const std::string& aName) {
    for (const FieldTypeInfo& lType : kFieldTypes)
        if (aName == lType.Name) return &lType;
    return nullptr;
}

// With no default branch, compilers that warn about unhandled enum values point here when a kind
// is added. The "?" is reached only by a value that is none of the listed kinds.
const char* KindName(ColumnKind aKind) {
    switch (aKind) {
    case ColumnKind::Integer:
        return "Integer";
    case ColumnKind::Text:
        return "Text";
    case ColumnKind::DateTime:
        return "DateTime";
    case ColumnKind::Float:
        return "Float";
    case ColumnKind::Bytes:
        return "Bytes";
    }
    return "?";
}

// Joins the names in record order with ", ". ValidateTable compares the result character for
// character with the stated list and splits that list at the same separator, so the two must
// change together.
std::string Table::ComputedFieldList() const {
    std::string lList;
    for (int lIndex : RecordColumns) {
        if (!lList.empty()) lList += ", ";
        lList += Columns[lIndex].Name;
    }
    return lList;
}

// Adds up the bytes that each record column takes in an empty row. An Integer, a Text and a Float
// column give 4 + 8 + 8 = 20. ValidateTable compares this with the empty-body line.
int Table::ComputedEmptyBody() const {
    int lSize = 0;
    for (int lIndex : RecordColumns) {
        // An untyped column adds nothing, which makes the sum too small; ValidateTable therefore
        // compares it only when all record columns have a type.
        if (!Columns[lIndex].Type) continue;
        switch (Columns[lIndex].Type->Kind) {
        case ColumnKind::Integer:
            lSize += 4;
            break;
        case ColumnKind::Text:
            lSize += 8;
            break; // Int32 -1 and Int32 length 0
        case ColumnKind::DateTime:
        case ColumnKind::Float:
            lSize += 8;
            break;
        case ColumnKind::Bytes:
            lSize += 4;
            break;
        }
    }
    return lSize;
}

// ByName holds positions in Entries, not pointers, so it stays right while the list grows. The
// result points into Entries itself, so do not hold it while entries are being added.
const ClassIdEntry* ClassIdList::Find(const std::string& aName) const {
    auto lIt = ByName.find(aName);
    return lIt == ByName.end() ? nullptr : &Entries[lIt->second];
}

// A UTF-8 byte-order mark that an editor put in front of the first line.
void DropByteOrderMark(std::string& aLine, int aLineNo) {
    if (aLineNo == 1 && aLine.rfind("\xEF\xBB\xBF", 0) == 0) aLine.erase(0, 3);
}

// Fills aTable from one schema file. Most errors skip just their line, so aTable may be partly
// filled when the result is false. Missing lines and contradictions between lines are left to
// ValidateTable.
bool ParseTable(std::istream& aIn, const std::string& aFile, Table& aTable, Diagnostics& aDiag) {
    // The result is judged by whether this call added messages, so errors already in aDiag from
    // earlier files do not make a good file fail.
    size_t lErrors = aDiag.Messages().size();
    std::string lLine;
    std::vector<Token> lTokens;
    std::set<std::string> lSeen;
    int lLineNo = 0;
    while (std::getline(aIn, lLine)) {
        SourceLoc lLoc{aFile, ++lLineNo};
        DropByteOrderMark(lLine, lLineNo);
        std::string lError;
        if (!Tokenize(lLine, lTokens, lError)) {
            aDiag.Error(lLoc, lError);
            continue;
        }
        if (lTokens.empty()) continue;
        const std::string& lWord = lTokens[0].Text;
        if (lTokens[0].Quoted) {
            aDiag.Error(lLoc, "a line must start with a directive");
            continue;
        }
        // lSeen is empty only until the first directive is accepted, so this forces "table" to the
        // front. Reading stops here, since the rest of a file that opens differently would only
        // yield follow-on errors.
        if (lSeen.empty() && lWord != "table") {
            aDiag.Error(lLoc, "the file must start with a \"table\" line");
            return false;
        }
        // The word is recorded before its arguments are checked, so a second line is a repeat even
        // when the first was faulty. Only "column" may occur more than once.
        if (lWord != "column" && !lSeen.insert(lWord).second) {
            aDiag.Error(lLoc, "repeated \"" + lWord + "\" line");
            continue;
        }
        // aCount leaves out the directive itself, hence the + 1.
        auto lExpectArgs = [&](size_t aCount) {
            if (lTokens.size() == aCount + 1) return true;
            aDiag.Error(lLoc, "\"" + lWord + "\" takes " + std::to_string(aCount) + " argument(s)");
            return false;
        };
        if (lWord == "table") {
            // The location is stored before the argument check, so later errors about this table
            // can name a line even when the name is missing.
            aTable.Loc = lLoc;
            if (!lExpectArgs(1)) continue;
            aTable.Name = lTokens[1].Text;
            if (!IsIdentifier(aTable.Name))
                aDiag.Error(lLoc, "table name " + Quote(aTable.Name) + " is not an identifier");
            else if (std::string lProblem = SchemaNameProblem(aTable.Name); !lProblem.empty())
                aDiag.Error(lLoc, "table name " + aTable.Name + " " + lProblem);
        } else if (lWord == "class-id") {
            aTable.ClassIDLoc = lLoc;
            if (!lExpectArgs(1)) continue;
            if (!ParseInt(lTokens[1].Text, aTable.ClassID) || aTable.ClassID <= 0)
                aDiag.Error(lLoc, "class id " + Quote(lTokens[1].Text) + " is not a positive integer");
        } else if (lWord == "flags") {
            static const char* const kNames[] = {"IncludeIntoDataLib", "SynchronizationType", "AutoRefresh",
                                                 "StoreInLocalFile", "IsVirtual"};
            aTable.FlagsLoc = lLoc;
            if (!lExpectArgs(5)) continue;
            // Runs parallel to kNames; the null entry marks SynchronizationType, the one flag that
            // is an integer. All five flags must be given, in this order.
            bool* const lBools[] = {&aTable.IncludeIntoDataLib, nullptr, &aTable.AutoRefresh,
                                    &aTable.StoreInLocalFile, &aTable.IsVirtual};
            for (int i = 0; i < 5; ++i) {
                const std::string& lArg = lTokens[i + 1].Text;
                std::string lPrefix = std::string(kNames[i]) + "=";
                // A missing or wrong prefix gives an empty value, which both parsers refuse, so a
                // misplaced flag and a bad value end in the same message.
                std::string lValue =
                    lArg.rfind(lPrefix, 0) == 0 ? lArg.substr(lPrefix.size()) : std::string();
                bool lParsed =
                    lBools[i] ? ParseBool(lValue, *lBools[i]) : ParseInt(lValue, aTable.SynchronizationType);
                if (!lParsed) {
                    aDiag.Error(lLoc, "flag " + std::to_string(i + 1) + " must read " + kNames[i] +
                                          (lBools[i] ? "=True or =False" : "=<integer>") + ", not " +
                                          Quote(lArg));
                }
            }
        } else if (lWord == "startup") {
            aTable.StartupLoc = lLoc;
            // Parsed into a local first, because Startup has three states: unset, True and False.
            // Bad text must leave it unset instead of making it look like a stated False.
            bool lValue = false;
            if (!lExpectArgs(1)) continue;
            if (ParseBool(lTokens[1].Text, lValue))
                aTable.Startup = lValue;
            else
                aDiag.Error(lLoc, "startup must be True or False");
        } else if (lWord == "registry-only") {
            if (lExpectArgs(0)) aTable.RegistryOnly = true;
        } else if (lWord == "key") {
            aTable.KeyLoc = lLoc;
            if (lTokens.size() < 2) {
                aDiag.Error(lLoc, "\"key\" needs at least one column");
                continue;
            }
            // Names are stored as written; whether they exist, repeat or exceed three segments is
            // checked in ValidateTable, as the key line may stand before the columns.
            for (size_t i = 1; i < lTokens.size(); ++i)
                aTable.Key.push_back(lTokens[i].Text);
        } else if (lWord == "field-list") {
            aTable.FieldListLoc = lLoc;
            if (!lExpectArgs(1)) continue;
            // The list contains blanks, so it arrives as one token only when quoted.
            if (!lTokens[1].Quoted) {
                aDiag.Error(lLoc, "the field list must be quoted");
                continue;
            }
            aTable.FieldList = lTokens[1].Text;
        } else if (lWord == "empty-body") {
            aTable.EmptyBodyLoc = lLoc;
            int lValue = 0;
            if (!lExpectArgs(1)) continue;
            if (ParseInt(lTokens[1].Text, lValue))
                aTable.EmptyBody = lValue;
            else
                aDiag.Error(lLoc, "empty-body must be a byte count");
        } else if (lWord == "column") {
            Column lColumn;
            if (ParseColumn(lTokens, lLoc, lColumn, aDiag)) aTable.Columns.push_back(std::move(lColumn));
        } else {
            aDiag.Error(lLoc, "unknown directive " + Quote(lWord));
        }
    }
    if (lSeen.empty()) aDiag.Error(SourceLoc{aFile, 1}, "empty schema file");
    return aDiag.Messages().size() == lErrors;
}

// Reads lines of the form "<class id> <table> [startup]". Accepted entries have the ids 1, 2, 3
// and so on in file order, with each name once. Faulty lines are reported and left out, and the
// rest of the list stays usable.
bool ParseClassIdList(std::istream& aIn, const std::string& aFile, ClassIdList& aList, Diagnostics& aDiag) {
    size_t lErrors = aDiag.Messages().size();
    std::string lLine;
    std::vector<Token> lTokens;
    int lLineNo = 0;
    while (std::getline(aIn, lLine)) {
        SourceLoc lLoc{aFile, ++lLineNo};
        DropByteOrderMark(lLine, lLineNo);
        std::string lError;
        if (!Tokenize(lLine, lTokens, lError)) {
            aDiag.Error(lLoc, lError);
            continue;
        }
        if (lTokens.empty()) continue;
        ClassIdEntry lEntry;
        lEntry.Loc = lLoc;
        if (lTokens.size() < 2 || lTokens.size() > 3 ||
            (lTokens.size() == 3 && lTokens[2].Text != "startup")) {
            aDiag.Error(lLoc, "expected \"<class id> <table> [startup]\"");
            continue;
        }
        // A rejected line adds no entry, so the due number stays the same: with the ids 1, 2, 4,
        // 5, both 4 and 5 are reported where 3 is due.
        int lExpected = static_cast<int>(aList.Entries.size()) + 1;
        if (!ParseInt(lTokens[0].Text, lEntry.ClassID) || lEntry.ClassID != lExpected) {
            aDiag.Error(lLoc, "class id " + Quote(lTokens[0].Text) + " where " + std::to_string(lExpected) +
                                  " is due: class ids run from 1 without gaps");
            continue;
        }
        lEntry.Name = lTokens[1].Text;
        lEntry.Startup = lTokens.size() == 3;
        if (!IsIdentifier(lEntry.Name)) {
            aDiag.Error(lLoc, "table name " + Quote(lEntry.Name) + " is not an identifier");
            continue;
        }
        if (auto* lOther = aList.Find(lEntry.Name)) {
            aDiag.Error(lLoc, "table " + lEntry.Name + " is already listed at " + LocText(lOther->Loc));
            continue;
        }
        // The index must be taken before push_back raises the size, and the name must be read
        // before the entry is moved away.
        aList.ByName[lEntry.Name] = aList.Entries.size();
        aList.Entries.push_back(std::move(lEntry));
    }
    return aDiag.Messages().size() == lErrors;
}

// Checks one parsed table on its own and against the class-id list, and fills in what later steps
// use: RecordColumns, KeyColumns and each column's RecordIndex. The order matters, since the key
// check reads RecordIndex and the checks of the stated literals read RecordColumns.
void ValidateTable(Table& aTable, const ClassIdList& aList, Diagnostics& aDiag) {
    const SourceLoc& lLoc = aTable.Loc;
    if (aTable.ClassID == 0) aDiag.Error(lLoc, "table " + aTable.Name + " has no class-id line");
    if (aTable.FlagsLoc.Line == 0) aDiag.Error(lLoc, "table " + aTable.Name + " has no flags line");
    if (!aTable.Startup) aDiag.Error(lLoc, "table " + aTable.Name + " has no startup line");
    if (aTable.Columns.empty()) aDiag.Error(lLoc, "table " + aTable.Name + " has no columns");

    // Class-id list agreement.
    if (const ClassIdEntry* lEntry = aList.Find(aTable.Name)) {
        // An id of 0 means that none was read, which has been reported above, so it is not
        // compared again.
        if (aTable.ClassID != 0 && aTable.ClassID != lEntry->ClassID)
            aDiag.Error(aTable.ClassIDLoc,
                        "class id " + std::to_string(aTable.ClassID) + " disagrees with the class-id list (" +
                            std::to_string(lEntry->ClassID) + " at " + LocText(lEntry->Loc) + ")");
        if (aTable.Startup && *aTable.Startup != lEntry->Startup)
            aDiag.Error(aTable.StartupLoc, std::string("startup ") + (*aTable.Startup ? "True" : "False") +
                                               " disagrees with the class-id list (" +
                                               (lEntry->Startup ? "listed" : "not listed") +
                                               " for start-up at " + LocText(lEntry->Loc) + ")");
    } else {
        aDiag.Error(lLoc, "table " + aTable.Name + " is not in the class-id list");
    }

    // Columns: names, aliases, ids within the table, kinds and write modes.
    std::map<std::string, int> lNames; // column and alias names -> line
    // All column names go in before any alias, so an alias also clashes with a column that stands
    // further down. emplace keeps the first holder of a name, whose line the message then shows.
    for (const Column& c : aTable.Columns) {
        if (!lNames.emplace(c.Name, c.Loc.Line).second)
            aDiag.Error(c.Loc,
                        "duplicate column name " + c.Name + " (line " + std::to_string(lNames[c.Name]) + ")");
    }
    int lPrevID = 0;
    aTable.RecordColumns.clear();
    for (size_t i = 0; i < aTable.Columns.size(); ++i) {
        Column& c = aTable.Columns[i];
        // Field ids are positive, so 0 safely means that there is no previous column. Going on
        // from the id found gives one error per gap: for 7, 9, 10 only the 9 is reported. Where
        // the first id must start is up to ValidateSchema.
        if (lPrevID != 0 && c.FieldID != lPrevID + 1)
            aDiag.Error(c.Loc, "field id " + std::to_string(c.FieldID) + " of " + c.Name +
                                   " does not follow " + std::to_string(lPrevID) +
                                   ": field ids run without gaps in column order");
        lPrevID = c.FieldID;
        // A column gets a record member only when neither the whole table nor the column itself is
        // limited to registration. The others are checked for attributes that make no sense
        // without a member and then skipped.
        bool lInRecord = !aTable.RegistryOnly && !c.RegisteredOnly;
        const bool lTyped = c.Type != nullptr;
        bool lText = lTyped && c.Type->Kind == ColumnKind::Text;
        if (!lInRecord) {
            if (aTable.RegistryOnly && c.RegisteredOnly)
                aDiag.Error(c.Loc, "registered-only is implied for the columns of a registry-only table");
            if (c.Length != 0 || c.Write != WriteMode::NullIfEmpty || !c.Alias.empty() || c.InitialValue != 0)
                aDiag.Error(
                    c.Loc,
                    "column " + c.Name +
                        " has no record member and takes no length, write mode, alias or initial value");
            // Set after the check above, which compares Write with the default NullIfEmpty;
            // setting it earlier would report every such column.
            c.Write = WriteMode::None;
            c.Tracked = false;
            continue;
        }
        // RecordIndex is the place among the record columns, while RecordColumns holds the place
        // in Columns. If the second of three columns is registered-only, the third gets
        // RecordIndex 1 and RecordColumns is 0, 2.
        c.RecordIndex = static_cast<int>(aTable.RecordColumns.size());
        aTable.RecordColumns.push_back(static_cast<int>(i));
        if (lText && c.Length == 0) aDiag.Error(c.Loc, "text column " + c.Name + " has no declared length");
        if (lTyped && !lText && c.Length != 0)
            aDiag.Error(c.Loc, "column " + c.Name + " is not text and takes no length");
        if (c.Name.size() > 3 && c.Name.compare(c.Name.size() - 3, 3, "_CM") == 0 &&
            c.Write != WriteMode::Never)
            aDiag.Error(c.Loc, "column " + c.Name + " ends in _CM and must be read-only, but it is written");
        // lTyped guards the use of Type and also spares a column of unknown type a second error.
        if (lTyped && c.InitialValue != 0 && c.Type->Kind != ColumnKind::Integer)
            aDiag.Error(c.Loc, "only integer columns take an initial value (" + c.Name + ")");
        if (!c.Alias.empty()) {
            if (RowMemberNames().count(c.Alias))
                aDiag.Error(c.Loc, "alias " + c.Alias + " collides with a row member of that name");
            else if (!lNames.emplace(c.Alias, c.Loc.Line).second)
                aDiag.Error(c.Loc, "alias " + c.Alias + " of " + c.Name + " collides with the name on line " +
                                       std::to_string(lNames[c.Alias]));
        }
    }
    if (aTable.HasClasses() && !aTable.Columns.empty() && aTable.RecordColumns.empty())
        aDiag.Error(lLoc, "table " + aTable.Name + " has classes but no record columns");

    // Key segments.
    aTable.KeyColumns.clear();
    if (aTable.RegistryOnly) {
        if (!aTable.Key.empty()) aDiag.Error(aTable.KeyLoc, "a registry-only table has no key");
    } else if (aTable.Key.empty()) {
        aDiag.Error(lLoc, "table " + aTable.Name + " has classes but no key line");
    } else if (aTable.Key.size() > 3) {
        aDiag.Error(aTable.KeyLoc, "a key has at most three segments");
    }
    std::set<std::string> lKeySeen;
    for (const std::string& lName : aTable.Key) {
        int lIndex = -1;
        for (size_t i = 0; i < aTable.Columns.size(); ++i)
            if (aTable.Columns[i].Name == lName) lIndex = static_cast<int>(i);
        // Pushed even when the column was not found, so KeyColumns stays parallel to Key. It can
        // therefore hold -1, and in that case an error has been reported.
        aTable.KeyColumns.push_back(lIndex);
        if (!lKeySeen.insert(lName).second) {
            aDiag.Error(aTable.KeyLoc, "key column " + lName + " is named twice");
        } else if (lIndex < 0) {
            // This test has to stand before the following ones, which use lIndex as an index into
            // Columns.
            aDiag.Error(aTable.KeyLoc, "key column " + lName + " is not a column of " + aTable.Name);
        } else if (aTable.Columns[lIndex].RecordIndex < 0) {
            aDiag.Error(aTable.KeyLoc, "key column " + lName + " is not a record column");
        } else if (aTable.Columns[lIndex].Type) {
            ColumnKind lKind = aTable.Columns[lIndex].Type->Kind;
            if (lKind != ColumnKind::Integer && lKind != ColumnKind::Text && lKind != ColumnKind::DateTime)
                aDiag.Error(aTable.KeyLoc,
                            "key column " + lName + " must be an integer, text or date-time column");
        }
    }

    // Stated literals.
    if (aTable.FieldList && *aTable.FieldList != aTable.ComputedFieldList()) {
        // The whole strings differ, so the list is split to name the first item that is wrong. For
        // the record columns ID, NAME, CODE the stated "ID, CODE" gives item 2 is "CODE" where the
        // record has NAME, and "ID, NAME" gives item 3 is nothing where it has CODE.
        std::vector<std::string> lStated;
        for (size_t lStart = 0;;) {
            size_t lEnd = aTable.FieldList->find(", ", lStart);
            lStated.push_back(
                aTable.FieldList->substr(lStart, lEnd == std::string::npos ? lEnd : lEnd - lStart));
            if (lEnd == std::string::npos) break;
            lStart = lEnd + 2;
        }
        size_t i = 0;
        while (i < lStated.size() && i < aTable.RecordColumns.size() &&
               lStated[i] == aTable.Columns[aTable.RecordColumns[i]].Name)
            ++i;
        std::string lHas = i < lStated.size() ? Quote(lStated[i]) : std::string("nothing");
        std::string lWants = i < aTable.RecordColumns.size() ? aTable.Columns[aTable.RecordColumns[i]].Name
                                                             : std::string("nothing");
        aDiag.Error(aTable.FieldListLoc, "field list disagrees with the record columns: item " +
                                             std::to_string(i + 1) + " is " + lHas +
                                             " where the record has " + lWants);
    }
    // A column of unknown type makes the computed size meaningless, and its own error has already
    // been given, so the comparison is left out.
    const bool lAllTyped = std::all_of(aTable.RecordColumns.begin(), aTable.RecordColumns.end(),
                                       [&](int aIndex) { return aTable.Columns[aIndex].Type != nullptr; });
    if (aTable.EmptyBody && lAllTyped && *aTable.EmptyBody != aTable.ComputedEmptyBody())
        aDiag.Error(aTable.EmptyBodyLoc, "empty-body " + std::to_string(*aTable.EmptyBody) +
                                             " disagrees with the record columns, which give " +
                                             std::to_string(aTable.ComputedEmptyBody()));
}

// Checks that need all tables at once: one definition per name, a schema file for each listed
// table, and field ids that run on from table to table. Given only some of the domains it would
// report the others as missing, so LoadSchema calls it for a full load only.
void ValidateSchema(const std::vector<Table>& aTables, const ClassIdList& aList, Diagnostics& aDiag) {
    std::map<std::string, const Table*> lByName;
    for (const Table& t : aTables) {
        // The first definition of a name stays in the map and is the one used for the field ids
        // below. The map points into aTables, which must not change meanwhile.
        auto [lIt, lNew] = lByName.emplace(t.Name, &t);
        if (!lNew) aDiag.Error(t.Loc, "table " + t.Name + " is also defined at " + LocText(lIt->second->Loc));
    }
    for (const ClassIdEntry& e : aList.Entries)
        if (!lByName.count(e.Name))
            aDiag.Error(e.Loc, "no schema file defines table " + e.Name + " (class id " +
                                   std::to_string(e.ClassID) + ")");

    // Field ids run 1..N over the tables in class-id order.
    std::vector<const Table*> lOrdered;
    for (const ClassIdEntry& e : aList.Entries)
        if (auto lIt = lByName.find(e.Name); lIt != lByName.end()) lOrdered.push_back(lIt->second);
    int lNext = 1;
    const Table* lPrevious = nullptr;
    for (const Table* t : lOrdered) {
        if (t->Columns.empty()) continue;
        const Column& lFirst = t->Columns.front();
        if (lFirst.FieldID != lNext)
            aDiag.Error(lFirst.Loc,
                        "field id " + std::to_string(lFirst.FieldID) + " where " + std::to_string(lNext) +
                            " is due" +
                            (lPrevious ? " after the last field of " + lPrevious->Name : std::string()) +
                            ": field ids run without gaps in class-id and column order");
        // Continues from the ids actually found, so a shift is reported once and not for each
        // table after it. If one table ends at 3 and the next has 5 to 8, the 5 is reported where
        // 4 is due and the table after that must start at 9.
        lNext = t->Columns.back().FieldID + 1;
        lPrevious = t;
    }
}

// Loads the named domains, or all domain folders under aRoot when aDomains is empty. An unreadable
// class-id list or root folder ends the load at once; other problems are reported and loading goes
// on, so aSchema may hold faulty tables when the result is false.
bool LoadSchema(const std::string& aRoot, const std::string& aClassIdFile,
                const std::vector<std::string>& aDomains, Schema& aSchema, Diagnostics& aDiag) {
    namespace fs = std::filesystem;
    {
        std::string lText;
        if (!ReadFileText(aClassIdFile, lText)) {
            aDiag.FileError(SourceLoc{aClassIdFile, 0}, "cannot read the class-id list");
            return false;
        }
        std::istringstream lIn(lText);
        // The result is not needed here: errors are in aDiag already, and the accepted entries
        // still serve to check the tables.
        ParseClassIdList(lIn, aClassIdFile, aSchema.ClassIds, aDiag);
    }
    // The .tbl files of a folder, sorted; false when the folder cannot be listed.
    auto lListSchemaFiles = [&](const fs::path& aFolder, std::vector<fs::path>& aFiles) {
        std::error_code lEc;
        aFiles.clear();
        // The error_code forms report a failure through lEc where the plain forms would throw. An
        // error in mid-listing also ends the loop, which is why lEc is tested after it.
        for (fs::directory_iterator lIt(aFolder, lEc), lEnd; !lEc && lIt != lEnd; lIt.increment(lEc))
            if (lIt->path().extension() == ".tbl") aFiles.push_back(lIt->path());
        if (lEc) {
            aDiag.FileError(SourceLoc{aFolder.string(), 0},
                            "cannot read the schema folder: " + lEc.message());
            return false;
        }
        // Directory order is unspecified, so sorting keeps the order of messages and of loading
        // the same from run to run.
        std::sort(aFiles.begin(), aFiles.end());
        return true;
    };
    std::error_code lEc;
    std::vector<std::string> lAll;
    std::vector<fs::path> lFiles;
    for (fs::directory_iterator lIt(aRoot, lEc), lEnd; !lEc && lIt != lEnd; lIt.increment(lEc)) {
        // A separate error code, so an entry whose type cannot be read is just skipped and does
        // not end the walk over the root folder.
        std::error_code lTypeEc;
        if (!lIt->is_directory(lTypeEc)) continue;
        if (lListSchemaFiles(lIt->path(), lFiles) && !lFiles.empty())
            lAll.push_back(lIt->path().filename().string());
    }
    if (lEc) {
        aDiag.FileError(SourceLoc{aRoot, 0}, "cannot read the schema folder: " + lEc.message());
        return false;
    }
    // The binary_search below relies on this order.
    std::sort(lAll.begin(), lAll.end());
    aSchema.Domains = aDomains.empty() ? lAll : aDomains;
    for (const std::string& lDomain : aSchema.Domains) {
        if (!std::binary_search(lAll.begin(), lAll.end(), lDomain)) {
            aDiag.Error(SourceLoc{aRoot + "/" + lDomain, 0}, "no schema files in domain " + lDomain);
            continue;
        }
        for (char c : lDomain)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                aDiag.Error(SourceLoc{aRoot + "/" + lDomain, 0},
                            "a domain folder is named in lower-case letters, digits and '-'");
        if (!lListSchemaFiles(fs::path(aRoot) / lDomain, lFiles)) continue;
        for (const fs::path& lPath : lFiles) {
            Table lTable;
            lTable.Domain = lDomain;
            std::string lFile = lPath.string();
            std::string lText;
            if (!ReadFileText(lFile, lText)) {
                aDiag.FileError(SourceLoc{lFile, 0}, "cannot read the schema file");
                continue;
            }
            std::istringstream lIn(lText);
            // A table with errors is still validated when its name is known, to report as much as
            // possible in one run. Without a name, the later checks would only produce messages
            // about a nameless table.
            if (!ParseTable(lIn, lFile, lTable, aDiag) && lTable.Name.empty()) continue;
            if (lTable.Name + ".tbl" != lPath.filename().string())
                aDiag.Error(lTable.Loc,
                            "table " + lTable.Name + " must be in a file named " + lTable.Name + ".tbl");
            ValidateTable(lTable, aSchema.ClassIds, aDiag);
            aSchema.Tables.push_back(std::move(lTable));
        }
    }
    // Tables missing from the class-id list compare as INT32_MAX and so go last. The stable sort
    // keeps those, and tables defined twice, in the order in which they were loaded.
    std::stable_sort(aSchema.Tables.begin(), aSchema.Tables.end(), [&](const Table& a, const Table& b) {
        const ClassIdEntry* ea = aSchema.ClassIds.Find(a.Name);
        const ClassIdEntry* eb = aSchema.ClassIds.Find(b.Name);
        int ia = ea ? ea->ClassID : INT32_MAX;
        int ib = eb ? eb->ClassID : INT32_MAX;
        return ia < ib;
    });
    if (aDomains.empty()) ValidateSchema(aSchema.Tables, aSchema.ClassIds, aDiag);
    // Covers everything in aDiag, including errors that the caller may have put there before this
    // call, unlike the parsers, which count only their own.
    return !aDiag.HasErrors();
}

} // namespace kx::tablegen
