#pragma once
// Decoding of the thirteen data bytes a meter delivers in one poll attempt
// into the texts of its grid row.
//
//   b0      error indicator (not 0: the meter reports an error)
//   b1, b2  flow count, low byte first; b2 above 64 counts as 0
//   b3..b5  operating time in tenths of an hour, low byte first
//   b6..b9  volume count, low byte first; b10 adds units of 10 000 000
//   b11     deposit indicator: 0 to 10 means deposits
//   b12     DN code in the low four bits

#include <array>
#include <cstdint>

#include <QString>

namespace meterdecode {

using MeterBytes = std::array<std::int32_t, 13>;  // each 0..255

struct MeterReading {
  std::int32_t dnCode = 0;  // 1..12, or 0 for none recognised
  std::uint32_t volumeCount = 0;
  std::uint32_t hoursCount = 0;
  // Cell texts of columns 1 to 5.
  QString dn, state, flow, volume, hours;
};

std::int32_t DnCodeOf(std::int32_t b12);
std::uint32_t FlowCountOf(std::int32_t b1, std::int32_t b2);
std::uint32_t VolumeCountOf(const MeterBytes& b);  // wraps around modulo 2^32
std::uint32_t HoursCountOf(const MeterBytes& b);
QString StateText(std::int32_t b0, std::int32_t b11);

MeterReading DecodeMeter(const MeterBytes& b, const QString& decimalPoint);

}  // namespace meterdecode
