/*
 * Collects field changes as entries in one byte stream and plays them back in order. An Add call
 * appends a field index, a type code and a value; First and Next move a cursor from entry to
 * entry, and the Read calls fetch the value under the cursor once its type code matches. Writing
 * and reading share the stream position, so the cursor is held apart from it as an offset. A
 * record is saved as key, update type, optional row and raw entries; a list is saved as a count
 * followed by its records.
 */
#include "framework/collections/DeltaItem.h"

#include "framework/UFunctions.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/PrimaryKey.h"
#include "rtl/SysUtils.h"
#include "rtl/data/FieldTypes.h"

namespace kx {

namespace {

// These codes are stored in the stream ahead of each value, so changing one makes saved records
// unreadable. A new type also needs a case in FieldChangeSize, or Next raises when it has to step
// over such an entry.
constexpr Byte kString = ftString;
constexpr Byte kInteger = ftInteger;
constexpr Byte kBoolean = ftBoolean;
constexpr Byte kFloat = ftFloat;
constexpr Byte kDateTime = ftDateTime;

[[noreturn]] void RaiseReadError() {
    throw EReadError(u"Stream read error");
}

} // namespace

// Every failure of a record operation is reported as "<class>.<operation> failed: <message>"
// with the stack trace of where it was raised; the error object itself travels on.
#define KX_DELTA_GUARD(aOperation, ...)                                                                      \
    try {                                                                                                    \
        __VA_ARGS__                                                                                          \
    } catch (Exception & lError) {                                                                           \
        lError.SetMessage(                                                                                   \
            Format(u"%s.%s failed: %s", {ClassName(), aOperation, AddStackTrace(lError.Message())}));        \
        throw;                                                                                               \
    } catch (std::exception & lError) {                                                                      \
        throw Exception(Format(u"%s.%s failed: %s", {ClassName(), aOperation, FromUtf8(lError.what())}));    \
    }

// The key may be null for a record that is about to be loaded; SaveToStream raises as long as it
// is.
TDeltaItem::TDeltaItem(TPrimaryKey_* aPrimaryKey, TkxUpdateType aUpdateType)
    : FPrimaryKey(aPrimaryKey), FUpdateType(aUpdateType) {}

TDeltaItem::~TDeltaItem() {
    ReleaseContent();
}

// Each pointer is cleared before its object is freed, so the record never holds a pointer to a
// freed object. The offset of -1 makes Next return false until First is called again. The update
// type is left as it was.
void TDeltaItem::ReleaseContent() {
    TSafeRefObject::Free(std::exchange(FItem, nullptr));
    TObject::Free(std::exchange(FPrimaryKey, nullptr));
    FDeltaStream.reset();
    FCount = 0;
    FCurrentOffset = -1;
}

// Starts an entry, so it must run before the type code and value are written. Entries are not
// merged: adding field 3 twice stores two entries and counts both. An error raised here also
// passes the guard of the calling Add method, so its message names both operations.
void TDeltaItem::SaveFieldIndexToDeltaStream(Integer aFieldIndex) {
    KX_DELTA_GUARD(u"SaveFieldIndexToDeltaStream", {
        if (!FDeltaStream) FDeltaStream = std::make_unique<TkxMemoryStream>();
        // Changes are appended, also after the record has been read.
        FDeltaStream->Seek(0, soEnd);
        WriteStreamInteger(aFieldIndex, FDeltaStream.get());
        ++FCount;
    })
}

// Takes 6 bytes: 4 for the index, 1 for the type code, 1 for the value. FieldChangeSize relies on
// these widths.
void TDeltaItem::AddBoolean(Integer aFieldIndex, bool aValue) {
    KX_DELTA_GUARD(u"AddBoolean", {
        SaveFieldIndexToDeltaStream(aFieldIndex);
        WriteStreamByte(kBoolean, FDeltaStream.get());
        WriteStreamBoolean(aValue, FDeltaStream.get());
    })
}

// As wide as a float entry but with its own type code, so ReadFloat raises on it.
void TDeltaItem::AddDateTime(Integer aFieldIndex, TDateTime aValue) {
    KX_DELTA_GUARD(u"AddDateTime", {
        SaveFieldIndexToDeltaStream(aFieldIndex);
        WriteStreamByte(kDateTime, FDeltaStream.get());
        WriteStreamDateTime(aValue, FDeltaStream.get());
    })
}

void TDeltaItem::AddFloat(Integer aFieldIndex, double aValue) {
    KX_DELTA_GUARD(u"AddFloat", {
        SaveFieldIndexToDeltaStream(aFieldIndex);
        WriteStreamByte(kFloat, FDeltaStream.get());
        WriteStreamDouble(aValue, FDeltaStream.get());
    })
}

void TDeltaItem::AddInteger(Integer aFieldIndex, Integer aValue) {
    KX_DELTA_GUARD(u"AddInteger", {
        SaveFieldIndexToDeltaStream(aFieldIndex);
        WriteStreamByte(kInteger, FDeltaStream.get());
        WriteStreamInteger(aValue, FDeltaStream.get());
    })
}

void TDeltaItem::AddString(Integer aFieldIndex, const UnicodeString& aValue) {
    KX_DELTA_GUARD(u"AddString", {
        SaveFieldIndexToDeltaStream(aFieldIndex);
        WriteStreamByte(kString, FDeltaStream.get());
        WriteStreamString(aValue, FDeltaStream.get());
    })
}

// Returns false for a record without changes, and then leaves the cursor untouched. Otherwise it
// reads the first field index and puts the cursor at offset 0, which Next requires.
bool TDeltaItem::First(){KX_DELTA_GUARD(u"First",
                                        {
                                            if (!FDeltaStream || FDeltaStream->Size() < 1) return false;
                                            FDeltaStream->SetPosition(0);
                                            ReadStreamInteger(FCurrentFieldIndex, FDeltaStream.get());
                                            FCurrentIndex = 0;
                                            FCurrentOffset = 0;
                                            return true;
                                        })}

// Works out the size from the type code and, for strings, the stored length, without reading the
// value itself. It moves the stream position, so the caller has to seek afterwards.
Int64 TDeltaItem::FieldChangeSize(Int64 aOffset) {
    TStream* lStream = FDeltaStream.get();
    // Skips the 4-byte field index to reach the type code.
    lStream->SetPosition(aOffset + 4);
    Byte lType = 0;
    ReadStreamByte(lType, lStream);
    Int64 lValueSize;
    switch (lType) {
    case kString: {
        Integer lFirst = 0;
        ReadStreamInteger(lFirst, lStream);
        // A byte count cannot be negative, so -1 in its place marks the form with a character
        // count and two bytes per character.
        if (lFirst == -1) {
            Integer lLength = 0;
            ReadStreamInteger(lLength, lStream);
            if (lLength < 0) RaiseReadError();
            // Marker and length take 8 bytes: a length of 3 gives 8 + 6 = 14, and 19 for the whole
            // entry. Widening before the multiplication keeps lengths above about one billion from
            // overflowing 32 bits.
            lValueSize = 8 + 2 * static_cast<Int64>(lLength);
        } else {
            // The older form: a byte count and code-page-1252 bytes.
            if (lFirst < 0) RaiseReadError();
            lValueSize = 4 + static_cast<Int64>(lFirst);
        }
        break;
    }
    case kInteger:
        lValueSize = 4;
        break;
    case kBoolean:
        lValueSize = 1;
        break;
    case kFloat:
    case kDateTime:
        lValueSize = 8;
        break;
    default:
        throw Exception(Format(u"Unknown field change type %d", {Integer(lType)}));
    }
    // The 5 bytes are the field index and the type code; an integer entry is therefore 9 bytes
    // long.
    Int64 lSize = 5 + lValueSize;
    // An entry may end exactly at the end of the stream, but not beyond it.
    if (aOffset + lSize > lStream->Size()) RaiseReadError();
    return lSize;
}

// Returns false before First and after the last change. With integer entries at offsets 0 and 9,
// the first call moves the cursor from 0 to 9 and the second returns false. The offset then still
// marks the last change, so the Read calls keep returning its value.
bool TDeltaItem::Next() {
    KX_DELTA_GUARD(u"Next", {
        if (!FDeltaStream || FDeltaStream->Size() < 1 || FCurrentOffset < 0) return false;
        ++FCurrentIndex;
        if (FCurrentIndex >= FCount) return false;
        // From the start of the current change, not from wherever the caller's reads stopped.
        Int64 lNext = FCurrentOffset + FieldChangeSize(FCurrentOffset);
        FDeltaStream->SetPosition(lNext);
        ReadStreamInteger(FCurrentFieldIndex, FDeltaStream.get());
        FCurrentOffset = lNext;
        return true;
    })
}

// Raises when the stored type differs from the requested one; values are not converted, so
// ReadFloat fails on an integer entry.
void TDeltaItem::StartRead(Byte aTypeCode) {
    if (!FDeltaStream) RaiseReadError();
    // Seeking from the cursor lets the same value be read repeatedly, and lets changes be added
    // between reads.
    if (FCurrentOffset >= 0) FDeltaStream->SetPosition(FCurrentOffset + 4);
    Byte lType = 0;
    ReadStreamByte(lType, FDeltaStream.get());
    if (lType != aTypeCode)
        throw Exception(
            Format(u"Wrong READ. Requested - %d, on Stream - %d", {Integer(aTypeCode), Integer(lType)}));
}

// Any nonzero byte counts as true.
bool TDeltaItem::ReadBoolean(){KX_DELTA_GUARD(u"ReadBoolean",
                                              {
                                                  StartRead(kBoolean);
                                                  Byte lValue = 0;
                                                  ReadStreamByte(lValue, FDeltaStream.get());
                                                  return lValue != 0;
                                              })}

TDateTime TDeltaItem::ReadDateTime() {
    KX_DELTA_GUARD(u"ReadDateTime", {
        StartRead(kDateTime);
        TDateTime lValue = 0;
        ReadStreamDateTime(lValue, FDeltaStream.get());
        return lValue;
    })
}

double TDeltaItem::ReadFloat(){KX_DELTA_GUARD(u"ReadFloat",
                                              {
                                                  StartRead(kFloat);
                                                  double lValue = 0;
                                                  ReadStreamDouble(lValue, FDeltaStream.get());
                                                  return lValue;
                                              })}

Integer TDeltaItem::ReadInteger(){KX_DELTA_GUARD(u"ReadInteger",
                                                 {
                                                     StartRead(kInteger);
                                                     Integer lValue = 0;
                                                     ReadStreamInteger(lValue, FDeltaStream.get());
                                                     return lValue;
                                                 })}

UnicodeString TDeltaItem::ReadString(){KX_DELTA_GUARD(u"ReadString",
                                                      {
                                                          StartRead(kString);
                                                          return ReadStreamString(FDeltaStream.get());
                                                      })}

// Only this accessor checks the update type. SetItem accepts a row for any record, and
// SaveToStream writes whatever row is held.
TkxCollectionItem_* TDeltaItem::GetItem() {
    if (FUpdateType != kxutNew)
        throw Exception(Format(u"Item is not accessable for \"%s\" item", {UpdateTypeName(FUpdateType)}));
    return FItem;
}

void TDeltaItem::SetItem(TkxCollectionItem_* aItem) {
    // Without this test, setting the row already held would free it and keep the dangling pointer.
    if (aItem == FItem) return;
    if (aItem) TSafeRefObject::Free(FItem);
    FItem = aItem;
}

// The order of the writes is the format and must match LoadFromStream. A missing key raises before
// anything is written. One integer change ends the record with count 1, size 9 and the 9 entry
// bytes.
void TDeltaItem::SaveToStream(TStream* aStream) {
    KX_DELTA_GUARD(u"SaveToStream", {
        if (!FPrimaryKey) throw Exception(u"Primary Key not found");
        WriteStreamInteger(FPrimaryKey->GetClassID(), aStream);
        FPrimaryKey->SaveToStream(aStream);
        WriteStreamInteger(static_cast<Integer>(FUpdateType), aStream);
        WriteStreamByte(FItem ? 1 : 0, aStream);
        if (FItem) FItem->SaveToStream(aStream);
        WriteStreamInteger(FCount, aStream);
        if (FDeltaStream && FCount > 0) {
            Int64 lSize = FDeltaStream->Size();
            WriteStreamInteger(static_cast<Integer>(lSize), aStream);
            // Copied from the start of the buffer, so the current reading position does not
            // matter.
            aStream->WriteBuffer(FDeltaStream->Memory(), lSize);
        } else {
            // The size is written even when there are no entries, because the loader always reads
            // it.
            WriteStreamInteger(0, aStream);
        }
    })
}

// The old content is released first, so a failed load does not bring it back. Only the low byte of
// the stored update type is used. Call First before reading the loaded changes.
void TDeltaItem::LoadFromStream(TStream* aStream) {
    KX_DELTA_GUARD(u"LoadFromStream", {
        ReleaseContent();
        Integer lClassID = 0;
        ReadStreamInteger(lClassID, aStream);
        FPrimaryKey = PrimaryKeyFactoryByClassID(lClassID);
        if (!FPrimaryKey) throw Exception(u"Primary Key not found");
        FPrimaryKey->LoadFromStream(aStream);
        Integer lUpdateType = 0;
        ReadStreamInteger(lUpdateType, aStream);
        FUpdateType = static_cast<TkxUpdateType>(lUpdateType & 0xFF);
        Byte lHasItem = 0;
        ReadStreamByte(lHasItem, aStream);
        if (lHasItem) {
            // One class ID selects both the key class and the row class, so both factories must
            // know a row type by the same ID.
            FItem = CollectionItemFactoryByClassID(lClassID);
            if (FItem) FItem->LoadFromStream(aStream);
        }
        Integer lCount = 0, lSize = 0;
        ReadStreamInteger(lCount, aStream);
        ReadStreamInteger(lSize, aStream);
        // The size must describe bytes that are really there.
        if (lCount < 0 || lSize < 0 || lSize > aStream->Remaining()) RaiseReadError();
        FCount = lCount;
        if (lSize >= 1) {
            FDeltaStream = std::make_unique<TkxMemoryStream>();
            FDeltaStream->CopyFrom(*aStream, lSize);
            FDeltaStream->SetPosition(0);
        }
    })
}

#undef KX_DELTA_GUARD

// ---- TDeltaItemCollection

TDeltaItemCollection::TDeltaItemCollection() : FItems(Create<TInterfaceList>()) {}

// The list shares the record instead of copying it, so later changes made through aItem show up in
// the list too.
void TDeltaItemCollection::Add(const IntfPtr<IDeltaItem>& aItem) {
    FItems->Add(IntfPtr<IInterface>(aItem.get()));
}

Integer TDeltaItemCollection::GetCount() {
    return FItems->Count();
}

IntfPtr<IDeltaItem> TDeltaItemCollection::GetItem(Integer aIndex) {
    IntfPtr<IInterface> lItem = FItems->Get(aIndex);
    // IInterface is a virtual base, which rules out a static_cast down to IDeltaItem.
    return IntfPtr<IDeltaItem>(dynamic_cast<IDeltaItem*>(lItem.get()));
}

// The count is taken once, so the list must not change until the loop ends.
void TDeltaItemCollection::SaveToStream(TStream* aStream) {
    Integer lCount = FItems->Count();
    WriteStreamInteger(lCount, aStream);
    for (Integer i = 0; i < lCount; ++i)
        GetItem(i)->SaveToStream(aStream);
}

// Replaces the current contents. A record is added only after it has loaded completely: if the
// third of five fails, the list holds the first two and the error goes to the caller.
void TDeltaItemCollection::LoadFromStream(TStream* aStream) {
    FItems->Clear();
    Integer lCount = 0;
    ReadStreamInteger(lCount, aStream);
    for (Integer i = 0; i < lCount; ++i) {
        // The null key and kxutNone are placeholders that LoadFromStream overwrites.
        IntfPtr<IDeltaItem> lItem(Create<TDeltaItem>(nullptr, kxutNone));
        lItem->LoadFromStream(aStream);
        Add(lItem);
    }
}

} // namespace kx
