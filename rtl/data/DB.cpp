/*
 * Keeps records in memory and gives access to them through typed fields, a cursor and a log of
 * changes. A field reads and writes by its index through its dataset, which answers from an edit
 * buffer while editing or inserting and from the current record otherwise. Open builds the fields
 * from their definitions; Edit, Insert or Append then fills the buffer, which Post stores and
 * Cancel drops. Moving the cursor posts a pending edit first. The client dataset uses each
 * record's status, original values and sequence number to count, accept, undo or export changes.
 */
#include "rtl/data/DB.h"

#include "rtl/SysUtils.h"

#include <algorithm>

namespace kx {
namespace {

// Decides which fields hold their value as text. Coerce, the byte conversions and Locate's options
// depend on it, so a type added here changes all of them.
bool IsTextType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// Text types of UTF-16 characters; the other text types hold code-page-1252 characters.
bool IsWideTextType(TFieldType t) {
    return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo;
}

// Coerce turns values for these types into byte arrays. A type that is neither here, nor text, nor
// in its switch is refused there.
bool IsBinaryType(TFieldType t) {
    switch (t) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftOraBlob:
        return true;
    default:
        return false;
    }
}

// Size 0 gives bounds 0..-1, an empty array rather than Null. The copy is skipped then, as
// ArrayBytes may be nullptr for an empty array.
Variant BytesVariant(const Byte* aData, size_t aSize) {
    Variant lValue = Variant::CreateArray(0, static_cast<Integer>(aSize) - 1, varByte);
    if (aSize) std::copy(aData, aData + aSize, lValue.ArrayBytes());
    return lValue;
}

// Null and Empty give no bytes, a byte array its raw bytes, and another array one byte per
// element. A remaining value goes through its text: the number 12 becomes "12" and so the four
// bytes 31 00 32 00.
TBytes VariantBytes(const Variant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) return {};
    if (aValue.IsByteArray()) {
        const Byte* lBytes = aValue.ArrayBytes();
        // The count comes from the bounds, since the low bound need not be 0: 0..2 gives 3, and
        // 0..-1 gives 0.
        const auto lCount = static_cast<size_t>(aValue.ArrayHighBound() - aValue.ArrayLowBound() + 1);
        return lCount ? TBytes(lBytes, lBytes + lCount) : TBytes();
    }
    if (aValue.IsArray()) {
        TBytes lOut;
        for (Integer i = aValue.ArrayLowBound(); i <= aValue.ArrayHighBound(); ++i)
            lOut.push_back(static_cast<Byte>(aValue.GetElement(i).AsInteger()));
        return lOut;
    }
    // Text gives its UTF-16LE bytes.
    const UnicodeString lText = aValue.AsString();
    TBytes lOut;
    lOut.reserve(lText.size() * 2);
    for (char16_t c : lText) {
        // Low byte first, the order in which BytesToText puts the characters together again.
        lOut.push_back(static_cast<Byte>(c & 0xFF));
        lOut.push_back(static_cast<Byte>(c >> 8));
    }
    return lOut;
}

