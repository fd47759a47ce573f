/*
 * Supplies what a key class gets when it overrides nothing. The descriptive getters answer with
 * neutral values, while segment access, ordering, streaming and most Assign overloads throw, so a
 * concrete key that leaves one of these out is noticed at run time, on the first call.
 */
#include "framework/collections/PrimaryKey.h"

namespace kx {

void RaiseAbstractFunctionCall() {
    throw EAbstractError(u"Abstract function call");
}

UnicodeString TPrimaryKey_::GetKeyValueAsString() const {
    return UnicodeString();
}

Integer TPrimaryKey_::GetClassID() const {
    return 0;
}

bool TPrimaryKey_::GetIsMaintenanceTable() const {
    return false;
}

bool TPrimaryKey_::GetIsSingleSegInt() const {
    return false;
}

Integer TPrimaryKey_::GetSegmentCount() const {
    return 0;
}

UnicodeString TPrimaryKey_::GetSegmentNames(Integer) const {
    return UnicodeString();
}

TFieldType TPrimaryKey_::GetSegmentTypes(Integer) const {
    return ftInteger;
}

// No return statement is needed, because RaiseAbstractFunctionCall is declared [[noreturn]].
Variant TPrimaryKey_::GetSegmentValues(Integer) const {
    RaiseAbstractFunctionCall();
}

UnicodeString TPrimaryKey_::GetTableName() const {
    return UnicodeString();
}

void TPrimaryKey_::SetSegmentValues(Integer, const Variant&) {
    RaiseAbstractFunctionCall();
}

void TPrimaryKey_::Assign(Integer) {
    throw Exception(ClassName() + u".Assign(aKeyValue: Integer) can not be called with these parameters");
}

void TPrimaryKey_::Assign(TVarRecList) {
    RaiseAbstractFunctionCall();
}

void TPrimaryKey_::Assign(TkxCollectionItem_*) {
    RaiseAbstractFunctionCall();
}

void TPrimaryKey_::Assign(TFieldValueCollection*) {
    RaiseAbstractFunctionCall();
}

// Silent, unlike the other overloads. The indexes copy row keys through this one, so a key class
// without its own override would be indexed with segments that stay empty.
void TPrimaryKey_::Assign(TPrimaryKey_*) {}

Integer TPrimaryKey_::Compare(TPrimaryKey_*) const {
    RaiseAbstractFunctionCall();
}

void TPrimaryKey_::LoadFromStream(TStream*) {
    RaiseAbstractFunctionCall();
}

void TPrimaryKey_::SaveToStream(TStream*) const {
    RaiseAbstractFunctionCall();
}

} // namespace kx
