/*
 * Implements a table key's texts, assignment, comparison and streaming by walking the key segments
 * listed in the table's descriptor. For each segment the column kind picks the type that the
 * untyped address from SegmentPtr is cast to: Integer, UnicodeString or TDateTime. The field a
 * derived class gives must have exactly that type, or the casts read and write the wrong kind of
 * object. Key text, stream layout and comparison all follow the same segment order, so reordering
 * a table's key segments changes all three. Segments of other kinds are not copied, stored,
 * compared or streamed.
 */
#include "tables/core/KeyEngine.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UDateTimeFunctions.h"
#include "framework/UFunctions.h"
#include "framework/collections/FieldValueCollection.h"
#include "rtl/SysUtils.h"
#include "tables/core/RowEngine.h"

namespace kx {

UnicodeString KeySegmentText(TkxColumnKind aKind, const void* aValue) {
    switch (aKind) {
    case TkxColumnKind::Integer:
        return IntToStr(*static_cast<const Integer*>(aValue));
    case TkxColumnKind::Text:
        return *static_cast<const UnicodeString*>(aValue);
    case TkxColumnKind::DateTime:
        return DateTimeToDbText(*static_cast<const TDateTime*>(aValue));
    // Other kinds give an empty text, which still takes its place among the parts that
    // GetKeyValueAsString joins.
    default:
        return UnicodeString();
    }
}

namespace {

// Gives a segment with a type of its own rather than as text; date-times go through FromDateTime
// so that the Variant reports varDate.
Variant SegmentVariant(TkxColumnKind aKind, const void* aValue) {
    switch (aKind) {
    case TkxColumnKind::Integer:
        return Variant(*static_cast<const Integer*>(aValue));
    case TkxColumnKind::Text:
        return Variant(*static_cast<const UnicodeString*>(aValue));
    case TkxColumnKind::DateTime:
        return Variant::FromDateTime(*static_cast<const TDateTime*>(aValue));
    default:
        return Variant();
    }
}

// Both addresses must hold live objects of the kind's type: the text case assigns to an existing
// UnicodeString and does not construct one.
void CopySegment(TkxColumnKind aKind, void* aTarget, const void* aSource) {
    switch (aKind) {
    case TkxColumnKind::Integer:
        *static_cast<Integer*>(aTarget) = *static_cast<const Integer*>(aSource);
        break;
    case TkxColumnKind::Text:
        *static_cast<UnicodeString*>(aTarget) = *static_cast<const UnicodeString*>(aSource);
        break;
    case TkxColumnKind::DateTime:
        *static_cast<TDateTime*>(aTarget) = *static_cast<const TDateTime*>(aSource);
        break;
    default:
        break;
    }
}

} // namespace

// Tables are told apart by the descriptor's address, not its content. A null key raises too,
// because dynamic_cast then gives null.
const TkxTableKey& TkxTableKey::SameTableKey(TPrimaryKey_* aKey) const {
    const auto* lKey = dynamic_cast<const TkxTableKey*>(aKey);
    if (!lKey || &lKey->Table() != &Table()) RaiseInvalidCast();
    return *lKey;
}

// Guards the public segment accessors, since SegmentPtr itself checks nothing. The text names
// class and operation, as in "TkxPrimaryKey_ADAGENCYDEAL_.GetSegmentNames : Index out of range".
void TkxTableKey::CheckIndex(Integer aIndex, const char16_t* aOperation) const {
    if (aIndex < 0 || aIndex >= Table().KeySegmentCount)
        throw Exception(ClassName() + u"." + aOperation + u" : Index out of range");
}

UnicodeString TkxTableKey::GetKeyValueAsString() const {
    const TkxTableDescriptor& t = Table();
    std::vector<UnicodeString> lParts;
    lParts.reserve(t.KeySegmentCount);
    for (int s = 0; s < t.KeySegmentCount; ++s)
        lParts.push_back(KeySegmentText(KeyColumn(t, s).Kind, SegmentPtr(s)));
    // Segments 2 and 3 give "2;3"; a single segment 5 gives just "5".
    return StringsToDelimitedText(lParts);
}

Integer TkxTableKey::GetClassID() const {
    return Table().ClassID;
}

bool TkxTableKey::GetIsMaintenanceTable() const {
    return Table().IncludeIntoDataLib && Table().SynchronizationType == 1;
}

// Assign(Integer) relies on this answer alone before it casts segment 0 to Integer.
bool TkxTableKey::GetIsSingleSegInt() const {
    const TkxTableDescriptor& t = Table();
    return t.KeySegmentCount == 1 && KeyColumn(t, 0).Kind == TkxColumnKind::Integer;
}

Integer TkxTableKey::GetSegmentCount() const {
    return Table().KeySegmentCount;
}

UnicodeString TkxTableKey::GetSegmentNames(Integer Index) const {
    CheckIndex(Index, u"GetSegmentNames");
    return UnicodeString(KeyColumn(Table(), Index).Name);
}

TFieldType TkxTableKey::GetSegmentTypes(Integer Index) const {
    CheckIndex(Index, u"GetSegmentTypes");
    // The column's declared field type is reported, not its kind, so a smallint column gives
    // ftSmallint. The plain cast needs the descriptor's numbers to match those of TFieldType.
    return static_cast<TFieldType>(KeyColumn(Table(), Index).FieldType);
}

Variant TkxTableKey::GetSegmentValues(Integer Index) const {
    CheckIndex(Index, u"GetSegmentValues");
    return SegmentVariant(KeyColumn(Table(), Index).Kind, SegmentPtr(Index));
}

UnicodeString TkxTableKey::GetTableName() const {
    return UnicodeString(Table().Name);
}

// The column's kind decides the conversion, not the type the Variant arrives with: the text "31"
// stored in an integer segment becomes 31. The index is not checked here, so callers check it or
// loop below the segment count. When a conversion raises, this segment keeps its value, while
// segments stored earlier in the same Assign keep their new ones.
void TkxTableKey::StoreSegment(Integer aIndex, const Variant& aValue) {
    void* p = SegmentPtr(aIndex);
    switch (KeyColumn(Table(), aIndex).Kind) {
    case TkxColumnKind::Integer:
        *static_cast<Integer*>(p) = aValue.AsInteger();
        break;
    case TkxColumnKind::Text:
        *static_cast<UnicodeString*>(p) = aValue.AsString();
        break;
    case TkxColumnKind::DateTime:
        *static_cast<TDateTime*>(p) = aValue.AsDouble();
        break;
    default:
        break;
    }
}

void TkxTableKey::SetSegmentValues(Integer Index, const Variant& Value) {
    CheckIndex(Index, u"SetSegmentValues");
    StoreSegment(Index, Value);
}

void TkxTableKey::Assign(Integer aKeyValue) {
    if (!GetIsSingleSegInt()) {
        TPrimaryKey_::Assign(aKeyValue);
        return;
    }
    *static_cast<Integer*>(SegmentPtr(0)) = aKeyValue;
}

void TkxTableKey::Assign(TVarRecList aKeyValues) {
    const Integer lCount = Table().KeySegmentCount;
    if (static_cast<Integer>(aKeyValues.size()) < lCount)
        throw Exception(Format(u"%s.Assign: %d values given for a key of %d segments",
                               {ClassName(), static_cast<Integer>(aKeyValues.size()), lCount}));
    // With two segments and the values 7, 8 and 9 the loop stores 7 and 8 and never reaches 9.
    for (Integer s = 0; s < lCount; ++s)
        StoreSegment(s, VarRecToVariant(aKeyValues[static_cast<size_t>(s)]));
}

void TkxTableKey::Assign(TkxCollectionItem_* aItem) {
    const auto* lRow = dynamic_cast<const TkxTableRow*>(aItem);
    // This must come before the copy: the offsets below are those of this key's table and fit only
    // a record laid out by the same descriptor.
    if (!lRow || &lRow->Table() != &Table()) RaiseInvalidCast();
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const TkxColumnDescriptor& c = KeyColumn(t, s);
        CopySegment(c.Kind, SegmentPtr(s), static_cast<const char*>(lRow->RecordData()) + c.Offset);
    }
}

