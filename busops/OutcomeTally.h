#pragma once
// The outcomes of an operation's exchanges, counted per meter (by the
// address each request went to), and the reason that best explains a
// meter's misses.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "busproto/Exchange.h"
#include "busproto/Outcome.h"

namespace busops {

using busproto::Outcome;
using OutcomeCounts = std::array<int, busproto::kOutcomeCount>;  // indexed by Outcome

inline int CountOf(const OutcomeCounts& counts, Outcome outcome) {
  return counts[static_cast<std::size_t>(outcome)];
}

class OutcomeTally {
 public:
  // Counts an exchange from its trace and its answer; first the bytes that
  // were waiting at its start turn the previous exchange late if it took
  // less than a frame. Returns the exchange's outcome so far.
  Outcome Count(const busproto::ExchangeTrace& trace, const busproto::Frame& answer, bool testAddress);
  // Bytes waiting after the last exchange, seen by a look at the line rather
  // than by the next exchange's flush.
  void BytesWaitingAfter(unsigned long count);

  // Zeros for an address no request went to.
  OutcomeCounts Of(std::uint8_t address) const;
  const std::map<std::uint8_t, OutcomeCounts>& All() const { return counts_; }
  // The last exchange's address and outcome, as they stand.
  std::optional<std::pair<std::uint8_t, Outcome>> Last() const { return last_; }

 private:
  void Add(std::uint8_t address, Outcome outcome, int n);

  std::map<std::uint8_t, OutcomeCounts> counts_;
  std::optional<std::pair<std::uint8_t, Outcome>> last_;
};

// The miss reason of a meter: the most frequent outcome other than read,
// ties going to the more telling one (echo, wrong address, bad checksum,
// garbage, short, late, silence); nothing when every exchange was read.
std::optional<Outcome> MissReason(const OutcomeCounts& counts);

// counts - before, outcome by outcome.
OutcomeCounts Difference(const OutcomeCounts& counts, const OutcomeCounts& before);

}  // namespace busops
