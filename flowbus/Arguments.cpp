#include "flowbus/Arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <sstream>

namespace flowbus {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only, value up to `limit`; nothing for anything else.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long limit) {
  if (!AllDigits(text)) return std::nullopt;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (text.empty() || text.back() == separator) parts.emplace_back();
  return parts;
}

Parsed<std::vector<std::uint8_t>> ParseItem(const std::string& item) {
  const auto dash = item.find('-', 1);  // a leading '-' is a sign, not a range
  if (dash == std::string::npos) {
    auto one = ParseAddress(item);
    if (auto* why = std::get_if<std::string>(&one)) return *why;
    return std::vector<std::uint8_t>{std::get<std::uint8_t>(one)};
  }
  const std::string firstText = item.substr(0, dash), lastText = item.substr(dash + 1);
  auto first = ParseAddress(firstText);
  auto last = ParseAddress(lastText);
  if (std::holds_alternative<std::string>(first) || std::holds_alternative<std::string>(last))
    return "bad address range '" + item + "': expected N-M with N and M in 0..255";
  const int from = std::get<std::uint8_t>(first), to = std::get<std::uint8_t>(last);
  if (from > to) return "empty address range '" + item + "': " + firstText + " is above " + lastText;
  std::vector<std::uint8_t> addresses;
  for (int a = from; a <= to; ++a) addresses.push_back(static_cast<std::uint8_t>(a));
  return addresses;
}

}  // namespace

Parsed<std::uint8_t> ParseAddress(const std::string& text) {
  const auto value = ParseNumber(text, 255);
  if (!value) return "bad address '" + text + "': expected a number from 0 to 255";
  return static_cast<std::uint8_t>(*value);
}

Parsed<std::vector<std::uint8_t>> ParseAddressList(const std::vector<std::string>& args) {
  std::vector<std::uint8_t> addresses;
  std::array<bool, 256> seen{};
  if (args.empty()) return std::string("no address given");
  for (const std::string& arg : args) {
    for (const std::string& item : Split(arg, ',')) {
      auto parsed = ParseItem(item);
      if (auto* why = std::get_if<std::string>(&parsed)) return *why;
      for (std::uint8_t a : std::get<std::vector<std::uint8_t>>(parsed)) {
        if (!seen[a]) addresses.push_back(a);
        seen[a] = true;
      }
    }
  }
  return addresses;
}

Parsed<std::chrono::seconds> ParseInterval(const std::string& text) {
  const std::string why =
      "bad interval '" + text + "': expected a whole number above 0 with s, m, h or d, e.g. 10m";
  if (text.empty()) return why;
  const char unit = text.back();
  const std::string digits = AllDigits(text) ? text : text.substr(0, text.size() - 1);
  const long perUnit = AllDigits(text) || unit == 's' ? 1
                       : unit == 'm'                  ? 60
                       : unit == 'h'                  ? 3600
                       : unit == 'd'                  ? 86400
                                                      : 0;
  constexpr unsigned long kLongest = 366UL * 86400;
  const auto value = ParseNumber(digits, kLongest);
  if (perUnit == 0 || !value || *value == 0 || *value * static_cast<unsigned long>(perUnit) > kLongest)
    return why;
  return std::chrono::seconds(static_cast<long>(*value) * perUnit);
}

std::string DurationText(std::chrono::seconds duration) {
  long s = static_cast<long>(duration.count());
  if (s < 0) s = 0;
  std::ostringstream out;
  if (s >= 3600)
    out << s / 3600 << "h " << (s % 3600) / 60 << "m";
  else if (s >= 60)
    out << s / 60 << "m " << s % 60 << "s";
  else
    out << s << "s";
  return out.str();
}

}  // namespace flowbus
