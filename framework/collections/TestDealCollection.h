// A collection of the hand-written ADAGENCYDEAL rows, for the tests of lists and collections.
#pragma once

#include "framework/collections/Collection.h"
#include "framework/collections/TestDealRow.h"

#include <memory>

namespace kx::test {

using TDeal = TkxCollectionItem_ADAGENCYDEAL_;

// Ties the general collection to the TDeal row class: what it creates, its table name and its
// class id must all describe the same row.
class TDealCollection : public TkxCollection_ {
public:
    TkxCollectionItem_* CreateNewItem() override { return Create<TDeal>(); }
    UnicodeString GetDBTableName() const override { return kDealTable; }
    Integer GetClassID() const override { return kDealClassID; }
    // The template serves as a carrier of its primary key; its other fields play no part in the
    // search.
    TkxCollectionItem_* FindByTemplate(TkxCollectionItem_* aItem) override {
        return FindByPK(aItem->PrimaryKey());
    }
    // The cast is unchecked, so it holds as long as the collection contains TDeal rows, the class
    // CreateNewItem makes.
    TDeal* Deal(Integer aIndex) const { return static_cast<TDeal*>(Items(aIndex)); }
};

// Lets unique_ptr release objects through TObject::Free instead of a plain delete, to pair with
// Create.
struct TObjectDeleter {
    void operator()(TObject* aObject) const { TObject::Free(aObject); }
};
using TDealCollectionPtr = std::unique_ptr<TDealCollection, TObjectDeleter>;

inline TDealCollectionPtr NewDealCollection() {
    return TDealCollectionPtr(Create<TDealCollection>());
}

// A row made here, unchanged, in no collection.
inline TDeal* NewDealRow(Integer aId, const UnicodeString& aCode = u"", Integer aComId = 0,
                         double aAmount = 0) {
    // Fields go straight into R, past the tracked setters, so filling them does not mark the row
    // modified. The caller receives a raw pointer and must see to its release.
    TDeal* lRow = Create<TDeal>();
    lRow->R.AAD_ID = aId;
    lRow->R.AAD_CODE = aCode;
    lRow->R.AAD_COM_ID = aComId;
    lRow->R.AAD_AMOUNT = aAmount;
    return lRow;
}

// The key a look-up by key values fills.
class TDealSearchKey : public TkxPrimaryKey_ADAGENCYDEAL_ {
public:
    using TkxPrimaryKey_ADAGENCYDEAL_::Assign;
    void Assign(TVarRecList aKeyValues) override {
        // Checked before AAD_ID is touched: an empty list or two values throw and leave the key as
        // it was.
        if (aKeyValues.size() != 1) throw Exception(u"One key value expected");
        AAD_ID = VarRecToVariant(aKeyValues[0]).AsInteger();
    }
};

inline TPrimaryKey_* DealKeyByTableName(const UnicodeString& aTableName) {
    if (aTableName != kDealTable) throw Exception(u"Table \"" + aTableName + u"\" is not supported");
    return Create<TDealSearchKey>();
}

// Sets the class id hooks first, then the table name hook, so keys can be made either way.
inline void InstallDealTableFactories() {
    InstallDealFactories();
    PrimaryKeyFactoryByTableName = &DealKeyByTableName;
}

} // namespace kx::test
