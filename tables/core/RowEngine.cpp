/*
 * Implements table rows whose columns are described by a table descriptor, so one set of methods
 * serves any table. Each operation walks the descriptor's columns or key segments and picks the
 * member type from the column's kind. Two write paths exist: the column setters compare, cut and
 * raise the modified flag, while Assign and the load methods hand the raw record to helper
 * routines and bypass the setters. Change queries compare the record with that of the original
 * row, and the delta methods carry those differences between rows.
 */
#include "tables/core/RowEngine.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UDateTimeFunctions.h"
#include "framework/UFunctions.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/FieldRefArray.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "rtl/ib/IBComponents.h"
#include "tables/core/KeyEngine.h"
#include "tables/core/RecordNames.h"
#include "tables/core/RecordOperations.h"
#include "tables/core/kxDBCollectionClassesUnit.h"

#include <algorithm>
#include <cstring>

namespace kx {

void RaiseInvalidCast() {
    throw EInvalidCast(u"Invalid class typecast");
}

namespace {

// T must be the type that the column's kind stores, since the member is reached by its offset
// alone. Date-time columns are read both as TDateTime and as double here, so the two have to stay
// interchangeable.
template <class T> T& Member(void* aRecord, const TkxColumnDescriptor& aColumn) {
    return RecordMember<T>(aRecord, aColumn);
}
template <class T> const T& Member(const void* aRecord, const TkxColumnDescriptor& aColumn) {
    return RecordMember<T>(aRecord, aColumn);
}

// The setter's comparison: exact for numbers and texts, length and content for byte arrays.
bool SameValue(const TkxColumnDescriptor& c, const void* a, const void* b) {
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        return Member<Integer>(a, c) == Member<Integer>(b, c);
    case TkxColumnKind::Text:
        return Member<UnicodeString>(a, c) == Member<UnicodeString>(b, c);
    // Exact comparison means that 0.0 equals -0.0, while a NaN differs even from itself and so
    // counts as a change.
    case TkxColumnKind::DateTime:
    case TkxColumnKind::Float:
        return Member<double>(a, c) == Member<double>(b, c);
    case TkxColumnKind::Bytes:
        return SameBytes(Member<TBytes>(a, c), Member<TBytes>(b, c));
    }
    return true;
}

// The record holds no separate null state here: 0, 0.0, an empty text and an empty array are what
// count as empty. IsColumnCleared and IsColumnSet rest on this, so an integer that goes from 5 to
// 0 is a cleared one.
bool IsEmptyValue(const TkxColumnDescriptor& c, const void* r) {
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        return Member<Integer>(r, c) == 0;
    case TkxColumnKind::Text:
        return Member<UnicodeString>(r, c).empty();
    case TkxColumnKind::DateTime:
    case TkxColumnKind::Float:
        return Member<double>(r, c) == 0.0;
    case TkxColumnKind::Bytes:
        return Member<TBytes>(r, c).empty();
    }
    return true;
}

// Date-times keep their date type in the variant instead of becoming plain doubles.
// LocateInDataSet depends on knowing this, as it has to convert them for FindKey.
Variant ValueOf(const TkxColumnDescriptor& c, const void* r) {
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        return Variant(Member<Integer>(r, c));
    case TkxColumnKind::Text:
        return Variant(Member<UnicodeString>(r, c));
    case TkxColumnKind::DateTime:
        return Variant::FromDateTime(Member<TDateTime>(r, c));
    case TkxColumnKind::Float:
        return Variant(Member<double>(r, c));
    case TkxColumnKind::Bytes:
        return BytesToVariant(Member<TBytes>(r, c));
    }
    return Variant();
}

// Matches code unit by code unit, so names that differ only in case are different names.
bool SameName(std::u16string_view aColumn, const UnicodeString& aName) {
    return aColumn == std::u16string_view(aName);
}

