// Base row class: what every row has regardless of its table. This is the part that keys and
// key indexes rely on (values by name and the row's own primary-key object).
#pragma once

#include "framework/StandardTypeObjectsUnit.h"
#include "rtl/Variants.h"

namespace kx {

class TPrimaryKey_;

class TkxCollectionItem_ : public TSafeRefObject {
public:
    TkxCollectionItem_() = default;
    ~TkxCollectionItem_() override;

    // A new, empty key of the row's table, owned by the caller; the base asks the creation hook
    // by class id.
    virtual TPrimaryKey_* NewPrimaryKey() const;
    virtual TPrimaryKey_* GetPrimaryKey();
    virtual void GetValueByName(const UnicodeString& aFieldName, Variant& Value);
    virtual void SetValueByName(const UnicodeString& aFieldName, const Variant& Value);
    // Builds the row's key object once, from the row's key values at that moment.
    virtual void CreatePrimaryKey();
    virtual Integer GetClassID() const;
    virtual UnicodeString GetDBTableName() const;

    void DestroyPrimaryKey();
    TPrimaryKey_* PrimaryKey() { return GetPrimaryKey(); }

protected:
    TPrimaryKey_* FPrimaryKey = nullptr;
};

} // namespace kx
