/*
 * Simulates the line in virtual time: most public calls first complete every byte whose end the
 * clock has passed, then act. In-flight bytes wait in pending_; completing one checks the RTS
 * history over its whole span to decide whether it reached the bus or the PC, logs it in wire_,
 * and feeds delivered PC bytes to the request parser so meters can schedule replies.
 */
#include "testing/SimulatedBus.h"

#include <algorithm>
#include <cstdio>

namespace meter {
namespace {

// Two uppercase hex digits, e.g. 0x0A gives "0A", plus the terminator.
std::string Hex(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

}  // namespace

SimulatedBus::SimulatedBus(const busproto::VirtualClock& clock) : clock_(clock) {
  // A first entry of RTS off at time zero gives the RTS lookups a state for any byte.
  rtsChanges_.emplace_back(Duration{0}, false);
}

Meter& SimulatedBus::AddMeter(const Meter& meter) {
  meterBusyUntil_.push_back(Duration{0});
  return meters_.emplace_back(meter);
}

void SimulatedBus::ClearMeters() {
  // Finished bytes are completed first, so requests that ended by now are still answered by the
  // meters about to go.
  AdvanceTo(clock_.Now());
  meters_.clear();
  meterBusyUntil_.clear();
}

Meter* SimulatedBus::FindMeter(std::uint8_t address) {
  auto it =
      std::find_if(meters_.begin(), meters_.end(), [&](const Meter& m) { return m.Address() == address; });
  return it == meters_.end() ? nullptr : &*it;
}

void SimulatedBus::InjectFromDevice(const std::vector<std::uint8_t>& bytes, Duration at) {
  AdvanceTo(clock_.Now());
  // Never earlier than now, each byte one byte time after the last: three bytes at 300 ms end
  // 24999 µs later.
  Duration start = std::max(at, clock_.Now());
  for (std::uint8_t b : bytes) {
    SchedulePending({start, start + kByteTime, b, false});
    start += kByteTime;
  }
}

void SimulatedBus::FlushInBuffer() {
  AdvanceTo(clock_.Now());
  Record("flush");
  inQueue_.clear();
}

void SimulatedBus::SetRTS(bool on) {
  AdvanceTo(clock_.Now());
  Record(on ? "rts on" : "rts off");
  rts_ = on;
  if (open_) SetLineRts(on);
}

void SimulatedBus::PutChar(char c) {
  AdvanceTo(clock_.Now());
  const auto byte = static_cast<std::uint8_t>(c);
  Record("put " + Hex(byte));
  if (!open_) return;
  // One byte at a time: two puts at time 0 occupy 0 to 8333 µs and 8333 to 16666 µs.
  const Duration start = std::max(clock_.Now(), pcFreeAt_);
  pcFreeAt_ = start + kByteTime;
  pending_.push_back({start, pcFreeAt_, byte, true});
}

unsigned long SimulatedBus::GetBlock(char* destination, unsigned long count) {
  AdvanceTo(clock_.Now());
  Record("get " + std::to_string(count));
  unsigned long n = 0;
  for (; open_ && n < count && !inQueue_.empty(); ++n) {
    destination[n] = static_cast<char>(inQueue_.front());
    inQueue_.pop_front();
  }
  return n;
}

unsigned long SimulatedBus::BytesWaiting() {
  AdvanceTo(clock_.Now());
  return open_ ? inQueue_.size() : 0;
}

void SimulatedBus::SetComNumber(int number) {
  AdvanceTo(clock_.Now());
  Record("com " + std::to_string(number));
  if (open_) SetOpen(false);
  comNumber_ = number;
}

void SimulatedBus::SetOpen(bool open) {
  AdvanceTo(clock_.Now());
  if (open == open_) return;
  if (open && openRefusal_ != 0) {
    Record("open refused");
    // A refused open leaves the port closed; a later successful open clears the error.
    openError_ = openRefusal_;
    return;
  }
  if (open) openError_ = 0;
  Record(open ? "open" : "close");
  open_ = open;
  // Whatever was on its way in or out when the port changed state is lost.
  const Duration now = clock_.Now();
  // All PC bytes go, and device bytes already started; device bytes starting at now or later stay
  // scheduled.
  std::erase_if(pending_, [&](const Pending& p) { return p.fromPc || p.start < now; });
  pcFreeAt_ = std::min(pcFreeAt_, now);
  inQueue_.clear();
  SetLineRts(open && rts_);  // an open drives the recorded RTS; a close drops it
  if (open && (!rts_ || autoDirection_)) BreakAsReceiverStarts();
}

void SimulatedBus::BreakAsReceiverStarts() {
  if (swapped_) SchedulePending({clock_.Now(), clock_.Now() + kByteTime, 0x00, false});
}

const std::vector<WireByte>& SimulatedBus::Wire() {
  AdvanceTo(clock_.Now());
  // Bytes are appended in completion order, so they are sorted by start; stable sorting keeps
  // completion order for equal starts.
  std::stable_sort(wire_.begin(), wire_.end(),
                   [](const WireByte& a, const WireByte& b) { return a.start < b.start; });
  return wire_;
}

std::vector<std::uint8_t> SimulatedBus::SentToBus() {
  std::vector<std::uint8_t> bytes;
  for (const WireByte& w : Wire())
    if (w.fromPc && w.delivered) bytes.push_back(w.value);
  return bytes;
}

std::vector<std::uint8_t> SimulatedBus::InputQueue() {
  AdvanceTo(clock_.Now());
  return {inQueue_.begin(), inQueue_.end()};
}

void SimulatedBus::Record(std::string what) { calls_.push_back({clock_.Now(), std::move(what)}); }

// Completes, in time order, every byte that has finished by `now`; RTS and the
// open state have been constant since the previous call.
void SimulatedBus::AdvanceTo(Duration now) {
  for (;;) {
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const Pending& a, const Pending& b) { return a.end < b.end; });
    // The earliest end is picked afresh each round, so replies scheduled by a completed byte that
    // also end by now complete in this same call.
    if (next == pending_.end() || next->end > now) break;
    const Pending byte = *next;
    pending_.erase(next);
    Complete(byte);
  }
  // With nothing in flight no byte needs the RTS history, so only the latest change is kept.
  if (pending_.empty()) rtsChanges_.erase(rtsChanges_.begin(), rtsChanges_.end() - 1);
}

