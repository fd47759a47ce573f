// In-memory datasets: fields with typed access, navigation, editing, Locate, and a client
// dataset with its own change log (per-record update status, delta, merge and cancel).
#pragma once

#include "rtl/Variants.h"
#include "rtl/data/FieldTypes.h"

#include <memory>
#include <vector>

namespace kx {

KX_DECLARE_EXCEPTION(EDatabaseError, Exception);

enum TUpdateStatus : uint8_t { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };
enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

class TDataSet;

struct TFieldDef {
    UnicodeString Name;
    TFieldType DataType = ftUnknown;
    Integer Size = 0;
};

// One column of a dataset, giving typed access to the current record's value.
class TField : public TObject {
public:
    const UnicodeString& FieldName() const noexcept { return FDef.Name; }
    TFieldType DataType() const noexcept { return FDef.DataType; }
    Integer Size() const noexcept { return FDef.Size; }
    // Zero-based position in the dataset's field list.
    Integer Index() const noexcept { return FIndex; }
    TDataSet& DataSet() const noexcept { return FDataSet; }

    // The current record's value (the edit buffer while editing): Null when the field is NULL.
    Variant Value() const;
    void SetValue(const Variant& aValue);
    bool IsNull() const;
    void Clear();

    Integer AsInteger() const;
    void SetAsInteger(Integer aValue);
    Int64 AsLargeInt() const;
    void SetAsLargeInt(Int64 aValue);
    double AsFloat() const;
    void SetAsFloat(double aValue);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime aValue);
    bool AsBoolean() const;
    void SetAsBoolean(bool aValue);
    // A binary field gives its bytes as code-page-1252 characters, one each, and takes a text,
    // whether here or as a text value, as those bytes, refusing a character without a 1252 byte,
    // so that a text copied into it and out again comes back as it was.
    UnicodeString AsString() const;
    void SetAsString(const UnicodeString& aValue);
    // Byte content; NULL reads as no bytes. A text field takes and gives its characters as bytes
    // in its own form: UTF-16LE for the wide types (an odd count is refused), code page 1252 for
    // the others (a character without a 1252 byte is refused), so bytes come back as written.
    TBytes AsBytes() const;
    void SetAsBytes(const TBytes& aValue);

    // In a delta dataset: the new value of a modified record, unassigned (empty) when the change
    // left this field alone. Elsewhere the current value.
    Variant NewValue() const;
    // The value before the record's first logged change (the current value when unchanged).
    Variant OldValue() const;

    // A value converted to this field's type (Null for Null or unassigned); raises when the
    // field's type takes no such value.
    Variant Coerce(const Variant& aValue) const;

private:
    friend class TDataSet;
    UnicodeString BytesToText(const TBytes& aBytes) const;
    TBytes TextToCp1252Bytes(const UnicodeString& aText, const char16_t* aDoing) const;
    TField(TDataSet& aDataSet, TFieldDef aDef, Integer aIndex)
        : FDataSet(aDataSet), FDef(std::move(aDef)), FIndex(aIndex) {}
    TDataSet& FDataSet;
    TFieldDef FDef;
    Integer FIndex;
};

// A dataset held in memory. Records keep their values as variants typed by the field types.
class TDataSet : public TObject {
public:
    TDataSet();
    ~TDataSet() override;

    // Field definitions apply when the dataset is opened (CreateDataSet / Open).
    std::vector<TFieldDef>& FieldDefs() noexcept { return FFieldDefs; }
    void AddFieldDef(const UnicodeString& aName, TFieldType aType, Integer aSize = 0);

    void Open();
    void Close();
    bool Active() const noexcept { return FState != dsInactive; }
    TDataSetState State() const noexcept { return FState; }

    Integer FieldCount() const noexcept { return static_cast<Integer>(FFields.size()); }
    // List index error outside 0 .. FieldCount - 1.
    TField& Fields(Integer aIndex) const;
    // Field names compare without regard to the case of ASCII letters; the first match wins.
    TField* FindField(const UnicodeString& aName) const;
    // Raises "Field '%s' not found" for a missing field.
    TField& FieldByName(const UnicodeString& aName) const;

    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const noexcept { return FEof; }
    bool Bof() const noexcept { return FBof; }
    bool IsEmpty() const noexcept { return FRecords.empty(); }
    Integer RecordCount() const noexcept { return static_cast<Integer>(FRecords.size()); }
    // One-based number of the current record; 0 when there is none.
    Integer RecNo() const noexcept;
    void SetRecNo(Integer aRecNo);