// Bytes as code-page-1252 characters, one each.
UnicodeString Cp1252Text(const TBytes& aBytes) {
    return Cp1252ToText(std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

bool SameAscii(std::u16string_view a, std::u16string_view b) {
    return CompareText(a, b) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TField

Variant TField::Coerce(const Variant& aValue) const {
    // Brings a value into the one form the field's type is stored in, so that stored values and
    // search keys can be compared directly. Empty becomes Null here, so no result of this method
    // is Empty. A value that does not convert raises from the variant's own conversion.
    if (aValue.IsNull() || aValue.IsEmpty()) return Variant::Null();
    const TFieldType t = DataType();
    if (IsTextType(t)) {
        // A variant refuses to turn an array into text, so the bytes are read here as characters
        // in the field's own encoding.
        if (aValue.IsByteArray()) return Variant(BytesToText(VariantBytes(aValue)));
        return Variant(aValue.AsString());
    }
    switch (t) {
    // These types share one stored form, a 32-bit integer. A fraction is rounded half to even, so
    // 2.5 is kept as 2, and a value beyond 32 bits raises an overflow error.
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return Variant(aValue.AsInteger());
    case ftLargeint:
        return Variant(static_cast<long long>(aValue.AsInt64()));
    case ftBoolean:
        return Variant(aValue.AsBoolean());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return Variant(aValue.AsDouble());
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Variant::FromDateTime(aValue.AsDateTime());
    default:
        break;
    }
    if (IsBinaryType(t)) {
        // Any value but an array is text, which a binary field holds as its 1252 bytes, the form
        // AsString reads them back in.
        const TBytes lBytes =
            aValue.IsArray() ? VariantBytes(aValue) : TextToCp1252Bytes(aValue.AsString(), u"take the text");
        return BytesVariant(lBytes.data(), lBytes.size());
    }
    // Reached for types outside all the groups above. Null has already returned at the top, so
    // even such a field can take Null.
    throw EDatabaseError(
        Format(u"Field '%s' of type %s cannot take a value", {FieldName(), FieldTypeName(t)}));
}

Variant TField::Value() const {
    return FDataSet.GetFieldValue(FIndex);
}
void TField::SetValue(const Variant& aValue) {
    // Coerce runs before the dataset checks its state, so a value that does not convert raises its
    // conversion error even when the dataset is not being edited.
    FDataSet.SetFieldValue(FIndex, Coerce(aValue));
}
bool TField::IsNull() const {
    const Variant v = Value();
    return v.IsNull() || v.IsEmpty();
}
void TField::Clear() {
    FDataSet.SetFieldValue(FIndex, Variant::Null());
}

// Null has to be caught first, because the variant's own conversion raises on it. This getter and
// the numeric, date and boolean ones below turn it into 0 or false; callers who must tell Null
// from 0 ask IsNull.
Integer TField::AsInteger() const {
    const Variant v = Value();
    return (v.IsNull() || v.IsEmpty()) ? 0 : v.AsInteger();
}
void TField::SetAsInteger(Integer aValue) {
    SetValue(Variant(aValue));
}
Int64 TField::AsLargeInt() const {
    const Variant v = Value();
    return (v.IsNull() || v.IsEmpty()) ? 0 : v.AsInt64();
}
void TField::SetAsLargeInt(Int64 aValue) {
    SetValue(Variant(static_cast<long long>(aValue)));
}
double TField::AsFloat() const {
    const Variant v = Value();
    return (v.IsNull() || v.IsEmpty()) ? 0.0 : v.AsDouble();
}
void TField::SetAsFloat(double aValue) {
    SetValue(Variant(aValue));
}
TDateTime TField::AsDateTime() const {
    const Variant v = Value();
    return (v.IsNull() || v.IsEmpty()) ? 0.0 : v.AsDateTime();
}
void TField::SetAsDateTime(TDateTime aValue) {
    SetValue(Variant::FromDateTime(aValue));
}
bool TField::AsBoolean() const {
    const Variant v = Value();
    return (v.IsNull() || v.IsEmpty()) ? false : v.AsBoolean();
}
void TField::SetAsBoolean(bool aValue) {
    SetValue(Variant(aValue));
}

// A byte array is decoded one character per byte, since the variant's own text conversion raises
// for arrays. This reverses the way Coerce stores a text in a binary field.
UnicodeString TField::AsString() const {
    const Variant v = Value();
    if (v.IsNull() || v.IsEmpty()) return {};
    if (v.IsByteArray()) return Cp1252Text(VariantBytes(v));
    return v.AsString();
}
void TField::SetAsString(const UnicodeString& aValue) {
    SetValue(Variant(aValue));
}

// A text field's bytes are its characters in the field's own form, code page 1252 or UTF-16LE,
// which SetAsBytes reads back, so that bytes written come back as they went in.
TBytes TField::AsBytes() const {
    const Variant v = Value();
    const TFieldType t = DataType();
    // Only the text of a narrow field needs encoding in code page 1252. The rest goes to
    // VariantBytes, which writes a wide field's text as UTF-16LE and gives a byte array as it is.
    if (!IsTextType(t) || IsWideTextType(t) || v.IsNull() || v.IsEmpty() || v.IsByteArray())
        return VariantBytes(v);
    return TextToCp1252Bytes(v.AsString(), u"give its text");
}

// The one writing of a text as code-page-1252 bytes, for a narrow text field giving its bytes
// and a binary field taking a text; aDoing says which in the refusal of a character without a
// byte.
TBytes TField::TextToCp1252Bytes(const UnicodeString& aText, const char16_t* aDoing) const {
    TBytes lBytes(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        // A negative result marks a character without a byte. The whole text is then refused
        // rather than a substitute written. The reported position counts from 1 in UTF-16 units,
        // so a bad first character is at position 1.
        const int b = Cp1252Byte(aText[i]);
        if (b < 0)
            throw EDatabaseError(
                Format(u"Field '%s' of type %s cannot %s as bytes: it holds %s at position %d, "
                       u"a character that code page 1252 cannot hold",
                       {FieldName(), FieldTypeName(DataType()), UnicodeString(aDoing),
                        CodePointName(aText, i), static_cast<Int64>(i + 1)}));
        lBytes[i] = static_cast<Byte>(b);
    }
    return lBytes;
}
// A text field stores the decoded characters, other fields the bytes themselves as an array. No
// bytes at all give an empty text or an empty array, not Null; Clear is the way to Null.
void TField::SetAsBytes(const TBytes& aValue) {
    if (IsTextType(DataType()))
        SetValue(Variant(BytesToText(aValue)));
    else
        FDataSet.SetFieldValue(FIndex, BytesVariant(aValue.data(), aValue.size()));
}

// The one reading of bytes as a text field's characters, whether they come through SetAsBytes
// or as a byte-array value.
UnicodeString TField::BytesToText(const TBytes& aBytes) const {
    const TFieldType t = DataType();
    if (!IsWideTextType(t)) return Cp1252Text(aBytes);
    // An odd count would leave half a character at the end, so 3 bytes are refused before anything
    // is converted. Narrow fields have returned already and take a count of either kind.
    if (aBytes.size() % 2 != 0)
        throw EDatabaseError(Format(u"Field '%s' of type %s cannot take %d bytes: its characters are "
                                    u"UTF-16, two bytes each",
                                    {FieldName(), FieldTypeName(t), static_cast<Int64>(aBytes.size())}));
    UnicodeString lText(aBytes.size() / 2, u'\0');
    for (size_t i = 0; i < lText.size(); ++i)
        lText[i] = static_cast<char16_t>(aBytes[2 * i] | (aBytes[2 * i + 1] << 8));
    return lText;
}

// While the dataset is being edited this is the pending value, since Value reads the edit buffer.
Variant TField::NewValue() const {
    return Value();
}

// Reads the record, not the edit buffer, so during an edit it gives the value from before that
// edit. After a logged change was posted, it gives the value from before the first such change,
// which Original keeps.
Variant TField::OldValue() const {
    const TDataSet::TRecord* lRecord = FDataSet.CurrentRecord();
    if (!lRecord) return Variant::Null();
    if (lRecord->Original) return (*lRecord->Original)[static_cast<size_t>(FIndex)];
    return lRecord->Values[static_cast<size_t>(FIndex)];
}

// ---------------------------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

// Refused on an open dataset: Open makes one field per definition, and records and the edit buffer
// hold one value per field, so a later definition would have neither.
void TDataSet::AddFieldDef(const UnicodeString& aName, TFieldType aType, Integer aSize) {
    if (Active()) throw EDatabaseError(U("Cannot perform this operation on an open dataset"));
    FFieldDefs.push_back({aName, aType, aSize});
}

// An open dataset is left as it is, with its cursor unmoved. The state has to be set before First,
// which raises on a closed dataset.
void TDataSet::Open() {
    if (Active()) return;
    FFields.clear();
    for (size_t i = 0; i < FFieldDefs.size(); ++i)
        FFields.emplace_back(new TField(*this, FFieldDefs[i], static_cast<Integer>(i)));
    FState = dsBrowse;
    First();
}

// Drops a pending edit without posting it and discards the fields, so pointers and references from
// FindField, Fields or FieldByName must not be used afterwards. The field definitions stay, so
// Open can build the fields again.
void TDataSet::Close() {
    FState = dsInactive;
    FRecords.clear();
    FEditBuffer.clear();
    FFields.clear();
    FCurrent = -1;
    FEof = FBof = true;
}

void TDataSet::CheckActive() const {
    if (!Active()) throw EDatabaseError(U("Cannot perform this operation on a closed dataset"));
}

TField& TDataSet::Fields(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= FieldCount())
        throw EListError(Format(u"List index out of bounds (%d)", {aIndex}));
    return *FFields[static_cast<size_t>(aIndex)];
}

// Gives the first match in definition order, and nullptr when there is none, as on a closed
// dataset, which has no fields. FieldByName raises instead.
TField* TDataSet::FindField(const UnicodeString& aName) const {
    for (const auto& lField : FFields)
        if (SameAscii(lField->FieldName(), aName)) return lField.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const UnicodeString& aName) const {
    if (TField* lField = FindField(aName)) return *lField;
    throw EDatabaseError(Format(u"Field '%s' not found", {aName}));
}

// nullptr when the cursor stands on no record, which FCurrent = -1 marks. The pointer leads into
// the record vector, so adding or removing a record can invalidate it.
const TDataSet::TRecord* TDataSet::CurrentRecord() const {
    if (FCurrent < 0 || FCurrent >= RecordCount()) return nullptr;
    return &FRecords[static_cast<size_t>(FCurrent)];
}

TDataSet::TRecord* TDataSet::CurrentRecord() {
    if (FCurrent < 0 || FCurrent >= RecordCount()) return nullptr;
    return &FRecords[static_cast<size_t>(FCurrent)];
}

// Reading the buffer during an edit lets callers see values they have set but not posted. Without
// a current record the value is Null, so the typed getters give 0, false or the empty text.
Variant TDataSet::GetFieldValue(Integer aIndex) const {
    if (FState == dsEdit || FState == dsInsert) return FEditBuffer[static_cast<size_t>(aIndex)];
    const TRecord* lRecord = CurrentRecord();
    return lRecord ? lRecord->Values[static_cast<size_t>(aIndex)] : Variant::Null();
}

void TDataSet::SetFieldValue(Integer aIndex, Variant aValue) {
    if (FState != dsEdit && FState != dsInsert) throw EDatabaseError(U("Dataset not in edit or insert mode"));
    FEditBuffer[static_cast<size_t>(aIndex)] = std::move(aValue);
}

// Makes a pending edit permanent before the cursor moves. Callers run it before working with
// FCurrent or the record count, since posting an insert changes both.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) Post();
}

// FBof is set even when there are records, while FEof is set only when there are none, so a loop
// that runs until the end skips an empty dataset.
void TDataSet::First() {
    CheckBrowseMode();
    FCurrent = FRecords.empty() ? -1 : 0;
    FBof = true;
    FEof = FRecords.empty();
}

void TDataSet::Last() {
    CheckBrowseMode();
    // On an empty dataset this gives -1, the same mark for no record that First uses.
    FCurrent = RecordCount() - 1;
    FEof = true;
    FBof = FRecords.empty();
}

// FEof is set by the step that finds no further record, not by arriving at the last one. With
// three records the cursor goes 0, 1, 2; the next call leaves it at 2 and sets FEof, so a loop
// until the end sees the last record too.
void TDataSet::Next() {
    CheckBrowseMode();
    if (FCurrent + 1 < RecordCount()) {
        ++FCurrent;
        FBof = false;
        FEof = false;
    } else {
        FEof = true;
    }
}

// Mirrors Next: at the first record the cursor stays and only FBof is set.
void TDataSet::Prior() {
    CheckBrowseMode();
    if (FCurrent > 0) {
        --FCurrent;
        FBof = false;
        FEof = false;
    } else {
        FBof = true;
    }
}

// Counts from 1, so 0 is free to mean that there is no current record.
Integer TDataSet::RecNo() const noexcept {
    return CurrentRecord() ? FCurrent + 1 : 0;
}

void TDataSet::SetRecNo(Integer aRecNo) {
    CheckBrowseMode();
    if (aRecNo < 1 || aRecNo > RecordCount()) throw EDatabaseError(Format(u"Record %d not found", {aRecNo}));
    FCurrent = aRecNo - 1;
    FBof = FEof = false;
}

// Starts with one Null per field. The new record is not yet in the list and the cursor stays on
// its record, so Cancel only has to drop the buffer.
void TDataSet::StartInsert(Integer aPosition) {
    CheckBrowseMode();
    FEditBuffer.assign(FFields.size(), Variant::Null());
    FInsertAt = aPosition;
    FState = dsInsert;
}

void TDataSet::Append() {
    StartInsert(RecordCount());
}

void TDataSet::Insert() {
    StartInsert(CurrentRecord() ? FCurrent : RecordCount());
}

void TDataSet::Edit() {
    CheckActive();
    // Returning here keeps values already set in the buffer, which a second copy of the record
    // would overwrite.
    if (FState == dsEdit || FState == dsInsert) return;
    const TRecord* lRecord = CurrentRecord();
    if (!lRecord) throw EDatabaseError(U("Cannot perform this operation on an empty dataset"));
    // A copy, so the stored record keeps its old values until Post, and Cancel has nothing to
    // restore.
    FEditBuffer = lRecord->Values;
    FState = dsEdit;
}

// Stores the buffer as a new record or over the current one, and does nothing in browse mode. With
// logging on, it also marks the record and gives it its place in the order of changes.
void TDataSet::Post() {
    CheckActive();
    if (FState == dsInsert) {
        TRecord lRecord;
        lRecord.Values = std::move(FEditBuffer);
        if (LoggingChanges()) {
            lRecord.Status = usInserted;
            lRecord.ChangeSeq = NextChangeSeq();
        }
        // Keeps the position within 0..RecordCount(), the range insert accepts. With three
        // records, 3 places the new one at the end.
        const Integer lAt = std::clamp(FInsertAt, 0, RecordCount());
        FRecords.insert(FRecords.begin() + lAt, std::move(lRecord));
        FCurrent = lAt;
    } else if (FState == dsEdit) {
        TRecord& lRecord = *CurrentRecord();
        // Has to be compared before the buffer is moved into the record. An edit that leaves all
        // values equal is not logged.
        const bool lChanged = lRecord.Values != FEditBuffer;
        // Only the first logged change saves the original. A value changed from 1 to 2 and later
        // to 3 keeps 1 as its original, and a record logged as inserted stays inserted however
        // often it is edited.
        if (lChanged && LoggingChanges() && lRecord.Status == usUnmodified) {
            lRecord.Original = std::make_shared<std::vector<Variant>>(lRecord.Values);
            lRecord.Status = usModified;
            lRecord.ChangeSeq = NextChangeSeq();
        }
        lRecord.Values = std::move(FEditBuffer);
    } else {
        return;
    }
    FEditBuffer.clear();
    FState = dsBrowse;
    FBof = FEof = false;
}

// The cursor was not moved by Edit or StartInsert, so the dataset is back on the record it showed
// before.
void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    FEditBuffer.clear();
    FState = dsBrowse;
}

