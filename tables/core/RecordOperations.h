// The twelve operations of a table record, written once over the table's descriptor: reading
// from and writing to cursors and datasets, reset, copy, and the binary stream and XML bodies.
// aRecord points at the table's TkxDBRec_<T>_; the typed forms are in UDBRecords.h.
#pragma once

#include "framework/collections/FieldRefArray.h"
#include "framework/collections/XmlRoutines.h"
#include "rtl/Classes.h"
#include "rtl/System.h"
#include "tables/TableDescriptors.h"

namespace kx {

class TIB_Statement;
class TDataSet;

// Every member, read-only ones included, from the column of its name; unbound columns leave
// their members as they are.
void ReadRecordByName(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, TIB_Statement& aCursor,
                      void* aRecord);
// Member i from the column at position i.
void ReadRecordByIndex(const TkxTableDescriptor& aTable, TIB_Statement& aCursor, void* aRecord);
// Every member that is written back: empty-as-NULL members with the null-if-empty flag, as-is
// members without it; read-only members are skipped.
void WriteRecordToCursor(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, const void* aRecord,
                         TIB_Statement& aCursor);
void ReadRecordFromDataSet(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, TDataSet& aDataSet,
                           void* aRecord);
void ReadRecordFromDataSetByIndex(const TkxTableDescriptor& aTable, TDataSet& aDataSet, void* aRecord);
void WriteRecordToDataSet(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, const void* aRecord,
                          TDataSet& aDataSet);
// Integers to their initial value (0 unless the table states another), the rest empty or 0.
void InitRecord(const TkxTableDescriptor& aTable, void* aRecord);
// The record stream body: the members in order, no header and no padding.
void SaveRecordToStream(const TkxTableDescriptor& aTable, const void* aRecord, TStream* aStream);
void LoadRecordFromStream(const TkxTableDescriptor& aTable, void* aRecord, TStream* aStream);
// One child element per member, named as the column. An empty node: nothing is written, and
// reading sets every member to its empty value.
void SaveRecordToXML(const TkxTableDescriptor& aTable, const void* aRecord, const IDOMNode& aNode);
void LoadRecordFromXML(const TkxTableDescriptor& aTable, void* aRecord, const IDOMNode& aNode);
void AssignRecord(const TkxTableDescriptor& aTable, void* aTarget, const void* aSource);

// ---- Value texts of the XML body

// yyyy-mm-ddThh:nn:ss.zzz and the designator of the local zone in force at that time ("Z" or
// +hh:mm / -hh:mm).
UnicodeString DateTimeToXMLText(TDateTime aValue);
// Text of blanks and control characters only reads as 0. Otherwise an XML date-time (no zone
// designator counts as UTC), converted to local time, milliseconds kept; anything else raises
// EConvertError. A text whose designator is the one DateTimeToXMLText gives its wall-clock time
// here keeps that time, also in the hour that summer time skips.
TDateTime XMLTextToDateTime(const UnicodeString& aText);
// Up to 15 significant digits with '.' as the decimal separator, whatever the locale; "NAN",
// "INF" and "-INF" for the values that are no finite numbers.
UnicodeString FloatToXMLText(double aValue);
// '.' or ',' as the decimal separator; "NAN", "INF" and "-INF" as FloatToXMLText writes them; a
// number beyond the range of a double reads as the largest finite one of its sign (the 15
// digits of the largest lie beyond it); text that is no number reads as 0.
double XMLTextToFloat(const UnicodeString& aText);

} // namespace kx
