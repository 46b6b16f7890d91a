#pragma once
// The meter data the tests read back, as the thirteen bytes a meter reports.

#include <array>
#include <cstddef>
#include <cstdint>

namespace test_support {

// DN 50, no error, no deposits: flow count 1000 (5.62430 m³/h), hours count
// 12345 (1234.5 h), volume count 123456789 (12345.67890 m³). Bytes of the
// meter model by default; the poller's decoder takes them as int32.
template <typename Byte = std::uint8_t>
inline constexpr std::array<Byte, 13> kDn50Reading = {0x00, 0xE8, 0x03, 0x39, 0x30, 0x00, 0x15,
                                                      0xCD, 0x5B, 0x07, 0x00, 50,   0x07};
// As a device file line: "bytes=<26 hexadecimal digits>".
inline constexpr char kDn50ReadingHex[] = "00E80339300015CD5B07003207";

// `bytes` with byte `index` replaced by `value`.
template <typename Bytes>
constexpr Bytes With(Bytes bytes, std::size_t index, typename Bytes::value_type value) {
  bytes[index] = value;
  return bytes;
}

}  // namespace test_support