void TDataSet::Delete() {
    CheckActive();
    // The record being inserted is not in the list yet, so dropping the buffer is the whole
    // deletion. During an edit, by contrast, the buffer is dropped and the stored record goes too.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    TRecord* lRecord = CurrentRecord();
    if (!lRecord) throw EDatabaseError(U("Cannot perform this operation on an empty dataset"));
    // Taken out before the erase, after which lRecord no longer points at this record, because the
    // log still needs its values.
    TRecord lRemoved = std::move(*lRecord);
    FRecords.erase(FRecords.begin() + FCurrent);
    // A record logged as inserted and then deleted leaves no trace: the two changes cancel out.
    if (LoggingChanges() && lRemoved.Status != usInserted) RecordDeleted(std::move(lRemoved));
    // The cursor stays at its position, which now holds the following record. After the last
    // record is deleted it steps back to the new last one, or to -1 when none is left.
    if (FCurrent >= RecordCount()) FCurrent = RecordCount() - 1;
    FEof = FRecords.empty();
    FBof = FRecords.empty();
}

// Turns a list such as "A; B;" into field indexes in the order given. Blanks around names are
// trimmed and empty parts skipped, and a name without a field raises from FieldByName.
std::vector<Integer> TDataSet::ResolveFields(const UnicodeString& aNames) const {
    std::vector<Integer> lIndexes;
    size_t lStart = 0;
    // The start may equal the size, as with an empty list or after a final semicolon; that pass
    // yields an empty part. Afterwards the start is one past the size and the loop ends.
    while (lStart <= aNames.size()) {
        size_t lEnd = aNames.find(u';', lStart);
        if (lEnd == UnicodeString::npos) lEnd = aNames.size();
        const UnicodeString lName = Trim(std::u16string_view(aNames).substr(lStart, lEnd - lStart));
        if (!lName.empty()) lIndexes.push_back(FieldByName(lName).Index());
        lStart = lEnd + 1;
    }
    return lIndexes;
}

