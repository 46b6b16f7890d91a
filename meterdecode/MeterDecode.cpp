/*
 * Turns thirteen bytes into grid texts. Small helpers extract the counts and the state, and
 * DecodeMeter scales flow and volume by the DN code's divisors and formats them with the caller's
 * decimal point.
 */
#include "meterdecode/MeterDecode.h"

#include "meterdecode/GridTexts.h"
#include "meterdecode/MeterTables.h"
#include "meterdecode/NumberText.h"

namespace meterdecode {
namespace {

// Keeps only the low byte, so out-of-range ints cannot leak into the arithmetic.
std::uint32_t Byte(std::int32_t value) { return static_cast<std::uint32_t>(value) & 0xFFu; }

}  // namespace

std::int32_t DnCodeOf(std::int32_t b12) {
  const auto code = static_cast<std::int32_t>(Byte(b12) & 0x0Fu);
  // Codes 13 to 15 fall back to 0, which keeps the table lookups in range and shows raw counts.
  return code > kMaxDnCode ? 0 : code;
}

std::uint32_t FlowCountOf(std::int32_t b1, std::int32_t b2) {
  const std::uint32_t high = Byte(b2) > 64 ? 0 : Byte(b2);
  return high * 256 + Byte(b1);
}

std::uint32_t VolumeCountOf(const MeterBytes& b) {
  return Byte(b[6]) + Byte(b[7]) * 0x100u + Byte(b[8]) * 0x10000u + Byte(b[9]) * 0x1000000u +
         Byte(b[10]) * 10000000u;
}

std::uint32_t HoursCountOf(const MeterBytes& b) {
  return Byte(b[3]) + Byte(b[4]) * 0x100u + Byte(b[5]) * 0x10000u;
}

QString StateText(std::int32_t b0, std::int32_t b11) {
  if (Byte(b0) != 0) return kStateError;
  return Byte(b11) > 10 ? kStateOk : kStateDeposits;
}

MeterReading DecodeMeter(const MeterBytes& b, const QString& decimalPoint) {
  MeterReading r;
  r.hoursCount = HoursCountOf(b);
  r.volumeCount = VolumeCountOf(b);
  r.dnCode = DnCodeOf(b[12]);
  // With no DN the cells show raw counts, and the marker flags them as such.
  const QString rawMark = r.dnCode == 0 ? kMarker : QString();

  r.hours = HoursText(r.hoursCount, decimalPoint);
  r.dn = r.dnCode == 0 ? kNoDn : kDnPrefix + QString::number(DnValues[r.dnCode]);
  r.flow = FlowText(FlowCountOf(b[1], b[2]) / FlowDivisors[r.dnCode], decimalPoint) + rawMark;
  r.volume =
      VolumeText(static_cast<double>(r.volumeCount) / VolumeDivisors[r.dnCode], decimalPoint) + rawMark;
  r.state = StateText(b[0], b[11]);
  // On error only the flow cell is replaced; volume and hours stay decoded.
  if (Byte(b[0]) != 0) r.flow = kFlowOnError;
  return r;
}

}  // namespace meterdecode
