// THashedStringList: a string list whose IndexOf and IndexOfName look texts up through a hash
// instead of a linear scan.
#pragma once

#include "rtl/Classes.h"

#include <unordered_map>

namespace kx {

// Without CaseSensitive the hash is keyed by the full upper-case form of each text, so texts
// that differ only in the case of any letter are the same. The hash is rebuilt on the first
// look-up after a change; of several equal texts the first is found.
class THashedStringList : public TStringList {
public:
    using TStringList::TStringList;
    Integer IndexOf(const UnicodeString& aText) const override;
    Integer IndexOfName(const UnicodeString& aName) const override;
    // Appending to an unsorted list extends the hashes instead of invalidating them, so that
    // alternating Add and look-up stays linear.
    Integer AddObject(const UnicodeString& aText, TObject* aObject) override;

protected:
    void Modified() override {
        if (FAppending) return;
        FValueHashValid = false;
        FNameHashValid = false;
    }

private:
    UnicodeString Key(const UnicodeString& aText) const;
    mutable std::unordered_map<UnicodeString, Integer> FValueHash;
    mutable std::unordered_map<UnicodeString, Integer> FNameHash;
    mutable bool FValueHashValid = false;
    mutable bool FNameHashValid = false;
    bool FAppending = false;
};

} // namespace kx