// The number of bytes the dataset layer keeps for one value of the field.
size_t FieldDataSize(const TField& aField) {
    switch (aField.DataType()) {
    case ftString:
    case ftFixedChar:
        // The extra byte is for the terminating zero: a field of size 10 takes 11 bytes. A
        // negative size counts as 0.
        return static_cast<size_t>(std::max(aField.Size(), 0)) + 1;
    case ftWideString:
    case ftFixedWideChar:
        // Two bytes for each character and for the terminator: a size of 10 gives (10 + 1) * 2 =
        // 22.
        return (static_cast<size_t>(std::max(aField.Size(), 0)) + 1) * 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
    case ftTimeStamp:
        return 8;
    case ftBCD:
    case ftFMTBcd:
        return 34;
    default:
        // The result can be 0 here, and GetFieldData then accepts a null buffer and copies
        // nothing.
        return static_cast<size_t>(std::max(aField.Size(), 0));
    }
}

// Turns a pointer argument into a reference, or throws an error that names the row's class and the
// operation. The public methods call it before they touch the object, so a null argument fails
// before the record is changed.
template <class T> T& Deref(T* aObject, const TObject* aOwner, const char16_t* aOperation) {
    if (!aObject) throw EInvalidPointer(aOwner->ClassName() + aOperation + u": no object given");
    return *aObject;
}

} // namespace

// Tables are told apart by the address of their descriptor, not by the row's class. Passing this
// check means that both records share one layout, which lets callers read the source with this
// row's offsets. A null row fails the cast and throws as well.
const TkxTableRow& TkxTableRow::SameTableRow(TkxCollectionItem_* aRow) const {
    const auto* lRow = dynamic_cast<const TkxTableRow*>(aRow);
    if (!lRow || &lRow->Table() != &Table()) RaiseInvalidCast();
    return *lRow;
}

// Gives null both when there is no original and when the original belongs to another table.
// Callers take null to mean that there is nothing to compare with, not as an error.
const TkxTableRow* TkxTableRow::OriginalRow() const {
    const auto* lRow = dynamic_cast<const TkxTableRow*>(OriginalObject());
    return lRow && &lRow->Table() == &Table() ? lRow : nullptr;
}

// Without an original the current record stands in for the old one, so the result can always be
// read with this table's offsets.
const void* TkxTableRow::OldRecordPtr() const {
    const TkxTableRow* lOriginal = OriginalRow();
    return lOriginal ? lOriginal->RecordData() : RecordData();
}

// ---- Setters

void TkxTableRow::SetIntegerColumn(int aColumn, Integer aValue) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    Integer& lField = Member<Integer>(RecordPtr(), c);
    // The pattern of all the setters: a tracked column returns early on an equal value, so storing
    // the same value again doesn't mark the row, and an untracked column is stored without
    // touching the flag. The flag is raised before the store, while the record still holds the old
    // value; the member reference is already taken, so SetIsModified must not move the record.
    if (c.Tracked) {
        if (lField == aValue) return;
        SetIsModified(true);
    }
    lField = aValue;
}

void TkxTableRow::SetTextColumn(int aColumn, const UnicodeString& aValue) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    // A length of 0 or less means no limit. With a length of 5, "abcdefg" is cut to "abcde"; if
    // units 5 and 6 formed a surrogate pair, the cut would fall back to 4 units.
    size_t lLength = c.Length > 0 ? static_cast<size_t>(c.Length) : aValue.size();
    // The cut goes before a surrogate pair it would split: half a pair is no character.
    if (lLength > 0 && lLength < aValue.size() && IsHighSurrogate(aValue[lLength - 1]) &&
        IsLowSurrogate(aValue[lLength]))
        --lLength;
    std::u16string_view lCut = std::u16string_view(aValue).substr(0, lLength);
    UnicodeString& lField = Member<UnicodeString>(RecordPtr(), c);
    if (c.Tracked) {
        // The cut text is compared, not the one passed in. With a length of 5 and "abcde" stored,
        // setting "abcdefg" changes nothing and leaves the flag alone.
        if (std::u16string_view(lField) == lCut) return;
        SetIsModified(true);
    }
    lField.assign(lCut);
}

