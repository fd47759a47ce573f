// Moving one value between a record member and one column of a database cursor (or statement)
// or one field of a dataset, by column name through a field reference array or by position.
// A name that the array does not bind is skipped in both directions.
#pragma once

#include "framework/collections/FieldRefArray.h"
#include "rtl/System.h"

namespace kx {

class TIB_Column;
class TIB_Statement;
class TDataSet;
class TField;

// Look-up by name: ASCII letters compared without case, the first match wins; Count bounds it.
bool FindFieldRef(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                  TField*& aField);
bool FindColumnRef(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                   TIB_Column*& aColumn);

// Blob columns of a cursor: reading a NULL or empty blob empties the target; writing no bytes
// sets the column to NULL.
void ReadColumnBlob(TIB_Column& aColumn, TIB_Statement& aCursor, TBytes& aValue);
void WriteColumnBlob(const TBytes& aValue, TIB_Column& aColumn, TIB_Statement& aCursor);
void ReadFieldBytes(TField& aField, TDataSet& aDataSet, TBytes& aValue);
void WriteFieldBytes(TField& aField, const TBytes& aValue);

// One column or field already bound, moved as the routines by name and by position move it: for
// callers that look the names up once for many rows.
void ReadColumnInteger(TIB_Column& aColumn, Integer& aValue);
void ReadColumnString(TIB_Column& aColumn, UnicodeString& aValue);
void ReadColumnDateTime(TIB_Column& aColumn, TDateTime& aValue);
void ReadColumnFloat(TIB_Column& aColumn, double& aValue);
void WriteColumnInteger(TIB_Column& aColumn, Integer aValue, bool aNullIfEmpty);
void WriteColumnString(TIB_Column& aColumn, const UnicodeString& aValue, bool aNullIfEmpty);
void WriteColumnDateTime(TIB_Column& aColumn, TDateTime aValue, bool aNullIfEmpty);
void WriteColumnFloat(TIB_Column& aColumn, double aValue, bool aNullIfEmpty);
void ReadFieldInteger(TField& aField, Integer& aValue);
void ReadFieldString(TField& aField, UnicodeString& aValue);
void ReadFieldDateTime(TField& aField, TDateTime& aValue);
void ReadFieldFloat(TField& aField, double& aValue);
void WriteFieldInteger(TField& aField, Integer aValue, bool aNullIfEmpty);
void WriteFieldString(TField& aField, const UnicodeString& aValue, bool aNullIfEmpty);
void WriteFieldDateTime(TField& aField, TDateTime aValue, bool aNullIfEmpty);
void WriteFieldFloat(TField& aField, double aValue, bool aNullIfEmpty);

// Cursor, by name. Text crosses the cursor as code-page-1252 bytes.
void ReadCursorInteger(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                       Integer& aValue);
void ReadCursorString(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                      UnicodeString& aValue);
void ReadCursorDateTime(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                        TDateTime& aValue);
void ReadCursorFloat(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                     double& aValue);
void ReadCursorBytes(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                     TBytes& aValue);
void ReadCursorBlob(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                    TBytes& aValue);

// With aNullIfEmpty, 0, 0.0 (either sign) and the empty text are written as NULL.
void WriteCursorInteger(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                        Integer aValue, bool aNullIfEmpty);
void WriteCursorString(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                       const UnicodeString& aValue, bool aNullIfEmpty);
void WriteCursorDateTime(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                         TDateTime aValue, bool aNullIfEmpty);
void WriteCursorFloat(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                      double aValue, bool aNullIfEmpty);
// The flag is accepted and ignored: no bytes are always NULL.
void WriteCursorBytes(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                      const TBytes& aValue, bool aNullIfEmpty);
void WriteCursorBlob(const TFieldRefArray& aArray, TIB_Statement& aCursor, const UnicodeString& aName,
                     const TBytes& aValue, bool aNullIfEmpty);

// Dataset, by name. Text passes as UTF-16.
void ReadDataSetInteger(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                        Integer& aValue);
void ReadDataSetString(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                       UnicodeString& aValue);
void ReadDataSetDateTime(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                         TDateTime& aValue);
void ReadDataSetFloat(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                      double& aValue);
void ReadDataSetBytes(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                      TBytes& aValue);
void ReadDataSetBlob(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                     TBytes& aValue);

void WriteDataSetInteger(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                         Integer aValue, bool aNullIfEmpty);
void WriteDataSetString(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                        const UnicodeString& aValue, bool aNullIfEmpty);
void WriteDataSetDateTime(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                          TDateTime aValue, bool aNullIfEmpty);
void WriteDataSetFloat(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                       double aValue, bool aNullIfEmpty);
// The field takes the bytes, also none; it is never set to NULL and the flag is not consulted.
void WriteDataSetBytes(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                       const TBytes& aValue, bool aNullIfEmpty);
void WriteDataSetBlob(const TFieldRefArray& aArray, TDataSet& aDataSet, const UnicodeString& aName,
                      const TBytes& aValue, bool aNullIfEmpty);

// By zero-based position, without a name look-up. A position beyond the columns raises the list
// index error.
void ReadCursorIntegerByIndex(TIB_Statement& aCursor, Integer aIndex, Integer& aValue);
void ReadCursorStringByIndex(TIB_Statement& aCursor, Integer aIndex, UnicodeString& aValue);
void ReadCursorDateTimeByIndex(TIB_Statement& aCursor, Integer aIndex, TDateTime& aValue);
void ReadCursorFloatByIndex(TIB_Statement& aCursor, Integer aIndex, double& aValue);
void ReadCursorBytesByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue);
void ReadCursorBlobByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue);
void ReadDataSetIntegerByIndex(TDataSet& aDataSet, Integer aIndex, Integer& aValue);
void ReadDataSetStringByIndex(TDataSet& aDataSet, Integer aIndex, UnicodeString& aValue);
void ReadDataSetDateTimeByIndex(TDataSet& aDataSet, Integer aIndex, TDateTime& aValue);
void ReadDataSetFloatByIndex(TDataSet& aDataSet, Integer aIndex, double& aValue);
void ReadDataSetBytesByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue);
void ReadDataSetBlobByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue);

} // namespace kx
