#pragma once
// The built-in set of meters that bussim serves when given no device file.

#include <vector>

#include "meter/Meter.h"

namespace meter {

// DN 50, no error, no deposits: flow 5.62430 m³/h, volume 12345.67890 m³, 1234.5 h.
inline constexpr DataBytes kExampleBytes{0x00, 0xE8, 0x03, 0x39, 0x30, 0x00, 0x15,
                                         0xCD, 0x5B, 0x07, 0x00, 50,   0x07};

// Address 1 reports kExampleBytes; the others vary DN code, state and deposits.
std::vector<Meter> DemoMeters();

}  // namespace meter
