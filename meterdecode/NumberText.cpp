#include "meterdecode/NumberText.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace meterdecode {
namespace {

// Enough digits that rounding the printed expansion equals rounding the double.
constexpr int kExpansionDigits = 40;

struct Decimal {
  std::string digits;  // significant digits, first one not 0 unless value is 0
  int exponent = 0;    // value = 0.digits × 10^(exponent + 1)
};

Decimal Expand(double value) {
  char buffer[kExpansionDigits + 16];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kExpansionDigits);
  const std::string text(buffer, result.ptr);  // d.ddd…e±xx
  const auto e = text.find('e');
  Decimal d;
  d.digits = text.substr(0, 1) + text.substr(2, e - 2);
  d.exponent = std::atoi(text.c_str() + e + 1);
  return d;
}

// Keeps the first `keep` digits, rounding half up on the next one.
Decimal Round(Decimal d, int keep) {
  if (keep < 0) return {"0", d.exponent};
  const bool up = static_cast<std::size_t>(keep) < d.digits.size() && d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  return d;
}

}  // namespace

QString FixedText(double value, int significantDigits, int decimals, const QString& decimalPoint) {
  Decimal d = Expand(value < 0 ? -value : value);
  if (value != 0) d = Round(d, std::min(significantDigits, d.exponent + 1 + decimals));

  // Lay the digits out on a fixed grid of places: integer part, then decimals.
  const int integerDigits = std::max(d.exponent + 1, 1);
  std::string places(integerDigits + decimals, '0');
  for (std::size_t i = 0; value != 0 && i < d.digits.size(); ++i) {
    const int place = integerDigits - 1 - d.exponent + static_cast<int>(i);
    if (place >= 0 && place < static_cast<int>(places.size())) places[place] = d.digits[i];
  }
  QString text = QString::fromLatin1(places.data(), integerDigits);
  if (decimals > 0) text += decimalPoint + QString::fromLatin1(places.data() + integerDigits, decimals);
  return text;
}

QString HoursText(std::uint32_t tenthsOfHours, const QString& decimalPoint) {
  QString text = QString::number(tenthsOfHours / 10);
  if (const std::uint32_t tenths = tenthsOfHours % 10; tenths != 0)
    text += decimalPoint + QString::number(tenths);
  return text;
}

}  // namespace meterdecode
