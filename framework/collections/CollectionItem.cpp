#include "framework/collections/CollectionItem.h"

#include "framework/FrameworkRoutines.h"
#include "framework/collections/PrimaryKey.h"

namespace kx {

TkxCollectionItem_::~TkxCollectionItem_() {
    DestroyPrimaryKey();
}

TPrimaryKey_* TkxCollectionItem_::NewPrimaryKey() const {
    return PrimaryKeyFactoryByClassID(GetClassID());
}

TPrimaryKey_* TkxCollectionItem_::GetPrimaryKey() {
    CreatePrimaryKey();
    return FPrimaryKey;
}

void TkxCollectionItem_::GetValueByName(const UnicodeString&, Variant&) {
    throw Exception(ClassName() + u".GetValueByName is not implemented");
}

void TkxCollectionItem_::SetValueByName(const UnicodeString&, const Variant&) {
    throw Exception(ClassName() + u".SetValueByName is not implemented");
}

void TkxCollectionItem_::CreatePrimaryKey() {
    if (FPrimaryKey) return;
    TPrimaryKey_* lKey = NewPrimaryKey();
    try {
        if (lKey) lKey->Assign(this);
    } catch (...) {
        TObject::Free(lKey);
        throw;
    }
    FPrimaryKey = lKey;
}

Integer TkxCollectionItem_::GetClassID() const {
    return 0;
}

UnicodeString TkxCollectionItem_::GetDBTableName() const {
    return UnicodeString();
}

void TkxCollectionItem_::DestroyPrimaryKey() {
    TObject::Free(std::exchange(FPrimaryKey, nullptr));
}

} // namespace kx
