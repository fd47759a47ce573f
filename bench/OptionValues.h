// Option values of the benchmark programs, read strictly: the whole text is the number, with no
// sign, space or trailing character the number does not need, and it lies within the given
// bounds. Anything else gives no value, so that the program can refuse it rather than run with
// a number it half read.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline std::optional<long long> WholeValue(std::string_view aText, long long aMin, long long aMax) {
    long long lValue = 0;
    const char* lEnd = aText.data() + aText.size();
    if (aText.empty() || aText.front() == '-') return {};
    auto [lAt, lError] = std::from_chars(aText.data(), lEnd, lValue);
    if (lError != std::errc() || lAt != lEnd || lValue < aMin || lValue > aMax) return {};
    return lValue;
}

// A decimal number, as 2, 2.5 or 0.25; not an exponent, infinity or NaN.
inline std::optional<double> DecimalValue(std::string_view aText, double aMin, double aMax) {
    double lValue = 0;
    const char* lEnd = aText.data() + aText.size();
    if (aText.empty() || aText.find_first_not_of("0123456789.") != std::string_view::npos) return {};
    auto [lAt, lError] = std::from_chars(aText.data(), lEnd, lValue, std::chars_format::fixed);
    if (lError != std::errc() || lAt != lEnd || !(lValue >= aMin && lValue <= aMax)) return {};
    return lValue;
}

// The bounds of a whole-number option, which give both its check and the words for what it takes
// (in its usage line and in the message that refuses a value), so that the two cannot part.
struct TWholeRange {
    long long Min, Max;
    std::optional<long long> Read(std::string_view aText) const { return WholeValue(aText, Min, Max); }
    std::string Words() const {
        return "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max);
    }
};

// The message that refuses a value: "--rows takes a whole number from 1 to 10000000, not "0"".
inline std::string Refusal(std::string_view aName, std::string_view aTakes, std::string_view aValue) {
    return std::string(aName) + " takes " + std::string(aTakes) + ", not \"" + std::string(aValue) + "\"";
}

// An option of a program's own. What it takes is said once, here: its usage text and the message
// that refuses a value are both made of it.
struct TProgramOption {
    std::string_view Name;                             // "--rows"
    std::string_view Value;                            // "N", as the usage names the value
    std::string_view Meaning;                          // "rows in the table"
    std::string Takes;                                 // "a whole number from 1 to 10000000"
    std::string Default;                               // "100000"
    std::function<bool(std::string_view aValue)> Take; // stores a value it takes; false for any other
    std::string_view Note = {};                        // more on it, or nothing

    // "rows in the table, a whole number from 1 to 10000000 (100000)", then the note.
    std::string Text() const {
        std::string lText = std::string(Meaning) + ", " + Takes + " (" + Default + ")";
        if (!Note.empty()) lText += "; " + std::string(Note);
        return lText;
    }
    std::string Refusal(std::string_view aValue) const { return ::Refusal(Name, Takes, aValue); }
};
