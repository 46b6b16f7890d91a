/*
 * Simulates a converter and meters in real time on a fake serial device. Blocks the device
 * transmits reach Transmitted through the transmit hook. There each byte is timed on the wire at
 * kByteTime apart and, while RTS is on, fed to a parser. A complete request goes to every meter,
 * and their replies are queued by arrival time. A jthread runs Deliver, which sleeps until the
 * earliest queued byte is due and hands it to the device only if RTS is off at that moment. Both
 * threads append to wire, which Wire sorts by start time. State lives in a shared_ptr held by the
 * hook, the thread and the FakeLine.
 */
#include "testing/FakeLine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "meter/RequestParser.h"
#include "testing/FakeSerial.h"

namespace meter {

using Clock = std::chrono::steady_clock;

struct FakeLine::State {
  explicit State(std::vector<Meter> m) : meters(std::move(m)) {}

  // Measured from start, so every time in wire and due shares the line's origin.
  Duration Now() const { return std::chrono::duration_cast<Duration>(Clock::now() - start); }
  void Transmitted(std::span<const std::uint8_t> bytes, bool rts);
  void Deliver(const std::stop_token& stop, win::fake::FakeSerialDevice& device);

  struct Due {
    Duration at;  // when the byte has fully arrived
    std::uint8_t value;
  };

  const Clock::time_point start = Clock::now();
  mutable std::mutex mutex;
  std::condition_variable_any wake;
  std::vector<Meter> meters;
  RequestParser parser;
  std::deque<Due> due;  // by time
  std::vector<WireByte> wire;
  // When the PC's last byte finishes on the wire; a new byte cannot begin earlier.
  Duration pcFreeAt{0};
};

void FakeLine::State::Transmitted(std::span<const std::uint8_t> bytes, bool rts) {
  std::lock_guard lock(mutex);
  for (std::uint8_t b : bytes) {
    // Three bytes written at once at t=0 begin at 0, kByteTime and 2*kByteTime, and pcFreeAt ends
    // at 3*kByteTime.
    const Duration begin = std::max(Now(), pcFreeAt);
    pcFreeAt = begin + kByteTime;
    wire.push_back({begin, b, true, rts});
    if (!rts) continue;  // the converter is not driving the bus
    // Only bytes that reached the bus are parsed, so a request sent with RTS off is never heard.
    const auto request = parser.Feed(b);
    if (!request) continue;
    for (Meter& m : meters) {
      const auto reply = m.Hear(*request, pcFreeAt);
      if (!reply) continue;
      // The meter hears the request when its last byte ends, at pcFreeAt. Its first reply byte is
      // due one byte time after pcFreeAt plus the reply delay, the next one byte time later.
      Duration at = pcFreeAt + reply->delay;
      for (std::uint8_t r : reply->bytes) {
        at += kByteTime;
        const auto after =
            std::upper_bound(due.begin(), due.end(), at, [](Duration t, const Due& d) { return t < d.at; });
        due.insert(after, {at, r});
      }
    }
  }
  // Wakes Deliver, since an earlier byte may now be at the front.
  wake.notify_all();
}

void FakeLine::State::Deliver(const std::stop_token& stop, win::fake::FakeSerialDevice& device) {
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    if (due.empty()) {
      // The wait also returns on a stop request; the loop condition then ends the thread.
      wake.wait(lock, stop, [&] { return !due.empty(); });
      continue;
    }
    const Duration target = due.front().at;
    if (Now() < target) {  // wait for it, or for an earlier byte, or for the stop
      // Returns early when a byte due sooner has been inserted in front, so the new front is timed
      // instead.
      wake.wait_until(lock, stop, start + target, [&] { return due.empty() || due.front().at != target; });
      continue;
    }
    const Due byte = due.front();
    due.pop_front();
    // The device takes its own locks in Receive. Releasing here keeps Transmitted on the write
    // thread from waiting behind that call.
    lock.unlock();
    // RTS is read at the moment the byte arrives, not when the reply was queued.
    const bool heard = !device.Rts();  // the converter listens only while RTS is off
    if (heard) device.Receive(std::span<const std::uint8_t>(&byte.value, 1));
    lock.lock();
    // Logged at the byte's start time; delivered records whether the device took it.
    wire.push_back({byte.at - kByteTime, byte.value, false, heard});
  }
}

FakeLine::FakeLine(std::shared_ptr<win::fake::FakeSerialDevice> device, std::vector<Meter> meters)
    : device_(std::move(device)), state_(std::make_shared<State>(std::move(meters))) {
  // Both the hook and the thread capture the shared state and the device, never this.
  device_->SetTransmitHook(
      [state = state_](std::span<const std::uint8_t> bytes, bool rts) { state->Transmitted(bytes, rts); });
  thread_ = std::jthread(
      [state = state_, device = device_](const std::stop_token& stop) { state->Deliver(stop, *device); });
}

FakeLine::~FakeLine() {
  // Unhooking first stops new Transmitted calls. The stop request then ends the waits in Deliver,
  // and join returns after the thread has finished.
  device_->SetTransmitHook({});
  thread_.request_stop();
  thread_.join();
}

std::vector<WireByte> FakeLine::Wire() const {
  std::lock_guard lock(state_->mutex);
  std::vector<WireByte> wire = state_->wire;
  // Sorted because the PC's bytes and the meters' bytes are appended by different threads.
  // stable_sort keeps append order for equal starts.
  std::stable_sort(wire.begin(), wire.end(),
                   [](const WireByte& a, const WireByte& b) { return a.start < b.start; });
  return wire;
}

std::vector<std::uint8_t> FakeLine::SentToBus() const {
  std::vector<std::uint8_t> bytes;
  for (const WireByte& w : Wire())
    if (w.fromPc && w.delivered) bytes.push_back(w.value);
  return bytes;
}

std::vector<Meter> FakeLine::Meters() const {
  std::lock_guard lock(state_->mutex);
  return state_->meters;
}

}  // namespace meter
