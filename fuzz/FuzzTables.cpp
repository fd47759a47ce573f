/*
 * Compares table rows and fills them with seed values by walking the table descriptor, so the same
 * code serves every generated table. Comparison reads the record memory directly at each column's
 * offset, while filling goes through the row's column setters. The numbered factories turn a table
 * number known at run time into the matching template instance.
 */
#include "fuzz/FuzzTables.h"

#include "tables/core/UDBCollectionClasses.h"
#include "tables/core/kxMetadataRegistrationUnit.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kx::fuzz {

namespace {

bool SameDouble(double a, double b, bool aExact) {
    // The bit comparison tells 0.0 from -0.0 and one NaN pattern from another; the comparison by
    // value below treats both pairs as equal.
    if (aExact) return std::memcmp(&a, &b, sizeof a) == 0;
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool SameRecord(const TkxTableRow& aRow1, const TkxTableRow& aRow2, bool aExact) {
    const TkxTableDescriptor& t = aRow1.Table();
    // Descriptors are compared by address. The check must come first, because the offsets of one
    // table are used below to read both records.
    if (&t != &aRow2.Table()) return false;
    const char* r1 = static_cast<const char*>(aRow1.RecordData());
    const char* r2 = static_cast<const char*>(aRow2.RecordData());
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        const char* m1 = r1 + c.Offset;
        const char* m2 = r2 + c.Offset;
        bool lSame = true;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            lSame = *reinterpret_cast<const Integer*>(m1) == *reinterpret_cast<const Integer*>(m2);
            break;
        case TkxColumnKind::Text:
            lSame =
                *reinterpret_cast<const UnicodeString*>(m1) == *reinterpret_cast<const UnicodeString*>(m2);
            break;
        case TkxColumnKind::DateTime:
        case TkxColumnKind::Float:
            // Both kinds are held as a double, so aExact governs dates as well as floats.
            lSame = SameDouble(*reinterpret_cast<const double*>(m1), *reinterpret_cast<const double*>(m2),
                               aExact);
            break;
        case TkxColumnKind::Bytes:
            lSame = *reinterpret_cast<const TBytes*>(m1) == *reinterpret_cast<const TBytes*>(m2);
            break;
        }
        if (!lSame) return false;
    }
    return true;
}

} // namespace

bool SameRow(TkxCollectionItem_* aRow1, TkxCollectionItem_* aRow2, bool aExact) {
    auto* lRow1 = dynamic_cast<TkxTableRow*>(aRow1);
    auto* lRow2 = dynamic_cast<TkxTableRow*>(aRow2);
    // A null row, or one that is no TkxTableRow, matches nothing, not even itself.
    if (!lRow1 || !lRow2) return false;
    if (lRow1->UpdateStatusCode() != lRow2->UpdateStatusCode() || !SameRecord(*lRow1, *lRow2, aExact))
        return false;
    TkxCollectionItem_* lCopy1 = aRow1->OriginalObject();
    TkxCollectionItem_* lCopy2 = aRow2->OriginalObject();
    // Two rows without an original copy match; a copy on one side only is a difference.
    if (!lCopy1 || !lCopy2) return !lCopy1 == !lCopy2;
    // The copies are compared by the same rules, status included, and the recursion ends at a row
    // that has no copy.
    return SameRow(lCopy1, lCopy2, aExact);
}

bool SameRows(TkxCollection_* aList1, TkxCollection_* aList2, bool aExact) {
    // Equal counts let the loop index both lists with the same i.
    if (aList1->Count() != aList2->Count()) return false;
    for (Integer i = 0; i < aList1->Count(); ++i)
        if (!SameRow(aList1->Items(i), aList2->Items(i), aExact)) return false;
    return true;
}

namespace {

template <int N> TkxCollectionItem_* NewRowOf() {
    return Create<typename TFuzzTable<N>::Row>();
}
template <int N> TPrimaryKey_* NewKeyOf() {
    return Create<typename TFuzzTable<N>::Key>();
}

} // namespace

TkxCollectionItem_* NewFuzzRow(int aTable) {
    switch (aTable) {
    case 1:
        return NewRowOf<1>();
    case 2:
        return NewRowOf<2>();
    case 3:
        return NewRowOf<3>();
    // Takes table 4 and also any number outside 1 to 4, so a wrong number gives a row of table 4
    // instead of an error.
    default:
        return NewRowOf<4>();
    }
}

TPrimaryKey_* NewFuzzKey(int aTable) {
    switch (aTable) {
    case 1:
        return NewKeyOf<1>();
    case 2:
        return NewKeyOf<2>();
    case 3:
        return NewKeyOf<3>();
    default:
        return NewKeyOf<4>();
    }
}

void StartTableUnits() {
    StartUnits({&RegisterUnits_kxMetadataRegistrationUnit, &RegisterUnits_UDBCollectionClasses});
}

void FillSeedRow(TkxCollectionItem_* aRow, int aVariant) {
    // A cast to a reference: a row of another class raises std::bad_cast instead of giving null.
    auto& lRow = dynamic_cast<TkxTableRow&>(*aRow);
    const TkxTableDescriptor& t = lRow.Table();
    const bool lLog = lRow.LogChanges();
    // Values stored without change tracking: the row stays unchanged.
    lRow.SetLogChanges(false);
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        switch (c.Kind) {
        case TkxColumnKind::Integer: {
            // Variants repeat after four, so 5 fills like 1, and aVariant must not be negative.
            // Variant 1 depends on the column: column 3 gets 10.
            const Integer lValues[] = {0, 7 + i, std::numeric_limits<Integer>::min(), -1};
            lRow.SetIntegerColumn(i, lValues[aVariant % 4]);
            break;
        }
        case TkxColumnKind::Text: {
            const UnicodeString lValues[] = {u"", u"A" + IntToStr(i), u"\u00e9\u20ac<&>\"'\u0416", u" x "};
            UnicodeString lText = lValues[aVariant % 4];
            // Brings variant 2 to exactly the declared length: its 8 code units gain 12 z at
            // length 20 and are cut to the first 5 at length 5. A column with no positive length
            // keeps the text as it is.
            if (aVariant % 4 == 2 && c.Length > 0) lText.resize(static_cast<size_t>(c.Length), u'z');
            lRow.SetTextColumn(i, lText);
            break;
        }
        case TkxColumnKind::DateTime: {
            const double lValues[] = {0.0, 45000.5 + i, -693593.0, 2958465.999988426};
            lRow.SetDateTimeColumn(i, lValues[aVariant % 4]);
            break;
        }
        case TkxColumnKind::Float: {
            // One third needs more than 15 significant digits to come back exactly from text, so
            // it exercises rounding. Variant 1 gives 2.5 in column 2, but 0 in column 0, the same
            // as variant 0.
            const double lValues[] = {0.0, 1.25 * i, -1e300, 1.0 / 3.0};
            lRow.SetFloatColumn(i, lValues[aVariant % 4]);
            break;
        }
        case TkxColumnKind::Bytes: {
            // The samples cover an empty value, a zero byte at the start, bytes above 0x7F, and a
            // length of 300 that does not fit in one byte.
            const TBytes lValues[] = {{}, {1, 2, 3}, {0, 0xFF, 0x80, 0x7F}, TBytes(300, 0xAB)};
            lRow.SetBytesColumn(i, lValues[aVariant % 4]);
            break;
        }
        }
    }
    // Puts back the setting found on entry, so later changes to the row are tracked as the caller
    // had chosen.
    lRow.SetLogChanges(lLog);
}

} // namespace kx::fuzz
