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

protected:
    void Modified() override {
        FValueHashValid = false;
        FNameHashValid = false;
    }

private:
    UnicodeString Key(const UnicodeString& aText) const;
    mutable std::unordered_map<UnicodeString, Integer> FValueHash;
    mutable std::unordered_map<UnicodeString, Integer> FNameHash;
    mutable bool FValueHashValid = false;
    mutable bool FNameHashValid = false;
};

} // namespace kx
