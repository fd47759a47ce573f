#include "tables/core/RecordOperations.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/core/RecordNames.h"
#include "tables/core/kxDBCollectionClassesUnit.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>

namespace kx {
namespace {

// Calls aVisit(column) for every record member in record order.
template <class TVisit> void ForEachMember(const TkxTableDescriptor& aTable, TVisit&& aVisit) {
    for (int i = 0; i < aTable.RecordColumnCount; ++i)
        aVisit(RecordColumn(aTable, i));
}

// The same with the member's index in record order.
template <class TVisit> void ForEachMemberAt(const TkxTableDescriptor& aTable, TVisit&& aVisit) {
    for (int i = 0; i < aTable.RecordColumnCount; ++i)
        aVisit(RecordColumn(aTable, i), i);
}

template <class T> T& Member(void* aRecord, const TkxColumnDescriptor& aColumn) {
    return RecordMember<T>(aRecord, aColumn);
}
template <class T> const T& Member(const void* aRecord, const TkxColumnDescriptor& aColumn) {
    return RecordMember<T>(aRecord, aColumn);
}

// The column name as the column routines take it. One buffer per thread, refilled for every
// member, so that reading or writing a row allocates no name texts.
const UnicodeString& NameOf(const TkxColumnDescriptor& aColumn) {
    thread_local UnicodeString tName;
    tName.assign(aColumn.Name);
    return tName;
}

// Entry of the array that binds each member's column (-1 for none), in member order. Looked up
// once per array and table rather than for every row: the array keeps the entries only until it
// changes, so they are the answer a look-up per row would give.
const std::vector<Integer>& BoundEntries(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray) {
    if (const std::vector<Integer>* lKnown = aArray.Positions(&aTable)) return *lKnown;
    std::vector<Integer> lEntries(static_cast<size_t>(aTable.RecordColumnCount));
    for (int i = 0; i < aTable.RecordColumnCount; ++i)
        lEntries[static_cast<size_t>(i)] = aArray.IndexOf(RecordColumn(aTable, i).Name);
    return aArray.KeepPositions(&aTable, std::move(lEntries));
}

// Calls aVisit(column, ref) for every member that the array binds, in record order; aRef picks
// the array's column or field at an entry, which is null when the array binds the other kind.
template <class TRef, class TVisit>
void ForEachBoundMember(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray,
                        TRef* (*aRef)(const TFieldRefArray&, Integer), TVisit&& aVisit) {
    const std::vector<Integer>& lEntries = BoundEntries(aTable, aArray);
    for (int i = 0; i < aTable.RecordColumnCount; ++i) {
        const Integer lEntry = lEntries[static_cast<size_t>(i)];
        if (lEntry < 0) continue;
        if (TRef* lRef = aRef(aArray, lEntry)) aVisit(RecordColumn(aTable, i), *lRef);
    }
}

TIB_Column* ColumnAt(const TFieldRefArray& aArray, Integer aEntry) {
    return aArray.Column(aEntry);
}
TField* FieldAt(const TFieldRefArray& aArray, Integer aEntry) {
    return aArray.Field(aEntry);
}

// Only members that are written back take part in a write; the flag follows the write mode.
bool Writable(const TkxColumnDescriptor& aColumn, bool& aNullIfEmpty) {
    aNullIfEmpty = aColumn.WriteMode == TkxWriteMode::NullIfEmpty;
    return aColumn.WriteMode == TkxWriteMode::NullIfEmpty || aColumn.WriteMode == TkxWriteMode::Value;
}

// ---- Date-time texts of the XML body

// Writes aValue in aWidth digits (zeros in front, higher digits dropped); gives the end.
char* Digits(char* aOut, int aValue, int aWidth) {
    for (int i = aWidth - 1; i >= 0; --i, aValue /= 10)
        aOut[i] = static_cast<char>(aValue > 0 ? '0' + aValue % 10 : '0');
    return aOut + aWidth;
}

long OffsetAt(time_t aInstant) {
    std::tm lLocal{};
    if (!localtime_r(&aInstant, &lLocal)) return 0;
    return static_cast<long>(timegm(&lLocal) - aInstant);
}

// The wall-clock time read as UTC, in seconds since the epoch.
time_t AsUtc(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec) {
    std::tm lFields{};
    lFields.tm_year = aYear - 1900;
    lFields.tm_mon = aMonth - 1;
    lFields.tm_mday = aDay;
    lFields.tm_hour = aHour;
    lFields.tm_min = aMin;
    lFields.tm_sec = aSec;
    return timegm(&lFields);
}

// Seconds east of UTC of the local zone in force at the given local wall-clock time: the offset
// at the instant the wall-clock time would be in UTC, corrected once (mktime would do the same
// but reads the zone's files again on every call).
long LocalOffsetSeconds(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec) {
    const time_t lAsUtc = AsUtc(aYear, aMonth, aDay, aHour, aMin, aSec);
    return OffsetAt(lAsUtc - OffsetAt(lAsUtc));
}

// The fields of an instant's UTC wall-clock time; false outside the years 1 to 9999.
bool WallClockInCalendar(time_t aInstant, std::tm& aFields) {
    return gmtime_r(&aInstant, &aFields) && aFields.tm_year + 1900 >= 1 && aFields.tm_year + 1900 <= 9999;
}

// The text of DateTimeToXMLText in ASCII, written into a buffer of kXMLDateTimeSize bytes;
// gives its length.
constexpr size_t kXMLDateTimeSize = 40;
size_t FormatXMLDateTime(char* aOut, TDateTime aValue) {
    Word y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    const long lOffsetSeconds = LocalOffsetSeconds(y, m, d, h, n, s);
    long lOffset = lOffsetSeconds / 60;
    if (const long lRest = lOffsetSeconds % 60) {
        // The designator holds whole minutes, but a zone's local mean time before standard time
        // is off UTC by seconds too: the time written is moved by those seconds, so that the
        // text names the value's instant and reads back to the value.
        const time_t lWall = AsUtc(y, m, d, h, n, s);
        std::tm lFields{};
        if (!WallClockInCalendar(lWall - lRest, lFields)) {
            // Moved out of the calendar (the first seconds of 0001-01-01 east of UTC, the last of
            // 9999-12-31 west of it): the designator's next minute away from UTC names the same
            // instant with the time moved the other way, by the rest of the minute.
            const long lMinute = lRest > 0 ? 1 : -1;
            lOffset += lMinute;
            if (!WallClockInCalendar(lWall - lRest + 60 * lMinute, lFields))
                throw EConvertError(u"Invalid argument to date decode");
        }
        y = static_cast<Word>(lFields.tm_year + 1900);
        m = static_cast<Word>(lFields.tm_mon + 1);
        d = static_cast<Word>(lFields.tm_mday);
        h = static_cast<Word>(lFields.tm_hour);
        n = static_cast<Word>(lFields.tm_min);
        s = static_cast<Word>(lFields.tm_sec);
    }
    char* o = Digits(aOut, y, 4);
    *o++ = '-';
    o = Digits(o, m, 2);
    *o++ = '-';
    o = Digits(o, d, 2);
    *o++ = 'T';
    o = Digits(o, h, 2);
    *o++ = ':';
    o = Digits(o, n, 2);
    *o++ = ':';
    o = Digits(o, s, 2);
    *o++ = '.';
    o = Digits(o, z, 3);
    if (lOffset == 0) {
        *o++ = 'Z';
    } else {
        *o++ = lOffset > 0 ? '+' : '-';
        if (lOffset < 0) lOffset = -lOffset;
        o = Digits(o, static_cast<int>(lOffset / 60), 2);
        *o++ = ':';
        o = Digits(o, static_cast<int>(lOffset % 60), 2);
    }
    return static_cast<size_t>(o - aOut);
}

[[noreturn]] void RaiseDateTimeText(const UnicodeString& aText) {
    throw EConvertError(Format(u"'%s' is not a valid date and time", {aText}));
}

// Reads exactly aCount digits at aPos.
bool ReadDigits(const UnicodeString& s, size_t& aPos, size_t aCount, int& aValue) {
    if (aPos + aCount > s.size()) return false;
    aValue = 0;
    for (size_t i = 0; i < aCount; ++i) {
        const char16_t c = s[aPos + i];
        if (c < u'0' || c > u'9') return false;
        aValue = aValue * 10 + (c - u'0');
    }
    aPos += aCount;
    return true;
}

bool Expect(const UnicodeString& s, size_t& aPos, char16_t aChar) {
    if (aPos >= s.size() || s[aPos] != aChar) return false;
    ++aPos;
    return true;
}

} // namespace

// ---- Cursor and dataset

void ReadRecordByName(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, TIB_Statement& aCursor,
                      void* aRecord) {
    ForEachBoundMember(aTable, aArray, ColumnAt, [&](const TkxColumnDescriptor& c, TIB_Column& aColumn) {
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            ReadColumnInteger(aColumn, Member<Integer>(aRecord, c));
            break;
        case TkxColumnKind::Text:
            ReadColumnString(aColumn, Member<UnicodeString>(aRecord, c));
            break;
        case TkxColumnKind::DateTime:
            ReadColumnDateTime(aColumn, Member<TDateTime>(aRecord, c));
            break;
        case TkxColumnKind::Float:
            ReadColumnFloat(aColumn, Member<double>(aRecord, c));
            break;
        case TkxColumnKind::Bytes:
            ReadColumnBlob(aColumn, aCursor, Member<TBytes>(aRecord, c));
            break;
        }
    });
}

