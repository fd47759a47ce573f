// Collection XML of one table (KX_FUZZ_TABLE), and one row's XML: any text loads or raises the
// system's error; a loaded collection or row saves to a text that loads to the same rows and
// saves to the same text again.
#include "fuzz/FuzzTables.h"
#include "rtl/xml/XmlDom.h"

#include <functional>
#include <string>

namespace kx::fuzz {

using TCollection = TTableCollection<KX_FUZZ_TABLE>;
using TRow = TFuzzTable<KX_FUZZ_TABLE>::Row;

void Initialize() {
    StartTableUnits();
}

// Saves what was loaded. A loaded text may hold characters that XML cannot (earlier writers put
// controls down raw): the save then refuses it, naming the character, and that is all it may
// refuse.
bool Saves(const std::function<UnicodeString()>& aSave, UnicodeString& aText) {
    try {
        aText = aSave();
        return true;
    } catch (const EXmlError& e) {
        const std::string lMessage = e.what();
        if (lMessage.rfind("Cannot write ", 0) != 0 ||
            lMessage.find(" as XML: its text holds U+") == std::string::npos)
            Fail("a loaded XML does not save: " + lMessage);
        return false;
    }
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const UnicodeString lText = FromUtf8(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    // Texts read back with at most 15 significant digits, so the first load may round; the text
    // saved from it is exact.
    {
        TOwned<TCollection> lList(Create<TCollection>());
        UnicodeString lSaved;
        if (Accepts([&] { lList->LoadFromXML(lText); }) &&
            Saves([&] { return lList->SaveToXML(); }, lSaved)) {
            TOwned<TCollection> lAgain(Create<TCollection>());
            if (!Accepts([&] { lAgain->LoadFromXML(lSaved); })) Fail("a saved collection XML does not load");
            const UnicodeString lResaved = lAgain->SaveToXML();
            TOwned<TCollection> lThird(Create<TCollection>());
            if (!Accepts([&] { lThird->LoadFromXML(lResaved); }))
                Fail("a resaved collection XML does not load");
            Expect(SameRows(lAgain.get(), lThird.get(), false), "a saved collection XML loads to other rows");
            Expect(lThird->SaveToXML() == lResaved, "a reloaded collection XML saves otherwise");
        }
    }
    TOwnedRow<TRow> lRow(Create<TRow>());
    UnicodeString lSaved;
    if (Accepts([&] { lRow->LoadFromXML(lText); }) && Saves([&] { return lRow->SaveToXML(); }, lSaved)) {
        TOwnedRow<TRow> lAgain(Create<TRow>());
        if (!Accepts([&] { lAgain->LoadFromXML(lSaved); })) Fail("a saved row XML does not load");
        const UnicodeString lResaved = lAgain->SaveToXML();
        TOwnedRow<TRow> lThird(Create<TRow>());
        if (!Accepts([&] { lThird->LoadFromXML(lResaved); })) Fail("a resaved row XML does not load");
        Expect(SameRow(lAgain.get(), lThird.get(), false), "a saved row XML loads to another row");
        Expect(lThird->SaveToXML() == lResaved, "a reloaded row XML saves otherwise");
    }
}

void WriteSeeds(TSeedWriter& aSeeds) {
    TOwned<TCollection> lList(Create<TCollection>());
    aSeeds.Add("empty", ToUtf8(lList->SaveToXML()));
    for (int v = 0; v < kSeedRowVariants; ++v) {
        TRow* lRow = Create<TRow>();
        FillSeedRow(lRow, v);
        aSeeds.Add("row" + std::to_string(v), ToUtf8(lRow->SaveToXML()));
        lList->Add(lRow);
    }
    lList->Items(0)->SetIsNew(true);
    lList->Items(1)->SetIsModified(true);
    lList->Items(2)->Delete();
    aSeeds.Add("changed", ToUtf8(lList->SaveToXML()));
    aSeeds.Add("modified-row", ToUtf8(lList->Items(1)->SaveToXML()));
}

} // namespace kx::fuzz
