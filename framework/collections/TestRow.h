// A row of named field values for the key and index tests.
#pragma once

#include "framework/collections/CollectionItem.h"

#include <map>
#include <memory>
#include <vector>

namespace kx::test {

class TTestRow : public TkxCollectionItem_ {
public:
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override {
        auto lIt = Fields.find(aFieldName);
        Value = lIt == Fields.end() ? Variant() : lIt->second;
    }
    std::map<UnicodeString, Variant> Fields;
};

// Owns the rows of one test.
class TTestRows {
public:
    TTestRows() = default;
    TTestRows(const TTestRows&) = delete;
    TTestRows& operator=(const TTestRows&) = delete;
    ~TTestRows() {
        for (TTestRow* lRow : FRows)
            lRow->Free();
    }
    TTestRow* New(std::map<UnicodeString, Variant> aFields) {
        TTestRow* lRow = Create<TTestRow>();
        lRow->Fields = std::move(aFields);
        FRows.push_back(lRow);
        return lRow;
    }

private:
    std::vector<TTestRow*> FRows;
};

} // namespace kx::test