// Searches all records from the first, wherever the cursor stands, and moves to the first match.
// Without a match the cursor stays where it was, though a pending edit has been posted by then.
bool TDataSet::Locate(const UnicodeString& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions) {
    CheckBrowseMode();
    const std::vector<Integer> lFields = ResolveFields(aKeyFields);
    if (lFields.empty()) throw EDatabaseError(U("No key fields given to Locate"));
    // Key values are taken once in the form their fields hold, so that the options compare a
    // byte array given for a text field as that field's text.
    std::vector<Variant> lValues;
    const auto lAddValue = [&](const Variant& aValue) {
        // The number of values taken so far picks the key field for the next one. The count of
        // values must therefore be checked before the loop below, or the index would run past
        // lFields.
        lValues.push_back(FFields[static_cast<size_t>(lFields[lValues.size()])]->Coerce(aValue));
    };
    // A byte array is one value, the bytes of a binary field's value (Value gives them so), not
    // a list of key values; for one field only, as several fields need one value each.
    if (lFields.size() == 1 && (!aKeyValues.IsArray() || aKeyValues.IsByteArray())) {
        lAddValue(aKeyValues);
    } else {
        if (!aKeyValues.IsArray() || aKeyValues.ArrayHighBound() - aKeyValues.ArrayLowBound() + 1 !=
                                         static_cast<Integer>(lFields.size()))
            throw EDatabaseError(U("Locate needs one value per key field"));
        for (Integer i = aKeyValues.ArrayLowBound(); i <= aKeyValues.ArrayHighBound(); ++i)
            lAddValue(aKeyValues.GetElement(i));
    }
    for (size_t r = 0; r < FRecords.size(); ++r) {
        bool lMatch = true;
        for (size_t k = 0; k < lFields.size() && lMatch; ++k) {
            const Variant& lStored = FRecords[r].Values[static_cast<size_t>(lFields[k])];
            const Variant& lWanted = lValues[k];
            // A wanted Null matches a stored Null or Empty and nothing else, and a wanted value
            // does not match either of them. Coerce gives no Empty, so lWanted needs no test for
            // it.
            if (lWanted.IsNull() || lStored.IsNull() || lStored.IsEmpty()) {
                lMatch = lWanted.IsNull() && (lStored.IsNull() || lStored.IsEmpty());
            } else if (IsTextType(FFields[static_cast<size_t>(lFields[k])]->DataType()) &&
                       (aOptions & (loCaseInsensitive | loPartialKey))) {
                UnicodeString lHave = lStored.AsString();
                UnicodeString lWant = lWanted.AsString();
                if (aOptions & loCaseInsensitive) {
                    lHave = AnsiUpperCase(lHave);
                    lWant = AnsiUpperCase(lWant);
                }
                // For a partial key the stored text must begin with the wanted one: "ab" finds
                // "abc" but not "a". An empty wanted text finds every text that is not Null.
                lMatch =
                    (aOptions & loPartialKey) ? lHave.compare(0, lWant.size(), lWant) == 0 : lHave == lWant;
            } else {
                // Without options, or for fields that are not text, variant equality decides,
                // which compares byte arrays by their bytes.
                lMatch = lWanted == lStored;
            }
        }
        if (lMatch) {
            FCurrent = static_cast<Integer>(r);
            FBof = FEof = false;
            return true;
        }
    }
    return false;
}

