#pragma once
// A flow meter on the bus: an address and thirteen data bytes b0..b12, read
// two at a time through registers, plus faults a test or a demo can switch
// on. Pure: it is told the time and returns what it would send and when.
//
// Registers: 0 answers b0 in the low data byte; r = 1..12 answers b[r] low and
// b[r+1] high (register 12: high byte 0); 13 takes the request's data byte as
// the new address and answers from it; any other register answers zeros.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "busproto/Frame.h"

namespace meter {

using DataBytes = std::array<std::uint8_t, 13>;
using Duration = std::chrono::microseconds;

inline constexpr Duration kTurnaround = std::chrono::milliseconds(20);     // request end to answer start
inline constexpr Duration kLateDefault = std::chrono::milliseconds(2500);  // beyond every answer wait

struct Faults {
  bool silent = false;                       // never answers
  std::optional<Duration> lateBy{};          // answers this long after the request instead of kTurnaround
  bool garbledChecksum = false;              // last checksum byte inverted
  bool wrongAddress = false;                 // a well-formed answer from address + 1
  bool echo = false;                         // sends the request back unchanged
  int missingBytes = 0;                      // short answer: leaves off this many bytes at the end
  int extraBytes = 0;                        // sends this many bytes more after the frame
  int failFirst = 0;                         // the first k requests to this meter get no answer
  bool moving = false;                       // flow, volume and hours change with time
  std::optional<std::uint8_t> lateOnceOn{};  // this register is answered late once, then in time
  Duration lateOnceBy = std::chrono::milliseconds(700);  // how late: beyond most answer waits
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  Duration delay;     // from the end of the request to the first byte
  bool late = false;  // delayed by a fault, not the meter's turnaround
};

class Meter {
 public:
  Meter(std::uint8_t address, const DataBytes& bytes, const Faults& faults = {});

  std::uint8_t Address() const { return address_; }
  const DataBytes& Bytes() const { return bytes_; }
  void SetBytes(const DataBytes& bytes);
  Faults& MutableFaults() { return faults_; }
  const Faults& GetFaults() const { return faults_; }
  int RequestsHeard() const { return requestsHeard_; }

  // A request has been heard on the bus at `now` (its last byte's end). Returns
  // the answer when the request is for this meter and the faults allow one.
  std::optional<Reply> Hear(const busproto::Frame& request, Duration now);

 private:
  busproto::Frame Answer(std::uint8_t reg, std::uint8_t data);
  std::vector<std::uint8_t> Shape(const busproto::Frame& request, busproto::Frame answer) const;

  std::uint8_t address_;
  DataBytes bytes_;
  DataBytes startBytes_;  // what moving readings start from
  Faults faults_;
  int requestsHeard_ = 0;
  bool lateOnceDone_ = false;
  std::optional<Duration> firstHeard_;
};

}  // namespace meter
