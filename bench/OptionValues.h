// Option values of the benchmark programs, read strictly: the whole text is the number, with no
// sign, space or trailing character the number does not need, and it lies within the given
// bounds. Anything else gives no value, so that the program can refuse it rather than run with
// a number it half read.
#pragma once

#include <charconv>
#include <optional>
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