void TkxTableRow::SetDateTimeColumn(int aColumn, TDateTime aValue) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    TDateTime& lField = Member<TDateTime>(RecordPtr(), c);
    if (c.Tracked) {
        if (lField == aValue) return;
        SetIsModified(true);
    }
    lField = aValue;
}

void TkxTableRow::SetFloatColumn(int aColumn, double aValue) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    double& lField = Member<double>(RecordPtr(), c);
    if (c.Tracked) {
        // There is no tolerance: a result that differs in the last bit marks the row as modified,
        // and so does storing a NaN again.
        if (lField == aValue) return;
        SetIsModified(true);
    }
    lField = aValue;
}

void TkxTableRow::SetBytesColumn(int aColumn, const TBytes& aValue) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    TBytes& lField = Member<TBytes>(RecordPtr(), c);
    if (c.Tracked) {
        // Arrays are compared by content, so a different array object with the same bytes is no
        // modification.
        if (SameBytes(lField, aValue)) return;
        SetIsModified(true);
    }
    // The value may be the stored array itself; copy before replacing.
    TBytes lCopy;
    CopyBytes(aValue, lCopy);
    lField = std::move(lCopy);
}

// aSource must be a record of this same table, because its member is read at this table's offset.
// The value then takes the normal setter path, with its comparison, text cut and modified flag.
void TkxTableRow::SetColumnFrom(int aColumn, const void* aSource) {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        SetIntegerColumn(aColumn, Member<Integer>(aSource, c));
        break;
    case TkxColumnKind::Text:
        SetTextColumn(aColumn, Member<UnicodeString>(aSource, c));
        break;
    case TkxColumnKind::DateTime:
        SetDateTimeColumn(aColumn, Member<TDateTime>(aSource, c));
        break;
    case TkxColumnKind::Float:
        SetFloatColumn(aColumn, Member<double>(aSource, c));
        break;
    case TkxColumnKind::Bytes:
        SetBytesColumn(aColumn, Member<TBytes>(aSource, c));
        break;
    }
}

// ---- Change queries

bool TkxTableRow::IsColumnChanged(int aColumn) const {
    const TkxColumnDescriptor& c = RecordColumn(Table(), aColumn);
    // An untracked column never counts as changed, nor does any column of a row that has no usable
    // original.
    const TkxTableRow* lOriginal = c.Tracked ? OriginalRow() : nullptr;
    return lOriginal && !SameValue(c, RecordData(), lOriginal->RecordData());
}

// Changed from a non-empty value to the empty one: 5 in the original and 0 now is cleared, while 0
// in both is not, since nothing changed.
bool TkxTableRow::IsColumnCleared(int aColumn) const {
    return IsColumnChanged(aColumn) && IsEmptyValue(RecordColumn(Table(), aColumn), RecordData());
}

// The mirror of IsColumnCleared: the original was empty and the current value isn't, as with 0
// then and 5 now. A change from 5 to 7 is neither set nor cleared.
bool TkxTableRow::IsColumnSet(int aColumn) const {
    return IsColumnChanged(aColumn) && IsEmptyValue(RecordColumn(Table(), aColumn), OldRecordPtr());
}

// ---- Whole-row operations

void TkxTableRow::AfterConstruction() {
    // A generated record's members start at the values InitRecord gives them (the table's
    // initial values, zero and empty), so a new row clears its flags and key only.
    FRecordFresh = true;
    TkxCollectionItem_::AfterConstruction();
    FRecordFresh = false;
}

void TkxTableRow::ClearData() {
    TkxCollectionItem_::ClearData();
    // Outside construction the record goes back to its initial values through InitRecord. During
    // construction this is skipped, because the members already hold those values.
    if (!FRecordFresh) InitRecord(Table(), RecordPtr());
}

bool TkxTableRow::GetIsVirtual() const {
    return Table().IsVirtual;
}

Integer TkxTableRow::GetClassID() const {
    return Table().ClassID;
}