void ReadRecordByIndex(const TkxTableDescriptor& aTable, TIB_Statement& aCursor, void* aRecord) {
    ForEachMember(aTable, [&](const TkxColumnDescriptor& c) {
        // The position routines' reads, with the column taken here once.
        TIB_Column& lColumn = aCursor.Fields(c.RecordIndex);
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            ReadColumnInteger(lColumn, Member<Integer>(aRecord, c));
            break;
        case TkxColumnKind::Text:
            ReadColumnString(lColumn, Member<UnicodeString>(aRecord, c));
            break;
        case TkxColumnKind::DateTime:
            ReadColumnDateTime(lColumn, Member<TDateTime>(aRecord, c));
            break;
        case TkxColumnKind::Float:
            ReadColumnFloat(lColumn, Member<double>(aRecord, c));
            break;
        case TkxColumnKind::Bytes:
            ReadColumnBlob(lColumn, aCursor, Member<TBytes>(aRecord, c));
            break;
        }
    });
}

void WriteRecordToCursor(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, const void* aRecord,
                         TIB_Statement& aCursor) {
    ForEachBoundMember(aTable, aArray, ColumnAt, [&](const TkxColumnDescriptor& c, TIB_Column& aColumn) {
        bool lNull;
        if (!Writable(c, lNull)) return;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            WriteColumnInteger(aColumn, Member<Integer>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Text:
            WriteColumnString(aColumn, Member<UnicodeString>(aRecord, c), lNull);
            break;
        case TkxColumnKind::DateTime:
            WriteColumnDateTime(aColumn, Member<TDateTime>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Float:
            WriteColumnFloat(aColumn, Member<double>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Bytes:
            // No bytes are NULL whatever the flag.
            WriteColumnBlob(Member<TBytes>(aRecord, c), aColumn, aCursor);
            break;
        }
    });
}

void ReadRecordFromDataSet(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, TDataSet& aDataSet,
                           void* aRecord) {
    ForEachBoundMember(aTable, aArray, FieldAt, [&](const TkxColumnDescriptor& c, TField& aField) {
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            ReadFieldInteger(aField, Member<Integer>(aRecord, c));
            break;
        case TkxColumnKind::Text:
            ReadFieldString(aField, Member<UnicodeString>(aRecord, c));
            break;
        case TkxColumnKind::DateTime:
            ReadFieldDateTime(aField, Member<TDateTime>(aRecord, c));
            break;
        case TkxColumnKind::Float:
            ReadFieldFloat(aField, Member<double>(aRecord, c));
            break;
        case TkxColumnKind::Bytes:
            ReadFieldBytes(aField, aDataSet, Member<TBytes>(aRecord, c));
            break;
        }
    });
}

void ReadRecordFromDataSetByIndex(const TkxTableDescriptor& aTable, TDataSet& aDataSet, void* aRecord) {
    ForEachMember(aTable, [&](const TkxColumnDescriptor& c) {
        const Integer i = c.RecordIndex;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            ReadDataSetIntegerByIndex(aDataSet, i, Member<Integer>(aRecord, c));
            break;
        case TkxColumnKind::Text:
            ReadDataSetStringByIndex(aDataSet, i, Member<UnicodeString>(aRecord, c));
            break;
        case TkxColumnKind::DateTime:
            ReadDataSetDateTimeByIndex(aDataSet, i, Member<TDateTime>(aRecord, c));
            break;
        case TkxColumnKind::Float:
            ReadDataSetFloatByIndex(aDataSet, i, Member<double>(aRecord, c));
            break;
        case TkxColumnKind::Bytes:
            ReadDataSetBytesByIndex(aDataSet, i, Member<TBytes>(aRecord, c));
            break;
        }
    });
}