void SimulatedBus::Complete(const Pending& byte) {
  if (!byte.fromPc) {
    // Heard only while open and, unless the converter turns itself round, with RTS off throughout;
    // logged in wire_ either way.
    const bool heard = open_ && (autoDirection_ || !RtsEverOn(byte.start, byte.end));
    if (heard) inQueue_.push_back(byte.value);
    wire_.push_back({byte.start, byte.value, false, heard});
    return;
  }
  const bool onBus = autoDirection_ || !RtsEverOff(byte.start, byte.end);
  wire_.push_back({byte.start, byte.value, true, onBus});
  if (!onBus || swapped_) return;
  const auto request = parser_.Feed(byte.value);
  if (!request) return;
  for (std::size_t i = 0; i < meters_.size(); ++i) {
    const auto reply = meters_[i].Hear(*request, byte.end);
    if (!reply) continue;
    // A meter's reply waits behind its previous one, so its own answers never overlap.
    Duration start = std::max(byte.end + reply->delay, meterBusyUntil_[i]);
    for (std::uint8_t b : reply->bytes) {
      SchedulePending({start, start + kByteTime, b, false});
      start += kByteTime;
    }
    meterBusyUntil_[i] = start;
  }
}

// Two devices driving the line at once: the receiver sees the AND of both.
void SimulatedBus::SchedulePending(Pending byte) {
  for (Pending& other : pending_) {
    // Only device bytes merge, into the first overlapping one, which keeps its times: 0x35 over
    // 0x0F gives 0x05.
    if (!other.fromPc && other.start < byte.end && byte.start < other.end) {
      other.value &= byte.value;
      return;
    }
  }
  pending_.push_back(byte);
}

void SimulatedBus::SetLineRts(bool on) {
  if (on == lineRts_) return;
  lineRts_ = on;
  rtsChanges_.emplace_back(clock_.Now(), on);
  // Falling RTS on a switched converter is when the receiver starts listening, so a swapped line
  // gives a break then.
  if (!on && !autoDirection_) BreakAsReceiverStarts();
}

bool SimulatedBus::RtsEverOn(Duration from, Duration to) const {
  bool state = false;
  for (const auto& [at, on] : rtsChanges_) {
    // State starts as the last change at or before `from`; a rise inside the byte counts, a change
    // at `to` or later does not. With changes at 0 µs off and 10 µs on, a byte 5–15 sees RTS on, a
    // byte 0–10 does not.
    if (at >= to) break;
    if (at <= from)
      state = on;
    else if (on)
      return true;
  }
  return state;
}

bool SimulatedBus::RtsEverOff(Duration from, Duration to) const {
  bool state = false;
  for (const auto& [at, on] : rtsChanges_) {
    if (at >= to) break;
    if (at <= from)
      state = on;
    else if (!on)
      return true;
  }
  return !state;
}

}  // namespace meter
