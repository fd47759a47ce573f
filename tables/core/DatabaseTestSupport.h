// Test support: a table of any descriptor in a database, its statements, and the check of a
// record read back against the one written.
#pragma once

#include "framework/collections/FieldRefArray.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/core/RecordTestSupport.h"

#include <gtest/gtest.h>

namespace kx::test {

inline UnicodeString Quoted(std::u16string_view aName) {
    return u"\"" + UnicodeString(aName) + u"\"";
}

// The column's type in the database: text in code page 1252 with its declared length.
inline UnicodeString SqlType(const TkxColumnDescriptor& c) {
    switch (c.FieldType) {
    case FieldTypeOrdinal::ftString:
        return u"VARCHAR(" + IntToStr(c.Length) + u") CHARACTER SET WIN1252";
    case FieldTypeOrdinal::ftSmallint:
        return u"SMALLINT";
    case FieldTypeOrdinal::ftInteger:
        return u"INTEGER";
    case FieldTypeOrdinal::ftFloat:
        return u"DOUBLE PRECISION";
    case FieldTypeOrdinal::ftBCD:
        return u"NUMERIC(18,4)";
    case FieldTypeOrdinal::ftDateTime:
        return u"TIMESTAMP";
    case FieldTypeOrdinal::ftBlob:
        return u"BLOB SUB_TYPE BINARY";
    case FieldTypeOrdinal::ftMemo:
        return u"BLOB SUB_TYPE TEXT CHARACTER SET WIN1252";
    }
    return u"?";
}

inline UnicodeString CreateTableSql(const TkxTableDescriptor& t) {
    UnicodeString s = u"CREATE TABLE " + Quoted(t.Name) + u" (";
    for (int i = 0; i < t.RecordColumnCount; ++i)
        s += (i ? u", " : u"") + Quoted(RecordColumn(t, i).Name) + u" " + SqlType(RecordColumn(t, i));
    return s + u")";
}

// Every record column, read-only ones included: the writer is to leave those alone.
inline UnicodeString InsertSql(const TkxTableDescriptor& t) {
    UnicodeString lColumns, lParams;
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        lColumns += (i ? u", " : u"") + Quoted(RecordColumn(t, i).Name);
        lParams += (i ? u", :" : u":") + Quoted(RecordColumn(t, i).Name);
    }
    return u"INSERT INTO " + Quoted(t.Name) + u" (" + lColumns + u") VALUES (" + lParams + u")";
}

inline UnicodeString SelectSql(const TkxTableDescriptor& t) {
    UnicodeString lColumns;
    for (int i = 0; i < t.RecordColumnCount; ++i)
        lColumns += (i ? u", " : u"") + Quoted(RecordColumn(t, i).Name);
    return u"SELECT " + lColumns + u" FROM " + Quoted(t.Name);
}

// aRead against what was written: read-only members are not written and so come back empty.
inline void ExpectReadBack(const TkxTableDescriptor& t, const void* aWritten, const void* aRead) {
    TRecordBuffer lEmpty(t);
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        const void* lExpected = c.WriteMode == TkxWriteMode::Never ? lEmpty.Data() : aWritten;
        const std::string lWhere = ToUtf8(UnicodeString(t.Name) + u"." + UnicodeString(c.Name));
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            EXPECT_EQ(RecordMember<Integer>(aRead, c), RecordMember<Integer>(lExpected, c)) << lWhere;
            break;
        case TkxColumnKind::Text:
            EXPECT_EQ(RecordMember<UnicodeString>(aRead, c), RecordMember<UnicodeString>(lExpected, c))
                << lWhere;
            break;
        case TkxColumnKind::DateTime:
            // The database keeps tenths of milliseconds.
            EXPECT_NEAR(RecordMember<TDateTime>(aRead, c), RecordMember<TDateTime>(lExpected, c),
                        0.5 / MSecsPerDay)
                << lWhere;
            break;
        case TkxColumnKind::Float:
            EXPECT_EQ(RecordMember<double>(aRead, c), RecordMember<double>(lExpected, c)) << lWhere;
            break;
        case TkxColumnKind::Bytes:
            EXPECT_EQ(RecordMember<TBytes>(aRead, c), RecordMember<TBytes>(lExpected, c)) << lWhere;
            break;
        }
    }
}

// Writes the record through the statement writer, by the columns' names, and runs the insert.
inline void SaveRecord(TIB_Connection& aConnection, const TkxTableDescriptor& t, const void* aRecord) {
    TIB_Statement lInsert(aConnection, InsertSql(t));
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lInsert, lArray);
    WriteRecordToCursor(t, lArray, aRecord, lInsert);
    lInsert.Execute();
}

// Reads the cursor's current row by name and by position; each is to equal what was written.
inline void ExpectRowIs(TIB_Cursor& aCursor, const TkxTableDescriptor& t, const void* aWritten) {
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(aCursor, lArray);
    TRecordBuffer lByName(t), lByIndex(t);
    Fill(t, lByName.Data()); // every column is read, so nothing of this stays
    ReadRecordByName(t, lArray, aCursor, lByName.Data());
    ReadRecordByIndex(t, aCursor, lByIndex.Data());
    ExpectReadBack(t, aWritten, lByName.Data());
    ExpectReadBack(t, aWritten, lByIndex.Data());
}

} // namespace kx::test