UnicodeString TkxTableRow::GetDBTableName() const {
    return UnicodeString(Table().Name);
}

UnicodeString TkxTableRow::GetFieldList() const {
    return UnicodeString(Table().FieldList);
}

void TkxTableRow::Assign(TkxCollectionItem_* aSourceItem) {
    const TkxTableRow& lSource = SameTableRow(aSourceItem);
    // Assigning a row to itself leaves it as it is, and AssignRecord never gets the same record as
    // source and target.
    if (&lSource == this) return;
    // Copies the record as a whole instead of going through the setters, so differences raise no
    // modified flag here. Use AssignFieldValues where they should.
    AssignRecord(Table(), RecordPtr(), lSource.RecordData());
}

// Unlike Assign, this sets column by column, so a tracked column that differs marks this row as
// modified.
void TkxTableRow::AssignFieldValues(TkxCollectionItem_* aSource) {
    const TkxTableRow& lSource = SameTableRow(aSource);
    const TkxTableDescriptor& t = Table();
    for (int i = 0; i < t.RecordColumnCount; ++i)
        SetColumnFrom(i, lSource.RecordData());
}

void TkxTableRow::ApplyFieldChanges(TkxCollectionItem_* aSource) {
    const TkxTableRow& lSource = SameTableRow(aSource);
    const TkxTableDescriptor& t = Table();
    // What counts is what the source changed against its own original, not how it differs from
    // this row. If the source went from 5 to 7 and this row holds 9, it becomes 7; columns the
    // source left alone keep this row's values.
    for (int i = 0; i < t.RecordColumnCount; ++i)
        if (lSource.IsColumnChanged(i)) SetColumnFrom(i, lSource.RecordData());
}

void TkxTableRow::ApplyFieldChanges(TClientDataSet* aDeltaDataSet) {
    TClientDataSet& lDelta = Deref(aDeltaDataSet, this, u".ApplyFieldChanges");
    const TkxTableDescriptor& t = Table();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        TField* f = lDelta.FindField(UnicodeString(c.Name));
        // A column that the delta lacks, or whose new value is empty, keeps its current value
        // instead of being reset.
        if (!f || f->NewValue().IsEmpty()) continue;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            SetIntegerColumn(i, f->AsInteger());
            break;
        case TkxColumnKind::Text:
            SetTextColumn(i, f->AsString());
            break;
        case TkxColumnKind::DateTime:
            SetDateTimeColumn(i, f->AsDateTime());
            break;
        case TkxColumnKind::Float:
            SetFloatColumn(i, f->AsFloat());
            break;
        case TkxColumnKind::Bytes: {
            TBytes lBytes;
            ReadFieldBytes(*f, lDelta, lBytes);
            SetBytesColumn(i, lBytes);
            break;
        }
        }
    }
}

bool TkxTableRow::DetectCriticalChange(const TIsChangeImportantFunc& aIsChangeImportantFunc) {
    // The inherited check comes first and can settle the answer even when no function is given.
    if (TkxCollectionItem_::DetectCriticalChange(aIsChangeImportantFunc)) return true;
    if (!aIsChangeImportantFunc) return false;
    const TkxTableDescriptor& t = Table();
    const UnicodeString lTable(t.Name);
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        // Untracked columns are never put to the function, and the scan ends at the first change
        // it calls important, so it may not see the later ones.
        if (c.Tracked && IsColumnChanged(i) && aIsChangeImportantFunc(lTable, UnicodeString(c.Name)))
            return true;
    }
    return false;
}

// Adds up UTF-16 code units for texts and bytes for arrays, so it is a mixed measure: the text
// "abc" and an array of 5 bytes give 8. Numbers and date-times add nothing.
Integer TkxTableRow::GetTotalStringLength() {
    const TkxTableDescriptor& t = Table();
    size_t lTotal = 0;
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        if (c.Kind == TkxColumnKind::Text)
            lTotal += Member<UnicodeString>(RecordData(), c).size();
        else if (c.Kind == TkxColumnKind::Bytes)
            lTotal += Member<TBytes>(RecordData(), c).size();
    }
    return static_cast<Integer>(lTotal);
}

