// Free routines shared by the row, key and collection classes: the key text form, base64, the
// update type of a change record, and the four creation hooks filled by the class factory.
#pragma once

#include "rtl/Classes.h"
#include "rtl/System.h"

#include <atomic>
#include <vector>

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;

// ---- Key text: entries joined with ';', quoted with '\'' where needed.

// Joins entries into one key text. An entry holding a line break counts as several entries and
// a NUL ends the list, as the entries pass through their line-separated text form.
UnicodeString StringsToDelimitedText(const std::vector<UnicodeString>& aList);
void StringsToDelimitedText(const std::vector<UnicodeString>& aList, UnicodeString& aText);
// Reads the entries of a key text; aList's old entries are replaced.
std::vector<UnicodeString> DelimitedTextToStrings(const UnicodeString& aText);
void DelimitedTextToStrings(const UnicodeString& aText, std::vector<UnicodeString>& aList);
// The same over string lists.
void StringsToDelimitedText(const TStrings* aList, UnicodeString& aText);
void DelimitedTextToStrings(const UnicodeString& aText, TStrings* aList);

// ---- Base64 (standard alphabet, '=' fill, one line).

UnicodeString BytesToBase64(const TBytes& aData);
// Groups of four characters; whitespace is skipped, a trailing incomplete group is ignored, any
// other character outside the alphabet raises EConvertError.
TBytes Base64ToBytes(const UnicodeString& aText);

// ---- Update type of a change record (one byte in stream forms).

enum TkxUpdateType : uint8_t { kxutNone = 0, kxutNew = 1, kxutModified = 2, kxutDeleted = 3 };

// "None", "New", "Modified", "Deleted"; "n/a" for any other value.
UnicodeString UpdateTypeName(TkxUpdateType aType);

// ---- Creation hooks: make a new, caller-owned primary key or row of a table known only by
// class id or name. Empty until the class factory's start-up step fills them; calling an empty
// hook raises EInvalidOperation instead of jumping through null.

[[noreturn]] void RaiseCreationHookNotSet(const char* aHookName);

template <class TResult, class TArg> class TCreationHook {
public:
    using TFunction = TResult* (*)(TArg);

    constexpr explicit TCreationHook(const char* aName) noexcept : FName(aName) {}
    TCreationHook(const TCreationHook&) = delete;
    TCreationHook& operator=(const TCreationHook&) = delete;

    TCreationHook& operator=(TFunction aFunction) noexcept {
        FFunction.store(aFunction, std::memory_order_release);
        return *this;
    }
    TFunction Get() const noexcept { return FFunction.load(std::memory_order_acquire); }
    bool Assigned() const noexcept { return Get() != nullptr; }
    const char* Name() const noexcept { return FName; }

    TResult* operator()(TArg aArg) const {
        TFunction lFunction = Get();
        if (!lFunction) RaiseCreationHookNotSet(FName);
        return lFunction(aArg);
    }

private:
    const char* FName;
    std::atomic<TFunction> FFunction{nullptr};
};

using TPrimaryKeyFactoryByClassID = TCreationHook<TPrimaryKey_, Integer>;
using TPrimaryKeyFactoryByTableName = TCreationHook<TPrimaryKey_, const UnicodeString&>;
using TCollectionItemFactoryByClassID = TCreationHook<TkxCollectionItem_, Integer>;
using TCollectionItemFactoryByTableName = TCreationHook<TkxCollectionItem_, const UnicodeString&>;

extern TPrimaryKeyFactoryByClassID PrimaryKeyFactoryByClassID;
extern TPrimaryKeyFactoryByTableName PrimaryKeyFactoryByTableName;
extern TCollectionItemFactoryByClassID CollectionItemFactoryByClassID;
extern TCollectionItemFactoryByTableName CollectionItemFactoryByTableName;

} // namespace kx
