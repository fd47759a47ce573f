/*
 * Look-ups go through two maps from a key to the first index that has it, each built by the first
 * look-up that needs it and used until Modified clears its flag.
 */
#include "rtl/IniFiles.h"

namespace kx {

UnicodeString THashedStringList::Key(const UnicodeString& aText) const {
    return CaseSensitive() ? aText : AnsiUpperCase(aText);
}

Integer THashedStringList::AddObject(const UnicodeString& aText, TObject* aObject) {
    // A sorted list may insert in the middle and shift the indices already stored, so only a plain
    // append extends the maps.
    if (Sorted() || (!FValueHashValid && !FNameHashValid)) return TStringList::AddObject(aText, aObject);
    FAppending = true;
    Integer i;
    try {
        i = TStringList::AddObject(aText, aObject);
    } catch (...) {
        FAppending = false;
        // Modified did nothing while FAppending was set, so it is called again here to drop maps
        // that may no longer match the list.
        Modified();
        throw;
    }
    FAppending = false;
    // First occurrence wins, as in a full rebuild.
    if (FValueHashValid) FValueHash.emplace(Key(aText), i);
    if (FNameHashValid) {
        const size_t p = aText.find(NameValueSeparator);
        // "a=1" is entered under "a"; a text without the separator has no name and is left out.
        if (p != aText.npos) FNameHash.emplace(Key(aText.substr(0, p)), i);
    }
    return i;
}

Integer THashedStringList::IndexOf(const UnicodeString& aText) const {
    if (!FValueHashValid) {
        FValueHash.clear();
        FValueHash.reserve(static_cast<size_t>(Count()));
        for (Integer i = 0; i < Count(); ++i)
            FValueHash.emplace(Key(Get(i)), i);
        FValueHashValid = true;
    }
    const auto it = FValueHash.find(Key(aText));
    return it == FValueHash.end() ? -1 : it->second;
}

Integer THashedStringList::IndexOfName(const UnicodeString& aName) const {
    if (!FNameHashValid) {
        FNameHash.clear();
        for (Integer i = 0; i < Count(); ++i) {
            const UnicodeString& s = Get(i);
            const size_t p = s.find(NameValueSeparator);
            if (p != s.npos) FNameHash.emplace(Key(s.substr(0, p)), i);
        }
        FNameHashValid = true;
    }
    const auto it = FNameHash.find(Key(aName));
    return it == FNameHash.end() ? -1 : it->second;
}

} // namespace kx