// ---- By name

void TkxTableRow::GetValueByName(const UnicodeString& aFieldName, Variant& Value) {
    const TkxTableDescriptor& t = Table();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        // The first column of the name in record order wins, the same choice that SetValueByName
        // makes through the name index.
        if (SameName(c.Name, aFieldName)) {
            Value = ValueOf(c, RecordData());
            return;
        }
    }
    throw Exception(ClassName() + u".GetValueByName error: field \"" + aFieldName + u"\" not supported");
}

void TkxTableRow::SetValueByName(const UnicodeString& aFieldName, const Variant& Value) {
    // The name is matched in its code-page-1252 form. Column names are ASCII, and 1252 maps
    // exactly the ASCII code units to ASCII bytes (anything without a form becomes '?', which
    // no column name holds), so comparing the UTF-16 name directly gives the same matches. The
    // table's name index gives the first column of the name, as a scan in record order does.
    const TkxTableDescriptor& t = Table();
    const int i = TkxRecordNames::Of(t).Find(aFieldName);
    if (i < 0)
        throw Exception(ClassName() + u".SetValueByName error: field \"" + aFieldName + u"\" not supported");
    // The value is converted to the column's kind first and compared by the setter afterwards, so
    // a variant of another type that converts to the stored value doesn't mark the row.
    switch (RecordColumn(t, i).Kind) {
    case TkxColumnKind::Integer:
        SetIntegerColumn(i, VariantToIntegerOrZero(Value));
        break;
    case TkxColumnKind::Text:
        SetTextColumn(i, VariantToText(Value));
        break;
    case TkxColumnKind::DateTime:
        SetDateTimeColumn(i, VariantToDoubleOrZero(Value));
        break;
    case TkxColumnKind::Float:
        SetFloatColumn(i, VariantToDoubleOrZero(Value));
        break;
    case TkxColumnKind::Bytes:
        SetBytesColumn(i, OLEVariantTokxDataString(Value));
        break;
    }
}

bool TkxTableRow::GetFieldData(TField* aField, void* aBuffer) {
    TField& lField = Deref(aField, this, u".GetFieldData");
    const TkxTableDescriptor& t = Table();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        // A field with no matching column ends in a false result with the buffer untouched, not in
        // an error.
        if (!SameName(c.Name, lField.FieldName())) continue;
        const size_t lSize = FieldDataSize(lField);
        auto* lBuffer = static_cast<Byte*>(aBuffer);
        // Checked only once a column has matched and there are bytes to copy.
        if (lSize > 0 && !lBuffer) throw EInvalidPointer(ClassName() + u".GetFieldData: no buffer given");
        const void* r = RecordData();
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            // The field's size limits the copy: a smallint field takes 2 bytes of the Integer. On
            // a little-endian platform these are the low half, so -3 still reads as -3.
            std::memcpy(lBuffer, &Member<Integer>(r, c), std::min(lSize, sizeof(Integer)));
            break;
        case TkxColumnKind::DateTime:
        case TkxColumnKind::Float:
            std::memcpy(lBuffer, &Member<double>(r, c), std::min(lSize, sizeof(double)));
            break;
        case TkxColumnKind::Text: {
            const AnsiString lText = TextToAnsi(Member<UnicodeString>(r, c));
            if (lSize == 0) break;
            // Clearing first pads a short text: an ftString field of size 5 has 6 bytes, so "abc"
            // is followed by three zeros and "abcdefg" is cut to "abcde" plus one.
            std::memset(lBuffer, 0, lSize);
            // The last byte stays 0: the dataset reads the value back as a terminated text.
            std::memcpy(lBuffer, lText.data(), std::min(lSize - 1, lText.size()));
            break;
        }
        case TkxColumnKind::Bytes: {
            const TBytes& lBytes = Member<TBytes>(r, c);
            if (lSize == 0) break;
            std::memset(lBuffer, 0, lSize);
            // Unlike a text, an array may fill the whole buffer, as no terminator is kept. The
            // empty case is left out because data() may then be null, which memcpy does not allow
            // even for a length of 0.
            if (!lBytes.empty()) std::memcpy(lBuffer, lBytes.data(), std::min(lSize, lBytes.size()));
            break;
        }
        }
        return true;
    }
    return false;
}