    // Editing: Append/Insert/Edit open an edit buffer, Post writes it, Cancel drops it.
    // Navigating while editing posts first.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Moves to the first record whose fields (names separated by ';', blanks around names
    // ignored) match the values: a single value for one field, a variant array for several. A
    // byte array is a single value, the bytes of a binary field. Gives false and leaves the
    // position when none matches.
    bool Locate(const UnicodeString& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions = 0);

    // The update status of the current record.
    virtual TUpdateStatus UpdateStatus() const;

protected:
    struct TRecord {
        std::vector<Variant> Values;
        TUpdateStatus Status = usUnmodified;
        // Values before the first logged change of a modified record.
        std::shared_ptr<std::vector<Variant>> Original;
        // Order of the first logged change, so that a delta lists changes as they happened.
        uint64_t ChangeSeq = 0;
    };

    // Hooks for the client dataset's change log; the plain dataset logs nothing.
    virtual bool LoggingChanges() const { return false; }
    virtual void RecordDeleted(TRecord&& /*aRecord*/) {}

    const TRecord* CurrentRecord() const;
    TRecord* CurrentRecord();
    void CheckActive() const;
    void CheckBrowseMode();
    std::vector<Integer> ResolveFields(const UnicodeString& aNames) const;
    uint64_t NextChangeSeq() noexcept { return ++FChangeSeq; }

    std::vector<TFieldDef> FFieldDefs;
    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<TRecord> FRecords;
    std::vector<Variant> FEditBuffer;
    TDataSetState FState = dsInactive;
    Integer FCurrent = -1;
    Integer FInsertAt = -1;
    bool FEof = true;
    bool FBof = true;
    uint64_t FChangeSeq = 0;

private:
    friend class TField;
    Variant GetFieldValue(Integer aIndex) const;
    void SetFieldValue(Integer aIndex, Variant aValue);
    void StartInsert(Integer aPosition);
};

// A dataset with its own change log. While LogChanges is on, appended records are inserted,
// edited records modified (their first state kept) and deleted records remembered for the
// delta. An inserted record that is edited stays inserted; one that is deleted vanishes.
class TClientDataSet : public TDataSet {
public:
    // Opens the dataset empty with its field definitions.
    void CreateDataSet();

    bool LogChanges() const noexcept { return FLogChanges; }
    void SetLogChanges(bool aValue) noexcept { FLogChanges = aValue; }
    // Records with a logged change (deleted ones included).
    Integer ChangeCount() const;
    // Accepts every change: all records unmodified, deleted ones forgotten.
    void MergeChangeLog();
    // Undoes every change: inserted records removed, modified ones restored, deleted ones back.
    void CancelUpdates();

    // Fills aDelta (opened afresh with this dataset's fields) with the change log in the order of
    // the changes: a modified record as its original (usUnmodified) followed by the changed
    // fields (usModified, unchanged fields unassigned); inserted records (usInserted); deleted
    // records with their original values (usDeleted).
    void GetDelta(TClientDataSet& aDelta) const;

    // Names of the fields FindKey searches, separated by ';'.
    const UnicodeString& IndexFieldNames() const noexcept { return FIndexFieldNames; }
    void SetIndexFieldNames(const UnicodeString& aNames) { FIndexFieldNames = aNames; }
    // Moves to the first record whose index fields equal the values, in index order; fewer values
    // than index fields compare the leading fields only. Raises when no index fields are set.
    bool FindKey(const std::vector<Variant>& aValues);

    TUpdateStatus UpdateStatus() const override;

    // Appends a record with a given update status and values, for building change logs.
    void AppendDeltaRecord(TUpdateStatus aStatus, std::vector<Variant> aValues);

protected:
    bool LoggingChanges() const override { return FLogChanges; }
    void RecordDeleted(TRecord&& aRecord) override;

private:
    bool FLogChanges = true;
    std::vector<TRecord> FDeleted;
    UnicodeString FIndexFieldNames;
};

} // namespace kx
