#include "bussim/Responder.h"

#include <algorithm>
#include <cstdio>

namespace bussim {

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

Responder::Responder(std::vector<meter::Meter> meters, bool fast, LogLine log)
    : meters_(std::move(meters)), fast_(fast), log_(std::move(log)) {}

void Responder::Heard(std::span<const std::uint8_t> bytes, Duration now) {
  for (std::uint8_t b : bytes)
    if (const auto request = parser_.Feed(b)) Answer(*request, now);
}

void Responder::Answer(const busproto::Frame& request, Duration now) {
  if (log_) log_(now, "heard    " + HexBytes(request));
  bool answered = false;
  for (meter::Meter& m : meters_) {
    const std::uint8_t before = m.Address();
    const auto reply = m.Hear(request, now);
    if (log_ && m.Address() != before)
      log_(now, "meter " + std::to_string(before) + " moves to address " + std::to_string(m.Address()));
    if (!reply) continue;
    answered = true;
    if (due_.size() + reply->bytes.size() > kMaxDueBytes) {
      if (log_)
        log_(now, "answer dropped: " + std::to_string(due_.size()) + " bytes still waiting to be sent");
      continue;
    }
    Duration at = now + (fast_ && !m.GetFaults().lateBy ? Duration{0} : reply->delay);
    if (log_) log_(at, "answered " + HexBytes(reply->bytes) + "  (meter " + std::to_string(before) + ")");
    for (std::uint8_t b : reply->bytes) {
      if (!fast_) at += kByteTime;  // due once it has fully arrived
      // Two answers at once (two meters at one address) interleave into garbage, as on a real line.
      const auto after =
          std::upper_bound(due_.begin(), due_.end(), at, [](Duration t, const Due& d) { return t < d.at; });
      due_.insert(after, {at, b});
    }
  }
  if (!answered && log_) log_(now, "no answer");
}

std::optional<Duration> Responder::NextDue() const {
  if (due_.empty()) return std::nullopt;
  return due_.front().at;
}

std::vector<std::uint8_t> Responder::TakeDue(Duration now) {
  std::vector<std::uint8_t> bytes;
  while (!due_.empty() && due_.front().at <= now) {
    bytes.push_back(due_.front().value);
    due_.pop_front();
  }
  return bytes;
}

}  // namespace bussim
