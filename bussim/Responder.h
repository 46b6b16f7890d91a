#pragma once
// What bussim's meters do with the bytes the PC sends: find requests, let the
// meters answer, and hand out the answer bytes when each is due, one byte
// time (8.3 ms at 1200 bit/s) apart, or all at once when fast. No I/O: the
// caller reads, writes and keeps the time. Single-threaded.

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "meter/Meter.h"
#include "meter/RequestParser.h"

namespace bussim {

using meter::Duration;

inline constexpr Duration kByteTime{8333};
// Answer bytes held for sending at most: more than a real line could have in
// flight, so a PC that floods requests without reading cannot make it grow.
inline constexpr std::size_t kMaxDueBytes = 4096;

// Faults of the bus itself rather than of one meter.
struct LineFaults {
  bool echo = false;          // the converter hands every byte the PC sends straight back to it
  bool swapped = false;       // A and B crossed: no meter hears a request; the PC reads the idle line as
                              // a break, a NUL byte one byte time after each request
  bool dead = false;          // nothing the PC sends reaches the meters; nothing comes back
  double noisePerSecond = 0;  // random bytes on the line, on average this many a second
  std::optional<Duration> secondMaster{};  // another master's request at this interval
};

// The other master asks this address, register 1.
inline constexpr std::uint8_t kSecondMasterAddress = 254;

class Responder {
 public:
  using LogLine = std::function<void(Duration at, const std::string& line)>;

  Responder(std::vector<meter::Meter> meters, bool fast, LogLine log = {}, LineFaults line = {});

  // Bytes read from the line at `now`.
  void Heard(std::span<const std::uint8_t> bytes, Duration now);
  // When the next answer byte is due, if any.
  std::optional<Duration> NextDue() const;
  // The answer bytes due by `now`, in order.
  std::vector<std::uint8_t> TakeDue(Duration now);

  const std::vector<meter::Meter>& Meters() const { return meters_; }

 private:
  void Answer(const busproto::Frame& request, Duration now);
  void Put(Duration at, std::uint8_t value);  // onto the PC's side of the line, in time order
  void LineEventsUntil(Duration now);         // noise and the other master's requests due by `now`

  struct Due {
    Duration at;
    std::uint8_t value;
  };

  std::vector<meter::Meter> meters_;
  bool fast_;
  LogLine log_;
  meter::RequestParser parser_;
  std::deque<Due> due_;  // by time
  LineFaults line_;
  std::minstd_rand random_{12345};  // the same noise in every run
  std::optional<Duration> nextNoise_, nextRequest_;
};

std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace bussim
