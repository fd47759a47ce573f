// What every fuzz target shares: the three functions a target defines, starting the units once,
// telling the system's own refusal of an input from a fault, and the checks after a load.
#pragma once

#include "rtl/System.h"
#include "rtl/Units.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kx::fuzz {

// Writes the seed inputs of one target into its folder, one file per input.
class TSeedWriter {
public:
    TSeedWriter(std::string aDir, std::string aSourceDir);
    void Add(const std::string& aName, const TBytes& aBytes);
    void Add(const std::string& aName, std::string_view aBytes);
    // The code units as little-endian pairs of bytes, the form ToText16 reads.
    void AddText16(const std::string& aName, const UnicodeString& aText);
    // The source tree, for inputs taken from real files.
    const std::string& SourceDir() const noexcept { return FSourceDir; }

private:
    std::string FDir;
    std::string FSourceDir;
};

// ---- Defined by each target.

// Once per process, before the first input.
void Initialize();
void TestOne(const uint8_t* aData, size_t aSize);
void WriteSeeds(TSeedWriter& aSeeds);

// ---- Helpers

using TRegisterUnits = void (*)(TUnitList&);
// Registers and starts the units once; they stay up for the life of the process.
void StartUnits(std::initializer_list<TRegisterUnits> aRegistrations);

TBytes ToBytes(const uint8_t* aData, size_t aSize);
// One code unit per byte (Latin-1): the form the ASCII-minded text readers are fuzzed in.
UnicodeString ToText8(const uint8_t* aData, size_t aSize);
// Pairs of bytes as little-endian code units; an odd last byte is dropped.
UnicodeString ToText16(const uint8_t* aData, size_t aSize);

// Prints what went wrong and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const std::string& aWhat);
void Expect(bool aCondition, const char* aWhat);
// Equal bytes, else a failure naming the first difference.
void ExpectSameBytes(const TBytes& aExpected, const TBytes& aActual, const char* aWhat);

// Runs aLoad. The system's own error means the input was refused: false. Any other exception
// is a fault and aborts.
bool Accepts(const std::function<void()>& aLoad);

// aSave's result; a raise of any kind fails: what loaded must save.
TBytes MustSave(const std::function<TBytes()>& aSave);

// The fixed point of a load-and-save: y = aLoadSave(input); when the input loads,
// aLoadSave(y) must load and give y again. Gives whether the input loaded, and y.
bool ExpectFixedPoint(const TBytes& aInput, const std::function<TBytes(const TBytes&)>& aLoadSave,
                      TBytes* aSaved = nullptr);

} // namespace kx::fuzz
