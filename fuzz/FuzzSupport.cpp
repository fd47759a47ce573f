/*
 * Carries the shared work of the fuzz targets: it writes seeds, starts units, turns raw input into
 * bytes or text, and judges loads and saves. The checks end in Fail, which aborts the process, so
 * code after a failed check never runs. Accepts stores the text of each refusal in gLastRefusal,
 * and Fail prints it beside its own message.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeinfo>

namespace kx::fuzz {

TSeedWriter::TSeedWriter(std::string aDir, std::string aSourceDir)
    : FDir(std::move(aDir)), FSourceDir(std::move(aSourceDir)) {
    std::filesystem::create_directories(FDir);
}

void TSeedWriter::Add(const std::string& aName, const TBytes& aBytes) {
    Add(aName, std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

void TSeedWriter::Add(const std::string& aName, std::string_view aBytes) {
    const std::string lPath = FDir + "/" + aName;
    std::ofstream lOut(lPath, std::ios::binary | std::ios::trunc);
    lOut.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    // One test covers both steps: a file that did not open also leaves the stream failed after the
    // write.
    if (!lOut) Fail("cannot write seed " + lPath);
}

void TSeedWriter::AddText16(const std::string& aName, const UnicodeString& aText) {
    TBytes lBytes;
    lBytes.reserve(aText.size() * 2);
    for (char16_t c : aText) {
        // Low byte first: U+20AC is written as AC 20.
        lBytes.push_back(static_cast<uint8_t>(c));
        lBytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    Add(aName, lBytes);
}

void StartUnits(std::initializer_list<TRegisterUnits> aRegistrations) {
    // Never finalized: the fuzzer ends the process whenever it likes.
    static TUnitList* sUnits = nullptr;
    // Only the first call counts; a later one returns here and its registrations are ignored, even
    // if they differ.
    if (sUnits) return;
    sUnits = new TUnitList;
    // All units are registered before Initialize runs over the list.
    for (TRegisterUnits lRegister : aRegistrations)
        lRegister(*sUnits);
    sUnits->Initialize();
}

TBytes ToBytes(const uint8_t* aData, size_t aSize) {
    return aSize ? TBytes(aData, aData + aSize) : TBytes();
}

UnicodeString ToText8(const uint8_t* aData, size_t aSize) {
    return UnicodeString(aData, aData + aSize);
}

UnicodeString ToText16(const uint8_t* aData, size_t aSize) {
    // Rounding down keeps the loop inside the input: 5 bytes give 2 units, and the last index read
    // is 3.
    UnicodeString lText(aSize / 2, u'\0');
    for (size_t i = 0; i < lText.size(); ++i)
        lText[i] = static_cast<char16_t>(aData[2 * i] | (aData[2 * i + 1] << 8));
    return lText;
}

namespace {
// The message of the last refusal, which a failure right after it usually explains.
std::string gLastRefusal;
} // namespace

void Fail(const std::string& aWhat) {
    std::fprintf(stderr, "fuzz check failed: %s\n", aWhat.c_str());
    if (!gLastRefusal.empty()) std::fprintf(stderr, "last refusal: %s\n", gLastRefusal.c_str());
    // Flushed by hand because abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

void Expect(bool aCondition, const char* aWhat) {
    if (!aCondition) Fail(aWhat);
}

void ExpectSameBytes(const TBytes& aExpected, const TBytes& aActual, const char* aWhat) {
    if (aExpected == aActual) return;
    size_t lAt = 0;
    // When one side is a prefix of the other, the loop stops at the shorter length: 4 bytes
    // against 6 with the same start report byte 4.
    while (lAt < aExpected.size() && lAt < aActual.size() && aExpected[lAt] == aActual[lAt])
        ++lAt;
    Fail(std::string(aWhat) + ": " + std::to_string(aExpected.size()) + " bytes against " +
         std::to_string(aActual.size()) + ", first difference at byte " + std::to_string(lAt));
}

bool Accepts(const std::function<void()>& aLoad) {
    try {
        aLoad();
        return true;
    } catch (const Exception& e) {
        // Kept until the next refusal and not cleared by a success, so it can stem from an earlier
        // load.
        gLastRefusal = e.what();
        return false;
    } catch (const std::exception& e) {
        Fail(std::string("foreign exception ") + typeid(e).name() + ": " + e.what());
    } catch (...) {
        Fail("foreign exception of no std::exception class");
    }
}

// Stricter than Accepts: the system's own Exception is a failure here too, since the data has
// already loaded.
TBytes MustSave(const std::function<TBytes()>& aSave) {
    try {
        return aSave();
    } catch (const std::exception& e) {
        Fail(std::string("saving what loaded raised ") + typeid(e).name() + ": " + e.what());
    } catch (...) {
        Fail("saving what loaded raised");
    }
}

bool ExpectFixedPoint(const TBytes& aInput, const std::function<TBytes(const TBytes&)>& aLoadSave,
                      TBytes* aSaved) {
    TBytes lSaved;
    if (!Accepts([&] { lSaved = aLoadSave(aInput); })) return false;
    TBytes lAgain;
    // The input itself may differ from its saved form, as only the first and second saves are
    // compared. A refusal here is a failure, and Fail prints its reason from gLastRefusal.
    if (!Accepts([&] { lAgain = aLoadSave(lSaved); })) Fail("the saved form does not load");
    ExpectSameBytes(lSaved, lAgain, "the saved form saves to other bytes after a reload");
    // Moved out only after the comparison; on a refused input aSaved is left untouched.
    if (aSaved) *aSaved = std::move(lSaved);
    return true;
}

} // namespace kx::fuzz
