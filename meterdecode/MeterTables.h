#pragma once
// Per-DN-code constants of the meters. Code 0 stands for "no recognised DN":
// its divisors of 1 show flow and volume as raw counts.

#include <array>
#include <cstdint>

namespace meterdecode {

inline constexpr int kMaxDnCode = 12;

inline constexpr std::array<std::int32_t, kMaxDnCode + 1> DnValues = {0,  10, 15, 20,  25,  32, 40,
                                                                      50, 65, 80, 100, 150, 200};

inline constexpr std::array<double, kMaxDnCode + 1> FlowDivisors = {
    1.0, 17778.0, 3556.0, 1778.0, 1422.0, 711.0, 355.6, 177.8, 106.7, 88.9, 100.0, 150.0, 200.0};

inline constexpr std::array<std::int32_t, kMaxDnCode + 1> VolumeDivisors = {
    1, 100000, 100000, 100000, 10000, 10000, 10000, 10000, 1000, 1000, 100, 150, 200};

}  // namespace meterdecode