// ---- Key text

UnicodeString TkxTableRow::GetKeyValueString() {
    const TkxTableDescriptor& t = Table();
    std::vector<UnicodeString> lParts;
    lParts.reserve(t.KeySegmentCount);
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const TkxColumnDescriptor& c = KeyColumn(t, s);
        // The parts follow the order of the key segments, not of the record, and
        // SetKeyValuesFromString reads them back in that same order. Changing the order on one
        // side breaks the other.
        lParts.push_back(KeySegmentText(c.Kind, static_cast<const char*>(RecordData()) + c.Offset));
    }
    return StringsToDelimitedText(lParts);
}

void TkxTableRow::SetKeyValuesFromString(const UnicodeString& aValueString) {
    const std::vector<UnicodeString> lParts = DelimitedTextToStrings(aValueString);
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const TkxColumnDescriptor& c = KeyColumn(t, s);
        // Missing parts reset their segments instead of keeping old values: if a key of two
        // integers gets the single part "7", it becomes 7 and 0. Surplus parts are ignored.
        const bool lHas = static_cast<size_t>(s) < lParts.size();
        const UnicodeString lPart = lHas ? lParts[static_cast<size_t>(s)] : UnicodeString();
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            // The setters take a position in the record, so the segment number s must not be
            // passed here. Text that is no integer gives 0.
            SetIntegerColumn(c.RecordIndex, lHas ? StrToIntDef(lPart, 0) : 0);
            break;
        case TkxColumnKind::Text:
            SetTextColumn(c.RecordIndex, lPart);
            break;
        case TkxColumnKind::DateTime:
            SetDateTimeColumn(c.RecordIndex, lHas ? DbTextToDateTime(lPart) : 0.0);
            break;
        // Key segments of the other kinds, floats and byte arrays, keep their current value.
        default:
            break;
        }
    }
}

// ---- Cursors and datasets

void TkxTableRow::LoadFromCursor(TIB_Cursor* aCursor) {
    TIB_Cursor& lCursor = Deref(aCursor, this, u".LoadFromCursor");
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lCursor, lArray);
    try {
        // The array of field references is built for this one call and cleared on both the normal
        // and the error path. To read many rows, a caller can fill one array itself and call
        // LoadFromCursorEx for each.
        LoadFromCursorEx(lArray, aCursor);
    } catch (...) {
        ClearFieldRefArray(lArray);
        throw;
    }
    ClearFieldRefArray(lArray);
}

void TkxTableRow::LoadFromCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Cursor* aCursor) {
    // The values go straight into the record without the setters, so loading raises no modified
    // flag here.
    ReadRecordByName(Table(), aFieldRefArray, Deref(aCursor, this, u".LoadFromCursorEx"), RecordPtr());
}

void TkxTableRow::LoadFromCursor_FieldIndex(TIB_Cursor* aCursor) {
    // Needs no array of field references, unlike the loading by name.
    ReadRecordByIndex(Table(), Deref(aCursor, this, u".LoadFromCursor_FieldIndex"), RecordPtr());
}

void TkxTableRow::LoadFromDataSet(TDataSet* aDataSet) {
    TDataSet& lDataSet = Deref(aDataSet, this, u".LoadFromDataSet");
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lDataSet, lArray);
    try {
        // Follows the same steps as LoadFromCursor. If reading fails, the array is cleared and the
        // error passed on, but members already read are not rolled back here.
        ReadRecordFromDataSet(Table(), lArray, lDataSet, RecordPtr());
    } catch (...) {
        ClearFieldRefArray(lArray);
        throw;
    }
    ClearFieldRefArray(lArray);
}

