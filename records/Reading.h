#pragma once
// One meter's reading as flowbus reports it and the poller records it: the
// values the poller's window shows, as numbers, with the state as a stable
// code and as the window's text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "busops/BusOperations.h"
#include "busproto/Outcome.h"

namespace records {

using WallTime = std::chrono::system_clock::time_point;

struct Reading {
  WallTime time;
  std::uint8_t address = 0;
  bool answered = false;
  busops::MeterData data{};                   // the thirteen bytes of the last attempt
  std::optional<busproto::Outcome> reason{};  // why the meter was missed; nothing when read or not known
};

// What a reading says, decoded as the poller's window decodes it. Values the
// window leaves blank are empty here: everything but the state when the meter
// did not answer; the flow when the meter reports an error; flow and volume
// in m³/h and m³ when the meter reports no DN (the window then shows raw counts).
struct ReadingValues {
  std::string stateCode;  // "ok", "deposits", "error" or "no_answer"
  std::string stateText;  // the window's text without its padding
  std::optional<int> dn;
  std::optional<double> flow;    // m³/h, rounded as the window shows it
  std::optional<double> volume;  // m³, rounded as the window shows it
  std::optional<double> hours;
  std::optional<std::uint32_t> flowCount;    // undivided, whenever the meter answered
  std::optional<std::uint32_t> volumeCount;  // except the flow count on an error
  std::string reason{};      // a missed reading's outcome code (busproto/Outcome.h); empty when read
  std::string reasonText{};  // the same in words
};

ReadingValues Decode(const Reading& reading);

// "2026-12-12T20:30:00Z"
std::string IsoUtc(WallTime time);

// The thirteen bytes in hex, "00E80339..."
std::string RawHex(const busops::MeterData& data);

}  // namespace records