// The base class does not look at the record; TClientDataSet answers from the record's logged
// status.
TUpdateStatus TDataSet::UpdateStatus() const {
    return usUnmodified;
}

// ---------------------------------------------------------------------------------------------
// TClientDataSet

void TClientDataSet::CreateDataSet() {
    Close();
    // Close leaves the deleted records in place, and without this ChangeCount and GetDelta would
    // still report them for the new, empty dataset.
    FDeleted.clear();
    Open();
}

TUpdateStatus TClientDataSet::UpdateStatus() const {
    const TRecord* lRecord = CurrentRecord();
    return lRecord ? lRecord->Status : usUnmodified;
}

// Keeps a deleted record with the values it had before its first logged change, so that undoing
// restores those and the delta shows them.
void TClientDataSet::RecordDeleted(TRecord&& aRecord) {
    if (aRecord.Original) aRecord.Values = *aRecord.Original;
    aRecord.Original.reset();
    aRecord.Status = usDeleted;
    // A record changed earlier keeps that change's number: modified as change 3 and deleted later,
    // it still takes place 3 in the delta. A record without a number gets a new one.
    if (aRecord.ChangeSeq == 0) aRecord.ChangeSeq = NextChangeSeq();
    FDeleted.push_back(std::move(aRecord));
}

