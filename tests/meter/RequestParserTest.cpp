/*
 * Feeds RequestParser one byte at a time and checks that it returns exactly the valid request
 * frames in a stream, in order, whatever comes before them.
 */
#include "meter/RequestParser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace meter {
namespace {

using busproto::BuildRequest;
using busproto::BuildResponse;
using busproto::Frame;

// Collects every frame that Feed completes, in the order they finish.
std::vector<Frame> FeedAll(RequestParser& parser, const std::vector<std::uint8_t>& bytes) {
  std::vector<Frame> found;
  for (std::uint8_t b : bytes)
    if (auto f = parser.Feed(b)) found.push_back(*f);
  return found;
}

void Append(std::vector<std::uint8_t>& to, const Frame& f) { to.insert(to.end(), f.begin(), f.end()); }

// Only the four valid requests come out. The leading junk, the five-byte cut frame, the response
// and the request with a flipped CRC bit are all dropped, and the request right after the cut
// frame is still found.
TEST(RequestParser, FindsRequestsBetweenGarbageCutFramesAndAnswers) {
  std::vector<std::uint8_t> stream{0xFF, 0x03, 0x00};
  Append(stream, BuildRequest(1, 1, 0));
  const Frame cut = BuildRequest(2, 1, 0);
  stream.insert(stream.end(), cut.begin(), cut.begin() + 5);  // RTS dropped mid-frame
  Append(stream, BuildRequest(0, 13, 5));
  Append(stream, BuildResponse(1, 0, 0));  // an answer is no request
  Frame badCrc = BuildRequest(3, 1, 0);
  badCrc[7] ^= 1;
  Append(stream, badCrc);
  Append(stream, BuildRequest(255, 11, 0));
  Append(stream, BuildRequest(255, 11, 0));  // back to back

  RequestParser parser;
  const std::vector<Frame> found = FeedAll(parser, stream);
  const std::vector<Frame> expected{BuildRequest(1, 1, 0), BuildRequest(0, 13, 5), BuildRequest(255, 11, 0),
                                    BuildRequest(255, 11, 0)};
  EXPECT_EQ(found, expected);
}

TEST(RequestParser, RandomStreamsNeverHideARequest) {
  // A fixed seed makes every round repeatable. Each round puts 0-40 random bytes before one
  // request, which must be the last frame found.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> stream;
    for (int i = length(random); i > 0; --i) stream.push_back(static_cast<std::uint8_t>(byte(random)));
    const Frame request = BuildRequest(byte(random), byte(random), byte(random));
    Append(stream, request);
    RequestParser parser;
    const std::vector<Frame> found = FeedAll(parser, stream);
    ASSERT_FALSE(found.empty()) << "round " << round;
    EXPECT_EQ(found.back(), request) << "round " << round;
  }
}

}  // namespace
}  // namespace meter