void TkxTableRow::LoadFromDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet) {
    ReadRecordFromDataSet(Table(), aFieldRefArray, Deref(aDataSet, this, u".LoadFromDataSetEx"), RecordPtr());
}

void TkxTableRow::LoadFromDataSet_FieldIndex(TDataSet* aDataSet) {
    ReadRecordFromDataSetByIndex(Table(), Deref(aDataSet, this, u".LoadFromDataSet_FieldIndex"), RecordPtr());
}

void TkxTableRow::SaveToCursor(TIB_Statement* aCursor) {
    TIB_Statement& lCursor = Deref(aCursor, this, u".SaveToCursor");
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lCursor, lArray);
    try {
        // Only the record is read here, so saving leaves the row and its modified flag as they
        // were.
        WriteRecordToCursor(Table(), lArray, RecordData(), lCursor);
    } catch (...) {
        ClearFieldRefArray(lArray);
        throw;
    }
    ClearFieldRefArray(lArray);
}

void TkxTableRow::SaveToCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Statement* aCursor) {
    WriteRecordToCursor(Table(), aFieldRefArray, RecordData(), Deref(aCursor, this, u".SaveToCursorEx"));
}

void TkxTableRow::SaveToDataSet(TDataSet* aDataSet) {
    TDataSet& lDataSet = Deref(aDataSet, this, u".SaveToDataSet");
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lDataSet, lArray);
    try {
        WriteRecordToDataSet(Table(), lArray, RecordData(), lDataSet);
    } catch (...) {
        ClearFieldRefArray(lArray);
        throw;
    }
    ClearFieldRefArray(lArray);
}

void TkxTableRow::SaveToDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet) {
    WriteRecordToDataSet(Table(), aFieldRefArray, RecordData(), Deref(aDataSet, this, u".SaveToDataSetEx"));
}

bool TkxTableRow::LocateInDataSet(TDataSet* aDataSet, bool aUseIndex) {
    TDataSet& lDataSet = Deref(aDataSet, this, u".LocateInDataSet");
    const TkxTableDescriptor& t = Table();
    std::vector<Variant> lValues;
    UnicodeString lNames;
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const TkxColumnDescriptor& c = KeyColumn(t, s);
        // Builds a list such as "A; B" in key segment order. Names and values are collected in the
        // same loop, so they stay paired by position.
        if (s) lNames += u"; ";
        lNames += c.Name;
        lValues.push_back(ValueOf(c, RecordData()));
    }
    if (!aUseIndex) {
        // A key of one column is passed as a plain value; only a key of several columns needs the
        // variant array, whose bounds run from 0 to the count less 1.
        if (lValues.size() == 1) return lDataSet.Locate(lNames, lValues[0]);
        Variant lArray = Variant::CreateArray(0, static_cast<Integer>(lValues.size()) - 1, varVariant);
        for (size_t i = 0; i < lValues.size(); ++i)
            lArray.PutElement(static_cast<Integer>(i), lValues[i]);
        return lDataSet.Locate(lNames, lArray);
    }
    // FindKey belongs to client datasets and matches the values, in order, against the fields of
    // the current index. The caller must therefore have an index active that begins with the key
    // columns in segment order.
    auto* lClient = dynamic_cast<TClientDataSet*>(&lDataSet);
    if (!lClient) throw Exception(u"Unable to use \"FindKey\" with this DataSet class");
    // FindKey takes date-times as floating-point values.
    for (int s = 0; s < t.KeySegmentCount; ++s)
        if (KeyColumn(t, s).Kind == TkxColumnKind::DateTime)
            lValues[static_cast<size_t>(s)] = Variant(lValues[static_cast<size_t>(s)].AsDouble());
    return lClient->FindKey(lValues);
}

// ---- Stream and XML

void TkxTableRow::SaveToStream(TStream* aStream) {
    SaveRowToStream(&Deref(aStream, this, u".SaveToStream"));
}

