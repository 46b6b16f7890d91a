#include "bussim/Responder.h"

#include <algorithm>
#include <cstdio>

#include "busproto/Exchange.h"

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

Responder::Responder(std::vector<meter::Meter> meters, bool fast, LogLine log, LineFaults line)
    : meters_(std::move(meters)), fast_(fast), log_(std::move(log)), line_(line) {
  if (line_.noisePerSecond > 0) nextNoise_ = Duration{0};
  if (line_.secondMaster) nextRequest_ = *line_.secondMaster;
}

void Responder::Heard(std::span<const std::uint8_t> bytes, Duration now) {
  if (line_.dead) return;
  if (line_.echo) {
    Duration at = now;
    for (std::uint8_t b : bytes) Put(fast_ ? at : (at += kByteTime), b);
  }
  for (std::uint8_t b : bytes) {
    const auto request = parser_.Feed(b);
    if (!request) continue;
    if (!line_.swapped) {
      Answer(*request, now);
      continue;
    }
    // The meters read the inverted request as nothing. Once the converter lets go of the line,
    // the PC's receiver sees it held in the opposite state: a break, read as one NUL byte.
    if (log_) log_(now, "heard    " + HexBytes(*request) + "  (A and B crossed: no meter hears it)");
    Put(fast_ ? now : now + kByteTime, 0x00);
  }
}

void Responder::Put(Duration at, std::uint8_t value) {
  if (due_.size() >= kMaxDueBytes) return;
  // Bytes due at one time go out in the order they were put.
  const auto after =
      std::upper_bound(due_.begin(), due_.end(), at, [](Duration t, const Due& d) { return t < d.at; });
  due_.insert(after, {at, value});
}

void Responder::LineEventsUntil(Duration now) {
  while (nextNoise_ && *nextNoise_ <= now) {
    Put(*nextNoise_, static_cast<std::uint8_t>(random_()));
    // Gaps of a half to one and a half mean gaps, so the bytes come at no fixed rhythm.
    const double gap = (0.5 + std::uniform_real_distribution<double>(0, 1)(random_)) / line_.noisePerSecond;
    *nextNoise_ += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(gap));
  }
  while (nextRequest_ && *nextRequest_ <= now) {
    const busproto::Frame request = busproto::BuildRequest(kSecondMasterAddress, busproto::kProbeRegister, 0);
    Duration at = *nextRequest_;
    for (std::uint8_t b : request) Put(at += kByteTime, b);
    if (log_) log_(*nextRequest_, "another master: " + HexBytes(request));
    Answer(request, at);
    *nextRequest_ += *line_.secondMaster;
  }
}

void Responder::Answer(const busproto::Frame& request, Duration now) {
  if (log_) log_(now, "heard    " + HexBytes(request));
  // Answers that start at one moment are driven onto the line together (two meters at one
  // address): each bit is the AND of what the drivers send, a 0 wins; the longer one's tail
  // comes alone.
  struct OnLine {
    Duration start;
    std::vector<std::uint8_t> bytes;
    int meters;
  };
  std::vector<OnLine> answers;
  for (meter::Meter& m : meters_) {
    const std::uint8_t before = m.Address();
    const auto reply = m.Hear(request, now);
    if (log_ && m.Address() != before)
      log_(now, "meter " + std::to_string(before) + " moves to address " + std::to_string(m.Address()));
    if (!reply) continue;
    const Duration start = now + (fast_ && !reply->late ? Duration{0} : reply->delay);
    if (log_) log_(start, "answered " + HexBytes(reply->bytes) + "  (meter " + std::to_string(before) + ")");
    const auto same =
        std::find_if(answers.begin(), answers.end(), [&](const OnLine& a) { return a.start == start; });
    if (same == answers.end()) {
      answers.push_back({start, reply->bytes, 1});
      continue;
    }
    std::vector<std::uint8_t>& bytes = same->bytes;
    for (std::size_t i = 0; i < std::min(bytes.size(), reply->bytes.size()); ++i) bytes[i] &= reply->bytes[i];
    if (reply->bytes.size() > bytes.size())
      bytes.insert(bytes.end(), reply->bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                   reply->bytes.end());
    ++same->meters;
  }
  if (answers.empty() && log_) log_(now, "no answer");
  for (const OnLine& a : answers) {
    if (a.meters > 1 && log_)
      log_(a.start, "answers collide: " + std::to_string(a.meters) + " meters at address " +
                        std::to_string(request[0]) + ", the line carries " + HexBytes(a.bytes));
    if (due_.size() + a.bytes.size() > kMaxDueBytes) {
      if (log_)
        log_(now, "answer dropped: " + std::to_string(due_.size()) + " bytes still waiting to be sent");
      continue;
    }
    Duration at = a.start;
    for (std::uint8_t b : a.bytes) {
      if (!fast_) at += kByteTime;  // due once it has fully arrived
      Put(at, b);
    }
  }
}

std::optional<Duration> Responder::NextDue() const {
  std::optional<Duration> next;
  for (const auto& at :
       {due_.empty() ? std::nullopt : std::optional(due_.front().at), nextNoise_, nextRequest_})
    if (at && (!next || *at < *next)) next = at;
  return next;
}

std::vector<std::uint8_t> Responder::TakeDue(Duration now) {
  LineEventsUntil(now);
  std::vector<std::uint8_t> bytes;
  while (!due_.empty() && due_.front().at <= now) {
    bytes.push_back(due_.front().value);
    due_.pop_front();
  }
  return bytes;
}

}  // namespace bussim