// Deleted records live apart from FRecords, so no record is counted twice, and one edited several
// times counts once.
Integer TClientDataSet::ChangeCount() const {
    Integer lCount = static_cast<Integer>(FDeleted.size());
    for (const TRecord& r : FRecords)
        if (r.Status != usUnmodified) ++lCount;
    return lCount;
}

// Accepts the current values as the new starting point. A pending edit is posted first and so
// accepted as well.
void TClientDataSet::MergeChangeLog() {
    CheckBrowseMode();
    for (TRecord& r : FRecords) {
        r.Status = usUnmodified;
        r.Original.reset();
        r.ChangeSeq = 0;
    }
    FDeleted.clear();
}

// Returns to the state before the logged changes: inserted records go, modified ones get their
// original values back and deleted ones return. A pending edit is cancelled, not posted.
void TClientDataSet::CancelUpdates() {
    CheckActive();
    Cancel();
    std::vector<TRecord> lKept;
    for (TRecord& r : FRecords) {
        if (r.Status == usInserted) continue;
        if (r.Original) r.Values = *r.Original;
        r.Original.reset();
        r.Status = usUnmodified;
        r.ChangeSeq = 0;
        lKept.push_back(std::move(r));
    }
    // RecordDeleted has already put the original values back. These records come after the kept
    // ones, because their former positions are not recorded.
    for (TRecord& r : FDeleted) {
        r.Status = usUnmodified;
        r.ChangeSeq = 0;
        lKept.push_back(std::move(r));
    }
    FDeleted.clear();
    FRecords = std::move(lKept);
    // The list may have become shorter than the old cursor position, so the cursor is set anew.
    First();
}