void TkxTableRow::LoadFromStream(TStream* aStream) {
    LoadRowFromStream(&Deref(aStream, this, u".LoadFromStream"));
}

void TkxTableRow::SaveToXMLNode(const IDOMNode& aNode) {
    SaveRowToXMLNode(aNode);
}

void TkxTableRow::LoadFromXMLNode(const IDOMNode& aNode) {
    LoadRowFromXMLNode(aNode);
}

void TkxTableRow::SaveRecordBodyToStream(TStream* aStream) {
    // Covers the record's members only, whereas SaveToStream goes through the row-level routine.
    SaveRecordToStream(Table(), RecordData(), aStream);
}

void TkxTableRow::LoadRecordBodyFromStream(TStream* aStream) {
    // Fills the record directly, so the setters' comparison and modified flag play no part.
    LoadRecordFromStream(Table(), RecordPtr(), aStream);
}

void TkxTableRow::SaveRecordBodyToXML(const IDOMNode& aNode) {
    SaveRecordToXML(Table(), RecordData(), aNode);
}

void TkxTableRow::LoadRecordBodyFromXML(const IDOMNode& aNode) {
    LoadRecordFromXML(Table(), RecordPtr(), aNode);
}

// ---- Change records

void TkxTableRow::AddChangesToDelta(IDeltaItem* aDeltaItem) {
    IDeltaItem& lDelta = Deref(aDeltaItem, this, u".AddChangesToDelta");
    const TkxTableDescriptor& t = Table();
    const void* r = RecordData();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        // Byte arrays are not carried by a delta, so a row where only such a column changed adds
        // nothing. Without a usable original no column counts as changed, and the delta stays as
        // it was.
        if (c.Kind == TkxColumnKind::Bytes || !IsColumnChanged(i)) continue;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            // Delta ordinals count from 1: record column 0 is written as 1, and
            // ApplyChangesFromDelta takes the 1 off again.
            lDelta.AddInteger(i + 1, Member<Integer>(r, c));
            break;
        case TkxColumnKind::Text:
            lDelta.AddString(i + 1, Member<UnicodeString>(r, c));
            break;
        case TkxColumnKind::DateTime:
            lDelta.AddDateTime(i + 1, Member<TDateTime>(r, c));
            break;
        case TkxColumnKind::Float:
            lDelta.AddFloat(i + 1, Member<double>(r, c));
            break;
        case TkxColumnKind::Bytes:
            break;
        }
    }
}

void TkxTableRow::ApplyChangesFromDelta(IDeltaItem* aDelta) {
    IDeltaItem& lDelta = Deref(aDelta, this, u".ApplyChangesFromDelta");
    // First must succeed before an entry is read, because the loop below tests for a further entry
    // only at its end.
    if (!lDelta.First()) return;
    const TkxTableDescriptor& t = Table();
    do {
        const Integer lOrdinal = lDelta.GetCurrentFieldIndex();
        // In a do-while loop, continue jumps to the condition, so Next still moves on and the loop
        // can't get stuck. With 5 columns, the ordinals 0 and 6 are skipped and 1 to 5 accepted.
        if (lOrdinal < 1 || lOrdinal > t.RecordColumnCount) continue;
        const int i = lOrdinal - 1;
        // The reading call is chosen by this table's column kind, so the delta has to come from a
        // row with the same column order and kinds.
        switch (RecordColumn(t, i).Kind) {
        case TkxColumnKind::Integer:
            SetIntegerColumn(i, lDelta.ReadInteger());
            break;
        case TkxColumnKind::Text:
            SetTextColumn(i, lDelta.ReadString());
            break;
        case TkxColumnKind::DateTime:
            SetDateTimeColumn(i, lDelta.ReadDateTime());
            break;
        case TkxColumnKind::Float:
            SetFloatColumn(i, lDelta.ReadFloat());
            break;
        case TkxColumnKind::Bytes:
            break;
        }
    } while (lDelta.Next());
}

} // namespace kx
