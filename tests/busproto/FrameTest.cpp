/*
 * Checks the frame checksum and frame builders against fixed frames. FrameCrc takes the six
 * leading bytes last byte first, and its result must equal bytes 6 and 7 read as high then low.
 * BuildRequest and BuildResponse must reproduce those frames. ResponseFaults returns a set of
 * fault flags for an answer, and IsAcceptedResponse is checked over wide ranges of data.
 */
#include "busproto/Frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace busproto {
namespace {

struct Example {
  const char* name;
  Frame frame;  // bytes 6 and 7 hold the expected checksum
};

// Known frames: requests, an address change, a response and an all-ones message.
const Example kExamples[] = {
    {"read register 0 at 1", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E}},
    {"probe register 1 at 1", {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99}},
    {"probe register 1 at 0", {0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A}},
    {"change 1 to 5", {0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69}},
    {"response of 1, data 0", {0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x6C, 0x88}},
    {"six 0xFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xF1}},
    {"six zeros", {0, 0, 0, 0, 0, 0, 0x00, 0x00}},
};

TEST(FrameCrc, MatchesKnownFrames) {
  for (const auto& [name, f] : kExamples) {
    // The arguments run from f[5] down to f[0]. For the probe at 1 the result must be 0xF8 * 256 +
    // 0x99 = 0xF899.
    const std::int32_t crc = FrameCrc(f[5], f[4], f[3], f[2], f[1], f[0]);
    EXPECT_EQ(crc, f[6] * 256 + f[7]) << name;
    EXPECT_GE(crc, 0) << name;
    EXPECT_LE(crc, 0xFFFF) << name;
  }
}

TEST(FrameCrc, CatalogueCheckValue) {
  const char digits[] = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(digits);
  // Crc16 over a byte span is checked on the nine ASCII digits "123456789", the usual check input
  // for CRC catalogues.
  EXPECT_EQ(Crc16({bytes, 9}), 0xFEE8);
}

TEST(FrameCrc, RequestsBuiltFromFieldsCarryTheirChecksum) {
  EXPECT_EQ(BuildRequest(1, 0, 0), (Frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E}));
  EXPECT_EQ(BuildRequest(0, 1, 0), (Frame{0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A}));
  EXPECT_EQ(BuildRequest(1, 13, 5), (Frame{0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69}));
  // Only the low byte of each field goes on the wire: 256 addresses device 0, 300 is 0x2C.
  EXPECT_EQ(BuildRequest(257, 13, 300), BuildRequest(1, 13, 0x2C));
  // Only the low byte of -255 is kept, and in two's complement that byte is 0x01, the same as
  // address 1.
  EXPECT_EQ(BuildRequest(-255, 1, 0), BuildRequest(1, 1, 0));
}

TEST(ResponseFaults, AcceptsWellFormedAnswer) {
  const Frame ok{0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x6C, 0x88};
  EXPECT_EQ(ResponseFaults(ok, 1, true), 0u);
  EXPECT_EQ(BuildResponse(1, 0, 0), ok);
  // Data bytes are free; a checksum of 0x8000 or more is compared without sign effects.
  for (int hi = 0; hi < 256; hi += 17)
    for (int lo = 0; lo < 256; lo += 5) {
      // Steps of 17 and 5 cover 16 high bytes times 52 low bytes at address 0xFF. This includes
      // checksums with the top bit set.
      const Frame f = BuildResponse(0xFF, static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo));
      EXPECT_TRUE(IsAcceptedResponse(f, 255, true)) << hi << " " << lo;
    }
}

TEST(ResponseFaults, RejectsEachKindOfBadAnswer) {
  const Frame good = BuildResponse(7, 0x12, 0x34);
  Frame swapped = good;
  std::swap(swapped[6], swapped[7]);
  const Frame zeros{};
  const Frame echo = BuildRequest(7, 1, 0);

  struct Case {
    const char* name;
    Frame answer;
    std::int32_t address;
    bool testAddress;
    unsigned faults;
  };
  // Six zero bytes have a checksum of 0x0000 (see "six zeros" above), so an all-zero answer passes
  // the checksum test. With address 0 it also passes the address test, which leaves only the
  // function and response faults.
  const Case cases[] = {
      {"nothing received, address 5", zeros, 5, true, kWrongAddress | kWrongFunction | kNotResponse},
      {"nothing received, address 0", zeros, 0, true, kWrongFunction | kNotResponse},
      {"echoed request", echo, 7, true, kNotResponse | kBadTrailer},
      {"swapped checksum", swapped, 7, true, kBadChecksum},
      {"answer from another address", good, 8, true, kWrongAddress},
      {"another address, address test off", good, 8, false, 0},
      {"address compared on its low byte", good, 7 + 256, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResponseFaults(c.answer, c.address, c.testAddress), c.faults) << c.name;
}

TEST(ResponseFaults, EverySingleBitFlipIsRejected) {
  const Frame good = BuildResponse(0x42, 0xA5, 0x5A);
  for (int byte = 0; byte < 8; ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      Frame f = good;
      // Each of the 64 bits of the frame is flipped once, one at a time.
      f[static_cast<std::size_t>(byte)] ^= static_cast<std::uint8_t>(1u << bit);
      // The address test is off so that a flip in byte 0 must be caught by the checksum.
      EXPECT_FALSE(IsAcceptedResponse(f, 0x42, false)) << byte << ":" << bit;
    }
}

}  // namespace
}  // namespace busproto
