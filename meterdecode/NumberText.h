#pragma once
// Number texts of the grid: no sign, no group separator, the caller's decimal
// separator.

#include <cstdint>

#include <QString>

namespace meterdecode {

// `value` (not negative) rounded half up to `significantDigits` significant
// digits and to at most `decimals` decimals, written with exactly `decimals`
// digits after the separator.
QString FixedText(double value, int significantDigits, int decimals, const QString& decimalPoint);

inline QString FlowText(double value, const QString& decimalPoint) {
  return FixedText(value, 5, 5, decimalPoint);
}
inline QString VolumeText(double value, const QString& decimalPoint) {
  return FixedText(value, 12, 5, decimalPoint);
}

// count / 10 exactly: the integer part, then the separator and the tenths digit
// only when that digit is not 0.
QString HoursText(std::uint32_t tenthsOfHours, const QString& decimalPoint);

}  // namespace meterdecode