void WriteRecordToDataSet(const TkxTableDescriptor& aTable, const TFieldRefArray& aArray, const void* aRecord,
                          TDataSet&) {
    ForEachBoundMember(aTable, aArray, FieldAt, [&](const TkxColumnDescriptor& c, TField& aField) {
        bool lNull;
        if (!Writable(c, lNull)) return;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            WriteFieldInteger(aField, Member<Integer>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Text:
            WriteFieldString(aField, Member<UnicodeString>(aRecord, c), lNull);
            break;
        case TkxColumnKind::DateTime:
            WriteFieldDateTime(aField, Member<TDateTime>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Float:
            WriteFieldFloat(aField, Member<double>(aRecord, c), lNull);
            break;
        case TkxColumnKind::Bytes:
            // The field takes the bytes, also none; the flag is not consulted.
            WriteFieldBytes(aField, Member<TBytes>(aRecord, c));
            break;
        }
    });
}

// ---- In memory

void InitRecord(const TkxTableDescriptor& aTable, void* aRecord) {
    ForEachMember(aTable, [&](const TkxColumnDescriptor& c) {
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            Member<Integer>(aRecord, c) = c.InitialValue;
            break;
        case TkxColumnKind::Text:
            Member<UnicodeString>(aRecord, c).clear();
            break;
        case TkxColumnKind::DateTime:
            Member<TDateTime>(aRecord, c) = 0.0;
            break;
        case TkxColumnKind::Float:
            Member<double>(aRecord, c) = 0.0;
            break;
        case TkxColumnKind::Bytes:
            Member<TBytes>(aRecord, c).clear();
            break;
        }
    });
}

