#include "busproto/Outcome.h"

#include <algorithm>
#include <array>

namespace busproto {
namespace {

struct Names {
  Outcome outcome;
  std::string_view code, text;
};

constexpr std::array<Names, kOutcomeCount> kNames{{
    {Outcome::kRead, "read", "answered"},
    {Outcome::kSilence, "silence", "no answer at all"},
    {Outcome::kEcho, "echo", "the request came back (echo)"},
    {Outcome::kGarbage, "garbage", "bytes that make no answer"},
    {Outcome::kBadCrc, "bad_crc", "answers with a bad checksum"},
    {Outcome::kWrongAddress, "wrong_address", "an answer from another address"},
    {Outcome::kShort, "short", "answers cut short"},
    {Outcome::kLate, "late", "answers after the wait"},
}};

// The first bytes of a response to a request for `address`, as far as they go.
bool StartsLikeResponse(const Frame& answer, std::size_t received, std::uint8_t address, bool testAddress) {
  if (received > 0 && testAddress && answer[0] != address) return false;
  if (received > 1 && answer[1] != kFunction) return false;
  if (received > 2 && answer[2] != kResponseByte2) return false;
  return received <= 5 || answer[5] == kResponseByte5;
}

}  // namespace

Outcome Classify(const Frame& request, const Frame& answer, std::size_t received, bool testAddress) {
  received = std::min(received, answer.size());
  if (received == 0) return Outcome::kSilence;
  // Three bytes tell a request from a response (byte 2), so a shorter echo is taken for a short answer.
  if (received >= 3 &&
      std::equal(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(received), request.begin()))
    return Outcome::kEcho;
  if (received < answer.size())
    return StartsLikeResponse(answer, received, request[0], testAddress) ? Outcome::kShort
                                                                         : Outcome::kGarbage;
  const unsigned faults = ResponseFaults(answer, request[0], testAddress);
  if (faults == 0) return Outcome::kRead;
  if ((faults & (kWrongFunction | kNotResponse | kBadTrailer)) != 0) return Outcome::kGarbage;
  // A damaged address byte also fails the checksum: the checksum says more.
  if ((faults & kBadChecksum) != 0) return Outcome::kBadCrc;
  return Outcome::kWrongAddress;
}

std::string_view OutcomeCode(Outcome outcome) { return kNames[static_cast<std::size_t>(outcome)].code; }

std::string_view OutcomeText(Outcome outcome) { return kNames[static_cast<std::size_t>(outcome)].text; }

std::optional<Outcome> OutcomeFromCode(std::string_view code) {
  const auto it = std::find_if(kNames.begin(), kNames.end(), [&](const Names& n) { return n.code == code; });
  if (it == kNames.end()) return std::nullopt;
  return it->outcome;
}

}  // namespace busproto
