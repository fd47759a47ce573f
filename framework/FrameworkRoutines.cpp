/*
 * Converts lists of strings to and from one delimited key text, bytes to and from base64, and
 * names update types; it also defines the creation hooks. Both key text directions share
 * ThroughText, so line breaks split entries and a NUL ends the list the same way on writing and on
 * reading. The overloads for string lists and output parameters all lead to the two vector
 * versions, which hold the actual rules. The hooks start empty and must be assigned before they
 * are called.
 */
#include "framework/FrameworkRoutines.h"

#include <string_view>

namespace kx {

namespace {

constexpr char16_t kDelimiter = u';';
constexpr char16_t kQuote = u'\'';

// NUL is left out on purpose: UpToNul has already cut the text there. Control characters such as
// tab count as blanks and so force quotes.
bool IsBlank(char16_t c) {
    return c >= 1 && c <= 32;
}

// The text up to its first NUL: both directions treat a NUL as the end of the text.
std::u16string_view UpToNul(std::u16string_view aText) {
    const size_t lNul = aText.find(u'\0');
    return lNul == std::u16string_view::npos ? aText : aText.substr(0, lNul);
}

// Splits a text into lines at CR, LF or CR LF; a final line break adds no empty line.
void SplitLines(std::u16string_view aText, std::vector<UnicodeString>& aOut) {
    aText = UpToNul(aText);
    size_t i = 0;
    while (i < aText.size()) {
        const size_t lStart = i;
        while (i < aText.size() && aText[i] != u'\r' && aText[i] != u'\n')
            ++i;
        aOut.emplace_back(aText.substr(lStart, i - lStart));
        // The two checks in this order take CR LF as one break. LF CR counts as two and gives an
        // empty line between them.
        if (i < aText.size() && aText[i] == u'\r') ++i;
        if (i < aText.size() && aText[i] == u'\n') ++i;
    }
}

// Passes entries through their CR LF text form, as a string list's Text property does.
std::vector<UnicodeString> ThroughText(const std::vector<UnicodeString>& aList) {
    // Every entry gets a break, even the last, so a single empty entry survives as one empty line
    // while an empty list stays empty. An entry "a\r" becomes "a\r\r\n" and returns as "a" and an
    // empty entry.
    UnicodeString lText;
    for (const UnicodeString& s : aList) {
        lText += s;
        lText += u"\r\n";
    }
    std::vector<UnicodeString> lOut;
    SplitLines(lText, lOut);
    return lOut;
}

// These are the characters at which the reader would end or misread a bare entry. An empty entry
// needs no quotes between delimiters.
bool NeedsQuotes(const UnicodeString& aEntry) {
    for (char16_t c : aEntry)
        if (c == kQuote || c == kDelimiter || IsBlank(c)) return true;
    return false;
}

UnicodeString Quoted(const UnicodeString& aEntry) {
    UnicodeString lOut;
    lOut.reserve(aEntry.size() + 2);
    lOut += kQuote;
    for (char16_t c : aEntry) {
        lOut += c;
        if (c == kQuote) lOut += kQuote;
    }
    lOut += kQuote;
    return lOut;
}

} // namespace

UnicodeString StringsToDelimitedText(const std::vector<UnicodeString>& aList) {
    const std::vector<UnicodeString> lEntries = ThroughText(aList);
    // A lone empty entry would otherwise give an empty text, which reads back as no entries at
    // all.
    if (lEntries.size() == 1 && lEntries[0].empty()) return UnicodeString(2, kQuote);
    UnicodeString lText;
    for (size_t i = 0; i < lEntries.size(); ++i) {
        if (i > 0) lText += kDelimiter;
        lText += NeedsQuotes(lEntries[i]) ? Quoted(lEntries[i]) : lEntries[i];
    }
    return lText;
}

void StringsToDelimitedText(const std::vector<UnicodeString>& aList, UnicodeString& aText) {
    // The text is complete before the assignment, so aText may itself be an entry of aList.
    aText = StringsToDelimitedText(aList);
}

std::vector<UnicodeString> DelimitedTextToStrings(const UnicodeString& aText) {
    const std::u16string_view t = UpToNul(aText);
    const size_t n = t.size();
    std::vector<UnicodeString> lScratch;
    size_t p = 0;
    auto lSkipBlanks = [&] {
        while (p < n && IsBlank(t[p]))
            ++p;
    };
    lSkipBlanks();
    // Each round starts on a non-blank character and consumes an entry, a delimiter or both, so
    // the loop always advances.
    while (p < n) {
        UnicodeString lEntry;
        if (t[p] == kQuote) {
            ++p;
            while (p < n) {
                if (t[p] == kQuote) {
                    // A doubled quote stands for one quote inside the entry; a single one closes
                    // it. If the closing quote is absent, the entry runs to the end of the text.
                    if (p + 1 < n && t[p + 1] == kQuote) {
                        lEntry += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                lEntry += t[p++];
            }
        } else {
            const size_t lStart = p;
            // Blanks end a bare entry just as the delimiter does, so "a b" reads as two entries.
            while (p < n && t[p] > u' ' && t[p] != kDelimiter)
                ++p;
            lEntry.assign(t.substr(lStart, p - lStart));
        }
        lScratch.push_back(std::move(lEntry));
        lSkipBlanks();
        if (p < n && t[p] == kDelimiter) {
            // A delimiter as the very last character announces one more, empty entry: "12;" gives
            // "12" and "", and ";" gives two empty entries.
            if (p + 1 == n) lScratch.emplace_back();
            ++p;
            lSkipBlanks();
        }
    }
    return ThroughText(lScratch);
}

void DelimitedTextToStrings(const UnicodeString& aText, std::vector<UnicodeString>& aList) {
    aList = DelimitedTextToStrings(aText);
}

void StringsToDelimitedText(const TStrings* aList, UnicodeString& aText) {
    std::vector<UnicodeString> lEntries;
    lEntries.reserve(size_t(aList->Count()));
    for (Integer i = 0; i < aList->Count(); ++i)
        lEntries.push_back(aList->Get(i));
    aText = StringsToDelimitedText(lEntries);
}

void DelimitedTextToStrings(const UnicodeString& aText, TStrings* aList) {
    // Parsing comes before the list is touched, so an error there leaves the old entries in place.
    // EndUpdate then runs on both paths to match BeginUpdate.
    const std::vector<UnicodeString> lEntries = DelimitedTextToStrings(aText);
    aList->BeginUpdate();
    try {
        aList->Clear();
        for (const UnicodeString& s : lEntries)
            aList->Add(s);
    } catch (...) {
        aList->EndUpdate();
        throw;
    }
    aList->EndUpdate();
}

// ---- Base64

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns 0 to 63, or -1 for anything else. That includes '=', which the decoder handles before
// calling this.
int Base64Value(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

bool IsBase64Space(char16_t c) {
    return c == u' ' || (c >= 9 && c <= 13);
}

// aPosition is a zero-based index into the whole text, skipped whitespace included; the message
// counts from 1.
[[noreturn]] void RaiseBadBase64(const char* aWhat, size_t aPosition) {
    throw EConvertError("Invalid base64 text: " + std::string(aWhat) + " at position " +
                        std::to_string(aPosition + 1));
}

} // namespace

UnicodeString BytesToBase64(const TBytes& aData) {
    UnicodeString lOut;
    // Every started group of three bytes takes four characters: 100 bytes give 102 / 3 * 4 = 136.
    lOut.reserve((aData.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= aData.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes. "foo" gives 25, 38, 61 and 47,
        // which is "Zm9v".
        const uint32_t v = (uint32_t(aData[i]) << 16) | (uint32_t(aData[i + 1]) << 8) | aData[i + 2];
        lOut += char16_t(kAlphabet[v >> 18]);
        lOut += char16_t(kAlphabet[(v >> 12) & 63]);
        lOut += char16_t(kAlphabet[(v >> 6) & 63]);
        lOut += char16_t(kAlphabet[v & 63]);
    }
    const size_t lRest = aData.size() - i;
    if (lRest > 0) {
        // Absent bytes count as zero bits and '=' fills the group: "f" gives 25 and 32, then two
        // fills, so "Zg==".
        uint32_t v = uint32_t(aData[i]) << 16;
        if (lRest == 2) v |= uint32_t(aData[i + 1]) << 8;
        lOut += char16_t(kAlphabet[v >> 18]);
        lOut += char16_t(kAlphabet[(v >> 12) & 63]);
        lOut += lRest == 2 ? char16_t(kAlphabet[(v >> 6) & 63]) : u'=';
        lOut += u'=';
    }
    return lOut;
}

TBytes Base64ToBytes(const UnicodeString& aText) {
    TBytes lOut;
    lOut.reserve(aText.size() / 4 * 3);
    int lGroup[4];
    size_t lCount = 0; // characters in the current group
    size_t lFill = 0;  // '=' characters in the current group
    bool lEnded = false;
    for (size_t i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i];
        if (IsBase64Space(c)) continue;
        if (lEnded) RaiseBadBase64("data after the final group", i);
        int v;
        if (c == u'=') {
            // Fill may only stand in the last one or two places of a group.
            if (lCount < 2) RaiseBadBase64("misplaced '='", i);
            ++lFill;
            v = 0;
        } else {
            v = Base64Value(c);
            if (v < 0) RaiseBadBase64("character outside the alphabet", i);
            // Once a fill has appeared, only further fills may complete the group, so "Zg=a" is
            // refused.
            if (lFill > 0) RaiseBadBase64("misplaced '='", i);
        }
        lGroup[lCount++] = v;
        if (lCount == 4) {
            const uint32_t w = (uint32_t(lGroup[0]) << 18) | (uint32_t(lGroup[1]) << 12) |
                               (uint32_t(lGroup[2]) << 6) | uint32_t(lGroup[3]);
            lOut.push_back(uint8_t(w >> 16));
            // Each fill drops one byte from the end: "Zg==" yields one byte, "Zm8=" two. A group
            // with fill must be the last, though whitespace may follow it.
            if (lFill < 2) lOut.push_back(uint8_t(w >> 8));
            if (lFill < 1) lOut.push_back(uint8_t(w));
            lEnded = lFill > 0;
            lCount = 0;
            lFill = 0;
        }
    }
    // A trailing incomplete group is ignored.
    return lOut;
}

// ---- Update type

UnicodeString UpdateTypeName(TkxUpdateType aType) {
    // Switching on the raw byte lets values outside the enumeration, such as one read from a
    // stream, reach the default.
    switch (static_cast<uint8_t>(aType)) {
    case kxutNone:
        return u"None";
    case kxutNew:
        return u"New";
    case kxutModified:
        return u"Modified";
    case kxutDeleted:
        return u"Deleted";
    default:
        return u"n/a";
    }
}

// ---- Creation hooks

void RaiseCreationHookNotSet(const char* aHookName) {
    throw EInvalidOperation(std::string(aHookName) +
                            " has not been set: the class factory has not been started");
}

// constinit makes the hooks ready before any dynamic initialisation, so a function assigned by
// early start-up code is not wiped by a later constructor.
constinit TPrimaryKeyFactoryByClassID PrimaryKeyFactoryByClassID{"PrimaryKeyFactoryByClassID"};
constinit TPrimaryKeyFactoryByTableName PrimaryKeyFactoryByTableName{"PrimaryKeyFactoryByTableName"};
constinit TCollectionItemFactoryByClassID CollectionItemFactoryByClassID{"CollectionItemFactoryByClassID"};
constinit TCollectionItemFactoryByTableName CollectionItemFactoryByTableName{
    "CollectionItemFactoryByTableName"};

} // namespace kx
