#pragma once
// The values flowbus takes on its command line: bus addresses and ranges, and
// intervals. Each parser gives the value or a one-line reason.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace flowbus {

template <typename T>
using Parsed = std::variant<T, std::string>;  // the value, or why it is not one

// "N" with N in 0..255, decimal digits only.
Parsed<std::uint8_t> ParseAddress(const std::string& text);

// Each argument an address "N", a range "N-M" (N <= M) or a comma list of
// those. In the order given, each address once.
Parsed<std::vector<std::uint8_t>> ParseAddressList(const std::vector<std::string>& args);

// A whole number of seconds, minutes, hours or days: "30s", "10m", "1h", "1d";
// a bare number counts seconds. Above zero, at most 366 days.
Parsed<std::chrono::seconds> ParseInterval(const std::string& text);

// "12m 30s" style, for people.
std::string DurationText(std::chrono::seconds duration);

}  // namespace flowbus
