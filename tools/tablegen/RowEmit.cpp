/*
 * Generates the C++ text of a table's row class, its key class and the TkxTableClasses
 * specialization that ties both to the table's class id. EmitHeader writes the declarations with
 * the short inline members, and EmitSource writes the bodies that the header only declares. The
 * two build the same class names separately and skip the same tables, so a change to a name or
 * signature in one has to be made in the other. TypesOf supplies the C++ spelling of each column
 * kind to both the row and the key.
 */
#include "tools/tablegen/RowEmit.h"

#include <ostream>
#include <string>

namespace kx::tablegen {

namespace {

struct KindTypes {
    const char* Value; // record member / getter result
    const char* Param; // setter parameter
    // Called by the row's setters with the column's position and the value; key setters assign
    // their field directly.
    const char* Setter;
};

KindTypes TypesOf(ColumnKind aKind) {
    switch (aKind) {
    case ColumnKind::Integer:
        return {"int32_t", "int32_t", "SetIntegerColumn"};
    case ColumnKind::Text:
        return {"UnicodeString", "const UnicodeString&", "SetTextColumn"};
    case ColumnKind::DateTime:
        return {"TDateTime", "TDateTime", "SetDateTimeColumn"};
    case ColumnKind::Float:
        return {"double", "double", "SetFloatColumn"};
    case ColumnKind::Bytes:
        return {"TBytes", "const TBytes&", "SetBytesColumn"};
    }
    // Reached only by a kind without a case above. The question marks land in the generated code,
    // which then does not compile.
    return {"?", "?", "?"};
}

// Getters of texts and byte arrays hand out the stored value without a copy.
std::string GetterType(ColumnKind aKind) {
    const KindTypes t = TypesOf(aKind);
    // A Text column gives "const UnicodeString&", an Integer column plain "int32_t".
    if (aKind == ColumnKind::Text || aKind == ColumnKind::Bytes) return std::string("const ") + t.Value + "&";
    return t.Value;
}

class RowEmitter : public Emitter {
public:
    const char* Name() const override { return "rows"; }
    void HeaderIncludes(std::vector<std::string>& aIncludes) const override {
        aIncludes.push_back("tables/core/RowEngine.h");
        aIncludes.push_back("tables/core/KeyEngine.h");
    }

    void EmitHeader(const Table& aTable, std::ostream& o) const override {
        if (!aTable.HasClasses()) return;
        const std::string& n = aTable.Name;
        const std::string lRow = "TkxCollectionItem_" + n + "_";
        const std::string lKey = "TkxPrimaryKey_" + n + "_";
        const std::string lRec = "TkxDBRec_" + n + "_";

        o << "class " << lRow << " : public TkxTableRow {\npublic:\n"
          << "    TkxCollectionItem_* NewInstance() const override;\n"
          << "    TPrimaryKey_* NewPrimaryKey() const override;\n"
          << "    const TkxTableDescriptor& Table() const override { return TableDescriptor_" << n << "; }\n";
        // Here i is the position within RecordColumns, not the index into Columns, and it is the
        // number written into the generated calls. With RecordColumns {0, 2}, the column at index
        // 2 gets position 1, so a text there is set by SetTextColumn(1, Value).
        for (size_t i = 0; i < aTable.RecordColumns.size(); ++i) {
            const Column& c = aTable.Columns[static_cast<size_t>(aTable.RecordColumns[i])];
            const KindTypes t = TypesOf(c.Type->Kind);
            const std::string g = GetterType(c.Type->Kind);
            o << "    " << g << " Get" << c.Name << "() const { return FDataRecord." << c.Name << "; }\n"
              << "    void Set" << c.Name << "(" << t.Param << " Value) { " << t.Setter << "(" << i
              << ", Value); }\n";
            EmitProperty(o, c.Name, c, i, g, t);
            // An alias is a second set of accessors over the same record member and position, so a
            // change made through either name shows under both.
            if (!c.Alias.empty()) EmitProperty(o, c.Alias, c, i, g, t);
        }
        // These two replace the whole record without going through the column setters. OldRecord
        // casts an untyped pointer unchecked, so OldRecordPtr has to point to a record of this
        // same type.
        o << "    const " << lRec << "& DataRecord() const { return FDataRecord; }\n"
          << "    void SetDataRecord(const " << lRec << "& Value) { FDataRecord = Value; }\n"
          << "    void AssignFromRecord(const " << lRec << "& aSource) { FDataRecord = aSource; }\n\n"
          << "protected:\n"
          << "    void* RecordPtr() override { return &FDataRecord; }\n"
          << "    const " << lRec << "& OldRecord() const { return *static_cast<const " << lRec
          << "*>(OldRecordPtr()); }\n"
          << "    " << lRec << " FDataRecord;\n};\n";

        o << "class " << lKey << " : public TkxTableKey {\npublic:\n"
          << "    const TkxTableDescriptor& Table() const override;\n";
        for (int k : aTable.KeyColumns) {
            const Column& c = aTable.Columns[static_cast<size_t>(k)];
            const KindTypes t = TypesOf(c.Type->Kind);
            o << "    " << GetterType(c.Type->Kind) << " " << c.Name << "() const { return F" << c.Name
              << "; }\n"
              << "    void Set" << c.Name << "(" << t.Param << " Value) { F" << c.Name << " = Value; }\n";
        }
        // A key of one integer column gets no Assign of its own and has just those of the base
        // class.
        const bool lSingleInt =
            aTable.KeyColumns.size() == 1 &&
            aTable.Columns[static_cast<size_t>(aTable.KeyColumns[0])].Type->Kind == ColumnKind::Integer;
        // Without this line, an Assign declared in the key class would hide the base class's
        // overloads.
        o << "    using TkxTableKey::Assign;\n";
        if (!lSingleInt) {
            o << "    void Assign(";
            // An integer Id and a text Code give "void Assign(int32_t aId, const UnicodeString&
            // aCode) { FId = aId; FCode = aCode; }".
            for (size_t s = 0; s < aTable.KeyColumns.size(); ++s) {
                const Column& c = aTable.Columns[static_cast<size_t>(aTable.KeyColumns[s])];
                o << (s ? ", " : "") << TypesOf(c.Type->Kind).Param << " a" << c.Name;
            }
            o << ") {";
            for (int k : aTable.KeyColumns) {
                const std::string& c = aTable.Columns[static_cast<size_t>(k)].Name;
                o << " F" << c << " = a" << c << ";";
            }
            o << " }\n";
        }
        o << "\nprotected:\n    void* SegmentPtr(Integer aIndex) override;\n";
        for (int k : aTable.KeyColumns) {
            const Column& c = aTable.Columns[static_cast<size_t>(k)];
            o << "    " << TypesOf(c.Type->Kind).Value << " F" << c.Name;
            // An int32_t or double member without an initializer could start with an indeterminate
            // value; a text member is written without one.
            if (c.Type->Kind != ColumnKind::Text) o << " = 0";
            o << ";\n";
        }
        o << "};\n";
        // The specialization lets code get from a class id to the row and key types at compile
        // time. Two tables with one id would define it twice, an error when both headers meet in a
        // compile unit.
        o << "template <> struct TkxTableClasses<" << aTable.ClassID << "> {\n    using Row = " << lRow
          << ";\n    using Key = " << lKey << ";\n"
          << "    static TkxCollectionItem_* CreateRow();\n    static TPrimaryKey_* CreateKey();\n};\n";
    }