void TkxTableKey::Assign(TFieldValueCollection* aKeyValues) {
    if (!aKeyValues) throw EInvalidPointer(ClassName() + u".Assign: no field values given");
    const Integer lCount = Table().KeySegmentCount;
    // A single segment is taken from the collection's single ID value. Longer keys are filled by
    // position without looking at field names, so the items must stand in key segment order.
    if (lCount == 1) {
        StoreSegment(0, aKeyValues->SingleSegIDValue());
        return;
    }
    for (Integer s = 0; s < lCount; ++s)
        StoreSegment(s, aKeyValues->GetItem(s)->Value());
}

void TkxTableKey::Assign(TPrimaryKey_* aPrimaryKey) {
    const TkxTableKey& lSource = SameTableKey(aPrimaryKey);
    if (&lSource == this) return;
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s)
        CopySegment(KeyColumn(t, s).Kind, SegmentPtr(s), lSource.SegmentPtr(s));
}

// The first segment that differs decides and later ones are not looked at: (1, 9) comes before (2,
// 0), while (2, 0) against (2, 3) is settled by the second segment.
Integer TkxTableKey::Compare(TPrimaryKey_* aKey) const {
    const TkxTableKey& lOther = SameTableKey(aKey);
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const void* a = SegmentPtr(s);
        const void* b = lOther.SegmentPtr(s);
        switch (KeyColumn(t, s).Kind) {
        case TkxColumnKind::Integer: {
            const Integer x = *static_cast<const Integer*>(a), y = *static_cast<const Integer*>(b);
            // Compared rather than subtracted, since the difference of two far-apart integers can
            // overflow.
            if (x != y) return x > y ? 1 : -1;
            break;
        }
        case TkxColumnKind::DateTime: {
            const TDateTime x = *static_cast<const TDateTime*>(a), y = *static_cast<const TDateTime*>(b);
            if (x > y) return 1;
            if (x < y) return -1;
            break;
        }
        case TkxColumnKind::Text: {
            const Integer lResult = CompareStrOrdinal(*static_cast<const UnicodeString*>(a),
                                                      *static_cast<const UnicodeString*>(b));
            // This may be any non-zero number, such as -2 for "AB" against "ABCD", so callers must
            // test the sign and not for 1 or -1.
            if (lResult != 0) return lResult;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// Reads the segments in the order SaveToStream wrote them. The key's bytes carry no table or
// segment count, so the reading key must belong to the table that was saved. Fields are
// overwritten one by one as they are read.
void TkxTableKey::LoadFromStream(TStream* aStream) {
    if (!aStream) throw EInvalidPointer(ClassName() + u".LoadFromStream: no stream given");
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        void* p = SegmentPtr(s);
        switch (KeyColumn(t, s).Kind) {
        case TkxColumnKind::Integer:
            ReadStreamInteger(*static_cast<Integer*>(p), aStream);
            break;
        case TkxColumnKind::Text:
            ReadStreamString(*static_cast<UnicodeString*>(p), aStream);
            break;
        case TkxColumnKind::DateTime:
            ReadStreamDateTime(*static_cast<TDateTime*>(p), aStream);
            break;
        default:
            break;
        }
    }
}

// Writes the bare segment values one after another: an integer key of 42 is the four bytes 2A 00
// 00 00.
void TkxTableKey::SaveToStream(TStream* aStream) const {
    if (!aStream) throw EInvalidPointer(ClassName() + u".SaveToStream: no stream given");
    const TkxTableDescriptor& t = Table();
    for (int s = 0; s < t.KeySegmentCount; ++s) {
        const void* p = SegmentPtr(s);
        switch (KeyColumn(t, s).Kind) {
        case TkxColumnKind::Integer:
            WriteStreamInteger(*static_cast<const Integer*>(p), aStream);
            break;
        case TkxColumnKind::Text:
            WriteStreamString(*static_cast<const UnicodeString*>(p), aStream);
            break;
        case TkxColumnKind::DateTime:
            WriteStreamDateTime(*static_cast<const TDateTime*>(p), aStream);
            break;
        default:
            break;
        }
    }
}

} // namespace kx
