#pragma once
// What came back from one exchange, told apart by the bytes the PC took:
// the reason a meter was missed, as a stable code for programs and as words
// for people.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "busproto/Frame.h"

namespace busproto {

enum class Outcome : std::uint8_t {
  kRead,          // an accepted answer
  kSilence,       // nothing came back
  kEcho,          // the request itself came back
  kGarbage,       // bytes that make no response frame
  kBadCrc,        // a response frame whose checksum is wrong
  kWrongAddress,  // a sound response from another address
  kShort,         // the start of a response, cut off
  kLate,          // less than a frame in time, more bytes after the answer was taken
};
inline constexpr std::size_t kOutcomeCount = 8;

// The outcome of an answer to `request`: `received` bytes taken (0..8), the
// rest of `answer` zero. Lateness is not seen here: it shows only when the
// next exchange finds bytes waiting (see IsLateAfter).
Outcome Classify(const Frame& request, const Frame& answer, std::size_t received, bool testAddress);

// An exchange that took less than a frame is late when bytes were waiting
// afterwards (at the next exchange's flush).
inline bool IsLateAfter(Outcome outcome, unsigned long bytesWaitingAfter) {
  return bytesWaitingAfter > 0 && (outcome == Outcome::kSilence || outcome == Outcome::kShort);
}

// "read", "silence", "echo", "garbage", "bad_crc", "wrong_address", "short", "late".
std::string_view OutcomeCode(Outcome outcome);
std::optional<Outcome> OutcomeFromCode(std::string_view code);
// The outcome in a few words, e.g. "no answer at all".
std::string_view OutcomeText(Outcome outcome);

}  // namespace busproto
