// Prints "<12 hex digits> <4 hex digits>" lines: six random frame bytes and
// FrameCrc of them, for comparison against an independent CRC implementation.
#include "busproto/Frame.h"

#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  std::mt19937 rng(20261211);
  std::uniform_int_distribution<int> byte(0, 255);
  for (long i = 0; i < count; ++i) {
    std::uint8_t b[6];
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    const std::int32_t crc = busproto::FrameCrc(b[5], b[4], b[3], b[2], b[1], b[0]);
    std::printf("%02x%02x%02x%02x%02x%02x %04x\n", b[0], b[1], b[2], b[3], b[4], b[5],
                static_cast<unsigned>(crc));
  }
  return 0;
}
