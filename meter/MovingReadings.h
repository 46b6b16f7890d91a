#pragma once
// Readings of a running meter: the flow wanders around its starting value,
// the volume count grows with the flow and the operating time with the clock.
// A pure function of the starting bytes and the time elapsed since.

#include "meter/Meter.h"

namespace meter {

inline constexpr int kMaxFlowCount = 64 * 256 + 255;  // the flow's high byte never exceeds 64

DataBytes MovedReadings(const DataBytes& start, Duration elapsed);

}  // namespace meter
