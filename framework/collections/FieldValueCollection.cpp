/*
 * Holds the values of chosen fields of one table, such as a key, and can fill, copy, stream, print
 * and order them. It works in two modes: a single field lives in FSingleSegField and
 * FSingleSegIDValue with no list items, while other field lists use one owned TFieldValueItem per
 * field. The table comes first, because fields are looked up in it; a fill then picks the mode and
 * the fields, and the AssignFieldValues calls put in the values. Nearly every operation branches
 * on FIsSingleSeg, so a change to one mode usually needs its counterpart in the other.
 */
#include "framework/collections/FieldValueCollection.h"

#include "framework/UFunctions.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/PrimaryKey.h"
#include "rtl/SysUtils.h"

namespace kx {

namespace {

// Called from catch blocks to put the class and operation in front of the original message. The
// result is a new Exception, so the type of the first error is lost to the caller.
[[noreturn]] void RaiseWrapped(const UnicodeString& aClassName, const char16_t* aOperation,
                               const std::exception& aError) {
    throw Exception(Format(u"%s.%s failed: %s", {aClassName, aOperation, ExceptionMessage(aError)}));
}

// Turns a missing item or field into a clear error before anything is dereferenced.
TkxMetadataFieldItem* FieldOf(const TFieldValueItem* aItem) {
    if (!aItem) throw Exception(u"TFieldValueItem: item is not assigned");
    if (!aItem->Field()) throw Exception(u"TFieldValueItem: field is not assigned");
    return aItem->Field();
}

// Compares instead of subtracting, so values far apart cannot overflow and flip the sign.
Integer Sign(Int64 a, Int64 b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

Integer SignDouble(double a, double b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

// Values by the type of the first one's field; false when the type has no ordering.
bool CompareValues(TFieldType aType, const Variant& a, const Variant& b, Integer& aResult) {
    switch (aType) {
    case ftString:
        aResult = CompareStrOrdinal(a.AsString(), b.AsString());
        return true;
    case ftSmallint:
    case ftInteger:
        aResult = Sign(a.AsInt64(), b.AsInt64());
        return true;
    case ftDateTime:
        aResult = SignDouble(a.AsDateTime(), b.AsDateTime());
        return true;
    default:
        // Floats and plain dates end up here too. aResult is then not set, so callers must test
        // the return value first.
        return false;
    }
}

// For messages, not for parsing: quotes inside a text are not escaped, and a type without a case
// prints as n/a rather than raising.
UnicodeString ValueText(TFieldType aType, const Variant& aValue) {
    switch (aType) {
    case ftString:
        return u"\"" + aValue.AsString() + u"\"";
    case ftSmallint:
    case ftInteger:
        return IntToStr(aValue.AsInt64());
    case ftFloat:
        return Format(u"%f", {aValue.AsDouble()});
    case ftDate:
    case ftDateTime:
        return FormatDateTime(u"mmm d, yy hh:nn:ss", aValue.AsDateTime());
    default:
        return u"n/a";
    }
}

void AddValueTo(TVarRecArray& aArray, const TkxMetadataFieldItem* aField, const Variant& aValue) {
    switch (aField->FieldType()) {
    case ftString:
        aArray.AddText(aValue.AsString());
        break;
    case ftSmallint:
    case ftInteger:
        aArray.AddInteger(aValue.AsInteger());
        break;
    case ftFloat:
    case ftDateTime:
        // A date-time goes out as its plain number, so the receiver cannot tell it from a float by
        // the element type.
        aArray.AddExtended(aValue.AsDouble());
        break;
    default:
        throw Exception(Format(u"Value type %d is not supported", {Integer(aField->FieldType())}));
    }
}

// The variant takes its type from the element and not from the field it is meant for; a date
// passed as a number therefore arrives as a double.
Variant VariantFromElement(const TVarRec& aElement) {
    switch (aElement.VType) {
    case vtInteger:
        return Variant(aElement.VInteger);
    case vtExtended:
        return Variant(aElement.VExtended);
    case vtString:
    case vtAnsiString:
        return Variant(aElement.AnsiText());
    case vtPWideChar: // a text literal
        // A null literal pointer counts as empty text.
        return Variant(UnicodeString(aElement.VPWideChar ? aElement.VPWideChar : u""));
    default:
        throw Exception(Format(u"Value type %d is not supported", {Integer(aElement.VType)}));
    }
}

} // namespace

// ---- TFieldValueItem

void TFieldValueItem::Assign(TFieldValueItem* aSource) {
    // A null source leaves the item as it is. Otherwise the value is copied, while the field
    // pointer is shared with the source.
    if (!aSource) return;
    FField = aSource->FField;
    FValue = aSource->FValue;
}

uint32_t TFieldValueItem::GetSize() const {
    // A fixed size: the length of a text value is not counted.
    return sizeof(TFieldValueItem);
}

void TFieldValueItem::LoadFromStream(Integer aClassID, TStream* aStream) {
    LoadValueFromStream(aClassID, aStream, FField, FValue);
}

void TFieldValueItem::SaveToStream(TStream* aStream) const {
    SaveValueToStream(aStream, FField, FValue);
}

void TFieldValueItem::LoadValueFromStream(Integer aClassID, TStream* aStream, TkxMetadataFieldItem*& aField,
                                          Variant& aValue) {
    // The stream holds the field name but no type. The type comes from the metadata found by class
    // and name, and it decides how many bytes are read next, so writer and reader must agree on
    // the field's type.
    UnicodeString lName = ReadStreamString(aStream);
    aField = FindFieldMetadata(aClassID, lName);
    switch (aField->FieldType()) {
    case ftString:
        aValue = ReadStreamString(aStream);
        break;
    case ftSmallint:
    // Small integers share this branch because SaveValueToStream writes them as full Integers too.
    case ftInteger: {
        Integer lValue;
        ReadStreamInteger(lValue, aStream);
        aValue = lValue;
        break;
    }
    case ftFloat: {
        double lValue;
        ReadStreamDouble(lValue, aStream);
        aValue = lValue;
        break;
    }
    case ftDateTime: {
        TDateTime lValue;
        ReadStreamDateTime(lValue, aStream);
        aValue = Variant::FromDateTime(lValue);
        break;
    }
    default:
        throw Exception(Format(u"%s.LoadValueFromStream error: field type %d is not supported",
                               {u"TFieldValueItem", Integer(aField->FieldType())}));
    }
}

// The counterpart of LoadValueFromStream: name first, then the value in the form its field type
// selects. The two switches must keep the same cases and widths, or everything after the value is
// read from the wrong place.
void TFieldValueItem::SaveValueToStream(TStream* aStream, const TkxMetadataFieldItem* aField,
                                        const Variant& aValue) {
    if (!aField) throw Exception(u"TFieldValueItem.SaveValueToStream error: field is not assigned");
    WriteStreamString(aField->FieldName(), aStream);
    switch (aField->FieldType()) {
    case ftString:
        WriteStreamString(aValue.AsString(), aStream);
        break;
    case ftSmallint:
    case ftInteger:
        WriteStreamInteger(aValue.AsInteger(), aStream);
        break;
    case ftFloat:
        WriteStreamDouble(aValue.AsDouble(), aStream);
        break;
    case ftDateTime:
        WriteStreamDateTime(aValue.AsDateTime(), aStream);
        break;
    default:
        throw Exception(Format(u"%s.SaveValueToStream error: field type %d is not supported",
                               {u"TFieldValueItem", Integer(aField->FieldType())}));
    }
}

// ---- TFieldValueCollection

TFieldValueCollection::TFieldValueCollection(const UnicodeString& aTableName) {
    // An empty name leaves the collection without a table.
    SetTableName(aTableName);
}

TFieldValueCollection::TFieldValueCollection(TkxMetadataTableItem* aTableMetadata) {
    if (!aTableMetadata) throw Exception(u"DEBUG: table metadata must be assigned here");
    // The metadata is only referenced; nothing in this class deletes it.
    FTableMetadata = aTableMetadata;
}

TFieldValueCollection::~TFieldValueCollection() {
    FreeItems();
}

// Deletes the owned items and empties the list. It goes through Get because GetItem raises in
// single-segment mode, and this also runs while that flag is set.
void TFieldValueCollection::FreeItems() {
    for (Integer i = 0; i < TList::Count(); ++i)
        delete static_cast<TFieldValueItem*>(Get(i));
    TList::Clear();
    // Both point at items that were just deleted.
    FV0 = nullptr;
    FV1 = nullptr;
}

// Takes ownership: FreeItems deletes the item later. The first two items are also remembered, so
// that ItemAt can reach them without going through the list.
Integer TFieldValueCollection::Add(TFieldValueItem* Item) {
    Integer lIndex = TList::Add(Item);
    if (lIndex == 0) FV0 = Item;
    if (lIndex == 1) FV1 = Item;
    return lIndex;
}

// Drops the table, fields and values but keeps FIsSingleSeg. A single-segment collection that is
// cleared this way has no field until it is filled again, and RequireSingleSegField reports that.
void TFieldValueCollection::Clear() {
    FTableMetadata = nullptr;
    FSingleSegField = nullptr;
    FSingleSegIDValue.Clear();
    FreeItems();
}

Integer TFieldValueCollection::ClassID() const {
    // 0 stands for no table, here and in the stream.
    return FTableMetadata ? FTableMetadata->ClassID() : 0;
}

void TFieldValueCollection::SetClassID(Integer aValue) {
    // Setting the class it already has keeps fields and values; only a real change clears them.
    if (aValue == ClassID()) return;
    // The old fields belong to the old table, so they go before the new one is looked up.
    Clear();
    if (aValue != 0) FTableMetadata = FindTableMetadata(aValue);
}

UnicodeString TFieldValueCollection::TableName() const {
    return FTableMetadata ? FTableMetadata->TableName() : UnicodeString();
}

void TFieldValueCollection::SetTableName(const UnicodeString& aValue) {
    // Same rule as SetClassID: naming the current table again keeps everything, so callers that
    // need empty fields must free them themselves.
    if (aValue == TableName()) return;
    Clear();
    if (!aValue.empty()) FTableMetadata = FindTableMetadata(aValue);
}

TkxMetadataTableItem* TFieldValueCollection::RequireTable() const {
    if (!FTableMetadata) throw Exception(ClassName() + u": table is not assigned");
    return FTableMetadata;
}

// The field is null after a table change, because Clear drops it while the mode stays. aOperation
// only names the caller in the message.
TkxMetadataFieldItem* TFieldValueCollection::RequireSingleSegField(const char16_t* aOperation) const {
    if (!FSingleSegField)
        throw Exception(
            Format(u"%s.%s error: the single-segment field is not assigned (the table was changed)",
                   {ClassName(), aOperation}));
    return FSingleSegField;
}

// Must run after each change of the field list. The fields have to be the key's own metadata
// objects, in the same number and order: for a key of fields A and B, the list A, B qualifies,
// while B, A or A alone does not.
void TFieldValueCollection::UpdateIsPrimaryKey() {
    FIsPrimaryKey = false;
    if (!FTableMetadata) return;
    TkxMetadataFieldList* lSegments = FTableMetadata->PrimaryKeySegments();
    if (FIsSingleSeg) {
        // In this mode the list has no items, so the one field is compared directly.
        FIsPrimaryKey = lSegments->Count() == 1 && FSingleSegField && lSegments->Items(0) == FSingleSegField;
        return;
    }
    if (lSegments->Count() != TList::Count()) return;
    for (Integer i = 0; i < lSegments->Count(); ++i)
        if (GetItem(i)->Field() != lSegments->Items(i)) return;
    FIsPrimaryKey = true;
}

void TFieldValueCollection::FillFieldList(const UnicodeString& aTableName, TVarRecList aFieldNames) {
    try {
        SetTableName(aTableName);
        TkxMetadataTableItem* lTable = RequireTable();
        // Exactly one name selects single-segment mode; several names, or none, select the item
        // list.
        if (aFieldNames.size() == 1) {
            // SetTableName does nothing when the table is unchanged, so items of an earlier fill
            // may still be there.
            FreeItems();
            FIsSingleSeg = true;
            FSingleSegField = lTable->GetField(GetStringFromVarRec(aFieldNames[0]));
        } else {
            FIsSingleSeg = false;
            FSingleSegField = nullptr;
            FreeItems();
            for (const TVarRec& lName : aFieldNames) {
                auto* lItem = new TFieldValueItem();
                try {
                    lItem->SetField(lTable->GetField(GetStringFromVarRec(lName)));
                } catch (...) {
                    // Until Add takes it, the new item belongs to this loop, and an error in the
                    // field look-up would leak it.
                    delete lItem;
                    throw;
                }
                Add(lItem);
            }
        }
        // Done last, since it compares the finished field list with the table's key.
        UpdateIsPrimaryKey();
    } catch (const std::exception& e) {
        RaiseWrapped(ClassName(), u"FillFieldList", e);
    }
}

void TFieldValueCollection::FillFieldList(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList) {
    try {
        SetTableName(aTableName);
        // With an unchanged table SetTableName returns early, so the value of the previous field
        // is cleared here.
        FSingleSegIDValue.Clear();
        RequireTable();
        if (!aFieldList) throw Exception(u"field list is not assigned");
        if (aFieldList->Count() == 1) {
            FreeItems();
            FIsSingleSeg = true;
            // Keeps the field object but not the list it came from.
            FSingleSegField = aFieldList->Items(0);
        } else {
            FIsSingleSeg = false;
            FSingleSegField = nullptr;
            FreeItems();
            for (Integer i = 0; i < aFieldList->Count(); ++i) {
                auto* lItem = new TFieldValueItem();
                lItem->SetField(aFieldList->Items(i));
                Add(lItem);
            }
        }
        UpdateIsPrimaryKey();
    } catch (const std::exception& e) {
        RaiseWrapped(ClassName(), u"FillFieldList", e);
    }
}

void TFieldValueCollection::Assign(TFieldValueCollection* aSource) {
    // Assigning to itself has to stop here, because the Clear below would wipe the source.
    if (!aSource || aSource == this) return;
    Clear();
    FTableMetadata = aSource->FTableMetadata;
    if (aSource->FIsSingleSeg) {
        FSingleSegField = aSource->FSingleSegField;
        FSingleSegIDValue = aSource->FSingleSegIDValue;
        FIsSingleSeg = true;
    } else {
        FIsSingleSeg = false;
        for (Integer i = 0; i < aSource->Count(); ++i) {
            // Each collection deletes its own items, so they are copied and not shared; the
            // metadata pointers are shared.
            auto* lItem = new TFieldValueItem();
            lItem->Assign(aSource->GetItem(i));
            Add(lItem);
        }
    }
    // FIsPrimaryKey is worked out again from the copied fields rather than taken from the source.
    UpdateIsPrimaryKey();
}

// Values are matched to fields by position, so the caller passes them in the order of the field
// list. The number must match exactly: two values for a three-field list raise the error and
// change nothing.
void TFieldValueCollection::AssignFieldValuesFrom(TVarRecList aValues) {
    Integer lCount = Count();
    if (static_cast<Integer>(aValues.size()) != lCount)
        throw Exception(Format(u"Wrong number of Key parameters: expected %d, found %d",
                               {lCount, Integer(aValues.size())}));
    if (FIsSingleSeg) {
        FSingleSegIDValue = VariantFromElement(aValues[0]);
        return;
    }
    for (Integer i = 0; i < lCount; ++i)
        GetItem(i)->SetValue(VariantFromElement(aValues[static_cast<size_t>(i)]));
}

void TFieldValueCollection::AssignFieldValues(TVarRecList aValues) {
    try {
        AssignFieldValuesFrom(aValues);
    } catch (const std::exception& e) {
        RaiseWrapped(ClassName(), u"AssignFieldValues", e);
    }
}

// Pulls the values out of a row by field name, so the row need not know the order of the fields
// here. Any error leaves with the class and operation in front of it.
void TFieldValueCollection::AssignFieldValues(TkxCollectionItem_* aCollectionItem) {
    try {
        if (!aCollectionItem) throw Exception(u"row is not assigned");
        if (FIsSingleSeg) {
            aCollectionItem->GetValueByName(RequireSingleSegField(u"AssignFieldValues")->FieldName(),
                                            FSingleSegIDValue);
            return;
        }
        for (Integer i = 0; i < TList::Count(); ++i) {
            TFieldValueItem* lItem = GetItem(i);
            // The item's own value is passed as the output, so the row writes straight into it.
            aCollectionItem->GetValueByName(FieldOf(lItem)->FieldName(), lItem->Value());
        }
    } catch (const std::exception& e) {
        RaiseWrapped(ClassName(), u"AssignFieldValues", e);
    }
}

// This collection keeps its own mode. In single-segment mode it takes over the field as well as
// the value; in list mode it takes values by position and keeps its own fields.
void TFieldValueCollection::AssignFieldValuesFrom(TFieldValueCollection* aFieldValues) {
    if (!aFieldValues) throw Exception(u"field values are not assigned");
    Integer lCount = Count();
    Integer lOther = aFieldValues->Count();
    if (lCount != lOther)
        throw Exception(Format(u"Wrong number of Key parameters: expected %d, found %d", {lCount, lOther}));
    if (FIsSingleSeg) {
        if (aFieldValues->FIsSingleSeg) {
            FSingleSegField = aFieldValues->FSingleSegField;
            FSingleSegIDValue = aFieldValues->FSingleSegIDValue;
        } else {
            // A one-item list of the other mode: its item is the segment.
            TFieldValueItem* lItem = aFieldValues->GetItem(0);
            FSingleSegField = lItem->Field();
            FSingleSegIDValue = lItem->Value();
        }
        return;
    }
    for (Integer i = 0; i < lCount; ++i)
        GetItem(i)->SetValue(aFieldValues->GetItem(i)->Value());
}

// Only adds the error wrapping; the checks and the copying are in AssignFieldValuesFrom.
void TFieldValueCollection::AssignFieldValues(TFieldValueCollection* aFieldValues) {
    try {
        AssignFieldValuesFrom(aFieldValues);
    } catch (const std::exception& e) {
        RaiseWrapped(ClassName(), u"AssignFieldValues", e);
    }
}

TFieldValueItem* TFieldValueCollection::GetItem(Integer Index) const {
    // A single-segment collection has no items, so callers must test the mode first, as the
    // methods below do.
    if (FIsSingleSeg) throw Exception(u"DEBUG: GetItem failed: Single Segment Field Value List");
    return static_cast<TFieldValueItem*>(Get(Index));
}

// Gives the names in the same order as ValuesAsVarArray gives the values, so the two arrays can be
// paired by index.
TVarRecArray TFieldValueCollection::FieldNamesAsVarArray() const {
    TVarRecArray lResult;
    if (FIsSingleSeg) {
        lResult.AddText(RequireSingleSegField(u"FieldNamesAsVarArray")->FieldName());
        return lResult;
    }
    for (Integer i = 0; i < TList::Count(); ++i)
        lResult.AddText(FieldOf(GetItem(i))->FieldName());
    return lResult;
}

// A field type that AddValueTo does not handle raises here, while FieldValueListToStr prints n/a
// for types it does not know.
TVarRecArray TFieldValueCollection::ValuesAsVarArray() const {
    TVarRecArray lResult;
    if (FIsSingleSeg) {
        AddValueTo(lResult, RequireSingleSegField(u"ValuesAsVarArray"), FSingleSegIDValue);
        return lResult;
    }
    for (Integer i = 0; i < TList::Count(); ++i) {
        TFieldValueItem* lItem = GetItem(i);
        AddValueTo(lResult, FieldOf(lItem), lItem->Value());
    }
    return lResult;
}

// Gives text such as AAD_ID=7; AAD_CODE="AB", in field order. A list without items gives an empty
// text.
UnicodeString TFieldValueCollection::FieldValueListToStr() const {
    if (FIsSingleSeg) {
        TkxMetadataFieldItem* lField = RequireSingleSegField(u"FieldValueListToStr");
        return lField->FieldName() + u"=" + ValueText(lField->FieldType(), FSingleSegIDValue);
    }
    UnicodeString lResult;
    for (Integer i = 0; i < TList::Count(); ++i) {
        TFieldValueItem* lItem = GetItem(i);
        TkxMetadataFieldItem* lField = FieldOf(lItem);
        if (!lResult.empty()) lResult += u"; ";
        UnicodeString lText;
        // In list mode a value that does not convert to its field's type shows as n/a, so the
        // other fields are still printed.
        try {
            lText = ValueText(lField->FieldType(), lItem->Value());
        } catch (const std::exception&) {
            lText = u"n/a";
        }
        lResult += lField->FieldName() + u"=" + lText;
    }
    return lResult;
}

// Adds up fixed object sizes; list items count only in list mode, and text lengths are left out.
uint32_t TFieldValueCollection::GetSize() const {
    uint32_t lSize = sizeof(TFieldValueCollection);
    if (!FIsSingleSeg)
        for (Integer i = 0; i < TList::Count(); ++i)
            lSize += GetItem(i)->GetSize();
    return lSize;
}

// Writes the class id, a mode byte, and then either one name and value or a count followed by that
// many pairs. LoadFromStream reads the same order.
void TFieldValueCollection::SaveToStream(TStream* aStream) const {
    // The class id comes first because the reader needs it to look up each field name.
    WriteStreamInteger(ClassID(), aStream);
    WriteStreamByte(FIsSingleSeg ? 1 : 0, aStream);
    if (FIsSingleSeg) {
        TFieldValueItem::SaveValueToStream(aStream, RequireSingleSegField(u"SaveToStream"),
                                           FSingleSegIDValue);
        return;
    }
    WriteStreamInteger(TList::Count(), aStream);
    for (Integer i = 0; i < TList::Count(); ++i)
        GetItem(i)->SaveToStream(aStream);
}

void TFieldValueCollection::LoadFromStream(TStream* aStream) {
    // Also resets the class id to 0, so SetClassID below looks the table up afresh, or leaves it
    // unassigned when the stream holds 0.
    Clear();
    Integer lClassID;
    ReadStreamInteger(lClassID, aStream);
    SetClassID(lClassID);
    Byte lFlag;
    ReadStreamByte(lFlag, aStream);
    // Any non-zero byte selects single-segment mode, though SaveToStream writes 1.
    FIsSingleSeg = lFlag != 0;
    if (FIsSingleSeg) {
        TFieldValueItem::LoadValueFromStream(lClassID, aStream, FSingleSegField, FSingleSegIDValue);
    } else {
        Integer lCount;
        ReadStreamInteger(lCount, aStream);
        CheckStreamCount(lCount, u"entry count");
        for (Integer i = 0; i < lCount; ++i) {
            auto* lItem = new TFieldValueItem();
            try {
                lItem->LoadFromStream(lClassID, aStream);
            } catch (...) {
                // A failed read leaves the item outside the list, so it is deleted here; items
                // added earlier stay in the list, which owns them.
                delete lItem;
                throw;
            }
            Add(lItem);
        }
    }
    // The flag is not in the stream, so it is worked out from the loaded fields.
    UpdateIsPrimaryKey();
}

// ---- Orderings

Integer CompareFieldIDs(TFieldValueItem* aItem1, TFieldValueItem* aItem2) {
    Integer lId1 = FieldOf(aItem1)->FieldID();
    Integer lId2 = FieldOf(aItem2)->FieldID();
    return Sign(lId1, lId2);
}

Integer CompareFieldValueItems(TFieldValueItem* aItem1, TFieldValueItem* aItem2) {
    // The first item's type decides how both values are compared, so this is meant for items of
    // the same field. CompareFieldValueCollections makes sure of that by comparing the field ids
    // first.
    TFieldType lType = FieldOf(aItem1)->FieldType();
    // Called only for its checks: a missing second item or field raises here.
    FieldOf(aItem2);
    Integer lResult;
    if (!CompareValues(lType, aItem1->Value(), aItem2->Value(), lResult))
        throw Exception(Format(u"CacheClassesUnit.CompareFieldValueItems error: unsupported field type %s",
                               {FieldTypeName(lType)}));
    return lResult;
}

Integer CompareSingleSegValue(TFieldValueCollection* aList1, TFieldValueCollection* aList2) {
    TkxMetadataFieldItem* lField1 = aList1->RequireSingleSegField(u"CompareSingleSegValue");
    TkxMetadataFieldItem* lField2 = aList2->RequireSingleSegField(u"CompareSingleSegValue");
    // Different fields are ordered by id and their values never looked at. With the same field,
    // the values 5 and 7 give -1.
    if (Integer lIds = Sign(lField1->FieldID(), lField2->FieldID()); lIds != 0) return lIds;
    Integer lResult;
    if (!CompareValues(lField1->FieldType(), aList1->SingleSegIDValue(), aList2->SingleSegIDValue(), lResult))
        throw Exception(Format(u"CacheClassesUnit.CompareSingleSegValue error: unsupported field type %s",
                               {FieldTypeName(lField1->FieldType())}));
    return lResult;
}

namespace {

// Takes the first two items from their remembered pointers, which spares short keys the mode check
// and the list access. Other positions go through GetItem.
TFieldValueItem* ItemAt(TFieldValueCollection* aList, Integer aIndex) {
    if (aIndex == 0 && aList->V0()) return aList->V0();
    if (aIndex == 1 && aList->V1()) return aList->V1();
    return aList->GetItem(aIndex);
}

} // namespace

// A total order in stages: null first, then class id, single-segment before list mode, fewer
// fields before more, field ids, and last the values. The cheap tests settle most unequal pairs
// before a value is touched.
Integer CompareFieldValueCollections(TFieldValueCollection* aList1, TFieldValueCollection* aList2) {
    if (!aList1 && !aList2) return 0;
    if (!aList1) return -1;
    if (!aList2) return 1;
    if (Integer lIds = Sign(aList1->ClassID(), aList2->ClassID()); lIds != 0) return lIds;
    if (aList1->IsSingleSeg() && aList2->IsSingleSeg()) return CompareSingleSegValue(aList1, aList2);
    if (aList1->IsSingleSeg()) return -1;
    if (aList2->IsSingleSeg()) return 1;
    Integer lCount = aList1->Count();
    if (lCount != aList2->Count()) return lCount > aList2->Count() ? 1 : -1;
    // All field ids are compared before any value, so the loop below only meets pairs of the same
    // field.
    for (Integer i = 0; i < lCount; ++i)
        if (Integer lResult = CompareFieldIDs(ItemAt(aList1, i), ItemAt(aList2, i)); lResult != 0)
            return lResult;
    // The first difference decides: with the same two fields, the values 5, 9 against 5, 3 are
    // equal at the first field and give 1 at the second.
    for (Integer i = 0; i < lCount; ++i)
        if (Integer lResult = CompareFieldValueItems(ItemAt(aList1, i), ItemAt(aList2, i)); lResult != 0)
            return lResult;
    return 0;
}

// Null keys sort first, then the class id decides. The key's own Compare is reached only for two
// keys with the same class id.
Integer ComparePrimaryKeys(TPrimaryKey_* aKey1, TPrimaryKey_* aKey2) {
    if (!aKey1 && !aKey2) return 0;
    if (!aKey1) return -1;
    if (!aKey2) return 1;
    if (Integer lIds = Sign(aKey1->GetClassID(), aKey2->GetClassID()); lIds != 0) return lIds;
    return aKey1->Compare(aKey2);
}

} // namespace kx
