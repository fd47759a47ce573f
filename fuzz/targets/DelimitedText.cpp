// Delimited texts: a string list's DelimitedText under the common delimiters and quote
// characters, strict or not, and the framework's key text. Any text splits into entries that
// join to a text which splits into the same entries again.
#include "framework/FrameworkRoutines.h"
#include "framework/FrameworkUnits.h"
#include "fuzz/FuzzSupport.h"
#include "rtl/Classes.h"

#include <memory>
#include <vector>

namespace kx::fuzz {

namespace {

// The mode byte: delimiter, quote character and strictness of the list.
void Configure(TStringList& aList, uint8_t aMode) {
    static const char16_t kDelimiters[] = {u',', u';', u' ', u'|', u'\t', u'='};
    static const char16_t kQuotes[] = {u'"', u'\'', u'`', u'#'};
    aList.Delimiter = kDelimiters[aMode % 6];
    aList.QuoteChar = kQuotes[(aMode / 6) % 4];
    aList.StrictDelimiter = (aMode & 0x80) != 0;
    // Without strictness a blank delimiter is read as blank space, which drops empty entries.
    if (!aList.StrictDelimiter && aList.Delimiter <= u' ') aList.Delimiter = u',';
}

std::vector<UnicodeString> Entries(const TStrings& aList) {
    std::vector<UnicodeString> lEntries;
    for (Integer i = 0; i < aList.Count(); ++i)
        lEntries.push_back(aList.Get(i));
    return lEntries;
}

bool HoldsLineBreakOrNul(const std::vector<UnicodeString>& aEntries) {
    for (const UnicodeString& e : aEntries)
        if (e.find_first_of(std::u16string_view(u"\r\n\0", 3)) != UnicodeString::npos) return true;
    return false;
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize < 1) return;
    const uint8_t lMode = aData[0];
    const UnicodeString lText = ToText8(aData + 1, aSize - 1);

    auto lNewList = [&] {
        auto lList = std::make_unique<TStringList>();
        Configure(*lList, lMode);
        return lList;
    };
    auto lList = lNewList();
    if (Accepts([&] { lList->SetDelimitedText(lText); })) {
        const UnicodeString lJoined = lList->DelimitedText();
        auto lAgain = lNewList();
        Expect(Accepts([&] { lAgain->SetDelimitedText(lJoined); }), "a joined delimited text does not split");
        Expect(Entries(*lAgain) == Entries(*lList), "a joined delimited text splits into other entries");
        Expect(lAgain->DelimitedText() == lJoined, "a joined delimited text joins otherwise");
    }

    std::vector<UnicodeString> lKeyEntries;
    if (Accepts([&] { DelimitedTextToStrings(lText, lKeyEntries); })) {
        const UnicodeString lKeyText = StringsToDelimitedText(lKeyEntries);
        std::vector<UnicodeString> lAgain;
        Expect(Accepts([&] { DelimitedTextToStrings(lKeyText, lAgain); }),
               "a joined key text does not split");
        // An entry holding a line break or a NUL is several entries or ends the list once joined.
        if (!HoldsLineBreakOrNul(lKeyEntries))
            Expect(lAgain == lKeyEntries, "a joined key text splits otherwise");
        Expect(StringsToDelimitedText(lAgain) == lKeyText, "a joined key text joins otherwise");
    }
}

void WriteSeeds(TSeedWriter& aSeeds) {
    const std::vector<std::vector<UnicodeString>> lLists = {
        {}, {u""}, {u"a", u"b c", u"d,e", u"\"q\""}, {u"12", u"O'Neil", u"2024-01-02 03:04:05.006"}};
    int n = 0;
    for (const auto& lEntries : lLists) {
        for (uint8_t lMode : {uint8_t(0), uint8_t(7), uint8_t(0x81)}) {
            TStringList lList;
            Configure(lList, lMode);
            for (const UnicodeString& e : lEntries)
                lList.Add(e);
            aSeeds.Add("list" + std::to_string(n++),
                       std::string(1, static_cast<char>(lMode)) + ToUtf8(lList.DelimitedText()));
        }
        aSeeds.Add("key" + std::to_string(n++), "\x01" + ToUtf8(StringsToDelimitedText(lEntries)));
    }
}

} // namespace kx::fuzz
