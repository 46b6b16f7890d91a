#pragma once
// A bus frame as the byte vector that the simulated line, the meters and
// bussim deal in, for comparing the two.

#include <cstdint>
#include <vector>

#include "busproto/Frame.h"

namespace test_support {

inline std::vector<std::uint8_t> Bytes(const busproto::Frame& frame) { return {frame.begin(), frame.end()}; }

}  // namespace test_support
