// Classify on bytes alone, where the simulated line cannot easily shape
// them, and the outcome codes programs read back.

#include <gtest/gtest.h>

#include "busproto/Outcome.h"

namespace busproto {
namespace {

// Checks Classify on hand-built byte sequences, and the round trip between outcomes and their text
// codes. Each case names itself for the trace and gives the bytes taken, whether the address is
// tested and the expected outcome.
struct BytesCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  bool testAddress;
  Outcome expected;
};

TEST(Classify, BytesTakenTellTheOutcome) {
  const Frame request = BuildRequest(7, 1, 0);
  const Frame response = BuildResponse(7, 0x12, 0x34);
  // Takes the frame by value, so each case changes only its own copy, e.g. with(response, 4, 0x35)
  // alters the fifth byte alone.
  const auto with = [](Frame f, std::size_t i, std::uint8_t v) {
    f[i] = v;
    return std::vector<std::uint8_t>(f.begin(), f.end());
  };
  const std::vector<std::uint8_t> sound(response.begin(), response.end());
  // The same address-8 answer reads as kRead when the address is untested, and as kWrongAddress
  // when tested.
  const BytesCase cases[] = {
      {"sound", sound, true, Outcome::kRead},
      {"another address, not tested", with(BuildResponse(8, 0x12, 0x34), 0, 8), false, Outcome::kRead},
      {"another address, tested", with(BuildResponse(8, 0x12, 0x34), 0, 8), true, Outcome::kWrongAddress},
      {"request's first three bytes", {request[0], request[1], request[2]}, true, Outcome::kEcho},
      {"two bytes: too few to tell an echo", {request[0], request[1]}, true, Outcome::kShort},
      {"response's first five bytes", {sound.begin(), sound.begin() + 5}, true, Outcome::kShort},
      {"short with a wrong trailer",
       {sound[0], sound[1], sound[2], sound[3], sound[4], 0x44},
       true,
       Outcome::kGarbage},
      {"short from another address", {8, kFunction}, true, Outcome::kGarbage},
      {"wrong function byte", with(response, 1, 0x04), true, Outcome::kGarbage},
      {"a request, not ours", with(BuildRequest(7, 3, 0), 0, 7), true, Outcome::kGarbage},
      {"data byte changed on the way", with(response, 4, 0x35), true, Outcome::kBadCrc},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroed, so bytes past those taken hold nothing from an earlier case; the count tells
    // Classify how many are real.
    Frame answer{};
    std::copy(c.bytes.begin(), c.bytes.end(), answer.begin());
    EXPECT_EQ(Classify(request, answer, c.bytes.size(), c.testAddress), c.expected);
  }
}

TEST(OutcomeCode, EveryCodeReadsBackAndHasWords) {
  // Casting each index relies on outcomes numbered from zero without gaps.
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    const auto outcome = static_cast<Outcome>(i);
    EXPECT_EQ(OutcomeFromCode(OutcomeCode(outcome)), outcome);
    EXPECT_FALSE(OutcomeText(outcome).empty());
  }
  EXPECT_EQ(OutcomeCode(Outcome::kBadCrc), "bad_crc");
  EXPECT_EQ(OutcomeFromCode("no_answer"), std::nullopt);
}

}  // namespace
}  // namespace busproto