// Fills aDelta with the logged changes in the order they were made. It has to be another dataset
// than this one, since it is closed and emptied first. An edit still pending here is not included.
void TClientDataSet::GetDelta(TClientDataSet& aDelta) const {
    CheckActive();
    aDelta.Close();
    aDelta.FieldDefs() = FFieldDefs;
    aDelta.FDeleted.clear();
    aDelta.Open();
    // Points into both lists instead of copying records, which holds because neither list changes
    // while the delta is built.
    std::vector<const TRecord*> lChanged;
    for (const TRecord& r : FRecords)
        if (r.Status != usUnmodified) lChanged.push_back(&r);
    for (const TRecord& r : FDeleted)
        lChanged.push_back(&r);
    // Changed and deleted records come from separate lists, so the sequence numbers have to bring
    // them back into one order.
    std::stable_sort(lChanged.begin(), lChanged.end(),
                     [](const TRecord* a, const TRecord* b) { return a->ChangeSeq < b->ChangeSeq; });
    for (const TRecord* r : lChanged) {
        // A modified record becomes two rows, the original one and then one with only the changed
        // values. Original (1, "a") with current (1, "b") gives (1, "a") and (Empty, "b"). Empty
        // thus means untouched, which keeps it apart from a value changed to Null.
        if (r->Status == usModified && r->Original) {
            aDelta.AppendDeltaRecord(usUnmodified, *r->Original);
            std::vector<Variant> lNew(r->Values.size());
            for (size_t i = 0; i < lNew.size(); ++i)
                if (!((*r->Original)[i] == r->Values[i])) lNew[i] = r->Values[i];
            aDelta.AppendDeltaRecord(usModified, std::move(lNew));
        } else {
            aDelta.AppendDeltaRecord(r->Status, r->Values);
        }
    }
    aDelta.First();
}

