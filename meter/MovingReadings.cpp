/*
 * Derives time-varying readings from a meter's starting bytes. The flow follows a sine of ±20 %
 * over one minute around the starting flow. The volume adds that flow's exact integral, converted
 * to volume counts through the DN code's scales. The hours add one tenth per 360 s. Each field is
 * rewritten in place with the little-endian helpers below.
 */
#include "meter/MovingReadings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace meter {
namespace {

// Flow and volume scales of each DN code: flow count per m³/h, volume count per m³.
constexpr double kFlowScale[16] = {1.0,   17778.0, 3556.0, 1778.0, 1422.0, 711.0, 355.6, 177.8,
                                   106.7, 88.9,    100.0,  150.0,  200.0,  1.0,   1.0,   1.0};
constexpr double kVolumeScale[16] = {1,    100000, 100000, 100000, 10000, 10000, 10000, 10000,
                                     1000, 1000,   100,    150,    200,   1,     1,     1};
constexpr double kSwing = 0.2;           // flow varies by ±20 %
constexpr double kPeriodSeconds = 60.0;  // over one minute
constexpr double kSecondsPerHourTenth = 360.0;

std::uint32_t Read(const DataBytes& b, std::size_t first, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | b[first + i];
  return value;
}

void Write(DataBytes& b, std::size_t first, std::size_t count, std::uint32_t value) {
  for (std::size_t i = 0; i < count; ++i) b[first + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

DataBytes MovedReadings(const DataBytes& start, Duration elapsed) {
  DataBytes b = start;
  const double t = std::chrono::duration<double>(elapsed).count();
  const double omega = 2 * std::numbers::pi / kPeriodSeconds;
  // This is the decoder's rule: a high byte above 64 counts as 0.
  const int startHigh = start[2] > 64 ? 0 : start[2];
  const double baseFlow = startHigh * 256 + start[1];

  const double flow = std::clamp(baseFlow * (1 + kSwing * std::sin(omega * t)), 0.0, double{kMaxFlowCount});
  Write(b, 1, 2, static_cast<std::uint32_t>(std::lround(flow)));

  // Flow count integrated over the elapsed seconds, in volume counts.
  const std::size_t dn = start[12] & 0x0F;
  // This is the integral of baseFlow·(1 + swing·sin ωt) from 0 to t; at t = 60 s the cosine term
  // is 0, so the result is exactly baseFlow·60.
  const double flowCountSeconds = baseFlow * (t + kSwing * (1 - std::cos(omega * t)) / omega);
  // Flow counts divided by the flow scale give m³/h, times the volume scale give volume counts per
  // hour, and /3600 gives counts per second.
  const double volumeCounts = flowCountSeconds / kFlowScale[dn] * kVolumeScale[dn] / 3600.0;
  Write(b, 6, 4, Read(start, 6, 4) + static_cast<std::uint32_t>(std::llround(volumeCounts)));

  const auto tenths = static_cast<std::uint32_t>(t / kSecondsPerHourTenth);
  Write(b, 3, 3, (Read(start, 3, 3) + tenths) & 0xFFFFFF);
  return b;
}

}  // namespace meter