    void EmitSource(const Table& aTable, std::ostream& o) const override {
        if (!aTable.HasClasses()) return;
        const std::string& n = aTable.Name;
        const std::string lRow = "TkxCollectionItem_" + n + "_";
        const std::string lKey = "TkxPrimaryKey_" + n + "_";
        const std::string lClasses = "TkxTableClasses<" + std::to_string(aTable.ClassID) + ">";
        // NewInstance and NewPrimaryKey go through CreateRow and CreateKey, so the concrete
        // classes are created in one place each.
        o << "TkxCollectionItem_* " << lClasses << "::CreateRow() {\n    return Create<" << lRow
          << ">();\n}\n"
          << "TPrimaryKey_* " << lClasses << "::CreateKey() {\n    return Create<" << lKey << ">();\n}\n"
          << "TkxCollectionItem_* " << lRow << "::NewInstance() const {\n    return " << lClasses
          << "::CreateRow();\n}\n"
          << "TPrimaryKey_* " << lRow << "::NewPrimaryKey() const {\n    return " << lClasses
          << "::CreateKey();\n}\n"
          << "const TkxTableDescriptor& " << lKey << "::Table() const {\n    return TableDescriptor_" << n
          << ";\n}\n"
          << "void* " << lKey << "::SegmentPtr(Integer aIndex) {\n";
        // With one key column the index has no say: its field is returned for any value, and the
        // cast to void keeps the unused parameter from raising a warning.
        if (aTable.KeyColumns.size() == 1) {
            o << "    (void)aIndex;\n    return &F"
              << aTable.Columns[static_cast<size_t>(aTable.KeyColumns[0])].Name << ";\n";
        } else {
            o << "    switch (aIndex) {\n";
            // The loop stops before the last key column, which goes under default. Three columns
            // give case 0, case 1 and default, so each path returns a pointer and an index out of
            // range yields the last field.
            for (size_t s = 0; s + 1 < aTable.KeyColumns.size(); ++s)
                o << "    case " << s << ":\n        return &F"
                  << aTable.Columns[static_cast<size_t>(aTable.KeyColumns[s])].Name << ";\n";
            o << "    default:\n        return &F"
              << aTable.Columns[static_cast<size_t>(aTable.KeyColumns.back())].Name << ";\n    }\n";
        }
        o << "}\n";
    }

private:
    // The property aName (the column or its alias): its getter, setter and change queries.
    static void EmitProperty(std::ostream& o, const std::string& aName, const Column& c, size_t i,
                             const std::string& aGetter, const KindTypes& t) {
        // For the column's own name EmitHeader has already written the setter, and a second one
        // with the same signature would not compile. An alias needs its own setter, which passes
        // the column's position.
        if (aName != c.Name)
            o << "    " << aGetter << " " << aName << "() const { return FDataRecord." << c.Name << "; }\n"
              << "    void Set" << aName << "(" << t.Param << " Value) { " << t.Setter << "(" << i
              << ", Value); }\n";
        else
            o << "    " << aGetter << " " << aName << "() const { return FDataRecord." << c.Name << "; }\n";
        // The old value is returned by value for all kinds, even where the current one is handed
        // out by reference.
        o << "    bool IsChanged_" << aName << "() const { return IsColumnChanged(" << i << "); }\n"
          << "    bool IsCleared_" << aName << "() const { return IsColumnCleared(" << i << "); }\n"
          << "    bool IsSet_" << aName << "() const { return IsColumnSet(" << i << "); }\n"
          << "    " << t.Value << " Old_" << aName << "() const { return OldRecord()." << c.Name << "; }\n";
    }
};

} // namespace

// RowEmitter is local to this file, so callers create it here and use it through Emitter. It has
// no state, and its output depends only on the table passed in.
std::unique_ptr<Emitter> MakeRowEmitter() {
    return std::make_unique<RowEmitter>();
}

} // namespace kx::tablegen