void AssignRecord(const TkxTableDescriptor& aTable, void* aTarget, const void* aSource) {
    if (aTarget == aSource) return;
    ForEachMember(aTable, [&](const TkxColumnDescriptor& c) {
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            Member<Integer>(aTarget, c) = Member<Integer>(aSource, c);
            break;
        case TkxColumnKind::Text:
            Member<UnicodeString>(aTarget, c) = Member<UnicodeString>(aSource, c);
            break;
        case TkxColumnKind::DateTime:
            Member<TDateTime>(aTarget, c) = Member<TDateTime>(aSource, c);
            break;
        case TkxColumnKind::Float:
            Member<double>(aTarget, c) = Member<double>(aSource, c);
            break;
        case TkxColumnKind::Bytes:
            Member<TBytes>(aTarget, c) = Member<TBytes>(aSource, c);
            break;
        }
    });
}

// ---- Stream body

namespace {

// One member through the stream forms.
void SaveMemberToStream(const TkxColumnDescriptor& c, const void* aRecord, TStream* aStream) {
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        WriteStreamInteger(Member<Integer>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Text:
        WriteStreamString(Member<UnicodeString>(aRecord, c), aStream);
        break;
    case TkxColumnKind::DateTime:
        WriteStreamDateTime(Member<TDateTime>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Float:
        WriteStreamDouble(Member<double>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Bytes:
        WriteStreamBytes(Member<TBytes>(aRecord, c), aStream);
        break;
    }
}

void LoadMemberFromStream(const TkxColumnDescriptor& c, void* aRecord, TStream* aStream) {
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        ReadStreamInteger(Member<Integer>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Text:
        ReadStreamString(Member<UnicodeString>(aRecord, c), aStream);
        break;
    case TkxColumnKind::DateTime:
        ReadStreamDateTime(Member<TDateTime>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Float:
        ReadStreamDouble(Member<double>(aRecord, c), aStream);
        break;
    case TkxColumnKind::Bytes:
        ReadStreamBytes(Member<TBytes>(aRecord, c), aStream);
        break;
    }
}

// Within the block of a memory stream the members are moved with one bounds check each and no
// call per value. The first member that does not fit, or reads as anything but the current
// form, goes with the rest through the stream forms, which grow the stream or raise just as
// they would have for the whole record.
template <class T> void Put(Byte*& aAt, const T& aValue) {
    std::memcpy(aAt, &aValue, sizeof(T));
    aAt += sizeof(T);
}

int SaveMembersInBlock(const TkxTableDescriptor& aTable, int aFirst, const void* aRecord, TStream* aStream) {
    Byte* lBlock;
    Int64 lReadable, lWritable;
    if constexpr (std::endian::native != std::endian::little) return aFirst;
    if (!aStream->InlineBlock(lBlock, lReadable, lWritable)) return aFirst;
    const std::vector<TkxRecordNames::TMember>& lMembers = TkxRecordNames::Of(aTable).Members();
    const auto* r = static_cast<const Byte*>(aRecord);
    Byte* p = lBlock;
    const Byte* const lEnd = lBlock + lWritable;
    const int n = static_cast<int>(lMembers.size());
    int i = aFirst;
    while (i < n) {
        const TkxRecordNames::TMember& m = lMembers[static_cast<size_t>(i)];
        const auto lRoom = static_cast<size_t>(lEnd - p);
        if (m.RunLength) {
            // A run of fixed-size members: one bounds check for all of them.
            if (lRoom < m.RunBytes) break;
            for (int k = i, lStop = i + m.RunLength; k < lStop; ++k) {
                const TkxRecordNames::TMember& f = lMembers[static_cast<size_t>(k)];
                if (f.Kind == TkxColumnKind::Integer) {
                    std::memcpy(p, r + f.Offset, 4);
                    p += 4;
                } else {
                    std::memcpy(p, r + f.Offset, 8);
                    p += 8;
                }
            }
            i += m.RunLength;
            continue;
        }
        if (m.Kind == TkxColumnKind::Integer || m.Kind == TkxColumnKind::DateTime ||
            m.Kind == TkxColumnKind::Float) {
            // Within a run the stream forms took the start of.
            const size_t lSize = m.Kind == TkxColumnKind::Integer ? 4 : 8;
            if (lRoom < lSize) break;
            std::memcpy(p, r + m.Offset, lSize);
            p += lSize;
        } else if (m.Kind == TkxColumnKind::Text) {
            const auto& lText = *reinterpret_cast<const UnicodeString*>(r + m.Offset);
            const size_t lSize = 2 * lText.size();
            if (lText.size() > size_t(std::numeric_limits<Integer>::max()) || lRoom < 8 || lRoom - 8 < lSize)
                break;
            Put(p, Integer(-1));
            Put(p, static_cast<Integer>(lText.size()));
            if (lSize) std::memcpy(p, lText.data(), lSize);
            p += lSize;
        } else {
            const auto& lBytes = *reinterpret_cast<const TBytes*>(r + m.Offset);
            if (lBytes.size() > size_t(std::numeric_limits<Integer>::max()) || lRoom < 4 ||
                lRoom - 4 < lBytes.size())
                break;
            Put(p, static_cast<Integer>(lBytes.size()));
            if (!lBytes.empty()) std::memcpy(p, lBytes.data(), lBytes.size());
            p += lBytes.size();
        }
        ++i;
    }
    aStream->InlineAdvance(p - lBlock);
    return i;
}

int LoadMembersInBlock(const TkxTableDescriptor& aTable, int aFirst, void* aRecord, TStream* aStream) {
    Byte* lBlock;
    Int64 lReadable, lWritable;
    if constexpr (std::endian::native != std::endian::little) return aFirst;
    if (!aStream->InlineBlock(lBlock, lReadable, lWritable)) return aFirst;
    const std::vector<TkxRecordNames::TMember>& lMembers = TkxRecordNames::Of(aTable).Members();
    auto* r = static_cast<Byte*>(aRecord);
    const Byte* p = lBlock;
    const Byte* const lEnd = lBlock + lReadable;
    const int n = static_cast<int>(lMembers.size());
    int i = aFirst;
    while (i < n) {
        const TkxRecordNames::TMember& m = lMembers[static_cast<size_t>(i)];
        const auto lLeft = static_cast<size_t>(lEnd - p);
        if (m.RunLength) {
            // A run of fixed-size members: one bounds check for all of them.
            if (lLeft < m.RunBytes) break;
            for (int k = i, lStop = i + m.RunLength; k < lStop; ++k) {
                const TkxRecordNames::TMember& f = lMembers[static_cast<size_t>(k)];
                if (f.Kind == TkxColumnKind::Integer) {
                    std::memcpy(r + f.Offset, p, 4);
                    p += 4;
                } else {
                    std::memcpy(r + f.Offset, p, 8);
                    p += 8;
                }
            }
            i += m.RunLength;
            continue;
        }
        if (m.Kind == TkxColumnKind::Integer || m.Kind == TkxColumnKind::DateTime ||
            m.Kind == TkxColumnKind::Float) {
            // Within a run the stream forms took the start of.
            const size_t lSize = m.Kind == TkxColumnKind::Integer ? 4 : 8;
            if (lLeft < lSize) break;
            std::memcpy(r + m.Offset, p, lSize);
            p += lSize;
        } else if (m.Kind == TkxColumnKind::Text) {
            // The current form only; the older one, and anything the stream forms refuse, go
            // through them.
            if (lLeft < 8) break;
            Integer lHeader[2];
            std::memcpy(lHeader, p, 8);
            const size_t lSize = 2 * static_cast<size_t>(lHeader[1]);
            if (lHeader[0] != -1 || lHeader[1] < 0 || lLeft - 8 < lSize) break;
            auto& lText = *reinterpret_cast<UnicodeString*>(r + m.Offset);
            lText.resize(static_cast<size_t>(lHeader[1]));
            if (lSize) std::memcpy(lText.data(), p + 8, lSize);
            p += 8 + lSize;
        } else {
            if (lLeft < 4) break;
            Integer lCount;
            std::memcpy(&lCount, p, 4);
            if (lCount < 0 || lLeft - 4 < static_cast<size_t>(lCount)) break;
            auto& lBytes = *reinterpret_cast<TBytes*>(r + m.Offset);
            lBytes.resize(static_cast<size_t>(lCount));
            if (lCount) std::memcpy(lBytes.data(), p + 4, static_cast<size_t>(lCount));
            p += 4 + static_cast<size_t>(lCount);
        }
        ++i;
    }
    aStream->InlineAdvance(p - lBlock);
    return i;
}

} // namespace

void SaveRecordToStream(const TkxTableDescriptor& aTable, const void* aRecord, TStream* aStream) {
    for (int i = SaveMembersInBlock(aTable, 0, aRecord, aStream); i < aTable.RecordColumnCount;
         i = SaveMembersInBlock(aTable, i + 1, aRecord, aStream))
        SaveMemberToStream(RecordColumn(aTable, i), aRecord, aStream);
}

void LoadRecordFromStream(const TkxTableDescriptor& aTable, void* aRecord, TStream* aStream) {
    for (int i = LoadMembersInBlock(aTable, 0, aRecord, aStream); i < aTable.RecordColumnCount;
         i = LoadMembersInBlock(aTable, i + 1, aRecord, aStream))
        LoadMemberFromStream(RecordColumn(aTable, i), aRecord, aStream);
}

// ---- XML body

void SaveRecordToXML(const TkxTableDescriptor& aTable, const void* aRecord, const IDOMNode& aNode) {
    if (!aNode) return;
    // Each value goes from its member into one UTF-8 buffer for the whole record, numbers and
    // date-times without a UTF-16 text between.
    const TkxRecordNames& lNames = TkxRecordNames::Of(aTable);
    std::string lText;
    ForEachMemberAt(aTable, [&](const TkxColumnDescriptor& c, int i) {
        switch (c.Kind) {
        case TkxColumnKind::Integer: {
            char lDigits[16];
            const auto lEnd =
                std::to_chars(lDigits, lDigits + sizeof lDigits, Member<Integer>(aRecord, c)).ptr;
            lText.assign(lDigits, lEnd);
            break;
        }
        case TkxColumnKind::Text: {
            const UnicodeString& lValue = Member<UnicodeString>(aRecord, c);
            if (const size_t lAt = AssignXmlUtf8(lText, lValue); lAt != kXmlTextFine)
                RaiseNonXmlText(lValue, lAt, UnicodeString(aTable.Name) + u"." + NameOf(c));
            break;
        }
        case TkxColumnKind::DateTime: {
            char lDate[kXMLDateTimeSize];
            lText.assign(lDate, FormatXMLDateTime(lDate, Member<TDateTime>(aRecord, c)));
            break;
        }
        case TkxColumnKind::Float:
            AssignUtf8(lText, FloatToXMLText(Member<double>(aRecord, c)));
            break;
        case TkxColumnKind::Bytes:
            AssignUtf8(lText, BytesToBase64(Member<TBytes>(aRecord, c)));
            break;
        }
        aNode.AppendTextElement(lNames.Utf8Name(i), lText.c_str());
    });
}

void LoadRecordFromXML(const TkxTableDescriptor& aTable, void* aRecord, const IDOMNode& aNode) {
    // Each member reads the first child of its column's name. Records are written in column
    // order, so the walk tries the next sibling first: while every sibling passed belonged to
    // an earlier column and no two columns share a name, a sibling of the name is the first of
    // it. From the first element out of place on, columns are looked up by name as before.
    const pugi::xml_node lParent = aNode.Native();
    pugi::xml_node lNext = lParent.first_child();
    const TkxRecordNames& lNames = TkxRecordNames::Of(aTable);
    bool lInOrder = lNext && lNames.Distinct();
    UnicodeString lText;
    ForEachMemberAt(aTable, [&](const TkxColumnDescriptor& c, int i) {
        pugi::xml_node lElement;
        if (lInOrder && IsPlainXmlName(c.Name) && lNext &&
            std::strcmp(lNext.name(), lNames.Utf8Name(i)) == 0) {
            lElement = lNext;
            lNext = lNext.next_sibling();
        } else {
            lInOrder = false;
            lElement = XmlSelectNode(aNode, NameOf(c)).Native();
        }
        const char* lValue = XmlFirstChildTextUtf8(lElement);
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            Member<Integer>(aRecord, c) = StrToIntDef(std::string_view(lValue), 0);
            break;
        case TkxColumnKind::Text:
            AssignFromUtf8(Member<UnicodeString>(aRecord, c), lValue);
            break;
        case TkxColumnKind::DateTime:
            AssignFromUtf8(lText, lValue);
            Member<TDateTime>(aRecord, c) = XMLTextToDateTime(lText);
            break;
        case TkxColumnKind::Float:
            AssignFromUtf8(lText, lValue);
            Member<double>(aRecord, c) = XMLTextToFloat(lText);
            break;
        case TkxColumnKind::Bytes: {
            AssignFromUtf8(lText, lValue);
            TBytes& lBytes = Member<TBytes>(aRecord, c);
            lBytes.clear();
            lBytes = Base64ToBytes(lText);
            break;
        }
        }
    });
}

// ---- Value texts

UnicodeString DateTimeToXMLText(TDateTime aValue) {
    char lText[kXMLDateTimeSize];
    const size_t lLength = FormatXMLDateTime(lText, aValue);
    return UnicodeString(lText, lText + lLength);
}

TDateTime XMLTextToDateTime(const UnicodeString& aText) {
    bool lBlank = true;
    for (char16_t c : aText)
        if (c > u' ') lBlank = false;
    if (lBlank) return 0.0;

    // yyyy-mm-ddThh:nn:ss[.f...][Z|(+|-)hh:mm]
    size_t p = 0;
    int y, m, d, h, n, s, ms = 0;
    if (!ReadDigits(aText, p, 4, y) || !Expect(aText, p, u'-') || !ReadDigits(aText, p, 2, m) ||
        !Expect(aText, p, u'-') || !ReadDigits(aText, p, 2, d) || !Expect(aText, p, u'T') ||
        !ReadDigits(aText, p, 2, h) || !Expect(aText, p, u':') || !ReadDigits(aText, p, 2, n) ||
        !Expect(aText, p, u':') || !ReadDigits(aText, p, 2, s))
        RaiseDateTimeText(aText);
    if (p < aText.size() && aText[p] == u'.') {
        ++p;
        // Digits beyond the millisecond are cut off.
        size_t lDigits = 0;
        while (p < aText.size() && aText[p] >= u'0' && aText[p] <= u'9') {
            if (lDigits < 3) ms = ms * 10 + (aText[p] - u'0');
            ++lDigits;
            ++p;
        }
        if (lDigits == 0) RaiseDateTimeText(aText);
        for (; lDigits < 3; ++lDigits)
            ms *= 10;
    }
    long lZone = 0;
    if (p < aText.size()) {
        if (aText[p] == u'Z') {
            ++p;
        } else if (aText[p] == u'+' || aText[p] == u'-') {
            const bool lWest = aText[p] == u'-';
            ++p;
            int zh, zm;
            if (!ReadDigits(aText, p, 2, zh) || !Expect(aText, p, u':') || !ReadDigits(aText, p, 2, zm) ||
                zh > 14 || zm > 59)
                RaiseDateTimeText(aText);
            lZone = (zh * 60L + zm) * 60L * (lWest ? -1 : 1);
        }
    }
    if (p != aText.size() || y < 1 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m)) || h > 23 || n > 59 || s > 59)
        RaiseDateTimeText(aText);

