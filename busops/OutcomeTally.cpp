/*
 * Keeps an array of outcome counts per address, plus the last exchange's address and outcome, so
 * later evidence of waiting bytes can move that one count to kLate.
 */
#include "busops/OutcomeTally.h"

namespace busops {

Outcome OutcomeTally::Count(const busproto::ExchangeTrace& trace, const busproto::Frame& answer,
                            bool testAddress) {
  // Bytes seen at this exchange's start are judged against the previous exchange before this one
  // is counted.
  BytesWaitingAfter(trace.waitingAtStart + trace.arrivedBeforeRequest);
  const Outcome outcome = busproto::Classify(trace.request, answer, trace.received, testAddress);
  // Counted under request byte 0, the address this request went to.
  Add(trace.request[0], outcome, 1);
  last_ = {trace.request[0], outcome};
  return outcome;
}

void OutcomeTally::BytesWaitingAfter(unsigned long count) {
  if (!last_ || !busproto::IsLateAfter(last_->second, count)) return;
  // One count moves from the old outcome to kLate, leaving the address's total unchanged.
  Add(last_->first, last_->second, -1);
  last_->second = Outcome::kLate;
  Add(last_->first, Outcome::kLate, 1);
}

OutcomeCounts OutcomeTally::Of(std::uint8_t address) const {
  const auto it = counts_.find(address);
  return it == counts_.end() ? OutcomeCounts{} : it->second;
}

void OutcomeTally::Add(std::uint8_t address, Outcome outcome, int n) {
  counts_[address][static_cast<std::size_t>(outcome)] += n;
}

std::optional<Outcome> MissReason(const OutcomeCounts& counts) {
  static constexpr Outcome kMostTellingFirst[] = {Outcome::kEcho,    Outcome::kWrongAddress, Outcome::kBadCrc,
                                                  Outcome::kGarbage, Outcome::kShort,        Outcome::kLate,
                                                  Outcome::kSilence};
  std::optional<Outcome> reason;
  // Strict greater-than keeps the earlier, more telling outcome on ties: echo 2 and silence 2 give
  // echo, while silence 3 gives silence; read is never a candidate.
  for (Outcome outcome : kMostTellingFirst)
    if (CountOf(counts, outcome) > 0 && (!reason || CountOf(counts, outcome) > CountOf(counts, *reason)))
      reason = outcome;
  return reason;
}

OutcomeCounts Difference(const OutcomeCounts& counts, const OutcomeCounts& before) {
  OutcomeCounts d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = counts[i] - before[i];
  return d;
}

}  // namespace busops