// Adds to the list directly, without the edit buffer and Post, so the given status stays and Empty
// values are not turned into Null.
void TClientDataSet::AppendDeltaRecord(TUpdateStatus aStatus, std::vector<Variant> aValues) {
    CheckBrowseMode();
    if (aValues.size() != FFields.size())
        throw EDatabaseError(U("Record does not match the dataset's fields"));
    TRecord lRecord;
    lRecord.Values = std::move(aValues);
    lRecord.Status = aStatus;
    lRecord.ChangeSeq = NextChangeSeq();
    FRecords.push_back(std::move(lRecord));
    FCurrent = RecordCount() - 1;
    FBof = FEof = false;
}

// Searches the records in order for the index fields' values and leaves the cursor in place when
// none match. Fewer values than index fields compare only the leading ones: with an index on
// "A;B", one value is compared with A alone.
bool TClientDataSet::FindKey(const std::vector<Variant>& aValues) {
    CheckBrowseMode();
    const std::vector<Integer> lFields = ResolveFields(FIndexFieldNames);
    if (lFields.empty()) throw EDatabaseError(U("No index currently active"));
    if (aValues.empty() || aValues.size() > lFields.size())
        throw EDatabaseError(U("FindKey needs one value per index field"));
    std::vector<Variant> lWanted;
    // Brought into the stored form first, so that a key given in another type, such as a byte
    // array for a text field, is compared as the field holds it.
    for (size_t k = 0; k < aValues.size(); ++k)
        lWanted.push_back(FFields[static_cast<size_t>(lFields[k])]->Coerce(aValues[k]));
    for (size_t r = 0; r < FRecords.size(); ++r) {
        bool lMatch = true;
        for (size_t k = 0; k < lWanted.size() && lMatch; ++k)
            lMatch = FRecords[r].Values[static_cast<size_t>(lFields[k])] == lWanted[k];
        if (lMatch) {
            FCurrent = static_cast<Integer>(r);
            FBof = FEof = false;
            return true;
        }
    }
    return false;
}

} // namespace kx