    const Word lYear = static_cast<Word>(y), lMonth = static_cast<Word>(m), lDay = static_cast<Word>(d),
               lHour = static_cast<Word>(h), lMin = static_cast<Word>(n), lSec = static_cast<Word>(s);
    const time_t lInstant = AsUtc(lYear, lMonth, lDay, lHour, lMin, lSec) - lZone;
    std::tm lLocal{};
    if (!localtime_r(&lInstant, &lLocal)) RaiseDateTimeText(aText);
    TDateTime lValue;
    // A wall-clock time that summer time skips names no instant, yet the writer gives it the
    // designator of the offset after the change. A text with the designator the writer gives its
    // wall-clock time here is that time; only a text from elsewhere is converted.
    if ((lLocal.tm_hour != h || lLocal.tm_min != n || lLocal.tm_mday != d) &&
        LocalOffsetSeconds(lYear, lMonth, lDay, lHour, lMin, lSec) == lZone &&
        TryEncodeDateTime(lYear, lMonth, lDay, lHour, lMin, lSec, static_cast<Word>(ms), lValue))
        return lValue;
    if (lLocal.tm_year + 1900 < 1 || lLocal.tm_year + 1900 > 9999 ||
        !TryEncodeDateTime(static_cast<Word>(lLocal.tm_year + 1900), static_cast<Word>(lLocal.tm_mon + 1),
                           static_cast<Word>(lLocal.tm_mday), static_cast<Word>(lLocal.tm_hour),
                           static_cast<Word>(lLocal.tm_min), static_cast<Word>(lLocal.tm_sec),
                           static_cast<Word>(ms), lValue))
        RaiseDateTimeText(aText);
    return lValue;
}

