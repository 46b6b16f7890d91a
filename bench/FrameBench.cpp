// How the bit-by-bit frame checksum compares with copying the frame it guards.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/RatioTimer.h"
#include "busproto/Frame.h"

// Reports the best nanoseconds per call for an 8-byte memcpy and for busproto::FrameCrc, each over
// two million calls.
int main() {
  constexpr std::int64_t kCalls = 2'000'000;
  std::array<std::uint8_t, 8> source{0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99};
  std::array<std::uint8_t, 8> copy{};

  const double copyNs = bench::BestNanosecondsPerCall(
      [&](std::int64_t i) {
        // Changing a byte on every call keeps the copy from being a constant.
        source[5] = static_cast<std::uint8_t>(i);
        std::memcpy(copy.data(), source.data(), copy.size());
        bench::KeepAlive(copy);
      },
      kCalls);
  const double crcNs = bench::BestNanosecondsPerCall(
      [&](std::int64_t i) {
        // The first CRC argument varies with i for the same reason.
        const auto b = static_cast<std::uint8_t>(i);
        bench::KeepAlive(busproto::FrameCrc(b, 0x00, 0x01, 0x00, 0x03, 0x01));
      },
      kCalls);

  // Prints lines in the same "name value unit" format as bench::Report.
  std::printf("frame_crc %.9g ns\n", crcNs);
  std::printf("frame_copy %.9g ns\n", copyNs);
  return 0;
}