UnicodeString FloatToXMLText(double aValue) {
    UnicodeString lText = FloatToStr(aValue);
    const char16_t lSeparator = FormatSettings().DecimalSeparator;
    if (lSeparator != u'.')
        for (char16_t& c : lText)
            if (c == lSeparator) c = u'.';
    return lText;
}

namespace {

// For a trimmed text that the runtime's reader refuses: +1 or -1 when it is a number, written as
// that reader takes it, too large for a double; 0 for anything else, a number too small included.
int BeyondRangeSign(std::u16string_view s) {
    size_t b = 0;
    const size_t e = s.size();
    int lSign = 1;
    if (b < e && (s[b] == u'+' || s[b] == u'-')) lSign = s[b++] == u'-' ? -1 : 1;
    // The power of ten of the first significant digit, counted from the digits before the point.
    Int64 lLead = 0;
    bool lDigits = false, lSignificant = false, lPoint = false;
    for (; b < e; ++b) {
        const char16_t c = s[b];
        if (c >= u'0' && c <= u'9') {
            lDigits = true;
            if (c != u'0') lSignificant = true;
            if (lSignificant && !lPoint) ++lLead;
            if (!lSignificant && lPoint) --lLead;
        } else if ((c == u'.' || c == u',') && !lPoint) {
            lPoint = true;
        } else {
            break;
        }
    }
    if (!lDigits || !lSignificant) return 0;
    Int64 lExponent = 0;
    if (b < e && (s[b] == u'e' || s[b] == u'E')) {
        ++b;
        bool lNegative = false;
        if (b < e && (s[b] == u'+' || s[b] == u'-')) lNegative = s[b++] == u'-';
        if (b == e) return 0;
        for (; b < e && s[b] >= u'0' && s[b] <= u'9'; ++b)
            lExponent = std::min<Int64>(lExponent * 10 + (s[b] - u'0'), Int64(1) << 40);
        if (lNegative) lExponent = -lExponent;
    }
    if (b != e) return 0;
    // Refused with a significant digit: beyond the range one way or the other.
    return lLead + lExponent > 0 ? lSign : 0;
}

} // namespace

double XMLTextToFloat(const UnicodeString& aText) {
    // Both separators map onto the locale's, so the runtime's reader takes either.
    UnicodeString lText = aText;
    const char16_t lSeparator = FormatSettings().DecimalSeparator;
    for (char16_t& c : lText)
        if (c == u'.' || c == u',') c = lSeparator;
    double lValue;
    if (TryStrToFloat(lText, lValue)) return lValue;
    const UnicodeString lTrimmed = Trim(aText);
    if (lTrimmed == u"NAN") return std::numeric_limits<double>::quiet_NaN();
    if (lTrimmed == u"INF") return std::numeric_limits<double>::infinity();
    if (lTrimmed == u"-INF") return -std::numeric_limits<double>::infinity();
    return BeyondRangeSign(lTrimmed) * std::numeric_limits<double>::max();
}

} // namespace kx
